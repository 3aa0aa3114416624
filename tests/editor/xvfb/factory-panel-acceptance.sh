#!/usr/bin/env bash
# The installed factory panel under an X server (xvfb-run in CI): this build
# installed by `cmake --install` into a temporary plug-in folder, as a user
# installs it, and its module opened in our test host (zorvan-editor-host).
# Steps, in order; each prints "step N: ok" or stops with its reason:
#   1. the host shows the editor in one child window of the panel's size;
#   2. the screenshot matches the committed golden of the factory panel
#      (tests/editor/golden/factory-panel.png: the skin's pictures composed
#      by ImageMagick at the skin's places, the boot program's values) with
#      the LCD and the handles' travels masked: at most 0.5 % of the pixels
#      differ by more than 32 in a channel; on failure the difference image
#      stays in the results folder;
#   3. every slider's handle and the blend strip's handle are drawn, whole,
#      where the values the host was last told put them (so the golden does
#      not depend on the boot program's values);
#   4. MIX1's handle dragged to the middle of its travel (xdotool): the host
#      logs automation of parameter 0 near 0.5 and the handle is drawn there;
#   5. each program button clicked (from the master or the MIDI page, so
#      that the list page shows when the load has ended): the LCD (read by lcd_decode)
#      shows a program of the installed library current, at its location
#      and with its name, the button's lamp is lit and its face on, every
#      other lamp unlit and face off; every program of the library is
#      reached by one button, and the one of location 0 (current at open)
#      was lit alone in step 2's screenshot; a screenshot per program stays
#      in the results folder, named after it (program-0-small-room.png),
#      and its MIX strip (each fader's program-parameter label, value and
#      unit) equals, pixel for pixel, that of the committed screenshot of
#      the same name in tests/editor/golden/factory-programs/;
#   6 to 8. the edit pages and the blend strip (factory-panel-edit-steps.sh):
#      a double click on EDIT deletes nothing, "pct" typed into a Unit field
#      is kept whole, the strip moves BLEND and stays where it is dropped;
#   9. a response imported into the installed library by zorvan-import
#      (at location 6, past the buttons) is reached by a MIDI program change
#      while the panel is open: the LCD names it and its MIX strip shows
#      LEVEL on fader 1 and DRY on fader 2 (results: program-6-hall.png);
#  10. a save from the panel: Bright Plate loaded by its button, MIX1
#      (its LEVEL) dragged down, the program renamed on the memory page and
#      saved as "PlateLow" with SAVEAS; the program page then says where it
#      went ("SAVED AT <n>: PlateLow.xml"); a second SAVEAS as "brightplate"
#      is refused ("NOT SAVED: BrightPlate.xml EXISTS") and changes no file;
#      both screens stay in the results folder (save-saved.png, save-refused.png);
#  11. the host ends cleanly;
#  12. a new host: location <n> loads from the program page's number field
#      with its name and LEVEL as saved, and an impulse rendered there by
#      zorvan-render is the saved LEVEL (in dB) below Bright Plate's, within
#      0.01 dB;
#  13. `cmake --install` over the folder again, and step 12 again;
#  14 to 20. a user's own responses from the panel (factory-panel-response-
#      steps.sh): the panel's own browser, zenity, files dragged from
#      pcmanfm (a text file refused, a drop on the host's own strip), the
#      window thread while a 10 s response loads, the state chunk in a
#      fresh library and with its file moved away;
#  21 to 23. the load key with xdg-desktop-portal and its GTK backend
#      (factory-panel-portal-steps.sh): the portal's dialog, then the
#      backend and the portal each stopped: zenity opens instead, and the
#      dialog asked for is closed once they resume.
# Usage: factory-panel-acceptance.sh <cmake> <build folder> <zorvan-editor-host>
#                                    <golden png> <factory skin folder> <lcd_decode> <results folder>
#                                    <zorvan-import> <zorvan-render>
# Exit 77 (skipped) without an X display.
set -euo pipefail

