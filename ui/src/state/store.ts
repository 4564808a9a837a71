// A small observable state holder: controllers change it, the view renders from it.
import { useSyncExternalStore } from "react";

export interface Store<S> {
  get(): S;
  /**
   * The state the page's prepared first screen was written from: the view takes its
   * place while it adopts that screen, then renders the current state.
   */
  firstScreen(): S;
  set(change: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: S, firstScreen: S = initial): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    firstScreen: () => firstScreen,
    set(change) {
      const patch = typeof change === "function" ? change(state) : change;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useStore<S extends object>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.get, store.firstScreen);
}
