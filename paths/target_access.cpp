#include "paths/target_access.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <sddl.h>

#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/long_path.h"
#include "paths/path_template.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

FolderRule rule = RULE_PROFILE;
// Long forms: folders strictly below checks_start, down to covered_target,
// are the ones the rule covers.
PathBuffer checks_start;
PathBuffer covered_target;

// The process's own account, for the owner-only rule.
BYTE user_sid_buffer[SECURITY_MAX_SID_SIZE];
bool user_sid_known;

// A folder's owner and access list, as the system gives them; an access list
// has at most 64 KiB.
BYTE descriptor_buffer[65536 + 4096];

SECURITY_ATTRIBUTES folder_attributes, file_attributes;
bool attributes_made;

enum { KEY_TEXT_UNITS = 32, SDDL_UNITS = 512 };

// Whether path is folder or lies below it, ignoring letter case.
bool at_or_below(const wchar_t* path, const wchar_t* folder)
{
    size_t n = wcslen(folder);
    while (n > 0 && folder[n - 1] == L'\\')
        --n;
    if (n == 0 || wcslen(path) < n ||
        CompareStringOrdinal(path, static_cast<int>(n), folder, static_cast<int>(n), TRUE) != CSTR_EQUAL)
        return false;
    return path[n] == L'\0' || path[n] == L'\\';
}

