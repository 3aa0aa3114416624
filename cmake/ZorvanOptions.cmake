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
# costs clang about a third more compile time.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(zorvan_sanitizer_debug -gline-tables-only)
else()
  set(zorvan_sanitizer_debug -g)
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
endfunction()

# zorvan_add_test(<name> LABEL <label> SOURCES <files...> DEPS <targets...>)
# One GoogleTest executable per subsystem; each test carries the folder's label.
function(zorvan_add_test name)
  cmake_parse_arguments(ARG "" "LABELS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zorvan_test_support GTest::gtest GTest::gtest_main)
  if(ZORVAN_UNITY_TESTS)
    # Several test files per translation unit: the GoogleTest headers, which
    # take most of a test file's compile time, are parsed once per batch.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORVAN_UNITY_BATCH})
  endif()
  # One label per executable ("foundation", "foundation-threaded"): ctest -L
  # takes a regular expression, so -L threaded selects every threaded suite.
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
