import { FolderOpenIcon, LinkIcon, PlugsConnectedIcon, ShieldCheckIcon } from "./icons";
import type { ReactNode } from "react";
import { securitySummary } from "../lib/permissions";
import { connectionTexts } from "../lib/texts";
import { cx } from "./classNames";
import type { ViewProps } from "./view";

function MetricCard({ icon, label, value, valueClass }: { icon: ReactNode; label: string; value: string; valueClass?: string }) {
  return (
    <div className="bento-card">
      <div className="bento-label">
        {icon}
        {label}
      </div>
      <div className={cx("bento-value", valueClass)}>
        {value}
      </div>
    </div>
  );
}

export function Metrics({ state }: ViewProps) {
  const { bridgeState } = state;
  const connected = bridgeState.connection_state === "connected";
  const roots = bridgeState.config.allowed_roots.length;
  return (
    <section className="bento-grid" aria-label="Quick metrics">
      <MetricCard
        icon={connected ? <PlugsConnectedIcon size={11} weight="bold" /> : <LinkIcon size={11} weight="bold" />}
        label="Bridge"
        value={connectionTexts(bridgeState).chipLabel}
        valueClass={connected ? "live" : undefined}
      />
      <MetricCard
        icon={<FolderOpenIcon size={11} weight="bold" />}
        label="Folders"
        value={`${roots} ${roots === 1 ? "Root" : "Roots"}`}
        valueClass="accent"
      />
      <MetricCard
        icon={<ShieldCheckIcon size={11} weight="bold" />}
        label="Security"
        value={securitySummary(bridgeState.config.permissions)}
      />
    </section>
  );
}
