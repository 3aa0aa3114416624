#!/usr/bin/env bash
# The editor in a host window under an X server (xvfb-run in CI): our test
# host (zorvan-editor-host) shows the plug-in's editor over a small library
# made here and the test skin, while audio runs in real time. Steps, in
# order; each prints "step N: ok" or stops the script with its reason:
#   1. open: the LCD read out of the screenshot (lcd_decode) shows the
#      program page: its title, the program's name in the big font, the soft
#      keys PROG, KERN, MAST, MIDI and DISK;
#   2. the screenshot matches a golden composed by ImageMagick from the test
#      skin's pictures at the skin's positions for the known values (the LCD
#      window masked): at most 0.5 % of the pixels differ by more than 32 in
#      a channel; on failure the difference image stays in the results folder;
#      and the knob exactly: its rect shows the frame of its value from its
#      strip, pixel for pixel (a region that small could be empty and still
#      pass the comparison);
#   3. a click on the MAST soft key: the LCD shows "  MasterMode";
#   4. MIX1's handle dragged from the bottom to the middle (xdotool): the host
#      logs automation of parameter 0 near 0.5 and the handle is drawn there;
#   5. program button 2: the batch page, then the list page with program 2
#      current and the button's lamp lit (program 1's unlit);
#   6. on the program page, a click on the number field, "3" and Return
#      typed: program 3 loads (its name on the program page, its lamp lit);
#   7. the bypass button clicked: standby on (the program page offers
#      "PROCSS" in place of "BYPASS") and the bypass lamp lit, the overflow
#      lamp unlit; clicked again: both back, the bypass lamp unlit;
#   8. close: the child window is gone; ten more open and close cycles leave
#      threads, descriptors and X windows where they were; the host ends
#      cleanly (and, in a sanitizer build, without a leak report).
# The process-call times the host prints (the largest and the 99.9 % of all
# calls, and apart with the editor open and closed once the boot is over) and
# the audio thread's lock figures (its longest wait for a lock and the lock's
# name, per part; every lock it took) are printed and copied to the results
# folder: the times are figures, not conditions (a shared machine cannot
# promise them). A condition: the audio thread took none of the locks of the
# editor, its port, the display or the control thread.
# Usage: editor-acceptance.sh <zorvan.so> <zorvan-editor-host> <panel_art_generator>
#                             <lcd_decode> <test skin folder> <factory folder> <results folder>
# Exit 77 (skipped) without an X display.
set -euo pipefail

module=$1 host=$2 art_generator=$3 lcd_decode=$4 skin=$5 factory=$6 results=$7

if [ -z "${DISPLAY:-}" ]; then
  echo "no X display: run under xvfb-run (label gui-x11)"
  exit 77
