#!/usr/bin/env bash
# Builds and runs every test: the release build, one clang build with
# AddressSanitizer + UndefinedBehaviorSanitizer whose libraries also carry
# the fuzzers' coverage (its test executables and its libFuzzer targets come
# from one compile of the libraries), the fuzz targets over their corpora and
# for a short time each, and the ThreadSanitizer build of the threaded suites;
# after the release tests, the conformance matrix of our own host
# (tools/conformance-matrix.sh), the release module and LV2 bundle in
# Ardour (tools/host-acceptance.sh), and the Debian package made from the
# release build (tools/make-deb.sh), checked by lintian and installed, used
# and purged in a clean Debian 12 (tools/package-install-check.sh).
# Installs the Debian packages it needs first (run as root on Debian 12).
# Each phase starts with a line "=== <phase> ===", which tools/ci-cost.sh
# times.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang pkg-config ccache libgtest-dev libgmock-dev
          libbenchmark-dev libfftw3-dev libsnappy-dev libsndfile1-dev libsamplerate0-dev libzita-convolver-dev libclang-rt-14-dev lld
          sox locales-all
          libx11-dev libpng-dev xvfb xauth xdotool x11-apps x11-utils imagemagick
          lv2-dev liblilv-dev lilv-utils sordi libsuil-dev jalv jackd2
          libdbus-1-dev dbus-daemon zenity pcmanfm xclip xdg-desktop-portal xdg-desktop-portal-gtk
          man-db dpkg-dev debhelper fakeroot lintian mmdebstrap file binutils
          qtractor python3 llvm-14)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
