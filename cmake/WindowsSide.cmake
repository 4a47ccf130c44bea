# Windows build: the prebuilt launcher image (which tavril-pack carries and
# fills in), tavril-pack.exe, the sample application and the Windows tests,
# run under wine. The launcher image is built first, on its own (target
# tavril_launcher), because the host build embeds it; everything else here
# needs the host build's tools.
set(TAVRIL_HOST_BIN "" CACHE PATH "bin folder of the host build (tavril-pack and the test generators)")
if(NOT TAVRIL_HOST_BIN)
  message(FATAL_ERROR "TAVRIL_HOST_BIN must name the host build's bin folder")
endif()
set(TAVRIL_PACK "${TAVRIL_HOST_BIN}/tavril-pack")
enable_language(ASM)

set(TAVRIL_ZSTD_DIR "${CMAKE_SOURCE_DIR}/out/deps/zstd-mingw" CACHE PATH "cross-built zstd (cmake/install-deps.sh)")
add_library(zstd_mingw STATIC IMPORTED)
set_target_properties(zstd_mingw PROPERTIES
  IMPORTED_LOCATION "${TAVRIL_ZSTD_DIR}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIL_ZSTD_DIR}/include")

# tavril-pack.exe: the whole, multithreaded zstd built from the same sources,
# zlib from mingw-w64, CLI11's and nlohmann-json's headers alone.
find_package(Threads REQUIRED)
add_library(tavril_pack_zstd STATIC IMPORTED)
set_target_properties(tavril_pack_zstd PROPERTIES
  IMPORTED_LOCATION "${CMAKE_SOURCE_DIR}/out/deps/zstd-mingw-full/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/out/deps/zstd-mingw-full/include;${CMAKE_SOURCE_DIR}/out/deps/cli11/include")
add_library(tavril_pack_json INTERFACE)
target_include_directories(tavril_pack_json INTERFACE "${CMAKE_SOURCE_DIR}/out/deps/nlohmann-json/include")
add_library(tavril_pack_zlib INTERFACE)
target_link_libraries(tavril_pack_zlib INTERFACE z)
# expat, cross-built static from Debian's source package by install-deps.
add_library(tavril_pack_expat STATIC IMPORTED)
set_target_properties(tavril_pack_expat PROPERTIES
  IMPORTED_LOCATION "${CMAKE_SOURCE_DIR}/out/deps/expat-mingw/lib/libexpat.a"
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/out/deps/expat-mingw/include"
  INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

# Tests run under wine with a prefix of this build's own, booted by a fixture.
set(TAVRIL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/cmake/wine-run.sh")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_test(NAME wine.start COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/wine-session.sh start ${TAVRIL_WINEPREFIX})
add_test(NAME wine.stop COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/wine-session.sh stop ${TAVRIL_WINEPREFIX})
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

# GoogleTest from the sources Debian's googletest package installs.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

include(cmake/TavrilWindows.cmake)

# The launcher's code, without its entry point and build descriptor: linked
# into the launcher image and into the tests.
add_library(tavril_core STATIC)
target_include_directories(tavril_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(tavril_core PUBLIC ${TAVRIL_WIN_DEFINITIONS})
target_compile_options(tavril_core PRIVATE ${TAVRIL_LAUNCHER_FLAGS})
# No shell32 among the imports: the loader would resolve its dependencies
# before any code of the image runs, searching the launcher's folder first
# wherever the load configuration is not honoured (before Windows 10 1607).
# It is loaded from the system folder once needed (paths/system_library.h).
target_link_libraries(tavril_core PUBLIC zstd_mingw z)

# Payloads made by the host build's fixture tool, for the tests.
set(TAVRIL_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)

add_subdirectory(diagnostics)
add_subdirectory(state)
add_subdirectory(paths)
add_subdirectory(payload)
add_subdirectory(launcher)
add_subdirectory(pack)
add_subdirectory(examples)
add_subdirectory(tests)
add_subdirectory(bench)
