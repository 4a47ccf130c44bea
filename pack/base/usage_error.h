// A wrong option or combination of options: the tool ends with status 2 and
// points to --help.
#pragma once

#include <stdexcept>

namespace tavril {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure of the machine (a read or write the system could not do, a full
// disk), as opposed to a mistake in what the caller gave: status 1, where
// every mistake of the caller ends with 2.
struct SystemFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tavril
