// Failures that pass: virus scanners and indexers open new and stale files
// for a moment, and the system then refuses to open, replace, rename or
// delete them (sharing violation, lock violation, access denied). Such an
// operation is tried again for about 2 s in all, with growing pauses.
#pragma once

#include <stdint.h>

// Whether a system error code may pass if tried again.
bool is_transient_error(uint32_t error);
// GetLastError, without the system headers.
uint32_t last_system_error();

// The pauses between attempts, in milliseconds, and their sum: the budget.
enum : uint32_t { RETRY_FIRST_PAUSE_MS = 10, RETRY_LONGEST_PAUSE_MS = 400, RETRY_BUDGET_MS = 2000 };

// Pauses before the next attempt after a failure with error, counting what
// was waited so far in waited (start it at 0). False, having waited
// nothing, when the error is not transient or the budget is spent.
bool pause_before_retry(uint32_t error, uint32_t& waited);

// Calls attempt() until it returns true, or fails for a reason that is not
// transient, or the budget is spent. The last error stays the system's
// reason of the last attempt.
template <typename Attempt>
bool with_retries(Attempt attempt)
{
    uint32_t waited = 0;
    for (;;) {
        if (attempt())
            return true;
        if (!pause_before_retry(last_system_error(), waited))
            return false;
    }
}
