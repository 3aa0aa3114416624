# Run by `cmake --install`: puts the module and the factory library into the
# plug-in folder (the install prefix, ~/.vst unless told otherwise).
#
# Expects ZORVAN_MODULE_FILE (the built zorvan.so), ZORVAN_FACTORY_FOLDER
# (assets/factory/) and ZORVAN_FACTORY_SKIN (the factory skin's package). A
# host may have the module loaded and the user may have edited the setup or
# saved programs, so:
# - the module and the skin package are written beside the old ones and
#   renamed over them: a running host keeps the file it mapped, the next
#   load finds the new one whole;
# - a setup or library file already there is kept as it is;
# - every file is written under a temporary name first, so no host ever
#   reads half a file.

set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# Copies source to target through a temporary file beside target.
function(zorvan_install_by_rename source target)
  get_filename_component(folder "${target}" DIRECTORY)
  get_filename_component(name "${target}" NAME)
  file(MAKE_DIRECTORY "${folder}")
  string(RANDOM LENGTH 8 suffix)
  set(temporary "${folder}/.${name}.installing-${suffix}")
  file(COPY_FILE "${source}" "${temporary}" RESULT copied)
  if(NOT copied STREQUAL "0")
    file(REMOVE "${temporary}")
    message(FATAL_ERROR "Cannot write ${temporary}: ${copied}")
  endif()
  file(RENAME "${temporary}" "${target}" RESULT renamed)
  if(NOT renamed STREQUAL "0")
    file(REMOVE "${temporary}")
    message(FATAL_ERROR "Cannot rename ${temporary} to ${target}: ${renamed}")
  endif()
endfunction()

if(NOT EXISTS "${ZORVAN_MODULE_FILE}")
  message(FATAL_ERROR "${ZORVAN_MODULE_FILE} is missing: build the target zorvan first")
endif()

# Our own files (the module, the factory skin): a newer build replaces them.
function(zorvan_install_replacing source target)
  set(manifest ${CMAKE_INSTALL_MANIFEST_FILES})
  list(APPEND manifest "${target}")
  set(CMAKE_INSTALL_MANIFEST_FILES ${manifest} PARENT_SCOPE)
  if(EXISTS "${target}" AND NOT IS_DIRECTORY "${target}")
    file(SHA256 "${source}" new_hash)
    file(SHA256 "${target}" old_hash)
    if(new_hash STREQUAL old_hash)
      message(STATUS "Up-to-date: ${target}")
      return()
    endif()
  endif()
  message(STATUS "Installing: ${target}")
  zorvan_install_by_rename("${source}" "${target}")
endfunction()

if(NOT EXISTS "${ZORVAN_FACTORY_SKIN}")
  message(FATAL_ERROR "${ZORVAN_FACTORY_SKIN} is missing: build the target factory_skin first")
endif()
zorvan_install_replacing("${ZORVAN_MODULE_FILE}" "${destination}/zorvan.so")
# The skin's package beside the module, where the factory setup names it.
get_filename_component(skin_name "${ZORVAN_FACTORY_SKIN}" NAME)
zorvan_install_replacing("${ZORVAN_FACTORY_SKIN}" "${destination}/${skin_name}")

file(GLOB_RECURSE factory_files RELATIVE "${ZORVAN_FACTORY_FOLDER}" "${ZORVAN_FACTORY_FOLDER}/*")
list(SORT factory_files)
foreach(file IN LISTS factory_files)
  set(target "${destination}/${file}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    message(STATUS "Kept: ${target}")
  else()
    message(STATUS "Installing: ${target}")
    zorvan_install_by_rename("${ZORVAN_FACTORY_FOLDER}/${file}" "${target}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
  endif()
endforeach()
