// Build step (run by tools/prerender.mjs, not part of the page's script): the HTML of
// the page's first screen, which the page's script adopts (hydrates) when it runs.
import { StrictMode } from "react";
import { renderToString } from "react-dom/server";
import { App } from "./App";
import { firstScreenState } from "./firstScreen";
import type { PageActions } from "./state/actions";
import { createStore } from "./state/store";

export function renderFirstScreen(): string {
  // Rendering calls no action: they run only on the user's input and in effects.
  const actions = {} as PageActions;
  return renderToString(
    <StrictMode>
      <App store={createStore(firstScreenState())} actions={actions} />
    </StrictMode>,
  );
}
