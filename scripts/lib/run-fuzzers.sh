#!/usr/bin/env bash
# run-fuzzers.sh <fuzz build dir> <seconds> [at once]: runs every fuzz target for a fixed
# time, starting from its seed corpus in tests/fuzz/corpus/<target>/, up to [at once]
# targets at the same time (each uses one core; default 1).
set -euo pipefail
dir="$1"; seconds="$2"; at_once="${3:-1}"
root="$(cd "$(dirname "$0")/../.." && pwd)"

fuzz_one() {
  local target="$1" name work corpora
  name="$(basename "$target")"
  work="$dir/corpus/$name"
  mkdir -p "$work"
  corpora=("$work")
  [ -d "$root/tests/fuzz/corpus/$name" ] && corpora+=("$root/tests/fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -artifact_prefix="$dir/$name-" "${corpora[@]}" \
    >"$dir/$name.log" 2>&1 || { tail -n 60 "$dir/$name.log"; echo "$name found a fault"; return 1; }
}

running=0
failed=0
for target in "$dir"/*_fuzz; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  if [ "$running" -ge "$at_once" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
