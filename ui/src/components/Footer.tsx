import { ShieldCheckIcon } from "./icons";
import { shellSummary } from "../lib/permissions";
import type { ViewProps } from "./view";

export function Footer({ state }: ViewProps) {
  return (
    <footer className="footer">
      <span>
        <ShieldCheckIcon size={11} /> Read &amp; Safe Write Authority
      </span>
      <span>{`${shellSummary(state.bridgeState.config.permissions)} · 1 MB max`}</span>
    </footer>
  );
}
