// A launcher image for the first-run window's checks: the launcher itself,
// whose first start stops writing half-way until a release file appears, so
// that a slow first start is slow for as long as the check needs, however
// fast or loaded the machine. A warm start stops the same way at its first
// empty file, the one thing it writes: a slow warm start (a tree of many
// files on a busy disk) must show no window either. TAVRIL_TEST_RELEASE_FILE
// names that file. With TAVRIL_TEST_HOLD_REMOVAL set, the removal of an old
// version stops once the version is renamed out of the way, before anything
// in it is deleted, for as long as any check runs. Neither set, it is the
// plain launcher. Packed with tavril-pack --runtime.
#include <windows.h>

#include "launcher/main_sequence.h"
#include "payload/unpack_progress.h"
#include "payload/unpack_seam.h"

namespace {

wchar_t release_path[MAX_PATH];
volatile LONG held = 0;

// Long enough for any check, short enough that a forgotten release ends.
const unsigned HOLD_LIMIT_MS = 120000;

bool hold_removal;

void hold_where_asked(UnpackSeam point, const wchar_t*)
{
    if (point == SEAM_VERSION_SET_ASIDE && hold_removal)
        Sleep(HOLD_LIMIT_MS);
    if (release_path[0] == L'\0')
        return;
    // Nothing announced to be written: a warm start, at its first empty file.
    LONG64 total = InterlockedCompareExchange64(&unpack_bytes_to_write, 0, 0);
    bool warm = point == SEAM_FILE_OPENED && total == 0;
    if (point != SEAM_CHUNK_WRITTEN && !warm)
        return;
    LONG64 written = InterlockedCompareExchange64(&unpack_bytes_written, 0, 0);
    if ((!warm && (total <= 0 || written * 2 < total)) || InterlockedExchange(&held, 1) != 0)
        return;
    for (ULONGLONG end = GetTickCount64() + HOLD_LIMIT_MS; GetTickCount64() < end;) {
        if (GetFileAttributesW(release_path) != INVALID_FILE_ATTRIBUTES)
            return;
        Sleep(20);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    DWORD length = GetEnvironmentVariableW(L"TAVRIL_TEST_RELEASE_FILE", release_path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        release_path[0] = L'\0';
    hold_removal = GetEnvironmentVariableW(L"TAVRIL_TEST_HOLD_REMOVAL", nullptr, 0) > 0;
    if (release_path[0] != L'\0' || hold_removal)
        unpack_seam = hold_where_asked;
    return run_launcher();
}
