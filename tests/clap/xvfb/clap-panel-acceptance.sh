#!/usr/bin/env bash
# The CLAP plug-in's panel, the effect's own editor, embedded in our CLAP
# host's window under an X server (xvfb-run in CI), while audio plays in
# real time. The host (zorvan-clap-host panel) runs with a user of the
# test's own: a home with responses in it, a data home (the plug-in's user
# folder is made there), no session bus (the load key's dialog is then
# zenity's). Steps, in order; each prints "step N: ok" or stops the script
# with its reason:
#   1. the host drives the panel's idle with its timers and watches the
#      panel's X connection: the panel is the one child of the host's window,
#      of the size the plug-in gave, and settles on the program page; its
#      screenshot stays in the results folder (clap-panel.png);
#   2. the LOAD key (a plain click) opens zenity's dialog; a response given
#      there loads: the LCD says where, and the state the host saves names
#      the file (the effect's note of it in its chunk);
#   3. hidden by the host, the panel leaves the host's window; shown, it
#      comes back;
#   4. the host offers no timers: the panel idles on a thread of its own; a
#      response dragged from pcmanfm onto the panel is shown as taken,
#      dropped, it loads; a text file dragged the same way is refused with
#      words. At the end the host has no timer or descriptor of the
#      plug-in's left and counts no call of it from a wrong thread.
# Screenshots of each step stay in the results folder. With "panel" as the
# last argument (the sanitizer builds) the files are left out: the panel
# opens on the host's timers and on its own thread, is hidden and shown
# (steps 1, 3 and 4 without the drags); the loads run in the release build.
# Usage: clap-panel-acceptance.sh <zorvan.clap> <zorvan-clap-host> <lcd_decode> <results folder> [all|panel]
# Exit 77 (skipped) without an X display.
set -euo pipefail

plugin=$1 clap_host=$2 lcd_decode=$3 results=$4 parts=${5:-all}

if [ -z "${DISPLAY:-}" ]; then
  echo "no X display: run under xvfb-run (label clap-x11)"
  exit 77
fi
for tool in xwd xwininfo xdotool convert sox pcmanfm zenity xclip; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (tools/run-tests.sh installs it)"; exit 1; }
done

