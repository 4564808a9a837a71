// The page's one view: a single column of panels. The panels of the first screen
// come at once; those below it once that screen has been painted.
import { lazy, Suspense, useEffect, useState } from "react";
import { ApprovalPanel } from "./components/ApprovalPanel";
import { ConnectionCard } from "./components/ConnectionCard";
import { IdentityPanel } from "./components/IdentityPanel";
import { Metrics } from "./components/Metrics";
import { RootsPanel } from "./components/RootsPanel";
import { TopBar } from "./components/TopBar";
import { TrustPanel } from "./components/TrustPanel";
import { afterNextPaint } from "./lib/afterPaint";
import type { PageActions } from "./state/actions";
import type { PageState } from "./state/pageState";
import { useStore, type Store } from "./state/store";

const LaterPanels = lazy(() => import("./LaterPanels"));

export interface AppProps {
  store: Store<PageState>;
  actions: PageActions;
}

/** False until the first frame is on the screen. */
function useFirstFramePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => afterNextPaint(() => setPainted(true)), []);
  return painted;
}

export function App({ store, actions }: AppProps) {
  const state = useStore(store);
  useEffect(() => actions.start(), [actions]);
  const painted = useFirstFramePainted();
  const view = { state, actions };
  return (
    <main className="shell">
      <TopBar {...view} />
      <Metrics {...view} />
      <ConnectionCard {...view} />
      <IdentityPanel {...view} />
      <ApprovalPanel {...view} />
      <RootsPanel {...view} />
      <TrustPanel {...view} />
      {painted && (
        <Suspense fallback={null}>
          <LaterPanels {...view} />
        </Suspense>
      )}
    </main>
  );
}
