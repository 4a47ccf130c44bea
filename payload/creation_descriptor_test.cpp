// What a launcher whose target lies outside the user's profile creates, and
// with which descriptor, seen through the creation seam; and what it does
// with a folder of the target's path that others may change. The targets
// lie below this test's own folder, outside the profile. Built twice: with
// the linked payload alone (the record stream) and with a record index (a
// first run then stages the whole tree).
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/exit_status.h"
#include "paths/target_access.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "payload/version_marker.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

std::string sddl_of(const void* descriptor)
{
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            const_cast<void*>(descriptor), SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
        return "(none)";
    std::string result = narrow_utf8(text);
    LocalFree(text);
    return result;
}

void print_creation(const wchar_t* path, const void* descriptor)
{
    printf("%s\t%s\n", narrow_utf8(path).c_str(), sddl_of(descriptor).c_str());
}

// What the descriptor read seam gives: for the folder or file at given_path
// (every one when it is "*"), given_descriptor; the system's for the rest.
std::wstring given_path;
PSECURITY_DESCRIPTOR given_descriptor;

const void* give_descriptor(void* handle)
{
    if (given_path == L"*")
        return given_descriptor;
    wchar_t path[PATH_CAPACITY + 1];
    DWORD n = GetFinalPathNameByHandleW(handle, path, PATH_CAPACITY + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    std::wstring asked = L"\\\\?\\" + given_path;
    bool same = n != 0 && n <= PATH_CAPACITY &&
                CompareStringOrdinal(path, -1, asked.c_str(), -1, TRUE) == CSTR_EQUAL;
    return same ? given_descriptor : nullptr;
}

void unpack_into(const wchar_t* target, bool check_first)
{
    wcscpy(target_directory, target);
    classify_target_directory();
    if (check_first)
        check_target_path();
    creation_descriptor_seam = print_creation;
    payload_open();
    unpack_payload();
    write_version_marker(target_directory_long);
}

// The owner and access list the system gives for what is at path.
std::string read_back(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    static BYTE buffer[65536];
    DWORD size = 0;
    bool read = GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer,
                                        sizeof buffer, &size);
    CloseHandle(h);
    return read ? sddl_of(buffer) : "(unreadable)";
}

// Removes what fresh_base made, whatever is in it.
void remove_base(const std::wstring& base)
{
    remove_tree(base);
}

// A fresh folder below this test's own folder, outside the profile, or below
// another.
std::wstring fresh_base(const wchar_t* label, const wchar_t* below = nullptr)
{
    std::wstring base = (below ? std::wstring(below) : this_executable_directory()) + L"\\acl-" + label + L"-" + std::to_wstring(GetCurrentProcessId());
    // Process ids come round again: what a run before left goes first.
    remove_base(base);
    EXPECT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    return base;
}

// The machine's program-data folder.
std::wstring this_program_data()
{
    wchar_t path[MAX_PATH];
    return SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : L"";
}

// Lines "path<TAB>descriptor" with the base taken off the paths, sorted.
std::vector<std::string> creations(const std::string& out, const std::wstring& base)
{
    std::vector<std::string> lines;
    std::string prefix = "\\\\?\\" + narrow_utf8(base);
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0)
            line = "<base>" + line.substr(prefix.size());
        // The staging folder and its owner file carry this run's id.
        size_t run = line.find(".~tavril-unpack-");
        if (run != std::string::npos)
            line.replace(run, line.find_first_of(".\t", run + 16) - run, ".~tavril-unpack-<id>");
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// argv: target directory, "check" or "no-check"; then, optionally, a path
// (or "*") and the descriptor in SDDL that the rule is to find there.
TAVRIL_CASE(unpack_outside_profile)
{
    if (argc >= 4) {
        given_path = argv[2];
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[3], SDDL_REVISION_1, &given_descriptor,
                                                                  nullptr))
            exit(99);
        descriptor_read_seam = give_descriptor;
    }
    unpack_into(argv[0], wcscmp(argv[1], L"check") == 0);
}

