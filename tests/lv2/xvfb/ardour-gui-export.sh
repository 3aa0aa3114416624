#!/usr/bin/env bash
# Run by hand (not in CI: Ardour's GUI starts in about half a minute, is
# driven by screen positions, and its JACK connection fails now and then on
# a busy machine): a musician's whole round in Ardour 7's GUI with the LV2
# bundle, each run with a fresh home, X server and JACK server (dummy
# driver, 48 kHz, 256 frames), every export checked sample by sample.
#   1. ardour7-lua makes a project with a stereo track "clicks" and the
#      plug-in on it; Ardour's GUI opens it and its Lua scripting window
#      (Window > Scripting) imports clicks.wav (made here by sox: 4 s of
#      clicks, the right channel at half the left's level, the first click
#      at 0.25 s so that the region's fade-in acts on silence) onto the
#      track at 0.
#   2. The plug-in's window is opened from the mixer strip (its panel
#      checked there), then Ardour's generic controls of it (the strip's
#      context menu, "Edit with generic controls...": Ardour shows one
#      window per plug-in, so the panel's closes), and the response file is
#      chosen with the generic controls' file button: its GTK dialog gets
#      the path as a paste into its location field.
#   3. The session (0 to 4 s, the click region) is exported to a 32-bit
#      float WAV by Lua's Session:simple_export run in the GUI's scripting
#      window (the GUI process exports, as a user's does; the preset is
#      tools/host-acceptance/float-wav.preset).
#   4. Session > Save (Ctrl+S), quit (Ctrl+Q); the project reopened in the
#      GUI, the panel opened from the strip again, exported again, saved,
#      quit.
#   5. Each export against `zorvan-render --ir FILE` of clicks.wav (256
#      frames a call): the frames whose sample differs by more than 1e-6 of
#      the render's peak, per channel, with their values; Ardour's exit
#      status, glibc's heap messages and the pool's checks from its log, a
#      core's backtrace (gdb) when it dies.
# Usage:
#   tests/lv2/xvfb/ardour-gui-export.sh <release build folder> [results folder] [runs]
# A bundle built with AddressSanitizer does not run here: Debian's Ardour
# 7.3 with the sanitizer's runtime preloaded (clang's or GCC's) stops at its
# start, waiting on glibc's locale lock in bindtextdomain.
# Each run's logs, exports and screenshots stay in results/run-NN; one line a
# run and the totals in results/summary.txt. Exit status 0 when every export
# equals the render and no heap message was seen, 1 otherwise. Runs are
# independent: several may go at once, each from a results folder of its own.
# Reading the results: Ardour 7.3 on a processor with AVX-512F mixes with
# vector code that, when the destination's and the source's addresses
# differ by 32 modulo 64, stores four floats past the destination's end
# (adding four read past the source's). Its export reads the right
# channel's delay ring in two parts (240 and 16 frames at 256-frame cycles,
# since the latency pre-roll reads only the first channel's); in a process
# whose heap places that ring and the channel's buffer so, the right
# channel gets a wrong sample every 512 frames (whatever lies after the
# ring's end) and the heap a damaged chunk header after the buffer
# ("free(): invalid next size" at the export's end or at quit).
# ZG_PLUGIN=none shows it without our plug-in; ARDOUR_FPU_FLAGS=95 (Ardour's
# routines without AVX-512F) runs without it.
# Settings from the environment:
#   ZG_RESPONSE   hall (default: stereo, 48 kHz, 2.5 s of decaying pink
#                 noise), hall44 (the same at 44.1 kHz, 3 s), cabinet (mono,
#                 48 kHz, 40 ms), cabinet44 (mono, 44.1 kHz, 25 ms), or a
#                 WAV file's path
#   ZG_CHOICES    files chosen one after another in the file dialog before
#                 the export (default 1): all but the last another response
#   ZG_EXPORT1    the plug-in window open at the first export: generic
#                 (default, as the file was chosen), panel (reopened from
#                 the strip), none (closed)
#   ZG_SETTLE     seconds between the choice and the export (default 3)
#   ZG_MALLOC_CHECK  1: glibc's heap checks in Ardour, MALLOC_CHECK_=3 (with
#                 libc_malloc_debug preloaded)
#   ZG_PERTURB    N: MALLOC_PERTURB_=N in Ardour (freed memory filled with the
#                 byte N: 64 makes stale floats read as 3.0)
#   ARDOUR_FPU_FLAGS and ZORVAN_POOL_CHECK=1 reach Ardour as they are (the
#                 former chooses Ardour's own vector routines: 95 is all it
#                 finds here but AVX-512F)
#   ZG_ARDOUR_AVX512  1: Ardour keeps its AVX-512F routines (by default a
#                 processor with them runs Ardour with ARDOUR_FPU_FLAGS=95)
#   ZG_KEEP_CORE  1: keep a core file (default: its backtrace only)
#   ZG_KEEP_WORK  1: keep the run's work folder (the project, the Lua, the home)
#   ZG_PLUGIN     zorvan (default); reverb: Ardour's own reverb
#                 (urn:ardour:a-reverb) in its place, its generic controls
#                 open, no file, the exports not compared; none: no plug-in,
#                 each export against clicks.wav itself. The two controls
#                 tell what Ardour does in this round without our plug-in.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:?usage: $0 <release build folder> [results folder] [runs]}" && pwd)
results=$(mkdir -p "${2:-ardour-gui-results}" && cd "${2:-ardour-gui-results}" && pwd)
runs=${3:-1}
bundle=$build/lv2/bundles/zorvan.lv2
render=$build/tools/host/zorvan-render
for tool in ardour ardour7-lua jackd jack_wait xvfb-run xdotool xwininfo xwd convert xclip sox python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 77; }
done
[ -f "$bundle/zorvan.ttl" ] && [ -x "$render" ] || { echo "no bundle or zorvan-render in $build"; exit 1; }

