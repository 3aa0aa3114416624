#!/usr/bin/env bash
# Makes the Debian package zorvan_VERSION_amd64.deb from a release build:
#
#   bash tools/make-deb.sh BUILD [OUTDIR]      (OUTDIR: default BUILD/package)
#
# BUILD is a release tree configured with Debian's hardening flags
# (tools/debian-build-flags.sh; tools/run-tests.sh configures build/release
# so, and this script configures BUILD so when it does not exist yet). The
# package's targets are built in it, then debhelper packs them (debian/:
# stripped binaries, dependencies computed by dpkg-shlibdeps, the manual
# pages, copyright and changelog) in a staging folder inside BUILD, so the
# source tree is never written. debhelper rather than CPack: dh_strip,
# dh_shlibdeps, dh_installman, dh_installchangelogs, dh_compress and
# dh_fixperms give what Debian's policy and lintian expect without our
# restating each rule. Prints the package's path as its last line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_arg=${1:?usage: make-deb.sh BUILD [OUTDIR]}

for tool in dh dpkg-buildflags dpkg-shlibdeps fakeroot; do
  command -v "$tool" >/dev/null || { echo "make-deb.sh: $tool is missing (apt-get install debhelper dpkg-dev fakeroot)" >&2; exit 1; }
done

if [ ! -f "$build_arg/CMakeCache.txt" ]; then
  source "$root/tools/debian-build-flags.sh"
  cmake -S "$root" -B "$build_arg" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVAN_WERROR=ON \
    -DZORVAN_BUILD_TESTS=OFF -DZORVAN_BUILD_BENCH=OFF "${debian_hardening_cmake_options[@]}" >/dev/null
fi
build="$(cd "$build_arg" && pwd)"
out="$(mkdir -p "${2:-$build/package}" && cd "${2:-$build/package}" && pwd)"

# What ships must be built with the hardening flags.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
for needed in "CMAKE_CXX_FLAGS:-D_FORTIFY_SOURCE=2" "CMAKE_CXX_FLAGS:-fstack-protector-strong" \
              "CMAKE_SHARED_LINKER_FLAGS:-z,now" "CMAKE_MODULE_LINKER_FLAGS:-z,now" "CMAKE_EXE_LINKER_FLAGS:-z,now"; do
  key=${needed%%:*} flag=${needed#*:}
  if [[ " $(cache_value "$key") " != *"$flag"* ]]; then
    echo "make-deb.sh: $build was configured without Debian's hardening flags ($key lacks $flag):" >&2
    echo "  configure it with them (source tools/debian-build-flags.sh; cmake ... \"\${debian_hardening_cmake_options[@]}\"), or give a new folder" >&2
    exit 1
  fi
done
if [ "$(cache_value CMAKE_BUILD_TYPE)" != Release ]; then
  echo "make-deb.sh: $build is not a release build" >&2
  exit 1
fi

version=$(cd "$root" && dpkg-parsechangelog -S Version)
project_version=$(cache_value CMAKE_PROJECT_VERSION)
if [ "$version" != "$project_version" ]; then
  echo "make-deb.sh: debian/changelog is at $version, the project at $project_version: add a changelog entry" >&2
  exit 1
fi

targets=(zorvan zorvan_lv2_bundle zorvan-render zorvan-import factory_skin)
# The CLAP plug-in, once the tree has it.
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^clap/zorvan\.clap:'; then
  targets+=(clap/zorvan.clap)
fi
cmake --build "$build" --target "${targets[@]}"

staging="$build/package-staging"
rm -rf "$staging"
mkdir -p "$staging/docs"
cp -R "$root/debian" "$staging/"
cp -R "$root/docs/man" "$staging/docs/"
rm -f "$out"/zorvan_"$version"_*.deb
(
  cd "$staging"
  export ZORVAN_BUILD="$build" ZORVAN_SOURCE="$root" ZORVAN_DEB_DESTDIR="$out"
  export SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp)
  fakeroot debian/rules binary
) >"$build/package-build.log" 2>&1 || { cat "$build/package-build.log" >&2; echo "make-deb.sh: debhelper failed" >&2; exit 1; }
package="$out/zorvan_${version}_amd64.deb"
[ -f "$package" ] || { echo "make-deb.sh: $package was not made" >&2; exit 1; }
echo "$package"
