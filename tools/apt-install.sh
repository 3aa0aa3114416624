#!/usr/bin/env bash
# Sourced by the scripts that install Debian packages. apt_install installs
# the packages given, waiting for the package lock up to $APT_LOCK_WAIT
# seconds (default 300) when another package manager holds it; when the
# install still fails, it names the processes that hold a package lock.
#
#   apt_install "host acceptance" ardour libjemalloc2

apt_lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# The processes with a package lock file open: "pid command line", one a line.
apt_lock_holders() {
  local fd target pid
  for fd in /proc/[0-9]*/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    for lock in "${apt_lock_files[@]}"; do
      if [ "$target" = "$lock" ]; then
        pid=${fd#/proc/}
        pid=${pid%%/*}
        echo "$pid $(tr '\0\n' '  ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c 1-160) ($lock)"
      fi
    done
  done | sort -u
}

apt_install() {
  local caller=$1
  shift
  local wait=${APT_LOCK_WAIT:-300}
  local options=(-o "DPkg::Lock::Timeout=$wait" -y -qq)
  # In CI (a machine made for one run) dpkg need not sync each of the tens
  # of thousands of files it unpacks to the disk: a crash means a new
  # machine anyway.
  # Nor need man-db index every manual page that comes in (the tests read
  # their pages with man -l).
  if [ "${CI:-}" = true ]; then
    options+=(-o "DPkg::Options::=--force-unsafe-io")
    echo "man-db man-db/auto-update boolean false" | debconf-set-selections 2>/dev/null || true
  fi
  export DEBIAN_FRONTEND=noninteractive
  if apt-get -o "DPkg::Lock::Timeout=$wait" update -qq && apt-get "${options[@]}" install "$@"; then
    return 0
  fi
  local holders
  holders=$(apt_lock_holders)
  if [ -n "$holders" ]; then
    echo "$caller: apt-get failed while another process holds the package lock (waited up to ${wait} s):" >&2
    echo "$holders" | sed 's/^/  /' >&2
  else
    echo "$caller: apt-get could not install $*" >&2
  fi
  return 1
}
