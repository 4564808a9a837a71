// Requests from the agent that wait for the user's answer. Every field comes from the
// agent's request and is rendered as plain text.
import {
  CheckIcon,
  GithubLogoIcon,
  HandPalmIcon,
  PencilSimpleIcon,
  ProhibitIcon,
  ShieldCheckIcon,
  ShieldPlusIcon,
  TerminalWindowIcon,
  WarningIcon,
} from "./icons";
import type { ApprovalAnswer, ApprovalRequest } from "../lib/types";
import { cx } from "./classNames";
import type { ViewProps } from "./view";

const present = (text: string | null | undefined): text is string => typeof text === "string" && text !== "";
const known = <T,>(value: T | null | undefined): value is T => value !== null && value !== undefined;

function diffLineClass(line: string): string {
  if (line.startsWith("+")) return "add";
  if (line.startsWith("-")) return "del";
  return "ctx";
}

function CommandDetails({ request }: { request: ApprovalRequest }) {
  const risk = request.risk_level ?? "medium";
  return (
    <>
      <div className="mutation-alert execution">
        <TerminalWindowIcon size={14} weight="fill" />
        This action will spawn a local subprocess on your machine.
      </div>
      <div className="command-preview-box">
        <div className="command-header">
          <span className={cx("risk-badge", risk)}>{`${risk.toUpperCase()} RISK`}</span>
          {known(request.timeout_secs) && <span className="timeout-badge">{`Timeout: ${request.timeout_secs}s`}</span>}
        </div>
        <code className="command-code">{`$ ${present(request.command_line) ? request.command_line : request.target}`}</code>
        {present(request.resolved_binary) && (
          <div className="command-cwd">
            <span className="command-cwd-label">Resolved binary:</span>
            <code className="command-cwd-path">
              {request.resolved_binary}
              {known(request.binary_size) && (
                <span className="binary-size">{`(${request.binary_size.toLocaleString()} bytes)`}</span>
              )}
              {present(request.binary_sha256) && (
                <span className="binary-digest" title={request.binary_sha256}>
                  {`[sha256:${request.binary_sha256.slice(0, 8)}]`}
                </span>
              )}
            </code>
          </div>
        )}
        {present(request.cwd) && (
          <div className="command-cwd">
            <span className="command-cwd-label">Working directory:</span>
            <code className="command-cwd-path">{request.cwd}</code>
          </div>
        )}
      </div>
    </>
  );
}

function ChangeDetails({ request }: { request: ApprovalRequest }) {
  return (
    <>
      {request.is_mutation && (
        <div className="mutation-alert">
          <WarningIcon size={14} weight="fill" />
          This action will modify your local filesystem.
        </div>
      )}
      <div className="approval-target">
        <span className="approval-target-label">Requested Target</span>
        <code>{request.target}</code>
      </div>
      {(known(request.added_lines) || known(request.removed_lines)) && (
        <div className="diff-stats">
          <span className="diff-stat-add">{`+${request.added_lines ?? 0}`}</span>
          <span className="diff-stat-del">{`-${request.removed_lines ?? 0}`}</span>
          <span className="diff-stat-label">lines changed</span>
        </div>
      )}
      {present(request.diff_preview) && (
        <details className="diff-preview-box" open>
          <summary>Diff Preview</summary>
          <pre className="diff-code">
            {request.diff_preview.split("\n").map((line, index) => (
              <div key={index} className={cx("diff-line", diffLineClass(line))}>
                {line}
              </div>
            ))}
          </pre>
        </details>
      )}
    </>
  );
}

function ApprovalCard({ request, answer }: { request: ApprovalRequest; answer: (decision: ApprovalAnswer) => void }) {
  const isCommand = request.capability === "run_command";
  return (
    <li className={cx("approval-card", request.is_mutation && "mutation-card")}>
      <div className="approval-meta">
        <span className={cx("approval-badge", isCommand ? "execution" : request.is_mutation && "mutation")}>
          {isCommand ? (
            <TerminalWindowIcon size={13} weight="bold" />
          ) : request.is_mutation ? (
            <PencilSimpleIcon size={13} weight="bold" />
          ) : (
            <ShieldPlusIcon size={13} weight="bold" />
          )}
          {request.tool_name}
        </span>
        <span className="approval-requester">
          <GithubLogoIcon size={12} weight="fill" />
          {`Authenticated account: @${request.requester_login}`}
        </span>
      </div>
      {isCommand ? <CommandDetails request={request} /> : <ChangeDetails request={request} />}
      <div className="approval-actions">
        <button type="button" className="approval-btn deny" onClick={() => answer("deny")}>
          <ProhibitIcon size={14} weight="bold" />
          Deny
        </button>
        <button type="button" className="approval-btn allow-once" onClick={() => answer("allow_once")}>
          <CheckIcon size={14} weight="bold" />
          Allow Once
        </button>
        {!isCommand && (
          <button type="button" className="approval-btn allow-session" onClick={() => answer("allow_session")}>
            <ShieldCheckIcon size={14} weight="bold" />
            Allow for Session
          </button>
        )}
      </div>
    </li>
  );
}

export function ApprovalPanel({ state, actions }: ViewProps) {
  const pending = state.bridgeState.pending_approvals;
  if (pending.length === 0) return null;
  return (
    <section className="panel approval-banner" aria-labelledby="approvals-heading">
      <div className="panel-heading">
        <div className="heading-with-icon">
          <div className="panel-icon amber pulsing">
            <HandPalmIcon size={16} weight="bold" />
          </div>
          <div>
            <span className="section-label amber">Action Required</span>
            <h2 id="approvals-heading">{`Pending Approval (${pending.length})`}</h2>
          </div>
        </div>
      </div>
      <ul className="approval-list">
        {pending.map((request) => (
          <ApprovalCard
            key={request.approval_id}
            request={request}
            answer={(decision) => void actions.respondApproval(request.approval_id, decision)}
          />
        ))}
      </ul>
    </section>
  );
}
