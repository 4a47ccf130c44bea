# Run by tavril_add_launcher's build step (cmake -P ... -- <tool> <args>):
# runs tavril-pack and passes on what it says in the call's words: the
# options the function made from its keywords are named by those keywords
# (COMPANY, not --company), which is what the caller wrote; a failure is
# CMake's error naming the call.
#   -DWHERE=<the call, for messages>
set(command)
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(n RANGE ${last})
  if(after_dashes)
    list(APPEND command "${CMAKE_ARGV${n}}")
  elseif(CMAKE_ARGV${n} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE status ERROR_VARIABLE errors)
string(REGEX REPLACE "\n$" "" errors "${errors}")
foreach(pair "--company;COMPANY" "--product;PRODUCT" "--app-version;VERSION" "--icon;ICON"
             "--console;CONSOLE" "--windowed;WINDOWED" "--exclude;EXCLUDE")
  list(GET pair 0 option)
  list(GET pair 1 keyword)
  string(REGEX REPLACE "(^|[^-A-Za-z0-9])${option}([^-A-Za-z0-9]|$)" "\\1${keyword}\\2" errors "${errors}")
endforeach()
if(status EQUAL 0)
  if(NOT errors STREQUAL "")
    message("${errors}")
  endif()
  return()
endif()
# The tool's pointer to its own --help means nothing here.
string(REGEX REPLACE "\nRun 'tavril-pack --help'[^\n]*" "" errors "${errors}")
string(REGEX REPLACE "(^|\n)tavril-pack: error: " "\\1" errors "${errors}")
if(errors STREQUAL "")
  set(errors "tavril-pack ended with ${status}")
endif()
message(FATAL_ERROR "${WHERE}: ${errors}")
