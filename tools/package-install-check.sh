#!/usr/bin/env bash
# The package as a musician meets it, on a fresh Debian 12 made by
# mmdebstrap in a folder (a chroot: no container needed), as root:
#
#   bash tools/package-install-check.sh zorvan_VERSION_amd64.deb
#
# - `apt install ./zorvan_*.deb` installs it with its dependencies;
# - its file list is the layout expected (code under /usr/lib/lxvst and
#   /usr/lib/lv2, the factory library and skin in /usr/share/zorvan, the
#   tools in /usr/bin with their manual pages, copyright and changelog);
# - an unprivileged user with a fresh home renders with zorvan-render from
#   /usr/bin through the factory library, imports a response with
#   zorvan-import (no --library: into ~/.local/share/zorvan, said so) and
#   renders the imported program;
# - an upgrade to a newer version keeps the user's library byte for byte;
# - `apt purge` then `apt autoremove --purge` leave /usr exactly as it was
#   before the install, and the user's library untouched.
# The Debian sources are this machine's apt's. Prints one line per check,
# and "package install: N passed, N failed".
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
package=$(realpath "${1:?usage: package-install-check.sh PACKAGE.deb}")
source "$root_dir/tools/package-chroot.sh"
package_check_start package-install-check.sh "package install check" zorvan-package-check
cleanup() {
  umount "$system/proc" 2>/dev/null || true
  umount "$system" 2>/dev/null || true
  if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
}
trap cleanup EXIT

# The clean system lives in memory (a tmpfs; on disk where none can be
# mounted): dpkg's syncs of a few thousand files cost minutes on a disk.
mkdir -p "$system"
mount -t tmpfs -o size=3g,mode=0755 zorvan-package-check "$system" 2>/dev/null || true
started=$SECONDS
clean_debian package-install-check.sh --include=passwd
echo "a clean Debian 12 (mmdebstrap: the essential packages, apt, passwd): $((SECONDS - started)) s"
mount -t proc proc "$system/proc"
add_user_and_lists
usr_before=$(cd "$system" && find usr | LC_ALL=C sort)

cp "$package" "$system/tmp/"
name=$(basename "$package")
started=$SECONDS
check "apt install ./$name installs it with its dependencies" in_root apt-get install -y -qq "/tmp/$name"
echo "  (the install, with its dependencies downloaded: $((SECONDS - started)) s)"

# The file list: every path of the package, against the layout.
expected="/usr/bin/zorvan-import
/usr/bin/zorvan-render
/usr/lib/lv2/zorvan.lv2/manifest.ttl
/usr/lib/lv2/zorvan.lv2/zorvan-ui.so
/usr/lib/lv2/zorvan.lv2/zorvan.so
/usr/lib/lv2/zorvan.lv2/zorvan.ttl
/usr/lib/lxvst/zorvan.so
/usr/share/doc/zorvan/changelog.gz
/usr/share/doc/zorvan/copyright
/usr/share/man/man1/zorvan-import.1.gz
/usr/share/man/man1/zorvan-render.1.gz
/usr/share/zorvan/ZORVAN.Z2S
/usr/share/zorvan/ZORVAN2.XML
/usr/share/zorvan/Zorvan/Programs/BrightPlate.xml
/usr/share/zorvan/Zorvan/Programs/Chamber44k.xml
/usr/share/zorvan/Zorvan/Programs/LevelRoom.xml
/usr/share/zorvan/Zorvan/Programs/RoomBlend.xml
/usr/share/zorvan/Zorvan/Programs/SmallRoom.xml
/usr/share/zorvan/Zorvan/Programs/SwayingRoom.xml
/usr/share/zorvan/Zorvan/Setups/Factory.xml
/usr/share/zorvan/Zorvan/Vectors/BrightPlate.wav
/usr/share/zorvan/Zorvan/Vectors/Chamber44k.wav
/usr/share/zorvan/Zorvan/Vectors/SmallRoom.wav
/usr/share/zorvan/Zorvan/Vectors/SwayBright.wav
/usr/share/zorvan/Zorvan/Vectors/SwayDark.wav"
# grep reads the whole listing: with -q it would stop at the first match
# and dpkg-deb's broken pipe would fail the test under pipefail.
if dpkg-deb -c "$package" | grep '/usr/lib/clap/' >/dev/null; then
  expected=$(printf '%s\n/usr/lib/clap/zorvan.clap' "$expected" | LC_ALL=C sort)
