#!/usr/bin/env bash
# The bundle's UI, the effect's own panel, embedded in LV2 hosts under an X
# server (xvfb-run in CI), against the VST module's panel in our editor
# host. The bundle runs on a fresh user folder (seeded from its factory
# library) and the VST module on a copy of the same library, so both panels
# show the factory's first program at its values. The hosts start together
# (their panels settle together) and sit apart on the screen (the VST host
# at the top, ours below, jalv at the bottom). Steps, in order; each prints
# "step N: ok" or stops the script with its reason:
#   1. the VST panel: zorvan-editor-host shows the module's editor; once it
#      settled on the program page its screenshot is the reference
#      (vst-panel.png);
#   our own host (zorvan-lv2-panel-host, on lilv and suil; every value the
#   UI writes comes back to it as a port event 60 ms later, as Ardour
#   reports control changes to a UI):
#   2. the UI's widget is the one child of the host's window, of the VST
#      panel's size (also the size it asked through ui:resize), and its
#      screenshot (own-host-panel.png) matches the VST panel's; a second UI
#      of the same instance is refused (the effect has one editor) and the
#      first stays;
#   3. MIX1's handle dragged from the top of its travel to its middle in
#      steps of 8 pixels (xdotool), the host handing each value back
#      while the drag goes on: every value the UI writes to the port
#      param_0 is below the one before, the last one is near 0.5, the
#      host's port holds it, and the handle is drawn there (that an echo
#      never sets the effect back is checked where the order is ours:
#      Lv2PanelAccessTest, ControlPortSyncTest);
#   4. the host moves param_8 (GAIN IN) to 0.25, as its automation would:
#      the GAIN IN handle is drawn at 0.25 (own-host-moved.png), and the UI
#      writes no value of that port back;
#   jalv.gtk3 (Debian's jalv) on jackd's dummy driver, unless left out:
#   5. the panel in jalv's window: its screenshot (jalv-panel.png) matches
#      the VST panel's;
#   6. MIX1's handle dragged to the middle; then, after step 7, jalv's
#      File > Save writes its state (jalv-state.ttl): jalv's port param_0
#      holds a value near 0.5, and the handle is drawn there;
#   7. a preset of the host's (made here: param_8 at 0.25) chosen in jalv's
#      Presets menu: jalv reports param_8 = 0.25, its port holds it in the
#      saved state, and the GAIN IN handle is drawn there (jalv-moved.png);
#   8. the saved state also holds the effect's chunk;
#   9 to 11. a user's own responses from the panel in jalv (lv2-panel-
#      response-steps.sh): its own browser, zenity, files dragged from
#      pcmanfm;
#   12. jalv's generic controls (jalv.gtk3 -g), as a host without the panel
#      shows the plug-in: their screenshot is kept (jalv-generic.png).
# Comparing the panels: the same renderer draws the same skin in both, so
# no pixel may differ by more than 32 of 255 in a channel (the threshold of
# the editor's other screenshot checks) but where the panel moves on its
# own, at its own clock: on the LCD, whose cursor blinks, at most 0.5 % of
# the pixels; the MIX slot lamps (a pair blinks while its fader is away from
# the program's value) are left out. The difference image stays in the
# results folder on failure, with the screenshots and the hosts' logs.
# Usage: lv2-panel-acceptance.sh <bundle folder> <zorvan-lv2-panel-host> <VST zorvan.so> <zorvan-editor-host>
#                                <lcd_decode> <factory skin folder> <results folder> [vst,own,jalv]
# The last argument picks the parts (all by default): without "vst" the
# panels are not compared with the VST panel (step 2 then waits for MIX1's
# handle at its first value), without "own" or "jalv" that host is left out.
# Exit 77 (skipped) without an X display.
set -euo pipefail

bundle=$(cd "$1" && pwd) panel_host=$2 vst_module=$3 editor_host=$4 lcd_decode=$5 skin=$6 results=$7 hosts=${8:-vst,own,jalv}

if [[ $hosts == *jalv* && $hosts != *vst* ]]; then
  echo "usage: jalv's part compares with the VST panel: give vst too"
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "no X display: run under xvfb-run (label lv2-x11)"
  exit 77
