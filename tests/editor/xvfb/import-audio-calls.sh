#!/usr/bin/env bash
# Run by hand (not in CI): the audio thread while a 10 s response is
# tried from the installed factory panel, then the next one of its folder
# (the > key) and then kept (KEEP), N times. Each run starts our editor
# host on the installed module with noise in, opens the panel's own browser
# (a shift-click on LOAD), chooses the response, waits until it plays, and
# prints the host's figures of the audio thread over that time (the "mark
# import" line: calls, the largest, the calls over a block's period and of
# those how many slept, were preempted or took page faults, the most
# processor time one call took) and the module's lock figures; then the
# same for the next key ("mark next") and KEEP ("mark keep") where the
# panel has them (a build before them measures the load alone); at the end
# each phase's totals over the runs.
# Usage: xvfb-run -a -s "-screen 0 1280x1024x24" taskset -c 0,1 \
#          tests/editor/xvfb/import-audio-calls.sh <build folder> [runs]
# (the build folder of a release build: its zorvan-editor-host, lcd_decode
# and install step are used).
set -euo pipefail

build=$(cd "$1" && pwd) runs=${2:-10}
host=$build/tools/host/zorvan-editor-host
lcd_decode=$(find "$build" -name lcd_decode -type f -perm -u+x | head -1)
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run"; exit 77; }
[ -x "$host" ] && [ -n "$lcd_decode" ] || { echo "no zorvan-editor-host or lcd_decode in $build"; exit 1; }

work=$(mktemp -d) host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
results=$work
fail() { echo "FAILED: $*"; [ -f "$work/host.log" ] && tail -20 "$work/host.log"; exit 1; }

user=$work/user
mkdir -p "$user/home/irs/Rooms" "$user/config"
sox -R -n -r 44100 -c 2 -b 24 "$user/home/irs/Long.wav" synth 10 pinknoise fade q 0 10 10 vol 0.5 2>/dev/null
sox -R -n -r 44100 -c 2 -b 24 "$user/home/irs/Long2.wav" synth 10 pinknoise fade q 0 10 10 vol 0.4 2>/dev/null
sox -R -n -r 44100 -c 2 -b 24 "$user/home/irs/Rooms/Small.wav" synth 0.5 pinknoise fade q 0 0.5 0.5 vol 0.5 2>/dev/null
as_user=(env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u ZORVAN_FILE_CHOOSER HOME="$user/home" XDG_CONFIG_HOME="$user/config")
source "$(dirname "$0")/panel-screen.sh"

wait_for() {
  for _ in $(seq 600); do
    grep -q -- "$1" "$work/host.log" && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended early waiting for \"$1\""
    sleep 0.1
  done
  fail "no \"$1\" from the host within 60 s"
}
click() { xdotool mousemove --window "$editor_window" "$1" "$2" sleep 0.1 click 1; }
# Waits until the LCD has lines matching every pattern given and shows the
# program page (a hang, not a speed, after 40 s).
lcd_has() {
  for _ in $(seq 200); do
    screenshot "$work/lcd.png"
    "$lcd_decode" "$work/lcd.png" > "$work/lcd.txt"
    local all=yes
    for pattern in "$@" '^  ProgMode'; do grep -Eq -- "$pattern" "$work/lcd.txt" || all=no; done
    [ "$all" = yes ] && return 0
    sleep 0.2
  done
  return 1
}
# Ends a phase: its mark, printed and kept.
mark() {
  sleep 1 # the program's fade in
  echo "mark $1" >&3
  wait_for "^mark $1"
  local figures
  figures=$(grep "^mark $1" "$work/host.log")
  echo "run $run: $figures"
  echo "$figures" >> "$work/figures-$1.txt"
  grep "^lockwait mark-$1" "$work/host.log" || true
  echo "mark settle-$1" >&3
}

for run in $(seq "$runs"); do
  # A fresh library each run: the same import, never a reuse of the last.
  rm -rf "$work/plugin" "$user/config/zorvan"
  env -u DESTDIR cmake --install "$build" --prefix "$work/plugin" > "$work/install.log" 2>&1 || fail "cmake --install failed"
  rm -f "$work/commands" "$work/host.log"
  mkfifo "$work/commands"
  "${as_user[@]}" "$host" --plugin "$work/plugin/zorvan.so" --settle 1 --noise < "$work/commands" > "$work/host.log" 2>&1 &
  host_pid=$!
  exec 3> "$work/commands"
  wait_for '^ready'
  host_window=$(sed -n 's/^host window \(0x[0-9a-f]*\).*/\1/p' "$work/host.log")
  editor_window=$(sed -n 's/^editor window \(0x[0-9a-f]*\)$/\1/p' "$work/host.log" | head -1)
  lcd_shows '^  ProgMode' || fail "no program page"
  xdotool mousemove --window "$editor_window" 568 31 keydown shift click 1 keyup shift
  sleep 0.5
  click 570 74 # irs/
  sleep 0.5
  echo "mark before-import" >&3
  click 570 88 # Long.wav
  # Tried (this version) or imported and loaded (before it).
  lcd_has '^(Long.wav|LOADED AT [0-9]+: "Long")' || fail "run $run: Long.wav did not load"
  mark import
  if grep -q 'KEEP adds it' "$work/lcd.txt"; then
    click 577 13 # >
    lcd_has '^2/2 Long2.wav' 'KEEP adds it' || fail "run $run: the next key did not load Long2.wav"
    mark next
    click $((194 + 6 * 32 + 3)) $((53 + 12 + 6)) # KEEP, on the LCD
    lcd_has '^KEPT AT [0-9]+: "Long2"' || fail "run $run: KEEP did not list Long2.wav"
    mark keep
  fi
  echo quit >&3
  exec 3>&-
  wait "$host_pid" || fail "run $run: the host ended with status $?"
  host_pid=
done
for phase in import next keep; do
  [ -f "$work/figures-$phase.txt" ] || continue
  awk -v phase="$phase" '{ for (i = 1; i <= NF; i++) { split ($i, kv, "="); f[kv[1]] = kv[2] }
       runs++; over += f["over_period"]; if (f["over_period"] > 0) late++
       if (f["process_largest_ms"] > largest) largest = f["process_largest_ms"]
       if (f["process_largest_cpu_ms"] > cpu) cpu = f["process_largest_cpu_ms"] }
     END { printf "phase=%s runs=%d calls_over_period=%d runs_with_one=%d largest_ms=%.3f largest_cpu_ms=%.3f\n", phase, runs, over, late, largest, cpu }' "$work/figures-$phase.txt"
done
