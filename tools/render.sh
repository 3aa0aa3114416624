#!/usr/bin/env bash
# Renders audio through the plug-in's factory programs:
#
#   bash tools/render.sh [zorvan-render options] OUTPUT.wav
#
# Installs the Debian packages the build needs (as root, on Debian 12), builds
# the release module and zorvan-render only, then renders with the options
# given (relative paths are taken from the calling folder). Without --in or
# --signal, a 4-s seeded demo signal (clicks, then a tone, then 1.5 s of
# silence) is rendered; without --program or --chunk, through the program the
# plug-in loads at start (the factory list's location 0, Small Room); an input
# file without --tail is followed by the tail the plug-in declares (its
# longest kernel; zorvan-render's default), so that the reverberation ends in
# the output. Ends with zorvan-render's exit code (zorvan-render --help lists
# the options and codes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(cmake ninja-build g++ pkg-config ccache libfftw3-dev libsnappy-dev libpng-dev libsndfile1-dev libsamplerate0-dev
          libgtest-dev libgmock-dev libx11-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "render.sh: missing Debian packages: ${missing[*]}" >&2
    echo "install them as root (apt-get install ${missing[*]}) or run this script as root" >&2
    exit 1
  fi
  echo "=== packages ===" >&2
  source "$root/tools/apt-install.sh"
  apt_install "render.sh" "${missing[@]}" >&2
fi

echo "=== build (release: zorvan, zorvan-render) ===" >&2
(
  cd "$root"
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zorvan-ccache}" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  # As tools/run-tests.sh configures it: one release tree for both.
  cmake --preset release -DZORVAN_BUILD_BENCH=OFF >/dev/null
  cmake --build --preset release -j "$(nproc)" --target zorvan zorvan-render
) >&2

has_option() {
  local wanted
  for wanted in "${@:2}"; do
    case " $1 " in *" $wanted "*) return 0 ;; esac
  done
  return 1
}
arguments=("$@")
given=" ${arguments[*]-} "
defaults=()
if ! has_option "$given" --in --signal --help -h; then
  defaults+=(--signal demo:1 --seconds 4)
fi

echo "=== render ===" >&2
exec "$root/build/release/tools/host/zorvan-render" "${defaults[@]}" "${arguments[@]}"
