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

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/InstallFiles.cmake")

if(NOT EXISTS "${ZORVAN_MODULE_FILE}")
  message(FATAL_ERROR "${ZORVAN_MODULE_FILE} is missing: build the target zorvan first")
endif()

if(NOT EXISTS "${ZORVAN_FACTORY_SKIN}")
  message(FATAL_ERROR "${ZORVAN_FACTORY_SKIN} is missing: build the target factory_skin first")
endif()
zorvan_install_replacing("${ZORVAN_MODULE_FILE}" "${destination}/zorvan.so")
# The skin's package beside the module, where the factory setup names it.
get_filename_component(skin_name "${ZORVAN_FACTORY_SKIN}" NAME)
zorvan_install_replacing("${ZORVAN_FACTORY_SKIN}" "${destination}/${skin_name}")

zorvan_install_factory_library("${ZORVAN_FACTORY_FOLDER}" "${destination}")