fi
for tool in xwd xwininfo convert compare; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (tools/run-tests.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
host_pid=
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$results"
rm -f "$results"/*.png "$results"/host.log

fail() {
  echo "FAILED: $*"
  [ -f "$work/host.log" ] && cp "$work/host.log" "$results/host.log"
  exit 1
}

# ---- The plug-in's folder: the module, its setup, a library of five
# programs made from the factory programs (renamed), the test skin ----
# A setup list fills the memory locations from 0 in the order of its
# SEQUENCE values, so "Program n" stands at location n: the number that the
# test skin's program button n loads and that lights its lamp.
plugin_dir=$work/plugin
mkdir -p "$plugin_dir/Lib/Programs" "$plugin_dir/Lib/Vectors" "$plugin_dir/Lib/Setups" "$plugin_dir/Skins"
cp "$module" "$plugin_dir/zorvan.so"
cp "$factory"/Zorvan/Vectors/*.wav "$plugin_dir/Lib/Vectors/"
cp -r "$skin" "$plugin_dir/Skins/test-panel"
cat > "$plugin_dir/ZORVAN2.XML" <<XML
<MASTER>
  <DL> 0 </DL> <FASTBOOT> 1 </FASTBOOT> <SCANBOOT> 0 </SCANBOOT> <OTIMED> 3 </OTIMED> <OFREQD> 20 </OFREQD>
  <DSPBUFFER> 1024 </DSPBUFFER> <ZEROLATENCY> 1 </ZEROLATENCY>
  <PROGRAMSUBPATH> Lib/Programs/ </PROGRAMSUBPATH> <VECTORSUBPATH> Lib/Vectors/ </VECTORSUBPATH>
  <SETUPSUBPATH> Lib/Setups/ </SETUPSUBPATH> <SETUPROMNAME> List.xml </SETUPROMNAME>
  <SKINSUBPATH> Skins/ </SKINSUBPATH> <SKINNAME> test-panel </SKINNAME>
</MASTER>
XML
sources=(BrightPlate SmallRoom BrightPlate SmallRoom BrightPlate)
list="<SETUP>"
for n in 0 1 2 3 4; do
  sed "s#<NAME>.*</NAME>#<NAME> Program $n </NAME>#" "$factory/Zorvan/Programs/${sources[$n]}.xml" \
    > "$plugin_dir/Lib/Programs/Program$n.xml"
  load=""
  [ "$n" = 1 ] && load="<LOAD> 1 </LOAD>"
  list+="<PROGRAM><SEQUENCE> $n </SEQUENCE><FILENAME> Program$n.xml </FILENAME>$load</PROGRAM>"
done
echo "$list</SETUP>" > "$plugin_dir/Lib/Setups/List.xml"

# ---- The host, driven through a pipe ----
mkfifo "$work/commands"
"$host" --plugin "$plugin_dir/zorvan.so" --settle 1 < "$work/commands" > "$work/host.log" 2>&1 &
host_pid=$!
exec 3> "$work/commands"

# Waits until the host's log has a line matching $1 (a hang, not a speed, after 60 s).
wait_for() {
  local pattern=$1 count=${2:-1}
  for _ in $(seq 600); do
    [ "$(grep -c -- "$pattern" "$work/host.log" || true)" -ge "$count" ] && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended early waiting for \"$pattern\""
    sleep 0.1
  done
  fail "no \"$pattern\" from the host within 60 s"
}
command_and_wait() {
  local before
  before=$(grep -c -- "$2" "$work/host.log" || true)
  echo "$1" >&3
  wait_for "$2" $((before + 1))
}

wait_for '^ready'
host_window=$(sed -n 's/^host window \(0x[0-9a-f]*\).*/\1/p' "$work/host.log")
editor_window=$(sed -n 's/^editor window \(0x[0-9a-f]*\)$/\1/p' "$work/host.log" | head -1)
[ -n "$host_window" ] && [ -n "$editor_window" ] || fail "no window ids in the host's log"
children() { xwininfo -children -id "$host_window" | sed -n 's/^ *\([0-9]*\) child.*/\1/p'; }
[ "$(children)" = 1 ] || fail "the host window has $(children) children after the open, not 1"
sleep 1 # the panel state of a few control ticks

source "$(dirname "$0")/panel-screen.sh"

# ---- Step 1: the program page ----
lcd_shows 'ProgMode' || fail "step 1: no program page on the LCD (see $results/lcd.txt)"
for pattern in 'Program +1' 'PROG +KERN +MAST +MIDI +DISK'; do
  grep -Eq -- "$pattern" "$work/lcd.txt" || { cp "$work/lcd.txt" "$results/lcd.txt"; fail "step 1: the LCD lacks \"$pattern\" (see $results/lcd.txt)"; }
done
echo "step 1: ok"

# ---- Step 2: the screenshot against the golden ----
screenshot "$results/screenshot.png"
art=$work/art
mkdir -p "$art"
"$art_generator" "$art/table.cpp" --png-dir "$art" >/dev/null

# The known state at open: the sliders, the knob and the pad at the values
# the host was last told for their parameters (MIX1-8 are 0-7, GAININ 8,
# GAINOUT 9, the pad's x and y MIX7 and MIX8); program and status lamps on
# their last frame (unlit) but program 1's lamp on its first (lit); program
# 1's button on its on face, the others on their off faces; with silence in,
# every meter segment unlit (last frame) except the exact-dB meter's lowest
# one: below its lowest label that meter shows the step of that label.
value_of() { grep "^automate index=$1 " "$work/host.log" | tail -1 | sed 's/.*value=\([^ ]*\).*/\1/'; }
at() { awk -v base="$1" -v span="$2" -v v="$3" 'BEGIN { printf "%d", base + span * v + 0.5 }'; }
golden_layers=()
place() { golden_layers+=( \( "$1" +repage \) -geometry "+$2+$3" -composite ); } # picture (with [crop]), x, y
for k in 0 1 2 3 4 5 6 7; do
  v=$(value_of $k)
  place "$skin/handle.png" $((600 + 38 * k)) "$(at 240 -160 "${v:-0}")"
done
v=$(value_of 8)
place "$skin/knob.png[40x40+0+$((40 * $(at 0 30 "${v:-0}")))]" 135 30   # GAININ: 31 frames of 40
v=$(value_of 9)
place "$skin/hhandle.png" "$(at 20 140 "${v:-0}")" 130              # GAINOUT: travel 140 from x 20
x=$(value_of 6) y=$(value_of 7)
place "$skin/padhandle.png" "$(at 14 100 "${x:-0}")" "$(at 14 90 "${y:-0}")" # the pad's handle over its travel
place "$skin/button.png[30x15+0+0]" 200 235
place "$skin/buttonoff.png[30x15+0+0]" 240 235
for x in 280 320; do place "$skin/buttonoff.png[30x15+0+0]" "$x" 252; done
place "$skin/buttonoff.png[30x15+0+0]" 420 235
place "$skin/buttonoff.png[30x15+0+0]" 460 252
place "$skin/lamp.png[11x10+0+0]" 210 224
for x in 250 290 330 370 500 520; do place "$skin/lamp.png[11x10+0+20]" "$x" $([ "$x" -ge 500 ] && echo 232 || echo 224); done
place "$skin/bypass.png[24x12+0+0]" 540 235
for k in 0 1 2 3 4 5 6 7; do
  place "$skin/slotlamp.png[6x5+0+10]" $((605 + 38 * k)) 8
  place "$skin/slotlamp.png[6x5+0+10]" $((605 + 38 * k)) 18
done
for x in 552 562 572 582; do
  for y in 150 142 134 126 118 110 102 94; do place "$skin/meter.png[8x6+0+12]" "$x" "$y"; done
done
place "$skin/meter.png[8x6+0+0]" 552 150
convert "$art/100.png" -alpha off "${golden_layers[@]}" -alpha off "$results/golden.png"

lcd_mask=(-fill black -draw "rectangle 184,44 552,222" -draw "rectangle 592,39 892,77") # the LCD and its extra area
convert "$results/screenshot.png" "${lcd_mask[@]}" "$work/shot-masked.png"
convert "$results/golden.png" "${lcd_mask[@]}" "$work/golden-masked.png"
differing=$(compare -metric AE -fuzz 12.55% "$work/shot-masked.png" "$work/golden-masked.png" "$work/difference.png" 2>&1 >/dev/null || true)
differing=${differing%% *}
pixels=$(identify -format '%[fx:w*h]' "$work/golden-masked.png")
allowed=$((pixels / 200))
echo "screenshot: $differing of $pixels pixels differ by more than 32 (allowed $allowed)"
if ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt "$allowed" ]; then
  cp "$work/difference.png" "$results/difference.png"
  fail "step 2: the screenshot differs from the golden (see $results/difference.png)"
