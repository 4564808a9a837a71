import type { PageActions } from "../state/actions";
import type { PageState } from "../state/pageState";

/** What every panel receives: the page's state and what the user can do. */
export interface ViewProps {
  state: PageState;
  actions: PageActions;
}
