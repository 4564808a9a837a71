// The panels below the page's first screen, in a script of their own: loaded and
// drawn after the first screen is on the screen.
import { ActivityPanel } from "./components/ActivityPanel";
import { Footer } from "./components/Footer";
import { GrantsPanel } from "./components/GrantsPanel";
import { PermissionsPanel } from "./components/PermissionsPanel";
import { SettingsPanel } from "./components/SettingsPanel";
import type { ViewProps } from "./components/view";

export default function LaterPanels(view: ViewProps) {
  return (
    <>
      <PermissionsPanel {...view} />
      <GrantsPanel {...view} />
      <SettingsPanel {...view} />
      <ActivityPanel {...view} />
      <Footer {...view} />
    </>
  );
}
