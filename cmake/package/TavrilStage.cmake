# Run by tavril_add_launcher's build step (cmake -P): makes the application
# folder afresh from the inputs file, so that nothing left from an earlier
# build (a file since taken out of FILES) is packed.
#   -DINPUTS=<inputs file> -DAPP_DIR=<folder>
include("${INPUTS}")
file(REMOVE_RECURSE "${APP_DIR}")
file(MAKE_DIRECTORY "${APP_DIR}")
file(COPY "${main}" ${dlls} DESTINATION "${APP_DIR}")
foreach(item IN LISTS files)
  # A folder is carried under its own name, as are its files.
  file(COPY "${item}" DESTINATION "${APP_DIR}")
endforeach()
