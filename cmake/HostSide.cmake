# Host build: tavril-pack, the payload writer and their tests, all native.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(CLI11 CONFIG QUIET)

set(TAVRIL_HOST ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_subdirectory(build)
add_subdirectory(bench)
