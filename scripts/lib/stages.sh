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
rm -f "$STAGE_LOG_DIR"/*.begin "$STAGE_LOG_DIR"/*.end "$STAGE_LOG_DIR"/*.status "$STAGE_LOG_DIR"/*.times \
  "$STAGE_LOG_DIR/order"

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
  local file
  file="$(stage_file "$name")"
  ( trap 'times >"$file.times"' EXIT; "$@" )
  date +%s >"$file.end"
}

# stage_beside <name> <command...>: starts the command in the background, its output
# kept in build/stage-logs/ until stage_join shows it. The stage writes its own exit
# status: on a busy machine process ids wrap, and once another process has taken the
# stage's id, wait no longer knows it and answers 127 whatever the stage did.
stage_beside() {
  local name="$1"; shift
  stage_begins "$name"
  echo "== $name: started beside the next stages"
  local file
  file="$(stage_file "$name")"
  # On its way out (failed, or stopped) a stage also stops the stages it started.
  rm -f "$file.status"
  ( trap 'echo $? >"$file.status"; times >"$file.times"; date +%s >"$file.end"; stop_children $BASHPID' EXIT
    "$@" ) >"$file.log" 2>&1 &
  STAGE_PID[$name]=$!
}

# stage_join <name>: waits for a stage started by stage_beside, shows its output and
# stops the whole run if it failed.
stage_join() {
  local name="$1" status file
  file="$(stage_file "$name")"
  wait "${STAGE_PID[$name]}" 2>/dev/null || true
  unset "STAGE_PID[$name]"
  # A stage killed before it could write its status counts as failed.
  status=$(cat "$file.status" 2>/dev/null || echo 1)
  echo "== $name: output"
  cat "$file.log"
  if [ "$status" -ne 0 ]; then
    echo "$name failed (exit status $status)"
    exit "$status"
  fi
}

# stage_await <name> <running stage>: waits until stage <name>, run somewhere inside the
# background stage <running stage>, has ended; stops the run if that one failed first.
stage_await() {
  local end_file running_status
  end_file="$(stage_file "$1").end"
  running_status="$(stage_file "$2").status"
  until [ -f "$end_file" ]; do
    if [ -f "$running_status" ]; then
      stage_join "$2"
      [ -f "$end_file" ] && return
      echo "$2 ended before $1"
      exit 1
    fi
    sleep 1
  done
}

# stage_wait <name>: waits, from anywhere, until the background stage <name> has ended;
# fails if it failed (its output shows where it is joined).
stage_wait() {
  local status_file
  status_file="$(stage_file "$1").status"
  until [ -f "$status_file" ]; do sleep 1; done
  [ "$(cat "$status_file")" -eq 0 ] || { echo "$1 failed"; return 1; }
}

# cpu_seconds <file written by times>: the CPU time (user and system) of the stage's
# processes, those it started included.
cpu_seconds() {
  [ -f "$1" ] || { echo "-"; return; }
  sed -n 2p "$1" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }'
}

# Prints each stage's start (seconds into the run), duration and CPU time; a stage that
# did not finish is marked failed. A stage's CPU time includes that of the stages it ran.
print_stage_times() {
  local name begin file
  echo "== stage times (seconds)"
  printf '  %-48s %7s %9s %7s\n' stage start duration cpu
  [ -f "$STAGE_LOG_DIR/order" ] || return 0
  while IFS= read -r name; do
    file="$(stage_file "$name")"
    begin=$(cat "$file.begin")
    if [ -f "$file.end" ]; then
      printf '  %-48s %7d %9d %7s\n' "$name" $((begin - STAGES_START)) $(($(cat "$file.end") - begin)) \
        "$(cpu_seconds "$file.times")"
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
