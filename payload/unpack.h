// Brings the target directory up to date with the payload.
#pragma once

#include "payload/unpack_seam.h"

// Writes every record whose file is absent or differs, keeps current ones,
// and sets the child executable path from the first record. With a record
// index in the image, the present files are checked first, on a few threads,
// and when every file with content is current nothing is decoded; otherwise
// the record stream is decoded while another thread writes what is stale.
// Holds the target directory's lock meanwhile, and first removes what dead
// runs left beside it.
void unpack_payload();