fi
# GAININ's knob {135, 30, 175, 70}: frame int(v x 30 + 0.5) of its 31, read
# from the strip's rows 40 x frame on, and told apart from the panel behind.
v=$(value_of 8)
knob_frame=$(at 0 30 "${v:-0}")
convert "$skin/knob.png" -crop "40x40+0+$((40 * knob_frame))" +repage "$work/knob-frame.png"
convert "$results/screenshot.png" -crop 40x40+135+30 +repage "$work/knob-shot.png"
convert "$art/100.png" -alpha off -crop 40x40+135+30 +repage "$work/knob-behind.png"
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
[ "$(differing_pixels "$work/knob-frame.png" "$work/knob-behind.png")" != 0 ] \
  || fail "step 2: the knob's frame $knob_frame looks like the panel behind it: the check would not see an empty knob"
knob_off=$(differing_pixels "$work/knob-shot.png" "$work/knob-frame.png")
[ "$knob_off" = 0 ] || fail "step 2: the knob does not show frame $knob_frame of its strip ($knob_off of 1600 pixels differ)"
echo "step 2: ok (the knob on frame $knob_frame)"

# ---- Step 3: the MAST soft key ----
# The soft keys are the LCD's last cell row (y 209 to 221); MAST's label
# spans columns 20 to 27 (x 314 to 362).
xdotool mousemove --window "$editor_window" 338 215 sleep 0.1 click 1
lcd_shows '^  MasterMode' || fail "step 3: the MAST key did not bring \"  MasterMode\" (see $results/lcd.txt)"
echo "step 3: ok"
# Back to the program page (PROG: columns 2 to 7): the master page marks the
# controls as the display's (the indicator), whose moves the host is not told of.
xdotool mousemove --window "$editor_window" 218 215 sleep 0.1 click 1
lcd_shows 'ProgMode' || fail "the PROG key did not bring the program page back (see $results/lcd.txt)"

