// A launcher whose manifest asks for elevation trusts only the administrators,
// whatever kind of template led to its target: a literal path, one below
// {PROGRAM_DIR}, a relative one, one below the program-data folder, a device
// path. Wine keeps no descriptor of a file's own, so the folders' descriptors
// come from the check's seam (built in memory: the administrators', or the
// user's for one folder), and what the launcher gives each folder and file
// it creates comes from the creation seam.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/exit_status.h"
#include "paths/full_path.h"
#include "paths/long_path.h"
#include "paths/path_template.h"
#include "paths/target_access.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

std::string sddl_of(const void* descriptor)
{
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(const_cast<void*>(descriptor), SDDL_REVISION_1,
                                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return "(none)";
    std::string result = narrow_utf8(text);
    LocalFree(text);
    return result;
}

PSECURITY_DESCRIPTOR descriptor_of(const std::wstring& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

// The folder whose descriptor reads back as the user's (as the system finds
// it, "\\?\X:\..."); every other folder and file reads as the
// administrators' own.
std::wstring users_folder;

const void* folder_descriptor(void* handle)
{
    static PSECURITY_DESCRIPTOR admins =
        descriptor_of(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
    static PSECURITY_DESCRIPTOR users =
        descriptor_of(L"O:" + current_user_sid() + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + current_user_sid() + L")");
    wchar_t path[PATH_CAPACITY + 1] = L"?";
    GetFinalPathNameByHandleW(handle, path, PATH_CAPACITY + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    printf("checked\t%ls\n", path);
    return CompareStringOrdinal(path, -1, users_folder.c_str(), -1, TRUE) == CSTR_EQUAL ? users : admins;
}

// The folder as the system names it: "\\.\X:\..." is "\\?\X:\...".
std::wstring as_found(std::wstring path)
{
    if (path.compare(0, 4, L"\\\\.\\") == 0)
        path[2] = L'?';
    return path;
}

void print_creation(const wchar_t* path, const void* descriptor)
{
    printf("created\t%ls\t%s\n", path, sddl_of(descriptor).c_str());
}

std::wstring program_data()
{
    wchar_t path[MAX_PATH];
    return SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : L"";
}

std::wstring upper(std::wstring text)
{
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The lines of out that start with kind and a tab, without them.
std::vector<std::string> lines_of(const std::string& out, const std::string& kind)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, kind.size() + 1, kind + "\t") == 0)
            lines.push_back(line.substr(kind.size() + 1));
    }
    return lines;
}

}  // namespace

// argv: the template, the folder (long form) that reads as the user's ("-":
// none). Expands and checks as the launcher does, then unpacks.
TAVRIL_CASE(unpack_elevated)
{
    if (wcscmp(argv[1], L"-") != 0)
        users_folder = argv[1];
    if (!expand_path_template(target_directory, argv[0], PATH_CAPACITY))
        ExitProcess(9);
    make_target_directory_full();
    descriptor_read_seam = folder_descriptor;
    creation_descriptor_seam = print_creation;
    classify_target_directory(true);
    check_target_path();
    payload_open();
    unpack_payload();
}

