# Run by tavril_add_launcher's build step (cmake -P): makes the application
# folder afresh from the inputs file, so that nothing left from an earlier
# build (a file since taken out of FILES) is packed.
#   -DINPUTS=<inputs file> -DAPP_DIR=<folder> -DWHERE=<the call, for messages>
include("${INPUTS}")
file(REMOVE_RECURSE "${APP_DIR}")
file(MAKE_DIRECTORY "${APP_DIR}")

# Every name staged so far, in lower case: Windows takes names that differ
# only in case for one file, so two of them would be one file there.
set(staged)
set(staged_from)
# Copies a file or folder into <folder> under its own name, unless another
# input already put something under one of the names it brings.
function(stage path folder)
  # A relative path would be taken from the build step's working folder,
  # which the caller never sees.
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "${WHERE}: FILES ${path}: a generator expression must give absolute paths "
                        "(as $<TARGET_FILE:...> does; put \${CMAKE_CURRENT_SOURCE_DIR}/ before a source file)")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${WHERE}: FILES ${path}: no such file or folder")
  endif()
  get_filename_component(base "${path}" NAME)
  if(folder STREQUAL "")
    set(prefix "")
  else()
    set(prefix "${folder}/")
  endif()
  if(IS_DIRECTORY "${path}")
    file(GLOB_RECURSE inside LIST_DIRECTORIES false RELATIVE "${path}" "${path}/*")
    list(TRANSFORM inside PREPEND "${prefix}${base}/")
  else()
    set(inside "${prefix}${base}")
  endif()
  foreach(name IN LISTS inside)
    string(TOLOWER "${name}" key)
    list(FIND staged "${key}" at)
    if(at GREATER -1)
      list(GET staged_from ${at} other)
      # The same file named twice (a plugin that is also a runtime DLL of
      # the program) is one file.
      if(other STREQUAL path)
        return()
      endif()
      message(FATAL_ERROR "${WHERE}: ${other} and ${path} both give the application folder's ${name}")
    endif()
    list(APPEND staged "${key}")
    list(APPEND staged_from "${path}")
  endforeach()
  set(staged "${staged}" PARENT_SCOPE)
  set(staged_from "${staged_from}" PARENT_SCOPE)
  file(COPY "${path}" DESTINATION "${APP_DIR}/${folder}")
endfunction()

foreach(path IN LISTS main dlls)
  stage("${path}" "")
endforeach()
if(entries GREATER 0)
  foreach(n RANGE 1 ${entries})
    foreach(path IN LISTS entry_${n}_paths)
      stage("${path}" "${entry_${n}_folder}")
    endforeach()
  endforeach()
endif()
