#include "paths/full_path.h"

#include <windows.h>

#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "state/path_buffers.h"

void make_target_directory_full()
{
    wchar_t full[PATH_CAPACITY];
    // The platform also resolves "." and "..", turns "/" into "\" and
    // completes a relative path against the current directory and drive.
    DWORD length = GetFullPathNameW(target_directory, PATH_CAPACITY, full, nullptr);
    // 0: no full path can be formed; PATH_CAPACITY or more: the size it would
    // need, terminator included, so at most PATH_CAPACITY - 1 characters fit.
    if (length == 0 || length >= PATH_CAPACITY)
        terminate_abnormally();
    copy_wide_or_abort(target_directory, full, PATH_CAPACITY);
}
