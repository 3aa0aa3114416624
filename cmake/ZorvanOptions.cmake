# Common compile settings for every target of the project.
add_library(zorvan_options INTERFACE)
target_include_directories(zorvan_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(zorvan_options INTERFACE -Wall -Wextra)
if(ZORVAN_WERROR)
  target_compile_options(zorvan_options INTERFACE -Werror)
endif()
find_package(Threads REQUIRED)
target_link_libraries(zorvan_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

if(ZORVAN_SANITIZE)
  string(REPLACE ";" "," sanitizers "${ZORVAN_SANITIZE}")
  add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${sanitizers})
  if(sanitizers MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(ZORVAN_BUILD_FUZZERS)
  # Libraries under fuzzing carry coverage instrumentation and the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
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
  # One label per executable ("foundation", "foundation-threaded"): ctest -L
  # takes a regular expression, so -L threaded selects every threaded suite.
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
