#!/usr/bin/env bash
# Where CI's minutes go: runs the README's test command (bash
# tools/run-tests.sh) once and prints the wall time of each of its phases
# (each build, each test run, the fuzzing; a phase starts at a line
# "=== <phase> ===") and the total. The run's whole output, each line with
# its time, stays in the log file.
# Usage: tools/ci-cost.sh [LOG]
# CI's conditions: CCACHE_DISABLE=1 taskset -c 0,1 bash tools/ci-cost.sh
set -uo pipefail
cd "$(dirname "$0")/.."
log=${1:-$(mktemp "${TMPDIR:-/tmp}/ci-cost.XXXXXX")}

started=$EPOCHREALTIME
bash tools/run-tests.sh 2>&1 | while IFS= read -r line; do
  printf '%s %s\n' "$EPOCHREALTIME" "$line"
done >"$log"
status=${PIPESTATUS[0]}
finished=$EPOCHREALTIME

awk -v started="$started" -v finished="$finished" -v status="$status" '
  function clock(s) { return sprintf("%d:%02d", int(s / 60), int(s) % 60) }
  function close_phase(at) { if (name != "") printf "%-48s %8.1f s  %6s\n", name, at - since, clock(at - since) }
  BEGIN { since = started; name = "set-up" }
  $2 == "===" && $NF == "===" {
    close_phase($1)
    name = $3; for (i = 4; i < NF; ++i) name = name " " $i
    since = $1
  }
  END {
    if (name != "done") close_phase(finished)
    printf "%-48s %8.1f s  %6s\n", "total", finished - started, clock(finished - started)
    if (status != 0) printf "the test command failed (exit %d): see the log\n", status
  }' "$log"
echo "log: $log"
exit "$status"
