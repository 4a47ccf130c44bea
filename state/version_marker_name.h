// The one file a launcher built to keep only recent versions writes into
// its target directory beside the application's files. tavril-pack refuses
// an application that carries a file of this name at its top.
#pragma once

#define VERSION_MARKER_NAME "~tavril-version.marker"
