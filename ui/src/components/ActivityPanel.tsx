// The activity list. Messages come from the core and the agent's requests, and are
// rendered as plain text.
import {
  ArrowUUpLeftIcon,
  CheckCircleIcon,
  FileTextIcon,
  FolderOpenIcon,
  InfoIcon,
  MagnifyingGlassIcon,
  PencilSimpleIcon,
  TrashIcon,
  WarningCircleIcon,
} from "./icons";
import type { ActivityEntry } from "../lib/types";
import { cx } from "./classNames";
import type { ViewProps } from "./view";

function KindIcon({ kind }: { kind: string }) {
  switch (kind) {
    case "error":
      return <WarningCircleIcon size={13} weight="fill" />;
    case "read":
      return <FileTextIcon size={13} weight="duotone" />;
    case "list":
      return <FolderOpenIcon size={13} weight="duotone" />;
    case "search":
      return <MagnifyingGlassIcon size={13} weight="bold" />;
    case "stat":
      return <InfoIcon size={13} weight="bold" />;
    case "write":
      return <PencilSimpleIcon size={13} weight="bold" />;
    case "rollback":
      return <ArrowUUpLeftIcon size={13} weight="bold" />;
    default:
      return <CheckCircleIcon size={13} weight="fill" />;
  }
}

function ActivityRow({
  entry,
  undone,
  undo,
}: {
  entry: ActivityEntry;
  undone: boolean;
  undo: (changeId: string) => void;
}) {
  const changeId = entry.change_id;
  return (
    <li className={cx("activity-row", entry.kind)}>
      <span className="activity-icon">
        <KindIcon kind={entry.kind} />
      </span>
      <div className="activity-content">
        <span className="activity-text">{entry.message}</span>
        <small className="activity-time">{new Date(entry.at).toLocaleTimeString()}</small>
      </div>
      {changeId && undone && <span className="undone-mark">Undone</span>}
      {changeId && !undone && (
        <button type="button" className="undo-btn" title="Undo this change" onClick={() => undo(changeId)}>
          <ArrowUUpLeftIcon size={12} weight="bold" />
          Undo
        </button>
      )}
    </li>
  );
}

export function ActivityPanel({ state, actions }: ViewProps) {
  const { activity, notice, undoneChanges } = state;
  if (activity.length === 0 && notice === null) return null;
  return (
    <section className="activity" aria-labelledby="activity-label">
      <div className="activity-heading">
        <span className="activity-title">
          <span className="section-label" id="activity-label">
            Activity
          </span>
          <span className="activity-count">{activity.length + (notice === null ? 0 : 1)}</span>
        </span>
        <button type="button" className="text-button" onClick={actions.clearActivity}>
          <TrashIcon size={12} />
          Clear
        </button>
      </div>
      <ul className="activity-list">
        {notice !== null && (
          <li className="activity-row notice">
            <span className="activity-icon">
              <WarningCircleIcon size={13} weight="fill" />
            </span>
            <div className="activity-content">
              <span className="activity-text">{notice}</span>
            </div>
          </li>
        )}
        {activity.map((entry) => (
          <ActivityRow
            key={entry.id}
            entry={entry}
            undone={entry.change_id !== undefined && undoneChanges.includes(entry.change_id)}
            undo={(id) => void actions.rollbackChange(id)}
          />
        ))}
      </ul>
    </section>
  );
}
