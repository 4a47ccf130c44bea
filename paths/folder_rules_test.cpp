// Who may change a folder the launcher trusts: the rules over descriptors
// built in memory by the system's own parser, where the launcher's target
// lies, and what wine makes of a descriptor set on a folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>

#include "paths/folder_rules.h"
#include "paths/long_path.h"
#include "paths/target_access.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

const wchar_t USER[] = L"S-1-5-21-1-2-3-1001";
const wchar_t OTHER[] = L"S-1-5-21-1-2-3-1002";

std::wstring with_accounts(std::wstring sddl)
{
    for (auto [mark, sid] : {std::pair{L"<user>", USER}, std::pair{L"<other>", OTHER}}) {
        for (size_t at; (at = sddl.find(mark)) != std::wstring::npos;)
            sddl.replace(at, wcslen(mark), sid);
    }
    return sddl;
}

struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    explicit Descriptor(const std::wstring& sddl)
    {
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(with_accounts(sddl).c_str(),
                                                                         SDDL_REVISION_1, &sd, nullptr))
            << "SDDL " << std::string(sddl.begin(), sddl.end());
    }
    ~Descriptor() { LocalFree(sd); }
};

struct Sid {
    PSID sid = nullptr;
    explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
    ~Sid() { LocalFree(sid); }
};

const char* verdict_name(FolderVerdict v)
{
    return v == FOLDER_TRUSTED ? "trusted" : v == FOLDER_FOREIGN_OWNER ? "foreign owner" : "open to others";
}

enum Holds { PATH_FOLDER, TARGET };

struct RuleCase {
    const char* name;
    FolderRule rule;
    Holds holds;
    const wchar_t* sddl;
    FolderVerdict expected;
};

