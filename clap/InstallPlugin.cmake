# Run by `cmake --install`: puts the CLAP plug-in zorvan.clap and the
# factory library it is made from into ~/.clap/ (CLAP's folder of the
# user's plug-ins), or beside the VST module under the prefix given
# (--prefix DIR: DIR/zorvan.clap, sharing the VST module's factory library
# there).
#
# Expects ZORVAN_CLAP_FILE (the built zorvan.clap), ZORVAN_FACTORY_FOLDER
# (assets/factory/), ZORVAN_FACTORY_SKIN (the factory skin's package) and
# ZORVAN_DEFAULT_PREFIX (the prefix the build chose when none was given).
# As for the VST module: the plug-in and the skin are written beside the
# old ones and renamed over them (a host that has the old one loaded keeps
# running it), a setup or library file already there is kept. The plug-in
# itself runs on the user's data folder ($XDG_DATA_HOME/zorvan/), made from
# this factory library on first use.

if(CMAKE_INSTALL_PREFIX STREQUAL ZORVAN_DEFAULT_PREFIX AND DEFINED ENV{HOME})
  set(destination "$ENV{DESTDIR}$ENV{HOME}/.clap")
else()
  set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/InstallFiles.cmake")

foreach(needed "${ZORVAN_CLAP_FILE}" "${ZORVAN_FACTORY_SKIN}")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "${needed} is missing: build the target zorvan_clap_plugin first")
  endif()
endforeach()
zorvan_install_replacing("${ZORVAN_CLAP_FILE}" "${destination}/zorvan.clap")
get_filename_component(skin_name "${ZORVAN_FACTORY_SKIN}" NAME)
zorvan_install_replacing("${ZORVAN_FACTORY_SKIN}" "${destination}/${skin_name}")
zorvan_install_factory_library("${ZORVAN_FACTORY_FOLDER}" "${destination}")
