#include "paths/path_template.h"

#include <ctype.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
#include <shlobj.h>

#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "paths/system_library.h"
#include "state/build_constants.h"

enum { KEY_UNITS = 1024, SCRATCH_UNITS = 1024, NUMBER_BYTES = 128 };

enum Key {
    KEY_TEMP,
    KEY_PROGRAM,
    KEY_PROGRAM_BASE,
    KEY_PROGRAM_DIR,
    KEY_PID,
    KEY_HOME,
    KEY_CACHE_DIR,
    KEY_PROGRAM_DATA,
    KEY_COMPANY,
    KEY_PRODUCT,
    KEY_VERSION,
    KEY_FILE_VERSION,
    KEY_PRODUCT_VERSION,
    KEY_RANDOM,
    KEY_TIME_US,
    KEY_TIME,
    KEY_UNKNOWN,
};

static const struct {
    const wchar_t* name;
    Key key;
} key_names[] = {
    {L"TEMP", KEY_TEMP},
    {L"PROGRAM", KEY_PROGRAM},
    {L"PROGRAM_BASE", KEY_PROGRAM_BASE},
    {L"PROGRAM_DIR", KEY_PROGRAM_DIR},
    {L"PID", KEY_PID},
    {L"HOME", KEY_HOME},
    {L"CACHE_DIR", KEY_CACHE_DIR},
    {L"PROGRAM_DATA", KEY_PROGRAM_DATA},
    {L"COMPANY", KEY_COMPANY},
    {L"PRODUCT", KEY_PRODUCT},
    {L"VERSION", KEY_VERSION},
    {L"FILE_VERSION", KEY_FILE_VERSION},
    {L"PRODUCT_VERSION", KEY_PRODUCT_VERSION},
    {L"RANDOM", KEY_RANDOM},
    {L"TIME_US", KEY_TIME_US},
    {L"TIME", KEY_TIME},
};

// The output of one expansion: cursor at the terminator, remaining capacity
// not counting it.
struct Output {
    wchar_t* start;
    wchar_t* cursor;
    size_t remaining;
};

// Why the last expansion failed at a key; the key is named by resolve_key.
static ExpansionFailure failure;

static bool fail(ExpansionProblem problem, unsigned long system_error = 0)
{
    failure.problem = problem;
    failure.system_error = system_error;
    return false;
}

static Key find_key(const wchar_t* name)
{
    for (const auto& entry : key_names) {
        if (_wcsicmp(name, entry.name) == 0)
            return entry.key;
    }
    return KEY_UNKNOWN;
}

// Moves the cursor over whatever was written at it.
static void advance(Output& out)
{
    size_t length = wcslen(out.cursor);
    out.cursor += length;
    out.remaining -= length;
}

// No key ever expands to nothing, and a value that does not fit is the
// key's failure, never a shorter path.
static bool append_value(Output& out, const wchar_t* value)
{
    size_t length = wcslen(value);
    if (length == 0)
        return fail(EXPANSION_EMPTY);
    if (length > out.remaining)
        return fail(EXPANSION_TOO_LONG);
    wmemcpy(out.cursor, value, length + 1);
    advance(out);
    return true;
}

// Folder paths come with or without a final backslash; the value never ends
// in one. A folder that is nothing but backslashes is no folder.
static bool append_folder(Output& out, wchar_t* value)
{
    size_t length = wcslen(value);
    while (length > 0 && value[length - 1] == L'\\')
        value[--length] = L'\0';
    if (length == 0)
        return fail(EXPANSION_NO_FOLDER);
    return append_value(out, value);
}

static DWORD platform_length(size_t units)
{
    return units > MAXDWORD ? MAXDWORD : static_cast<DWORD>(units);
}

// The system gives no temporary folder when TMP or TEMP is longer than its
// own buffer: an error, never an empty value.
static bool insert_temp(Output& out)
{
    wchar_t scratch[SCRATCH_UNITS];
    DWORD written = GetTempPathW(SCRATCH_UNITS, scratch);
    if (written == 0)
        return fail(EXPANSION_NO_FOLDER, GetLastError());
    if (written >= SCRATCH_UNITS)
        return fail(EXPANSION_NO_FOLDER, ERROR_FILENAME_EXCED_RANGE);
    return append_folder(out, scratch);
}

static bool insert_program(Output& out)
{
    // The room left and the terminator's unit.
    DWORD length = platform_length(out.remaining + 1);
    DWORD written = GetModuleFileNameW(nullptr, out.cursor, length);
    if (written == 0)
        return fail(EXPANSION_NO_FOLDER, GetLastError());
    // A path that is too long comes back cut short; not every platform
    // terminates it then.
    if (written >= length) {
        *out.cursor = L'\0';
        return fail(EXPANSION_TOO_LONG);
    }
    advance(out);
    return true;
}

// Each folder is asked of the system once a run: the target's expansion, the
// check of where it lies and the directory tree's climb share the answer.
static struct {
    int folder;
    bool known;
    wchar_t value[SCRATCH_UNITS];
} folder_values[] = {{CSIDL_PROFILE, false, {}}, {CSIDL_LOCAL_APPDATA, false, {}}, {CSIDL_COMMON_APPDATA, false, {}}};

