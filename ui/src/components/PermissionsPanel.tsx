import { CaretDownIcon, SlidersIcon } from "./icons";
import { PERMISSION_GROUPS } from "../lib/permissions";
import { cx } from "./classNames";
import type { ViewProps } from "./view";

const POLICY_OPTIONS = [
  { policy: "allow", label: "Allow" },
  { policy: "ask", label: "Ask" },
  { policy: "deny", label: "Deny" },
] as const;

export function PermissionsPanel({ state, actions }: ViewProps) {
  const permissions = state.bridgeState.config.permissions;
  return (
    <details className="panel permissions-panel" open>
      <summary>
        <span className="panel-heading">
          <span className="heading-with-icon">
            <span className="panel-icon blue">
              <SlidersIcon size={16} weight="duotone" />
            </span>
            <span>
              <span className="section-label">Access Control</span>
              <h2>Permissions &amp; Policies</h2>
            </span>
          </span>
          <CaretDownIcon size={15} className="settings-chevron" />
        </span>
      </summary>
      {PERMISSION_GROUPS.map((group) => (
        <div key={group.heading} className="permissions-group">
          <div className={cx("permissions-group-label", group.className)}>{group.heading}</div>
          <ul className="permissions-list">
            {group.rows.map((row) => {
              const shown = permissions[row.capability] ?? group.fallback;
              return (
                <li key={row.capability} className={cx("permission-row", group.className)}>
                  <div className="permission-info">
                    <strong>{row.label}</strong>
                    <small>{row.description}</small>
                  </div>
                  <select
                    className={cx("permission-select", shown)}
                    aria-label={`Policy for ${row.label}`}
                    value={shown}
                    onChange={(event) => void actions.setPolicy(row.capability, event.target.value)}
                  >
                    {POLICY_OPTIONS.map(({ policy, label }) => (
                      <option key={policy} value={policy}>
                        {label}
                      </option>
                    ))}
                  </select>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
    </details>
  );
}
