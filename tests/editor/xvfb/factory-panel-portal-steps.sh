# Sourced by factory-panel-acceptance.sh after step 20: the load key on a
# desktop with the XDG desktop portal, as on GNOME: xdg-desktop-portal and
# its GTK backend, run as the user on a session bus of the test's own (no
# services started by it, so only these two answer). It uses the response
# steps' user, host and zenity helpers.
#  21. LOAD opens the portal's dialog (the GTK backend's window); a path
#      given to it loads that file;
#  22. with the backend stopped (SIGSTOP, a hung desktop), LOAD gives the
#      portal up: the LCD says why and that zenity opens instead, and
#      zenity's file plays; the backend resumed, the dialog it was asked
#      for is closed at once and what plays stays;
#  23. the same with the portal itself stopped.
# The time from the click to zenity's window is printed for both.

for tool in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gtk dbus-daemon; do
  command -v "$tool" >/dev/null || fail "missing tool: $tool (tools/run-tests.sh installs it)"
done

portal_pids=()
stop_portal_processes() {
  local pid
  for pid in "${portal_pids[@]}"; do
    kill -CONT "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  portal_pids=()
}
trap 'stop_portal_processes; cleanup' EXIT

# The bus: the user's session bus, with nothing to activate.
mkdir -p "$work/bus"
cat > "$work/bus/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$work/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$work/bus/bus.conf" --nofork --print-address=1 > "$work/bus/address" 2> "$work/bus/daemon.log" &
portal_pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/bus/address" ] && break
  sleep 0.1
done
bus_address=$(head -1 "$work/bus/address")
[ -n "$bus_address" ] || fail "step 21: the session bus did not start (see $work/bus/daemon.log)"

on_bus=("${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$bus_address" XDG_CURRENT_DESKTOP=GNOME GTK_USE_PORTAL=0)
bus_has() { # a name owned on the bus
  "${on_bus[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
start_portal_process() { # program, the name it owns
  "${on_bus[@]}" "$1" > "$work/bus/$(basename "$1").log" 2>&1 &
  portal_pids+=($!)
  started_pid=$!
  for _ in $(seq 200); do
    bus_has "$2" && return 0
    sleep 0.1
  done
  fail "step 21: $(basename "$1") did not come up (see $work/bus/$(basename "$1").log)"
}
start_portal_process /usr/libexec/xdg-desktop-portal-gtk org.freedesktop.impl.portal.desktop.gtk
backend_pid=$started_pid
start_portal_process /usr/libexec/xdg-desktop-portal org.freedesktop.portal.Desktop
portal_pid=$started_pid

portal_dialog() { # the backend's visible dialog window, if any
  local window
  for window in $(xdotool search --onlyvisible --classname xdg-desktop-portal-gtk 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "Load an impulse response" ] && { echo "$window"; return 0; }
  done
  return 0
}
# A window that shows within 20 s (a hang, not a speed), as $1 finds it.
window_shows() {
  local found
  for _ in $(seq 200); do
    found=$("$1")
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}
# The stopped process resumed: the dialog it was asked for may show for a
# moment (the GTK backend sets its request up only once its dialog shows,
# and the close waits for that); it goes within 10 s and stays gone 3 s.
# late_dialog_seen says whether it showed.
no_portal_dialog_stays() {
  local quiet=0
  late_dialog_seen=no
  for _ in $(seq 130); do
    if [ -n "$(portal_dialog)" ]; then
      quiet=0 late_dialog_seen=yes
    else
      quiet=$((quiet + 1))
    fi
    [ "$quiet" -ge 30 ] && return 0
    sleep 0.1
  done
  return 1
}

as_user_saved=("${as_user[@]}")
as_user=("${on_bus[@]}")
start_host_as_user
as_user=("${as_user_saved[@]}")
lcd_shows '^  ProgMode' || fail "step 21: the host on the desktop's bus shows no program page"

# ---- Step 21: the portal's own dialog ----
click "$key_x" "$key_y"
dialog=$(window_shows portal_dialog) || fail "step 21: LOAD opened no portal dialog"
sleep 0.5
xdotool windowmove "$dialog" 0 360
sleep 0.5
xdotool mousemove 300 600
zenity_enter "$user/home/irs/Zed.wav"
lcd_shows '^Zed.wav' || fail "step 21: the file given to the portal's dialog did not load (see $results/lcd.txt)"
[ -z "$(portal_dialog)" ] || fail "step 21: the portal's dialog stayed open"
shot portal-loaded
echo "step 21: ok (the desktop portal's dialog; Zed.wav tried)"

# ---- Steps 22 and 23: a stopped backend, then a stopped portal ----
given_up_for_zenity() { # step, its screenshots' name, the process to stop, the file to choose
  local step=$1 name=$2 stopped=$3 path=$4 clicked shown dialog
  kill -STOP "$stopped"
  clicked=$(date +%s%N)
  click "$key_x" "$key_y"
  dialog=$(window_shows zenity_dialog) || fail "$step: LOAD opened no dialog while the portal hung"
  shown=$(date +%s%N)
  xdotool windowmove "$dialog" 0 360 # off the panel, for its screenshots
  [ -z "$(portal_dialog)" ] || fail "$step: a portal dialog showed"
  lcd_shows '^the desktop portal did not answer in 3 s' || fail "$step: the LCD does not say why (see $results/lcd.txt)"
  grep -q '^zenity opens instead' "$work/lcd.txt" || fail "$step: the LCD does not say zenity opens (see $results/lcd.txt)"
  shot "$name-given-up"
  # zenity's dialog is open: it is given the file (choose_in_zenity opens
  # another, through the portal given up again, should the first take no path).
  choose_in_zenity 360 "$path" true || choose_in_zenity 360 "$path" click "$key_x" "$key_y" \
    || fail "$step: zenity did not answer with $path"
  lcd_shows "^$(basename "$path")" || fail "$step: zenity's file did not load (see $results/lcd.txt)"
  kill -CONT "$stopped"
  no_portal_dialog_stays || fail "$step: the resumed portal's dialog stayed open"
  lcd_shows "^$(basename "$path")" || fail "$step: what plays changed once the portal resumed (see $results/lcd.txt)"
  echo "$step: ok (zenity's window $(( (shown - clicked) / 1000000 )) ms after the click; $(basename "$path") tried; the late dialog showed: $late_dialog_seen)"
}
given_up_for_zenity "step 22" backend-stopped "$backend_pid" "$user/home/irs/Rooms/Small.wav"
given_up_for_zenity "step 23" portal-stopped "$portal_pid" "$user/home/irs/Long.wav"
end_host "step 23"
cp "$work/host.log" "$results/host-portal.log"
stop_portal_processes
trap cleanup EXIT
