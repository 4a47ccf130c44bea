# Compiles resources/launcher.manifest into tavril-pack: a generated source
# defining its bytes. A change to the manifest re-runs the configuration.
function(tavril_manifest_source out_var)
  set(manifest ${CMAKE_SOURCE_DIR}/resources/launcher.manifest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  file(READ ${manifest} text)
  # Kept in the file for editing comfort, but the resource is one line.
  string(REGEX REPLACE "[\r\n]+$" "" text "${text}")
  if(text MATCHES "[\r\n]")
    message(FATAL_ERROR "${manifest}: the manifest must be a single line")
  endif()
  string(HEX "${text}" hex)
  string(LENGTH "${text}" size)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/launcher_manifest.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"// Generated from resources/launcher.manifest.
#include <cstddef>
namespace tavril {
extern const char launcher_manifest_data[] = {@bytes@ 0};
extern const std::size_t launcher_manifest_size = @size@;
}
" @ONLY)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