# ---- The outer loop: one X server and one inner run a round ----
if [ -z "${ZG_RUN:-}" ]; then
  status=0
  for n in $(seq -w 1 "$runs"); do
    mkdir -p "$results/run-$n"
    ZG_RUN=$n xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$build" "$results/run-$n" > "$results/run-$n/run.log" 2>&1
    [ $? -eq 0 ] || status=1
    line=$(grep '^summary:' "$results/run-$n/run.log" | tail -1)
    echo "run $n: ${line:-summary: no summary (see $results/run-$n/run.log)}" | tee -a "$results/summary.txt"
  done
  sum=$results/summary.txt
  echo "total: $(grep -c '^run ' "$sum") runs ($(grep -c 'flow-failed\|no summary' "$sum") stopped short)," \
    "$(grep -o 'export[12]=[a-zA-Z]*' "$sum" | grep -vc missing) exports, $(grep -o 'export[12]=WRONG' "$sum" | wc -l) wrong," \
    "$(grep -c 'heap[12]=' "$sum") runs with a heap message, $(grep -c 'core[12]' "$sum") with a core" | tee -a "$sum"
  exit $status
fi

# ---- One run (under its own X server) ----
work=$(mktemp -d) pids=() jack_pid= ardour_pid=
log() { echo "$(date +%T) $*"; }
cleanup() {
  [ -n "$ardour_pid" ] && kill "$ardour_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  cp "$work"/*.log "$results/" 2>/dev/null || true
  if [ "${ZG_KEEP_WORK:-}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
verdict=() # words for the summary line
summary() { echo "summary: ${verdict[*]}"; }
fail() {
  log "FAILED: $*"
  if grep -q 'CheckSize error' "$work/jackd.log" 2>/dev/null; then
    log "(jackd lost Ardour's connection: \"CheckSize error\" in its log; run it again)"
  fi
  xwd -silent -root | convert xwd:- "$results/failure-screen.png" 2>/dev/null || true
  verdict+=("flow-failed:\"$*\"")
  summary
  exit 2
}
source "$here/../../support/ardour-user.sh"
shot() { xwd -silent -id "$1" | convert xwd:- -alpha off "$2" 2>/dev/null || true; }
await_window() { # name pattern [seconds]: its id, once shown
  local id= tries=$((${2:-120} * 5))
  for _ in $(seq "$tries"); do
    id=$(window_named "$1")
    [ -n "$id" ] && [ "$(mapped "$id")" = yes ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' && echo yes || echo no; }
ardour_alive() { [ -n "$ardour_pid" ] && kill -0 "$ardour_pid" 2>/dev/null; }
# Text $1 into the field that has the keyboard, replacing its text, as one
# paste (as tests/support/gtk-dialogs.sh gives paths: a typed path meets the
# field's completion); the clipboard is read back first, since on a busy
# machine xclip may not serve it yet when ctrl+v comes.
paste_text() {
  local owner
  printf '%s' "$1" > "$work/clipboard"
  xclip -quiet -selection clipboard -i "$work/clipboard" >/dev/null 2>&1 &
  owner=$!
  for _ in $(seq 50); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ] && break
    sleep 0.1
  done
  xdotool key ctrl+a
  sleep 0.2
  xdotool key ctrl+v
  sleep 0.5
  kill "$owner" 2>/dev/null
  wait "$owner" 2>/dev/null
}

# ---- The user: a fresh home, the bundle in ~/.lv2, Ardour told to use JACK ----
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/home/.config
export JACK_DEFAULT_SERVER=zorvan-gui-$$-$RANDOM
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
config=$XDG_CONFIG_HOME/ardour7
mkdir -p "$HOME/.lv2" "$config/export" "$work/lua" "$work/exports" "$work/responses"
cp -r "$bundle" "$HOME/.lv2/"
cp "$root/tools/host-acceptance/float-wav.preset" "$config/export/"
ardour_on_jack "$config" 256

# ---- The signal and the responses ----
clicks=$work/clicks.wav
sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/click.wav" synth 0.004 sine 2000 fade q 0 0.004 0.003 vol 0.8 \
  pad 0 0.496 repeat 7 2>/dev/null
sox "$work/click.wav" "$work/clicks-late.wav" trim 0 3.75 pad 0.25 0 2>/dev/null
sox "$work/clicks-late.wav" -c 2 "$clicks" remix 1 1v0.5 2>/dev/null
[ "$(soxi -s "$clicks" 2>/dev/null)" = 192000 ] || fail "sox made no 4 s of clicks"
make_response() { # kind file
  case $1 in
    hall) sox -R -n -r 48000 -c 2 -b 24 "$2" synth 2.5 pinknoise fade q 0 2.5 2.5 vol 0.5 ;;
    hall44) sox -R -n -r 44100 -c 2 -b 24 "$2" synth 3 pinknoise fade q 0 3 3 vol 0.5 ;;
    cabinet) sox -R -n -r 48000 -c 1 -b 24 "$2" synth 0.04 brownnoise fade q 0 0.04 0.04 vol 0.7 ;;
    cabinet44) sox -R -n -r 44100 -c 1 -b 16 "$2" synth 0.025 pinknoise fade q 0 0.025 0.025 vol 0.7 ;;
    *) return 1 ;;
  esac 2>/dev/null
}
kind=${ZG_RESPONSE:-hall}
if [ -f "$kind" ]; then
  response=$work/responses/$(basename "$kind")
  cp "$kind" "$response"
