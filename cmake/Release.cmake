# What a release of tavril-pack holds, for `cmake --install` and for CPack:
# the tool, the README, the LICENSE and the notices of everything linked
# statically into the tool and into the launcher image it carries.
#
#   out/host: tavril-<version>-linux-x86_64.tar.gz  (bin/, share/doc/tavril/)
#   out/win:  tavril-<version>-windows-x86_64.zip   (tavril-pack.exe and the
#             documents side by side)

# The notices come from the licence files of the very packages and sources
# that were linked, so they stay true when those change.
set(TAVRIL_ZSTD_SOURCE "${CMAKE_SOURCE_DIR}/out/deps/zstd-src/tree")
set(tavril_notices
  "zstd (Debian's libzstd source package: the compressor in tavril-pack, the decoder in every launcher)"
  "${TAVRIL_ZSTD_SOURCE}/LICENSE"
  "zlib (crc32 in tavril-pack and in every launcher)"
  "/usr/share/doc/libz-mingw-w64-dev/copyright"
  "expat (Debian's expat source package: the manifest check in tavril-pack)"
  "${CMAKE_SOURCE_DIR}/out/deps/expat-src/tree/expat/COPYING"
  "CLI11 (tavril-pack's command line)"
  "/usr/share/doc/libcli11-dev/copyright"
  "nlohmann-json (tavril-pack's --list --json)"
  "/usr/share/doc/nlohmann-json3-dev/copyright"
  "mingw-w64 runtime, winpthreads included (tavril-pack.exe and every launcher)"
  "/usr/share/doc/mingw-w64-common/copyright"
  "GCC runtime libraries, libgcc and libstdc++, under the GCC Runtime Library Exception (tavril-pack and every launcher)"
  "/usr/share/doc/gcc-mingw-w64-base/copyright")
set(TAVRIL_NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
string(CONCAT text "Third-party software in tavril-pack ${PROJECT_VERSION} and in the launchers it writes\n"
         "=====================================================================================\n\n"
         "tavril-pack is linked statically, and so is the launcher image that it carries and\n"
         "places in every launcher. These are the components in them, each with its licence.\n")
list(LENGTH tavril_notices count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET tavril_notices ${i} title)
  list(GET tavril_notices ${j} file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "licence file missing: ${file} (cmake/install-deps.sh installs it)")
  endif()
  file(READ "${file}" licence)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  string(APPEND text "\n\n--------------------------------------------------------------------------\n"
                     "${title}\n(${file})\n"
                     "--------------------------------------------------------------------------\n\n"
                     "${licence}")
endforeach()
file(WRITE ${TAVRIL_NOTICES} "${text}")

if(CMAKE_CROSSCOMPILING)
  set(tavril_doc_destination .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavril-${PROJECT_VERSION}-windows-x86_64)
else()
  set(tavril_doc_destination share/doc/tavril)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME tavril-${PROJECT_VERSION}-linux-x86_64)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${TAVRIL_NOTICES}
        DESTINATION ${tavril_doc_destination})

set(CPACK_PACKAGE_NAME tavril)
set(CPACK_PACKAGE_VENDOR "The Tavril authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tavril-pack: ships a Windows application as one executable file")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_SOURCE_DIR}/out/release)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
include(CPack)
