# Sourced by the panel acceptance scripts: a user's desktop of the test's
# own (a home with responses, pcmanfm showing a folder of them), files
# dragged from it onto a panel, and a panel's LCD read from screenshots.
# They use the caller's $work, $results, $lcd_decode and fail.

source "$(dirname "${BASH_SOURCE[0]}")/gtk-dialogs.sh"

# The window $1 as picture $2 (any format ImageMagick writes).
window_picture() {
  xwd -silent -id "$1" -out "$work/shot.xwd"
  convert "$work/shot.xwd" -alpha off "$2"
}

# Waits until the LCD of the panel in window $1 has a line matching $2
# (extended regex); a hang, not a speed, after 20 s. The last screenshot and
# its reading stay in $work/$3.png and $work/$3.txt ($3: lcd by default),
# the reading also in $results/$3.txt when it never matched.
panel_lcd_shows() {
  local window=$1 pattern=$2 name=${3:-lcd}
  for _ in $(seq 40); do
    window_picture "$window" "$work/$name.png"
    "$lcd_decode" "$work/$name.png" > "$work/$name.txt"
    grep -Eq -- "$pattern" "$work/$name.txt" && return 0
    sleep 0.5
  done
  cp "$work/$name.txt" "$results/$name.txt"
  return 1
}

# The test's own user in folder $1: a home, a configuration folder in which
# pcmanfm lists a folder's files in rows (in name order), a folder drag/
# holding notes.txt (no sound), and the responses named after $1 (paths
# below it) made by sox: 0.6 s of decaying pink noise, stereo, 24-bit,
# 44.1 kHz. Sets as_user, the user's environment before a command (an
# array, so that a program run in the background is the process $! names):
# no session bus, so that the load key's dialog is zenity's, whose answers
# a witness first on the user's PATH notes (gtk-dialogs.sh).
make_panel_user() {
  local user=$1 response
  shift
  mkdir -p "$user/home" "$user/config/pcmanfm/default" "$user/drag"
  for response in "$@"; do
    mkdir -p "$(dirname "$user/$response")"
    sox -R -n -r 44100 -c 2 -b 24 "$user/$response" synth 0.6 pinknoise fade q 0 0.6 0.6 vol 0.5 2>/dev/null \
      || fail "sox could not make $response"
  done
  echo "these are notes, not sound" > "$user/drag/notes.txt"
  printf '[ui]\nview_mode=list\n' > "$user/config/pcmanfm/default/pcmanfm.conf"
  zenity_witness "$work/bin" || fail "missing tool: zenity"
  as_user=(env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u ZORVAN_FILE_CHOOSER HOME="$user/home"
           XDG_CONFIG_HOME="$user/config" PATH="$work/bin:$PATH")
}

# pcmanfm showing folder $1 as the user runs it ($as_user), its window
# placed at $2,$3 on the screen, $4 x $5 pixels. Sets manager_pid and
# manager (its window); returns 1 when no window showed within 10 s.
open_file_manager() {
  local folder=$1 x=$2 y=$3 width=$4 height=$5
  "${as_user[@]}" pcmanfm --no-desktop "$folder" > "$work/pcmanfm.log" 2>&1 &
  manager_pid=$!
  manager=
  for _ in $(seq 100); do
    manager=$(xdotool search --pid "$manager_pid" --onlyvisible 2>/dev/null | head -1 || true)
    [ -n "$manager" ] && break
    sleep 0.1
  done
  [ -n "$manager" ] || return 1
  sleep 0.5
  xdotool windowmove "$manager" "$x" "$y" windowsize "$manager" "$width" "$height"
  sleep 0.5
}

close_file_manager() {
  kill "$manager_pid" 2>/dev/null || true
  wait "$manager_pid" 2>/dev/null || true
}

# A press at $1,$2 on the screen dragged to $3,$4 in ten steps, as a hand
# drags; not released, so that the caller sees what the target shows of it
# first.
drag_pressed() {
  local s
  xdotool mousemove "$1" "$2" sleep 0.3 mousedown 1 sleep 0.2
  for s in $(seq 10); do
    xdotool mousemove $(($1 + s * ($3 - $1) / 10)) $(($2 + s * ($4 - $2) / 10)) sleep 0.08
  done
  sleep 0.5
}

# The file manager's row at height $2 (its name at x $1) dragged onto the
# LCD of the panel in window $3; not released.
drag_row_onto_lcd() {
  local x y
  read -r x y < <(xwininfo -id "$3" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x + 380, y + 150 }')
  drag_pressed "$1" "$2" "$x" "$y"
}
