# tavril_add_launcher(<name>
#     TARGET <executable target>       # the main executable
#     [COMPANY text] [PRODUCT text] [VERSION a.b.c.d]
#     [FILES entry... [DESTINATION folder entry...]...]   # more of the application folder
#     [EXCLUDE pattern...]             # records left out (tavril-pack --exclude)
#     [ICON file] [CONSOLE | WINDOWED]
#     [OPTIONS tavril-pack options...]
#     [OUTPUT file.exe])
#
# Adds the target <name>, built by default, that stages an application folder
# in the build tree (<name>-app: the target's file, its runtime DLLs and the
# FILES) and packs it with Tavril::pack into OUTPUT (default <name>.exe;
# relative to the current binary folder). A FILES entry is a file or folder
# (relative to the current source folder, or a custom command's output of
# this folder, relative to the binary folder), a target that makes a file (a
# plugin library, a helper executable) or a generator expression giving
# absolute paths, such as $<TARGET_FILE:plugin>; each is carried under its
# own name, at the top or in the folder of the DESTINATION before it.
# COMPANY, PRODUCT and VERSION default to the main executable's version
# information. The launcher is made again when any input changes and not
# otherwise. Mistakes in the call are reported when the project is
# configured; those only the build can see (no version information, two
# entries giving one name) fail the build, in the call's words.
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