fi
tools=(xwd xwininfo xdotool convert compare identify)
[[ $hosts == *jalv* ]] && tools+=(jalv.gtk3 jackd jack_wait stdbuf sox pcmanfm zenity xclip)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (tools/run-tests.sh installs it)"; exit 1; }
done

source "$(dirname "$0")/../../support/acceptance-run.sh"
begin_acceptance_run
mkdir -p "$results"
rm -f "$results"/*.png "$results"/*.log "$results"/*.ttl

shoot() { # window, picture (.xwd as the server gives it, or any other format)
  if [[ $2 == *.xwd ]]; then
    xwd -silent -id "$1" -out "$2"
  else
    xwd -silent -id "$1" -out "$work/shot.xwd"
    convert "$work/shot.xwd" -alpha off "$2"
  fi
}
geometry_of() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# The panel's places (the factory skin): MIX1-8 handles (17 x 36) every 38
# pixels from x 600, travel 160 from y 80 (value 1 at the top); GAIN IN and
# GAIN OUT handles (29 x 36) at x 67 and 125, travel 98 from y 142.
at() { awk -v base="$1" -v span="$2" -v v="$3" 'BEGIN { printf "%d", base + span * v + 0.5 }'; }
mix_top() { at 240 -160 "$1"; }
gain_top() { at 240 -98 "$1"; }
# What moves on its own in a panel at rest: the LCD (its cursor blinks) and
# the MIX slot lamps (a pair blinks while its fader is away from the
# program's value, on the blink clock).
lcd_area=(-draw "rectangle 184,44 552,226" -draw "rectangle 589,36 895,80") # the LCD and its extra area
lcd_pixels=$(((552 - 184 + 1) * (226 - 44 + 1) + (895 - 589 + 1) * (80 - 36 + 1)))
lamp_area=(-draw "rectangle 602,8 878,27") # the eight pairs of 11 x 10 lamps
# The pixels of picture $1 (cropped to $3 when given) that differ from
# picture $2 by more than 32 of 255 in a channel, in one ImageMagick run:
# "all without-the-lamps outside" (outside: neither the LCD nor the lamps),
# for a whole panel.
differing() {
  local crop=()
  [ -n "${3:-}" ] && crop=(-crop "$3" +repage)
  convert \( "$1" "${crop[@]}" \) "$2" -alpha off -compose difference -composite -separate -evaluate-sequence max \
    -threshold 12.55% \( +clone -fill black "${lamp_area[@]}" \) \( +clone -fill black "${lcd_area[@]}" \) \
    -format '%[fx:round(mean*w*h)] ' info:
}
drawn_at() { # screenshot, picture, x, y: the picture is drawn there, whole
  local counts
  counts=$(differing "$1" "$2" "$(identify -format '%wx%h' "$2")+$3+$4")
  [ "${counts%% *}" = 0 ]
}
# Waits until the window shows picture $2 at $3,$4 (a hang after 10 s);
# the last screenshot stays in $5.
shows_at() {
  for _ in $(seq 40); do
    shoot "$1" "$5"
    drawn_at "$5" "$2" "$3" "$4" && return 0
    sleep 0.25
  done
  return 1
}
# Panel screenshot $1 against the VST panel's: nothing differs but the LCD
# (at most 0.5 % of it) and the slot lamps. Sets `outside` and `lcd`.
matches_vst_panel() {
  local counts without_lamps
  counts=$(differing "$1" "$results/vst-panel.png")
  read -r _ without_lamps outside <<< "$counts"
  lcd=$((without_lamps - outside))
  [ "$outside" = 0 ] && [ "$lcd" -le $((lcd_pixels / 200)) ]
}
# Waits until the panel in window $1 matches the VST panel (its first
# states come with the first control ticks); a hang after 15 s. The last
# screenshot is kept as $2 (a PNG in the results folder), with the
# difference image beside it when it never matched.
settles_to_vst_panel() { # window, name
  local matched=
  for _ in $(seq 30); do
    shoot "$1" "$work/panel.xwd"
    matches_vst_panel "$work/panel.xwd" && { matched=1; break; }
    sleep 0.25
  done
  convert "$work/panel.xwd" -alpha off "$results/$2.png"
  echo "$2 against the VST panel: $outside pixels differ outside the LCD and the slot lamps, $lcd of $lcd_pixels on the LCD"
  if [ -z "$matched" ]; then
    compare -fuzz 12.55% "$results/$2.png" "$results/vst-panel.png" "$results/$2-difference.png" 2>/dev/null || true
    return 1
  fi
}
# MIX1's handle dragged from value $2 to the middle of its travel in steps
# of $3 pixels, 20 ms apart, the pointer held on the handle's centre (18
# below its top).
drag_mix1_to_middle() { # window, from value, step
  local y from moves=()
  from=$(($(mix_top "$2") + 18))
  for y in $(seq $((from + $3)) "$3" 178); do
    moves+=(mousemove --window "$1" 608 "$y" sleep 0.02)
  done
  xdotool mousemove --window "$1" 608 "$from" sleep 0.1 mousedown 1 sleep 0.1 "${moves[@]}" \
    mousemove --window "$1" 608 178 sleep 0.2 mouseup 1 sleep 0.2
}

export LV2_PATH=$(dirname "$bundle"):$work/presets
start=$SECONDS

# ---- The hosts, started together and placed apart on the screen ----
# Each panel takes a few seconds to settle after it opens (its slot lamps
# step towards their state with each panel state): started together, they
# settle together. Each LV2 host has a user folder of its own.
if [[ $hosts == *vst* ]]; then
  vst=$work/vst
  cp -r "$bundle/factory" "$vst"
  cp "$vst_module" "$vst/zorvan.so"
  mkfifo "$work/vst-commands"
  "$editor_host" --plugin "$vst/zorvan.so" < "$work/vst-commands" > "$work/vst-host.log" 2>&1 &
  vst_pid=$!
  pids+=("$vst_pid")
  exec 3> "$work/vst-commands"
fi
if [[ $hosts == *own* ]]; then
  mkfifo "$work/own-commands"
  XDG_DATA_HOME=$work/own-data "$panel_host" --echo-writes 60 < "$work/own-commands" > "$work/own-host.log" 2>&1 &
  own_pid=$!
  pids+=("$own_pid")
  exec 4> "$work/own-commands"
fi
if [[ $hosts == *jalv* ]]; then
  # A preset of the host's: only the port values, as a user's preset of
  # the controls.
  presets=$work/presets/zorvan-test-presets.lv2
  mkdir -p "$presets"
  cat > "$presets/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<urn:zorvan:test#quiet-input>
    a pset:Preset ;
    lv2:appliesTo <urn:zorvan:convolver> ;
    rdfs:label "Quiet input" ;
    lv2:port [
        lv2:symbol "param_8" ;
        pset:value 0.25
    ] .
TTL
  export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=zorvan-lv2-panel-$$
  jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
  jack_pid=$!
  pids+=("$jack_pid")
  jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 60 >/dev/null || fail "step 5: jackd did not start (see $results/jackd.log)"
  # The user's home, configuration folder and responses are the test's own,
  # with no session bus (the load key's dialog is then zenity's).
  source "$(dirname "$0")/../../support/panel-desktop.sh"
  user=$work/user
  make_panel_user "$user" home/irs/Hall.wav home/irs/Rooms/Small.wav drag/Plate.wav
  "${as_user[@]}" XDG_DATA_HOME="$work/jalv-data" stdbuf -oL jalv.gtk3 --print-controls urn:zorvan:convolver > "$work/jalv.log" 2>&1 &
  jalv_pid=$!
  pids+=("$jalv_pid")
fi

# ---- Step 1: the VST panel (at the top of the screen) ----
panel_size=
if [[ $hosts == *vst* ]]; then
  wait_for "$work/vst-host.log" '^ready' 1 "$vst_pid"
  vst_window=$(sed -n 's/^editor window \(0x[0-9a-f]*\)$/\1/p' "$work/vst-host.log" | head -1)
  [ -n "$vst_window" ] || fail "step 1: no editor window in the VST host's log"
  panel_size=$(geometry_of "$vst_window")
fi
# Our host's window below it.
if [[ $hosts == *own* ]]; then
  wait_for "$work/own-host.log" '^ready' 1 "$own_pid"
  host_window=$(sed -n 's/^host window \(0x[0-9a-f]*\)$/\1/p' "$work/own-host.log")
  xdotool windowmove "$host_window" 0 320
fi
# jalv's window (titled after the plug-in) at the bottom, and in it (inside
# suil's plug) the UI's widget of the panel's size.
if [[ $hosts == *jalv* ]]; then
  top=
  for _ in $(seq 600); do
    top=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Zorvan.*("jalv.gtk3" "Jalv.gtk3").*/\1/p' | head -1)
    [ -n "$top" ] && jalv_widget=$(xwininfo -tree -id "$top" | sed -n "s/^ *\(0x[0-9a-f]*\) (has no name): ()  $panel_size+.*/\1/p" | tail -1)
    [ -n "$top" ] && [ -n "$jalv_widget" ] && break
    kill -0 "$jalv_pid" 2>/dev/null || fail "step 5: jalv ended (see $results/jalv.log)"
    sleep 0.1
  done
  [ -n "$top" ] && [ -n "$jalv_widget" ] || fail "step 5: no panel of $panel_size in jalv's window"
  xdotool windowmove "$top" 0 660
