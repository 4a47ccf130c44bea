# Host build: tavril-pack for Linux, its tests and the generators the Windows
# tests need.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

# zstd and zlib linked statically: the tool is one file that needs nothing
# but the C library on the user's machine. zstd is built with threads from
# Debian's source package by cmake/install-deps.sh (Debian's own libzstd.a
# has none), from the same source as tavril-pack.exe's.
set(TAVRIL_ZSTD_HOST_DIR "${CMAKE_SOURCE_DIR}/out/deps/zstd-host" CACHE PATH "zstd built with threads (cmake/install-deps.sh)")
add_library(tavril_pack_zstd STATIC IMPORTED)
set_target_properties(tavril_pack_zstd PROPERTIES
  IMPORTED_LOCATION "${TAVRIL_ZSTD_HOST_DIR}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIL_ZSTD_HOST_DIR}/include")
# The Debian package links Debian's shared zlib and expat instead, as
# Debian's policy asks of a package (packaging/make-deb.sh); zstd stays
# static there too, since the tool and tavril-pack.exe must compress alike.
option(TAVRIL_SHARED_SYSTEM_LIBS "link the system's shared zlib and expat (for the Debian package)" OFF)
if(TAVRIL_SHARED_SYSTEM_LIBS)
  find_package(ZLIB REQUIRED)
  find_package(EXPAT REQUIRED)
  add_library(tavril_pack_zlib INTERFACE)
  target_link_libraries(tavril_pack_zlib INTERFACE ZLIB::ZLIB)
  add_library(tavril_pack_expat INTERFACE)
  target_link_libraries(tavril_pack_expat INTERFACE EXPAT::EXPAT)
else()
  find_library(TAVRIL_ZLIB_STATIC NAMES libz.a REQUIRED)
  add_library(tavril_pack_zlib STATIC IMPORTED)
  set_target_properties(tavril_pack_zlib PROPERTIES IMPORTED_LOCATION ${TAVRIL_ZLIB_STATIC})
  # expat checks a manifest given to tavril-pack: Debian's own static library.
  find_library(TAVRIL_EXPAT_STATIC NAMES libexpat.a REQUIRED)
  add_library(tavril_pack_expat STATIC IMPORTED)
  set_target_properties(tavril_pack_expat PROPERTIES IMPORTED_LOCATION ${TAVRIL_EXPAT_STATIC})
endif()

# --list --json's values are written by nlohmann-json.
find_package(nlohmann_json 3 REQUIRED)
add_library(tavril_pack_json INTERFACE)
target_link_libraries(tavril_pack_json INTERFACE nlohmann_json::nlohmann_json)

set(TAVRIL_HOST ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_subdirectory(pack)
add_subdirectory(tests/fixtures)
add_subdirectory(bench)