static bool insert_folder(Output& out, int folder)
{
    typedef HRESULT(WINAPI * FolderPathFunction)(HWND, int, HANDLE, DWORD, wchar_t*);
    for (auto& known : folder_values) {
        if (known.folder != folder)
            continue;
        if (!known.known) {
            auto folder_path = folder_path_seam != nullptr
                                   ? folder_path_seam
                                   : system_function<FolderPathFunction>(L"shell32.dll", "SHGetFolderPathW");
            HRESULT result = folder_path == nullptr ? E_FAIL : folder_path(nullptr, folder, nullptr,
                                                                           SHGFP_TYPE_CURRENT, known.value);
            if (result != S_OK)
                return fail(EXPANSION_NO_FOLDER, static_cast<unsigned long>(result));
            known.known = true;
        }
        wchar_t value[SCRATCH_UNITS];
        wcscpy(value, known.value);
        return append_folder(out, value);
    }
    return fail(EXPANSION_NO_FOLDER);
}

static bool insert_pid(Output& out)
{
    // The launcher publishes its own id, so its child and anything the child
    // expands name the same process.
    const wchar_t* parent = get_environment_copy("TAVRIL_ONEFILE_PARENT");
    if (parent != nullptr) {
        for (const wchar_t* c = parent; *c != L'\0'; ++c) {
            if (!iswctype(*c, _DIGIT))
                return fail(EXPANSION_NOT_A_PROCESS_ID);
        }
        return append_value(out, parent);
    }
    wchar_t number[NUMBER_BYTES];
    swprintf(number, NUMBER_BYTES, L"%ld", static_cast<long>(GetCurrentProcessId()));
    return append_value(out, number);
}

static int64_t current_filetime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

static bool make_time(wchar_t* scratch)
{
    swprintf(scratch, SCRATCH_UNITS, L"%lld", static_cast<long long>(current_filetime()));
    return true;
}

static bool make_time_us(wchar_t* scratch)
{
    wchar_t text[7];
    format_time_us(current_filetime(), text);
    copy_wide_or_abort(scratch, text, SCRATCH_UNITS - 1);
    return true;
}

// No value at all rather than a guessable one: a folder named with it must
// not be one that someone else can make first.
static bool make_random(wchar_t* scratch)
{
    uint8_t bytes[RANDOM_BYTES];
    if (!system_random_bytes(bytes))
        return fail(EXPANSION_NO_RANDOM);
    wchar_t text[RANDOM_TEXT_LENGTH + 1];
    random_text(bytes, text);
    copy_wide_or_abort(scratch, text, SCRATCH_UNITS - 1);
    return true;
}

// Values the launcher and its child must agree on: made once, then kept in
// the environment that every later use, and every child, reads back. False
// when the value cannot be made.
static bool insert_published(Output& out, const char* variable, bool (*make)(wchar_t* scratch))
{
    const wchar_t* value = get_environment_copy(variable);
    if (value != nullptr)
        return append_value(out, value);
    wchar_t scratch[SCRATCH_UNITS];
    if (!make(scratch))
        return false;
    set_environment_value(variable, scratch);
    return append_value(out, scratch);
}

// The launcher's path, then shortened in place.
static bool insert_program_cut(Output& out, void (*cut)(wchar_t* path))
{
    Output inserted = out;
    if (!insert_program(inserted))
        return false;
    cut(out.cursor);
    if (*out.cursor == L'\0')
        return fail(EXPANSION_EMPTY);
    advance(out);
    return true;
}

static bool insert_key(Output& out, const wchar_t* name)
{
    switch (find_key(name)) {
    case KEY_TEMP:
        return insert_temp(out);
    case KEY_PROGRAM:
        return insert_program(out);
    case KEY_PROGRAM_BASE:
        return insert_program_cut(out, remove_exe_extension);
    case KEY_PROGRAM_DIR:
        return insert_program_cut(out, cut_at_last_backslash);
    case KEY_PID:
        return insert_pid(out);
    case KEY_HOME:
        return insert_folder(out, CSIDL_PROFILE);
    case KEY_CACHE_DIR:
        return insert_folder(out, CSIDL_LOCAL_APPDATA);
    case KEY_PROGRAM_DATA:
        return insert_folder(out, CSIDL_COMMON_APPDATA);
    case KEY_COMPANY:
        return append_value(out, company_name());
    case KEY_PRODUCT:
        return append_value(out, product_name());
    case KEY_VERSION:
    case KEY_FILE_VERSION:
    case KEY_PRODUCT_VERSION:
        return append_value(out, version_text());
    case KEY_RANDOM:
        return insert_published(out, "TAVRIL_ONEFILE_RANDOM", make_random);
    case KEY_TIME_US:
        return insert_published(out, "TAVRIL_ONEFILE_TIME_US", make_time_us);
    case KEY_TIME:
        return insert_published(out, "TAVRIL_ONEFILE_START", make_time);
    case KEY_UNKNOWN:
        break;
    }
    return false;
}

