import { ArrowRightIcon, FolderOpenIcon, FolderPlusIcon, PlusIcon, TrashIcon } from "./icons";
import { shortenPath } from "../lib/texts";
import type { ViewProps } from "./view";

export function RootsPanel({ state, actions }: ViewProps) {
  const roots = state.bridgeState.config.allowed_roots;
  const addRoot = () => void actions.addRoot();
  return (
    <section className="panel roots-panel" aria-labelledby="roots-heading">
      <div className="panel-heading">
        <div className="heading-with-icon">
          <div className="panel-icon">
            <FolderOpenIcon size={16} weight="duotone" />
          </div>
          <div>
            <span className="section-label">Filesystem</span>
            <h2 id="roots-heading">Allowed Roots</h2>
          </div>
        </div>
        <button type="button" className="icon-button" aria-label="Add folder" title="Add folder" onClick={addRoot}>
          <PlusIcon size={15} weight="bold" />
        </button>
      </div>
      {roots.length === 0 ? (
        <button type="button" className="empty-root" onClick={addRoot}>
          <span className="empty-root-icon">
            <FolderPlusIcon size={18} weight="duotone" />
          </span>
          <span className="empty-root-copy">
            <strong>Add a project folder</strong>
            <small>Only supported text/code files inside selected roots can be accessed.</small>
          </span>
          <ArrowRightIcon size={14} className="empty-root-arrow" />
        </button>
      ) : (
        <ul className="root-list">
          {roots.map((root) => (
            <li key={root} className="root-row">
              <span className="folder">
                <FolderOpenIcon size={14} weight="duotone" />
              </span>
              <code className="root-path" title={root}>
                {shortenPath(root)}
              </code>
              <button
                type="button"
                className="root-remove"
                aria-label={`Remove ${root}`}
                title="Remove folder"
                onClick={() => void actions.removeRoot(root)}
              >
                <TrashIcon size={14} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
