// The page as the window shell first shows it, written into index.html when the page
// is built, so that it is drawn before the script has run: the view of the page's
// default state, before the core's first answer. The theme is not known then; the
// style sheet draws the theme toggle's icon by the document's theme, and the labels
// follow once the script has taken the page over.
import { initialPageState, type PageState } from "./state/pageState";

export const FIRST_SCREEN_THEME = "light";

export function firstScreenState(): PageState {
  return initialPageState(FIRST_SCREEN_THEME);
}