cmake=$1 build=$2 host=$3 golden=$4 skin=$5 lcd_decode=$6 results=$7 import=$8 render=$9

if [ -z "${DISPLAY:-}" ]; then
  echo "no X display: run under xvfb-run (label gui-x11)"
  exit 77
fi
for tool in xwd xwininfo xdotool convert compare identify sox; do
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
rm -f "$results"/*.png "$results"/host*.log "$results"/install*.log "$results"/lcd.txt

fail() {
  echo "FAILED: $*"
  [ -f "$work/host.log" ] && cp "$work/host.log" "$results/host.log"
  exit 1
}

# ---- The plug-in folder, as `cmake --install` makes it ----
plugin_dir=$work/plugin
env -u DESTDIR "$cmake" --install "$build" --prefix "$plugin_dir" > "$results/install.log" 2>&1 \
  || fail "cmake --install failed (see $results/install.log)"
[ -f "$plugin_dir/zorvan.so" ] && [ -f "$plugin_dir/ZORVAN.Z2S" ] || fail "the install lacks the module or the factory skin"
# A user's own response in the installed library, before the host starts.
sox -R -n -r 44100 -c 2 -b 24 "$work/Hall.wav" synth 0.4 pinknoise fade q 0 0.4 0.4 vol 0.5 2>/dev/null \
  || fail "sox could not make the response"
"$import" --library "$plugin_dir" "$work/Hall.wav" > "$results/import.log" 2>&1 || fail "zorvan-import failed (see $results/import.log)"
grep -q '^location 6: "Hall"' "$results/import.log" || fail "the import did not take location 6 (see $results/import.log)"

# ---- The host, driven through a pipe ----
# start_host: a new host on the installed module (its log in $work/host.log,
# its commands on descriptor 3), once it is ready with its windows known.
start_host() {
  rm -f "$work/commands" "$work/host.log"
  mkfifo "$work/commands"
  "$host" --plugin "$plugin_dir/zorvan.so" --settle 1 < "$work/commands" > "$work/host.log" 2>&1 &
  host_pid=$!
  exec 3> "$work/commands"
  wait_for '^ready'
  host_window=$(sed -n 's/^host window \(0x[0-9a-f]*\).*/\1/p' "$work/host.log")
  editor_window=$(sed -n 's/^editor window \(0x[0-9a-f]*\)$/\1/p' "$work/host.log" | head -1)
}
# end_host: quit, and fail unless the host ends cleanly.
end_host() {
  echo quit >&3
  exec 3>&-
  local status=0
  wait "$host_pid" || status=$?
  host_pid=
  [ "$status" = 0 ] || fail "$1: the host ended with status $status"
}

wait_for() { # a line matching $1 in the host's log (a hang, not a speed, after 60 s)
  for _ in $(seq 600); do
    grep -q -- "$1" "$work/host.log" && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended early waiting for \"$1\""
    sleep 0.1
  done
  fail "no \"$1\" from the host within 60 s"
}

# ---- Step 1: the editor's window ----
start_host
[ -n "$host_window" ] && [ -n "$editor_window" ] || fail "step 1: no editor window (the module declared no editor?)"
[ "$(xwininfo -children -id "$host_window" | sed -n 's/^ *\([0-9]*\) child.*/\1/p')" = 1 ] || fail "step 1: not one child window"
size=$(xwininfo -id "$editor_window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = "$(identify -format '%wx%h' "$golden")" ] || fail "step 1: the editor's window is $size, not the panel's size"
echo "step 1: ok ($size)"
sleep 1.5 # the panel state of a few control ticks

source "$(dirname "$0")/panel-screen.sh"

# ---- Step 2: the screenshot against the golden ----
# Masked: the LCD and its extra area (their text is the display's), the
# ten sliders' travels and the blend strip's (step 3 checks the handles).
screenshot "$results/screenshot.png"
mask=(-fill black -draw "rectangle 184,44 552,226" -draw "rectangle 589,36 895,80")
for k in 0 1 2 3 4 5 6 7; do mask+=(-draw "rectangle $((600 + 38 * k)),80 $((616 + 38 * k)),275"); done
mask+=(-draw "rectangle 55,142 166,275" -draw "rectangle 331,246 458,255")
convert "$results/screenshot.png" "${mask[@]}" "$work/shot-masked.png"
convert "$golden" -alpha off "${mask[@]}" "$work/golden-masked.png"
differing=$(compare -metric AE -fuzz 12.55% "$work/shot-masked.png" "$work/golden-masked.png" "$work/difference.png" 2>&1 >/dev/null || true)
differing=${differing%% *}
pixels=$(identify -format '%[fx:w*h]' "$work/golden-masked.png")
allowed=$((pixels / 200))
echo "screenshot: $differing of $pixels pixels differ by more than 32 (allowed $allowed)"
if ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt "$allowed" ]; then
  cp "$work/difference.png" "$results/difference.png"
  fail "step 2: the screenshot differs from the golden (see $results/difference.png)"
