# Shared by scripts/run and scripts/test: the web page in ui/ (npm, Vite, Vitest, Chromium).
# Needs $ROOT from common.sh.
UI_DIR="$ROOT/ui"

# Installs the locked npm packages when node_modules is missing or the lock file changed.
ui_install() {
  local stamp="$UI_DIR/node_modules/.tessarune-lock.sha256"
  local lock_sum
  lock_sum="$(sha256sum "$UI_DIR/package-lock.json" | cut -d' ' -f1)"
  if [ ! -d "$UI_DIR/node_modules" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]; then
    (cd "$UI_DIR" && npm ci --no-audit --no-fund)
    echo "$lock_sum" > "$stamp"
  fi
}

# Builds the page into ui/dist.
build_ui() {
  ui_install
  (cd "$UI_DIR" && npm run build)
}

# Component tests, then the built page in Chromium.
test_ui() {
  (cd "$UI_DIR" && npm test && npm run e2e)
}
