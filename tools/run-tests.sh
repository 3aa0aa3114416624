#!/usr/bin/env bash
# Builds and runs every test: the release build, the AddressSanitizer +
# UndefinedBehaviorSanitizer build, the ThreadSanitizer build of the
# threaded suites, and the fuzz targets over their corpora.
# Installs the Debian packages it needs first (run as root on Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang pkg-config ccache libgtest-dev libgmock-dev
          libbenchmark-dev libfftw3-dev libsnappy-dev libzita-convolver-dev libclang-rt-14-dev
          sox locales-all
          libx11-dev libpng-dev xvfb xauth xdotool x11-apps imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zorvan-ccache}"
# Relative paths in the cache key, so that another clone of the project hits.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CTEST_OUTPUT_ON_FAILURE=1

run_preset() {
  local preset=$1; shift
  echo "=== ${preset} build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

run_preset release
ctest --preset release -j "$jobs" --timeout 600

run_preset asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs" --timeout 900

# ThreadSanitizer runs the threaded suites only, so it builds only them.
echo "=== tsan build ==="
cmake --preset tsan >/dev/null
mapfile -t threaded_targets < <(cmake --build --preset tsan --target help | sed -n 's/^\([a-z_]*_threaded_tests\):.*/\1/p')
cmake --build --preset tsan -j "$jobs" --target "${threaded_targets[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan -j "$jobs" --timeout 900

# The X11 window's tests (label gui-x11) and the editor's keyboard tests
# (editor-x11) skip without a display: they run here under Xvfb, in the
# release and the ASan builds, one at a time (they share the server's
# pointer and keyboard).
for preset in release asan; do
  echo "=== gui-x11 tests under Xvfb (${preset}) ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$preset" -L x11 --timeout 300
done

if [ -d fuzz ] && [ -f fuzz/CMakeLists.txt ] && grep -q '^zorvan_add_fuzzer *(' fuzz/CMakeLists.txt; then
  run_preset fuzz
  FUZZ_SECONDS="${FUZZ_SECONDS:-30}" bash tools/run-fuzzers.sh build/fuzz
fi
echo "all test suites passed"
