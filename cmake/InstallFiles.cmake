# Functions of the install steps `cmake --install` runs (plugin/, lv2/ and
# clap/): a file written under a temporary name beside its target and
# renamed over it, so that a host that has the old file mapped keeps it and
# the next load finds the new one whole.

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

# Our own files (a module, the factory skin): a newer build replaces them.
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

# The factory library's files (folder factory_folder) under destination; a
# setup or library file already there is the user's and is kept.
function(zorvan_install_factory_library factory_folder destination)
  set(manifest ${CMAKE_INSTALL_MANIFEST_FILES})
  file(GLOB_RECURSE factory_files RELATIVE "${factory_folder}" "${factory_folder}/*")
  list(SORT factory_files)
  foreach(file IN LISTS factory_files)
    set(target "${destination}/${file}")
    if(EXISTS "${target}" OR IS_SYMLINK "${target}")
      message(STATUS "Kept: ${target}")
    else()
      message(STATUS "Installing: ${target}")
      zorvan_install_by_rename("${factory_folder}/${file}" "${target}")
      list(APPEND manifest "${target}")
    endif()
  endforeach()
  set(CMAKE_INSTALL_MANIFEST_FILES ${manifest} PARENT_SCOPE)
endfunction()
