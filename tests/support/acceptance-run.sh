# Sourced by the acceptance scripts that drive hosts under an X server: the
# run's scratch folder and the processes it starts, ended at its exit; a
# failure that keeps what tells why; the wait for a process's log line.
# They use the caller's $results.

# Sets work (a scratch folder, removed at exit) and pids (the processes the
# run starts: the caller adds each, and each is ended at exit).
begin_acceptance_run() {
  work=$(mktemp -d)
  pids=()
  trap end_acceptance_run EXIT
}

end_acceptance_run() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# Stops the run with reason $*: the logs of $work and the whole screen (a
# dialog still open, or text typed elsewhere) go to the results folder.
fail() {
  echo "FAILED: $*"
  local log
  for log in "$work"/*.log; do [ -f "$log" ] && cp "$log" "$results/"; done
  xwd -silent -root -out "$work/screen.xwd" 2>/dev/null && convert "$work/screen.xwd" -alpha off "$results/screen-at-failure.png" 2>/dev/null
  exit 1
}

# Waits until file $1 has at least $3 lines (default 1) matching $2, while
# process $4 runs (a hang, not a speed, after 60 s).
wait_for() {
  local file=$1 pattern=$2 count=${3:-1} pid=${4:-} found
  for _ in $(seq 600); do
    found=$(grep -c -- "$pattern" "$file" 2>/dev/null || true)
    [ "${found:-0}" -ge "$count" ] && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then fail "the process ended waiting for \"$pattern\" in $(basename "$file")"; fi
    sleep 0.1
  done
  fail "no \"$pattern\" in $(basename "$file") within 60 s"
}