fi
echo "step 2: ok"

# ---- Step 3: every handle where its value puts it ----
# Sliders (value 1 at the top): MIX1-8 (parameters 0-7) 17 wide from x 600
# every 38 pixels, travel 160 from y 80, handle 17 x 36; GAININ and GAINOUT
# (8, 9) 54 wide from x 55 and 113, travel 98 from y 142, handle 29 x 36
# centred. The blend strip (pad 1): the handle (10 x 10) centred on its
# line from (336, 251), 118 long, plus MIX2's value (parameter 1) times 118.
value_of() { grep "^automate index=$1 " "$work/host.log" | tail -1 | sed 's/.*value=\([^ ]*\).*/\1/'; }
at() { awk -v base="$1" -v span="$2" -v v="$3" 'BEGIN { printf "%d", base + span * v + 0.5 }'; }
truncated() { awk -v base="$1" -v span="$2" -v v="$3" 'BEGIN { printf "%d", base + int(span * v) }'; }
drawn_at() { # picture, x, y: the screenshot shows the picture whole there
  local geometry
  geometry="$(identify -format '%wx%h' "$1")+$2+$3"
  convert "$work/handles.png" -crop "$geometry" +repage "$work/crop.png"
  [ "$(compare -metric AE -fuzz 12.55% "$work/crop.png" "$1" null: 2>&1 || true)" = 0 ]
}
screenshot "$work/handles.png"
for k in 0 1 2 3 4 5 6 7; do
  v=$(value_of $k)
  drawn_at "$skin/handle.png" $((600 + 38 * k)) "$(at 240 -160 "${v:-0}")" || fail "step 3: MIX$((k + 1))'s handle is not drawn at value ${v:-0}"
done
for j in 0 1; do
  v=$(value_of $((8 + j)))
  drawn_at "$skin/gainhandle.png" $((67 + 58 * j)) "$(at 240 -98 "${v:-0}")" || fail "step 3: the gain slider $j's handle is not drawn at value ${v:-0}"
done
x=$(value_of 1)
drawn_at "$skin/padhandle.png" $(($(truncated 336 118 "${x:-0}") - 5)) 246 \
  || fail "step 3: the blend strip's handle is not drawn at ${x:-0}"
echo "step 3: ok"

# ---- Step 4: MIX1's handle dragged to the middle ----
drag() { # from x,y to x,y inside the editor's window
  xdotool mousemove --window "$editor_window" "$1" "$2" sleep 0.1 mousedown 1 sleep 0.1 \
          mousemove --window "$editor_window" "$3" "$4" sleep 0.1 mouseup 1 sleep 0.2
}
v=$(value_of 0)
drag 608 "$(at 258 -160 "${v:-0}")" 608 178
sleep 0.3
v=$(value_of 0)
awk -v v="${v:-x}" 'BEGIN { exit !(v >= 0.45 && v <= 0.55) }' || fail "step 4: the host's last automation of parameter 0 is ${v:-none}, not near 0.5"
screenshot "$work/handles.png"
drawn_at "$skin/handle.png" 600 "$(at 240 -160 "$v")" || fail "step 4: MIX1's handle is not drawn at the middle"
echo "step 4: ok (parameter 0 at $v)"

