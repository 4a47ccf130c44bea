// A wrong option or combination of options, as opposed to a failure while
// packing: the tool ends with status 2 and points to --help.
#pragma once

#include <stdexcept>

namespace tavril {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tavril
