// The page's one view: a single column of panels.
import { useEffect } from "react";
import { ActivityPanel } from "./components/ActivityPanel";
import { ApprovalPanel } from "./components/ApprovalPanel";
import { ConnectionCard } from "./components/ConnectionCard";
import { Footer } from "./components/Footer";
import { GrantsPanel } from "./components/GrantsPanel";
import { IdentityPanel } from "./components/IdentityPanel";
import { Metrics } from "./components/Metrics";
import { PermissionsPanel } from "./components/PermissionsPanel";
import { RootsPanel } from "./components/RootsPanel";
import { SettingsPanel } from "./components/SettingsPanel";
import { TopBar } from "./components/TopBar";
import { TrustPanel } from "./components/TrustPanel";
import type { PageActions } from "./state/actions";
import type { PageState } from "./state/pageState";
import { useStore, type Store } from "./state/store";

export interface AppProps {
  store: Store<PageState>;
  actions: PageActions;
}

export function App({ store, actions }: AppProps) {
  const state = useStore(store);
  useEffect(() => actions.start(), [actions]);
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
      <PermissionsPanel {...view} />
      <GrantsPanel {...view} />
      <SettingsPanel {...view} />
      <ActivityPanel {...view} />
      <Footer {...view} />
    </main>
  );
}
