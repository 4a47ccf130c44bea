// Launchers that fail: the one line they print, their status, and that they
// leave nothing outside the target directory.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string.h>

#include <string>
#include <vector>

#include "payload/payload_format.h"
#include "state/build_descriptor.h"
#include "tests/end_to_end_support.h"
#include "tests/support/expectations.h"

namespace {

struct Failed {
    std::wstring scratch;
    LauncherRun run;
};

Failed run_failing(const wchar_t* launcher, const wchar_t* label, const std::wstring& prepare_directory = L"")
{
    Failed f;
    f.scratch = make_scratch_directory(label);
    if (!prepare_directory.empty()) {
        CreateDirectoryW((f.scratch + L"\\unpacked").c_str(), nullptr);
        CreateDirectoryW((f.scratch + L"\\unpacked\\" + prepare_directory).c_str(), nullptr);
    }
    ProcessOptions options;
    options.current_directory = f.scratch;
    f.run = run_launcher(launcher_exe(launcher), L"launcher", L"", options);
    return f;
}

// The file offset of an image-relative address in the image's bytes; npos
// when no section holds it.
size_t file_offset_of(const std::string& image, uint32_t rva)
{
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->SizeOfRawData)
            return section->PointerToRawData + (rva - section->VirtualAddress);
    }
    return std::string::npos;
}

// The offset of the header of the middle block of the zstd frame at frame,
// or npos. A block whose type is made the reserved one stops any decoder
// there, whatever the data around it; damage inside a block's data may
// decode to other bytes without an error.
size_t middle_block_of_frame(const std::string& image, size_t frame)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image.data());
    if (frame + 6 > image.size())
        return std::string::npos;
    unsigned char descriptor = bytes[frame + 4];
    bool single_segment = (descriptor & 0x20) != 0;
    const size_t dictionary_sizes[] = {0, 1, 2, 4}, content_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    size_t at = frame + 5 + (single_segment ? 0 : 1) + dictionary_sizes[descriptor & 3] + content_sizes[descriptor >> 6];
    std::vector<size_t> blocks;
    for (bool last = false; !last && at + 3 <= image.size();) {
        uint32_t header = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
        blocks.push_back(at);
        last = (header & 1) != 0;
        at += 3 + (((header >> 1) & 3) == 1 ? 1 : header >> 3);
    }
    return blocks.empty() ? std::string::npos : blocks[blocks.size() / 2];
}

}  // namespace

TEST(EndToEndFailure, PayloadOfOnlyTheEndMarkerCannotStartAChild)
{
    Failed f = run_failing(L"e2e_end_only.exe", L"e2e-end-only");
    EXPECT_EQ(f.run.result.exit_code, 2u);
    EXPECT_EQ(f.run.result.out, "");
    expect_os_error_line(f.run.result.err, "Error, couldn't launch child");
    // Only the target's lock file, which stays for the runs to come.
    EXPECT_EQ(top_level_entries(f.scratch), std::vector<std::wstring>{L"unpacked.tavril-lock"});
}

TEST(EndToEndFailure, DirectoryWhereAFileBelongs)
{
    Failed f = run_failing(L"e2e_basic.exe", L"e2e-blocked", L"readme.txt");
    std::wstring blocked = f.scratch + L"\\unpacked\\readme.txt";
    EXPECT_EQ(f.run.result.exit_code, 2u);
    EXPECT_EQ(f.run.result.out, "");
    expect_os_error_line(f.run.result.err, "Error, couldn't replace '" + narrow_utf8(blocked) + "'.");
    EXPECT_EQ(top_level_entries(f.scratch), (std::vector<std::wstring>{L"unpacked", L"unpacked.tavril-lock"}));
}

