import { CaretDownIcon, FloppyDiskIcon, GlobeIcon, LockIcon } from "./icons";
import { CopyButton } from "./CopyButton";
import type { ViewProps } from "./view";

export const WORKER_URL_PLACEHOLDER = "https://tessarune-bridge.your-account.workers.dev";

export function SettingsPanel({ state, actions }: ViewProps) {
  const deviceId = state.bridgeState.config.device_id;
  return (
    <details className="panel settings-panel">
      <summary>
        <span className="heading-with-icon">
          <span className="panel-icon">
            <GlobeIcon size={16} weight="duotone" />
          </span>
          <span>
            <span className="section-label">Configuration</span>
            <h2>Worker &amp; Device</h2>
          </span>
        </span>
        <CaretDownIcon size={15} className="settings-chevron" />
      </summary>
      <div className="field">
        <label htmlFor="worker-url">Remote MCP Worker URL</label>
        <input
          id="worker-url"
          type="text"
          spellCheck={false}
          autoComplete="off"
          placeholder={WORKER_URL_PLACEHOLDER}
          value={state.workerUrlInput}
          onChange={(event) => actions.setWorkerUrlInput(event.target.value)}
        />
      </div>
      <div className="field">
        <label htmlFor="device-name">Device Name</label>
        <input
          id="device-name"
          type="text"
          autoComplete="off"
          placeholder="e.g. Work laptop"
          value={state.deviceNameInput}
          onChange={(event) => actions.setDeviceNameInput(event.target.value)}
        />
      </div>
      <button type="button" className="save-button" onClick={() => void actions.saveSettings()}>
        Save settings
        <FloppyDiskIcon size={13} />
      </button>
      <div className="device-id">
        <LockIcon size={10} />
        <span className="device-id-text">{`ID · ${deviceId || "generating..."}`}</span>
        {deviceId && (
          <CopyButton
            className="device-id-copy"
            title="Copy Device ID"
            label="Copy Device ID"
            copied={state.deviceIdCopied}
            iconSize={10}
            onCopy={actions.copyDeviceId}
          />
        )}
      </div>
    </details>
  );
}