# ---- Step 5: every program button ----
# The installed library's programs by location: the setup list's entries in
# ascending SEQUENCE fill the locations from 0, each named by its program
# file's NAME.
value_in() { # the value of element $1 in the text on stdin (its last one), trimmed
  tr -d '\r\n' | sed -n "s:.*<$1>[[:space:]]*\([^<]*[^<[:space:]]\)[[:space:]]*</$1>.*:\1:p"
}
setup=$plugin_dir/ZORVAN2.XML
list=$plugin_dir/$(value_in SETUPSUBPATH < "$setup")$(value_in SETUPROMNAME < "$setup")
program_folder=$plugin_dir/$(value_in PROGRAMSUBPATH < "$setup")
program_names=()
while read -r _ file; do
  program_names+=("$(value_in NAME < "$program_folder$file")")
done < <(tr -d '\r\n' < "$list" | sed 's:</PROGRAM>:&\n:g' | while IFS= read -r entry; do
           file=$(value_in FILENAME <<< "$entry")
           [ -n "$file" ] && echo "$(value_in SEQUENCE <<< "$entry") $file"
         done | sort -s -n -k 1,1)
[ "${#program_names[@]}" -gt 0 ] || fail "step 5: no program in the installed setup list $list"

# The skin's program rows (SETUP/PROGRAMn): button and off pictures with
# their places, the lamp picture (LED1) with its place.
button=() button_x=() button_y=() off=() off_x=() off_y=() lamp=() lamp_x=() lamp_y=()
while IFS= read -r row; do
  [ -n "$(value_in BUTTON <<< "$row")" ] || continue
  button+=("$(value_in BUTTON <<< "$row")") button_x+=("$(value_in BUTTONX <<< "$row")") button_y+=("$(value_in BUTTONY <<< "$row")")
  off+=("$(value_in BUTTONOFF <<< "$row")") off_x+=("$(value_in BUTTONOFFX <<< "$row")") off_y+=("$(value_in BUTTONOFFY <<< "$row")")
  lamp+=("$(value_in LED <<< "$row")") lamp_x+=("$(value_in LEDX <<< "$row")") lamp_y+=("$(value_in LEDY <<< "$row")")
