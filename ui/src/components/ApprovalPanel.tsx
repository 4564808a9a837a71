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
import { useAnsweredCards, useMovedCardGuard } from "./approvalCards";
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

const ANSWER_LABELS: Record<ApprovalAnswer, string> = {
  deny: "Denied",
  allow_once: "Allowed once",
  allow_session: "Allowed for this session",
};

interface ApprovalCardProps {
  request: ApprovalRequest;
  /** The answer given, shown in place of the buttons; null while the card can be answered. */
  answered: ApprovalAnswer | null;
  /** The card has just appeared or moved: its buttons ignore clicks. */
  settling: boolean;
  cardRef: (element: HTMLElement | null) => void;
  answer: (decision: ApprovalAnswer) => void;
}

function ApprovalCard({ request, answered, settling, cardRef, answer }: ApprovalCardProps) {
  const isCommand = request.capability === "run_command";
  const idle = answered !== null || settling;
  return (
    <li ref={cardRef} className={cx("approval-card", request.is_mutation && "mutation-card", answered !== null && "answered")}>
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
        <button type="button" className="approval-btn deny" disabled={idle} onClick={() => answer("deny")}>
          <ProhibitIcon size={14} weight="bold" />
          Deny
        </button>
        <button type="button" className="approval-btn allow-once" disabled={idle} onClick={() => answer("allow_once")}>
          <CheckIcon size={14} weight="bold" />
          Allow Once
        </button>
        {!isCommand && (
          <button type="button" className="approval-btn allow-session" disabled={idle} onClick={() => answer("allow_session")}>
            <ShieldCheckIcon size={14} weight="bold" />
            Allow for Session
          </button>
        )}
        {answered !== null && (
          <p className={cx("approval-answered", answered)} role="status">
            {ANSWER_LABELS[answered]}
          </p>
        )}
      </div>
    </li>
  );
}

export function ApprovalPanel({ state, actions }: ViewProps) {
  const pending = state.bridgeState.pending_approvals;
  const { cards, answer } = useAnsweredCards(pending, actions.respondApproval);
  const { cardRef, settling } = useMovedCardGuard();
  if (cards.length === 0) return null;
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
        {cards.map(({ request, answered }) => (
          <ApprovalCard
            key={request.approval_id}
            request={request}
            answered={answered}
            settling={settling(request.approval_id)}
            cardRef={cardRef(request.approval_id)}
            answer={(decision) => answer(request, decision)}
          />
        ))}
      </ul>
    </section>
  );
}
