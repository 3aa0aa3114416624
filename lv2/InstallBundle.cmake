# Run by `cmake --install`: puts the LV2 bundle zorvan.lv2/ into ~/.lv2/, or
# beside the VST module under the prefix given (--prefix DIR: DIR/zorvan.lv2/).
#
# Expects ZORVAN_LV2_BUNDLE (the built bundle) and ZORVAN_DEFAULT_PREFIX (the
# prefix the build chose when none was given). The bundle holds only our own
# files (the user's programs live in the XDG data folder), so every file is
# replaced; each is written beside the old one and renamed over it, so a
# host that has the old module loaded keeps running it and the next load
# finds the new one whole.

if(CMAKE_INSTALL_PREFIX STREQUAL ZORVAN_DEFAULT_PREFIX AND DEFINED ENV{HOME})
  set(lv2_folder "$ENV{DESTDIR}$ENV{HOME}/.lv2")
else()
  set(lv2_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
endif()
set(bundle_target "${lv2_folder}/zorvan.lv2")

foreach(needed zorvan.so zorvan-ui.so manifest.ttl zorvan.ttl factory/ZORVAN2.XML)
  if(NOT EXISTS "${ZORVAN_LV2_BUNDLE}/${needed}")
    message(FATAL_ERROR "${ZORVAN_LV2_BUNDLE}/${needed} is missing: build the target zorvan_lv2_bundle first")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/InstallFiles.cmake")

file(GLOB_RECURSE bundle_files RELATIVE "${ZORVAN_LV2_BUNDLE}" "${ZORVAN_LV2_BUNDLE}/*")
list(SORT bundle_files)
foreach(file IN LISTS bundle_files)
  zorvan_install_replacing("${ZORVAN_LV2_BUNDLE}/${file}" "${bundle_target}/${file}")
endforeach()