TEST(EndToEndFailure, FailuresBeforeAnyFileIsWrittenLeaveNothing)
{
    struct Case {
        const wchar_t* launcher;
        uint32_t status;
        std::string err;
        std::vector<std::wstring> left;   // the target's lock file, once unpacking began
    } cases[] = {
        // Named by its template, before anything is expanded.
        {L"e2e_bad_template.exe", 2,
         "Error, target template '{NO_SUCH_KEY}\\unpacked', position 1: '{' opens no known key.\r\n", {}},
        // The first record's name does not fit the name buffer: silent.
        {L"e2e_name_1024.exe", 3, "", {L"unpacked.tavril-lock"}},
    };
    for (const Case& c : cases) {
        Failed f = run_failing(c.launcher, L"e2e-nothing");
        EXPECT_EQ(f.run.result.exit_code, c.status) << narrow_utf8(c.launcher);
        EXPECT_EQ(f.run.result.out, "") << narrow_utf8(c.launcher);
        EXPECT_EQ(f.run.result.err, c.err);
        EXPECT_EQ(top_level_entries(f.scratch), c.left) << narrow_utf8(c.launcher);
    }
}

TEST(EndToEndFailure, AKeyTheSystemCannotExpandStopsTheLauncherNamingIt)
{
    // TMP and TEMP too long for the system's own buffer: no temporary folder,
    // never an empty one (which would put the cache at the drive's root).
    const std::wstring scratch = make_scratch_directory(L"e2e-no-temp");
    const std::wstring drive_root_folder = scratch.substr(0, 3) + L"open\\unpacked";
    const std::wstring long_tmp = L"C:\\" + std::wstring(5000, L't');
    ProcessOptions options;
    options.current_directory = scratch;
    options.environment[L"TMP"] = long_tmp;
    options.environment[L"TEMP"] = long_tmp;
    LauncherRun run = run_launcher(launcher_exe(L"e2e_temp.exe"), L"launcher", L"", options);
    EXPECT_EQ(run.result.exit_code, 3u);
    EXPECT_EQ(run.result.out, "");
    const std::string expected = "Error, couldn't runtime expand spec '{TEMP}\\open\\unpacked': {TEMP} is a "
                                 "folder the system does not give ([Error 206] ";
    EXPECT_EQ(run.result.err.substr(0, expected.size()), expected);
    EXPECT_EQ(run.result.err.substr(run.result.err.size() - 4), ").\r\n");
    EXPECT_TRUE(run.report.empty());
    EXPECT_TRUE(top_level_entries(scratch).empty());
    EXPECT_EQ(GetFileAttributesW(drive_root_folder.c_str()), INVALID_FILE_ATTRIBUTES) << narrow_utf8(drive_root_folder);
}

