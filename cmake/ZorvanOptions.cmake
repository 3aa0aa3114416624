# Common compile settings for every target of the project.
add_library(zorvan_options INTERFACE)
target_include_directories(zorvan_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(zorvan_options INTERFACE -Wall -Wextra)
# No implicit fused multiply-adds: clang contracts a * b + c by default, GCC in
# standard mode does not, and results must have the same bits under both
# (the sanitizer builds use clang; the signal code fuses where it says so).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(zorvan_options INTERFACE -ffp-contract=off)
endif()
if(ZORVAN_WERROR)
  target_compile_options(zorvan_options INTERFACE -Werror)
endif()
find_package(Threads REQUIRED)
target_link_libraries(zorvan_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

# Line tables are all a sanitizer report needs; full debug information
# costs about a third more compile time. (The sanitizer presets compile at
# -O1, as the sanitizers' authors advise: a fifth less compile time than -O2.)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(zorvan_sanitizer_debug -gline-tables-only)
else()
  set(zorvan_sanitizer_debug -g1)
endif()

# lld links the large test executables in half the time of the default linker.
find_program(ZORVAN_LLD ld.lld)
if(ZORVAN_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(ZORVAN_SANITIZE)
  string(REPLACE ";" "," sanitizers "${ZORVAN_SANITIZE}")
  add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer ${zorvan_sanitizer_debug})
  add_link_options(-fsanitize=${sanitizers})
  if(sanitizers MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(ZORVAN_BUILD_FUZZERS)
  # Libraries under fuzzing carry coverage instrumentation and the sanitizers.
  # Test executables of the same build link without libFuzzer: the sanitizer
  # runtime answers the coverage callbacks.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer ${zorvan_sanitizer_debug})
  add_link_options(-fsanitize=address,undefined)
endif()

# zorvan_add_library(<name> <sources...> [DEPS <targets...>])
function(zorvan_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC zorvan_options ${ARG_DEPS})
  if(ZORVAN_UNITY_LIBRARIES)
    # Several sources per translation unit: the standard headers each source
    # includes are parsed once per batch. A clean build compiles every
    # library three times in CI (release and both sanitizers), so this is
    # where most of its minutes go. A source whose file-local names clash
    # with a neighbour's is kept out (zorvan_keep_out_of_unity); new code
    # gives file-local helpers names that stay unique in their library.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORVAN_UNITY_LIBRARY_BATCH})
  endif()
endfunction()

# zorvan_export_only(<module target> <version script>): a plug-in module
# that exports only what the script names, everything else hidden. A
# sanitizer's runtime lives in the host executable, so its symbols are
# undefined in the module: --no-undefined only without sanitizers.
function(zorvan_export_only target version_script)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
  if(NOT ZORVAN_SANITIZE AND NOT ZORVAN_BUILD_FUZZERS)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# zorvan_keep_out_of_unity(<sources...>): sources compiled on their own in a
# unity build, because they define file-local names that another source of
# the same library defines too (a redefinition once they share a unit).
function(zorvan_keep_out_of_unity)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# zorvan_add_test(<name> LABEL <label> SOURCES <files...> DEPS <targets...>)
# One GoogleTest executable per subsystem; each test carries the folder's label.
function(zorvan_add_test name)
  cmake_parse_arguments(ARG "" "LABELS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zorvan_test_support GTest::gtest GTest::gtest_main)
  if(ZORVAN_UNITY_TESTS)
    # Several test files per translation unit: the GoogleTest headers, which
    # take most of a small test file's compile time (about four CPU seconds
    # under the sanitizers), are parsed once per batch.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORVAN_UNITY_BATCH})
  endif()
  if(ZORVAN_BUILD_FUZZERS)
    # The fuzzers' coverage instrumentation guides libFuzzer through the
    # libraries; the test code has no use for it, and it costs a sixth of a
    # test batch's compile time.
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(ZORVAN_TEST_OPTIMIZATION)
    # The test code itself (assertion macros, fixtures, references) needs no
    # more than light optimisation; the libraries under test keep the build's
    # level. Test code is two thirds of a build's compile time: with GCC a
    # test batch compiles in about a third less time at -Og than at -O1 (and
    # half of -O3's), and under clang's sanitizers in about a third of -O1's
    # time at -O0 (the asan preset), for a few seconds more test run time.
    target_compile_options(${name} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo>:${ZORVAN_TEST_OPTIMIZATION}>)
  endif()
  # One label per executable ("foundation", "foundation-threaded"): ctest -L
  # takes a regular expression, so -L threaded selects every threaded suite.
  if(ZORVAN_TEST_SHARDS GREATER 0)
    zorvan_add_test_shards(${name} "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# The executable as ZORVAN_TEST_SHARDS tests, each running every Nth of its
# test cases in one process (GoogleTest's sharding). Under the sanitizers a
# process costs about a third of a CPU second to start and end, more than
# most test cases: one process per case would double the sanitizer runs.
function(zorvan_add_test_shards name labels)
  math(EXPR last "${ZORVAN_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.shard${shard} COMMAND ${name})
    set_tests_properties(${name}.shard${shard} PROPERTIES LABELS "${labels}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ZORVAN_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()
