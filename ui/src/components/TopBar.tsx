import { MoonStarsIcon, SunIcon } from "./icons";
import { connectionTexts, UNNAMED_DEVICE } from "../lib/texts";
import { cx } from "./classNames";
import type { ViewProps } from "./view";

export function TopBar({ state, actions }: ViewProps) {
  const { bridgeState, theme } = state;
  const chipLabel = connectionTexts(bridgeState).chipLabel;
  const dark = theme === "dark";
  return (
    <header className="topbar">
      <div className="brand-wrapper">
        <img className="brand-mark" src="/app-icon.svg" width={36} height={36} alt="Tessarune Logo" />
        <div className="brand-copy">
          <span className="eyebrow">Tessarune</span>
          <h1>{bridgeState.config.device_name || UNNAMED_DEVICE}</h1>
        </div>
      </div>
      <div className="header-actions">
        <button
          type="button"
          className="theme-toggle-btn"
          aria-label={dark ? "Switch to light mode" : "Switch to dark mode"}
          title={dark ? "Light mode" : "Dark mode"}
          onClick={actions.toggleTheme}
        >
          {/* Both icons: the style sheet shows the theme's, so the page's first screen,
              written before the theme is known, draws the right one. */}
          <SunIcon size={15} weight="bold" className="theme-icon-dark" />
          <MoonStarsIcon size={15} weight="bold" className="theme-icon-light" />
        </button>
        <div
          className={cx("live-chip", bridgeState.connection_state)}
          role="status"
          aria-label={`Connection status: ${chipLabel}`}
        >
          <span className="live-pip" />
          {chipLabel}
        </div>
      </div>
    </header>
  );
}