fi

if [[ $hosts == *vst* ]]; then
  # Settled: the LCD shows the program page (the boot is over) and two
  # screenshots a few control ticks apart are the same but for what moves
  # on its own.
  shoot "$vst_window" "$work/vst-before.xwd"
  settled=
  for _ in $(seq 60); do
    sleep 0.25
    shoot "$vst_window" "$work/vst.xwd"
    counts=$(differing "$work/vst.xwd" "$work/vst-before.xwd")
    convert "$work/vst.xwd" -alpha off "$results/vst-panel.png"
    read -r _ _ outside <<< "$counts"
    if [ "$outside" = 0 ] && "$lcd_decode" "$results/vst-panel.png" | grep -q 'ProgMode'; then
      settled=1
      break
    fi
    mv "$work/vst.xwd" "$work/vst-before.xwd"
  done
  [ -n "$settled" ] || fail "step 1: the VST panel did not settle on the program page"
  echo quit >&3
  exec 3>&-
  wait "$vst_pid" || fail "step 1: the VST host ended with status $?"
  echo "step 1: ok (the VST panel, $panel_size; $((SECONDS - start)) s)"
else
  echo "step 1: left out (no comparison with the VST panel)"
fi

# ---- Steps 2 to 4: our own host ----
if [[ $hosts == *own* ]]; then
  widget=$(sed -n 's/^ui widget \(0x[0-9a-f]*\) .*/\1/p' "$work/own-host.log")
  asked=$(sed -n 's/^ui widget 0x[0-9a-f]* \([0-9]*x[0-9]*\)$/\1/p' "$work/own-host.log")
  children=$(xwininfo -children -id "$host_window" | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tr '\n' ' ')
  [ "$children" = "$widget " ] || fail "step 2: the host window's children are \"$children\", not the UI's widget $widget"
  if [ -n "$panel_size" ]; then
    [ "$(geometry_of "$widget")" = "$panel_size" ] && [ "$asked" = "$panel_size" ] \
      || fail "step 2: the widget is $(geometry_of "$widget") and asked for $asked, the VST panel is $panel_size"
    settles_to_vst_panel "$widget" own-host-panel \
      || fail "step 2: the panel in our host differs from the VST panel (see $results/own-host-panel-difference.png)"
  else
    [ "$(geometry_of "$widget")" = "$asked" ] || fail "step 2: the widget is $(geometry_of "$widget"), it asked for $asked"
    shows_at "$widget" "$skin/handle.png" 600 "$(mix_top 1)" "$work/own-open.xwd" || fail "step 2: MIX1's handle is not drawn at 1"
  fi
  # One editor per effect: a second UI of the instance is refused, and the
  # first one's panel stays.
  echo second-ui >&4
  wait_for "$work/own-host.log" '^second ui ' 1 "$own_pid"
  grep -q '^second ui refused' "$work/own-host.log" || fail "step 2: a second UI of the instance opened"
  [ "$(xwininfo -children -id "$host_window" | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tr '\n' ' ')" = "$widget " ] \
    || fail "step 2: the panel left the host's window after a second UI was tried"
  echo "step 2: ok ($((SECONDS - start)) s)"

  writes() { sed -n 's/^ui write param_0 //p' "$work/own-host.log"; }
  drag_mix1_to_middle "$widget" 1 8
  wait_for "$work/own-host.log" '^port event param_0' 2 "$own_pid" # the echoes come back meanwhile
  sleep 0.2 # the last echo
  echo "value param_0" >&4
  wait_for "$work/own-host.log" '^value param_0' 1 "$own_pid"
  held=$(sed -n 's/^value param_0 //p' "$work/own-host.log")
  last=$(writes | tail -1)
  [ "$(writes | wc -l)" -ge 5 ] || fail "step 3: the UI wrote $(writes | wc -l) values of param_0 during the drag"
  writes | awk 'NR > 1 && $1 >= previous { bad = 1 } { previous = $1 } END { exit bad }' \
    || fail "step 3: a value the UI wrote went back up during the drag: $(writes | tr '\n' ' ')"
  awk -v v="$last" 'BEGIN { exit !(v >= 0.45 && v <= 0.55) }' || fail "step 3: the drag ended at $last, not near 0.5"
  [ "$held" = "$last" ] || fail "step 3: the host's port holds $held, the UI wrote $last last"
  shows_at "$widget" "$skin/handle.png" 600 "$(mix_top "$last")" "$work/own-drag.xwd" \
    || fail "step 3: MIX1's handle is not drawn at $last"
  echo "step 3: ok ($(writes | wc -l) values written, down to $last; $(grep -c '^port event param_0' "$work/own-host.log") port events back)"

  echo "set param_8 0.25" >&4
  shows_at "$widget" "$skin/gainhandle.png" 67 "$(gain_top 0.25)" "$work/own-moved.xwd" \
    || fail "step 4: the GAIN IN handle is not drawn at 0.25 after the host's move"
  convert "$work/own-moved.xwd" -alpha off "$results/own-host-moved.png"
  sleep 0.3 # a control tick for a write back, if the UI made one
  ! grep -q '^ui write param_8' "$work/own-host.log" || fail "step 4: the UI wrote the host's own move back"
  echo "step 4: ok ($((SECONDS - start)) s)"

  echo quit >&4
  exec 4>&-
  wait "$own_pid" || fail "our host ended with status $?"
  grep -q '^ui closed' "$work/own-host.log" || fail "our host did not close the UI"
  cp "$work/own-host.log" "$results/"
