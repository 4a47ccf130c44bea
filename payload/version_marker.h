// The marker a launcher built to keep only recent versions writes into its
// target directory once its application has started
// (state/version_marker_name.h): which company and product made the folder
// and when it was last started. Only a folder with a marker of the same
// company and product is ever taken for an old version of one's own.
//
// Its content, in UTF-16 units: "TavrilVersionMarker1", the company, the
// product and the start time as 16 hex digits of a FILETIME (UTC), each
// ended by a 0 unit. A marker cut short or of another form is no one's.
#pragma once

#include <stdint.h>

// Writes the marker into directory (long form) with this launcher's company
// and product and the time now; false when it could not be written (a
// folder then only counts as unmarked, never as another's).
bool write_version_marker(const wchar_t* directory);

// Whether directory (long form) holds a marker of this launcher's company
// and product, and then the time it was last started. The marker is opened
// as itself: a link in its place is no marker.
bool read_version_marker(const wchar_t* directory, uint64_t& started);
