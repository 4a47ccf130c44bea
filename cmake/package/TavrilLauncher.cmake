# tavril_add_launcher(<name>
#     TARGET <executable target>       # the main executable
#     [COMPANY text] [PRODUCT text] [VERSION a.b.c.d]
#     [FILES dir-or-file...]           # more of the application folder
#     [ICON file] [CONSOLE | WINDOWED]
#     [OPTIONS tavril-pack options...]
#     [OUTPUT file.exe])
#
# Adds the target <name>, built by default, that stages an application folder
# in the build tree (<name>-app: the target's file, its runtime DLLs and the
# FILES, a folder with its own name and a file at the top) and packs it with
# Tavril::pack into OUTPUT (default <name>.exe; relative to the current binary
# folder). COMPANY, PRODUCT and VERSION default to the main executable's
# version information. The launcher is made again when any input changes and
# not otherwise. Mistakes in the call are reported when the project is
# configured.
include_guard(GLOBAL)

# Options the function passes itself: given in OPTIONS they would clash.
set(_TAVRIL_OWN_OPTIONS -o --output --main --payload --list --extract --json --company --product
    --app-version --icon --console --windowed)

# The options Tavril::pack takes, from its --help, read once per configure.
function(_tavril_known_options out)
  get_property(known GLOBAL PROPERTY _TAVRIL_KNOWN_OPTIONS)
  if(NOT known)
    get_target_property(tool Tavril::pack IMPORTED_LOCATION)
    execute_process(COMMAND "${tool}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "tavril_add_launcher: ${tool} --help failed (${status}); is the tool installed whole?")
    endif()
    string(REGEX MATCHALL "(^|\n) +(-[A-Za-z],)?--[a-z][a-z-]*" lines "${help}")
    foreach(line IN LISTS lines)
      string(REGEX MATCHALL "-[-A-Za-z]+" names "${line}")
      list(APPEND known ${names})
    endforeach()
    set_property(GLOBAL PROPERTY _TAVRIL_KNOWN_OPTIONS "${known}")
  endif()
  set(${out} "${known}" PARENT_SCOPE)
endfunction()

# Deferred to the end of the directory when the target is defined after the
# call.
function(_tavril_check_main_target name target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tavril_add_launcher(${name}): TARGET ${target} is not a target of this project")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "tavril_add_launcher(${name}): TARGET ${target} is not an executable (its type is ${type})")
  endif()
endfunction()

function(tavril_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 A "CONSOLE;WINDOWED" "TARGET;COMPANY;PRODUCT;VERSION;ICON;OUTPUT"
                        "FILES;OPTIONS")
  set(where "tavril_add_launcher(${name})")
  if(name STREQUAL "" OR name MATCHES "^(TARGET|COMPANY|PRODUCT|VERSION|FILES|ICON|OUTPUT|OPTIONS|CONSOLE|WINDOWED)$")
    message(FATAL_ERROR "tavril_add_launcher: the first argument is the new target's name")
  endif()
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unknown argument(s) ${A_UNPARSED_ARGUMENTS}")
  endif()
  foreach(keyword IN LISTS A_KEYWORDS_MISSING_VALUES)
    if(NOT keyword STREQUAL "OPTIONS" AND NOT keyword STREQUAL "FILES")
      message(FATAL_ERROR "${where}: ${keyword} needs a value")
    endif()
  endforeach()
  if(NOT A_TARGET)
    message(FATAL_ERROR "${where}: TARGET is required: the executable target to launch")
  endif()
  if(A_CONSOLE AND A_WINDOWED)
    message(FATAL_ERROR "${where}: CONSOLE and WINDOWED exclude each other")
  endif()
  if(DEFINED A_VERSION AND NOT A_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${where}: VERSION \"${A_VERSION}\" must be 1 to 4 numbers separated by dots")
  endif()
  if(DEFINED A_VERSION)
    string(REPLACE "." ";" parts "${A_VERSION}")
    foreach(part IN LISTS parts)
      if(part GREATER 65535)
        message(FATAL_ERROR "${where}: VERSION \"${A_VERSION}\": each number is at most 65535")
      endif()
    endforeach()
  endif()
  foreach(keyword COMPANY PRODUCT)
    if(DEFINED A_${keyword} AND A_${keyword} STREQUAL "")
      message(FATAL_ERROR "${where}: ${keyword} is empty; leave it out to take the main executable's")
    endif()
  endforeach()

  _tavril_known_options(known)
  foreach(option IN LISTS A_OPTIONS)
    if(option MATCHES "^-")
      string(REGEX REPLACE "=.*" "" option_name "${option}")
      if(option_name IN_LIST _TAVRIL_OWN_OPTIONS)
        message(FATAL_ERROR "${where}: OPTIONS ${option_name}: tavril_add_launcher gives it itself "
                            "(TARGET, COMPANY, PRODUCT, VERSION, ICON, CONSOLE, WINDOWED, OUTPUT)")
      endif()
      if(NOT option_name IN_LIST known)
        message(FATAL_ERROR "${where}: OPTIONS ${option_name}: tavril-pack has no such option")
      endif()
    endif()
  endforeach()

  # Every input as an absolute path, checked now: a misspelt name fails the
  # configure step, not the build.
  set(files)
  set(file_depends)
  foreach(item IN LISTS A_FILES)
    get_filename_component(path "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(IS_DIRECTORY "${path}")
      file(GLOB_RECURSE inside LIST_DIRECTORIES false CONFIGURE_DEPENDS "${path}/*")
      list(APPEND file_depends ${inside})
    elseif(EXISTS "${path}")
      list(APPEND file_depends "${path}")
    else()
      message(FATAL_ERROR "${where}: FILES ${item}: no such file or folder (${path})")
    endif()
    list(APPEND files "${path}")
  endforeach()
  set(args)
  if(DEFINED A_ICON)
    get_filename_component(icon "${A_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${icon}" OR IS_DIRECTORY "${icon}")
      message(FATAL_ERROR "${where}: ICON ${A_ICON}: no such file (${icon})")
    endif()
    list(APPEND args --icon "${icon}")
    list(APPEND file_depends "${icon}")
  endif()
  foreach(pair "COMPANY;--company" "PRODUCT;--product" "VERSION;--app-version")
    list(GET pair 0 keyword)
    list(GET pair 1 flag)
    if(DEFINED A_${keyword})
      list(APPEND args ${flag} "${A_${keyword}}")
    endif()
  endforeach()
  if(A_CONSOLE)
    list(APPEND args --console)
  elseif(A_WINDOWED)
    list(APPEND args --windowed)
  endif()

  if(NOT A_OUTPUT)
    set(A_OUTPUT "${name}.exe")
  endif()
  get_filename_component(output "${A_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(app_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-app")

  if(TARGET ${A_TARGET})
    _tavril_check_main_target(${name} ${A_TARGET})
  else()
    # A deferred call's arguments are read when it runs, outside this
    # function: the values go in as they are now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _tavril_check_main_target [==[${name}]==] [==[${A_TARGET}]==])")
  endif()

  # What goes into the folder, written at generation time with the target's
  # paths resolved; rewritten only when it changes, so that it is an input
  # of the pack like the files it names. It lists every file of the FILES
  # folders too: a file taken away changes no command line, only this list.
  set(inputs "${CMAKE_CURRENT_BINARY_DIR}/${name}$<$<BOOL:$<CONFIG>>:-$<CONFIG>>.inputs.cmake")
  file(GENERATE OUTPUT "${inputs}" CONTENT
"set(main [==[$<TARGET_FILE:${A_TARGET}>]==])
set(dlls [==[$<TARGET_RUNTIME_DLLS:${A_TARGET}>]==])
set(files [==[${files}]==])
set(listing [==[${file_depends}]==])
")
  get_property(package_dir GLOBAL PROPERTY _TAVRIL_PACKAGE_DIR)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUTS=${inputs}" "-DAPP_DIR=${app_dir}"
            -P "${package_dir}/TavrilStage.cmake"
    COMMAND Tavril::pack "${app_dir}" -o "${output}" --main "$<TARGET_FILE_NAME:${A_TARGET}>" ${args} ${A_OPTIONS}
    DEPENDS ${A_TARGET} "$<TARGET_FILE:${A_TARGET}>" "$<TARGET_RUNTIME_DLLS:${A_TARGET}>" ${file_depends}
            "${inputs}" "$<TARGET_FILE:Tavril::pack>" "${package_dir}/TavrilStage.cmake"
    COMMENT "Packing ${A_TARGET} into ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES TAVRIL_LAUNCHER "${output}" TAVRIL_APP_DIR "${app_dir}")
endfunction()

set_property(GLOBAL PROPERTY _TAVRIL_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")