# ---- Step 4: MIX1's handle dragged from the bottom to the middle ----
# The handle (17 x 36) moves over 160 pixels from y 80 (value 1) to 240
# (value 0); its centre is 18 below its top.
drag() { # from x,y to x,y inside the editor's window
  xdotool mousemove --window "$editor_window" "$1" "$2" sleep 0.1 mousedown 1 sleep 0.1 \
          mousemove --window "$editor_window" "$3" "$4" sleep 0.1 mouseup 1 sleep 0.2
}
v=$(value_of 0)
drag 608 "$(at 258 -160 "${v:-0}")" 608 258
drag 608 258 608 178
sleep 0.3
v=$(value_of 0)
awk -v v="${v:-x}" 'BEGIN { exit !(v >= 0.45 && v <= 0.55) }' || fail "step 4: the host's last automation of parameter 0 is ${v:-none}, not near 0.5"
xwd -silent -id "$host_window" -out "$work/shot.xwd"
convert "$work/shot.xwd" -alpha off -crop 17x36+600+160 +repage "$work/handle-shot.png"
differing=$(compare -metric AE -fuzz 12.55% "$work/handle-shot.png" "$skin/handle.png" null: 2>&1 || true)
[ "${differing%% *}" = 0 ] || fail "step 4: MIX1's handle is not drawn at the middle (${differing%% *} pixels off)"
echo "step 4: ok (parameter 0 at $v)"

# ---- Lamps: lit is a lamp strip's first frame, unlit its last ----
lit_colour='#FFC800' unlit_colour='#3C0000'
# Waits until the lamp whose picture's top-left corner is at $1,$2 shows the
# colour $3 (read at its centre from fresh screenshots); a hang after 10 s.
lamp_shows() {
  local colour
  for _ in $(seq 20); do
    screenshot "$work/lamp.png"
    colour=$(convert "$work/lamp.png" -crop "1x1+$(($1 + 5))+$(($2 + 5))" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1)
    [ "$colour" = "$3" ] && return 0
    sleep 0.5
  done
  echo "the lamp at $1,$2 shows $colour, not $3"
  return 1
}

# ---- Step 5: program button 2 (30 x 15 at (240, 235)) ----
# The batch page while the program loads (often gone within a display
# update, so it is reported when a screenshot caught it, not required), then
# the list page (the job's "ACTION") with program 2 current on its
# information line (row 12: the number, the category and the name in
# capitals), and row 2's lamp lit.
xdotool mousemove --window "$editor_window" 255 242 sleep 0.1 click 1
batch_page="not caught"
for _ in $(seq 40); do
  screenshot "$work/lcd.png"
  "$lcd_decode" "$work/lcd.png" > "$work/lcd.txt"
  grep -q '^  BatchMode' "$work/lcd.txt" && batch_page=seen
  grep -q '^  ListMode' "$work/lcd.txt" && break
done
lcd_shows '^  ListMode' || fail "step 5: no list page after the load (see $results/lcd.txt)"
lcd_shows '^  2 .*PROGRAM 2' || fail "step 5: program 2 is not current on the list page (see $results/lcd.txt)"
lamp_shows 250 224 "$lit_colour" || fail "step 5: program button 2's lamp is not lit"
lamp_shows 210 224 "$unlit_colour" || fail "step 5: program button 1's lamp stayed lit"
echo "step 5: ok (the batch page $batch_page)"

