#!/usr/bin/env bash
# Sourced before a release tree is configured whose binaries go into the
# package (tools/run-tests.sh, tools/make-deb.sh): sets
# debian_hardening_cmake_options, the cache settings that give CMake
# Debian's build flags (dpkg-buildflags) with every hardening feature
# (_FORTIFY_SOURCE, stack protector, format checks, relro and bind-now,
# PIE). Given as cache settings rather than CFLAGS and friends, so that a
# tree configured before takes them too; CMake has no CPPFLAGS, so the
# preprocessor's flags join the compilers'. -g and -O2 are taken off: the
# build type gives the optimisation, and the package carries no debug
# symbols.
debian_hardening_cmake_options=()
if command -v dpkg-buildflags >/dev/null 2>&1; then
  debian_flag() {
    DEB_BUILD_MAINT_OPTIONS="hardening=+all" DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2" \
      dpkg-buildflags --get "$1"
  }
  debian_hardening_cmake_options=(
    "-DCMAKE_C_FLAGS=$(debian_flag CFLAGS) $(debian_flag CPPFLAGS)"
    "-DCMAKE_CXX_FLAGS=$(debian_flag CXXFLAGS) $(debian_flag CPPFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(debian_flag LDFLAGS)"
    "-DCMAKE_SHARED_LINKER_FLAGS=$(debian_flag LDFLAGS)"
    "-DCMAKE_MODULE_LINKER_FLAGS=$(debian_flag LDFLAGS)")
  unset -f debian_flag
fi