TEST(EndToEndFailure, TheLauncherImageThatWasNeverFilledHasNoPayload)
{
    // The prebuilt image as the project links it, before tavril-pack has
    // placed a payload and the build constants in it.
    Failed f = run_failing(L"tavril-launcher.exe", L"e2e-unfilled");
    EXPECT_EQ(f.run.result.exit_code, 2u);
    EXPECT_EQ(f.run.result.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(f.run.result.err, "");
    EXPECT_TRUE(top_level_entries(f.scratch).empty());
}

TEST(EndToEndFailure, ADamagedDescriptorEndsWithTheHeaderErrorBeforeAnythingIsRead)
{
    // A launcher whose descriptor points outside its image, as a damaged
    // download or a careless patch leaves it: the header error, never a
    // crash or a read of whatever lies there.
    struct Case {
        const char* what;
        uint32_t offset;
        uint64_t value;
        unsigned width;
    } cases[] = {
        {"payload address past the image", BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET, 0x7FFFFFF0u, 4},
        {"payload size past its section", BUILD_DESCRIPTOR_PAYLOAD_SIZE_OFFSET, 1ull << 40, 8},
        {"template address past the image", BUILD_DESCRIPTOR_TEMPLATE_RVA_OFFSET, 0x7FFFFFF0u, 4},
        {"index frame past its section", BUILD_DESCRIPTOR_INDEX_FRAME_SIZE_OFFSET, 0x7FFFFFF0u, 4},
    };
    std::string image = read_file(launcher_exe(L"e2e_basic.exe"));
    size_t descriptor = image.find(std::string(BUILD_DESCRIPTOR_SIGNATURE, BUILD_DESCRIPTOR_SIGNATURE_SIZE));
    ASSERT_NE(descriptor, std::string::npos);
    for (const Case& c : cases) {
        std::string damaged = image;
        for (unsigned i = 0; i < c.width; ++i)
            damaged[descriptor + c.offset + i] = static_cast<char>((c.value >> (8 * i)) & 0xFF);
        std::wstring scratch = make_scratch_directory(L"e2e-damaged");
        write_file(scratch + L"\\damaged.exe", damaged);
        ProcessOptions options;
        options.current_directory = scratch;
        LauncherRun run = run_launcher(scratch + L"\\damaged.exe", L"launcher", L"", options);
        EXPECT_EQ(run.result.exit_code, 2u) << c.what;
        EXPECT_EQ(run.result.out, "Error, couldn't find attached data header.\r\n") << c.what;
        EXPECT_EQ(run.result.err, "") << c.what;
        EXPECT_EQ(top_level_entries(scratch), std::vector<std::wstring>{L"damaged.exe"}) << c.what;
    }
}

TEST(EndToEndFailure, AWarmStartWithItsIndexDecodesNothingSoADamagedFrameGoesUnseen)
{
    // The payload frame's middle block made one of the reserved type:
    // decoding fails there.
    // A launcher with a record index whose files are all current never
    // decodes, so only a cold start meets the damage; one without an index
    // decodes on every start.
    struct Case {
        const wchar_t* launcher;
        bool warm_decodes;
    } cases[] = {{L"e2e_basic.exe", false}, {L"e2e_basic_noindex.exe", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.launcher));
        std::string image = read_file(launcher_exe(c.launcher));
        size_t descriptor = image.find(std::string(BUILD_DESCRIPTOR_SIGNATURE, BUILD_DESCRIPTOR_SIGNATURE_SIZE));
        ASSERT_NE(descriptor, std::string::npos);
        uint32_t payload_rva = 0;
        uint64_t payload_size = 0;
        memcpy(&payload_rva, image.data() + descriptor + BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET, 4);
        memcpy(&payload_size, image.data() + descriptor + BUILD_DESCRIPTOR_PAYLOAD_SIZE_OFFSET, 8);
        size_t payload = file_offset_of(image, payload_rva);
        ASSERT_NE(payload, std::string::npos);
        size_t block = middle_block_of_frame(image, payload + PAYLOAD_HEADER_SIZE);
        ASSERT_NE(block, std::string::npos);
        ASSERT_LT(block, payload + payload_size);
        std::string damaged = image;
        damaged[block] |= 0x06;

        std::wstring scratch = make_scratch_directory(L"e2e-damaged-frame");
        write_file(scratch + L"\\good.exe", image);
        write_file(scratch + L"\\damaged.exe", damaged);
        ProcessOptions options;
        options.current_directory = scratch;
        // Cold: the damage is met.
        LauncherRun cold = run_launcher(scratch + L"\\damaged.exe", L"launcher", L"", options);
        EXPECT_EQ(cold.result.exit_code, 2u);
        EXPECT_EQ(cold.result.out, "Error, couldn't decode attached data.\r\n");
        // The good launcher makes every file current; then the damaged one
        // starts warm.
        ASSERT_EQ(run_launcher(scratch + L"\\good.exe", L"launcher", L"", options).result.exit_code, 0u);
        LauncherRun warm = run_launcher(scratch + L"\\damaged.exe", L"launcher", L"", options);
        if (c.warm_decodes) {
            EXPECT_EQ(warm.result.exit_code, 2u);
            EXPECT_EQ(warm.result.out, "Error, couldn't decode attached data.\r\n");
        } else {
            EXPECT_EQ(warm.result.exit_code, 0u) << warm.result.out << warm.result.err;
            EXPECT_FALSE(warm.report.empty()) << "the application did not start";
        }
    }
}