// Every folder of the target's path that the launcher makes, the target (or
// the staged tree that becomes it) and the files of the cache's own get the
// rule's descriptor; what is unpacked inside inherits it. Outside the profile
// the user's alone; below the program-data folder the administrators', where
// Users may only read and run what is unpacked, and the cache's own files
// beside it (its lock among them) give them nothing. Wine keeps no descriptor of a file's own, so
// there the administrators' folders of the path are given theirs through the
// read seam.
TEST(CreationDescriptor, EachRuleGivesWhatItMakesItsDescriptor)
{
    const std::string user = narrow_utf8(current_user_sid());
    const std::wstring program_data = this_program_data();
    struct {
        const char* name;
        std::wstring base;
        const wchar_t* seam;   // what the folders of the path are found to carry
        std::string folder, file;
    } cases[] = {
        {"outside the profile", fresh_base(L"created"), L"",
         "D:P(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", "D:P(A;;FA;;;" + user + ")(A;;FA;;;SY)(A;;FA;;;BA)"},
        // Files beside and in a protected target give Users nothing: a
        // lock others can hold is a switch anyone can throw.
        {"below the program-data folder", fresh_base(L"admins", program_data.c_str()),
         L" * \"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)\"",
         "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
         "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring& base = c.base;
        const std::wstring target = base + L"\\made\\target";
        ProcessResult r = run_case("unpack_outside_profile", L"\"" + target + L"\" check" + c.seam);
        ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
        const std::string folder = "\t" + c.folder, file = "\t" + c.file;
#ifdef TAVRIL_TEST_INDEXED
        std::vector<std::string> expected = {
            "<base>\\made" + folder,
            "<base>\\made\\target.tavril-checked.tmp" + file,
            "<base>\\made\\target.tavril-lock" + file,
            "<base>\\made\\target.~tavril-unpack-<id>.owner" + file,
            "<base>\\made\\target.~tavril-unpack-<id>.tmp" + folder,
            "<base>\\made\\target\\TavrilVersionMarker" + file,
        };
#else
        std::vector<std::string> expected = {
            "<base>\\made" + folder,
            "<base>\\made\\target" + folder,
            "<base>\\made\\target.tavril-lock" + file,
            "<base>\\made\\target\\TavrilVersionMarker" + file,
        };
#endif
        std::vector<std::string> got = creations(r.out, base);
        // The marker's name is the build's; only its folder matters here.
        for (std::string& line : got) {
            size_t at = line.find("\\made\\target\\");
            if (at != std::string::npos)
                line.replace(at + 13, line.find('\t') - at - 13, "TavrilVersionMarker");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << r.out;
        EXPECT_EQ(read_file(target + L"\\first.txt"), "first\r\n");
        // What reached the file system: wine derives a descriptor from the
        // Unix permissions it set, which keep Everyone out only when the
        // descriptor was given.
        std::vector<std::wstring> made = {base + L"\\made", target, target + L".tavril-lock",
                                          target + L"\\~tavril-version.marker"};
#ifdef TAVRIL_TEST_INDEXED
        made.push_back(target + L".tavril-checked");
#endif
        for (const std::wstring& path : made) {
            std::string found = read_back(path);
            EXPECT_EQ(found.find(";WD)"), std::string::npos) << narrow_utf8(path) << ": " << found;
        }
        remove_base(base);
    }
}

// A folder of the path that everyone may change: found by the check before
// anything is unpacked, or by the creation that finds it there after the
// check (made meanwhile by someone else). Either way the run ends naming it,
// and nothing is written below or beside it.
TEST(CreationDescriptor, FolderOthersMayChangeIsRefused)
{
    struct {
        const char* name;
        const wchar_t* mode;
        const wchar_t* below;  // the target, below the open folder
    } cases[] = {{"found by the check", L"check", L"\\target"}, {"found on creating it", L"no-check", L""}};
    for (const auto& c : cases) {
        const std::wstring base = fresh_base(c.mode);
        const std::wstring open = base + L"\\open";
        ASSERT_TRUE(CreateDirectoryW(open.c_str(), nullptr));
        ASSERT_TRUE(open_to_everyone(open));
        ProcessResult r = run_case("unpack_outside_profile", L"\"" + open + c.below + L"\" " + c.mode);
        EXPECT_EQ(r.exit_code, static_cast<uint32_t>(EXIT_REPORTED_FAILURE)) << c.name << r.out << r.err;
        EXPECT_EQ(r.err, "Error, folder '" + narrow_utf8(open) +
                             "' of the target directory lets other accounts change it; the launcher does not "
                             "unpack there.\r\n")
            << c.name;
        EXPECT_TRUE(top_level_entries(open).empty()) << c.name;
        remove_base(base);
    }
}

// What the folders of an existing path carry decides, before anything is
// written: on the target itself, entries that only what is created inside
// inherits count too, since the launcher creates its files there; above it
// they do not. Wine keeps no descriptor of a file's own, so the folder is
// found to carry one through the read seam.
TEST(CreationDescriptor, WhatAFolderOfAnExistingPathCarriesDecides)
{
    const std::wstring user = current_user_sid();
    const std::wstring inherited_write = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICIIO;FA;;;BU)";
    struct {
        const char* name;
        const wchar_t* at;   // below the base
        std::wstring sddl;
        const char* refusal;   // null: the run unpacks
        const wchar_t* mode = L"check";   // "no-check": found only on creating what is there
    } cases[] = {
        {"Users may change what the target holds", L"\\made\\target", inherited_write,
         "' of the target directory lets other accounts change it; the launcher does not unpack there."},
        {"Users may change what the target holds, found on creating it", L"\\made\\target", inherited_write,
         "' of the target directory lets other accounts change it; the launcher does not unpack there.",
         L"no-check"},
        {"Users may change what a folder above holds", L"\\made", inherited_write, nullptr},
        {"Users may change the folder above", L"\\made", L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;;0x116;;;BU)",
         "' of the target directory lets other accounts change it; the launcher does not unpack there."},
        {"another account owns the target", L"\\made\\target", L"O:S-1-5-21-1-2-3-1002D:P(A;OICI;FA;;;" + user + L")",
         "' of the target directory belongs to another account; the launcher does not unpack there."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring base = fresh_base(L"found");
        const std::wstring target = base + L"\\made\\target";
        ASSERT_TRUE(CreateDirectoryW((base + L"\\made").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        ProcessResult r =
            run_case("unpack_outside_profile",
                     L"\"" + target + L"\" " + c.mode + L" \"" + base + c.at + L"\" \"" + c.sddl + L"\"");
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.exit_code, 0u) << r.err;
            EXPECT_EQ(read_file(target + L"\\first.txt"), "first\r\n");
        } else {
            EXPECT_EQ(r.exit_code, static_cast<uint32_t>(EXIT_REPORTED_FAILURE)) << r.out << r.err;
            EXPECT_EQ(r.err, "Error, folder '" + narrow_utf8(base + c.at) + c.refusal + "\r\n");
            EXPECT_TRUE(top_level_entries(target).empty());
            // The check comes before anything is written; found on creating,
            // after the lock beside the target.
            std::vector<std::wstring> beside = {L"target"};
            if (wcscmp(c.mode, L"no-check") == 0)
                beside.push_back(L"target.tavril-lock");
            EXPECT_EQ(top_level_entries(base + L"\\made"), beside);
        }
        remove_base(base);
    }
}

#ifdef TAVRIL_TEST_INDEXED
// The record of checked files lies beside the target, in a folder the rule
// may not cover. Believed as the launcher made it; one that others may
// write says nothing, so a file changed behind its stamp is found and
// written again.
TEST(CreationDescriptor, ARecordOthersMayWriteIsNotBelieved)
{
    struct {
        const char* name;
        bool opened_to_others;
        bool repaired;
    } cases[] = {{"as the launcher made it", false, false}, {"open to everyone", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring base = fresh_base(L"record");
        const std::wstring target = base + L"\\target", file = target + L"\\first.txt";
        const std::wstring record = target + L".tavril-checked";
        ProcessResult first = run_case("unpack_outside_profile", L"\"" + target + L"\" check");
        ASSERT_EQ(first.exit_code, 0u) << first.err;
        ASSERT_FALSE(read_file(record).empty());
        // The same size and the same stamp, another content.
        WIN32_FILE_ATTRIBUTE_DATA times;
        ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &times));
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, "FIRST\r\n", 7, &written, nullptr));
        ASSERT_TRUE(SetFileTime(h, &times.ftCreationTime, nullptr, &times.ftLastWriteTime));
        CloseHandle(h);
        if (c.opened_to_others)
            ASSERT_TRUE(open_to_everyone(record));
        ProcessResult second = run_case("unpack_outside_profile", L"\"" + target + L"\" check");
        ASSERT_EQ(second.exit_code, 0u) << second.err;
        EXPECT_EQ(read_file(file), c.repaired ? "first\r\n" : "FIRST\r\n");
        remove_base(base);
    }
}
#endif
