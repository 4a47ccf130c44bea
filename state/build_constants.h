// What a build fixed: the payload and the names the templates hand out, read
// from the image's build descriptor (state/build_descriptor.h).
#pragma once

#include <stdint.h>

#include "state/build_descriptor.h"

// Defined by the launcher image (launcher/build_descriptor.cpp) or by a
// test's generated descriptor.
extern "C" const volatile BuildDescriptor tavril_build_descriptor;

// False for an image that tavril-pack never filled.
bool build_descriptor_filled();

// True when the descriptor is filled and everything it points to lies in
// the image: the payload, the texts (terminated) and the record index's
// frame. Anything else is a damaged image, which must end with the
// header error before any of it is read.
bool build_descriptor_sound();
// The same test of descriptor against the image loaded at image_base.
bool descriptor_fits_image(const volatile BuildDescriptor& descriptor, const unsigned char* image_base);

const unsigned char* payload_address();
uint64_t payload_size();   // total bytes, length field included

// The record index's frame as the image holds it (payload/record_index.h
// decodes it); null when the image has none.
const unsigned char* record_index_frame();

// How many version folders a start keeps (its own included); 0: the launcher
// removes none and writes nothing beside the application's files.
uint32_t keep_versions();

// Empty texts in an image that was never filled.
const wchar_t* company_name();
const wchar_t* product_name();
const wchar_t* version_text();
const wchar_t* target_template();