// A known key that cannot be expanded is named, as the template spells it.
static bool resolve_key(Output& out, const wchar_t* name)
{
    if (insert_key(out, name))
        return true;
    if (find_key(name) != KEY_UNKNOWN) {
        wcsncpy(failure.key, name, EXPANSION_KEY_UNITS - 1);
        failure.key[EXPANSION_KEY_UNITS - 1] = L'\0';
        failure.capacity = static_cast<unsigned long>(out.cursor - out.start) + out.remaining;
    }
    return false;
}

const ExpansionFailure& expansion_failure()
{
    return failure;
}

void fatal_template_expansion(const wchar_t* path_template)
{
    if (failure.key[0] == L'\0')
        fatal_expansion_error(path_template);
    static const char* const reasons[] = {
        "is a folder the system does not give",
        "would make the path longer than its %lu characters",
        "has an empty value",
        "finds no process id in TAVRIL_ONEFILE_PARENT",
        "gets nothing from the system's random generator",
    };
    char reason[128];
    snprintf(reason, sizeof reason, reasons[failure.problem], failure.capacity);
    fatal_key_expansion_error(path_template, failure.key, reason, failure.system_error);
}

bool expand_path_template(wchar_t* output, const wchar_t* path_template, size_t capacity)
{
    failure = ExpansionFailure();
    Output out = {output, output, capacity};
    *out.cursor = L'\0';
    wchar_t key[KEY_UNITS];
    size_t key_length = 0;
    bool in_key = false;
    for (const wchar_t* u = path_template; *u != L'\0'; ++u) {
        if (*u == L'{') {
            // A second '{' drops what was gathered and starts the key afresh.
            in_key = true;
            key_length = 0;
        } else if (*u == L'}' && in_key) {
            in_key = false;
            // A name too long for the key buffer is no key of the table.
            if (key_length >= KEY_UNITS)
                return false;
            key[key_length] = L'\0';
            if (!resolve_key(out, key))
                return false;
        } else if (in_key) {
            if (key_length < KEY_UNITS - 1)
                key[key_length] = *u;
            // KEY_UNITS marks a name too long for the buffer; it stays there.
            if (key_length < KEY_UNITS)
                ++key_length;
        } else {
            // Literal text, a '}' outside a key included.
            if (out.remaining == 0)
                return false;
            *out.cursor++ = *u;
            --out.remaining;
            *out.cursor = L'\0';
        }
    }
    // A key still open at the end is dropped.
    *out.cursor = L'\0';
    return true;
}

bool system_random_bytes(uint8_t (&bytes)[RANDOM_BYTES])
{
    // advapi32's RtlGenRandom (exported as SystemFunction036): the system's
    // generator on every Windows since XP, which the image's subsystem
    // version still names (BCryptGenRandom starts with Vista). advapi32 is a
    // known DLL, and where this export forwards (cryptbase) is looked for in
    // the system folder only, as every library is.
    typedef BOOLEAN(WINAPI * GenerateFunction)(void*, ULONG);
    auto generate = system_function<GenerateFunction>(L"advapi32.dll", "SystemFunction036");
    return generate != nullptr && generate(bytes, sizeof bytes) != FALSE;
}

void random_text(const uint8_t (&bytes)[RANDOM_BYTES], wchar_t (&text)[RANDOM_TEXT_LENGTH + 1])
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Base64url without padding: 64 bits make ten full sextets and one of four
    // bits followed by two zero bits.
    size_t out = 0;
    uint32_t bits = 0;
    int bit_count = 0;
    for (uint8_t value : bytes) {
        bits = (bits << 8) | value;
        bit_count += 8;
        while (bit_count >= 6) {
            bit_count -= 6;
            text[out++] = static_cast<wchar_t>(alphabet[(bits >> bit_count) & 0x3F]);
        }
    }
    text[out++] = static_cast<wchar_t>(alphabet[(bits << (6 - bit_count)) & 0x3F]);
    text[out] = L'\0';
}

void format_time_us(int64_t filetime, wchar_t (&text)[7])
{
    // A FILETIME is an unsigned count; unsigned arithmetic keeps the result
    // within six digits for every input.
    unsigned long microseconds =
        static_cast<unsigned long>((static_cast<uint64_t>(filetime) / 10) % 1000000);
    swprintf(text, 7, L"%06lu", microseconds);
}

void remove_exe_extension(wchar_t* path)
{
    size_t length = wcslen(path);
    if (length > 3 && _wcsicmp(path + length - 4, L".exe") == 0)
        path[length - 4] = L'\0';
}

void cut_at_last_backslash(wchar_t* path)
{
    wchar_t* last = wcsrchr(path, L'\\');
    if (last != nullptr)
        *last = L'\0';
}

bool is_template_key(const wchar_t* name, size_t length)
{
    wchar_t key[KEY_UNITS];
    if (length >= KEY_UNITS)
        return false;
    wmemcpy(key, name, length);
    key[length] = L'\0';
    return find_key(key) != KEY_UNKNOWN;
}
