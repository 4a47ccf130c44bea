// tavril-pack as users run it: real launchers linked from the Windows
// build's launcher runtime, read back with the tool's own --list and by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <map>

#include "build/mapped_file.h"
#include "build/pack_test_support.h"
#include "build/payload_inspect.h"
#include "build/payload_writer.h"
#include "build/pe_image.h"

// POSIX has the program declare this itself; pack hands it on so that the tool sees the test's own
// environment.
extern char** environ;

namespace fs = std::filesystem;
using tavril::test::read_file;
using tavril::test::TempDir;
using tavril::test::write_file;

namespace {

// status stays -1 when the tool could not be started or was ended by a signal, so it matches no
// exit status a test expects.
struct Result {
    int status = -1;
    std::string out, err;
};

// Each test gets an application folder with a GUI main program, a nested text file, a large binary
// file and an empty file, and drives the tool as a separate process through pack.
class PackLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* pack = std::getenv("TAVRIL_PACK");
        const char* runtime = std::getenv("TAVRIL_RUNTIME_DIR");
        // ASSERT leaves SetUp at once on a missing variable; a null pointer would otherwise go
        // into the std::string assignments below.
        ASSERT_TRUE(pack && runtime) << "TAVRIL_PACK and TAVRIL_RUNTIME_DIR must name tavril-pack and the launcher runtime";
        pack_ = pack;
        runtime_ = runtime;
        app_ = t_ / "app";
        write_file(app_ / "Main.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
        write_file(app_ / "data/a.txt", "abc");
        // 200000 bytes with a pattern that repeats after 251 of them: 0, then 7919 % 251 = 138,
        // then 25. The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int.
        std::string big;
        for (int i = 0; i < 200000; ++i)
            big += static_cast<char>((i * 7919) % 251);
        write_file(app_ / "b.bin", big);
        write_file(app_ / "data/empty.cfg", "");
    }