else
  response=$work/responses/$kind.wav
  make_response "$kind" "$response" || fail "no response kind $kind"
fi
other=$work/responses/decoy.wav # the files chosen before the last one
make_response cabinet "$other"
"$render" --in "$clicks" --ir "$response" --block 256 --level 0 --raw --tail 0 --quiet "$work/want.wav" \
  > "$work/render.log" 2>&1 || fail "zorvan-render --ir failed (see render.log)"
"$render" --in "$clicks" --block 256 --level 0 --raw --tail 0 --quiet "$work/start.wav" \
  > "$work/render-start.log" 2>&1 || fail "zorvan-render failed (see render-start.log)"
log "response $(basename "$response"): $(soxi -c "$response") channels, $(soxi -r "$response") Hz, $(soxi -D "$response") s"

# ---- The project: one stereo track holding the plug-in ----
cat > "$work/project.lua" <<'EOF'
assert (create_session (os.getenv ("ZG_FOLDER"), "zgui", 48000), "create_session failed")
local track = Session:new_audio_track (2, 2, nil, 1, "clicks", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
-- Connected here: Ardour's own connection of a new track to the master bus
-- comes from another thread, after the save when the session is quick.
local master = Session:master_out ()
for c = 0, 1 do
	local port = track:output ():audio (c)
	port:disconnect_all ()
	assert (port:connect (master:input ():audio (c):name ()) == 0, "no connection to the master bus")
end
if os.getenv ("ZG_URI") ~= "" then
	local effect = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("ZG_URI"), ARDOUR.PluginType.LV2, "")
	assert (not effect:isnil (), "the plug-in is unknown")
	assert (track:add_processor_by_index (effect, 0, nil, true) == 0, "the plug-in was not added")