// A launcher built with --uac-admin unpacks below the program-data folder,
// only where Administrators or SYSTEM own every folder of its path. Wine keeps
// no descriptor of a folder's own: the folder the launcher makes there reads
// back as the user's, so under wine the run can only show the refusal (on
// Windows it is made owned by Administrators, and passes).
TEST(EndToEndFailure, ElevatedLauncherRefusesAProgramDataFolderNotTheAdministrators)
{
    wchar_t program_data[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, program_data), S_OK);
    const std::wstring company = std::wstring(program_data) + L"\\Tavril Tests";
    Failed f = run_failing(L"e2e_elevated.exe", L"e2e-elevated");
    EXPECT_EQ(f.run.result.exit_code, 2u);
    EXPECT_EQ(f.run.result.out, "");
    EXPECT_EQ(f.run.result.err, "Error, folder '" + narrow_utf8(company) +
                                    "' of the target directory is not owned by Administrators or SYSTEM; the "
                                    "launcher does not unpack there.\r\n");
    // Refused before anything went into it or beside it.
    EXPECT_TRUE(top_level_entries(company).empty());
    EXPECT_TRUE(f.run.report.empty());
    RemoveDirectoryW(company.c_str());
}

// Elevated, the administrators' rule holds wherever the target lies: a
// literal template outside the profile, below a folder that the user made
// (every folder reads back as the user's under wine), is refused at the
// first folder of its path, before anything is written.
TEST(EndToEndFailure, ElevatedLauncherWithALiteralTemplateRefusesTheUsersFolder)
{
    const std::wstring made = build_tree_path(L"tests\\elevated-literal");
    // What a run before left (a launcher that unpacked there) goes first.
    remove_tree(made);
    ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
    Failed f = run_failing(L"e2e_elevated_literal.exe", L"e2e-elevated-literal");
    EXPECT_EQ(f.run.result.exit_code, 2u);
    EXPECT_EQ(f.run.result.out, "");
    const std::string& err = f.run.result.err;
    const std::string start = "Error, folder '";
    ASSERT_EQ(err.compare(0, start.size(), start), 0) << err;
    const std::string folder = err.substr(start.size(), err.find('\'', start.size()) - start.size());
    // The nearest folder to the volume: the first the rule checks.
    EXPECT_EQ(folder.find('\\', 3), std::string::npos) << err;
    EXPECT_EQ(narrow_utf8(made).compare(0, folder.size() + 1, folder + "\\"), 0) << err;
    EXPECT_NE(err.find("' of the target directory is not owned by Administrators or SYSTEM; the launcher does not "
                       "unpack there.\r\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(top_level_entries(made).empty());
    EXPECT_TRUE(f.run.report.empty());
    RemoveDirectoryW(made.c_str());
}

// A temporary folder outside the profile is not the user's own: TEMP may
// point anywhere, and the folders below it are checked as anywhere else
// outside it. One that others may change is refused before anything is
// written; one the launcher makes itself is its own.
TEST(EndToEndFailure, BelowATempFolderOutsideTheProfileOnlyTheUsersOwnIsTrusted)
{
    struct {
        const char* name;
        bool open_to_everyone;
    } cases[] = {{"made by the launcher", false}, {"there already, open to everyone", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring temp = this_executable_directory() + L"\\temp-" + std::to_wstring(GetCurrentProcessId()) +
                                  (c.open_to_everyone ? L"-open" : L"-own");
        const std::wstring open = temp + L"\\open";
        CreateDirectoryW(temp.c_str(), nullptr);
        if (c.open_to_everyone) {
            ASSERT_TRUE(CreateDirectoryW(open.c_str(), nullptr));
            ASSERT_TRUE(open_to_everyone(open));
        }
        ProcessOptions options;
        options.current_directory = make_scratch_directory(L"e2e-temp");
        options.environment[L"TEMP"] = temp;
        options.environment[L"TMP"] = temp;
        LauncherRun run = run_launcher(launcher_exe(L"e2e_temp.exe"), L"launcher", L"", options);
        if (c.open_to_everyone) {
            EXPECT_EQ(run.result.exit_code, 2u);
            EXPECT_EQ(run.result.err, "Error, folder '" + narrow_utf8(open) +
                                          "' of the target directory lets other accounts change it; the launcher "
                                          "does not unpack there.\r\n");
            EXPECT_TRUE(top_level_entries(open).empty());
            EXPECT_TRUE(run.report.empty()) << "the application ran";
        } else {
            EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
            EXPECT_FALSE(run.report.empty()) << "the application did not start";
        }
        remove_tree(temp);
    }
}