bool same_path(const wchar_t* a, const wchar_t* b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// The "{KEY}" the template starts with, when it is a folder key.
bool leading_folder_key(wchar_t (&key)[KEY_TEXT_UNITS], bool& users_own)
{
    static const struct {
        const wchar_t* text;
        bool users_own;
    } folder_keys[] = {
        {L"{HOME}", true}, {L"{CACHE_DIR}", true}, {L"{TEMP}", false}, {L"{PROGRAM_DIR}", false},
        {L"{PROGRAM_DATA}", false},
    };
    const wchar_t* text = target_template();
    const wchar_t* end = wcschr(text, L'}');
    if (text[0] != L'{' || end == nullptr || static_cast<size_t>(end - text) + 1 >= KEY_TEXT_UNITS)
        return false;
    size_t n = static_cast<size_t>(end - text) + 1;
    wmemcpy(key, text, n);
    key[n] = L'\0';
    for (const auto& folder_key : folder_keys) {
        if (_wcsicmp(key, folder_key.text) == 0) {
            users_own = folder_key.users_own;
            return true;
        }
    }
    return false;
}

// Names a full path by its long names, in place: the part that exists as the
// system names it, the rest as it stands. A path that cannot be named stays.
void name_by_long_names(wchar_t* path)
{
    PathBuffer work, named, shown;
    if (!long_path_form(work, path, PATH_CAPACITY))
        return;
    const size_t whole = wcslen(work);
    size_t cut = whole;
    for (;;) {
        if (is_volume_root(work))
            return;
        // The user's form where it is short enough: not every system names a
        // "\\?\" path by its long names.
        const wchar_t* asked = work;
        if (wcslen(work) < MAX_PATH)
            asked = user_path_form(work, shown, PATH_CAPACITY);
        DWORD n = GetLongPathNameW(asked, named, PATH_CAPACITY + 1);
        if (n != 0 && n <= PATH_CAPACITY) {
            // The rest again after the named part; work was cut there.
            if (cut < whole)
                work[cut] = L'\\';
            if (wcslen(named) + (whole - cut) > PATH_CAPACITY)
                return;
            wcscat(named, work + cut);
            copy_wide_or_abort(path, user_path_form(named, shown, PATH_CAPACITY), PATH_CAPACITY);
            return;
        }
        wchar_t* separator = wcsrchr(work, L'\\');
        if (n != 0 || separator == nullptr)
            return;
        if (cut < whole)
            work[cut] = L'\\';
        cut = static_cast<size_t>(separator - work);
        *separator = L'\0';
    }
}

// The length of the volume root that starts a long-form path ("\\?\C:",
// "\\?\UNC\server\share", or a device form: "\\.\C:",
// "\\?\Volume{...}", "\\?\GLOBALROOT\Device\..."); 0 when it names none.
size_t volume_root_length(const wchar_t* path)
{
    const bool device_form = path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
                             path[3] == L'\\';
    if (!device_form)
        return 0;
    if (_wcsnicmp(path + 4, L"UNC\\", 4) == 0) {
        const wchar_t* server_end = wcschr(path + 8, L'\\');
        if (server_end == nullptr)
            return 0;
        const wchar_t* share_end = wcschr(server_end + 1, L'\\');
        return share_end == nullptr ? wcslen(path) : static_cast<size_t>(share_end - path);
    }
    if (path[4] != L'\0' && path[5] == L':' && (path[6] == L'\0' || path[6] == L'\\'))
        return 6;
    // Any other device form: the shortest leading part that the system
    // opens as a folder is the volume's root. Whatever the text, what lies
    // below it is checked.
    PathBuffer part;
    for (const wchar_t* separator = wcschr(path + 4, L'\\');; separator = wcschr(separator + 1, L'\\')) {
        size_t n = separator == nullptr ? wcslen(path) : static_cast<size_t>(separator - path);
        if (n + 1 > PATH_CAPACITY)
            return 0;
        wmemcpy(part, path, n);
        part[n] = L'\\';
        part[n + 1] = L'\0';
        HANDLE handle = CreateFileW(part, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION information;
            bool folder = GetFileInformationByHandle(handle, &information) &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            CloseHandle(handle);
            if (folder)
                return n;
        }
        if (separator == nullptr)
            return 0;
    }
}

// The account of the owner-only rule; the other rules need none.
PSID rule_user()
{
    if (rule != RULE_OWNER_ONLY)
        return nullptr;
    if (!user_sid_known) {
        HANDLE token = nullptr;
        BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        DWORD size = 0;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            terminate_abnormally();
        bool known = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                     CopySid(sizeof user_sid_buffer, user_sid_buffer, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
        CloseHandle(token);
        if (!known)
            terminate_abnormally();
        user_sid_known = true;
    }
    return user_sid_buffer;
}

// The owner and access list of an open folder or file into descriptor_buffer.
bool read_descriptor(HANDLE handle)
{
    if (descriptor_read_seam) {
        const void* given = descriptor_read_seam(handle);
        if (given != nullptr) {
            DWORD length = GetSecurityDescriptorLength(const_cast<void*>(given));
            if (length > sizeof descriptor_buffer)
                return false;
            memcpy(descriptor_buffer, given, length);
            return true;
        }
    }
    DWORD size = 0;
    return GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor_buffer,
                                   sizeof descriptor_buffer, &size);
}

[[noreturn]] void refuse(const wchar_t* path, const char* why)
{
    PathBuffer shown;
    fatal_path_error("Error, folder '", user_path_form(path, shown, PATH_CAPACITY), why);
}

// The system's own account of where an open entry is, without a final
// backslash.
bool final_path(HANDLE handle, wchar_t* out)
{
    DWORD n = GetFinalPathNameByHandleW(handle, out, PATH_CAPACITY + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n > PATH_CAPACITY)
        return false;
    if (out[n - 1] == L'\\')
        out[n - 1] = L'\0';
    return true;
}

// The final path of the folder at path, through whatever links lead there:
// where checks start, not itself checked.
bool final_path_of(const wchar_t* path, wchar_t* out)
{
    PathBuffer opened;
    copy_wide_or_abort(opened, path, PATH_CAPACITY);
    // A volume root opens as the folder it is only with its backslash
    // (without, a device form opens the volume itself).
    if (is_volume_root(opened) || (opened[0] == L'\\' && volume_root_length(opened) == wcslen(opened)))
        append_wide_or_abort(opened, L"\\", PATH_CAPACITY);
    HANDLE handle = CreateFileW(opened, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = final_path(handle, out);
    CloseHandle(handle);
    return known;
}

// Checks the folder at path (long form), whose parent's final path is
// parent_final, under the rule; its final path goes to final_out. False when
// there is nothing at path; a folder the rule refuses ends the run.
bool check_folder(const wchar_t* path, const wchar_t* parent_final, wchar_t* final_out, bool is_target)
{
    HANDLE handle = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return false;
        refuse(path, "' of the target directory cannot be checked; the launcher does not unpack there.");
    }
    // A link shows as a reparse point, or (where the system does not show it
    // as one) by leading somewhere other than its parent's entry.
    BY_HANDLE_FILE_INFORMATION information;
    PathBuffer expected, found;
    copy_wide_or_abort(expected, parent_final, PATH_CAPACITY);
    append_wide_or_abort(expected, wcsrchr(path, L'\\'), PATH_CAPACITY);
    bool plain = GetFileInformationByHandle(handle, &information) &&
                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                 !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && final_path(handle, found) &&
                 same_path(found, expected);
    bool read = plain && read_descriptor(handle);
    CloseHandle(handle);
    if (!plain)
        refuse(path, "' of the target directory is a link or no folder; the launcher does not unpack through it.");
    if (!read)
        refuse(path, "' of the target directory cannot be checked; the launcher does not unpack there.");
    switch (folder_verdict(rule, descriptor_buffer, rule_user(), is_target)) {
    case FOLDER_TRUSTED:
        break;
    case FOLDER_FOREIGN_OWNER:
        refuse(path, rule == RULE_ADMINISTRATORS
                         ? "' of the target directory is not owned by Administrators or SYSTEM; the launcher does "
                           "not unpack there."
                         : "' of the target directory belongs to another account; the launcher does not unpack "
                           "there.");
    case FOLDER_OPEN_TO_OTHERS:
        refuse(path, rule == RULE_ADMINISTRATORS
                         ? "' of the target directory lets accounts other than Administrators and SYSTEM change it; "
                           "the launcher does not unpack there."
                         : "' of the target directory lets other accounts change it; the launcher does not unpack "
                           "there.");
    }
    copy_wide_or_abort(final_out, found, PATH_CAPACITY);
    return true;
}

void make_descriptor(SECURITY_ATTRIBUTES& attributes, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Made once and kept for the process's life.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        terminate_abnormally();
    attributes = SECURITY_ATTRIBUTES{sizeof attributes, descriptor, FALSE};
}

// Protected (nothing inherited from the parent); folders pass their entries
// on to what is created inside.
void make_attributes()
{
    if (attributes_made)
        return;
    if (rule == RULE_ADMINISTRATORS) {
        // Users may read and run the application: FILE_GENERIC_READ |
        // FILE_GENERIC_EXECUTE on the folders and what they pass on. The
        // cache's own files give them nothing: a lock that anyone may open
        // is a lock that anyone may hold.
        make_descriptor(folder_attributes, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
        make_descriptor(file_attributes, L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
    } else {
        wchar_t* user = nullptr;
        if (!ConvertSidToStringSidW(rule_user(), &user))
            terminate_abnormally();
        wchar_t sddl[SDDL_UNITS];
        swprintf(sddl, SDDL_UNITS, L"D:P(A;OICI;FA;;;%ls)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", user);
        make_descriptor(folder_attributes, sddl);
        swprintf(sddl, SDDL_UNITS, L"D:P(A;;FA;;;%ls)(A;;FA;;;SY)(A;;FA;;;BA)", user);
        make_descriptor(file_attributes, sddl);
        LocalFree(user);
    }
    attributes_made = true;
}

void* creation_attributes(SECURITY_ATTRIBUTES& attributes, const wchar_t* path)
{
    if (rule == RULE_PROFILE)
        return nullptr;
    make_attributes();
    if (creation_descriptor_seam)
        creation_descriptor_seam(path, attributes.lpSecurityDescriptor);
    return &attributes;
}

// Where the system finds the nearest existing folder of path (long form,
// changed in place to it): the final path of what opens there, links and
// device forms resolved, with the part still missing after it.
bool found_where(wchar_t* path)
{
    PathBuffer work, found;
    copy_wide_or_abort(work, path, PATH_CAPACITY);
    for (;;) {
        if (final_path_of(work, found)) {
            size_t cut = wcslen(work);
            if (wcslen(found) + wcslen(path + cut) > PATH_CAPACITY)
                return false;
            wcscat(found, path + cut);
            copy_wide_or_abort(path, found, PATH_CAPACITY);
            return true;
        }
        wchar_t* separator = wcsrchr(work, L'\\');
        if (separator == nullptr || separator - work < 4)
            return false;
        *separator = L'\0';
    }
}

// An elevated launcher never unpacks inside a user's profile, where that
// user's unelevated programs may write: the user's own (named by its long
// names) or any other below the folder that holds it, by the target's text
// or by where the system finds it.
void refuse_inside_profiles(const wchar_t* profile)
{
    PathBuffer profiles, shown, target_long, found;
    copy_wide_or_abort(profiles, profile, PATH_CAPACITY);
    wchar_t* last = wcsrchr(profiles, L'\\');
    if (last != nullptr && !is_volume_root(profiles)) {
        *last = L'\0';
        if (is_volume_root(profiles))
            copy_wide_or_abort(profiles, profile, PATH_CAPACITY);
    }
    const wchar_t* target = user_path_form(target_directory, shown, PATH_CAPACITY);
    bool inside = at_or_below(target, profile) || at_or_below(target, profiles);
    if (!inside && long_path_form(target_long, target_directory, PATH_CAPACITY) && found_where(target_long)) {
        const wchar_t* where = user_path_form(target_long, found, PATH_CAPACITY);
        inside = at_or_below(where, profile) || at_or_below(where, profiles);
    }
    if (inside)
        fatal_path_error("Error, target directory '", target,
                         "' lies inside a user's profile, where programs the user runs without elevation may "
                         "write; a launcher that asks for administrator rights does not unpack there.");
}

// Where checks start: the folder start (empty: the volume root), or the
// target's parent when that would be the target itself.
void set_checks_start(const wchar_t* start)
{
    PathBuffer start_long;
    if (!long_path_form(covered_target, target_directory, PATH_CAPACITY) ||
        !long_path_form(start_long, start, PATH_CAPACITY))
        terminate_abnormally();
    size_t root = volume_root_length(covered_target);
    // A path whose volume the system does not open cannot be checked.
    if (root == 0)
        refuse(covered_target, "' of the target directory lies on no volume the launcher can check; the launcher "
                               "does not unpack there.");
    if (start_long[0] == L'\0' || !at_or_below(covered_target, start_long) || wcslen(start_long) < root) {
        copy_wide_or_abort(start_long, covered_target, PATH_CAPACITY);
        start_long[root] = L'\0';
    }
    if (same_path(start_long, covered_target)) {
        copy_wide_or_abort(start_long, covered_target, PATH_CAPACITY);
        wchar_t* parent = wcsrchr(start_long, L'\\');
        if (parent != nullptr && static_cast<size_t>(parent - start_long) >= root)
            *parent = L'\0';
    }
    copy_wide_or_abort(checks_start, start_long, PATH_CAPACITY);
}

}  // namespace

void classify_target_directory(bool elevated)
{
    rule = RULE_PROFILE;
    PathBuffer base, profile, shown;
    wchar_t key[KEY_TEXT_UNITS];
    bool users_own = false;
    bool has_key = leading_folder_key(key, users_own);
    // The user's own folders as the expansion already has them: a warm
    // start inside the profile asks the system nothing more.
    if (!elevated && has_key && users_own && expand_path_template(base, key, PATH_CAPACITY) &&
        at_or_below(user_path_form(target_directory, shown, PATH_CAPACITY), base))
        return;
    if (expand_path_template(profile, L"{HOME}", PATH_CAPACITY) && profile[0] != L'\0') {
        if (!elevated && at_or_below(user_path_form(target_directory, shown, PATH_CAPACITY), profile))
            return;
        // A text is not a file's identity: short names on either side.
        name_by_long_names(profile);
        name_by_long_names(target_directory);
        if (elevated)
            refuse_inside_profiles(profile);
        else if (at_or_below(user_path_form(target_directory, shown, PATH_CAPACITY), profile))
            return;
    } else {
        name_by_long_names(target_directory);
    }
    const wchar_t* target = user_path_form(target_directory, shown, PATH_CAPACITY);
    PathBuffer program_data;
    if (expand_path_template(program_data, L"{PROGRAM_DATA}", PATH_CAPACITY) && program_data[0] != L'\0') {
        name_by_long_names(program_data);
        if (at_or_below(target, program_data)) {
            rule = RULE_ADMINISTRATORS;
            set_checks_start(program_data);
            return;
        }
    }
    // Elevated, every folder from the volume root down: what the user chose
    // to share with others is not the administrators'.
    if (elevated) {
        rule = RULE_ADMINISTRATORS;
        set_checks_start(L"");
        return;
    }
    rule = RULE_OWNER_ONLY;
    // Below the folder the template starts with, which the user chose to
    // share with whoever else may add to it; else below the volume root,
    // which lets any user add folders.
    if (has_key && expand_path_template(base, key, PATH_CAPACITY) && base[0] != L'\0') {
        name_by_long_names(base);
        if (at_or_below(target, base) && !same_path(target, base)) {
            set_checks_start(base);
            return;
        }
    }
    set_checks_start(L"");
}

FolderRule target_rule()
{
    return rule;
}

bool is_covered_folder(const wchar_t* path)
{
    return rule != RULE_PROFILE && at_or_below(covered_target, path) && at_or_below(path, checks_start) &&
           !same_path(path, checks_start);
}

void check_target_path()
{
    if (rule == RULE_PROFILE)
        return;
    PathBuffer parent_final, level;
    // Where checks start is not there: nothing below it is either.
    if (!final_path_of(checks_start, parent_final))
        return;
    size_t at = wcslen(checks_start);
    while (covered_target[at] == L'\\') {
        const wchar_t* next = wcschr(covered_target + at + 1, L'\\');
        size_t end = next == nullptr ? wcslen(covered_target) : static_cast<size_t>(next - covered_target);
        wmemcpy(level, covered_target, end);
        level[end] = L'\0';
        // The first one missing: the launcher makes the rest itself.
        if (!check_folder(level, parent_final, parent_final, same_path(level, covered_target)))
            return;
        at = end;
    }
}

void check_created_folder(const wchar_t* path, bool becomes_target)
{
    if (rule == RULE_PROFILE || !(becomes_target || is_covered_folder(path)))
        return;
    PathBuffer parent, parent_final, found;
    copy_wide_or_abort(parent, path, PATH_CAPACITY);
    *wcsrchr(parent, L'\\') = L'\0';
    if (!final_path_of(parent, parent_final))
        refuse(parent, "' of the target directory cannot be checked; the launcher does not unpack there.");
    check_folder(path, parent_final, found, becomes_target || same_path(path, covered_target));
}

bool cache_file_trusted(void* handle)
{
    if (rule == RULE_PROFILE)
        return true;
    return read_descriptor(handle) && folder_verdict(rule, descriptor_buffer, rule_user(), false) == FOLDER_TRUSTED;
}

void* folder_creation_attributes(const wchar_t* path)
{
    return creation_attributes(folder_attributes, path);
}

void* file_creation_attributes(const wchar_t* path)
{
    return creation_attributes(file_attributes, path);
}