end
Session:save_state ("", false, false, false, false, false)
print ("zgui: project saved")
EOF
project=$work/projects/zgui
plugin=${ZG_PLUGIN:-zorvan}
case $plugin in
  zorvan) uri=urn:zorvan:convolver ;;
  reverb) uri=urn:ardour:a-reverb ;;
  none) uri= ; cp "$clicks" "$work/want.wav" ; cp "$clicks" "$work/start.wav" ;;
  *) fail "ZG_PLUGIN: zorvan, reverb or none" ;;
esac
ZG_URI=$uri ZG_FOLDER=$project timeout 120 ardour7-lua "$work/project.lua" > "$work/project.log" 2>&1 </dev/null
grep -q '^zgui: project saved' "$work/project.log" || fail "ardour7-lua made no project (see project.log)"

# Lua run in the GUI's scripting window: each writes its answer to a file.
cat > "$work/lua/import.lua" <<EOF
local out = io.open ("$work/lua/import.out", "w")
out:write ("started\n")
out:flush ()
local ok, err = pcall (function ()
	local files = C.StringVector ()
	files:push_back ("$clicks")
	Editor:do_import (files, Editing.ImportDistinctFiles, Editing.ImportAsRegion, ARDOUR.SrcQuality.SrcBest,
		ARDOUR.MidiTrackNameSource.SMFTrackName, ARDOUR.MidiTempoMapDisposition.SMFTempoIgnore,
		Temporal.timepos_t (0), ARDOUR.PluginInfo (), ARDOUR.Track (), false)
	local whole
	for _, region in ARDOUR.RegionFactory.regions ():iter () do
		if region:whole_file () then whole = region end
	end
	assert (whole, "no region imported")
	local playlist = Session:route_by_name ("clicks"):to_track ():playlist ()
	playlist:add_region (ARDOUR.RegionFactory.clone_region (whole, true, false), Temporal.timepos_t (0), 1, false)
	out:write ("region ", whole:length ():samples (), " samples\n")
end)
out:write (ok and "done\n" or ("error " .. tostring (err) .. "\n"))
out:close ()
EOF
export_lua() { # name: the Lua that exports 0-4 s as exports/name.wav
  cat > "$work/lua/$1.lua" <<EOF
local out = io.open ("$work/lua/$1.out", "w")
out:write ("started\n")
out:flush ()
local ok, err = pcall (function ()
	out:write ("output latency ", Session:worst_output_latency (), "\n")
	local export = Session:simple_export ()
	assert (export:set_preset ("5a0e7e52-3f0c-4b7c-9d64-8f1e2c7a5001"), "unknown export preset")
	export:set_name ("$1")
	export:set_folder ("$work/exports")
	export:set_range (0, 192000)
	assert (export:check_outputs (), "no outputs")
	assert (export:run_export (), "the export failed")
end)
out:write (ok and "done\n" or ("error " .. tostring (err) .. "\n"))
out:close ()
EOF
}

# ---- jackd's dummy driver, Ardour's GUI on it ----
ulimit -c unlimited 2>/dev/null || true
jackd --no-realtime -t 10000 -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jack_pid=$!
pids+=("$jack_pid")
jack_wait -w -t 30 >/dev/null 2>&1 || fail "jackd did not start"

