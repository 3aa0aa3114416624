#!/usr/bin/env bash
# CI's minutes as on a fresh machine: a clean Debian 12 (mmdebstrap, with
# git), a clone of this repository's BRANCH in it, and tools/ci-cost.sh run
# inside, pinned to CORES, with CI=true and an empty compiler cache, so the
# package installs are timed with the rest. Prints ci-cost's table; the
# run's whole log is copied to LOG. As root:
#
#   bash tools/ci-fresh-cost.sh [BRANCH [CORES [LOG]]]   (main, 0,1, ./ci-fresh.log)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
branch=${1:-main} cores=${2:-0,1} log=$(realpath -m "${3:-ci-fresh.log}")
source "$root_dir/tools/package-chroot.sh"
package_check_start ci-fresh-cost.sh "CI cost" zorvan-ci-fresh
clean_debian ci-fresh-cost.sh --include=passwd,ca-certificates,git,procps
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; --i)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
for m in proc sys dev dev/pts; do mount --bind "/$m" "$system/$m" && mounted+=("$system/$m"); done
for m in tmp dev/shm; do mount -t tmpfs tmpfs "$system/$m" && mounted+=("$system/$m"); done
cp /etc/resolv.conf "$system/etc/"
git clone -q --branch "$branch" "$root_dir" "$system/root/zorvan"
status=0
chroot "$system" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb CI=true \
  taskset -c "$cores" bash -c 'cd /root/zorvan && bash tools/ci-cost.sh /root/ci.log' || status=$?
cp "$system/root/ci.log" "$log"
echo "log: $log"
exit "$status"
