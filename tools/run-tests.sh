#!/usr/bin/env bash
# Builds and runs every test: the release build, one clang build with
# AddressSanitizer + UndefinedBehaviorSanitizer whose libraries also carry
# the fuzzers' coverage (its test executables and its libFuzzer targets come
# from one compile of the libraries), the fuzz targets over their corpora and
# for a short time each, and the ThreadSanitizer build of the threaded suites;
# after the release tests, the conformance matrix of our own host
# (tools/conformance-matrix.sh) and the release module and LV2 bundle in
# Ardour (tools/host-acceptance.sh).
# Installs the Debian packages it needs first (run as root on Debian 12).
# Each phase starts with a line "=== <phase> ===", which tools/ci-cost.sh
# times.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang pkg-config ccache libgtest-dev libgmock-dev
          libbenchmark-dev libfftw3-dev libsnappy-dev libsndfile1-dev libsamplerate0-dev libzita-convolver-dev libclang-rt-14-dev lld
          sox locales-all
          libx11-dev libpng-dev xvfb xauth xdotool x11-apps imagemagick
          lv2-dev liblilv-dev lilv-utils sordi libsuil-dev jalv jackd2
          libdbus-1-dev dbus-daemon zenity pcmanfm xclip)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "=== packages ==="
  source tools/apt-install.sh
  apt_install "run-tests" "${missing[@]}"
fi

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zorvan-ccache}"
# Relative paths in the cache key, so that another clone of the project hits.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CTEST_OUTPUT_ON_FAILURE=1

# The X11 window's tests (gui-x11), the editor's keyboard tests (editor-x11)
# and the LV2 panel in hosts (lv2-x11: our lilv/suil host, and jalv on jackd's
# dummy driver outside the sanitizer builds) skip without a display: they run
# under Xvfb, one at a time (they share the server's pointer and keyboard).
run_x11_tests() {
  local preset=$1
  echo "=== ${preset} x11 tests under Xvfb ==="
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$preset" -L x11 --timeout 300
}

# The benchmarks are left out: CI runs no benchmark, and their compile time
# is better spent on the sanitizer builds (the release preset builds them).
# Each test executable runs as six processes (GoogleTest sharding, as in the
# sanitizer presets), not one per test case: starting 1,700 processes took
# more than half of the release tests' time. The release preset goes back to
# one CTest test per case on its next configure.
echo "=== release build ==="
cmake --preset release -DZORVAN_BUILD_BENCH=OFF -DZORVAN_TEST_SHARDS=6 >/dev/null
cmake --build --preset release -j "$jobs"
echo "=== release tests ==="
ctest --preset release -j "$jobs" --timeout 600 -LE x11
run_x11_tests release

# Our own host drives the release module through the rate, block and
# program-change matrix (tools/conformance-matrix.sh).
echo "=== conformance matrix ==="
bash tools/conformance-matrix.sh build/release

# A real host, Ardour, loads the release module and the LV2 bundle headless;
# the script installs Ardour when it is missing.
echo "=== host acceptance (Ardour) ==="
bash tools/host-acceptance.sh build/release

echo "=== asan build (tests and fuzz targets) ==="
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
echo "=== asan tests ==="
ctest --preset asan -j "$jobs" --timeout 900 -LE x11
run_x11_tests asan

echo "=== fuzzing ==="
FUZZ_SECONDS="${FUZZ_SECONDS:-5}" FUZZ_JOBS="$jobs" bash tools/run-fuzzers.sh build/asan

# ThreadSanitizer runs the threaded suites only, so it builds only them.
echo "=== tsan build (threaded suites) ==="
cmake --preset tsan >/dev/null
mapfile -t threaded_targets < <(cmake --build --preset tsan --target help | sed -n 's/^\([a-z0-9_]*_threaded_tests\):.*/\1/p')
cmake --build --preset tsan -j "$jobs" --target "${threaded_targets[@]}"
echo "=== tsan tests ==="
# Under an X server: the LV2 instance's threaded suite opens its panel in a window.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset tsan -j "$jobs" --timeout 900

echo "=== done ==="
echo "all test suites passed"
