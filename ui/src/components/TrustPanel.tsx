import { KeyIcon, ShieldCheckIcon, WarningIcon } from "./icons";
import { SANDBOX_SCOPES, shortenPath, TRUST_MODES, trustModeLabel } from "../lib/texts";
import type { WorkspaceTrustPolicyEntry } from "../lib/types";
import type { TrustChange } from "../state/actions";
import { cx } from "./classNames";
import type { ViewProps } from "./view";

function TrustCard({
  entry,
  saving,
  change,
}: {
  entry: WorkspaceTrustPolicyEntry;
  saving: boolean;
  change: (change: TrustChange) => void;
}) {
  const name = entry.workspace_name;
  return (
    <li className="trust-card">
      <div className="trust-workspace-head">
        <div className="trust-workspace-copy">
          <strong>{name}</strong>
          <code title={entry.canonical_root}>{shortenPath(entry.canonical_root)}</code>
        </div>
        <span className={cx("trust-current", entry.mode)}>{saving ? "Saving…" : trustModeLabel(entry.mode)}</span>
      </div>
      <div className="trust-mode-grid" role="group" aria-label={`Trust mode for ${name}`}>
        {TRUST_MODES.map(({ mode, label, description }) => (
          <button
            key={mode}
            type="button"
            className={cx("trust-mode-option", entry.mode === mode && "active")}
            aria-pressed={entry.mode === mode}
            disabled={saving}
            onClick={() => change({ mode })}
          >
            <strong>{label}</strong>
            <small>{description}</small>
          </button>
        ))}
      </div>
      <div className="trust-scope-row">
        <div>
          <strong>Authority scope</strong>
          <small>Scope is separate from approval behavior.</small>
        </div>
        <select
          className="trust-scope-select"
          aria-label={`Authority scope for ${name}`}
          value={entry.sandbox_scope}
          disabled={saving}
          onChange={(event) => change({ sandbox_scope: event.target.value })}
        >
          {SANDBOX_SCOPES.map(({ scope, label }) => (
            <option key={scope} value={scope}>
              {label}
            </option>
          ))}
        </select>
      </div>
      {entry.sandbox_scope === "device" && (
        <div className="trust-device-warning" role="note">
          <WarningIcon size={13} weight="fill" />
          <span>
            Device scope grants exposed Tessarune capabilities across this device, subject to explicit local denies
            and normal OS/user privileges. It does not grant sudo or root.
          </span>
        </div>
      )}
      <div className="trust-credential-note">
        <KeyIcon size={11} />
        <span>Credentials stay locally brokered; trust mode does not expose raw secrets to the remote model.</span>
      </div>
    </li>
  );
}

export function TrustPanel({ state, actions }: ViewProps) {
  const { trustPolicies, savingWorkspaceId } = state;
  return (
    <section className="panel trust-panel" aria-labelledby="trust-heading">
      <div className="panel-heading">
        <div className="heading-with-icon">
          <div className="panel-icon violet">
            <ShieldCheckIcon size={16} weight="duotone" />
          </div>
          <div>
            <span className="section-label">Autonomy</span>
            <h2 id="trust-heading">Workspace Trust Modes</h2>
          </div>
        </div>
        <span className="trust-local-badge">Local only</span>
      </div>
      {trustPolicies.length === 0 ? (
        <div className="trust-empty">
          <strong>No registered workspace yet</strong>
          <small>Register a workspace to choose Guarded, Approve for Me, or Full Access for that workspace.</small>
        </div>
      ) : (
        <ul className="trust-list">
          {trustPolicies.map((entry) => (
            <TrustCard
              key={entry.workspace_id}
              entry={entry}
              saving={savingWorkspaceId === entry.workspace_id}
              change={(change) => void actions.updateTrustPolicy(entry.workspace_id, change)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}
