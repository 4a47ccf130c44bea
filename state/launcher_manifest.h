// What the launcher's own manifest asks of the system: an image that asks for
// elevation runs with an administrator's rights, so whatever it trusts must
// be beyond the reach of the same user's unelevated programs.
#pragma once

#include <stddef.h>

// Whether a manifest's text asks for elevation: a requestedExecutionLevel
// whose level is other than asInvoker (requireAdministrator,
// highestAvailable), or one whose level cannot be read. UTF-8 or UTF-16
// text; the element's prefix does not matter.
bool manifest_text_asks_elevation(const unsigned char* text, size_t size);

// Whether any manifest resource of this image asks for elevation. Read
// once and kept.
bool own_manifest_asks_elevation();