# Where the call stands, as "file:line", for the checks deferred to the end
# of the directory: their own backtrace names only the directory's file and
# "DEFERRED". CMake tells a function nothing of its caller's line, so it is
# found in the caller's file: the one call whose first argument is this
# launcher's name, comments left out; the file alone when that is not unique
# (a name made of variables, a wrapper).
function(_tavril_call_site name out)
  set(file "${CMAKE_CURRENT_LIST_FILE}")
  file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${file}")
  if(shown MATCHES "^\\.\\./")
    set(shown "${file}")
  endif()
  file(READ "${file}" text)
  string(TOLOWER "${text}" text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(TOLOWER "${name}" key)
  string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" key "${key}")
  set(call "tavril_add_launcher[ \t]*\\([ \t\r\n]*${key}[ \t\r\n)]")
  string(REGEX MATCHALL "${call}" calls "${text}")
  list(LENGTH calls count)
  if(count EQUAL 1)
    string(REGEX MATCH "^(.*)${call}" before "${text}")
    string(REGEX MATCHALL "\n" newlines "${CMAKE_MATCH_1}")
    list(LENGTH newlines line)
    math(EXPR line "${line} + 1")
    set(shown "${shown}:${line}")
  endif()
  set(${out} "${shown}" PARENT_SCOPE)
endfunction()

# Deferred to the end of the directory when the target is defined after the
# call.
function(_tavril_check_main_target name target site)
  if(site)
    set(site "\n(checked at the end of the directory; the call is at ${site})")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tavril_add_launcher(${name}): TARGET ${target} is not a target of this project${site}")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "tavril_add_launcher(${name}): TARGET ${target} is not an executable (its type is ${type})${site}")
  endif()
endfunction()

# A FILES entry that is a target: it must make a file the application can
# use at run time.
function(_tavril_check_file_target where target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    message(FATAL_ERROR "${where}: FILES ${target}: the target makes no file to carry (its type is ${type}); "
                        "an executable, a shared or a module library can be")
  endif()
endfunction()

function(tavril_add_launcher name)
  cmake_parse_arguments(PARSE_ARGV 1 A "CONSOLE;WINDOWED" "TARGET;COMPANY;PRODUCT;VERSION;ICON;OUTPUT"
                        "FILES;OPTIONS;EXCLUDE")
  set(where "tavril_add_launcher(${name})")
  if(name STREQUAL "" OR name MATCHES "^(TARGET|COMPANY|PRODUCT|VERSION|FILES|EXCLUDE|ICON|OUTPUT|OPTIONS|CONSOLE|WINDOWED)$")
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

  # The FILES entries in groups by folder ("" the top). A plain path is
  # made absolute and checked now, so that a misspelt name fails the
  # configure step; a generator expression is resolved when the build
  # system is generated and checked by the build step.
  set(entries 0)
  set(entries_text)
  set(file_depends)
  set(file_targets)
  set(folder "")
  set(folder_used TRUE)
  set(expect_folder FALSE)
  foreach(item IN LISTS A_FILES)
    if(expect_folder)
      string(REPLACE "\\" "/" folder "${item}")
      string(REGEX REPLACE "/+$" "" folder "${folder}")
      if(folder STREQUAL "" OR IS_ABSOLUTE "${folder}" OR folder MATCHES "^[A-Za-z]:"
         OR "/${folder}/" MATCHES "/\\.\\.?/|//")
        message(FATAL_ERROR "${where}: FILES DESTINATION ${item}: a folder inside the application folder, "
                            "as a relative path without . or .. (e.g. plugins or tools/bin)")
      endif()
      set(expect_folder FALSE)
      set(folder_used FALSE)
      continue()
    endif()
    if(item STREQUAL "DESTINATION")
      if(NOT folder_used)
        message(FATAL_ERROR "${where}: FILES DESTINATION ${folder}: no entry follows it (the entries for a folder come after its DESTINATION)")
      endif()
      set(expect_folder TRUE)
      continue()
    endif()
    set(folder_used TRUE)
    if(item MATCHES "\\$<")
      set(paths "${item}")
      list(APPEND file_depends "${item}")
      # Targets named in the expression are built first, whatever the
      # generator makes of a file dependency.
      string(REGEX MATCHALL "\\$<TARGET_[A-Z_]*:[^,:>$]+>" named "${item}")
      foreach(expression IN LISTS named)
        string(REGEX REPLACE "^[^:]*:(.*)>$" "\\1" named_target "${expression}")
        list(APPEND file_targets "${named_target}")
      endforeach()
    else()
      get_filename_component(path "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      get_filename_component(output "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
      get_source_file_property(path_generated "${path}" GENERATED)
      get_source_file_property(output_generated "${output}" GENERATED)
      if(IS_DIRECTORY "${path}")
        file(GLOB_RECURSE inside LIST_DIRECTORIES false CONFIGURE_DEPENDS "${path}/*")
        list(APPEND file_depends ${inside})
      elseif(EXISTS "${path}" OR path_generated)
        list(APPEND file_depends "${path}")
      elseif(output_generated)
        set(path "${output}")
        list(APPEND file_depends "${path}")
      elseif(TARGET "${item}")
        _tavril_check_file_target("${where}" "${item}")
        set(path "$<TARGET_FILE:${item}>")
        # The target's name: a target-level dependency and its file.
        list(APPEND file_depends "${item}")
      else()
        message(FATAL_ERROR "${where}: FILES ${item}: no such file or folder (${path}), nor a target or a custom "
                            "command's output defined before this call ($<TARGET_FILE:name> may name a target defined later)")
      endif()
      set(paths "${path}")
    endif()
    math(EXPR entries "${entries} + 1")
    string(APPEND entries_text "set(entry_${entries}_folder [==[${folder}]==])\nset(entry_${entries}_paths [==[${paths}]==])\n")
  endforeach()
  if(expect_folder)
    message(FATAL_ERROR "${where}: FILES DESTINATION needs a folder")
  endif()
  if(NOT folder_used)
    message(FATAL_ERROR "${where}: FILES DESTINATION ${folder}: no entry follows it (the entries for a folder come after its DESTINATION)")
  endif()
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
  if(A_EXCLUDE AND NOT "--exclude" IN_LIST known)
    get_target_property(tool Tavril::pack IMPORTED_LOCATION)
    message(FATAL_ERROR "${where}: EXCLUDE needs a tavril-pack that takes --exclude; ${tool} does not")
  endif()
  foreach(pattern IN LISTS A_EXCLUDE)
    list(APPEND args --exclude "${pattern}")
  endforeach()

  if(NOT A_OUTPUT)
    set(A_OUTPUT "${name}.exe")
  endif()
  get_filename_component(output "${A_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(app_dir "${CMAKE_CURRENT_BINARY_DIR}/${name}-app")

  if(TARGET ${A_TARGET})
    _tavril_check_main_target("${name}" "${A_TARGET}" "")
  else()
    # A deferred call's arguments are read when it runs, outside this
    # function: the values go in as they are now.
    _tavril_call_site("${name}" site)
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL _tavril_check_main_target [==[${name}]==] [==[${A_TARGET}]==] [==[${site}]==])")
  endif()

  # An imported program (one built elsewhere) has no link of this project
  # to take DLLs from, and CMake cannot compute them for it.
  set(runtime_dlls "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:${A_TARGET},IMPORTED>>>:$<TARGET_RUNTIME_DLLS:${A_TARGET}>>")
  # What goes into the folder, written at generation time with the target's
  # paths resolved; rewritten only when it changes, so that it is an input
  # of the pack like the files it names. It lists every file of the FILES
  # folders too: a file taken away changes no command line, only this list.
  set(inputs "${CMAKE_CURRENT_BINARY_DIR}/${name}$<$<BOOL:$<CONFIG>>:-$<CONFIG>>.inputs.cmake")
  file(GENERATE OUTPUT "${inputs}" CONTENT
"set(main [==[$<TARGET_FILE:${A_TARGET}>]==])
set(dlls [==[${runtime_dlls}]==])
set(entries ${entries})
${entries_text}set(listing [==[${file_depends}]==])
")
  get_property(package_dir GLOBAL PROPERTY _TAVRIL_PACKAGE_DIR)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUTS=${inputs}" "-DAPP_DIR=${app_dir}" "-DWHERE=${where}"
            -P "${package_dir}/TavrilStage.cmake"
    COMMAND "${CMAKE_COMMAND}" "-DWHERE=${where}" -P "${package_dir}/TavrilPack.cmake" --
            "$<TARGET_FILE:Tavril::pack>" "${app_dir}" -o "${output}" --main "$<TARGET_FILE_NAME:${A_TARGET}>"
            ${args} ${A_OPTIONS}
    DEPENDS ${A_TARGET} "$<TARGET_FILE:${A_TARGET}>" "${runtime_dlls}" ${file_depends}
            "${inputs}" "$<TARGET_FILE:Tavril::pack>" "${package_dir}/TavrilStage.cmake"
            "${package_dir}/TavrilPack.cmake"
    COMMENT "Packing ${A_TARGET} into ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  if(file_targets)
    add_dependencies(${name} ${file_targets})
  endif()
  set_target_properties(${name} PROPERTIES TAVRIL_LAUNCHER "${output}" TAVRIL_APP_DIR "${app_dir}")
endfunction()

set_property(GLOBAL PROPERTY _TAVRIL_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")