    // Runs tavril-pack with args, capturing everything it prints.
    Result pack(std::vector<std::string> args) const
    {
        // args is a copy of its own because argv points into its strings: the program name goes in
        // first, and args must not change once the pointers are taken.
        args.insert(args.begin(), pack_);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Both files are truncated by each run, so a test may call pack many times and each Result
        // holds that run's output alone.
        const fs::path out = t_ / "stdout", err = t_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Result result;
        pid_t pid;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << pack_;
        int status = 0;
        if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

    // The usual build options and then extra ones.
    std::vector<std::string> build_args(const fs::path& output, std::vector<std::string> extra = {}) const
    {
        // extra comes last because the tool takes the last of a repeated option: "--level", "0"
        // replaces the 3 given here.
        std::vector<std::string> args = {"-o", output.string(), "--runtime", runtime_,
                                         "--company", "Tavril Tests", "--product", "Test Product",
                                         "--version", "1.2.3.4", "--level", "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    Result pack_app(const fs::path& output, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args = build_args(output, extra);
        args.insert(args.begin(), app_.string());
        return pack(args);
    }

    TempDir t_;
    std::string pack_, runtime_;
    fs::path app_;
};

// Computed with zlib straight from the file's bytes, so that the listing is compared with a value
// the tool did not supply.
uint32_t crc_of(const std::string& content)
{
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

TEST_F(PackLink, PacksAFolderIntoALauncherThatListsIt)
{
    fs::create_directories(app_ / "logs");
    const fs::path launcher = t_ / "out/App.exe";
    // The tool does not create the output's folder; it refuses a path whose parent is missing.
    fs::create_directories(launcher.parent_path());
    Result r = pack_app(launcher, {"--payload-out", (t_ / "payload.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Not a terminal: no progress line, only the warning.
    EXPECT_EQ(r.err, "tavril-pack: warning: " + (app_ / "logs").string() +
                         ": empty folder, not carried (a launcher unpacks files only)\n");

    // The payload in the image is the one written out, and it holds the
    // folder's files, the main executable first.
    tavril::MappedFile image(launcher);
    std::string_view payload = tavril::find_payload(image.bytes());
    EXPECT_EQ(payload, read_file(t_ / "payload.bin"));
    // Each pair is the name in the record, with backslashes, and the path below app_ to read the
    // content from. The order matters, since the listing is compared as one text.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Main.exe", "Main.exe"}, {"b.bin", "b.bin"}, {"data\\a.txt", "data/a.txt"}, {"data\\empty.cfg", "data/empty.cfg"}};
    std::string expected_list = "        SIZE  CRC-32    NAME\n";
    uint64_t content_bytes = 0;
    for (const auto& [name, path] : files) {
        std::string content = read_file(app_ / path);
        char line[300];
        // The same widths as the tool's own listing: data/a.txt holds "abc", which gives size 3
        // padded to 12 columns, two spaces, 352441c2, two spaces and data\a.txt.
        std::snprintf(line, sizeof line, "%12zu  %08x  %s\n", content.size(), crc_of(content), name.c_str());
        expected_list += line;
        content_bytes += content.size();
    }
    Result listed = pack({"--list", launcher.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, expected_list.size()), expected_list);
    // The search starts where the records end and must succeed at that very position, so an extra
    // record before the totals fails the test.
    EXPECT_EQ(listed.out.find("4 records, " + std::to_string(content_bytes) + " bytes of content", expected_list.size()),
              expected_list.size())
        << listed.out;

    // The header settings every launcher has, and imports from the system
    // only.
    tavril::PeImage pe = tavril::read_pe_headers(image.bytes());
    EXPECT_EQ(pe.machine, tavril::PE_MACHINE_AMD64);
    EXPECT_EQ(pe.subsystem, tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(pe.subsystem_major, 5);
    EXPECT_EQ(pe.subsystem_minor, 2);
    // 0x160 is 0x100 for NX, 0x40 for dynamic base and 0x20 for high-entropy addresses; the bits
    // for terminal server awareness and no SEH are clear.
    EXPECT_EQ(pe.dll_characteristics, 0x160);
    EXPECT_EQ(pe.stack_reserve, 0x968000u);
    EXPECT_EQ(pe.stack_commit, 0x1000u);
    EXPECT_EQ(pe.heap_reserve, 0x100000u);
    EXPECT_EQ(pe.heap_commit, 0x1000u);
    for (std::string dll : tavril::pe_imported_dlls(image.bytes(), pe)) {
        // DLL names are not case-sensitive on Windows, and import tables spell them in various
        // ways.
        for (char& c : dll)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll" || dll == "shell32.dll") << dll;
    }
}

TEST_F(PackLink, SameInputsGiveTheSameLauncher)
{
    // Three different file names, one in another folder: a launcher that took anything from its
    // output path would differ.
    const fs::path first = t_ / "first.exe", second = t_ / "second/other.exe", linked = t_ / "linked.exe";
    fs::create_directories(second.parent_path());
    ASSERT_EQ(pack_app(first, {"--threads", "1", "--payload-out", (t_ / "payload.bin").string()}).status, 0);
    ASSERT_EQ(pack_app(second, {"--threads", "2"}).status, 0);
    // Compared inside EXPECT_TRUE so that a difference prints the message and not two whole
    // images.
    EXPECT_TRUE(read_file(first) == read_file(second)) << "two packs of one folder differ";

    // The payload linked as it is gives the very same launcher.
    std::vector<std::string> args = build_args(linked, {"--payload", (t_ / "payload.bin").string()});
    Result r = pack(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(first) == read_file(linked)) << "--payload gives another launcher than APP_DIR";
}

TEST_F(PackLink, ReadyPayloadIsCheckedUnlessUnchecked)
{
    // A sound container around a record stream without records.
    write_file(t_ / "empty.bin", tavril::payload_from_record_stream(tavril::end_marker(), tavril::CompressionSettings{3, 1}));
    // A record whose checksum does not match its content.
    write_file(t_ / "bad_crc.bin", tavril::payload_from_record_stream(
                                       tavril::encode_record_header(u"a.exe", 3, 0x352441C2) + "abd" + tavril::end_marker(),
                                       tavril::CompressionSettings{3, 1}));
    // Each payload is first refused, leaving no file, and then linked with --unchecked; listing
    // that launcher must still fail, so the flag skips the check but hides nothing.
    for (const char* name : {"empty.bin", "bad_crc.bin"}) {
        const fs::path launcher = t_ / (std::string(name) + ".exe");
        Result refused = pack(build_args(launcher, {"--payload", (t_ / name).string()}));
        EXPECT_EQ(refused.status, 1) << name;
        EXPECT_NE(refused.err.find((t_ / name).string() + ": not a payload the launcher can unpack"), std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(launcher)) << name;

        Result linked = pack(build_args(launcher, {"--payload", (t_ / name).string(), "--unchecked"}));
        EXPECT_EQ(linked.status, 0) << linked.err;
        Result listed = pack({"--list", launcher.string()});
        EXPECT_EQ(listed.status, 1) << name << ": " << listed.out;
        EXPECT_NE(listed.err.find("tavril-pack: error: " + launcher.string() + ": "), std::string::npos) << listed.err;
    }
    // The mismatch is marked in the listing on standard output, while the loop above looked at
    // standard error.
    EXPECT_NE(pack({"--list", (t_ / "bad_crc.bin.exe").string()}).out.find("CRC-32 MISMATCH"), std::string::npos);
}

TEST_F(PackLink, ExitStatusAndMessageNameWhatWentWrong)
{
    write_file(t_ / "console/tool.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_CUI));
    write_file(t_ / "badname/App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    write_file(t_ / "badname/lpt1.log", "");
    const std::string out = (t_ / "x.exe").string();
    struct Case {
        std::vector<std::string> args;   // after the usual build options
        int status;
        std::string message;
    };
    const std::string app = app_.string();
    // Status 2 is for a wrong command line, 1 for a failure in the work itself, 0 for a warning
    // only. message need only occur somewhere in what the tool prints to standard error.
    const Case cases[] = {
        {{}, 2, "tavril-pack: error: nothing to pack: give APP_DIR or --payload FILE\n"},
        {{app, "--payload", (app_ / "b.bin").string()}, 2, "not both"},
        {{app, "--unchecked"}, 2, "--unchecked goes with --payload only"},
        {{app, "--level", "0"}, 2, "--level"},
        {{app, "--bogus"}, 2, "--bogus"},
        {{app, "--main", "nope.exe"}, 1, "tavril-pack: error: --main nope.exe: no such file in " + app + "\n"},
        {{app, "--main", "data/a.txt"}, 1, "main executable " + app + "/data/a.txt is not a Windows program"},
        {{(t_ / "badname").string()}, 1, (t_ / "badname/lpt1.log").string() + ": component \"lpt1.log\" is a reserved device name"},
        {{app, "--runtime", (t_ / "nowhere").string()}, 1, "launcher runtime incomplete"},
        {{(t_ / "console").string()}, 0, "tool.exe is a console program"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = build_args(out, c.args);
        Result r = pack(args);
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
        EXPECT_EQ(fs::exists(out), c.status == 0) << shown;
        // All cases share one output path, so a launcher left by one case would spoil the
        // existence check of the next.
        fs::remove(out);
    }
    // The folder app_ exists, so the output passes as writable and is refused for its place alone.
    Result inside = pack(build_args(app_ / "inside.exe", {app}));
    EXPECT_EQ(inside.status, 2);
    EXPECT_NE(inside.err.find("lies inside the application folder"), std::string::npos) << inside.err;
    // A failed run leaves no half-written launcher behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(t_.path))
        EXPECT_EQ(entry.path().filename().string().find(".tavril-pack-"), std::string::npos) << entry.path();
}

}  // namespace
