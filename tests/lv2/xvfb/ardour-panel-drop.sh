#!/usr/bin/env bash
# Run by hand (not in CI: Ardour's GUI starts in about half a minute, is
# driven by screen positions, and its JACK connection fails now and then on
# a busy machine): files dragged from a file manager onto the panel in
# Ardour 7's GUI, under an X server of its own, on jackd's dummy driver, the
# LV2 bundle's (lv2, the default) or the VST module's (vst). A project with
# one bus holding the plug-in is made by ardour7-lua; Ardour's GUI opens it,
# the plug-in's window is opened from the mixer strip, pcmanfm shows a
# folder of a response and a text file.
# Steps (each prints "step N: ok" or stops with its reason):
#   1. the plug-in's window holds the panel, and the window's top-level
#      names the panel's window its drop proxy (Ardour's plug-in windows
#      take no drops of their own);
#   2. Plate.wav dragged onto the panel: the panel shows it takes it ("DROP
#      TO LOAD Plate.wav"), and dropped, it plays as tried ("KEEP adds it");
#   3. notes.txt dragged the same way is refused with words ("CANNOT LOAD
#      notes.txt");
#   4. Plate.wav dropped on Ardour's editor canvas: Ardour imports it as
#      ever (a copy in the project's audio files);
#   5. the project saved (Session > Save) names Plate.wav, the file loaded
#      from the panel: the LV2 plug-in's state as its file property, the
#      VST module's state chunk beside its program.
# Screenshots of each step stay in the results folder.
# Usage: tests/lv2/xvfb/ardour-panel-drop.sh <release build folder> [results folder] [lv2|vst]
set -euo pipefail

build=$(cd "$1" && pwd) results=$(mkdir -p "${2:-ardour-drop-results}" && cd "${2:-ardour-drop-results}" && pwd)
kind=${3:-lv2}
bundle=$build/lv2/bundles/zorvan.lv2
lcd_decode=$build/tools/panel-art/lcd_decode
for tool in ardour ardour7-lua jackd jack_wait xvfb-run xdotool xwininfo xprop xwd convert pcmanfm sox; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 77; }
done
[ -f "$bundle/zorvan.ttl" ] && [ -x "$lcd_decode" ] || { echo "no bundle or lcd_decode in $build"; exit 1; }

if [ -z "${ARDOUR_DROP_INNER:-}" ]; then
  ARDOUR_DROP_INNER=1 exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$build" "$results" "$kind"
fi