source tools/apt-install.sh
# Without the packages' recommendations: a third fewer packages to fetch
# and unpack (738 in place of 1058 on a fresh Debian 12). What the tests
# use of them is named above: python3 (the hosts' scripts) and llvm-14
# (llvm-symbolizer, for the sanitizers' reports), which clang recommends.
if [ ${#missing[@]} -gt 0 ]; then
  echo "=== packages ==="
  apt_install "run-tests" --no-install-recommends "${missing[@]}"
fi
# Ardour, for the host acceptance only: installed while the release build
# runs (mostly a download: it costs the build little).
late_packages=(ardour libjemalloc2)
late_missing=()
for p in "${late_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || late_missing+=("$p")
done
late_install=
mkdir -p build
if [ ${#late_missing[@]} -gt 0 ]; then
  apt_install "run-tests (Ardour)" --no-install-recommends "${late_missing[@]}" >build/late-packages.log 2>&1 &
  late_install=$!
fi

jobs=$(nproc)
# The release and ASan test runs keep twice as many suites going as there
# are cores: a quarter of a suite's time is spent waiting (for its child
# processes, the threads it starts, the files it syncs), and on two cores
# the release suites take a quarter less time at four at once than at two.
test_jobs=$((2 * jobs))
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zorvan-ccache}"
# Relative paths in the cache key, so that another clone of the project hits.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CTEST_OUTPUT_ON_FAILURE=1

# A run that stops early takes down what it started in the background (the
# ThreadSanitizer build, the install check, the X11 suites) with their
# children, so nothing of it goes on writing after the run.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap 'for job in $(jobs -p); do kill_tree "$job"; done' EXIT

# wait_for_job PID LOG [LINES]: waits for a job started in the background,
# prints its log (its last LINES lines when given) and fails as it failed.
wait_for_job() {
  local status=0
  wait "$1" || status=$?
  if [ -n "${3:-}" ]; then tail -n "$3" "$2"; else cat "$2"; fi
  return "$status"
}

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
# Configured with Debian's hardening flags, as the package is built: the
# tests run the binaries the package ships.
echo "=== release build ==="
source tools/debian-build-flags.sh
cmake --preset release -DZORVAN_BUILD_BENCH=OFF -DZORVAN_TEST_SHARDS=6 "${debian_hardening_cmake_options[@]}" >/dev/null
cmake --build --preset release -j "$jobs"
# ThreadSanitizer runs the threaded suites only, so it builds only them. Its
# build starts here at the lowest priority and runs beside everything up to
# its tests: it takes the processor time the test runs leave while they
# wait (a quarter of theirs, and most of the hosts'), and gives it back the
# moment they want it.
build_tsan() {
  cmake --preset tsan >/dev/null
  local threaded_targets
  mapfile -t threaded_targets < <(cmake --build --preset tsan --target help | sed -n 's/^\([a-z0-9_]*_threaded_tests\):.*/\1/p')
  nice -n 19 cmake --build --preset tsan -j "$jobs" --target "${threaded_targets[@]}"
}
build_tsan >build/tsan-build.log 2>&1 &
tsan_build=$!

# The release build's X11 suites are mostly waits for a window, a click, a
# dialog or a host to settle (the installed panel's walk, the desktop's
# portal given up, the LV2 hosts): they run beside the release tests, the
# conformance matrix and the host acceptance, on their own X server, and
# are waited for after them.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset release -L x11 --timeout 300 >build/release-x11-tests.log 2>&1 &
release_x11=$!

echo "=== release tests ==="
ctest --preset release -j "$test_jobs" --timeout 600 -LE x11

# Our own host drives the release module through the rate, block and
# program-change matrix (tools/conformance-matrix.sh).
echo "=== conformance matrix ==="
bash tools/conformance-matrix.sh build/release

# A real host, Ardour, loads the release module and the LV2 bundle headless;
# the script installs Ardour when it is missing.
echo "=== host acceptance (Ardour) ==="
if [ -n "$late_install" ] && ! wait "$late_install"; then
  cat build/late-packages.log
  exit 1
fi
bash tools/host-acceptance.sh build/release

echo "=== release x11 tests (waited for) ==="
wait_for_job "$release_x11" build/release-x11-tests.log

# The package from the release build: lintian finds no error and no
# warning in it; then it is installed with apt into a clean Debian 12,
# used by an unprivileged user, upgraded and purged.
echo "=== package ==="
package=$(bash tools/make-deb.sh build/release | tail -n 1)
lintian --fail-on error,warning "$package"
echo "lintian: no error, no warning in $(basename "$package")"
# The install check is mostly downloads (a clean Debian 12, the package's
# dependencies): it runs while the sanitizer build compiles, and is waited
# for after it.
bash tools/package-install-check.sh "$package" >build/package-install-check.log 2>&1 &
install_check=$!

echo "=== asan build (tests and fuzz targets) ==="
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
echo "=== package install check (waited for) ==="
wait_for_job "$install_check" build/package-install-check.log

echo "=== asan tests ==="
# Under the sanitizers the factory programs' acoustic oracles (loudness and
# headroom, magnitude responses at the host rates, the moving programs'
# rates) would measure the numbers the release tests measure, through
# renders of the same programs that FactoryRender, SilenceSkip and the
# factory save round trips run under the sanitizers: the release build
# alone runs them (a fifth of the sanitizer tests' processor time).
GTEST_FILTER='-FactoryPrograms.*' ctest --preset asan -j "$test_jobs" --timeout 900 -LE x11
run_x11_tests asan

echo "=== fuzzing ==="
FUZZ_SECONDS="${FUZZ_SECONDS:-5}" FUZZ_JOBS="$jobs" bash tools/run-fuzzers.sh build/asan

echo "=== tsan build (threaded suites, waited for) ==="
wait_for_job "$tsan_build" build/tsan-build.log 40
echo "=== tsan tests ==="
# Under an X server: the LV2 instance's threaded suite opens its panel in a window.
# As many suites as cores here, as in every run measured so far: under
# ThreadSanitizer each suite's threads keep its share of the cores busy.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset tsan -j "$jobs" --timeout 900

echo "=== done ==="
echo "all test suites passed"