fi
files_of_package() { in_root dpkg -L zorvan | while read -r path; do [ -f "$system$path" ] && echo "$path"; done | LC_ALL=C sort; }
check "the installed files are the layout's" diff <(echo "$expected") <(files_of_package)
check "the binaries are stripped and bind now" bash -c '
  for f in "$0"/usr/bin/zorvan-import "$0"/usr/bin/zorvan-render "$0"/usr/lib/lxvst/zorvan.so "$0"/usr/lib/lv2/zorvan.lv2/*.so; do
    file -b "$f" | grep -q "not stripped" && { echo "$f: not stripped"; exit 1; }
    readelf -d "$f" | grep -q "BIND_NOW\|FLAGS_1.*NOW" || { echo "$f: no bind-now"; exit 1; }
  done' "$system"

# The response a user imports: two channels of decaying seeded noise.
python3 - "$system/home/musician/Hall.wav" <<'PYTHON'
import math, random, struct, sys, wave
rate, frames = 48000, 24000
rng = random.Random(7)
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(2)
    out.setsampwidth(2)
    out.setframerate(rate)
    data = bytearray()
    for n in range(frames):
        decay = math.exp(-6.0 * n / frames)
        for _ in range(2):
            data += struct.pack("<h", int(20000 * decay * rng.uniform(-1.0, 1.0)))
    out.writeframes(bytes(data))
PYTHON
in_root chown musician:musician /home/musician/Hall.wav

check "zorvan-render from /usr/bin plays the factory library (Bright Plate)" \
  as_user zorvan-render --quiet --signal demo --seconds 2 --program 1 /home/musician/plate.wav
check "the first use made the user's library from /usr/share/zorvan" \
  cmp "$system/usr/share/zorvan/ZORVAN2.XML" "$system/home/musician/.local/share/zorvan/ZORVAN2.XML"
imports_into_user_library() {
  as_user zorvan-import /home/musician/Hall.wav >"$work/import.log" 2>&1 || { cat "$work/import.log"; return 1; }
  cat "$work/import.log"
  head -1 "$work/import.log" | grep -q '^library: /home/musician/.local/share/zorvan/ (' \
    && grep -q '^location 6: "Hall"' "$work/import.log" \
    && cmp "$system/home/musician/Hall.wav" "$system/home/musician/.local/share/zorvan/Zorvan/Vectors/Hall.wav"
}
check "zorvan-import without --library writes into ~/.local/share/zorvan and says so" imports_into_user_library
imported_program_plays() {
  as_user zorvan-render --quiet --signal impulse --seconds 1 --program 6 /home/musician/hall-6.wav \
    && as_user zorvan-render --quiet --signal impulse --seconds 1 --program 0 /home/musician/room-0.wav \
    && ! cmp -s "$system/home/musician/hall-6.wav" "$system/home/musician/room-0.wav"
}
check "the imported program plays (location 6, not the factory program 0)" imported_program_plays
library_sums() { (cd "$system/home/musician/.local/share/zorvan" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }
library_before=$(library_sums)

# An upgrade: the same package as a newer version.
newer=$work/newer
dpkg-deb -R "$package" "$newer"
version=$(dpkg-deb -f "$package" Version)
sed -i "s/^Version: .*/Version: ${version}+upgrade1/" "$newer/DEBIAN/control"
dpkg-deb -b "$newer" "$system/tmp/zorvan_${version}+upgrade1_amd64.deb" >/dev/null
check "an upgrade installs over it" in_root apt-get install -y -qq "/tmp/zorvan_${version}+upgrade1_amd64.deb"
check "the upgrade kept the user's library" diff <(echo "$library_before") <(library_sums)

check "apt purge removes it" in_root apt-get purge -y -qq zorvan
check "apt autoremove --purge takes its dependencies" in_root apt-get autoremove --purge -y -qq
check "nothing is left under /usr" diff <(echo "$usr_before") <(cd "$system" && find usr | LC_ALL=C sort)
check "the user's library is untouched" diff <(echo "$library_before") <(library_sums)

echo "package install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
