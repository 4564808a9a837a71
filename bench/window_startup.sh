#!/usr/bin/env bash
# Start-up, start-up CPU and idle memory of the desktop application against a bare
# WebKitGTK window (bench/bare_window.cpp: the same toolkit and engine settings, one
# 460x720 window, a tiny page from a custom scheme), in a virtual X display.
#
#   [APP=<program>] bench/window_startup.sh [build dir] [runs] [idle seconds]
#
# The two programs start in turn: once each from empty data and cache folders
# (cold: the renderer builds its caches), then `runs` times each with those folders
# kept (warm). Each warm start measures:
# - first paint: from the moment the program is started to the page's first
#   contentful paint (the page's own paint timing), and to the page showing on the
#   screen (the window's area first holding more than 100 colours, screenshots
#   about every 120 ms);
# - after `idle seconds`: the proportional set size (PSS, /proc/PID/smaps_rollup) of
#   the program, its web process and its network process, and the CPU time (user
#   and system) the web process has used since it started.
# Figures are medians of the warm starts; the application's are also given as
# ratios to the bare window's. Engine settings from the environment (for instance
# WEBKIT_DISABLE_COMPOSITING_MODE=1) reach both programs.
# The screenshots are taken at the lowest priority, so that they take as little as
# they can from the programs they watch. The machine's load is printed before and
# after; the targets (first contentful paint at most 1.3 times the bare window's,
# web-process CPU at most 4 times, total idle PSS at most 1.2 times) are judged only
# when the 1-minute load stayed below the number of cores the script may run on
# (run it on cores kept for such work: taskset -c 2-7 bench/...); otherwise the
# figures are reported as taken under load.
# Needs Xvfb, dbus-run-session, xdotool and ImageMagick; not run by the test command.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
RUNS="${2:-5}"
IDLE_SECONDS="${3:-30}"
# The tests' build of the application: the same program with the test script hook
# (APP=<program> measures another build of it, an older one say, against the same
# bare window).
APP="${APP:-$BUILD/tessarune-window-test}"
BARE="$BUILD/bare_window"
for program in "$APP" "$BARE"; do
  [ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
done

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
# The cores this script may run on (taskset narrows them), and the highest 1-minute
# load seen so far.
CORES="$(nproc)"
MAX_LOAD=0
note_load() {
  MAX_LOAD="$(awk -v seen="$MAX_LOAD" '{ print ($1 > seen) ? $1 : seen }' /proc/loadavg)"
}
TICKS_PER_SECOND="$(getconf CLK_TCK)"

# Every process below the one given, itself included.
descendants() {
  local pid="$1" child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

pss_kib() { awk '/^Pss:/ { print $2 }' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }
# User and system CPU time of a process, in milliseconds.
cpu_ms() {
  sed 's/^.*) //' /proc/"$1"/stat 2>/dev/null |
    awk -v hz="$TICKS_PER_SECOND" '{ printf "%.0f", ($12 + $13) * 1000 / hz }' || echo 0
}

# start_program <program> <home>: sets PROGRAM_PID, RUNNER_PID and OUT (its output).
start_program() {
  local program="$1" home="$2" name
  name="$(basename "$program" | cut -c1-15)"
  mkdir -p "$home"/{data,config,cache,runtime}
  chmod 700 "$home/runtime"
  OUT="$home/out.txt"
  : > "$OUT"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TESSARUNE_TEST_SCRIPT="$WORK/probe.js" \
    dbus-run-session -- "$program" >"$OUT" 2>"$home/stderr.txt" &
  RUNNER_PID=$!
  PROGRAM_PID=""
  for _ in $(seq 1 200); do
    PROGRAM_PID="$(pgrep -P "$RUNNER_PID" -x "$name" || true)"
    [ -n "$PROGRAM_PID" ] && break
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

close_program() {
  xdotool mousemove 230 400 click 1
  wait "$RUNNER_PID" || true
}

colours_on_screen() {
  nice -n 19 import -window root -crop 460x720+0+0 png:- 2>/dev/null | nice -n 19 identify -format '%k' - 2>/dev/null || echo 0
}

# measure <program> <home> [idle]: sets PAINT_MS (to the first contentful paint) and
# SCREEN_MS (to the page on the screen); with idle, after the idle time also
# UI_KIB, WEB_KIB, NETWORK_KIB, TOTAL_KIB and WEB_CPU_MS.
measure() {
  local started paint pid comm kib
  started="$(now_ms)"
  start_program "$1" "$2"
  SCREEN_MS=""
  for _ in $(seq 1 600); do
    if [ "$(colours_on_screen)" -gt 100 ]; then SCREEN_MS=$(( $(now_ms) - started )); break; fi
  done
  paint="$(wait_first_paint)"
  PAINT_MS="$(awk -v p="$paint" -v s="$started" 'BEGIN { printf "%.0f", p - s }')"
  if [ -n "${3:-}" ]; then
    sleep "$IDLE_SECONDS"
    UI_KIB=0 WEB_KIB=0 NETWORK_KIB=0 TOTAL_KIB=0 WEB_CPU_MS=0
    for pid in $(descendants "$PROGRAM_PID"); do
      comm="$(cat /proc/"$pid"/comm 2>/dev/null || true)"
      kib="$(pss_kib "$pid")"
      TOTAL_KIB=$(( TOTAL_KIB + kib ))
      case "$comm" in
        WebKitWebProces*) WEB_KIB=$(( WEB_KIB + kib )); WEB_CPU_MS=$(( WEB_CPU_MS + $(cpu_ms "$pid") )) ;;
        WebKitNetworkPr*) NETWORK_KIB=$(( NETWORK_KIB + kib )) ;;
        *) [ "$pid" = "$PROGRAM_PID" ] && UI_KIB=$(( UI_KIB + kib )) ;;
      esac
    done
  fi
  close_program
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

declare -A FIGURES
record() { FIGURES["$1 $2"]+="$3 "; }

echo "Load at start: $(uptime) (on $CORES cores)"
note_load
echo "Cold start (ms): first contentful paint / page on screen"
for who in app bare; do
  program="$APP"; [ "$who" = bare ] && program="$BARE"
  measure "$program" "$WORK/$who"
  printf '  %-5s %6s / %s\n' "$who" "$PAINT_MS" "$SCREEN_MS"
done

for run in $(seq 1 "$RUNS"); do
  for who in app bare; do
    program="$APP"; [ "$who" = bare ] && program="$BARE"
    measure "$program" "$WORK/$who" idle
    note_load
    for figure in PAINT_MS SCREEN_MS UI_KIB WEB_KIB NETWORK_KIB TOTAL_KIB WEB_CPU_MS; do
      record "$who" "$figure" "${!figure}"
    done
  done
done

echo "Warm starts, $RUNS each, alternating; idle figures after ${IDLE_SECONDS} s"
printf '  %-28s %-36s %-36s\n' "" "application (runs)" "bare window (runs)"
for figure in PAINT_MS SCREEN_MS WEB_CPU_MS UI_KIB WEB_KIB NETWORK_KIB TOTAL_KIB; do
  printf '  %-28s %-36s %-36s\n' "$figure" "${FIGURES["app $figure"]}" "${FIGURES["bare $figure"]}"
done

echo "Medians: application / bare window = ratio"
summary() {
  local label="$1" figure="$2" unit="$3" app bare
  # shellcheck disable=SC2086
  app="$(median ${FIGURES["app $figure"]})"
  # shellcheck disable=SC2086
  bare="$(median ${FIGURES["bare $figure"]})"
  if [ "$unit" = MiB ]; then
    printf '  %-34s %8s / %8s MiB = %s\n' "$label" "$(mib "$app")" "$(mib "$bare")" "$(ratio "$app" "$bare")"
  else
    printf '  %-34s %8s / %8s ms  = %s\n' "$label" "$app" "$bare" "$(ratio "$app" "$bare")"
  fi
}
summary "first contentful paint" PAINT_MS ms
summary "page on screen" SCREEN_MS ms
summary "web process CPU, start to idle" WEB_CPU_MS ms
summary "PSS, program" UI_KIB MiB
summary "PSS, web process" WEB_KIB MiB
summary "PSS, network process" NETWORK_KIB MiB
summary "PSS, total" TOTAL_KIB MiB
note_load
echo "Load at the end: $(uptime)"

# target <label> <figure> <most>: the median ratio against its target.
target() {
  local label="$1" figure="$2" most="$3" app bare verdict
  # shellcheck disable=SC2086
  app="$(median ${FIGURES["app $figure"]})"
  # shellcheck disable=SC2086
  bare="$(median ${FIGURES["bare $figure"]})"
  verdict="$(awk -v a="$app" -v b="$bare" -v m="$most" 'BEGIN { print (b > 0 && a / b <= m) ? "met" : "not met" }')"
  printf '  %-34s %5s (at most %s): %s\n' "$label" "$(ratio "$app" "$bare")" "$most" "$verdict"
}
if awk -v load="$MAX_LOAD" -v cores="$CORES" 'BEGIN { exit !(load < cores) }'; then
  echo "Targets (the 1-minute load stayed below $CORES cores, at most $MAX_LOAD):"
  target "first contentful paint" PAINT_MS 1.3
  target "web process CPU, start to idle" WEB_CPU_MS 4
  target "PSS, total" TOTAL_KIB 1.2
else
  echo "Taken under load: the 1-minute load reached $MAX_LOAD on $CORES cores, so no target is judged."
fi