source "$(dirname "$0")/../../support/acceptance-run.sh"
source "$(dirname "$0")/../../support/panel-desktop.sh"
begin_acceptance_run
mkdir -p "$results"
rm -f "$results"/*.png "$results"/*.log "$results"/*.txt

children_of() { xwininfo -children -id "$1" | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tr '\n' ' '; }
geometry_of() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# The user: a home with responses, the configuration of pcmanfm, a witness
# of zenity's answers first on the PATH, a data home.
user=$work/user
make_panel_user "$user" home/irs/Hall.wav drag/Plate.wav
as_user+=(XDG_DATA_HOME="$work/data")

# Starts the host with the options given; sets host_pid, host_window, panel.
start_host() { # log name, options...
  local log=$1
  shift
  mkfifo "$work/$log.commands"
  "${as_user[@]}" "$clap_host" "$plugin" panel "$@" < "$work/$log.commands" > "$work/$log.log" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  exec 3> "$work/$log.commands"
  wait_for "$work/$log.log" '^ready' 1 "$host_pid"
  host_window=$(sed -n 's/^host window \(0x[0-9a-f]*\)$/\1/p' "$work/$log.log")
  size=$(sed -n 's/^panel \([0-9]*x[0-9]*\)$/\1/p' "$work/$log.log")
  panel=$(children_of "$host_window")
  panel=${panel% }
  [ -n "$panel" ] && [ "${panel// /}" = "$panel" ] || fail "the host window's children are \"$panel\", not one panel"
  [ "$(geometry_of "$panel")" = "$size" ] || fail "the panel is $(geometry_of "$panel"), the plug-in said $size"
}

stop_host() { # log name: quits the host, checks what it left
  echo quit >&3
  exec 3>&-
  wait "$host_pid" || fail "the host ended with status $?"
  grep -q '^closed, timers 0 descriptors 0, calls off their thread 0$' "$work/$1.log" \
    || fail "the host's end: $(grep '^closed' "$work/$1.log")"
}

start=$SECONDS

# ---- Step 1: the panel in our host's window, the host's timers ----
start_host timers
panel_lcd_shows "$panel" 'ProgMode' || fail "step 1: the panel did not settle on the program page (see $results/lcd.txt)"
sleep 1
window_picture "$panel" "$results/clap-panel.png"
echo "step 1: ok (the panel $size in the host's window; $((SECONDS - start)) s)"

# ---- Step 2: the LOAD key, zenity ----
if [ "$parts" = all ]; then
  click() { xdotool mousemove --window "$panel" "$1" "$2" sleep 0.1 click 1; }
  choose_in_zenity 320 "$user/home/irs/Hall.wav" click 568 31 \
    || fail "step 2: zenity's dialog did not show, or never answered with the given path"
  panel_lcd_shows "$panel" '^Hall.wav' || fail "step 2: the file chosen in zenity did not load (see $results/lcd.txt)"
  cp "$work/lcd.png" "$results/clap-load-loaded.png"
  echo "save-state $work/after-load.state" >&3
  wait_for "$work/timers.log" "^saved $work/after-load.state" 1 "$host_pid"
  grep -q 'Hall.wav' "$work/after-load.state" || fail "step 2: the state the host saved does not name the loaded file"
  echo "step 2: ok (the LOAD key and zenity: Hall.wav loaded, the state names it)"
else
  echo "step 2: left out"
fi

# ---- Step 3: hidden and shown by the host ----
echo hide >&3
wait_for "$work/timers.log" '^hide ok' 1 "$host_pid"
[ -z "$(children_of "$host_window")" ] || fail "step 3: the panel stayed in the host's window after hide"
echo show >&3
wait_for "$work/timers.log" '^show ok' 1 "$host_pid"
panel=$(children_of "$host_window")
panel=${panel% }
[ -n "$panel" ] && [ "$(geometry_of "$panel")" = "$size" ] || fail "step 3: no panel of $size after show"
panel_lcd_shows "$panel" 'ProgMode|KEEP adds it' || fail "step 3: the panel shown again shows no page (see $results/lcd.txt)"
stop_host timers
echo "step 3: ok (hidden and shown again)"

# ---- Step 4: the panel's own thread; files dragged from pcmanfm ----
start_host own-thread --no-timers
panel_lcd_shows "$panel" 'ProgMode' || fail "step 4: the panel on its own thread did not settle (see $results/lcd.txt)"
window_picture "$panel" "$results/clap-panel-own-thread.png"
if [ "$parts" = all ]; then
  open_file_manager "$user/drag" 940 400 330 300 || fail "step 4: pcmanfm showed no window"
  pids+=("$manager_pid")
  drag_row() { drag_row_onto_lcd 1155 "$1" "$panel"; } # the row at y, not released
  drag_row 533 # Plate.wav
  panel_lcd_shows "$panel" '^DROP TO LOAD Plate.wav' || fail "step 4: the panel did not show it takes the file (see $results/lcd.txt)"
  cp "$work/lcd.png" "$results/clap-drag-over.png"
  xdotool mouseup 1
  panel_lcd_shows "$panel" '^Plate.wav' || fail "step 4: the dropped file did not load (see $results/lcd.txt)"
  cp "$work/lcd.png" "$results/clap-drop-loaded.png"
  drag_row 505 # notes.txt
  panel_lcd_shows "$panel" '^CANNOT LOAD notes.txt' || fail "step 4: the text file was not refused with words (see $results/lcd.txt)"
  xdotool mouseup 1
  close_file_manager
fi
stop_host own-thread
if [ "$parts" = all ]; then
  echo "step 4: ok (on the panel's own thread: Plate.wav dropped and loaded, notes.txt refused; $((SECONDS - start)) s)"
else
  echo "step 4: ok (on the panel's own thread, without the drags; $((SECONDS - start)) s)"
fi