work=$(mktemp -d) pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  # jackd 1.9.21 and Ardour 7.3 lose their connection now and then on a
  # busy machine, with or without the plug-in in the project.
  if grep -q 'CheckSize error' "$work/jackd.log" 2>/dev/null; then
    echo "(jackd lost Ardour's connection: \"CheckSize error\" in its log; run it again)"
  fi
  cp "$work"/*.log "$results/" 2>/dev/null || true
  xwd -silent -root | convert xwd:- "$results/failure-screen.png" 2>/dev/null || true
  exit 1
}
source "$(dirname "$0")/../../support/ardour-user.sh"
source "$(dirname "$0")/../../support/panel-desktop.sh"
shot() { window_picture "$@"; }
await_window() { # name pattern: its id, once shown (a hang after 120 s)
  local id=
  for _ in $(seq 600); do
    id=$(window_named "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# ---- The user: a fresh home, the bundle in ~/.lv2, Ardour told to use JACK ----
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/home/.config JACK_DEFAULT_SERVER=zorvan-drop-$$
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
mkdir -p "$HOME/.lv2" "$XDG_CONFIG_HOME/ardour7" "$XDG_CONFIG_HOME/pcmanfm/default" "$work/drag"
cp -r "$bundle" "$HOME/.lv2/"
# The VST module as installed, scanned into Ardour's cache.
export LXVST_PATH=$work/vst
mkdir -p "$LXVST_PATH"
cp -r "$build/plugin/zorvan.so" "$build/plugin/ZORVAN2.XML" "$build/plugin/ZORVAN.Z2S" "$build/plugin/Zorvan" "$LXVST_PATH/"
if [ "$kind" = vst ]; then
  touch -d '-1 minute' "$LXVST_PATH/zorvan.so" # Ardour uses its cache only when it is newer
  scanner=$(dpkg -L ardour | grep '/ardour-vst-scanner$' | head -1)
  LD_LIBRARY_PATH=$(dirname "$scanner") timeout 60 "$scanner" -f "$LXVST_PATH/zorvan.so" > "$work/scan.log" 2>&1 \
    || fail "Ardour's scanner failed on the VST module (see $results/scan.log)"
fi
ardour_on_jack "$XDG_CONFIG_HOME/ardour7" 1024
printf '[ui]\nview_mode=list\n' > "$XDG_CONFIG_HOME/pcmanfm/default/pcmanfm.conf"
sox -R -n -r 44100 -c 2 -b 24 "$work/drag/Plate.wav" synth 0.8 pinknoise fade q 0 0.8 0.8 vol 0.5 2>/dev/null
echo "these are notes, not sound" > "$work/drag/notes.txt"

# ---- The project: one bus holding the plug-in ----
cat > "$work/project.lua" <<'EOF'
assert (create_session (os.getenv ("DROP_FOLDER"), "drop", 48000), "create_session failed")
local bus = Session:new_audio_route (2, 2, nil, 1, "zbus", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()
local effect = os.getenv ("DROP_KIND") == "vst" and ARDOUR.LuaAPI.new_plugin (Session, "zorvan", ARDOUR.PluginType.LXVST, "")
	or ARDOUR.LuaAPI.new_plugin (Session, "urn:zorvan:convolver", ARDOUR.PluginType.LV2, "")
assert (not effect:isnil (), "the plug-in is unknown")
assert (bus:add_processor_by_index (effect, 0, nil, true) == 0, "the plug-in was not added")
Session:save_state ("", false, false, false, false, false)
print ("drop: project saved")
EOF
project=$work/projects/drop
DROP_FOLDER=$project DROP_KIND=$kind timeout 120 ardour7-lua "$work/project.lua" > "$work/project.log" 2>&1 </dev/null || true
grep -q '^drop: project saved' "$work/project.log" || fail "ardour7-lua made no project (see $results/project.log)"

# ---- jackd's dummy driver, Ardour's GUI on it ----
# A long client timeout: on a busy machine Ardour, not real-time here, must
# not be thrown out of the graph.
jackd --no-realtime -t 10000 -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 30 >/dev/null 2>&1 || fail "jackd did not start"
ardour "$project/drop.ardour" > "$work/ardour.log" 2>&1 &
pids+=($!)
main=$(await_window "drop - Ardour") || fail "Ardour showed no project window (see $results/ardour.log)"
sleep 3
xdotool windowmove "$main" 0 0
# The mixer (its button at the top right), the strip's plug-in double-clicked
# (again while Ardour is still busy with its start).
plugin=
for _ in 1 2 3 4 5; do
  xdotool mousemove 1326 72 click 1 sleep 2 mousemove 330 215 click --repeat 2 --delay 80 1
  for _ in $(seq 25); do
    plugin=$(window_named "zbus: [Zz]orvan.*")
    [ -n "$plugin" ] && break 2
    sleep 0.2
  done
done
[ -n "$plugin" ] || fail "step 1: the plug-in's window did not open"
sleep 2
xdotool windowmove "$plugin" 0 760
sleep 1
panel=$(xwininfo -tree -id "$plugin" | awk '/931x279\+0\+0/ { id = $1 } END { print id }')
[ -n "$panel" ] || fail "step 1: no panel (931x279) in the plug-in's window"
proxy=$(xprop -id "$plugin" XdndProxy | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
[ "$((proxy))" = "$((panel))" ] || fail "step 1: the top-level's drop proxy is \"$proxy\", not the panel's window $panel"
shot "$plugin" "$results/ardour-plugin-window.png"
echo "step 1: ok (the panel $panel in Ardour's plug-in window $plugin, its drop proxy)"

# ---- Steps 2 and 3: files dragged from pcmanfm onto the panel ----
pcmanfm --no-desktop "$work/drag" > "$work/pcmanfm.log" 2>&1 &
pids+=($!)
manager=$(await_window "drag") || fail "step 2: pcmanfm showed no window"
sleep 1
xdotool windowmove "$manager" 1000 760 windowsize "$manager" 500 330
sleep 1
notes_row=865 plate_row=893 # the rows' middles on the screen (name order)
drag() { drag_pressed 1218 "$1" "$2" "$3"; sleep 0.3; } # from the row at y to the screen point x2 y2, not released
lcd_shows() { panel_lcd_shows "$panel" "$1"; } # pattern: until the panel's LCD shows it (a hang after 20 s)
drag "$plate_row" 380 944
lcd_shows '^DROP TO LOAD Plate.wav' || fail "step 2: the panel did not show it takes Plate.wav (see $results/lcd.txt)"
cp "$work/lcd.png" "$results/ardour-drag-over.png"
xdotool mouseup 1
lcd_shows 'KEEP adds it' && grep -q '^Plate.wav' "$work/lcd.txt" || fail "step 2: the dropped Plate.wav did not play (see $results/lcd.txt)"
cp "$work/lcd.png" "$results/ardour-drag-loaded.png"
echo "step 2: ok (Plate.wav dropped on the panel in Ardour plays, tried: $(grep 'KEEP adds it' "$work/lcd.txt"))"
drag "$notes_row" 380 944
lcd_shows '^CANNOT LOAD notes.txt' || fail "step 3: notes.txt was not refused with words (see $results/lcd.txt)"
cp "$work/lcd.png" "$results/ardour-text-over.png"
xdotool mouseup 1
echo "step 3: ok (notes.txt refused on the panel)"

# ---- Step 4: a drop on Ardour's own editor ----
xdotool mousemove 1326 44 click 1 sleep 2 # the editor (its button above the mixer's)
drag "$plate_row" 700 500
xdotool mouseup 1
imported=
for _ in $(seq 100); do
  imported=$(find "$project/interchange" -iname 'Plate*.wav' 2>/dev/null | head -1)
  [ -n "$imported" ] && break
  sleep 0.2
done
shot "$main" "$results/ardour-editor-drop.png"
[ -n "$imported" ] || fail "step 4: Ardour's editor did not import the file dropped on it"
echo "step 4: ok (Ardour's editor took its drop: $(basename "$imported"))"

# ---- Step 5: the project saved names the panel's file ----
xdotool mousemove 28 11 click 1 sleep 1 mousemove 42 113 click 1 # Session > Save
if [ "$kind" = lv2 ]; then
  state=
  for _ in $(seq 100); do
    state=$(grep -l 'urn:zorvan:convolver#responseAsChosen' "$project"/plugins/*/state*/state.ttl 2>/dev/null | tail -1 || true)
    [ -n "$state" ] && break
    sleep 0.2
  done
  [ -n "$state" ] || fail "step 5: the saved project's plug-in state names no file"
  cp "$state" "$results/ardour-plugin-state.ttl"
  grep -q "responseAsChosen> \"$work/drag/Plate.wav\"" "$state" || fail "step 5: the state names another file (see $results/ardour-plugin-state.ttl)"
  grep -q 'impulseResponse> <[^>]*Plate.wav>' "$state" || fail "step 5: the state's file property is not Plate.wav"
  echo "step 5: ok (the project's plug-in state names Plate.wav as its file property)"
else
  named=
  for _ in $(seq 100); do
    sed -n 's/.*<chunk[^>]*>\([^<]*\)<\/chunk>.*/\1/p' "$project/drop.ardour" | head -1 | base64 -d > "$work/chunk" 2>/dev/null || true
    grep -q "<FILE> file://$work/drag/Plate.wav </FILE>" "$work/chunk" && { named=yes; break; }
    sleep 0.2
  done
  cp "$work/chunk" "$results/ardour-vst-chunk.xml" 2>/dev/null || true
  [ -n "$named" ] || fail "step 5: the saved project's state chunk does not name Plate.wav (see $results/ardour-vst-chunk.xml)"
  echo "step 5: ok (the project's state chunk names Plate.wav beside its program)"
fi
echo "ardour panel drop ($kind): passed"
