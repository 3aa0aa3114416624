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

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$results"
rm -f "$results"/*.png "$results"/*.log "$results"/*.txt

fail() {
  echo "FAILED: $*"
  local log
  for log in "$work"/*.log; do [ -f "$log" ] && cp "$log" "$results/"; done
  xwd -silent -root -out "$work/screen.xwd" 2>/dev/null && convert "$work/screen.xwd" -alpha off "$results/screen-at-failure.png" 2>/dev/null
  exit 1
}

# Waits until file $1 has a line matching $2 while process $3 runs (a hang,
# not a speed, after 60 s).
wait_for() {
  for _ in $(seq 600); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || fail "the host ended waiting for \"$2\" (see $(basename "$1"))"
    sleep 0.1
  done
  fail "no \"$2\" in $(basename "$1") within 60 s"
}

shoot() { # window, picture
  xwd -silent -id "$1" -out "$work/shot.xwd"
  convert "$work/shot.xwd" -alpha off "$2"
}

# Waits until the panel's LCD (in window $1) shows pattern $2 (a hang
# after 20 s); the last screenshot is kept as $work/lcd.png.
lcd_shows() {
  for _ in $(seq 40); do
    shoot "$1" "$work/lcd.png"
    "$lcd_decode" "$work/lcd.png" > "$work/lcd.txt"
    grep -Eq -- "$2" "$work/lcd.txt" && return 0
    sleep 0.5
  done
  cp "$work/lcd.txt" "$results/lcd.txt"
  return 1
}

children_of() { xwininfo -children -id "$1" | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | tr '\n' ' '; }
geometry_of() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# The user: a home with responses, the configuration of pcmanfm, a witness
# of zenity's answers first on the PATH.
user=$work/user
mkdir -p "$user/home/irs" "$user/config/pcmanfm/default" "$user/drag"
for response in home/irs/Hall.wav drag/Plate.wav; do
  sox -R -n -r 44100 -c 2 -b 24 "$user/$response" synth 0.6 pinknoise fade q 0 0.6 0.6 vol 0.5 2>/dev/null || fail "sox could not make $response"
done
echo "these are notes, not sound" > "$user/drag/notes.txt"
printf '[ui]\nview_mode=list\n' > "$user/config/pcmanfm/default/pcmanfm.conf"
source "$(dirname "$0")/../../support/gtk-dialogs.sh"
zenity_witness "$work/bin" || fail "missing tool: zenity"
as_user=(env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u ZORVAN_FILE_CHOOSER HOME="$user/home" XDG_CONFIG_HOME="$user/config"
         XDG_DATA_HOME="$work/data" PATH="$work/bin:$PATH")

# Starts the host with the options given; sets host_pid, host_window, panel.
start_host() { # log name, options...
  local log=$1
  shift
  mkfifo "$work/$log.commands"
  "${as_user[@]}" "$clap_host" "$plugin" panel "$@" < "$work/$log.commands" > "$work/$log.log" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  exec 3> "$work/$log.commands"
  wait_for "$work/$log.log" '^ready' "$host_pid"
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
lcd_shows "$panel" 'ProgMode' || fail "step 1: the panel did not settle on the program page (see $results/lcd.txt)"
sleep 1
shoot "$panel" "$results/clap-panel.png"
echo "step 1: ok (the panel $size in the host's window; $((SECONDS - start)) s)"

# ---- Step 2: the LOAD key, zenity ----
if [ "$parts" = all ]; then
  click() { xdotool mousemove --window "$panel" "$1" "$2" sleep 0.1 click 1; }
  choose_in_zenity 320 "$user/home/irs/Hall.wav" click 568 31 \
    || fail "step 2: zenity's dialog did not show, or never answered with the given path"
  lcd_shows "$panel" '^Hall.wav' || fail "step 2: the file chosen in zenity did not load (see $results/lcd.txt)"
  cp "$work/lcd.png" "$results/clap-load-loaded.png"
  echo "save-state $work/after-load.state" >&3
  wait_for "$work/timers.log" "^saved $work/after-load.state" "$host_pid"
  grep -q 'Hall.wav' "$work/after-load.state" || fail "step 2: the state the host saved does not name the loaded file"
  echo "step 2: ok (the LOAD key and zenity: Hall.wav loaded, the state names it)"
else
  echo "step 2: left out"
fi

# ---- Step 3: hidden and shown by the host ----
echo hide >&3
wait_for "$work/timers.log" '^hide ok' "$host_pid"
[ -z "$(children_of "$host_window")" ] || fail "step 3: the panel stayed in the host's window after hide"
echo show >&3
wait_for "$work/timers.log" '^show ok' "$host_pid"
panel=$(children_of "$host_window")
panel=${panel% }
[ -n "$panel" ] && [ "$(geometry_of "$panel")" = "$size" ] || fail "step 3: no panel of $size after show"
lcd_shows "$panel" 'ProgMode|KEEP adds it' || fail "step 3: the panel shown again shows no page (see $results/lcd.txt)"
stop_host timers
echo "step 3: ok (hidden and shown again)"

# ---- Step 4: the panel's own thread; files dragged from pcmanfm ----
start_host own-thread --no-timers
lcd_shows "$panel" 'ProgMode' || fail "step 4: the panel on its own thread did not settle (see $results/lcd.txt)"
shoot "$panel" "$results/clap-panel-own-thread.png"
if [ "$parts" = all ]; then
  "${as_user[@]}" pcmanfm --no-desktop "$user/drag" > "$work/pcmanfm.log" 2>&1 &
  manager_pid=$!
  pids+=("$manager_pid")
  manager=
  for _ in $(seq 100); do
    manager=$(xdotool search --pid "$manager_pid" --onlyvisible 2>/dev/null | head -1 || true)
    [ -n "$manager" ] && break
    sleep 0.1
  done
  [ -n "$manager" ] || fail "step 4: pcmanfm showed no window"
  sleep 0.5
  xdotool windowmove "$manager" 940 400 windowsize "$manager" 330 300
  sleep 0.5
  drag_row() { # the row at y onto the panel's LCD, not released
    local x y
    read -r x y < <(xwininfo -id "$panel" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x + 380, y + 150 }')
    xdotool mousemove 1155 "$1" sleep 0.3 mousedown 1 sleep 0.2
    for s in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove $((1155 + s * (x - 1155) / 10)) $(($1 + s * (y - $1) / 10)) sleep 0.08
    done
    sleep 0.5
  }
  drag_row 533 # Plate.wav
  lcd_shows "$panel" '^DROP TO LOAD Plate.wav' || fail "step 4: the panel did not show it takes the file (see $results/lcd.txt)"
  cp "$work/lcd.png" "$results/clap-drag-over.png"
  xdotool mouseup 1
  lcd_shows "$panel" '^Plate.wav' || fail "step 4: the dropped file did not load (see $results/lcd.txt)"
  cp "$work/lcd.png" "$results/clap-drop-loaded.png"
  drag_row 505 # notes.txt
  lcd_shows "$panel" '^CANNOT LOAD notes.txt' || fail "step 4: the text file was not refused with words (see $results/lcd.txt)"
  xdotool mouseup 1
  kill "$manager_pid" 2>/dev/null || true
  wait "$manager_pid" 2>/dev/null || true
fi
stop_host own-thread
if [ "$parts" = all ]; then
  echo "step 4: ok (on the panel's own thread: Plate.wav dropped and loaded, notes.txt refused; $((SECONDS - start)) s)"
else
  echo "step 4: ok (on the panel's own thread, without the drags; $((SECONDS - start)) s)"
fi
