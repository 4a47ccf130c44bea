#include "paths/file_retry.h"

#include <windows.h>

bool is_transient_error(uint32_t error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

uint32_t last_system_error()
{
    return GetLastError();
}

bool pause_before_retry(uint32_t error, uint32_t& waited)
{
    if (!is_transient_error(error) || waited >= RETRY_BUDGET_MS)
        return false;
    // Each pause as long as all before it together (10, 10, 20, 40 ... ms),
    // at most 400 ms: the first retries come soon, for the scanner that is
    // nearly done, the last leave it time.
    uint32_t pause = waited < RETRY_FIRST_PAUSE_MS ? RETRY_FIRST_PAUSE_MS : waited;
    if (pause > RETRY_LONGEST_PAUSE_MS)
        pause = RETRY_LONGEST_PAUSE_MS;
    if (pause > RETRY_BUDGET_MS - waited)
        pause = RETRY_BUDGET_MS - waited;
    Sleep(pause);
    waited += pause;
    SetLastError(error);
    return true;
}
