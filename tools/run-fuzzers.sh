#!/usr/bin/env bash
# Runs every fuzz target of a build folder over its seed corpus, then for a
# short time budget; a crash fails the run (and leaves the crasher file).
# Targets run side by side, FUZZ_JOBS at a time (default: the core count).
# Usage: tools/run-fuzzers.sh <build-folder>   (FUZZ_SECONDS, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_JOBS:-$(nproc)}

# One target: replay of its corpus, then fuzzing from it. Prints one line,
# and the log's tail on failure; the work folder stays only with a crasher.
fuzz_one() {
  local binary=$1
  local name corpus work
  name=$(basename "$binary")
  corpus="fuzz/corpus/$name"
  # A target that checks more of what another reads fuzzes from its seeds.
  case $name in
    fuzz_program_round_trip) corpus=fuzz/corpus/fuzz_program_reader ;;
  esac
  work=$(mktemp -d)
  mkdir -p "$corpus"
  if ! "$binary" -runs=0 "$corpus" >"$work/replay.log" 2>&1; then
    echo "--- $name: corpus replay failed"; tail -40 "$work/replay.log"; return 1
  fi
  if ! ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-suppressions.txt" \
       "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/" "$work" "$corpus" >"$work/fuzz.log" 2>&1; then
    echo "--- $name: fuzzing found a failure (kept in $work)"; tail -60 "$work/fuzz.log"; ls "$work"; return 1
  fi
  echo "--- $name: corpus replayed, ${seconds}s of fuzzing"
  rm -rf "$work"
}

binaries=()
for binary in "$build"/fuzz/fuzz_*; do
  [ -x "$binary" ] && binaries+=("$binary")
done

status=0
running=0
for binary in "${binaries[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$binary" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