fi

# ---- Steps 5 to 8: jalv.gtk3 on jackd's dummy driver ----
if [[ $hosts == *jalv* ]]; then
  widget=$jalv_widget
  settles_to_vst_panel "$widget" jalv-panel \
    || fail "step 5: the panel in jalv differs from the VST panel (see $results/jalv-panel-difference.png)"
  shoot "$top" "$results/jalv-window.png"
  echo "step 5: ok (jalv's window $(geometry_of "$top"), the panel $panel_size in it; $((SECONDS - start)) s)"

  drag_mix1_to_middle "$widget" 1 40
  # Without a window manager the keyboard goes to the window under the
  # pointer: jalv's menu bar. Presets (Alt+P), its third entry (after "Save
  # Preset..." and "Delete Current Preset...").
  xdotool mousemove --window "$top" 200 10 sleep 0.2 key alt+p sleep 0.5 key Down Down Return
  wait_for "$work/jalv.log" '^param_8 = 0.250000' 1 "$jalv_pid"
  # File > Save (Ctrl+S): the folder's path pasted into the dialog's name
  # field (gtk-dialogs.sh), Save (Alt+S); a state that does not appear is
  # saved again, to a new folder.
  save_jalv_state() { # folder; 1 when its state did not appear within 20 s
    local dialog=
    xdotool mousemove --window "$top" 200 10 sleep 0.2 key ctrl+s
    for _ in $(seq 100); do
      dialog=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Save State".*/\1/p' | head -1)
      [ -n "$dialog" ] && break
      sleep 0.1
    done
    [ -n "$dialog" ] || fail "step 6: jalv's File > Save opened no dialog"
    xdotool mousemove --window "$dialog" 300 25 sleep 0.3
    gtk_paste "$1"
    xdotool key alt+s
    for _ in $(seq 200); do
      grep -q 'urn:zorvan:convolver#chunk> "<SETUP>' "$1/state.ttl" 2>/dev/null && return 0
      kill -0 "$jalv_pid" 2>/dev/null || fail "step 8: jalv ended while it saved its state"
      sleep 0.1
    done
    xwininfo -root -children | grep -q '"Save State"' && xdotool mousemove --window "$dialog" 300 25 key Escape
    echo "jalv saved no state in $1: saved again"
    return 1
  }
  saved=
  for attempt in 1 2 3; do
    save_jalv_state "$work/jalv-state-$attempt" && { saved=$work/jalv-state-$attempt; break; }
  done
  [ -n "$saved" ] || fail "step 8: jalv saved no state with the effect's chunk in three tries"
  cp "$saved/state.ttl" "$results/jalv-state.ttl"
  port_value() { tr -d '\n' < "$saved/state.ttl" | grep -o "lv2:symbol \"$1\"[^]]*pset:value [-0-9.e]*" | sed 's/.*pset:value //'; }
  saved0=$(port_value param_0) saved8=$(port_value param_8)
  awk -v v="$saved0" 'BEGIN { exit !(v >= 0.45 && v <= 0.55) }' || fail "step 6: jalv's port param_0 holds \"$saved0\", not the drag's value"
  shows_at "$widget" "$skin/handle.png" 600 "$(mix_top "$saved0")" "$work/jalv-moved.xwd" \
    || fail "step 6: MIX1's handle is not drawn at $saved0 after the drag"
  echo "step 6: ok (the drag: jalv's port param_0 at $saved0, the handle there)"
  awk -v v="$saved8" 'BEGIN { exit !(v == 0.25) }' || fail "step 7: jalv's port param_8 holds \"$saved8\", not the preset's 0.25"
  shows_at "$widget" "$skin/gainhandle.png" 67 "$(gain_top 0.25)" "$work/jalv-moved.xwd" \
    || fail "step 7: the GAIN IN handle is not drawn at 0.25 after the preset"
  convert "$work/jalv-moved.xwd" -alpha off "$results/jalv-moved.png"
  echo "step 7: ok (the preset: jalv reported param_8 = 0.25, the handle there)"
  echo "step 8: ok (jalv's saved state holds its ports and the effect's chunk; $((SECONDS - start)) s)"

  source "$(dirname "$0")/lv2-panel-response-steps.sh"

  kill "$jalv_pid"
  wait "$jalv_pid" || true
  cp "$work/jalv.log" "$results/"

  # ---- Step 12: jalv's generic controls, as a host without the panel shows them ----
  XDG_DATA_HOME=$work/jalv-data stdbuf -oL jalv.gtk3 -g urn:zorvan:convolver > "$work/jalv-generic.log" 2>&1 &
  generic_pid=$!
  pids+=("$generic_pid")
  generic=
  for _ in $(seq 600); do
    generic=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Zorvan.*("jalv.gtk3" "Jalv.gtk3").*/\1/p' | head -1)
    [ -n "$generic" ] && break
    kill -0 "$generic_pid" 2>/dev/null || fail "step 12: jalv ended (see $results/jalv-generic.log)"
    sleep 0.1
  done
  [ -n "$generic" ] || fail "step 12: no window of jalv's generic controls"
  xdotool windowmove "$generic" 0 0
  # Drawn: two screenshots a moment apart are the same.
  shoot "$generic" "$work/generic-before.png"
  for _ in $(seq 40); do
    sleep 0.25
    shoot "$generic" "$results/jalv-generic.png"
    [ "$(compare -metric AE "$results/jalv-generic.png" "$work/generic-before.png" null: 2>&1)" = 0 ] && break
    mv "$results/jalv-generic.png" "$work/generic-before.png"
  done
  [ -f "$results/jalv-generic.png" ] || fail "step 12: jalv's generic controls did not settle"
  echo "step 12: ok (jalv's generic controls, $(geometry_of "$generic"): $results/jalv-generic.png)"
  kill "$generic_pid"
  wait "$generic_pid" || true
  cp "$work/jalv-generic.log" "$results/"
fi
echo "lv2 panel acceptance: passed ($((SECONDS - start)) s)"
