# Stages of scripts/test: each is timed, and a stage that mostly waits (a test run)
# can run beside the next one (a build) so that the machine's cores stay busy.
# At the end, and when a stage fails, the time of every stage is printed.
# Needs $ROOT from common.sh.

STAGE_LOG_DIR="$ROOT/build/stage-logs"
STAGES_START=$(date +%s)
STAGE_ORDER=()
declare -A STAGE_BEGIN=() STAGE_PID=()

stage_file() { printf '%s/%s' "$STAGE_LOG_DIR" "${1// /-}"; }

# stage <name> <command...>: runs the command now, under a "== <name>" header.
stage() {
  local name="$1"; shift
  mkdir -p "$STAGE_LOG_DIR"
  STAGE_ORDER+=("$name")
  STAGE_BEGIN[$name]=$(date +%s)
  rm -f "$(stage_file "$name").end"
  echo "== $name"
  "$@"
  date +%s >"$(stage_file "$name").end"
}

# stage_beside <name> <command...>: starts the command in the background, its output
# kept in build/stage-logs/ until stage_join shows it.
stage_beside() {
  local name="$1"; shift
  mkdir -p "$STAGE_LOG_DIR"
  STAGE_ORDER+=("$name")
  STAGE_BEGIN[$name]=$(date +%s)
  echo "== $name: started beside the next stages"
  local file
  file="$(stage_file "$name")"
  rm -f "$file.end"
  ( trap 'date +%s >"$file.end"' EXIT; "$@" ) >"$file.log" 2>&1 &
  STAGE_PID[$name]=$!
}

# stage_join <name>: waits for a stage started by stage_beside, shows its output and
# stops the whole run if it failed.
stage_join() {
  local name="$1" status=0
  wait "${STAGE_PID[$name]}" || status=$?
  unset "STAGE_PID[$name]"
  echo "== $name: output"
  cat "$(stage_file "$name").log"
  if [ "$status" -ne 0 ]; then
    echo "$name failed (exit status $status)"
    exit "$status"
  fi
}

# Prints each stage's start (seconds into the run) and duration; a stage that did not
# finish is marked failed.
print_stage_times() {
  local name begin end_file
  echo "== stage times (seconds)"
  printf '  %-34s %7s %9s\n' stage start duration
  for name in "${STAGE_ORDER[@]}"; do
    begin=${STAGE_BEGIN[$name]}
    end_file="$(stage_file "$name").end"
    if [ -f "$end_file" ]; then
      printf '  %-34s %7d %9d\n' "$name" $((begin - STAGES_START)) $(($(cat "$end_file") - begin))
    else
      printf '  %-34s %7d %9s\n' "$name" $((begin - STAGES_START)) "failed"
    fi
  done
  printf '  %-34s %7s %9d\n' total "" $(($(date +%s) - STAGES_START))
}

# On any exit: stop stages still running in the background, then print the times.
stages_finish() {
  local pid
  for pid in "${STAGE_PID[@]}"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  print_stage_times
}
trap stages_finish EXIT
