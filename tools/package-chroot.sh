#!/usr/bin/env bash
# Sourced by the package checks (tools/package-install-check.sh,
# tools/package-ardour-check.sh) after `set -euo pipefail`: root and
# mmdebstrap, their work folder, the tally of their checks and a clean
# Debian 12 in a folder with the unprivileged user musician.

# package_check_start SCRIPT LABEL WORK_PREFIX: stops SCRIPT unless run as
# root; installs mmdebstrap when missing (LABEL names the caller to apt);
# sets $work (a new folder under /var/tmp), $system (the clean system's
# folder in it) and the tally ($passed, $failed).
package_check_start() {
  local script=$1 label=$2 prefix=$3
  [ "$(id -u)" -eq 0 ] || { echo "$script: run as root (mmdebstrap, chroot)" >&2; exit 1; }
  if ! command -v mmdebstrap >/dev/null; then
    source "$root_dir/tools/apt-install.sh"
    apt_install "$label" mmdebstrap >/dev/null
  fi
  work=$(mktemp -d "/var/tmp/$prefix.XXXXXX")
  system=$work/root
  passed=0 failed=0
}

# check NAME COMMAND...: one line, and the count. The command's last
# $check_fail_lines lines of output follow a failure, its last
# $check_pass_lines a pass.
check_fail_lines=20
check_pass_lines=0
check() {
  local name=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "pass: $name"
    [ "$check_pass_lines" -eq 0 ] || sed 's/^/  /' "$work/check.log" | tail -"$check_pass_lines"
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    sed 's/^/  /' "$work/check.log" | tail -"$check_fail_lines"
    failed=$((failed + 1))
  fi
}

# clean_debian SCRIPT [MMDEBSTRAP OPTION...]: Debian 12 into $system from
# this machine's own Debian sources (mmdebstrap rather than debootstrap: it
# downloads with apt, in parallel, with the security updates); SCRIPT stops
# when it fails.
clean_debian() {
  local script=$1
  shift
  local sources=(/etc/apt/sources.list.d/*.sources)
  [ -e "${sources[0]}" ] || sources=(/etc/apt/sources.list)
  mmdebstrap --mode=root --variant=apt "$@" bookworm "$system" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 \
    || { tail -20 "$work/mmdebstrap.log"; echo "$script: mmdebstrap failed" >&2; exit 1; }
}

# Commands in the clean system, as root and as the user.
in_root() { chroot "$system" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
as_user() { chroot --userspec=musician:musician "$system" env -i PATH=/usr/bin:/bin HOME=/home/musician LANG=C.UTF-8 "$@"; }

# The user musician, with a fresh home, and apt's package lists.
add_user_and_lists() {
  in_root useradd -m musician
  in_root apt-get update -qq >/dev/null
}
