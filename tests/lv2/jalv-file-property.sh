#!/usr/bin/env bash
# The bundle's impulse-response file property in jalv (Debian's jalv, its
# console host, on jackd's dummy driver), headless: jalv lists the property
# among the plug-in's controls (jalv.gtk3 shows a file chooser for it), and
# a saved state of a session's folder that names a file beside it (as jalv
# and other lilv hosts save one) comes back through jalv's state:mapPath:
# the plug-in tries the file (an audition whose copy goes to the user's
# library's auditions folder, nothing listed), as when it is chosen, before
# the state's chunk is taken.
#   jalv-file-property.sh BUNDLE_FOLDER ZORVAN_RENDER
# A start without a state logs nothing. Exits 77 (skipped) without jalv or
# jackd.
set -uo pipefail
bundle=$(cd "$1" && pwd)
render=$2
for tool in jalv jackd jack_wait stdbuf sox; do
  command -v "$tool" >/dev/null || { echo "jalv file property: $tool not installed (Debian's jalv and jackd2), skipped"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/jalv-file-property.XXXXXX")
jack_pid= jalv_pid=
cleanup() {
  [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data LV2_PATH=$(dirname "$bundle")
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# wait_for FILE PATTERN: polls for a line of FILE (a generous limit for a busy machine).
wait_for() {
  local _
  for _ in $(seq 600); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    [ -n "$jalv_pid" ] && ! kill -0 "$jalv_pid" 2>/dev/null && break
    sleep 0.1
  done
  grep -q -- "$2" "$1" 2>/dev/null
}

grep -q 'patch:writable <urn:zorvan:convolver#impulseResponse>' "$bundle/zorvan.ttl" \
  || fail "the bundle's data declares no writable file property"

# A session's folder: a response file and the plug-in's state naming it
# relative to the folder (the chunk: the factory program, saved by
# zorvan-render from the VST module).
session=$work/session
mkdir -p "$session" "$XDG_DATA_HOME"
sox -R -n -r 48000 -c 2 -b 24 "$session/room.wav" synth 0.2 pinknoise fade q 0 0.2 0.2 vol 0.5 2>"$work/sox.log" \
  || { fail "sox made no response file"; cat "$work/sox.log"; }
"$render" --signal impulse --seconds 0.1 --quiet --save-chunk "$work/chunk" "$work/render.wav" >"$work/render.log" 2>&1 \
  || { fail "zorvan-render saved no chunk"; tail -5 "$work/render.log"; }
python3 - "$work/chunk" "$session/state.ttl" <<'PY'
import sys
chunk = open(sys.argv[1], "rb").read().split(b"\0")[0].decode("latin-1")
literal = '"' + chunk.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
open(sys.argv[2], "w", encoding="utf-8").write(f"""@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<> a pset:Preset ;
    lv2:appliesTo <urn:zorvan:convolver> ;
    state:state [
        <urn:zorvan:convolver#chunk> {literal} ;
        <urn:zorvan:convolver#impulseResponse> <room.wav>
    ] .
""")
PY

export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=zorvan-jalv-file-$$
jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 60 >/dev/null 2>&1 || { fail "jackd did not start"; tail -5 "$work/jackd.log"; exit 1; }

# run_jalv LOG ARGUMENTS...: jalv's console reads its commands from a pipe
# we hold open: "controls" once the plug-in runs, then the end of its
# input, which ends it.
run_jalv() {
  local log=$1
  shift
  rm -f "$work/commands"
  mkfifo "$work/commands"
  stdbuf -oL jalv "$@" urn:zorvan:convolver <"$work/commands" >"$log" 2>&1 &
  jalv_pid=$!
  exec 3>"$work/commands"
  wait_for "$log" '^Block length' || fail "jalv did not start the plug-in"
  echo controls >&3
  wait_for "$log" '^impulseResponse = ' || fail "jalv lists no control impulseResponse"
  exec 3>&-
  for _ in $(seq 300); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$jalv_pid" 2>/dev/null
  wait "$jalv_pid" 2>/dev/null
  jalv_pid=
}

# A start as a new user's: the plug-in says nothing (jalv restores the
# plug-in's default state, which holds none of its values).
run_jalv "$work/jalv-start.log"
if grep -q '^zorvan: ' "$work/jalv-start.log"; then
  fail "the plug-in logged at a normal start"
  grep '^zorvan: ' "$work/jalv-start.log" | sed 's/^/  | /'
fi
rm -rf "$XDG_DATA_HOME/zorvan"

run_jalv "$work/jalv.log" -l "$session"

grep '^impulseResponse = ' "$work/jalv.log" | head -n 1 | sed 's/^/jalv lists: /'
grep -q "the state's impulse response: audition: \"room\"" "$work/jalv.log" \
  || fail "jalv's restore of the session did not try its file"
copy=$(ls "$XDG_DATA_HOME/zorvan/Zorvan/Vectors/Auditions/"room-*.wav 2>/dev/null | head -1)
[ -n "$copy" ] && cmp -s "$session/room.wav" "$copy" \
  || fail "the user's library holds no copy of the session's file"
grep -Eiq ">[[:space:]]*room\\.xml[[:space:]]*<" "$XDG_DATA_HOME/zorvan/Zorvan/Setups/Factory.xml" \
  && fail "the session's file entered the library's list"
grep -q 'refused' "$work/jalv.log" && fail "the plug-in refused something in jalv"
[ $failed -eq 0 ] || { echo "--- jalv's output"; sed 's/^/  | /' "$work/jalv.log" | head -60; }
[ $failed -eq 0 ] && echo "jalv file property: passed"
exit $failed
