import {
  HardDrivesIcon,
  LockIcon,
  PlugsConnectedIcon,
  PowerIcon,
  WarningCircleIcon,
} from "./icons";
import { connectionFlags, connectionTexts } from "../lib/texts";
import { cx } from "./classNames";
import type { ViewProps } from "./view";

function OrbIcon({ connectionState }: { connectionState: string }) {
  if (connectionState === "error") return <WarningCircleIcon size={24} weight="duotone" />;
  if (connectionState === "connected") return <PlugsConnectedIcon size={24} weight="duotone" />;
  return <HardDrivesIcon size={24} weight="duotone" />;
}

export function ConnectionCard({ state, actions }: ViewProps) {
  const { bridgeState } = state;
  const texts = connectionTexts(bridgeState);
  const { active, busy, canConnect } = connectionFlags(bridgeState);
  const connectionState = bridgeState.connection_state;
  return (
    <section className="hero-card" aria-labelledby="status-title">
      <div className="hero-kicker">
        <LockIcon size={11} weight="bold" />
        Private Outbound Bridge
      </div>
      <div className={cx("status-orb", connectionState)} aria-hidden="true">
        <div className="orb-halo" />
        <svg className="orb-svg" viewBox="0 0 120 120" width="120" height="120">
          <circle className="ring-track" cx="60" cy="60" r="48" />
          <circle className="ring-spin" cx="60" cy="60" r="48" />
          <circle className="ring-mid" cx="60" cy="60" r="34" />
          <circle className="core-dot" cx="60" cy="60" r="8" />
        </svg>
        <div className="orb-icon">
          <OrbIcon connectionState={connectionState} />
        </div>
      </div>
      <h2 id="status-title" className="status-title">
        {texts.title}
      </h2>
      <p className="status-copy">{texts.description}</p>
      <button
        type="button"
        className={cx("connect-button", active && "active", busy && "busy")}
        disabled={!active && !canConnect}
        onClick={() => void actions.toggleConnection()}
      >
        {busy ? (
          <span className="btn-spinner" aria-hidden="true" />
        ) : active ? (
          <PowerIcon size={16} weight="bold" />
        ) : (
          <PlugsConnectedIcon size={16} weight="bold" />
        )}
        {texts.buttonLabel}
      </button>
      {!bridgeState.authenticated && (
        <p className="hero-hint">
          <LockIcon size={12} weight="duotone" />
          Sign in with GitHub and add a folder to enable
        </p>
      )}
      {bridgeState.last_error !== null && (
        <div className="inline-error" role="alert">
          <WarningCircleIcon size={14} weight="fill" />
          {bridgeState.last_error}
        </div>
      )}
    </section>
  );
}