ardour_env=()
# Ardour 7.3's AVX-512F routines store past its export's buffers (see
# above): on a processor that has them, Ardour runs its AVX routines
# instead, so that what the round checks is the plug-in's (ZG_ARDOUR_AVX512=1
# keeps Ardour's choice; an ARDOUR_FPU_FLAGS given is kept as it is).
if [ -z "${ARDOUR_FPU_FLAGS:-}" ] && [ "${ZG_ARDOUR_AVX512:-}" != 1 ] && grep -qw avx512f /proc/cpuinfo; then
  ardour_env+=(ARDOUR_FPU_FLAGS=95)
fi
# glibc's checks (since 2.34 in libc_malloc_debug, preloaded): each block's
# end marked and checked at its free; and its filling of blocks (new ones
# with the byte N ^ 0xff, freed ones with N).
if [ "${ZG_MALLOC_CHECK:-}" = 1 ]; then
  ardour_env+=(LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libc_malloc_debug.so.0 MALLOC_CHECK_=3)
fi
if [ -n "${ZG_PERTURB:-}" ]; then ardour_env+=(MALLOC_PERTURB_="$ZG_PERTURB"); fi
session=0
start_ardour() {
  session=$((session + 1))
  mkdir -p "$work/cores-$session"
  # The core lands in Ardour's working folder.
  (cd "$work/cores-$session" && exec env "${ardour_env[@]}" ardour "$project/zgui.ardour") > "$work/ardour-$session.log" 2>&1 &
  ardour_pid=$!
  main=$(await_window "zgui - Ardour" 150) || fail "session $session: Ardour showed no project window (see ardour-$session.log)"
  [ $session = 1 ] && log "Ardour: $(grep -o 'Using [A-Za-z0-9 ]* optimized routines' "$work/ardour-1.log" | head -1)"
  sleep 3
  xdotool windowmove "$main" 0 0
  sleep 1
}

# The Lua scripting window (Window > Scripting) at the screen's right.
lua_window=
open_lua_window() {
  for _ in 1 2 3; do
    xdotool mousemove 298 11 click 1 sleep 1.5 mousemove 322 423 click 1
    lua_window=$(await_window "\*\?zgui - Lua - Ardour" 10) && break
    xdotool key Escape
  done
  [ -n "$lua_window" ] || fail "session $session: no Lua scripting window"
  xdotool windowmove "$lua_window" 1280 700
  sleep 1
}
run_lua() { # name [seconds]: pastes lua/name.lua into the scripting window, runs it, awaits its answer
  local answer=$work/lua/$1.out attempt
  rm -f "$answer"
  for attempt in 1 2 3; do
    xdotool windowraise "$lua_window" windowfocus "$lua_window"
    xdotool mousemove 1480 800 click 1
    sleep 0.3
    paste_text "$(cat "$work/lua/$1.lua")"
    xdotool mousemove 1298 1047 click 1 # Run
    # The script's first line answers at once; no answer is a paste that
    # did not land (the Run button ran the window's old text).
    for _ in $(seq 50); do
      [ -s "$answer" ] && break 2
      ardour_alive || break 2
      sleep 0.2
    done
    log "session $session: the Lua window did not run $1 (attempt $attempt)"
  done
  for _ in $(seq $((${2:-60} * 5))); do
    grep -q '^done\|^error' "$answer" 2>/dev/null && break
    ardour_alive || break
    sleep 0.2
  done
  grep -v '^started' "$answer" 2>/dev/null | sed 's/^/  lua: /'
  grep -q '^done' "$answer" 2>/dev/null
}

