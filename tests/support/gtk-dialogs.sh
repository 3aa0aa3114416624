# Sourced by the panel acceptance scripts: paths given to GTK file dialogs
# (zenity's, jalv's) as a user gives them, and zenity's answer read back.
# It uses the caller's $work.
#
# A path is pasted, not typed: the dialogs' fields complete a folder's
# prefix a moment after the keys that asked for it, and on a busy machine
# that completion lands inside typed keys ("home/mall.wav"). A paste is one
# edit with nothing after it to land in. zenity's answer is still checked
# against the path, and the dialog opened again while it differs.

# Pastes text $1 into the field that has the keyboard (its text replaced).
gtk_paste() {
  local owner
  xdotool key ctrl+a
  printf '%s' "$1" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
  owner=$!
  sleep 0.3
  xdotool key ctrl+v
  sleep 0.3
  kill "$owner" 2>/dev/null || true
  wait "$owner" 2>/dev/null || true
}

# A zenity first on the user's PATH (folder $1) that is the real one with
# each answer noted in $work/zenity-answers.
zenity_witness() {
  local real
  real=$(command -v zenity) || return 1
  mkdir -p "$1"
  cat > "$1/zenity" <<WRAPPER
#!/bin/bash
exec "$real" "\$@" > >(tee -a "$work/zenity-answers")
WRAPPER
  chmod +x "$1/zenity"
  : > "$work/zenity-answers"
}

zenity_dialog() { xdotool search --name "Load an impulse response" 2>/dev/null | head -1 || true; }

zenity_closes() { # within 5 s
  for _ in $(seq 50); do
    [ -z "$(zenity_dialog)" ] && return 0
    sleep 0.1
  done
  return 1
}

zenity_enter() { # path $1 into the dialog's location field, then Return
  xdotool key ctrl+l
  sleep 0.3
  gtk_paste "$1"
  xdotool key Return
}

# Runs the command after $2 (a click on the load key) to open the dialog,
# moves it to the screen's left edge at height $1 with the pointer over it
# (the keyboard goes to the window under the pointer: there is no window
# manager), and gives it path $2; at most three times, while zenity answers
# with another path. Returns 1 when no dialog showed or zenity never
# answered with the path.
choose_in_zenity() {
  local top=$1 path=$2
  shift 2
  local attempt dialog before answer
  for attempt in 1 2 3; do
    before=$(wc -l < "$work/zenity-answers")
    "$@"
    dialog=
    for _ in $(seq 100); do
      dialog=$(zenity_dialog)
      [ -n "$dialog" ] && break
      sleep 0.1
    done
    [ -n "$dialog" ] || return 1
    sleep 0.5
    xdotool windowmove "$dialog" 0 "$top"
    sleep 0.5
    xdotool mousemove 300 $((top + 240))
    zenity_enter "$path"
    # A completion that came after the paste keeps the dialog open (it
    # names no file): the path once more, then the dialog cancelled.
    zenity_closes || zenity_enter "$path"
    zenity_closes || { xdotool key Escape; zenity_closes; }
    for _ in $(seq 50); do
      [ "$(wc -l < "$work/zenity-answers")" -gt "$before" ] && break
      sleep 0.1
    done
    answer=$(sed -n "$((before + 1))p" "$work/zenity-answers")
    [ "$answer" = "$path" ] && return 0
    echo "zenity answered \"$answer\" for \"$path\" (attempt $attempt)"
  done
  return 1
}
