# Stages of scripts/test: each is timed, and stages can run side by side so that the
# machine's cores stay busy: a stage that mostly waits (a test run) beside a build, and a
# build beside another at a lower priority (see nice), which takes the cores the first
# leaves idle. Stages started by stages that run in the background are timed too.
# At the end, and when a stage fails, the start and duration of every stage are printed.
# Needs $ROOT from common.sh.

STAGE_LOG_DIR="$ROOT/build/stage-logs"
STAGES_START=$(date +%s)
declare -A STAGE_PID=()
mkdir -p "$STAGE_LOG_DIR"
rm -f "$STAGE_LOG_DIR"/*.begin "$STAGE_LOG_DIR"/*.end "$STAGE_LOG_DIR/order"

stage_file() { printf '%s/%s' "$STAGE_LOG_DIR" "${1// /-}"; }

# Records the stage's start; listed stages appear in the table of times.
stage_begins() {
  local file
  file="$(stage_file "$1")"
  rm -f "$file.end"
  date +%s >"$file.begin"
  echo "$1" >>"$STAGE_LOG_DIR/order"
}

# stage <name> <command...>: runs the command now, under a "== <name>" header.
stage() {
  local name="$1"; shift
  stage_begins "$name"
  echo "== $name"
  "$@"
  date +%s >"$(stage_file "$name").end"
}

# stage_beside <name> <command...>: starts the command in the background, its output
# kept in build/stage-logs/ until stage_join shows it.
stage_beside() {
  local name="$1"; shift
  stage_begins "$name"
  echo "== $name: started beside the next stages"
  local file
  file="$(stage_file "$name")"
  # On its way out (failed, or stopped) a stage also stops the stages it started.
  ( trap 'date +%s >"$file.end"; stop_children $BASHPID' EXIT; "$@" ) >"$file.log" 2>&1 &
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

# stage_await <name> <running stage>: waits until stage <name>, run somewhere inside the
# background stage <running stage>, has ended; stops the run if that one failed first.
stage_await() {
  local end_file pid="${STAGE_PID[$2]}"
  end_file="$(stage_file "$1").end"
  until [ -f "$end_file" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      stage_join "$2"
      [ -f "$end_file" ] && return
      echo "$2 ended before $1"
      exit 1
    fi
    sleep 1
  done
}

# Prints each stage's start (seconds into the run) and duration; a stage that did not
# finish is marked failed.
print_stage_times() {
  local name begin end_file
  echo "== stage times (seconds)"
  printf '  %-48s %7s %9s\n' stage start duration
  [ -f "$STAGE_LOG_DIR/order" ] || return 0
  while IFS= read -r name; do
    begin=$(cat "$(stage_file "$name").begin")
    end_file="$(stage_file "$name").end"
    if [ -f "$end_file" ]; then
      printf '  %-48s %7d %9d\n' "$name" $((begin - STAGES_START)) $(($(cat "$end_file") - begin))
    else
      printf '  %-48s %7d %9s\n' "$name" $((begin - STAGES_START)) "failed"
    fi
  done <"$STAGE_LOG_DIR/order"
  printf '  %-48s %7s %9d\n' total "" $(($(date +%s) - STAGES_START))
}

# stop_children <pid>: ends the processes that <pid> started, and theirs, deepest first.
stop_children() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do
    stop_children "$child"
    kill -TERM "$child" 2>/dev/null || true
  done
}

# On any exit: stop stages still running in the background, then print the times.
stages_finish() {
  local pid
  for pid in "${STAGE_PID[@]}"; do
    stop_children "$pid"
    kill "$pid" 2>/dev/null || true
  done
  print_stage_times
}
trap stages_finish EXIT