# The mixer (its button at the top right) and the strip's plug-in.
show_mixer() { xdotool windowfocus "$main"; xdotool mousemove 1326 72 click 1; sleep 2; }
plugin_window() { if [ "$plugin" = reverb ]; then window_named "clicks: ACE Reverb.*"; else window_named "clicks: Zorvan.*"; fi; }
panel_in() { xwininfo -tree -id "$1" 2>/dev/null | awk '/931x279\+0\+0/ { id = $1 } END { print id }'; }
open_panel() { # double-click on the strip's plug-in, until its window holds the panel
  local window= panel=
  for _ in 1 2 3 4 5; do
    xdotool mousemove 330 215 click --repeat 2 --delay 80 1
    for _ in $(seq 25); do
      window=$(plugin_window)
      [ -n "$window" ] && panel=$(panel_in "$window")
      [ -n "$panel" ] && break 2
      sleep 0.2
    done
    show_mixer
  done
  [ -n "$panel" ] || fail "session $session: the plug-in's window with its panel did not open"
  sleep 1
  xdotool windowmove "$window" 0 760
  sleep 1
  shot "$window" "$results/panel-$session.png"
  log "session $session: the panel is open (window $window)"
}
open_generic() { # the strip's context menu, "Edit with generic controls..."
  local window=
  for _ in 1 2 3; do
    xdotool mousemove 330 215 click 3 sleep 1.5 mousemove 400 260 click 1
    for _ in $(seq 25); do
      window=$(plugin_window)
      [ -n "$window" ] && [ -z "$(panel_in "$window")" ] && [ "$(mapped "$window")" = yes ] && break 2
      window=
      sleep 0.2
    done
    xdotool key Escape
    show_mixer
  done
  [ -n "$window" ] || fail "session $session: the generic controls did not open"
  sleep 1
  xdotool windowmove "$window" 0 760
  sleep 1
  generic=$window
  log "session $session: the generic controls are open (window $window)"
}
# Ardour toggles a plug-in's window with the double-click that opened it
# (Alt and a double-click for the generic controls), and destroys a hidden
# custom one.
close_plugin_window() {
  local window
  window=$(plugin_window)
  [ -n "$window" ] || return 0
  if [ -n "$(panel_in "$window")" ]; then
    xdotool mousemove 330 215 click --repeat 2 --delay 80 1
  else
    xdotool mousemove 330 215 keydown alt click --repeat 2 --delay 80 1 keyup alt
  fi
  for _ in $(seq 25); do
    [ "$(mapped "$window")" = no ] && { log "session $session: the plug-in's window is closed"; return 0; }
    sleep 0.2
  done
  fail "session $session: the plug-in's window did not close"
}
# The file button of the generic controls: the first switch's button, at
# the window's (135, 101); its dialog is named after the property.
choose_file() { # path
  local dialog= attempt
  for attempt in 1 2 3; do
    xdotool mousemove 150 861 click 1
    dialog=$(await_window "Impulse response" 10) && break
  done
  [ -n "$dialog" ] || fail "session $session: the file button opened no dialog"
  sleep 0.5
  xdotool windowmove "$dialog" 960 40
  sleep 0.5
  for attempt in 1 2; do
    xdotool windowfocus "$dialog"
    sleep 0.2
    xdotool key ctrl+l
    sleep 0.3
    paste_text "$1"
    xdotool key Return
    for _ in $(seq 25); do
      [ "$(mapped "$dialog")" = no ] && break 2
      sleep 0.2
    done
  done
  if [ "$(mapped "$dialog")" = yes ]; then
    shot "$dialog" "$results/file-dialog.png"
    xdotool windowfocus "$dialog" key Escape
    fail "session $session: the file dialog did not take $1"
  fi
  log "session $session: chose $(basename "$1") with the file button"
}
# Session > Save (Ctrl+S) and quit (Ctrl+Q); returns 1 when Ardour had
# died before the save (nothing of the session was kept).
save_and_quit() {
  local status saved=0
  if ardour_alive; then
    touch "$work/before-save"
    xdotool windowfocus "$main"
    sleep 0.3
    xdotool key ctrl+s
    for _ in $(seq 50); do
      [ "$project/zgui.ardour" -nt "$work/before-save" ] && { saved=1; break; }
      ardour_alive || break
      sleep 0.2
    done
    [ $saved = 1 ] || log "session $session: Session > Save wrote no project file"
    sleep 1
    xdotool windowfocus "$main"
    sleep 0.3
    xdotool key ctrl+q
    for _ in $(seq 300); do
      ardour_alive || break
      sleep 0.2
    done
    if ardour_alive; then
      xwd -silent -root | convert xwd:- "$results/quit-$session.png" 2>/dev/null
      log "session $session: Ardour did not quit within 60 s: stopped"
      kill "$ardour_pid"
    fi
  else
    log "session $session: Ardour died before the save"
  fi
  wait "$ardour_pid"
  status=$?
  ardour_pid=
  log "session $session: Ardour's exit status $status"
  verdict+=("exit$session=$status")
  kill -0 "$jack_pid" 2>/dev/null || fail "session $session: jackd died (see jackd.log)"
  [ $saved = 1 ]
}