const wchar_t ADMINS_OWN[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
const wchar_t USERS_OWN[] = L"O:<user>D:P(A;OICI;FA;;;<user>)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// SDDL rights: FA all, GA generic all, GW generic write, GR/GX generic read
// and execute, 0x2 write data / add file, 0x4 append data / add folder, 0x40
// delete child, SD delete, WD write access list, WO write owner, 0x116 the
// write-data, append, extended-attribute and attribute rights.
const RuleCase rule_cases[] = {
    {"the administrators' own descriptor", RULE_ADMINISTRATORS, TARGET, ADMINS_OWN, FOLDER_TRUSTED},
    {"owned by SYSTEM", RULE_ADMINISTRATORS, TARGET, L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", FOLDER_TRUSTED},
    {"owned by Users", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BUD:P(A;OICI;FA;;;SY)", FOLDER_FOREIGN_OWNER},
    {"owned by the user, for administrators", RULE_ADMINISTRATORS, PATH_FOLDER, USERS_OWN, FOLDER_FOREIGN_OWNER},
    {"the user granted all, for administrators", RULE_ADMINISTRATORS, PATH_FOLDER,
     L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;<user>)", FOLDER_OPEN_TO_OTHERS},
    {"the user's own descriptor", RULE_OWNER_ONLY, TARGET, USERS_OWN, FOLDER_TRUSTED},
    {"owned by Administrators, for the user", RULE_OWNER_ONLY, TARGET, L"O:BAD:P(A;OICI;FA;;;<user>)",
     FOLDER_TRUSTED},
    {"owned by another account", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<other>D:P(A;OICI;FA;;;<user>)",
     FOLDER_FOREIGN_OWNER},
    {"owned by Everyone", RULE_OWNER_ONLY, PATH_FOLDER, L"O:WDD:P(A;OICI;FA;;;<user>)", FOLDER_FOREIGN_OWNER},
    {"an empty access list", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<user>D:P", FOLDER_TRUSTED},
    {"another account granted all", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<user>D:P(A;;FA;;;<other>)",
     FOLDER_OPEN_TO_OTHERS},
    {"Everyone may read and run", RULE_OWNER_ONLY, TARGET, L"O:<user>D:P(A;OICI;FA;;;<user>)(A;OICI;0x1200a9;;;WD)",
     FOLDER_TRUSTED},
    {"Users may add a file", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BAD:P(A;;0x2;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users may add a folder", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BAD:P(A;;0x4;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users may delete an entry", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BAD:P(A;;0x40;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users may delete the folder", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BAD:P(A;;SD;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users may change the access list", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BAD:P(A;;WD;;;BU)",
     FOLDER_OPEN_TO_OTHERS},
    {"Users may take ownership", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BAD:P(A;;WO;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users granted generic write", RULE_ADMINISTRATORS, PATH_FOLDER, L"O:BAD:P(A;;GW;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users granted generic all", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<user>D:P(A;;GA;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users granted generic read and execute", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<user>D:P(A;;GRGX;;;BU)",
     FOLDER_TRUSTED},
    {"Users denied writing", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<user>D:P(D;OICI;FA;;;BU)(A;OICI;FA;;;<user>)",
     FOLDER_TRUSTED},
    {"Users may change attributes only", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<user>D:P(A;;0x180;;;BU)",
     FOLDER_TRUSTED},
    // Inheritance: an inherit-only entry does not apply to a folder of the
    // path, but what the launcher creates in the target inherits it.
    {"Users all, inherit-only, above the target", RULE_OWNER_ONLY, PATH_FOLDER,
     L"O:<user>D:P(A;OICI;FA;;;<user>)(A;OICIIO;FA;;;BU)", FOLDER_TRUSTED},
    {"Users all, inherit-only, on the target", RULE_OWNER_ONLY, TARGET,
     L"O:<user>D:P(A;OICI;FA;;;<user>)(A;OICIIO;FA;;;BU)", FOLDER_OPEN_TO_OTHERS},
    {"Users all for files only, on the target", RULE_ADMINISTRATORS, TARGET, L"O:BAD:P(A;OIIO;GA;;;BU)",
     FOLDER_OPEN_TO_OTHERS},
    {"an inherited entry of Users", RULE_OWNER_ONLY, PATH_FOLDER, L"O:<user>D:(A;ID;0x116;;;BU)",
     FOLDER_OPEN_TO_OTHERS},
    // CREATOR OWNER stands for whoever adds an entry: here only trusted
    // accounts may; OWNER RIGHTS is the owner, itself checked.
    {"CREATOR OWNER all, inherit-only, on the target", RULE_ADMINISTRATORS, TARGET,
     L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)", FOLDER_TRUSTED},
    {"OWNER RIGHTS all", RULE_OWNER_ONLY, TARGET, L"O:<user>D:P(A;OICI;FA;;;OW)", FOLDER_TRUSTED},
    // CREATOR GROUP stands for the creator's primary group, others among it.
    {"CREATOR GROUP all, inherit-only, on the target", RULE_OWNER_ONLY, TARGET,
     L"O:<user>D:P(A;OICI;FA;;;<user>)(A;OICIIO;GA;;;CG)", FOLDER_OPEN_TO_OTHERS},
    // The program-data folder as a system leaves it: every user may add a
    // folder. Anything made there by hand inherits that.
    {"the program-data folder's own descriptor", RULE_ADMINISTRATORS, PATH_FOLDER,
     L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
     FOLDER_OPEN_TO_OTHERS},
};

}  // namespace

TEST(FolderRules, DescriptorTable)
{
    Sid user(USER);
    ASSERT_NE(user.sid, nullptr);
    for (const RuleCase& c : rule_cases) {
        Descriptor d(c.sddl);
        ASSERT_NE(d.sd, nullptr) << c.name;
        FolderVerdict got = folder_verdict(c.rule, d.sd, user.sid, c.holds == TARGET);
        EXPECT_EQ(got, c.expected) << c.name << ": " << verdict_name(got) << ", expected "
                                   << verdict_name(c.expected);
    }
}

// No access list at all lets everyone do everything. Built by hand: not every
// system's parser of descriptor strings makes one.
TEST(FolderRules, NoAccessListIsOpenToEveryone)
{
    Sid user(USER);
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, user.sid, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_EQ(folder_verdict(RULE_OWNER_ONLY, &sd, user.sid, false), FOLDER_OPEN_TO_OTHERS);
    // Without an owner, nobody the rule trusts owns it.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, nullptr, FALSE));
    EXPECT_EQ(folder_verdict(RULE_OWNER_ONLY, &sd, user.sid, false), FOLDER_FOREIGN_OWNER);
}

namespace {

std::wstring folder(int csidl)
{
    wchar_t path[MAX_PATH];
    return SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK ? path : L"";
}

std::wstring program_folder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    *wcsrchr(path, L'\\') = L'\0';
    return path;
}

std::wstring long_form(const std::wstring& path)
{
    wchar_t out[PATH_CAPACITY + 1];
    long_path_form(out, path.c_str(), PATH_CAPACITY);
    return out;
}

std::wstring upper(std::wstring text)
{
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

FolderRule classify(const std::wstring& target)
{
    wcscpy(target_directory, target.c_str());
    classify_target_directory();
    return target_rule();
}

}  // namespace

// This test's template starts with {PROGRAM_DIR}: below the launcher's own
// folder, checks start there; a target elsewhere is checked from its volume.
TEST(TargetRule, WhereTheTargetLies)
{
    const std::wstring profile = folder(CSIDL_PROFILE), program_data = folder(CSIDL_COMMON_APPDATA);
    const std::wstring here = program_folder();
    ASSERT_FALSE(profile.empty());
    ASSERT_FALSE(program_data.empty());
    // The volume root and the first folder of this test's own path.
    const std::wstring volume = long_form(here.substr(0, 2));
    const std::wstring first = long_form(here.substr(0, here.find(L'\\', 3)));
    struct {
        const char* name;
        std::wstring target;
        FolderRule rule;
        std::wstring covered;      // a folder the rule checks ("" for none)
        std::wstring not_covered;  // one it does not
    } cases[] = {
        {"inside the profile", profile + L"\\Cache\\1.0", RULE_PROFILE, L"", long_form(profile + L"\\Cache")},
        {"the profile in other letter case", upper(profile) + L"\\X", RULE_PROFILE, L"", L""},
        {"the profile in the long form", long_form(profile) + L"\\X", RULE_PROFILE, L"", L""},
        {"a sibling whose name extends the profile's", profile + L"x\\Cache", RULE_OWNER_ONLY,
         long_form(profile + L"x"), volume},
        {"below the program-data folder", program_data + L"\\Co\\Prod\\1.0", RULE_ADMINISTRATORS,
         long_form(program_data + L"\\Co"), long_form(program_data)},
        {"the program-data folder itself", program_data, RULE_ADMINISTRATORS, long_form(program_data),
         long_form(program_data.substr(0, 2))},
        {"below the launcher's folder", here + L"\\cache\\1.0", RULE_OWNER_ONLY, long_form(here + L"\\cache"),
         long_form(here)},
        {"outside the launcher's folder", here.substr(0, here.find(L'\\', 3)) + L"\\elsewhere", RULE_OWNER_ONLY,
         first, volume},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.target), c.rule) << c.name;
        if (!c.covered.empty())
            EXPECT_TRUE(is_covered_folder(c.covered.c_str())) << c.name << ": " << narrow(c.covered);
        if (!c.not_covered.empty())
            EXPECT_FALSE(is_covered_folder(c.not_covered.c_str())) << c.name << ": " << narrow(c.not_covered);
    }
}

// A text is not a file's identity: the program-data folder named by its
// short name is still the program-data folder.
TEST(TargetRule, ShortNamesAreNamedByLongNames)
{
    const std::wstring program_data = folder(CSIDL_COMMON_APPDATA);
    std::wstring made = program_data + L"\\Tavril Short Name Folder";
    CreateDirectoryW(made.c_str(), nullptr);
    wchar_t short_name[MAX_PATH];
    ASSERT_NE(GetShortPathNameW(made.c_str(), short_name, MAX_PATH), 0u);
    ASSERT_NE(upper(short_name), upper(made)) << "the system gives no short name to show";
    EXPECT_EQ(classify(std::wstring(short_name) + L"\\Prod"), RULE_ADMINISTRATORS) << narrow(short_name);
    EXPECT_EQ(upper(target_directory), upper(made + L"\\Prod"));
    RemoveDirectoryW(made.c_str());
}

namespace {

bool running_under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The owner and access list the system gives for the folder at path.
std::wstring read_back(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    static BYTE buffer[65536];
    DWORD size = 0;
    bool read = GetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer,
                                        sizeof buffer, &size);
    CloseHandle(h);
    wchar_t* text = nullptr;
    if (!read || !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                     buffer, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
                     nullptr))
        return L"(unreadable)";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

}  // namespace

// Wine keeps no descriptor of a file's own: what a folder is created with
// reads back as what wine derives from the Unix permissions it set, the
// process's user as owner. So the administrators' rule cannot pass there,
// and the end-to-end tests can only show its refusal.
TEST(TargetRule, WhatADescriptorSetOnAFolderReadsBackAs)
{
    const std::wstring scratch = make_scratch_directory(L"readback");
    const std::wstring made = scratch + L"\\admins";
    const std::wstring user = current_user_sid();
    Descriptor admins(ADMINS_OWN);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, admins.sd, FALSE};
    ASSERT_TRUE(CreateDirectoryW(made.c_str(), &attributes));
    std::wstring got = read_back(made);
    if (running_under_wine()) {
        EXPECT_EQ(got, L"O:" + user + L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")") << narrow(got);
    } else {
        EXPECT_EQ(got, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)") << narrow(got);
    }
}
