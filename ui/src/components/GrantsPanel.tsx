import { ClockIcon, TrashIcon, XIcon } from "./icons";
import { grantScopeLabel } from "../lib/texts";
import type { ViewProps } from "./view";

export function GrantsPanel({ state, actions }: ViewProps) {
  const grants = state.bridgeState.session_grants;
  if (grants.length === 0) return null;
  return (
    <section className="panel grants-panel" aria-labelledby="grants-heading">
      <div className="panel-heading">
        <div className="heading-with-icon">
          <div className="panel-icon green">
            <ClockIcon size={16} weight="duotone" />
          </div>
          <div>
            <span className="section-label green">Temporary Grants</span>
            <h2 id="grants-heading">{`Session Grants (${grants.length})`}</h2>
          </div>
        </div>
        <button type="button" className="text-button" onClick={() => void actions.revokeAllGrants()}>
          <TrashIcon size={13} />
          Revoke All
        </button>
      </div>
      <ul className="grants-list">
        {grants.map((grant) => {
          const path = "path" in grant.scope ? grant.scope.path : undefined;
          return (
            <li key={grant.id} className="grant-row">
              <div className="grant-info">
                <span className="grant-cap">{grant.capability}</span>
                <code className="grant-scope" title={path}>
                  {grantScopeLabel(grant.scope)}
                </code>
                <small>Active for current connection session</small>
              </div>
              <button
                type="button"
                className="icon-button"
                title="Revoke session grant"
                aria-label="Revoke session grant"
                onClick={() => void actions.revokeGrant(grant.id)}
              >
                <XIcon size={14} />
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