# ---- Session 1: import, panel, generic controls, file, export, save, quit ----
start_ardour
open_lua_window
run_lua import 60 || fail "session 1: the import failed"
show_mixer
if [ "$plugin" = reverb ]; then
  open_generic
elif [ "$plugin" = zorvan ]; then
  open_panel
  open_generic
  choices=${ZG_CHOICES:-1}
  for c in $(seq "$choices"); do
    if [ "$c" -lt "$choices" ]; then choose_file "$other"; sleep 0.3; else choose_file "$response"; fi
  done
  case ${ZG_EXPORT1:-generic} in
    generic) ;;
    panel) open_panel ;;
    none) close_plugin_window ;;
  esac
fi
sleep "${ZG_SETTLE:-3}"
export_lua export1
run_lua export1 120 || log "session 1: the export did not end (see ardour-1.log)"
reopen=1
save_and_quit || reopen=0
if [ $reopen = 1 ] && [ "$plugin" = zorvan ]; then
  state=$(grep -l 'urn:zorvan:convolver#responseAsChosen' "$project"/plugins/*/state*/state.ttl 2>/dev/null | tail -1)
  if [ -n "$state" ] && grep -q "responseAsChosen> \"$response\"" "$state"; then
    log "session 1: the saved state names $(basename "$response")"
  else
    log "session 1: the saved state does not name $(basename "$response")"
    verdict+=("state-lacks-file")
    reopen=0
  fi
fi

# ---- Session 2: reopened, the panel, export, save, quit ----
# Only after a session 1 that saved what it did.
if [ $reopen = 1 ]; then
  start_ardour
  show_mixer
  case $plugin in reverb) open_generic ;; zorvan) open_panel ;; esac
  open_lua_window
  sleep "${ZG_SETTLE:-3}"
  export_lua export2
  run_lua export2 120 || log "session 2: the export did not end (see ardour-2.log)"
  save_and_quit
else
  log "session 2 skipped: session 1 saved nothing"
fi