# ---- Step 6: the program page's number field ----
# Back to the program page: the list page counts as the PROG key's page, so
# by MAST and then PROG. The program page's number field stands right after the
# name in the big font ("Program 2": 9 glyphs of two cells, so columns 18 to
# 21 of rows 2 and 3: x 302 to 326, y 77 to 101). A click starts its edit and
# the editor takes the keyboard; "3" and Return load program 3.
xdotool mousemove --window "$editor_window" 338 215 sleep 0.1 click 1
lcd_shows '^  MasterMode' || fail "step 6: the MAST key did not leave the list page (see $results/lcd.txt)"
xdotool mousemove --window "$editor_window" 218 215 sleep 0.1 click 1
program_page_of() { # waits for the program page showing program $1 (the list page lists names too)
  for _ in $(seq 40); do
    lcd_shows '^  ProgMode' || return 1
    grep -Eq "^Program +$1 *$1( |\$)" "$work/lcd.txt" && return 0 # the name in big glyphs, then the number field
    sleep 0.5
  done
  cp "$work/lcd.txt" "$results/lcd.txt"
  return 1
}
program_page_of 2 || fail "step 6: the PROG key did not bring the program page of program 2 (see $results/lcd.txt)"
xdotool mousemove --window "$editor_window" 310 85 sleep 0.1 click 1
sleep 0.5 # the click reaches the field with the next display update, the keyboard entry after it
xdotool key --delay 100 3 Return
program_page_of 3 || fail "step 6: program 3 did not load (see $results/lcd.txt)"
lamp_shows 290 224 "$lit_colour" || fail "step 6: program button 3's lamp is not lit"
echo "step 6: ok"

# ---- Step 7: the bypass button (24 x 12 at (540, 235)), twice ----
# Standby on: the program page offers "PROCSS" in place of "BYPASS" and the
# bypass lamp (at (520, 232)) is lit; standby off: both back.
lamp_shows 520 232 "$unlit_colour" || fail "step 7: the bypass lamp is lit before the click"
xdotool mousemove --window "$editor_window" 552 241 sleep 0.1 click 1
lcd_shows 'PROCSS' || fail "step 7: no standby on the LCD after the bypass click (see $results/lcd.txt)"
lamp_shows 520 232 "$lit_colour" || fail "step 7: the bypass lamp is not lit with standby on"
lamp_shows 500 232 "$unlit_colour" || fail "step 7: the overflow lamp is lit without overflow"
xdotool mousemove --window "$editor_window" 552 241 sleep 0.1 click 1
lcd_shows 'BYPASS' || fail "step 7: standby stayed on after the second click (see $results/lcd.txt)"
lamp_shows 520 232 "$unlit_colour" || fail "step 7: the bypass lamp stayed lit with standby off"
echo "step 7: ok"

# ---- Step 8: close, ten more cycles, a clean end ----
command_and_wait close '^editor closed'
[ "$(children)" = 0 ] || fail "step 8: the child window stayed after the close"
command_and_wait state '^state '
before=$(grep '^state ' "$work/host.log" | tail -1 | sed 's/^state editor=[a-z]* //')
command_and_wait "cycle 10" '^state '
after=$(grep '^state ' "$work/host.log" | tail -1 | sed 's/^state editor=[a-z]* //')
[ "$(grep -c '^editor window' "$work/host.log")" -ge 11 ] || fail "step 8: the cycles did not all open"
[ "$before" = "$after" ] || fail "step 8: before the cycles \"$before\", after \"$after\""
[ "$(children)" = 0 ] || fail "step 8: a child window stayed after the cycles"
sleep 1 # audio with the editor closed, for the figures
echo quit >&3
exec 3>&-
status=0
wait "$host_pid" || status=$?
host_pid=
[ "$status" = 0 ] || fail "step 8: the host ended with status $status"
grep '^process ' "$work/host.log" | tee "$results/process-times.txt"
echo "step 8: ok"

# ---- The audio thread and the editor's locks ----
grep '^lockwait ' "$work/host.log" | tee "$results/lock-waits.txt"
grep '^lock ' "$work/host.log" >> "$results/lock-waits.txt"
grep -q '^lockwait all ' "$work/host.log" || fail "the module reported no lock figures"
editor_locks='panelLock|drawLock|popupLock|bitmapCacheLock|panelBitmapLock|browserPopupLock|editorGlobalLock|listenerItemLock'
editor_locks+='|portLock|portListenerLock|displayLock|controlLock|controlEditorLock'
if grep -E "^lock [a-z-]+ name=($editor_locks) " "$work/host.log"; then
  fail "the audio thread took a lock of the editor, the port, the display or the control thread (above)"
fi
echo "audio thread: none of the editor's locks taken"
cp "$work/host.log" "$results/host.log"
echo "editor acceptance: passed"
