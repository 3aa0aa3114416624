#!/usr/bin/env bash
# Qtractor's plug-in scanner (Debian's qtractor: qtractor_plugin_scan) on the
# CLAP plug-in as `cmake --install` installs it (into a folder of the
# script's own), a probe of a host that is not ours. The scanner reads
# "CLAP:<path>" lines and prints, for each plug-in it could make and init,
#   CLAP|name|audio ins:outs|MIDI ins:outs|parameter ins:outs|flags|path|index|id
# The line must list Zorvan with two audio inputs and outputs, one MIDI
# input, its ten parameters and a GUI; it is printed for the record. The
# plug-in runs on a data home of the script's own.
# Under a sanitizer build the sanitizer's runtime (argument 2) is preloaded
# into the scanner, which is not built with it; its leaks are not ours to
# count (the plug-in's are, by our own host's suites).
# Usage: qtractor-scan.sh <cmake> <build folder> [sanitizer runtime]. Exit 77
# (skipped) without the scanner.
set -euo pipefail

cmake=$1 build=$2 runtime=${3:-}
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
if [ ! -x "$scanner" ]; then
  echo "no $scanner: install Debian's qtractor (tools/run-tests.sh does)"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
env -u DESTDIR "$cmake" --install "$build" --prefix "$home/plugins" > "$home/install.log" 2>&1 || {
  echo "cmake --install failed:"; cat "$home/install.log"; exit 1; }
plugin=$home/plugins/zorvan.clap
environment=(env XDG_DATA_HOME="$home/data")
if [ -n "$runtime" ]; then
  environment+=(LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0)
fi
output=$(printf 'CLAP:%s\n' "$plugin" | "${environment[@]}" timeout 120 "$scanner" 2>"$home/scan.log") || {
  echo "the scanner failed:"; cat "$home/scan.log"; exit 1; }
echo "$output"
line=$(grep '^CLAP|' <<< "$output" | head -1 || true)
IFS='|' read -r kind name audio midi controls flags path index id <<< "$line"
fail() { echo "FAILED: $*"; cat "$home/scan.log"; exit 1; }
[ "$kind" = CLAP ] || fail "no CLAP line"
[ "$name" = Zorvan ] || fail "name \"$name\""
[ "$audio" = 2:2 ] || fail "audio ports $audio"
[ "$midi" = 1:0 ] || fail "MIDI ports $midi"
[ "$controls" = 10:0 ] || fail "parameters $controls"
[[ ",$flags," == *,GUI,* ]] || fail "flags $flags (no GUI)"
[ "$path" = "$plugin" ] || fail "path $path"
[ "$index" = 0 ] || fail "index $index"
echo "qtractor scan: ok"