TEST(ElevatedRule, EveryKindOfTemplateIsCheckedFromItsVolumeAndMadeTheAdministrators)
{
    const std::wstring here = this_executable_directory();
    const std::wstring base = here + L"\\elevated-" + std::to_wstring(GetCurrentProcessId());
    remove_tree(base);
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    const std::wstring data_base = program_data() + L"\\Tavril Elevated " + std::to_wstring(GetCurrentProcessId());
    remove_tree(data_base);
    ASSERT_TRUE(CreateDirectoryW(data_base.c_str(), nullptr));
    // Beside the program-data folder, on its volume.
    const std::wstring outside_name = L"Tavril Elevated Out " + std::to_wstring(GetCurrentProcessId());
    const std::wstring outside = program_data().substr(0, 3) + outside_name;
    remove_tree(outside);
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    struct Case {
        const char* kind;
        std::wstring path_template;
        std::wstring target;         // what it expands to
        std::wstring current;        // the case's current directory
        std::wstring checks_from;    // the first folder checked (long form)
    } cases[] = {
        {"literal", base + L"\\literal\\1.0", base + L"\\literal\\1.0", L"", L""},
        {"{PROGRAM_DIR}", L"{PROGRAM_DIR}\\elevated-" + std::to_wstring(GetCurrentProcessId()) + L"\\beside",
         base + L"\\beside", L"", L""},
        {"relative", L"relative\\1.0", base + L"\\relative\\1.0", base, L""},
        {"program data", L"{PROGRAM_DATA}\\" + data_base.substr(program_data().size() + 1) + L"\\P",
         data_base + L"\\P", L"", data_base},
        {"program data and back out", L"{PROGRAM_DATA}\\..\\" + outside_name + L"\\out", outside + L"\\out", L"", L""},
        {"device path", L"\\\\.\\" + base + L"\\device", L"\\\\.\\" + base + L"\\device", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        wchar_t long_target[PATH_CAPACITY + 1];
        ASSERT_TRUE(long_path_form(long_target, c.target.c_str(), PATH_CAPACITY));
        // Every folder of the path that is there: from the first below the
        // volume root (or below the program-data folder) down.
        std::vector<std::wstring> present;
        std::wstring path = long_target;
        // The volume's root ends at its drive's colon, in every form here.
        for (size_t at = path.find(L'\\', path.find(L':')); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
            std::wstring folder = path.substr(0, at);
            if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
                present.push_back(folder);
        }
        ASSERT_FALSE(present.empty());
        if (!c.checks_from.empty()) {
            wchar_t from[PATH_CAPACITY + 1];
            ASSERT_TRUE(long_path_form(from, c.checks_from.c_str(), PATH_CAPACITY));
            while (!present.empty() && upper(present.front()) != upper(from))
                present.erase(present.begin());
            ASSERT_FALSE(present.empty());
        }
        ProcessOptions options;
        options.current_directory = c.current;

        // Administrators' folders all the way: unpacked, each folder of the
        // path checked on the way, and what is made is the administrators'.
        ProcessResult r = run_case("unpack_elevated", L"\"" + c.path_template + L"\" -", options);
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        std::set<std::wstring> checked;
        for (const std::string& line : lines_of(r.out, "checked"))
            checked.insert(upper(widen_utf8(line)));
        for (const std::wstring& folder : present)
            EXPECT_EQ(checked.count(upper(as_found(folder))), 1u) << narrow_utf8(folder) << " not checked\n" << r.out;
        std::vector<std::string> created = lines_of(r.out, "created");
        EXPECT_FALSE(created.empty()) << r.out;
        for (const std::string& line : created) {
            std::string descriptor = line.substr(line.find('\t') + 1);
            bool folder = line.find(".tavril-lock\t") == std::string::npos &&
                          line.find(".owner\t") == std::string::npos &&
                          line.find(".tavril-checked.tmp\t") == std::string::npos;
            EXPECT_EQ(descriptor, folder ? "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                                         : "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)")
                << line;
        }
        // The same folder as the user names it.
        const std::wstring plain = c.target.substr(c.target.find(L':') - 1);
        EXPECT_EQ(read_file(plain + L"\\first.txt"), "first\r\n");
        remove_tree(plain);

        // One folder of the path that reads back as the user's (the
        // topmost checked, the nearest to the volume): refused, naming it,
        // nothing written below.
        const std::wstring planted = present.front();
        r = run_case("unpack_elevated", L"\"" + c.path_template + L"\" \"" + as_found(planted) + L"\"", options);
        EXPECT_EQ(r.exit_code, static_cast<uint32_t>(EXIT_REPORTED_FAILURE)) << r.out << r.err;
        wchar_t shown[PATH_CAPACITY + 1];
        EXPECT_EQ(r.err, "Error, folder '" + narrow_utf8(user_path_form(planted.c_str(), shown, PATH_CAPACITY)) +
                             "' of the target directory is not owned by Administrators or SYSTEM; the launcher does "
                             "not unpack there.\r\n");
        EXPECT_EQ(GetFileAttributesW((plain + L"\\first.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    remove_tree(base);
    remove_tree(data_base);
    remove_tree(outside);
}

// Inside a user's profile the user's unelevated programs may write: an
// elevated launcher refuses it, however its template spells the way there.
TEST(ElevatedRule, ATargetInsideAUsersProfileIsRefused)
{
    wchar_t profile[MAX_PATH], cache[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, cache), S_OK);
    const std::wstring profiles = std::wstring(profile).substr(0, std::wstring(profile).rfind(L'\\'));
    struct Case {
        const char* label;
        std::wstring path_template;
        std::wstring shown;   // the target as the message names it
    } cases[] = {
        {"{CACHE_DIR}", L"{CACHE_DIR}\\Co\\P\\1.0", std::wstring(cache) + L"\\Co\\P\\1.0"},
        {"the long form", L"\\\\?\\{CACHE_DIR}\\Co\\P\\1.0", std::wstring(cache) + L"\\Co\\P\\1.0"},
        {"{HOME} in other letter case", L"{home}\\Tools", std::wstring(profile) + L"\\Tools"},
        {"another user's profile", profiles + L"\\Someone Else\\Tools", profiles + L"\\Someone Else\\Tools"},
        {"a device path", L"\\\\.\\" + std::wstring(profile) + L"\\Tools",
         L"\\\\.\\" + std::wstring(profile) + L"\\Tools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProcessResult r = run_case("unpack_elevated", L"\"" + c.path_template + L"\" -");
        EXPECT_EQ(r.exit_code, static_cast<uint32_t>(EXIT_REPORTED_FAILURE)) << r.out << r.err;
        EXPECT_EQ(upper(widen_utf8(r.err)),
                  upper(L"Error, target directory '" + c.shown +
                        L"' lies inside a user's profile, where programs the user runs without elevation may "
                        L"write; a launcher that asks for administrator rights does not unpack there.\r\n"));
        EXPECT_EQ(lines_of(r.out, "created"), std::vector<std::string>{});
    }
}