done < <(tr -d '\r\n' < "$skin/ROM.XML" | sed 's:.*<SETUP>::; s:</SETUP>.*::; s:</PROGRAM[0-9]*>:&\n:g')
rows=${#button[@]}
[ "$rows" -gt 0 ] || fail "step 5: the skin has no program rows"

# The skin's pictures and their crops do not change: each is cut and
# measured once (ImageMagick's start-up is most of a comparison's time).
declare -A want_file=() want_size=() picture_width=() picture_height=()
wanted() { # picture (with [crop]): sets want_file and want_size for it
  if [ -z "${want_file[$1]:-}" ]; then
    want_file[$1]=$work/want-${#want_file[@]}.png
    convert "$1" +repage "${want_file[$1]}"
    want_size[$1]=$(identify -format '%wx%h' "${want_file[$1]}")
  fi
}
measured() { # picture: sets picture_width and picture_height for it
  if [ -z "${picture_width[$1]:-}" ]; then
    read -r "picture_width[$1]" "picture_height[$1]" <<< "$(identify -format '%w %h' "$1")"
  fi
}
shows_at() { # screenshot, picture (with [crop]), x, y: the picture is drawn there, whole
  wanted "$2"
  convert "$1" -crop "${want_size[$2]}+$3+$4" +repage "$work/got.png"
  [ "$(compare -metric AE -fuzz 12.55% "$work/got.png" "${want_file[$2]}" null: 2>&1 || true)" = 0 ]
}
# Lit: the lamp strip's first frame (of three) and the button's on face;
# unlit: the strip's last frame and the off face (each face the released
# look, the upper half of its picture).
row_shows() { # screenshot, row, lit or unlit
  local w h fw fh
  measured "$skin/${lamp[$2]}"
  w=${picture_width[$skin/${lamp[$2]}]} h=$((${picture_height[$skin/${lamp[$2]}]} / 3))
  if [ "$3" = lit ]; then
    measured "$skin/${button[$2]}"
    fw=${picture_width[$skin/${button[$2]}]} fh=$((${picture_height[$skin/${button[$2]}]} / 2))
    shows_at "$1" "$skin/${lamp[$2]}[${w}x${h}+0+0]" "${lamp_x[$2]}" "${lamp_y[$2]}" \
      && shows_at "$1" "$skin/${button[$2]}[${fw}x${fh}+0+0]" "${button_x[$2]}" "${button_y[$2]}"
  else
    measured "$skin/${off[$2]}"
    fw=${picture_width[$skin/${off[$2]}]} fh=$((${picture_height[$skin/${off[$2]}]} / 2))
    shows_at "$1" "$skin/${lamp[$2]}[${w}x${h}+0+$((2 * h))]" "${lamp_x[$2]}" "${lamp_y[$2]}" \
      && shows_at "$1" "$skin/${off[$2]}[${fw}x${fh}+0+0]" "${off_x[$2]}" "${off_y[$2]}"
  fi
}
only_row_lit() { # waits until row $1 alone is lit (a hang after 20 s); leaves the screenshot in $2
  local r all
  for _ in $(seq 40); do
    screenshot "$2"
    all=1
    for r in $(seq 0 $((rows - 1))); do
      if [ "$r" = "$1" ]; then row_shows "$2" "$r" lit || all=0; else row_shows "$2" "$r" unlit || all=0; fi
    done
    [ "$all" = 1 ] && return 0
    sleep 0.5
  done
  return 1
}
click() { xdotool mousemove --window "$editor_window" "$1" "$2" sleep 0.1 click 1; }
# The MIX strip under the LCD (label, value and unit of the program
# parameter behind each fader, "-" where none is) against the committed
# screenshot of the same program, pixel for pixel.
program_goldens=$(dirname "$golden")/factory-programs
strip_matches_golden() { # screenshot, golden screenshot
  local area=305x40+590+39
  [ -f "$2" ] || { echo "no golden $2"; return 1; }
  convert "$1" -crop "$area" +repage "$work/strip.png"
  convert "$2" -alpha off -crop "$area" +repage "$work/strip-golden.png"
  [ "$(compare -metric AE -fuzz 12.55% "$work/strip.png" "$work/strip-golden.png" "$results/strip-difference.png" 2>&1 || true)" = 0 ]
}

# A button's load ends on the list page; its information line (the row
# above the soft keys) names the current location, the category and the
# program in capitals: "  2 REV/SWAYING ROOM". From another page the list
# page shows only once the load has ended: the master page and the MIDI
# page by turns (soft keys MAST and MIDI: columns 20 to 29 and 30 to 39 of
# the last row, x 314 and 374 on, y 209 to 221), since the list page keeps
# the soft keys of the page it was entered from, with that page's marked
# as shown.
pages=("338 MasterMode" "398 MidiMode")
reached=()
for r in $(seq 0 $((rows - 1))); do
  read -r key_x title <<< "${pages[$((r % 2))]}"
  click "$key_x" 215
  lcd_shows "^  $title" || fail "step 5: its soft key did not bring the page \"$title\" (see $results/lcd.txt)"
  measured "$skin/${button[$r]}"
  w=${picture_width[$skin/${button[$r]}]} h=${picture_height[$skin/${button[$r]}]}
  click $((button_x[r] + w / 2)) $((button_y[r] + h / 4))
  lcd_shows '^  ListMode' || fail "step 5: button $((r + 1)) brought no list page (see $results/lcd.txt)"
  info=$(grep -E '^  [0-9]+ [^/]*/' "$work/lcd.txt" | head -1 || true)
  location=$(sed -E 's:^  ([0-9]+) .*:\1:' <<< "$info")
  [ -n "$location" ] && [ "$location" -lt "${#program_names[@]}" ] \
    || { cp "$work/lcd.txt" "$results/lcd.txt"; fail "step 5: button $((r + 1)) left no program of the library current: \"$info\""; }
  name=${program_names[$location]}
  grep -Fq -- "/${name^^}" <<< "$info" \
    || { cp "$work/lcd.txt" "$results/lcd.txt"; fail "step 5: button $((r + 1)): location $location shows \"$info\", not $name"; }
  [ -z "${reached[$location]:-}" ] || fail "step 5: buttons ${reached[$location]} and $((r + 1)) both load $name"
  reached[$location]=$((r + 1))
  slug=$(tr '[:upper:]' '[:lower:]' <<< "$name" | sed -E 's/[^a-z0-9]+/-/g; s/^-//; s/-$//')
  only_row_lit "$r" "$results/program-$location-$slug.png" \
    || fail "step 5: after button $((r + 1)) ($name) its lamp alone is not lit (see $results/program-$location-$slug.png)"
  strip_matches_golden "$results/program-$location-$slug.png" "$program_goldens/program-$location-$slug.png" \
    || fail "step 5: $name's MIX strip differs from its golden (see $results/program-$location-$slug.png and $results/strip-difference.png)"
  echo "button $((r + 1)): location $location, $name, its lamp lit, its MIX strip as its golden"
done
# The programs at the buttons' locations (the import at 6 lies past them).
for location in "${!program_names[@]}"; do
  [ "$location" -lt "$rows" ] || continue
  [ -n "${reached[$location]:-}" ] || fail "step 5: no button loads ${program_names[$location]} (location $location)"
done
# At open (the screenshot of step 2) location 0 was current: the button
# that loads it was lit alone there too (exactly, beyond step 2's tolerance).
for r in $(seq 0 $((rows - 1))); do
  state=unlit
  [ "$((r + 1))" = "${reached[0]}" ] && state=lit
  row_shows "$results/screenshot.png" "$r" "$state" || fail "step 5: at open button $((r + 1)) was not $state"
done
echo "step 5: ok (${#program_names[@]} programs, $rows on buttons)"

# ---- Steps 6 to 8: the edit pages and the blend strip ----
source "$(dirname "$0")/factory-panel-edit-steps.sh"

# ---- Step 9: the imported response on a MIDI program change ----
# The LCD names it (on the page the load ends on) and the MIX
# strip (the LCD's extra area) shows fader 1 as LEVEL and fader 2 as DRY.
echo "program 6" >&3
strip_shows_level_and_dry() {
  for _ in $(seq 40); do
    screenshot "$work/imported.png"
    "$lcd_decode" "$work/imported.png" > "$work/lcd.txt"
    "$lcd_decode" "$work/imported.png" extra > "$work/strip.txt"
    if grep -qi 'hall' "$work/lcd.txt" && grep -Eq '^LEVEL +DRY ' "$work/strip.txt"; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}
strip_shows_level_and_dry || {
  cp "$work/imported.png" "$results/program-6-hall.png"
  cp "$work/lcd.txt" "$results/lcd.txt"
  cp "$work/strip.txt" "$results/strip.txt"
  fail "step 9: after the program change to 6 the LCD shows no Hall with LEVEL and DRY on its strip (see $results/strip.txt)"
}
cp "$work/imported.png" "$results/program-6-hall.png"
echo "step 9: ok (strip: $(head -n 1 "$work/strip.txt" | tr -s ' '))"

# ---- Step 10: a save from the panel ----
# LCD cells are 6 x 12 pixels from (194, 53); a click at a cell's middle.
cell() { click $((194 + 6 * $1 + 3)) $((53 + 12 * $2 + 6)); }
keys() { xdotool key --delay 15 "$@"; }
# Waits until the editor's window has the keyboard (an entry field is
# active: the editor asks for it then) or, with "not", has given it back.
keyboard_with_editor() {
  local focus
  for _ in $(seq 200); do
    focus=$(printf '0x%x' "$(xdotool getwindowfocus 2>/dev/null || echo 0)")
    if [ "${1:-}" = not ]; then [ "$focus" != "$editor_window" ] && return 0
    else [ "$focus" = "$editor_window" ] && return 0; fi
    sleep 0.1
  done
  return 1
}
# Clicks the edit field at cell ($1, $2), empties its $3 cells, types $4
# and Return, and waits until the entry has ended.
type_into() {
  cell "$1" "$2"
  keyboard_with_editor || fail "the field at $1, $2 took no keyboard"
  keys $(printf 'Delete %.0s' $(seq "$3"))
  xdotool type --delay 15 "$4"
  keys Return
  keyboard_with_editor not || fail "the field at $1, $2 kept the keyboard"
}
library_bytes() { cat "$program_folder"* "$list" | md5sum; }
# The memory page's SAVEAS of the current program as $1, from the program
# page (the program renamed first when SAVEAS does not show yet: a rename
# marks it changed); waits for the report row of the program page.
save_as() {
  cell 53 3
  lcd_shows '^  EditMode: Memory' || fail "step 10: EDIT brought no memory page (see $results/lcd.txt)"
  if ! grep -Eq '^NEW: .* SAVEAS' "$work/lcd.txt"; then
    type_into 8 5 16 "Plate Low"
    lcd_shows '^NEW: .* SAVEAS' || fail "step 10: no SAVEAS after the rename (see $results/lcd.txt)"
  fi
  type_into 8 9 32 "$1"
  cell 53 9
  lcd_shows '^(SAVED AT|NOT SAVED)' || fail "step 10: the page after SAVEAS says nothing of the save (see $results/lcd.txt)"
}
[ -n "${reached[1]:-}" ] || fail "step 10: no button loads location 1"
# To the program page from whichever page the steps before left: the
# first soft key is PROG on the main pages and MEMO on the edit pages,
# whose EXIT then leads there.
cell 2 13
lcd_shows '^  (ProgMode|EditMode: Memory)' || fail "step 10: the first soft key brought neither the program nor the memory page (see $results/lcd.txt)"
if grep -q '^  EditMode: Memory' "$work/lcd.txt"; then
  cell 52 0
  lcd_shows '^  ProgMode' || fail "step 10: EXIT brought no program page (see $results/lcd.txt)"
fi
click 338 215
lcd_shows '^  MasterMode' || fail "step 10: no master page (see $results/lcd.txt)"
r=$((reached[1] - 1))
click $((button_x[r] + $(identify -format '%w' "$skin/${button[$r]}") / 2)) $((button_y[r] + $(identify -format '%h' "$skin/${button[$r]}") / 4))
lcd_shows '^  1 [^/]*/BRIGHT PLATE' || fail "step 10: Bright Plate did not load (see $results/lcd.txt)"
drag 608 "$(at 258 -160 1)" 608 151
sleep 0.3
level_value=$(value_of 0)
screenshot "$work/level.png"
level_db=$("$lcd_decode" "$work/level.png" extra | sed -n 2p | awk '{ print $1 }')
awk -v v="${level_value:-0}" -v db="${level_db:-x}" 'BEGIN { exit !(v > 0 && v < 0.9 && (20 * log(v) / log(10) - db)^2 < 0.0001) }' \
  || fail "step 10: LEVEL reads \"$level_db\" dB for parameter 0 at ${level_value:-none}"
cell 2 13
lcd_shows '^  ProgMode' || fail "step 10: PROG brought no program page (see $results/lcd.txt)"
save_as PlateLow
cp "$work/lcd.png" "$results/save-saved.png"
saved=$(grep -E '^SAVED AT [0-9]+: PlateLow\.xml *$' "$work/lcd.txt" || true)
[ -n "$saved" ] || { cp "$work/lcd.txt" "$results/lcd.txt"; fail "step 10: the save says \"$(grep -E '^(SAVED|NOT SAVED)' "$work/lcd.txt")\""; }
saved_at=$(sed -E 's/^SAVED AT ([0-9]+):.*/\1/' <<< "$saved")
[ -f "${program_folder}PlateLow.xml" ] || fail "step 10: no ${program_folder}PlateLow.xml"
grep -q '<FILENAME> PlateLow.xml </FILENAME>' "$list" || fail "step 10: the setup list does not name PlateLow.xml"
before=$(library_bytes)
save_as brightplate
cp "$work/lcd.png" "$results/save-refused.png"
grep -Eq '^NOT SAVED: BrightPlate\.xml EXISTS *$' "$work/lcd.txt" \
  || { cp "$work/lcd.txt" "$results/lcd.txt"; fail "step 10: the second save says \"$(grep -E '^(SAVED|NOT SAVED)' "$work/lcd.txt")\""; }
[ "$(library_bytes)" = "$before" ] || fail "step 10: the refused save changed the library's files"
echo "step 10: ok (LEVEL $level_db dB saved at location $saved_at; the second save refused)"

# ---- Step 11: a clean end ----
end_host "step 11"
cp "$work/host.log" "$results/host.log"
echo "step 11: ok"

# ---- Steps 12 and 13: the saved program in a new host, and after a reinstall ----
# The program page's number field stands after the big name of location 0.
peak_of() { # location: the largest sample of an impulse rendered there
  "$render" --plugin "$plugin_dir/zorvan.so" --program "$1" --signal impulse --seconds 0.5 --quiet "$work/render-$1.wav" \
    > "$work/render.log" 2>&1 || fail "zorvan-render of location $1 failed: $(tail -3 "$work/render.log")"
  sox "$work/render-$1.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'
}
saved_program_comes_back() { # step name
  start_host
  lcd_shows '^  ProgMode' || fail "$1: the new host shows no program page (see $results/lcd.txt)"
  cell $((2 * ${#program_names[0]})) 2
  keyboard_with_editor || fail "$1: the program number field took no keyboard"
  xdotool type --delay 15 "$saved_at"
  keys Return
  lcd_shows '^Plate +Low' || fail "$1: location $saved_at did not load Plate Low (see $results/lcd.txt)"
  "$lcd_decode" "$work/lcd.png" extra > "$work/strip.txt"
  [ "$(sed -n 1p "$work/strip.txt" | awk '{ print $1 }')" = LEVEL ] && [ "$(sed -n 2p "$work/strip.txt" | awk '{ print $1 }')" = "$level_db" ] \
    || fail "$1: location $saved_at shows LEVEL \"$(sed -n 2p "$work/strip.txt")\", not $level_db"
  cp "$work/lcd.png" "$results/$2.png"
  end_host "$1"
  local original version
  original=$(peak_of 1) version=$(peak_of "$saved_at")
  # The saved LEVEL to more places than the strip shows: from parameter 0.
  awk -v a="$original" -v b="$version" -v v="$level_value" \
      'BEGIN { d = 20 * log(b / a) / log(10) - 20 * log(v) / log(10); exit !(a > 0 && d * d < 0.0001) }' \
    || fail "$1: location $saved_at peaks at $version, Bright Plate at $original: not $level_db dB below"
  echo "$1: ok (location $saved_at: Plate Low, LEVEL $level_db dB; rendered $(awk -v a="$original" -v b="$version" 'BEGIN { printf "%.3f", 20 * log(b / a) / log(10) }') dB below Bright Plate)"
}
saved_program_comes_back "step 12" reopened
env -u DESTDIR "$cmake" --install "$build" --prefix "$plugin_dir" > "$results/install-again.log" 2>&1 \
  || fail "step 13: cmake --install over the folder failed (see $results/install-again.log)"
saved_program_comes_back "step 13" reinstalled

# ---- Steps 14 to 20: a user's own responses ----
source "$(dirname "$0")/factory-panel-response-steps.sh"

# ---- Steps 21 to 23: the load key with the desktop's portal ----
source "$(dirname "$0")/factory-panel-portal-steps.sh"
echo "factory panel acceptance: passed"
