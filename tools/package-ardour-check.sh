#!/usr/bin/env bash
# The package in a real host, by hand (it downloads Ardour into a clean
# Debian 12, a few minutes: CI runs tools/package-install-check.sh and the
# host acceptance of the build instead), as root:
#
#   bash tools/package-ardour-check.sh zorvan_VERSION_amd64.deb
#
# In a clean Debian 12 made by mmdebstrap (Ardour, Xvfb and python3 in it),
# the package is installed with apt; then, as an unprivileged user with a
# fresh home and no plug-in path set (no LXVST_PATH, no LV2_PATH), under
# Xvfb:
# - zorvan-import makes a program of a response (no --library: the user's
#   library);
# - Ardour's VST scanner scans the package's module, as Ardour's first start
#   scans the modules on its default path, and Ardour lists both plug-ins:
#   the VST module from /usr/lib/lxvst, the LV2 bundle by its URI;
# - in a new project each plug-in, after a MIDI program change to the
#   imported program's location, plays the response: an impulse's export is
#   the response file itself (imported at its own level).
# Ends with "package in Ardour: N passed, N failed".
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
package=$(realpath "${1:?usage: package-ardour-check.sh PACKAGE.deb}")
source "$root_dir/tools/package-chroot.sh"
package_check_start package-ardour-check.sh "package Ardour check" zorvan-package-ardour
check_pass_lines=8
check_fail_lines=25
cleanup() {
  # What a failure leaves (the user's home: the projects, their exports,
  # the library) is kept beside the logs; the clean system goes.
  [ "$failed" -eq 0 ] || cp -a "$system/home/musician" "$work/home" 2>/dev/null || true
  umount "$system/dev/shm" "$system/dev" "$system/proc" 2>/dev/null || true
  umount "$system" 2>/dev/null || true
  if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
}
trap cleanup EXIT

mkdir -p "$system"
mount -t tmpfs -o size=8g,mode=0755 zorvan-package-ardour "$system" 2>/dev/null || true
started=$SECONDS
clean_debian package-ardour-check.sh --aptopt='APT::Install-Recommends "false"' \
  --include=passwd,ardour,libjemalloc2,xvfb,xauth,python3,sox
echo "a clean Debian 12 with Ardour (mmdebstrap): $((SECONDS - started)) s"
mount -t proc proc "$system/proc"
mount --bind /dev "$system/dev"
mount -t tmpfs tmpfs "$system/dev/shm"
add_user_and_lists
cp "$package" "$system/tmp/"
check "apt install ./$(basename "$package")" in_root apt-get install -y -qq "/tmp/$(basename "$package")"

# The acceptance files of the build's host check, for the user.
files=/home/musician/acceptance
cp -r "$root_dir/tools/host-acceptance" "$system$files"
in_root chown -R musician:musician "$files"
as_user mkdir -p /home/musician/.config/ardour7/export /home/musician/.config/ardour7/scripts /home/musician/projects
as_user cp "$files/float-wav.preset" /home/musician/.config/ardour7/export/
as_user cp "$files/acceptance-signal.lua" "$files/acceptance-program-change.lua" /home/musician/.config/ardour7/scripts/
export_preset=5a0e7e52-3f0c-4b7c-9d64-8f1e2c7a5001 # tools/host-acceptance/float-wav.preset
jemalloc=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2  # as tools/host-acceptance.sh runs Ardour

# A response at its own level: seeded pink noise decaying over 0.3 s.
response="/home/musician/Imported Hall.wav"
as_user sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$response" synth 0.3 pinknoise fade q 0 0.3 0.3 vol 0.5
imports() {
  as_user zorvan-import --no-normalise "$response" >"$work/import.log" 2>&1 || { cat "$work/import.log"; return 1; }
  cat "$work/import.log"
  head -1 "$work/import.log" | grep -q '^library: /home/musician/.local/share/zorvan/ ('
}
check "zorvan-import into the user's library" imports
location=$(sed -n 's/^location \([0-9]*\): .*/\1/p' "$work/import.log")

scanner=$(in_root dpkg -L ardour | grep '/ardour-vst-scanner$' | head -n 1)
# session NAME VAR=VALUE...: one luasession process under Xvfb, as the user.
session() {
  local name=$1
  shift
  as_user env "$@" ACCEPT_FOLDER="/home/musician/projects/$name" ACCEPT_NAME="$name" ACCEPT_WAV="$name" \
    ACCEPT_EXPORT="$export_preset" LD_PRELOAD="$jemalloc" \
    timeout 180 xvfb-run -a ardour7-lua "$files/session.lua" >"$work/$name.log" 2>&1 </dev/null
  grep '^accept:' "$work/$name.log"
  grep -q '^accept: done' "$work/$name.log"
}
finds_both() {
  as_user env LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -f /usr/lib/lxvst/zorvan.so >"$work/scan.log" 2>&1 \
    || { cat "$work/scan.log"; return 1; }
  session found ACCEPT_MODE=found || return 1
  tr '\t' ' ' <"$work/found.log" | grep -q '^accept: found LXVST zorvan [0-9]* /usr/lib/lxvst/zorvan.so$' \
    && tr '\t' ' ' <"$work/found.log" | grep -q '^accept: found LV2 Zorvan urn:zorvan:convolver'

}
check "Ardour lists the VST module from /usr/lib/lxvst and the LV2 bundle, with no path set" finds_both

plays_imported() {
  local name=$1 type=$2 plugin=$3 latency
  # A program change is heard once the program has loaded off the audio
  # thread: the export waits a few seconds for it, on a busy machine too.
  session "$name" ACCEPT_MODE=imported ACCEPT_TYPE="$type" ACCEPT_PLUGIN="$plugin" ACCEPT_IMPORTED="$location" \
    ACCEPT_SETTLE=6 || return 1
  latency=$(sed -n 's/^accept: output latency \([0-9-]*\)$/\1/p' "$work/$name.log" | tail -n 1)
  python3 "$system$files/compare-wav.py" impulse "$system/home/musician/projects/$name/$name.wav" \
    "$system/home/musician/.local/share/zorvan/Zorvan/Vectors/Imported Hall.wav" --delay "${latency:-0}"
}
check "the VST module in Ardour plays the imported response at its location" plays_imported vst LXVST zorvan
check "the LV2 bundle in Ardour plays the imported response at its location" plays_imported lv2 LV2 urn:zorvan:convolver

echo "package in Ardour: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
