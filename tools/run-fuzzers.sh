#!/usr/bin/env bash
# Runs every fuzz target of a build folder over its seed corpus, then for a
# short time budget; a crash fails the run (and leaves the crasher file).
# Usage: tools/run-fuzzers.sh <build-folder>   (FUZZ_SECONDS, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
status=0
for binary in "$build"/fuzz/fuzz_*; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  corpus="fuzz/corpus/$name"
  work=$(mktemp -d)
  mkdir -p "$corpus"
  echo "=== $name: corpus replay and ${seconds}s of fuzzing ==="
  if ! "$binary" -runs=0 "$corpus" >"$work/replay.log" 2>&1; then
    tail -40 "$work/replay.log"; status=1; continue
  fi
  if ! ASAN_OPTIONS=detect_leaks=1 "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/" "$work" "$corpus" >"$work/fuzz.log" 2>&1; then
    tail -60 "$work/fuzz.log"; ls "$work"; status=1; continue
  fi
  rm -rf "$work" # kept only when it holds a crasher
done
exit $status
