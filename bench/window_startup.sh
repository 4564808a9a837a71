#!/usr/bin/env bash
# Start-up and idle memory of the desktop application, in a virtual X display.
#
#   bench/window_startup.sh [build dir] [runs] [idle seconds]
#
# Start-up: from the moment the program is started to the page's first contentful
# paint (the page's own paint timing), and to the page showing on the screen (the
# window's area first holding more than 100 colours, screenshots about every
# 120 ms); once from empty data and cache folders (cold: the renderer builds its
# shader cache), then several starts with those folders kept (warm).
# Idle memory: proportional set size (PSS, /proc/PID/smaps_rollup) summed over the
# application and its WebKit processes, after the page has been idle for a while.
# Needs Xvfb, dbus-run-session and xdotool; not run by the test command.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
RUNS="${2:-5}"
IDLE_SECONDS="${3:-60}"
APP="$BUILD/tessarune"
[ -x "$APP" ] || { echo "no application at $APP (build it first)" >&2; exit 1; }

WORK="$(mktemp -d)"
XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A display of its own, numbered by the server.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset -br 2>"$WORK/xvfb.log" & echo "pid $!")
read -r _ XVFB_PID <&3
read -r DISPLAY_NUMBER <&3
export DISPLAY=":$DISPLAY_NUMBER"

# Reports the first contentful paint as Unix milliseconds, then waits for a click
# to close the window.
cat > "$WORK/probe.js" <<'JS'
(() => {
  if (window.top !== window) return;
  const post = (message) => window.webkit.messageHandlers.tessaruneTest.postMessage(JSON.stringify(message));
  new PerformanceObserver((list, observer) => {
    for (const entry of list.getEntries()) {
      if (entry.name !== "first-contentful-paint") continue;
      observer.disconnect();
      post({ report: { first_paint_ms: performance.timeOrigin + entry.startTime } });
    }
  }).observe({ type: "paint", buffered: true });
  window.addEventListener("pointerdown", () => post({ close: true }), { once: true });
})();
JS

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Every process below the one given, itself included.
descendants() {
  local pid="$1" child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

pss_kib() { awk '/^Pss:/ { print $2 }' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }

# start_app <home>: starts the application; sets APP_PID (the application itself),
# RUNNER_PID and OUT (its output file).
start_app() {
  local home="$1"
  mkdir -p "$home"/{data,config,cache,runtime}
  chmod 700 "$home/runtime"
  OUT="$home/out.txt"
  : > "$OUT"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TESSARUNE_TEST_SCRIPT="$WORK/probe.js" \
    dbus-run-session -- "$APP" >"$OUT" 2>"$home/stderr.txt" &
  RUNNER_PID=$!
  APP_PID=""
  for _ in $(seq 1 200); do
    APP_PID="$(pgrep -P "$RUNNER_PID" -x tessarune || true)"
    [ -n "$APP_PID" ] && break
    sleep 0.05
  done
}

wait_first_paint() {
  for _ in $(seq 1 1200); do
    local line
    line="$(grep -o '"first_paint_ms":[0-9.]*' "$OUT" | head -1 || true)"
    if [ -n "$line" ]; then echo "${line#*:}"; return 0; fi
    sleep 0.05
  done
  echo "no first paint reported" >&2
  return 1
}

close_app() {
  xdotool mousemove 230 400 click 1
  wait "$RUNNER_PID" || true
}

colours_on_screen() { import -window root -crop 460x720+0+0 png:- 2>/dev/null | identify -format '%k' - 2>/dev/null || echo 0; }

# measure <home>: sets PAINT_MS (to the first contentful paint) and SCREEN_MS (to
# the page on the screen).
measure() {
  local started paint
  started="$(now_ms)"
  start_app "$1"
  SCREEN_MS=""
  for _ in $(seq 1 600); do
    if [ "$(colours_on_screen)" -gt 100 ]; then SCREEN_MS=$(( $(now_ms) - started )); break; fi
  done
  paint="$(wait_first_paint)"
  PAINT_MS="$(awk -v p="$paint" -v s="$started" 'BEGIN { printf "%.0f", p - s }')"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "Start-up (ms): first contentful paint / page on screen"
measure "$WORK/app"
close_app
echo "  cold: $PAINT_MS / $SCREEN_MS"

paints=()
screens=()
for run in $(seq 1 "$RUNS"); do
  measure "$WORK/app"
  close_app
  paints+=("$PAINT_MS")
  screens+=("$SCREEN_MS")
done
echo "  warm, $RUNS runs: ${paints[*]} / ${screens[*]}"
echo "  warm median: $(median "${paints[@]}") / $(median "${screens[@]}")"

echo "Idle memory after ${IDLE_SECONDS} s (PSS, KiB)"
start_app "$WORK/app"
wait_first_paint >/dev/null
sleep "$IDLE_SECONDS"
total=0
for pid in $(descendants "$APP_PID"); do
  kib="$(pss_kib "$pid")"
  total=$(( total + kib ))
  printf '  %-20s %8s\n' "$(cat /proc/"$pid"/comm 2>/dev/null)" "$kib"
done
printf '  %-20s %8s (%s MiB)\n' "total" "$total" "$(awk -v t="$total" 'BEGIN { printf "%.1f", t / 1024 }')"
close_app
