// Chooses the page's mode once, at start, and builds its state and actions.
import { firstScreenState } from "./firstScreen";
import { connectShell } from "./lib/bindings";
import { applyTheme, initialTheme } from "./lib/theme";
import type { PageActions } from "./state/actions";
import { initialPageState, type PageState } from "./state/pageState";
import { createPreviewController, initialPreviewState } from "./state/previewController";
import { createShellController } from "./state/shellController";
import { createStore, type Store } from "./state/store";

export interface Page {
  mode: "shell" | "preview";
  store: Store<PageState>;
  actions: PageActions;
}

export function createPage(): Page {
  const shell = connectShell();
  const theme = initialTheme();
  applyTheme(theme);
  if (shell) {
    const store = createStore(initialPageState(theme), firstScreenState());
    return { mode: "shell", store, actions: createShellController(store, shell) };
  }
  const store = createStore(initialPreviewState(theme));
  return { mode: "preview", store, actions: createPreviewController(store) };
}