# ---- The findings ----
# Each export against the render: the frames beyond 1e-6 of the render's
# peak, per channel.
compare_export() { # name
  python3 - "$work/exports/$1.wav" "$work/want.wav" "$work/start.wav" <<'PY'
import struct, sys

def read(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path + ": not a WAV file"
    offset, fmt, body = 12, None, None
    while offset + 8 <= len(data):
        cid, size = data[offset:offset + 4], struct.unpack_from("<I", data, offset + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HH", data, offset + 8)
        elif cid == b"data":
            body = data[offset + 8:offset + 8 + size]
        offset += 8 + size + (size & 1)
    tag, channels = fmt
    assert channels == 2, path + ": not stereo"
    if tag == 1:  # only the reference may be PCM; the exports are float
        raise SystemExit(path + ": not float")
    values = struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4])
    return [values[0::2], values[1::2]]

try:
    got = read(sys.argv[1])
except (OSError, AssertionError, SystemExit) as error:
    print("  no export:", error)
    sys.exit(3)
want, start = read(sys.argv[2]), read(sys.argv[3])
frames = min(len(got[0]), len(want[0]))
peak = max(max(abs(v) for v in channel) for channel in want)
limit = 1e-6 * peak
wrong = 0
for c, name in enumerate(("left", "right")):
    bad = [i for i in range(frames) if abs(got[c][i] - want[c][i]) > limit]
    if not bad:
        print(f"  {name}: equal to the render ({frames} frames)")
        continue
    wrong = 1
    if len(bad) > frames // 10:
        other = sum(1 for i in range(frames) if abs(got[c][i] - start[c][i]) > limit)
        tag = " (the start program's render: the file was not heard)" if other == 0 else ""
        print(f"  {name}: {len(bad)} of {frames} frames differ{tag}, the largest by "
              f"{max(abs(got[c][i] - want[c][i]) for i in bad):.3g}")
        continue
    phases = sorted(set(i % 512 for i in bad))
    steps = sorted(set(b - a for a, b in zip(bad, bad[1:])))
    values = [got[c][i] for i in bad]
    print(f"  {name}: {len(bad)} frames differ, first {bad[:6]}, frame mod 512 {phases[:8]}, "
          f"steps {steps[:6]}, values {min(values):.6g} to {max(values):.6g}")
    for i in bad[:4] + bad[-2:]:
        print(f"    frame {i}: {got[c][i]:.9g} where the render has {want[c][i]:.9g}")
sys.exit(1 if wrong else 0)
PY
}
# The chunk glibc refused (the p= or oldp= of its frame in the core's
# backtrace): its header and the bytes around its end, where a store past
# the end of a block lands (the next chunk's size word), as words and as
# floats, since a stray store of a sample shows as a float there.
chunk_look() { # core backtrace
  local p size end binary=/usr/lib/ardour7/ardour-7.3.0~ds0
  p=$(sed -n '/^Thread 1 /,/^Thread /p' "$2" | grep -o '[( ]\(old\)\?p=0x[0-9a-f]*' | head -1 | sed 's/.*=//')
  [ -n "$p" ] || { echo "no chunk address in the backtrace"; return 0; }
  size=$(gdb -batch -ex "x/2gx $p" "$binary" "$1" 2>/dev/null | tail -1 | awk '{ print $3 }')
  [ -n "$size" ] || { echo "chunk $p: unreadable"; return 0; }
  end=$(printf '0x%x' $(( p + (size & ~7) )))
  echo "chunk $p: size word $size, its end $end (the next chunk's header at $end)"
  gdb -batch -ex "x/24xw $end - 48" -ex "x/24fw $end - 48" "$binary" "$1" 2>/dev/null | grep '^0x'
}
status=0
exports=1
[ $reopen = 1 ] && exports="1 2"
for e in $exports; do
  if [ "$plugin" = none ]; then log "export$e against clicks.wav:"; else log "export$e against zorvan-render --ir $(basename "$response"):"; fi
  if [ "$plugin" = reverb ]; then
    [ -f "$work/exports/export$e.wav" ]; r=$?; [ $r -eq 0 ] || r=3
  else
    compare_export "export$e"; r=$?
  fi
  case $r in
    0) verdict+=("export$e=equal") ;;
    3) verdict+=("export$e=missing") ; status=1 ;;
    *) verdict+=("export$e=WRONG") ; status=1 ;;
  esac
  cp "$work/exports/export$e.wav" "$results/" 2>/dev/null
done
for s in $(seq "$session"); do
  heap=$(grep -aE 'alloc\(\)|free\(\)|corrupted|double free|munmap_chunk|invalid pointer|zorvan pool check' "$work/ardour-$s.log" | sort -u | head -5)
  if [ -n "$heap" ]; then
    status=1
    log "session $s's log:"
    echo "$heap" | sed 's/^/  /'
    verdict+=("heap$s=\"$(echo "$heap" | head -1 | cut -c1-80)\"")
  fi
  core=$(ls "$work/cores-$s"/core* 2>/dev/null | head -1)
  if [ -n "$core" ]; then
    status=1
    gdb -batch -ex 'thread apply all bt 30' /usr/lib/ardour7/ardour-7.3.0~ds0 "$core" > "$results/core-$s-backtrace.txt" 2>&1
    log "session $s dumped a core: its backtrace in core-$s-backtrace.txt"
    sed -n '/^Thread 1 /,/^Thread /p' "$results/core-$s-backtrace.txt" | grep '^#' | sed -n '5,14p' | cut -c1-150 | sed 's/^/  /'
    chunk_look "$core" "$results/core-$s-backtrace.txt" > "$results/core-$s-chunk.txt" 2>&1
    sed 's/^/  /' "$results/core-$s-chunk.txt"
    verdict+=("core$s")
    [ "${ZG_KEEP_CORE:-}" = 1 ] && cp "$core" "$results/"
  fi
done
summary
exit $status
