// The launcher image's build descriptor, unfilled: tavril-pack finds it by
// its signature and fills it in each launcher it writes. Volatile, so that
// the compiler reads the fields from the image instead of folding in these
// zeros, and placed in the read-only data by hand, where a volatile object
// would not go by itself.
#include "state/build_constants.h"

extern "C" __attribute__((used, section(".rdata"))) const volatile BuildDescriptor tavril_build_descriptor = {
    BUILD_DESCRIPTOR_SIGNATURE, BUILD_DESCRIPTOR_LAYOUT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
