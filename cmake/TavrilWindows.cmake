# Helpers of the Windows build.

# Flags of the launcher's own code: no exceptions, no RTTI, plain Win32.
set(TAVRIL_LAUNCHER_FLAGS -fno-exceptions -fno-rtti -Wall -Wextra -Wshadow)
set(TAVRIL_WIN_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# tavril_link_build_object(TARGET PAYLOAD file [COMPANY s] [PRODUCT s]
#                          [VERSION s] [TEMPLATE s] [DEPENDS ...])
# Links the build object (payload bytes and build constants) into TARGET, made
# by tavril-pack from a ready payload file, checked or not.
function(tavril_link_build_object target)
  cmake_parse_arguments(A "" "PAYLOAD;COMPANY;PRODUCT;VERSION;TEMPLATE" "DEPENDS" ${ARGN})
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
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}.build-object.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${TAVRIL_PACK} --payload ${A_PAYLOAD} --unchecked --emit-object ${obj}
            --company "${A_COMPANY}" --product "${A_PRODUCT}" --version "${A_VERSION}"
            --template "${A_TEMPLATE}"
    DEPENDS ${A_PAYLOAD} ${TAVRIL_PACK} ${A_DEPENDS}
    COMMENT "Build object for ${target}"
    VERBATIM)
  set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${obj})
endfunction()

# tavril_windows_test(NAME SOURCES ... [LIBRARIES ...] [PAYLOAD file]
#                     [DEPENDS targets...])
# A GoogleTest executable run under wine by CTest.
function(tavril_windows_test name)
  cmake_parse_arguments(A "" "PAYLOAD" "SOURCES;LIBRARIES;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_definitions(${name} PRIVATE ${TAVRIL_WIN_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBRARIES} tavril_test_support GTest::gtest)
  if(A_PAYLOAD)
    tavril_link_build_object(${name} PAYLOAD ${A_PAYLOAD})
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine
    ENVIRONMENT "TAVRIL_WINEPREFIX=${TAVRIL_WINEPREFIX}"
    TIMEOUT 600)
endfunction()
