# Helpers of the Windows build.

# Flags of the launcher's own code: no exceptions, no RTTI, plain Win32.
set(TAVRIL_LAUNCHER_FLAGS -fno-exceptions -fno-rtti -Wall -Wextra -Wshadow)
set(TAVRIL_WIN_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# How a launcher image is linked: the shipped one and the tests' own.
set(TAVRIL_LAUNCHER_LINK_OPTIONS
  -municode
  # Reproducible and small: no time stamp, no symbols.
  -s -Wl,--no-insert-timestamp
  -Wl,--subsystem,windows:5.2
  # -Wl would split "reserve,commit" at its comma; SHELL: keeps CMake from
  # merging the repeated -Xlinker.
  "SHELL:-Xlinker --stack -Xlinker 0x968000,0x1000"
  "SHELL:-Xlinker --heap -Xlinker 0x100000,0x1000"
  -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va
  -Wl,--disable-tsaware -Wl,--disable-no-seh)

# tavril_link_build_descriptor(TARGET PAYLOAD file [INDEX | INDEX_OF file] [COMPANY s]
#                          [PRODUCT s] [VERSION s] [TEMPLATE s])
# Links a filled build descriptor into TARGET: the payload file's bytes and the
# build constants, as a launcher image carries them once tavril-pack has
# filled it in. The assembly source comes from the host build's generator.
# INDEX_OF takes the record index from another payload: an index that
# disagrees with the stream it comes with.
function(tavril_link_build_descriptor target)
  cmake_parse_arguments(A "INDEX" "PAYLOAD;INDEX_OF;COMPANY;PRODUCT;VERSION;TEMPLATE" "" ${ARGN})
  if(NOT A_COMPANY)
    set(A_COMPANY "Tavril Tests")
  endif()
  if(NOT A_PRODUCT)
    set(A_PRODUCT "Test Product")
  endif()
  if(NOT A_VERSION)
    set(A_VERSION "1.0.0.0")
  endif()
  if(NOT A_TEMPLATE)
    set(A_TEMPLATE "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}")
  endif()
  if(NOT A_PAYLOAD)
    # Code that never opens the payload still needs a descriptor.
    set(A_PAYLOAD ${CMAKE_BINARY_DIR}/empty.payload)
    if(NOT EXISTS ${A_PAYLOAD})
      file(WRITE ${A_PAYLOAD} "")
    endif()
  endif()
  set(index)
  if(A_INDEX)
    set(index --index)
  elseif(A_INDEX_OF)
    set(index --index-of ${A_INDEX_OF})
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.descriptor.s)
  add_custom_command(OUTPUT ${source}
    COMMAND ${TAVRIL_HOST_BIN}/tavril-descriptor-source ${source} ${A_PAYLOAD}
            "${A_COMPANY}" "${A_PRODUCT}" "${A_VERSION}" "${A_TEMPLATE}" ${index}
    DEPENDS ${TAVRIL_HOST_BIN}/tavril-descriptor-source ${A_PAYLOAD} ${A_INDEX_OF}
    COMMENT "Build descriptor for ${target}"
    VERBATIM)
  # The assembler reads the payload itself (.incbin).
  set_source_files_properties(${source} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${A_PAYLOAD})
  target_sources(${target} PRIVATE ${source})
endfunction()

# tavril_windows_test(NAME SOURCES ... [LIBRARIES ...] [BUILD_DESCRIPTOR]
#                     [PAYLOAD file [INDEX | INDEX_OF file]] [COMPANY s] [PRODUCT s] [VERSION s]
#                     [TEMPLATE s] [DEPENDS targets...])
# A GoogleTest executable run under wine by CTest. BUILD_DESCRIPTOR (implied by
# PAYLOAD) links a filled build descriptor with the given payload and constants.
function(tavril_windows_test name)
  cmake_parse_arguments(A "BUILD_DESCRIPTOR;INDEX" "PAYLOAD;INDEX_OF;COMPANY;PRODUCT;VERSION;TEMPLATE"
                        "SOURCES;LIBRARIES;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_definitions(${name} PRIVATE ${TAVRIL_WIN_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBRARIES} tavril_test_support GTest::gtest)
  if(A_PAYLOAD OR A_BUILD_DESCRIPTOR)
    set(index)
    if(A_INDEX)
      set(index INDEX)
    elseif(A_INDEX_OF)
      set(index INDEX_OF ${A_INDEX_OF})
    endif()
    tavril_link_build_descriptor(${name} PAYLOAD "${A_PAYLOAD}" ${index} COMPANY "${A_COMPANY}"
      PRODUCT "${A_PRODUCT}" VERSION "${A_VERSION}" TEMPLATE "${A_TEMPLATE}")
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine
    ENVIRONMENT "WINE_RUN_PREFIX=${TAVRIL_WINEPREFIX}"
    TIMEOUT 600)
endfunction()

# tavril_add_launcher(TARGET OUTPUT_NAME
#                     (APP_DIR dir | PAYLOAD file [UNCHECKED])
#                     [MAIN name] [COMPANY s] [PRODUCT s] [VERSION s]
#                     [TEMPLATE s] [EXTRA_ARGS ...] [DEPENDS ...])
# A real launcher, packed by tavril-pack exactly as users build theirs, into
# the bin folder next to the tests. DEPENDS names the targets that fill APP_DIR.
# This build's own; the installed CMake package's function of the same name
# (cmake/package/TavrilLauncher.cmake) is for applications and is never
# loaded here.
function(tavril_add_launcher target output_name)
  cmake_parse_arguments(A "UNCHECKED" "APP_DIR;PAYLOAD;MAIN;COMPANY;PRODUCT;VERSION;TEMPLATE"
                        "EXTRA_ARGS;DEPENDS" ${ARGN})
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${output_name})
  # Packed from this build's launcher image, not the one built into
  # tavril-pack, so that a change to the launcher reaches the tests at once.
  set(args --runtime $<TARGET_FILE:tavril_launcher> -o ${out} --level 3)
  if(A_APP_DIR)
    list(PREPEND args ${A_APP_DIR})
  else()
    list(APPEND args --payload ${A_PAYLOAD})
    if(A_UNCHECKED)
      list(APPEND args --unchecked)
    endif()
  endif()
  foreach(opt MAIN COMPANY PRODUCT VERSION TEMPLATE)
    string(TOLOWER ${opt} flag)
    if(opt STREQUAL "VERSION")
      set(flag app-version)
    endif()
    if(A_${opt})
      list(APPEND args --${flag} "${A_${opt}}")
    endif()
  endforeach()
  if(NOT A_COMPANY)
    list(APPEND args --company "Tavril Tests")
  endif()
  if(NOT A_PRODUCT)
    list(APPEND args --product "Test Product")
  endif()
  if(NOT A_VERSION)
    list(APPEND args --app-version "1.0.0.0")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${TAVRIL_PACK} ${args} ${A_EXTRA_ARGS}
    DEPENDS ${TAVRIL_PACK} tavril_launcher ${A_PAYLOAD} ${A_DEPENDS}
    COMMENT "Packing ${output_name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()

# tavril_restrict_library_search(TARGET)
# The image restricts library search before any code of its own runs and
# carries the load configuration for its static imports
# (launcher/library_search_start.cpp; paths/system_library.cpp must be linked
# too). This linker leaves the image's load configuration directory empty:
# it is set after the link from the map file.
function(tavril_restrict_library_search target)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/launcher/library_search_start.cpp)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/cmake/set_load_config.py $<TARGET_FILE:${target}> ${map}
    VERBATIM)
endfunction()
