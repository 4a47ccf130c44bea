# What `cmake --install` adds beside the tool: the CMake package (Tavril::pack
# and tavril_add_launcher) and, on Linux, the man page. The package finds the
# tool relative to itself, so an installed tree can be moved.
include(CMakePackageConfigHelpers)
if(CMAKE_CROSSCOMPILING)
  # Beside tavril-pack.exe at the top of the archive: <prefix>/cmake is where
  # find_package looks on Windows.
  set(TAVRIL_TOOL_PATH tavril-pack.exe)
  set(tavril_package_destination cmake)
else()
  set(TAVRIL_TOOL_PATH bin/tavril-pack)
  set(tavril_package_destination share/cmake/Tavril)
endif()
set(tavril_package_build ${CMAKE_BINARY_DIR}/package)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/package/TavrilConfig.cmake.in
  ${tavril_package_build}/TavrilConfig.cmake
  INSTALL_DESTINATION ${tavril_package_destination}
  PATH_VARS TAVRIL_TOOL_PATH
  NO_SET_AND_CHECK_MACRO NO_CHECK_REQUIRED_COMPONENTS_MACRO)
# The tool runs on the build machine, whatever the application's target.
write_basic_package_version_file(${tavril_package_build}/TavrilConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${tavril_package_build}/TavrilConfig.cmake ${tavril_package_build}/TavrilConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/package/TavrilLauncher.cmake ${CMAKE_SOURCE_DIR}/cmake/package/TavrilStage.cmake
              ${CMAKE_SOURCE_DIR}/cmake/package/TavrilPack.cmake
        DESTINATION ${tavril_package_destination})

if(NOT CMAKE_CROSSCOMPILING)
  # The man page's SEE ALSO names the documents where they are installed:
  # Debian's package renames the folder and compresses them
  # (packaging/make-deb.sh), an archive or cmake --install keeps them as
  # they are below its prefix.
  set(TAVRIL_DOC_LAYOUT archive CACHE STRING "where the man page says the documents are: archive or debian")
  if(TAVRIL_DOC_LAYOUT STREQUAL "debian")
    set(TAVRIL_MAN_SEE_ALSO [=[.ad l
.I /usr/share/doc/tavril\-pack/README.md.gz
(the whole guide: CMake, signing, the security model),
.IR /usr/share/doc/tavril\-pack/copyright ,
.IR /usr/share/doc/tavril\-pack/THIRD\-PARTY\-NOTICES.txt.gz ,
.IR /usr/share/cmake/Tavril/
(the CMake package);]=])
  elseif(TAVRIL_DOC_LAYOUT STREQUAL "archive")
    set(TAVRIL_MAN_SEE_ALSO [=[.ad l
.I share/doc/tavril/README.md
(the whole guide: CMake, signing, the security model),
.IR share/doc/tavril/LICENSE ,
.IR share/doc/tavril/THIRD\-PARTY\-NOTICES.txt ,
.IR share/cmake/Tavril/
(the CMake package), each below the folder that holds this page's
.IR share/man ;]=])
  else()
    message(FATAL_ERROR "TAVRIL_DOC_LAYOUT is archive or debian, not ${TAVRIL_DOC_LAYOUT}")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/tavril-pack.1.in ${CMAKE_BINARY_DIR}/tavril-pack.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tavril-pack.1 DESTINATION share/man/man1)
endif()
