// tavril-pack as users run it: real launchers written from the built-in
// launcher image, read back with the tool's own --list and by hand; the
// command line's rules, its messages and exit statuses, and what a failed or
// interrupted run leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "pack/assemble/image_writer.h"
#include "pack/files/mapped_file.h"
#include "pack/image/pe_image.h"
#include "pack/image/pe_imports.h"
#include "pack/names/record_names.h"
#include "pack/payload/payload_inspect.h"
#include "pack/payload/payload_writer.h"
#include "pack/testing/pack_test_support.h"

// Runs the packer as a child process and judges it by its exit status, its captured output and the
// files it leaves. The fixture gives a test a small application folder in a scratch directory;
// start() spawns the program with its output sent to two files there, finish() waits and reads
// them back, and pack() does both. Those two files are shared by all runs of a test, so one run
// has to be finished before the next starts. build_args() supplies the options a build needs and
// lets table-driven cases override them. The results are read back with --list or --extract, or
// directly with the PE and payload readers.
extern char** environ;

namespace fs = std::filesystem;
using tavril::test::read_file;
using tavril::test::TempDir;
using tavril::test::write_file;

namespace {

// The status stays -1 when the process could not be started or was ended by a signal instead of
// exiting, so a comparison with a real exit status also proves a normal exit.
struct Result {
    int status = -1;
    std::string out, err;
};

// Bytes that do not compress, from a fixed seed.
std::string noise(size_t size, uint64_t seed)
{
    // A xorshift generator: the state goes through three shift-and-xor steps per byte and its top
    // byte is taken. The seed must not be 0, because a zero state stays zero and the result would
    // be a run of zero bytes, which compresses very well. The same seed and size give the same
    // bytes in every run.
    std::string out(size, '\0');
    for (char& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed >> 56);
    }
    return out;
}

class PackCli : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests can rely on
    // pack_, image_ and app_ being set. The folder made below has four files, which is where the
    // expected counts of 4 files and 4 records come from; a test that adds or removes files has to
    // adjust its own numbers.
    void SetUp() override
    {
        const char* pack = std::getenv("TAVRIL_PACK");
        const char* image = std::getenv("TAVRIL_LAUNCHER_IMAGE");
        ASSERT_TRUE(pack && image) << "TAVRIL_PACK and TAVRIL_LAUNCHER_IMAGE must name tavril-pack and its launcher image";
        pack_ = pack;
        image_ = image;
        app_ = t_ / "app";
        // The only .exe in the folder, so the packer takes it as the main executable without
        // --main. A test that adds another .exe has to name the main one or expect the error about
        // several .exe files.
        write_file(app_ / "Main.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
        write_file(app_ / "data/a.txt", "abc");
        // The content is fixed and repeats every 251 bytes (0, 138, 25, ...), so it compresses
        // well. The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int; a much
        // longer loop would overflow it.
        std::string big;
        for (int i = 0; i < 200000; ++i)
            big += static_cast<char>((i * 7919) % 251);
        write_file(app_ / "b.bin", big);
        // An empty file is a record of its own with size 0, unlike an empty folder, which is not
        // carried at all.
        write_file(app_ / "data/empty.cfg", "");
    }

    // Starts tavril-pack with args and the environment given (nullopt: this
    // process's), its output going to files.
    pid_t start(std::vector<std::string> args, const std::optional<std::vector<std::string>>& environment = {}) const
    {
        // The program goes in front before any pointer is taken. argv holds pointers into the
        // strings of args, so args must not grow or change between the loop below and the spawn.
        args.insert(args.begin(), pack_);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // posix_spawn finds the end of the argument list, and of the environment list below, by a
        // null pointer.
        argv.push_back(nullptr);
        // The list is built in either case but used only when an environment was given. An empty
        // vector would start the child with no variables at all, whereas nullopt lets it inherit
        // those of the test process.
        std::vector<std::string> env_copy = environment.value_or(std::vector<std::string>());
        std::vector<char*> envp;
        for (std::string& e : env_copy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Files and not pipes: nobody reads while the child runs, and a pipe would fill up and
        // block it on a long listing. O_TRUNC below discards the output of the previous run, so
        // that run's Result must have been read by then.
        const fs::path out = t_ / "stdout", err = t_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        // posix_spawn takes argv[0] as a path and does not search PATH, so the child starts even
        // when it is given an empty PATH. It returns the error number instead of setting errno,
        // and pid has no defined value after a failure, which is why -1 is returned then.
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment ? envp.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << pack_;
        return rc == 0 ? pid : -1;
    }

    // Blocks until the child ends, with no time limit of its own. The check for pid > 0 matters
    // because waitpid with -1 would wait for any child of the test process; with it, a run that
    // failed to start simply yields status -1 and whatever the two files hold.
    Result finish(pid_t pid) const
    {
        Result result;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.out = read_file(t_ / "stdout");
        result.err = read_file(t_ / "stderr");
        return result;
    }

    // One complete run, started and waited for. Tests that must act while the packer is still
    // working call start() and finish() themselves.
    Result pack(std::vector<std::string> args,
                const std::optional<std::vector<std::string>>& environment = {}) const
    {
        return finish(start(std::move(args), environment));
    }

    // The usual build options and then extra ones.
    std::vector<std::string> build_args(const fs::path& output, std::vector<std::string> extra = {}) const
    {
        // These are complete options for a build except for the input: the caller adds the
        // application folder or --payload. The low level keeps the many runs of this suite quick.
        std::vector<std::string> args = {"-o", output.string(), "--company", "Tavril Tests", "--product",
                                         "Test Product", "--app-version", "1.2.3.4", "--level", "3"};
        // An option given twice is refused: extra ones replace the usual.
        for (size_t i = 0; i < extra.size(); ++i) {
            // The search covers everything in args so far, the extra options already added
            // included. With extra = {"--level", "0"} the usual "3" becomes "0" and the loop skips
            // the value. In the same way a second --icon in extra replaces the first, so a test
            // that wants a repeated option has to append it after this call.
            auto usual = std::find(args.begin(), args.end(), extra[i]);
            // The leading dash keeps a plain value that happens to equal a usual one from being
            // taken for an option, and the last condition keeps an option at the very end of extra
            // from reading past it; both are appended as they are.
            if (usual != args.end() && extra[i].rfind("-", 0) == 0 && i + 1 < extra.size()) {
                *(usual + 1) = extra[++i];
                continue;
            }
            args.push_back(extra[i]);
        }
        return args;
    }

    Result pack_app(const fs::path& output, std::vector<std::string> extra = {}) const
    {
        // The folder goes in front of all options, so it cannot be mistaken for the value of the
        // last one.
        std::vector<std::string> args = build_args(output, extra);
        args.insert(args.begin(), app_.string());
        return pack(args);
    }

    // What a run left next to its output besides the files named.
    std::vector<std::string> leftovers(const fs::path& dir) const
    {
        std::vector<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            // The temporary names have the form App.exe.tavril-pack-0000dead.tmp, so the middle
            // part identifies them whatever the output is called. The iterator does not descend:
            // dir must be the very folder the output lies in.
            if (name.find(".tavril-pack-") != std::string::npos)
                found.push_back(name);
        }
        return found;
    }

    // A launcher written around payload by tavril-pack's own writer, with no
    // check of what the payload holds and no record index unless given.
    std::string launcher_around(const std::string& payload, const std::vector<std::u16string>& index_names = {},
                                const std::vector<tavril::IndexRecord>& index = {},
                                const std::u16string& path_template = u"unpacked") const
    {
        // The fixed constants do for tests that look only at records. Since the packer's command
        // line is not involved, none of its rules on payloads or names are applied, and the bytes
        // returned still have to be written to a file by the caller.
        tavril::LauncherConstants constants{u"Co", u"P", u"1.0", path_template};
        return tavril::write_launcher_image(read_file(image_), {}, constants, payload, index_names, index);
    }

    // Holds the inputs, the outputs and the captured stdout and stderr of each run. A test that
    // compares the whole directory before and after a run therefore has to leave those two files
    // out.
    TempDir t_;
    // Both come from the environment in SetUp: the program under test, and the launcher image that
    // its built-in one is compared with.
    std::string pack_, image_;
    fs::path app_;
};

// The plain CRC-32 of zlib, begun at 0, as the records store it; "abc" gives 352441c2. The _z form
// takes a size_t length, so a long content is not cut to 32 bits.
uint32_t crc_of(const std::string& content)
{
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

// Follows one folder through the whole tool: the messages of the run, the payload inside the
// image, the table of --list, and the PE headers and imports of the launcher.
TEST_F(PackCli, PacksAFolderIntoALauncherThatListsIt)
{
    // An empty folder added to the four files, to bring out the warning that folders without files
    // are left out. It must not change the number of files or records expected below.
    fs::create_directories(app_ / "logs");
    const fs::path launcher = t_ / "out/App.exe";
    fs::create_directories(launcher.parent_path());
    Result r = pack_app(launcher, {"--payload-out", (t_ / "payload.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Not a terminal: no progress line, the warning and the summary.
    const std::string warning = "tavril-pack: warning: " + (app_ / "logs").string() +
                                ": empty folder, not carried (a launcher unpacks files only)\n";
    // "packed 4 files, " is 16 characters long. The sizes that follow it depend on the compressor,
    // so only the start and the end of the summary are compared.
    EXPECT_EQ(r.err.substr(0, warning.size() + 16), warning + "packed 4 files, ") << r.err;
    // The 7 is " into " with its two spaces, 6 characters, and the newline at the end.
    EXPECT_EQ(r.err.substr(r.err.size() - launcher.string().size() - 7), " into " + launcher.string() + "\n");
    Result quiet = pack_app(t_ / "quiet.exe", {"-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "") << "-q says nothing but errors";

    // The payload in the image is the one written out, and it holds the
    // folder's files, the main executable first.
    tavril::MappedFile image(launcher);
    // The payload is a view into the mapped launcher, so the mapping has to outlive each use of
    // it. The comparison shows that linking puts the payload in unchanged.
    std::string_view payload = tavril::find_payload(image.bytes());
    EXPECT_EQ(payload, read_file(t_ / "payload.bin"));
    // First the name a record has in the launcher, with backslashes, then the path of the same
    // file on disk. The main executable comes first because the launcher takes the first record
    // for its program; the others follow in name order.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Main.exe", "Main.exe"}, {"b.bin", "b.bin"}, {"data\\a.txt", "data/a.txt"}, {"data\\empty.cfg", "data/empty.cfg"}};
    std::string expected_list = "        SIZE  CRC-32    PE        NAME\n";
    uint64_t content_bytes = 0;
    for (const auto& [name, path] : files) {
        std::string content = read_file(app_ / path);
        char line[300];
        // One row as --list prints it: the size right-aligned in 12 columns, the CRC-32 as 8
        // lower-case digits, the PE column padded to 8. For data\a.txt that is 3, 352441c2 and a
        // dash. The spacing has to match exactly, since whole rows are compared.
        std::snprintf(line, sizeof line, "%12zu  %08x  %-8s  %s\n", content.size(), crc_of(content),
                      name == "Main.exe" ? "unsigned" : "-", name.c_str());
        expected_list += line;
        content_bytes += content.size();
    }
    Result listed = pack({"--list", launcher.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, expected_list.size()), expected_list);
    // Searching from the end of the rows and requiring the match right there proves that the
    // summary follows the last row at once, with no fifth record between them.
    EXPECT_EQ(listed.out.find("4 records, " + std::to_string(content_bytes) + " bytes of content", expected_list.size()),
              expected_list.size())
        << listed.out;

    // The header settings every launcher has, and imports from the system
    // only: known DLLs, which the loader never looks for beside the launcher.
    tavril::PeImage pe = tavril::read_pe_headers(image.bytes());
    EXPECT_EQ(pe.machine, tavril::PE_MACHINE_AMD64);
    EXPECT_EQ(pe.subsystem, tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(pe.subsystem_major, 5);
    EXPECT_EQ(pe.subsystem_minor, 2);
    EXPECT_EQ(pe.dll_characteristics, 0x160);
    EXPECT_EQ(pe.stack_reserve, 0x968000u);
    EXPECT_EQ(pe.stack_commit, 0x1000u);
    EXPECT_EQ(pe.heap_reserve, 0x100000u);
    EXPECT_EQ(pe.heap_commit, 0x1000u);
    tavril::PeImports imports = tavril::read_pe_imports(image.bytes(), pe);
    EXPECT_EQ(imports.delayed, std::vector<std::string>());
    // The names are copied and put in lower case because Windows compares DLL names without regard
    // to case and the import table may spell them either way.
    for (std::string dll : imports.dlls) {
        for (char& c : dll)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only known DLLs: anything else would be looked for beside the launcher.
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll" || dll == "advapi32.dll") << dll;
    }
    EXPECT_EQ(leftovers(launcher.parent_path()), std::vector<std::string>());
}

// Packs the same input along four routes and compares whole files: with one thread, with two, from
// a ready payload, and with the launcher image given by --runtime. Anything that varies between
// runs, such as a time or the order in which threads finish, would show up here.
TEST_F(PackCli, SameInputsGiveTheSameLauncher)
{
    // The launcher's own file name is in its version information: the
    // same name in four folders.
    const fs::path first = t_ / "first/App.exe", second = t_ / "second/App.exe", linked = t_ / "linked/App.exe",
                   from_file = t_ / "from_file/App.exe";
    for (const fs::path& out : {first, second, linked, from_file})
        fs::create_directories(out.parent_path());
    // This run also writes the payload that the --payload route links below, so it has to come
    // first and succeed.
    ASSERT_EQ(pack_app(first, {"--threads", "1", "--payload-out", (t_ / "payload.bin").string()}).status, 0);
    ASSERT_EQ(pack_app(second, {"--threads", "2"}).status, 0);
    // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print two whole launchers
    // when they differ.
    EXPECT_TRUE(read_file(first) == read_file(second)) << "two packs of one folder differ";

    // The payload linked as it is gives the very same launcher.
    Result r = pack(build_args(linked, {"--payload", (t_ / "payload.bin").string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(first) == read_file(linked)) << "--payload gives another launcher than APP_DIR";

    // The built-in image is the one the build made.
    ASSERT_EQ(pack_app(from_file, {"--runtime", image_}).status, 0);
    EXPECT_TRUE(read_file(first) == read_file(from_file)) << "the built-in launcher image differs from " << image_;
}

// Checks each combination of a GUI or console main executable with no option, --console and
// --windowed, once from a folder and once from a ready payload. Without an option the launcher
// takes over the subsystem of its main executable; with one the option decides, so a console
// program with --windowed gives a GUI launcher.
TEST_F(PackCli, LauncherSubsystemFollowsTheMainExecutableUnlessChosen)
{
    using tavril::PE_SUBSYSTEM_WINDOWS_CUI;
    using tavril::PE_SUBSYSTEM_WINDOWS_GUI;
    const uint16_t gui = PE_SUBSYSTEM_WINDOWS_GUI, console = PE_SUBSYSTEM_WINDOWS_CUI;
    struct Case {
        uint16_t main;
        const char* option;   // empty: none
        uint16_t launcher;
    } cases[] = {
        {gui, "", gui},           {console, "", console},
        {gui, "--console", console}, {console, "--console", console},
        {gui, "--windowed", gui},    {console, "--windowed", gui},
    };
    for (const Case& c : cases) {
        std::string label = std::to_string(c.main) + " " + c.option;
        // One folder for each subsystem: the cases that share a main executable write the same
        // file again and never leave a second .exe beside it.
        const fs::path app = t_ / ("app" + std::to_string(c.main));
        write_file(app / "Tool.exe", tavril::test::pe_file(c.main));
        std::vector<std::string> extra = {"--payload-out", (t_ / "payload.bin").string()};
        if (*c.option)
            extra.push_back(c.option);
        // Both launchers are overwritten in each round, which is why the runs are asserted: after
        // a failed one, the launcher of the previous case would be examined.
        const fs::path from_folder = t_ / "folder.exe", from_payload = t_ / "payload.exe";
        std::vector<std::string> args = build_args(from_folder, extra);
        args.insert(args.begin(), app.string());
        Result r = pack(args);
        // The run also has to have written payload.bin, which the second route of the same case
        // links.
        ASSERT_EQ(r.status, 0) << label << r.err;
        // Nothing to warn about, whichever way it goes.
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << label << r.err;
        // A ready payload's first record decides in the same way.
        std::vector<std::string> payload_args = {"--payload", (t_ / "payload.bin").string()};
        if (*c.option)
            payload_args.push_back(c.option);
        // No folder is given here, so the only place the packer can take the subsystem from is the
        // first record inside the payload.
        ASSERT_EQ(pack(build_args(from_payload, payload_args)).status, 0) << label;
        for (const fs::path& launcher : {from_folder, from_payload})
            EXPECT_EQ(tavril::read_pe_headers(read_file(launcher)).subsystem, c.launcher) << label << " " << launcher;
    }
}

// Covers packing and listing alike, both with an environment that holds nothing but PATH.
TEST_F(PackCli, PacksWithNoOtherProgramAtHand)
{
    // No PATH: no compiler, assembler or linker can be found, and none is
    // needed.
    const fs::path launcher = t_ / "alone.exe";
    std::vector<std::string> args = build_args(launcher);
    args.insert(args.begin(), app_.string());
    // The vector replaces the environment as a whole, so the child does not get HOME or the
    // TAVRIL_ variables of the test process either.
    Result r = pack(args, std::vector<std::string>{"PATH="});
    ASSERT_EQ(r.status, 0) << r.err;
    Result listed = pack({"--list", launcher.string()}, std::vector<std::string>{"PATH="});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("4 records"), std::string::npos) << listed.out;
}

// Takes two payloads whose container is sound but whose records are not: one has no record at all,
// the other stores the CRC-32 of "abc" in front of the content "abd". Packing refuses both with
// status 2; --unchecked links them, and the damage is then reported by --list.
TEST_F(PackCli, ReadyPayloadIsCheckedUnlessUnchecked)
{
    // A sound container around a record stream without records.
    write_file(t_ / "empty.bin", tavril::payload_from_record_stream(tavril::end_marker(), tavril::CompressionSettings{3, 1}));
    // A record whose checksum does not match its content.
    write_file(t_ / "bad_crc.bin", tavril::payload_from_record_stream(
                                       tavril::encode_record_header(u"a.exe", 3, 0x352441C2) + "abd" + tavril::end_marker(),
                                       tavril::CompressionSettings{3, 1}));
    // The output is named after the payload, as in bad_crc.bin.exe. That name is used again after
    // the loop, so the launchers must stay.
    for (const char* name : {"empty.bin", "bad_crc.bin"}) {
        const fs::path launcher = t_ / (std::string(name) + ".exe");
        Result refused = pack(build_args(launcher, {"--payload", (t_ / name).string()}));
        EXPECT_EQ(refused.status, 2) << name;
        EXPECT_NE(refused.err.find("--payload " + (t_ / name).string() + ": not a payload the launcher can unpack"), std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(launcher)) << name;

        Result linked = pack(build_args(launcher, {"--payload", (t_ / name).string(), "--unchecked"}));
        EXPECT_EQ(linked.status, 0) << linked.err;
        Result listed = pack({"--list", launcher.string()});
        // Status 1 and not 2: the command line was right, and it is the launcher's content that
        // fails.
        EXPECT_EQ(listed.status, 1) << name << ": " << listed.out;
        EXPECT_NE(listed.err.find("tavril-pack: error: " + launcher.string() + ": "), std::string::npos) << listed.err;
    }
    // The damaged record still gets its row in the table, with the mismatch marked in it; the
    // error alone would not tell which record it is.
    EXPECT_NE(pack({"--list", (t_ / "bad_crc.bin.exe").string()}).out.find("CRC-32 MISMATCH"), std::string::npos);
}

TEST_F(PackCli, AReadyPayloadMeetsTheFolderModesRules)
{
    // What the launcher or the folder mode refuses is refused in a ready
    // payload too; --unchecked links it all the same.
    const std::string program = tavril::encode_record(u"App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // The stream holds records only; the loop adds the end marker without which a record stream is
    // not complete.
    struct Case {
        const char* name;
        std::string stream;
        std::string message;
    };
    // Each stream breaks one rule. Where the rule is not about the first record, a proper program
    // comes first, so that the refusal can only come from the records after it. LONGFO~1 has the
    // shape of the short name Windows may give LongFolderName, so two records with different names
    // could end up in one folder.
    const Case cases[] = {
        {"text_first", tavril::encode_record(u"readme.txt", "text") + program,
         "the first record, readme.txt, is not a Windows program"},
        {"dll_first", tavril::encode_record(u"x.dll", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI, 0x2022)) + program,
         "the first record, x.dll, is a DLL"},
        {"case_twins", program + tavril::encode_record(u"Data.txt", "1") + tavril::encode_record(u"data.TXT", "2"),
         "record Data.txt and record data.TXT: the names differ only in letter case"},
        {"file_and_folder", program + tavril::encode_record(u"lib", "1") + tavril::encode_record(u"LIB\\x.dll", "2"),
         "record lib is a file, but record LIB\\x.dll needs a folder of that name"},
        {"same_name", program + tavril::encode_record(u"a.txt", "1") + tavril::encode_record(u"a.txt", "2"),
         "the names differ only in letter case"},
        {"short_alias", program + tavril::encode_record(u"LongFolderName\\x", "1") + tavril::encode_record(u"LONGFO~1\\x", "2"),
         "record LongFolderName\\x and record LONGFO~1\\x: one has a component shaped like a short (8.3) name"},
        {"slash", program + tavril::encode_record(u"a/b.txt", "1"), "(a/b.txt): the launcher refuses the name: it contains '/'"},
        {"device", program + tavril::encode_record(u"sub\\CONOUT$", "1"), "is a reserved device name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path payload = t_ / (std::string(c.name) + ".bin"), launcher = t_ / (std::string(c.name) + ".exe");
        write_file(payload, tavril::payload_from_record_stream(c.stream + tavril::end_marker(),
                                                               tavril::CompressionSettings{3, 1}));
        // The refusal has to come before anything exists under the output name. The second run
        // with the same arguments and --unchecked then shows that the rule was the only obstacle.
        Result refused = pack(build_args(launcher, {"--payload", payload.string()}));
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(launcher));
        Result linked = pack(build_args(launcher, {"--payload", payload.string(), "--unchecked"}));
        EXPECT_EQ(linked.status, 0) << linked.err;
    }
}

namespace {

// A manifest that is complete as far as rights are concerned. The level goes into the XML as it
// is, so it has to be a plain word such as asInvoker or highestAvailable, with nothing in it that
// XML would need escaped.
std::string manifest_asking(const std::string& level)
{
    return "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
           "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
           "<requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\n"
           "</requestedPrivileges></security></trustInfo></assembly>\n";
}

}  // namespace

// Runs one command line per case and compares status, message and whether a launcher exists. The
// cases that end with 0 stand beside refused ones that differ little, to show where a rule stops.
TEST_F(PackCli, ExitStatusAndMessageNameWhatWentWrong)
{
    write_file(t_ / "bad.manifest", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n<unclosed></assembly>");
    write_file(t_ / "highest.manifest", manifest_asking("highestAvailable"));
    // One pixel wider than the 256 an icon may have, so this is the smallest width that must be
    // refused.
    write_file(t_ / "big.png", tavril::test::png_file(257, 16));
    write_file(t_ / "badname/App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // A reserved device name stays reserved with an extension, so lpt1.log is refused like lpt1.
    // The file is empty: its name alone is at fault.
    write_file(t_ / "badname/lpt1.log", "");
    write_file(t_ / "not-an-image.exe", "MZ but nothing more");
    fs::create_directories(t_ / "a-folder.ico");
    // The launcher's marker is no application file at the top, in any
    // letter case; below it, the name is the application's own.
    write_file(t_ / "marked/App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // Written partly in capitals while the expected message has small letters, which shows that
    // the comparison ignores case.
    write_file(t_ / "marked/~TAVRIL-Version.marker", "");
    write_file(t_ / "marked-below/App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    write_file(t_ / "marked-below/data/~tavril-version.marker", "");
    const std::string out = (t_ / "x.exe").string();
    struct Case {
        std::vector<std::string> args;   // after the usual build options
        int status;
        // An empty message is found in any output, so the cases that succeed are judged by status
        // and output file alone.
        std::string message;
    };
    const std::string app = app_.string();
    // The arguments pass through build_args(), so a case such as --level 0 replaces the usual
    // level and does not become a repeated option, which would fail for another reason. For
    // --keep-versions the table has both limits, 64 accepted and 65 refused, and 0 as the value
    // just below the lowest.
    const Case cases[] = {
        {{}, 2, "tavril-pack: error: nothing to pack: give APP_DIR or --payload FILE\n"},
        {{app, "--payload", (app_ / "b.bin").string()}, 2, "not both"},
        {{app, "--level", "0"}, 2, "--level"},
        {{app, "--bogus"}, 2, "--bogus"},
        {{app, "--main", "nope.exe"}, 2, "tavril-pack: error: --main nope.exe: no such file in " + app + "\n"},
        {{app, "--main", "data/a.txt"}, 2, "main executable " + app + "/data/a.txt is not a Windows program"},
        {{(t_ / "badname").string()}, 2, (t_ / "badname/lpt1.log").string() + ": component \"lpt1.log\" is a reserved device name"},
        {{app, "--console", "--windowed"}, 2, "--console and --windowed exclude each other"},
        {{app, "--uac-admin", "--manifest", (t_ / "my.manifest").string()}, 2, "--uac-admin goes with the built-in manifest"},
        // A file the caller names is the caller's to mend: status 2, the
        // option named, and where a path was looked for, its absolute form.
        {{app, "--manifest", (t_ / "missing.manifest").string()}, 2,
         "--manifest " + (t_ / "missing.manifest").string() + ": no such file (" + (t_ / "missing.manifest").string() + ")"},
        {{app, "--manifest", (t_ / "bad.manifest").string()}, 2, "--manifest " + (t_ / "bad.manifest").string() + ":2: not well-formed XML"},
        {{app, "--icon", (t_ / "big.png").string()}, 2, "--icon " + (t_ / "big.png").string() + ": a PNG of 257x16 pixels; an icon is at most 256x256"},
        {{app, "--icon", (app_ / "data/a.txt").string()}, 2, "--icon " + (app_ / "data/a.txt").string() + ": neither an icon file (.ico) nor a PNG image"},
        {{"--payload", (t_ / "missing.bin").string()}, 2, "--payload " + (t_ / "missing.bin").string() + ": no such file ("},
        {{app, "--icon", (t_ / "a-folder.ico").string()}, 2, "--icon " + (t_ / "a-folder.ico").string() + ": is a folder, not a file ("},
        {{app, "--runtime", (t_ / "missing.exe").string()}, 2, "--runtime " + (t_ / "missing.exe").string() + ": no such file ("},
        {{app, "--runtime", (t_ / "not-an-image.exe").string()}, 2, "--runtime " + (t_ / "not-an-image.exe").string() + ": not a launcher image that can be filled: "},
        {{app, "--runtime", (app_ / "Main.exe").string()}, 2, "not a launcher image that can be filled: "},
        // Old versions are removed only among the siblings of a version's
        // folder, and only as many as a launcher can hold are kept.
        {{app, "--keep-versions", "2"}, 0, ""},
        {{app, "--keep-versions", "64", "--template", "{CACHE_DIR}\\{PRODUCT}\\{PRODUCT_VERSION}"}, 0, ""},
        {{app, "--keep-versions", "1", "--template", "{FILE_VERSION}"}, 0, ""},
        {{app, "--keep-versions", "0"}, 2, "--keep-versions 0: keep 1 to 64 versions"},
        {{app, "--keep-versions", "65"}, 2, "--keep-versions 65: keep 1 to 64 versions"},
        {{app, "--keep-versions", "two"}, 2, "--keep-versions"},
        {{app, "--keep-versions", "2", "--template", "{CACHE_DIR}\\{PRODUCT}"}, 2,
         "\"{CACHE_DIR}\\{PRODUCT}\" ends in \"{PRODUCT}\""},
        {{app, "--keep-versions", "2", "--template", "{CACHE_DIR}\\v{VERSION}"}, 2,
         "--keep-versions needs a template whose last component is exactly one version key"},
        {{app, "--keep-versions", "2", "--template", "{CACHE_DIR}\\{VERSION}\\app"}, 2, "ends in \"app\""},
        {{app, "--keep-versions", "2", "--template", "{VERSION}{VERSION}"}, 2, "exactly one version key"},
        {{(t_ / "marked").string()}, 2,
         (t_ / "marked").string() + ": holds a file named ~tavril-version.marker at its top"},
        // An elevated launcher never unpacks where unelevated programs of the
        // user may write, --unchecked or not.
        {{app, "--uac-admin", "--template", "{cache_dir}\\{PRODUCT}"}, 2,
         "--uac-admin --template \"{cache_dir}\\{PRODUCT}\" expands inside the user's profile ({CACHE_DIR})"},
        {{app, "--uac-admin", "--template", "{TEMP}\\x", "--unchecked"}, 2, "expands inside the user's profile ({TEMP})"},
        {{app, "--manifest", (t_ / "highest.manifest").string(), "--template", "{HOME}\\x"}, 2,
         "--manifest asks for administrator rights, and --template \"{HOME}\\x\" expands inside the user's profile ({HOME})"},
        {{(t_ / "marked-below").string()}, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = build_args(out, c.args);
        Result r = pack(args);
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
        // Ties the file to the status in both directions: a launcher after success, none after a
        // refusal.
        EXPECT_EQ(fs::exists(out), c.status == 0) << shown;
        // Cases that succeed leave a launcher, which would make the next refused case look as if
        // it had written one. Removing a file that is not there is no error.
        fs::remove(out);
    }
    // The output goes into the folder being packed, where the launcher would become part of its
    // own input at the next run.
    Result inside = pack(build_args(app_ / "inside.exe", {app}));
    EXPECT_EQ(inside.status, 2);
    EXPECT_NE(inside.err.find("lies inside the application folder"), std::string::npos) << inside.err;
    // The parent folder of the output has to exist already; the packer refuses instead of creating
    // it.
    Result missing_folder = pack(build_args(t_ / "no/such/folder/x.exe", {app}));
    EXPECT_EQ(missing_folder.status, 2);
    EXPECT_NE(missing_folder.err.find("-o " + (t_ / "no/such/folder/x.exe").string() + ": no folder "),
              std::string::npos)
        << missing_folder.err;
    // A failed run leaves no half-written launcher behind.
    EXPECT_EQ(leftovers(t_.path), std::vector<std::string>());
}

// Tells the tool's own --version apart from the version of the packed application, and looks for
// two facts in the --help text.
TEST_F(PackCli, VersionIsTheToolsOwn)
{
    Result version = pack({"--version"});
    EXPECT_EQ(version.status, 0);
    // The expected text is made by joining neighbouring string literals, so TAVRIL_VERSION has to
    // be defined as a quoted string.
    EXPECT_EQ(version.out, "tavril-pack " TAVRIL_VERSION "\n");

    // The application's version moved to --app-version; the old spelling
    // must not print a version and report success without a launcher.
    const fs::path launcher = t_ / "x.exe";
    // Spelled out in full because build_args() would add --app-version, and then the mistaken use
    // of --version would not be tested on its own.
    std::vector<std::string> old_style = {app_.string(), "-o", launcher.string(), "--company", "C", "--product", "P",
                                          "--version", "2.0.3.0"};
    Result r = pack(old_style);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the application's version is --app-version"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(launcher));

    Result help = pack({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--app-version"), std::string::npos);
    EXPECT_NE(help.out.find("within 1.0 GiB"), std::string::npos) << "the memory budget is said in --help";
}

// The target directory is made from the template and the constants put into it, so either can
// produce a name Windows cannot create. Each case is run twice: refused with status 2, then built
// with --unchecked, where a warning takes the place of the error.
TEST_F(PackCli, NamesThatCannotBeTheTargetDirectoryAreRefused)
{
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--company", "Acme: Tools"}, "--company \"Acme: Tools\" cannot be a directory name on Windows (the name contains a colon)"},
        {{"--product", "A/B"}, "--product \"A/B\" cannot be a directory name on Windows (the name contains '/'"},
        {{"--product", "Back\\slash"}, "the name contains '\\'"},
        {{"--product", "Why?"}, "the name contains '?'"},
        {{"--product", "Studio."}, "--product \"Studio.\" cannot be a directory name on Windows (component \"Studio.\" ends with a dot"},
        {{"--company", "NUL"}, "is a reserved device name"},
        {{"--company", "tab\there"}, "control character (U+0009)"},
        {{"--template", "{CACHE_DIR}\\{NOPE}"}, "opens no key the launcher knows: {NOPE}"},
        {{"--template", ""}, "--template is empty"},
        {{"--template", "{CACHE_DIR}\\{PRODUCT"}, "the '{' at character 13 is never closed"},
        {{"--template", "{CACHE_DIR}\\con\\{PRODUCT}"}, "component \"con\" is a reserved device name"},
        {{"--template", "{CACHE_DIR}\\COM0.d"}, "component \"COM0.d\" is a reserved device name"},
        {{"--product", "CONIN$"}, "component \"CONIN$\" is a reserved device name"},
        {{"--company", "LPT\u00b2"}, "is a reserved device name"},
        {{"--company", std::string(256, 'c')}, "it is 256 characters long; a folder name has at most 255"},
        // 43 + 1 + 220 + 1 + 12 + 1 + 7 + 1 + 8 characters: one over what Windows starts.
        {{"--company", std::string(220, 'c')}, "the main executable's path would be about 294 characters on a typical machine"},
        {{"--template", "{CACHE_DIR}\\" + std::string(200, 'x') + "\\" + std::string(200, 'y') + "\\{HOME}\\{HOME}"},
         "the main executable's path would be about"},
        // The key's value counts only where the template uses it.
        {{"--template", "{CACHE_DIR}\\{product}", "--product", "Why?"}, "the name contains '?'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options.back());
        const fs::path launcher = t_ / "named.exe";
        // --company, --product and --template each keep the other usual values, so only the part
        // under test can make the path bad.
        std::vector<std::string> args = build_args(launcher, c.options);
        args.insert(args.begin(), app_.string());
        Result refused = pack(args);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        // Each refusal of this kind has to name the way around it, which the second run then
        // takes.
        EXPECT_NE(refused.err.find("--unchecked builds such a launcher all the same"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(launcher));

        // The very same arguments with one more option, so the different result can be put down to
        // --unchecked alone.
        args.push_back("--unchecked");
        Result built = pack(args);
        EXPECT_EQ(built.status, 0) << built.err;
        EXPECT_NE(built.err.find("tavril-pack: warning: "), std::string::npos) << built.err;
        // The next case expects that no launcher exists after its refusal.
        fs::remove(launcher);
    }
    // Not in the template: the value only reaches the version information.
    // The long form's prefix is no folder name.
    for (const char* path_template : {"{CACHE_DIR}\\Fixed", "\\\\?\\C:\\Apps\\{PRODUCT}",
                                      "\\\\?\\UNC\\server\\share\\{PRODUCT}"}) {
        // The company "A: B" has a colon and would be refused as a folder name, but none of these
        // templates contains {COMPANY}. Neither an error nor a warning may come of it.
        const fs::path launcher = t_ / "fine.exe";
        std::vector<std::string> args = build_args(launcher, {"--template", path_template, "--company", "A: B"});
        args.insert(args.begin(), app_.string());
        Result r = pack(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

// Sends a signal while the packer is at work and checks that the output name still holds the
// earlier launcher and that no temporary file stays. It depends on the input being slow enough for
// the run to be still busy, so making the input smaller or the level lower can turn it unreliable.
TEST_F(PackCli, InterruptedOrFailedRunsLeaveNothingUnderTheOutputName)
{
    // Enough incompressible input at the strongest level to be still
    // compressing when the signal comes, and a ready payload large enough to
    // be still copying.
    const fs::path slow = t_ / "slow";
    write_file(slow / "Slow.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // 48 MiB of noise: it gives the compressor no easy matches, so at level 19 the run lasts well
    // beyond the 5 milliseconds between two looks at the folder.
    write_file(slow / "noise.bin", noise(48 << 20, 11));
    const fs::path big_payload = t_ / "big.bin";
    { std::ofstream(big_payload, std::ios::binary); }
    // Extending an empty file gives 256 MiB of zeros without writing them. That is no valid
    // payload, so the case using it needs --unchecked to get as far as copying.
    fs::resize_file(big_payload, uint64_t(256) << 20);
    const fs::path launcher = t_ / "out/Slow.exe";
    fs::create_directories(launcher.parent_path());
    struct Case {
        const char* phase;
        int signal_number;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"compression, Ctrl+C", SIGINT, {slow.string(), "--threads", "2", "--level", "19"}},
        {"compression, termination", SIGTERM, {slow.string(), "--threads", "2", "--level", "19"}},
        {"compression, hang-up", SIGHUP, {slow.string(), "--threads", "1", "--level", "19"}},
        {"copying a ready payload", SIGINT, {"--payload", big_payload.string(), "--unchecked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        // Stands in for a launcher that is already there. It has to survive with the same content,
        // which rules out writing to the output name before the new file is complete.
        write_file(launcher, "the launcher of an earlier run");
        // start() and not pack(), since the signal has to be sent while the child is running.
        pid_t pid = start(build_args(launcher, c.args));
        ASSERT_GT(pid, 0);
        // Interrupted once the launcher is being written under its temporary
        // name next to the output.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for the event itself, the appearance of a temporary file, and not for a fixed
        // time. The deadline only keeps a broken run from holding up the suite; the assertion
        // after the loop tells the two outcomes apart.
        while (leftovers(launcher.parent_path()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(leftovers(launcher.parent_path()).empty()) << "no temporary file next to the output";
        kill(pid, c.signal_number);
        Result r = finish(pid);
        // 130 is 128 + 2, what a shell reports for a program ended by Ctrl+C, and the packer uses
        // it for SIGTERM and SIGHUP as well. finish() yields a status only for a normal exit, so
        // this also shows that the signal was handled and did not simply end the process.
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_EQ(r.err, "tavril-pack: interrupted; nothing was written\n");
        EXPECT_EQ(leftovers(launcher.parent_path()), std::vector<std::string>());
        EXPECT_EQ(read_file(launcher), "the launcher of an earlier run");
    }

    // A run killed outright leaves its temporary file; the next run to the
    // same output removes it.
    pid_t pid = start(build_args(launcher, {slow.string(), "--threads", "1"}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (leftovers(launcher.parent_path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // SIGKILL cannot be caught, so the packer has no chance to clean up; this produces the
    // leftover that the next run has to remove.
    kill(pid, SIGKILL);
    // Waits until the process is really gone. Its locks are released by then, so the next run can
    // tell the file from that of a live run. The status is -1 here and of no interest.
    finish(pid);
    // Exactly one file: fewer would mean that nothing was left to sweep, more that an earlier
    // round of the loop had not cleaned up.
    ASSERT_EQ(leftovers(launcher.parent_path()).size(), 1u);
    ASSERT_EQ(pack_app(launcher).status, 0);
    EXPECT_EQ(leftovers(launcher.parent_path()), std::vector<std::string>());
}

// Unlike packing, extraction writes into a folder file by file. An interrupt must remove the file
// that is only half written but keep those already finished, and the message has to say that they
// stay.
TEST_F(PackCli, AnInterruptedExtractRemovesTheFileItWasWriting)
{
    // A record large enough to be still being written when the signal comes
    // (zeros: the launcher stays small), after one already written.
    const std::string stream = tavril::encode_record(u"App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI)) +
                               tavril::encode_record(u"sub\\big.bin", std::string(size_t(256) << 20, '\0'));
    const fs::path payload = t_ / "big.bin", launcher = t_ / "Big.exe", out = t_ / "out";
    write_file(payload, tavril::payload_from_record_stream(stream + tavril::end_marker(), tavril::CompressionSettings{3, 1}));
    // --unchecked spares the check of the whole payload before linking; the launcher itself is
    // sound and is extracted normally.
    ASSERT_EQ(pack(build_args(launcher, {"--payload", payload.string(), "--unchecked"})).status, 0);
    pid_t pid = start({"--extract", launcher.string(), "-o", out.string()});
    ASSERT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // On an error file_size returns the largest uintmax_t, which would pass for a huge file and
    // end the wait at once. Until the file exists the lambda therefore reports 0.
    auto written = [&] {
        std::error_code none_yet;
        uintmax_t size = fs::file_size(out / "sub/big.bin", none_yet);
        return none_yet ? 0 : size;
    };
    // The signal is sent once 1 MiB of the 256 MiB has been written, so the file is certainly
    // begun and most of it is still to come.
    while (written() < (1 << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    Result r = finish(pid);
    // If the extraction finished first, the status is 0 and the checks below would mean nothing,
    // so the test stops here with that explanation.
    ASSERT_EQ(r.status, 130) << "the extraction ended before the signal came: " << r.err;
    EXPECT_EQ(read_file(out / "App.exe"), tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // symlink_status looks at the name itself, so even a dangling link left under it would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "sub/big.bin")));
    // What stays is said, not denied.
    EXPECT_NE(r.err.find("interrupted; the files finished so far stay in " + out.string()), std::string::npos) << r.err;
}

// The size limit has to be applied before the output is begun: no launcher and no temporary file
// may appear for a payload that cannot fit.
TEST_F(PackCli, AnApplicationTooLargeForAnImageIsRefusedUpFront)
{
    // A payload of 2 GiB (sparse: no disk is used) cannot fit with the
    // launcher's own code in an image of at most 2 GiB.
    const fs::path huge = t_ / "huge.bin";
    { std::ofstream(huge, std::ios::binary); }
    // 2^31 bytes is already the limit for the whole image, so even the smallest launcher code
    // makes it too large. The cast matters, since shifting an int 1 by 31 would not give this
    // value.
    fs::resize_file(huge, uint64_t(1) << 31);
    const fs::path launcher = t_ / "huge.exe";
    // With --unchecked the content is not examined, so the refusal comes from the size alone and
    // not from the zeros being no payload.
    Result r = pack(build_args(launcher, {"--payload", huge.string(), "--unchecked"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(huge.string() + ": the application does not fit in a launcher: Windows loads images of at "
                                         "most 2.0 GiB (2^31 bytes)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_EQ(leftovers(t_.path), std::vector<std::string>());
}

// Every file a run may touch, with its content, to show that a refused run
// changed none of them.
std::map<std::string, std::string> contents_below(const fs::path& dir)
{
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        // is_regular_file follows links, hence the second condition, which keeps a linked file
        // from being counted under two names. FIFOs and devices are skipped, as reading them could
        // block or go on without end. Folders are not recorded, so an empty one that a run left
        // behind has to be looked for separately.
        if (entry.is_regular_file() && !entry.is_symlink())
            found[entry.path().string()] = read_file(entry.path());
    }
    return found;
}

// An output can coincide with an input under the same path, through a linked folder or as a hard
// link, and each of these has to be recognized. All cases end with status 2 and leave every file
// as it was.
TEST_F(PackCli, AnOutputNeverOverwritesAnInput)
{
    const fs::path icon = t_ / "inputs/app.ico", payload = t_ / "inputs/payload.bin",
                   runtime = t_ / "inputs/runtime.exe", via_link = t_ / "via-link", hard = t_ / "inputs/hard.bin";
    // The three contents are not valid for their kinds. The message expected is still the one
    // about the output being an input, so that comparison has to come before the files are
    // examined.
    write_file(icon, "an icon");
    write_file(payload, "a payload");
    write_file(runtime, "a runtime");
    fs::create_directory_symlink(app_, via_link);
    // A hard link has a path of its own outside the folder, so comparing paths cannot find it;
    // only the identity of the file shows that writing to it would change b.bin.
    fs::create_hard_link(app_ / "b.bin", hard);
    const std::string app = app_.string(), out = (t_ / "out.exe").string();
    struct Case {
        std::vector<std::string> args;   // after the usual build options, which -o replaces
        std::string message;
    };
    const Case cases[] = {
        {{app, "-o", (app_ / "Main.exe").string()}, "-o " + app + "/Main.exe: lies inside the application folder " + app},
        // Another spelling of the same folder: a link to it.
        {{app, "-o", (via_link / "Main.exe").string()}, "lies inside the application folder"},
        {{app, "-o", (via_link / "data/new.exe").string()}, "lies inside the application folder"},
        {{app, "--payload-out", (via_link / "p.bin").string()}, "--payload-out " + (via_link / "p.bin").string() + ": lies inside"},
        {{app, "-o", icon.string(), "--icon", icon.string()}, "-o " + icon.string() + " is the file given as --icon " + icon.string()},
        {{app, "--payload-out", icon.string(), "--icon", icon.string()}, "--payload-out " + icon.string() + " is the file given as --icon"},
        {{app, "-o", runtime.string(), "--runtime", runtime.string()}, "is the file given as --runtime"},
        {{"--payload", payload.string(), "-o", payload.string()}, "is the file given as --payload"},
        {{app, "-o", out, "--payload-out", out}, "-o " + out + " and --payload-out " + out + " name the same file"},
        // A hard link outside the folder to a file inside it.
        {{app, "-o", hard.string()}, "-o " + hard.string() + " is " + app + "/b.bin of the application folder"},
    };
    // Taken before the first run, when stdout and stderr do not exist yet. This is why the loop
    // removes both files before it compares.
    const auto before = contents_below(t_.path);
    for (const Case& c : cases) {
        // Labels the case with its last two arguments, so a case needs at least two.
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        Result r = pack(build_args(t_ / "out.exe", c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        fs::remove(t_ / "stdout");
        fs::remove(t_ / "stderr");
        EXPECT_EQ(contents_below(t_.path), before);
    }
}

// The first half offers names that already exist as something other than a file, each of which is
// refused with its kind, and one new name that is accepted. The second half looks at what a run
// does with temporary files of other runs beside its output.
TEST_F(PackCli, TheOutputIsAFileOrANewNameAndOnlyItIsWritten)
{
    const fs::path victim = t_ / "victim.txt", outs = t_ / "outs";
    write_file(victim, "not to be touched");
    fs::create_directories(outs / "a-folder.exe");
    // None of these entries may be replaced or written through: the links point at a file that
    // must stay unchanged and at a name that must not come into being.
    ASSERT_EQ(mkfifo((outs / "fifo.exe").c_str(), 0600), 0);
    fs::create_symlink(victim, outs / "link.exe");
    fs::create_symlink(t_ / "nowhere", outs / "dangling.exe");
    // Making a device needs a right that a container may withhold: the case
    // is then reported as skipped, not passed.
    bool have_device = mknod((outs / "device.exe").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    // errno has to be read right after mknod, before another call can change it; the text is
    // needed only at the very end.
    const std::string no_device = have_device ? "" : std::strerror(errno);
    struct Case {
        const char* name;
        // The words the message uses for the kind, article included, as in "is a FIFO".
        std::string kind;   // empty: written
    } cases[] = {
        {"a-folder.exe", "a folder"}, {"fifo.exe", "a FIFO"},         {"link.exe", "a symbolic link"},
        {"dangling.exe", "a symbolic link"}, {"device.exe", "a character device"}, {"new.exe", ""},
    };
    for (const Case& c : cases) {
        // One side is made a std::string because comparing two const char* would compare
        // addresses.
        if (c.name == std::string("device.exe") && !have_device)
            continue;
        const fs::path output = outs / c.name;
        Result r = pack_app(output);
        if (c.kind.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("-o " + output.string() + ": is " + c.kind + "; name a new file or a file to replace"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(read_file(victim), "not to be touched");
    EXPECT_TRUE(fs::is_symlink(outs / "link.exe"));

    // Beside the output: a dead run's leftover is swept, a live run's (its
    // lock held) and a link under such a name are left alone, and the run
    // writes through neither.
    const fs::path output = outs / "App.exe";
    // All three have the form of this output's temporary names and differ in what they are: an
    // abandoned file, one in use, and a link. Only the first may go.
    const fs::path dead = outs / "App.exe.tavril-pack-0000dead.tmp", live = outs / "App.exe.tavril-pack-00001ive.tmp",
                   planted = outs / "App.exe.tavril-pack-1234.tmp";
    write_file(dead, "killed half-way");
    write_file(live, "still being written");
    fs::create_symlink(victim, planted);
    int live_fd = open(live.c_str(), O_RDONLY);
    // The lock belongs to this open file description, and the test keeps it open while the packer
    // runs, just as a live run would. Without the lock the file would look like the abandoned one
    // and be swept.
    ASSERT_EQ(flock(live_fd, LOCK_EX), 0);
    Result r = pack_app(output);
    EXPECT_EQ(r.status, 0) << r.err;
    // Checks the name itself without following links, as fs::exists on the plain path would do.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dead)));
    EXPECT_EQ(read_file(live), "still being written");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(read_file(victim), "not to be touched");
    // Closing releases the lock, which had to be held until the packer was done.
    close(live_fd);
    // Left to the end so that the other checks have all been made before the test is marked as
    // skipped.
    if (!have_device)
        GTEST_SKIP() << "the device case did not run: mknod: " << no_device;
}

// Opening a FIFO that has no writer blocks a reader, and /dev/zero has no end, so the kind of file
// has to be found out before it is read. The test has no time limit: a packer that blocked here
// would hang it instead of failing it.
TEST_F(PackCli, InputsThatAreNoFilesOrTooLargeAreRefusedWithoutBlocking)
{
    ASSERT_EQ(mkfifo((t_ / "fifo").c_str(), 0600), 0);
    const fs::path huge_icon = t_ / "huge.ico";
    { std::ofstream(huge_icon, std::ios::binary); }
    // 65 MiB is 68157440 bytes, just above the limit of 64 MiB, 67108864. The file is sparse, so
    // it takes hardly any disk space.
    fs::resize_file(huge_icon, uint64_t(65) << 20);
    const std::string fifo = (t_ / "fifo").string(), app = app_.string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{app, "--icon", fifo}, fifo + ": is a FIFO, not a file"},
        {{app, "--icon", "/dev/zero"}, "/dev/zero: is a character device, not a file"},
        {{app, "--icon", huge_icon.string()}, huge_icon.string() + ": 68157440 bytes; an icon file is at most 67108864"},
        {{app, "--runtime", fifo}, fifo + ": is a FIFO, not a file"},
        {{"--payload", fifo}, fifo + ": is a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        Result r = pack(build_args(t_ / "x.exe", c.args));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    Result listed = pack({"--list", fifo});
    EXPECT_EQ(listed.status, 2);
    EXPECT_NE(listed.err.find(fifo + ": is a FIFO, not a file"), std::string::npos) << listed.err;
}

// Two unrelated errors: an option given twice, and a listing that cannot be written. The first is
// the caller's mistake and ends with 2, the second a failure of the machine and ends with 1.
TEST_F(PackCli, ARepeatedOptionAndALostListingAreErrors)
{
    std::vector<std::string> args = build_args(t_ / "x.exe", {app_.string(), "--icon", "a.ico"});
    // Appended after build_args(), which would replace the first --icon by the second and so hide
    // the repetition.
    args.insert(args.end(), {"--icon", "b.ico"});
    Result twice = pack(args);
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("--icon is given more than once; give each option once"), std::string::npos) << twice.err;

    const fs::path launcher = t_ / "listed.exe";
    ASSERT_EQ(pack_app(launcher).status, 0);
    // Runs through the shell because start() sends the output to a file. Every write to /dev/full
    // fails with "No space left on device". The paths are not quoted, so the scratch directory and
    // the program must have no spaces or other characters special to the shell in their paths.
    int status = std::system((pack_ + " --list " + launcher.string() + " >/dev/full 2>" + (t_ / "err").string()).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(read_file(t_ / "err").find("standard output: cannot write the listing: No space left on device"),
              std::string::npos)
        << read_file(t_ / "err");
}

// A program's headers with a certificate table entry: what a signing tool
// adds, the signature itself aside.
std::string signed_pe_file()
{
    std::string image = tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    // The directory entries start 112 bytes into the 64-bit optional header and take 8 bytes each:
    // four for the position and four for the size. Both are little-endian, so setting the second
    // byte to 0x02 gives 0x200, and 0x08 in the fifth gives a size of 8.
    const size_t certificates = 0x98 + 112 + 8 * tavril::PE_DIRECTORY_CERTIFICATES;
    image[certificates + 1] = 0x02;   // at offset 0x200
    image[certificates + 4] = 0x08;   // 8 bytes
    // The entry and the appended bytes agree only as long as pe_file() returns 0x200 bytes. They
    // are zeros and no signature, which suffices because the packer goes by the presence of a
    // certificate table and verifies nothing.
    return image + std::string(8, '\0');
}

// The sizes of the frame a launcher carries and of its window, read with
// zstd itself from the bytes behind the payload's header.
std::string frame_and_window(const fs::path& launcher)
{
    tavril::MappedFile image(launcher);
    // Skips the three bytes that the payload has in front of its zstd frame.
    std::string_view frame = tavril::find_payload(image.bytes()).substr(3);
    ZSTD_frameHeader header;
    // Zero means that the header was read; any other value is an error or the number of bytes
    // still needed. The text returned then cannot match the two numbers it is compared with, so
    // the test fails with a readable reason.
    if (ZSTD_getFrameHeader(&header, frame.data(), frame.size()) != 0)
        return "no frame header";
    // The size is found by walking the frame's blocks, so bytes that may follow the frame in the
    // payload are not counted. The order, frame and then window, is that of the summary line it is
    // inserted into.
    return std::to_string(ZSTD_findFrameCompressedSize(frame.data(), frame.size())) + " " +
           std::to_string(header.windowSize);
}

// The files below dir, by their path relative to it.
std::map<std::string, std::string> tree_of(const fs::path& dir)
{
    // Built on contents_below(), so two trees are equal when their files are; empty folders play
    // no part, just as a launcher does not carry them.
    std::map<std::string, std::string> found;
    for (const auto& [path, content] : contents_below(dir))
        found[fs::path(path).lexically_relative(dir).string()] = content;
    return found;
}

// Has Python parse the JSON, so the test compares values and not the layout of the document. A
// second launcher with a wrong checksum then shows how a damaged record is reported, and the table
// is compared on the same facts.
TEST_F(PackCli, ListsAsOneJsonDocumentWithTheBuildsConstantsAndWhichProgramsAreSigned)
{
    // Told by the headers, not by the name.
    write_file(app_ / "plugins/signed.dat", signed_pe_file());
    // A name that ends in .exe with content that is no program: it has to be listed without a PE
    // state. Since it is a second .exe in the folder, the builds below name the main executable.
    write_file(app_ / "notes.exe", "not a program");
    write_file(app_ / "donn\xc3\xa9" "es/\xc3\xa9t\xc3\xa9.txt", "summer");
    // A script's view: python's parser takes the document, then each fact
    // on a line of its own.
    write_file(t_ / "flatten.py", R"(import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
print("constants", json.dumps(d["constants"], sort_keys=True, ensure_ascii=False))
print("verified", d["signatures_verified"])
for r in d["records"]:
    print("record", r["name"], r["size"], r["crc32"], r["crc32_matches"], r.get("content_crc32", "-"), r["pe"])
s = d["summary"]
print("summary", s["records"], s["content_bytes"], s["record_stream_bytes"], s["frame_bytes"], s["window_bytes"],
      s["payload_bytes"] > 0)
)");
    // Returns one line per fact, which makes a difference easy to find in a failure. It needs
    // python3 on the PATH and overwrites its files at each call. The expectation inside fails with
    // the document when it does not parse.
    auto flatten = [&](const std::string& document) {
        write_file(t_ / "list.json", document);
        EXPECT_EQ(std::system(("python3 " + (t_ / "flatten.py").string() + " " + (t_ / "list.json").string() + " >" +
                               (t_ / "flat").string())
                                  .c_str()),
                  0)
            << document;
        return read_file(t_ / "flat");
    };
    // index and keep are the values as they appear in the JSON text, so null stands for a launcher
    // that does not remove old versions.
    struct Case {
        const char* label;
        std::vector<std::string> options;
        const char* index;
        const char* keep;
    } cases[] = {{"indexed", {}, "true", "null"},
                 {"no index", {"--no-index"}, "false", "null"},
                 {"old versions removed", {"--keep-versions", "3"}, "true", "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path launcher = t_ / "json.exe";
        std::vector<std::string> extra = c.options;
        extra.insert(extra.end(), {"--main", "Main.exe", "--template", "{CACHE_DIR}\\Tavril\\{PRODUCT}\\{VERSION}"});
        Result packed = pack_app(launcher, extra);
        ASSERT_EQ(packed.status, 0) << packed.err;
        Result listed = pack({"--list", launcher.string(), "--json"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::string flat = flatten(listed.out);
        // The constants come in alphabetical order because the script sorts the keys, and each
        // backslash of the template is doubled because it prints them as JSON again.
        std::string expected = std::string("constants {\"company\": \"Tavril Tests\", \"index_present\": ") + c.index +
                               ", \"keep_versions\": " + c.keep + ", \"product\": \"Test Product\", \"template\": "
                               "\"{CACHE_DIR}\\\\Tavril\\\\{PRODUCT}\\\\{VERSION}\", \"version\": \"1.2.3.4\"}\n"
                               "verified False\n";
        // Each record: its UTF-16 name and terminator, size and CRC-32, its
        // content; then the end marker.
        uint64_t content_bytes = 0, stream_bytes = 2;
        // The order of the records in the launcher: the main executable, then the rest by name. A
        // file added to the folder has to be put in its place here and counted in the summary
        // below.
        for (const char* name : {"Main.exe", "b.bin", "data/a.txt", "data/empty.cfg",
                                 "donn\xc3\xa9" "es/\xc3\xa9t\xc3\xa9.txt", "notes.exe", "plugins/signed.dat"}) {
            std::string content = read_file(app_ / name), record = name;
            std::replace(record.begin(), record.end(), '/', '\\');
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08x", crc_of(content));
            const char* pe = record == "Main.exe" ? "unsigned" : record == "plugins\\signed.dat" ? "signed" : "None";
            // The lone dash is what the script prints when a record has no content_crc32, a field
            // that appears only when the checksum does not match.
            expected += "record " + record + " " + std::to_string(content.size()) + " " + crc + " True - " + pe + "\n";
            content_bytes += content.size();
            // Every name here lies in the BMP: one unit per character.
            uint64_t units = std::count_if(record.begin(), record.end(), [](char c) { return (c & 0xC0) != 0x80; });
            // Two bytes per UTF-16 unit, two for the terminator, twelve for size and CRC-32, then
            // the content. For b.bin that is 2 * 5 + 2 + 12 + 200000 = 200024. Counting the bytes
            // that do not continue a UTF-8 character gives 15 units for the accented name, so with
            // its 6 bytes of content it takes 50. The sum starts at 2 for the end marker.
            stream_bytes += 2 * units + 2 + 12 + content.size();
        }
        // The sizes of the frame and its window depend on the compressor, so they are read from
        // the launcher with zstd and not written down here.
        expected += "summary 7 " + std::to_string(content_bytes) + " " + std::to_string(stream_bytes) + " " +
                    frame_and_window(launcher) + " True\n";
        EXPECT_EQ(flat, expected);
    }

    // A record whose content is not its CRC-32's: marked with the content's
    // own, and the status says so once the whole document is out.
    const std::string main = tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    write_file(t_ / "bad.bin", tavril::payload_from_record_stream(
                                   tavril::encode_record(u"App.exe", main) +
                                       tavril::encode_record_header(u"a.txt", 3, crc_of("abc")) + "abd" +
                                       tavril::end_marker(),
                                   tavril::CompressionSettings{3, 1}));
    const fs::path bad = t_ / "bad.exe";
    // Only --unchecked links a payload with a wrong checksum.
    ASSERT_EQ(pack(build_args(bad, {"--payload", (t_ / "bad.bin").string(), "--unchecked"})).status, 0);
    Result listed = pack({"--list", bad.string(), "--json"});
    EXPECT_EQ(listed.status, 1);
    char main_crc[16], bad_crc[16], content_crc[16];
    std::snprintf(main_crc, sizeof main_crc, "%08x", crc_of(main));
    std::snprintf(bad_crc, sizeof bad_crc, "%08x", crc_of("abc"));
    std::snprintf(content_crc, sizeof content_crc, "%08x", crc_of("abd"));
    std::string flat = flatten(listed.out);
    // For the damaged record the line has both values: the CRC-32 stored, that of "abc", and the
    // one computed from the content "abd". The sound record before it still counts as matching.
    EXPECT_NE(flat.find("record App.exe " + std::to_string(main.size()) + " " + main_crc + " True - unsigned\n"
                        "record a.txt 3 " + bad_crc + " False " + content_crc + " None\n"),
              std::string::npos)
        << flat;
    EXPECT_NE(listed.err.find("1 record(s) do not match their CRC-32"), std::string::npos) << listed.err;

    // The table says the same, and that nothing was verified.
    Result table = pack({"--list", (t_ / "json.exe").string()});
    // Reads the launcher left by the last round of the loop. Its two programs are Main.exe and
    // signed.dat, the latter recognized by its headers in spite of its name.
    EXPECT_NE(table.out.find("  signed    plugins\\signed.dat\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  -         notes.exe\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("2 PE files, 1 with a certificate table (signed; signatures are not verified)"),
              std::string::npos)
        << table.out;
    // --json only changes the form of a listing, so on its own it is a mistake of the caller.
    EXPECT_EQ(pack({"--json"}).status, 2);
}

// A launcher whose manifest asks for administrator rights unpacks below the
// machine's program-data folder unless its template says otherwise; one that
// asks for none keeps the user's cache.
TEST_F(PackCli, ElevatedLaunchersDefaultToTheProgramDataFolder)
{
    // One manifest file for each of the three levels, named after the level so that the cases
    // below can refer to it.
    for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"})
        write_file(t_ / (std::string(level) + ".manifest"), manifest_asking(level));
    // The backslashes are doubled twice, once for C++ and once for JSON: four in the source are
    // two in the document and one in the template.
    const std::string program_data = "{PROGRAM_DATA}\\\\{COMPANY}\\\\{PRODUCT}\\\\{VERSION}";
    const std::string cache = "{CACHE_DIR}\\\\{COMPANY}\\\\{PRODUCT}\\\\{VERSION}";
    struct {
        std::vector<std::string> options;
        std::string json_template;   // as --list --json shows it
    } cases[] = {
        {{}, cache},
        {{"--uac-admin"}, program_data},
        {{"--manifest", (t_ / "requireAdministrator.manifest").string()}, program_data},
        {{"--manifest", (t_ / "highestAvailable.manifest").string()}, program_data},
        {{"--manifest", (t_ / "asInvoker.manifest").string()}, cache},
        {{"--uac-admin", "--template", "D:\\Apps\\{VERSION}"}, "D:\\\\Apps\\\\{VERSION}"},
        {{"--uac-admin", "--template", "{PROGRAM_DATA}\\Tavril"}, "{PROGRAM_DATA}\\\\Tavril"},
        {{"--template", "{PROGRAM_DATA}\\Shared\\{VERSION}"}, "{PROGRAM_DATA}\\\\Shared\\\\{VERSION}"},
    };
    // The template is read back from the finished launcher, so the test covers what is stored and
    // not merely what the packer decided. The two cases with --uac-admin and a --template show
    // that a template given by the caller replaces the default.
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.options)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const fs::path launcher = t_ / "elevated.exe";
        Result packed = pack_app(launcher, c.options);
        ASSERT_EQ(packed.status, 0) << packed.err;
        // The key is the launcher's own: no warning about it.
        EXPECT_EQ(packed.err.find("PROGRAM_DATA"), std::string::npos) << packed.err;
        Result listed = pack({"--list", launcher.string(), "--json"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("\"template\": \"" + c.json_template + "\""), std::string::npos) << listed.out;
        fs::remove(launcher);
    }
}

// Packs a folder, extracts it and compares the two trees by name and content, then tries the
// targets that --extract must refuse. The names go through UTF-16 in the launcher and back to
// UTF-8 on disk.
TEST_F(PackCli, ExtractWritesThePackedFolderBackByteForByte)
{
    write_file(app_ / "\xe6\x97\xa5\xe6\x9c\xac/\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.txt", "non-ASCII names");
    // 3 MiB that do not compress, several folders deep, so that a large record and folders that
    // hold nothing but another folder are covered too.
    write_file(app_ / "deep/er/still/big.bin", noise(3 << 20, 17));
    const fs::path launcher = t_ / "App.exe";
    ASSERT_EQ(pack_app(launcher).status, 0);
    const std::string listing = pack({"--list", launcher.string()}).out;

    fs::create_directory(t_ / "empty");
    // A target that does not exist and one that exists but is empty are both accepted.
    for (const fs::path& dir : {t_ / "new", t_ / "empty"}) {
        Result r = pack({"--extract", launcher.string(), "-o", dir.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // --extract prints the same table as --list, so a script can use either.
        EXPECT_EQ(r.out, listing);
        EXPECT_EQ(tree_of(dir), tree_of(app_)) << dir;
        EXPECT_EQ(leftovers(dir), std::vector<std::string>());
    }

    // Never into a folder that holds anything, nor onto a file or a link.
    write_file(t_ / "full/keep.txt", "mine");
    write_file(t_ / "a-file", "mine");
    // The link is made before its target; the next line creates the empty folder it points to. The
    // target would be acceptable by itself, so the refusal can only be due to the link.
    fs::create_directory_symlink(t_ / "empty2", t_ / "link");
    fs::create_directory(t_ / "empty2");
    const std::pair<const char*, std::string> refused[] = {
        {"full", "the folder is not empty"}, {"a-file", "is a file"}, {"link", "is a symbolic link"}};
    for (const auto& [name, message] : refused) {
        Result r = pack({"--extract", launcher.string(), "-o", (t_ / name).string()});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    EXPECT_EQ(tree_of(t_ / "full"), (std::map<std::string, std::string>{{"keep.txt", "mine"}}));
    // Shows that nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(t_ / "empty2"));
    EXPECT_EQ(pack({"--extract", launcher.string()}).status, 2);
    // A packing option is refused in this mode, although the rest of the command line is complete.
    EXPECT_EQ(pack({"--extract", launcher.string(), "-o", (t_ / "x").string(), "--level", "3"}).status, 2);
}

// --list and --extract are modes: their launcher and their options come in
// any order, and an option of another mode says which mode it goes with.
TEST_F(PackCli, ModesTakeTheirOptionsInAnyOrder)
{
    const fs::path launcher = t_ / "App.exe";
    ASSERT_EQ(pack_app(launcher).status, 0);
    const std::string l = launcher.string(), o = (t_ / "out").string(), app = app_.string();
    // The reference outputs. Should both forms ever be the same, the cases below could not tell
    // which one was printed, hence the assertion that follows.
    const std::string table = pack({"--list", l}).out, json = pack({"--list", l, "--json"}).out;
    ASSERT_NE(table, json);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_or_error;   // status 0: the whole output; else a piece of the error
    };
    // The cases with status 0 put the launcher before, after and between the options, and have to
    // give exactly the same output. In the others one option does not belong to the mode, or
    // something the mode needs is missing. The message uses the long name, so -o appears as
    // --output.
    const Case cases[] = {
        {{"--list", "--json", l}, 0, json},
        {{"--json", "--list", l}, 0, json},
        {{l, "--list", "--json"}, 0, json},
        {{"--list", "--max-records", "9", l, "--json"}, 0, json},
        {{"--list=" + l}, 0, table},
        {{l, "--list"}, 0, table},
        {{"--extract", l, "-o", o}, 0, table},
        {{"-o", o, "--extract", l}, 0, table},
        {{"--extract", "-o", o, l}, 0, table},
        {{l, "-o", o, "--max-size", "1G", "--extract"}, 0, table},
        {{"--list", l, "--level", "3"}, 2, "--level goes with packing, not with --list"},
        {{"--list", l, "-o", o}, 2, "--output goes with packing or --extract, not with --list"},
        {{"--extract", l, "-o", o, "--json"}, 2, "--json goes with --list, not with --extract"},
        {{"--company", "X", "--extract", l, "-o", o}, 2, "--company goes with packing, not with --extract"},
        {{"--json", app, "-o", (t_ / "x.exe").string()}, 2, "--json goes with --list, not with packing"},
        {{"--list", l, "--extract"}, 2, "--list and --extract exclude each other"},
        {{"--list"}, 2, "--list needs OUT.exe, the launcher to read"},
        {{"--json", "--list"}, 2, "--list needs OUT.exe"},
        {{"--list", l, app}, 2, "--list reads one launcher; " + l + " and " + app + " are given"},
        {{"--extract", l}, 2, "--extract needs -o DIR"},
        {{"--extract", "-o", o}, 2, "--extract needs OUT.exe"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        // --extract refuses a folder that is not empty, so what an earlier case extracted has to
        // go first.
        fs::remove_all(o);
        Result r = pack(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.out_or_error);
        } else {
            EXPECT_NE(r.err.find(c.out_or_error), std::string::npos) << r.err;
            // A refused command line must not even create the target folder.
            EXPECT_FALSE(fs::exists(o));
        }
        if (c.status == 0 && std::find(c.args.begin(), c.args.end(), "--extract") != c.args.end()) {
            EXPECT_EQ(tree_of(o), tree_of(app_));
        }
    }
}

// A launcher from elsewhere may have names that lead out of the target folder, names Windows
// treats as devices or as one file, or damaged content. Extraction has to find this out before it
// creates anything, so even the sound first record must not appear on disk.
TEST_F(PackCli, ExtractOfAHostileLauncherWritesNothing)
{
    const std::string program = tavril::encode_record(u"App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    struct Case {
        const char* name;
        std::string stream;   // empty: a sound launcher whose frame is then damaged
        std::string message;
    };
    // The program comes first in each stream so that the refusal is due to the second record.
    // Status 1 is expected throughout, because the fault lies in the launcher and not in the
    // command line.
    const Case cases[] = {
        {"parent", program + tavril::encode_record(u"..\\evil.txt", "x"), "(..\\evil.txt): the name has a \"..\" component"},
        {"absolute", program + tavril::encode_record(u"C:\\evil.txt", "x"), "(C:\\evil.txt): the name has a drive"},
        {"inner_parent", program + tavril::encode_record(u"a\\..\\..\\evil.txt", "x"), "the name has a \"..\" component"},
        {"device", program + tavril::encode_record(u"CON", "x"), "\"CON\" is a reserved device name"},
        {"case_twins", program + tavril::encode_record(u"Data.txt", "1") + tavril::encode_record(u"data.TXT", "2"),
         "Windows takes them for one file; nothing was extracted"},
        {"bad_crc", program + tavril::encode_record_header(u"a.txt", 3, 0x352441C2) + "abd",
         "1 record(s) do not match their CRC-32"},
        {"damaged_frame", "", "1 record(s) do not match their CRC-32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path launcher = t_ / (std::string(c.name) + ".exe"), payload = t_ / "hostile.bin";
        if (c.stream.empty()) {
            // zstd stores data it cannot compress as it is. A changed byte in the middle of this
            // file therefore leaves the frame decodable and shows up as a wrong CRC-32, which is
            // the message this case expects.
            write_file(app_ / "b.bin", noise(1 << 20, 5));
            ASSERT_EQ(pack_app(launcher).status, 0);
            std::string bytes = read_file(launcher);
            tavril::MappedFile image(launcher);
            // The position of the payload in the file, found by the distance between two views of
            // the mapping, plus 512 KiB, which lies inside the 1 MiB of noise. The mapping is not
            // used again once the file has been rewritten.
            size_t middle = tavril::find_payload(image.bytes()).data() - image.bytes().data() + (512 << 10);
            // An exclusive or with a value other than 0 changes the byte whatever it was.
            bytes[middle] = static_cast<char>(bytes[middle] ^ 0x55);
            write_file(launcher, bytes);
        } else {
            write_file(payload, tavril::payload_from_record_stream(c.stream + tavril::end_marker(),
                                                                   tavril::CompressionSettings{3, 1}));
            ASSERT_EQ(pack(build_args(launcher, {"--payload", payload.string(), "--unchecked"})).status, 0);
        }
        const auto before = contents_below(t_.path);
        const fs::path dir = t_ / "out";
        Result r = pack({"--extract", launcher.string(), "-o", dir.string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("tavril-pack: error: " + launcher.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The comparison of contents below sees files only, so an empty target folder has to be
        // looked for here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
        auto after = contents_below(t_.path);
        // The captured output belongs to the test and changes with each run, so it is taken out of
        // both sides before they are compared.
        after.erase((t_ / "stdout").string());
        after.erase((t_ / "stderr").string());
        auto expected = before;
        expected.erase((t_ / "stdout").string());
        expected.erase((t_ / "stderr").string());
        EXPECT_EQ(after, expected);
    }
}

// A launcher anyone could have built: names and constants that would reorder
// or hide part of what a terminal shows.
TEST_F(PackCli, HiddenCharactersOfALauncherAreShownEscaped)
{
    // The names have a right-to-left override, isolates, a zero-width space and a character above
    // U+FFFF, which takes two UTF-16 units in the record but must be shown as one escape.
    const std::string stream =
        tavril::encode_record(u"App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI)) +
        tavril::encode_record(u"report\u202Efdp.exe", "x") +
        tavril::encode_record(u"docs\\\u2066x\u2069\u200B.txt", "y") + tavril::encode_record(u"tag\U000E0001.txt", "z");
    const fs::path payload = t_ / "hidden.bin", launcher = t_ / "hidden.exe";
    write_file(payload, tavril::payload_from_record_stream(stream + tavril::end_marker(), tavril::CompressionSettings{3, 1}));
    Result packed = pack(build_args(launcher, {"--payload", payload.string(), "--unchecked", "--company",
                                               "Evil\xC2\x85" "Corp", "--product", "P\xE2\x80\xAE" "od\xC2\x9B",
                                               "--app-version", "1.0"}));
    ASSERT_EQ(packed.status, 0) << packed.err;
    // What a terminal would act on or hide: C1 controls, the override,
    // isolates, a zero-width space, a tag.
    const std::string raw[] = {"\xC2\x85", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9", "\xE2\x80\x8B",
                               "\xF3\xA0\x80\x81"};

    // The table shows each such character as <U+XXXX>, so the name stays in reading order and what
    // is hidden can be seen.
    Result table = pack({"--list", launcher.string()});
    ASSERT_EQ(table.status, 0) << table.err;
    for (const char* expected :
         {"  report<U+202E>fdp.exe\n", "  docs\\<U+2066>x<U+2069><U+200B>.txt\n", "  tag<U+E0001>.txt\n"})
        EXPECT_NE(table.out.find(expected), std::string::npos) << expected << " in\n" << table.out;

    // The JSON holds the same values, escaped.
    Result json = pack({"--list", launcher.string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    write_file(t_ / "list.json", json.out);
    write_file(t_ / "values.py", R"(import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
c = d["constants"]
print(ascii([c["company"], c["product"], c["version"]] + [r["name"] for r in d["records"]]))
)");
    ASSERT_EQ(std::system(("python3 " + (t_ / "values.py").string() + " " + (t_ / "list.json").string() + " >" +
                           (t_ / "values").string())
                              .c_str()),
              0)
        << json.out;
    // The script prints with ascii(), which escapes what is not ASCII, so the comparison does not
    // depend on the encoding of the output. It shows that the JSON loses nothing: a parser gets
    // the exact names and constants back.
    EXPECT_EQ(read_file(t_ / "values"), "['Evil\\x85Corp', 'P\\u202eod\\x9b', '1.0', 'App.exe', "
                                        "'report\\u202efdp.exe', 'docs\\\\\\u2066x\\u2069\\u200b.txt', "
                                        "'tag\\U000e0001.txt']\n");

    // --extract prints the same table and writes the names as they are.
    const fs::path out = t_ / "out";
    Result extracted = pack({"--extract", launcher.string(), "-o", out.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    // The escapes belong to the printed table only; the files on disk get the original names, as
    // the two reads below confirm.
    EXPECT_EQ(extracted.out, table.out);
    EXPECT_EQ(read_file(out / "report\xE2\x80\xAE" "fdp.exe"), "x");
    EXPECT_EQ(read_file(out / "docs/\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8B.txt"), "y");

    // Searches the raw output of the three runs for the bytes themselves, so one character
    // slipping through anywhere, in a constant or in a name, is noticed.
    for (const Result* r : {&table, &json, &extracted}) {
        for (const std::string& bytes : raw)
            EXPECT_EQ(r->out.find(bytes), std::string::npos) << r->out;
    }
}

// The caps limit how many records, bytes and folders a launcher may make the tool process. They
// have to hold for the table, the JSON and the extraction alike, and the message has to name the
// option that raises the cap.
TEST_F(PackCli, ReadingALauncherStopsAtItsCaps)
{
    // Three records, one of them a 200000-byte file four folders deep.
    const fs::path launcher = t_ / "App.exe";
    // Leaves exactly three files: Main.exe, c.txt and b.bin below x, x\y, x\y\z and x\y\z\w, which
    // are four folders. The caps in the table are chosen around these two numbers.
    fs::remove(app_ / "b.bin");
    fs::remove_all(app_ / "data");
    write_file(app_ / "x/y/z/w/b.bin", noise(200000, 3));
    write_file(app_ / "c.txt", "c");
    ASSERT_EQ(pack_app(launcher).status, 0);
    const std::string l = launcher.string(), out = (t_ / "out").string();
    const std::string records = l + ": the record stream holds more than 2 records, the cap; --max-records raises it";
    const std::string size =
        l + ": the record stream decodes to more than 64.0 KiB (65536 bytes), the cap; --max-size raises it";
    const std::string folders = l + ": the records' names need more than 3 folders, the cap; --max-records raises it";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;   // empty: read whole
    };
    // With --max-records 2 the records are too many; with 3 they fit but the four folders do not;
    // with 4 both fit. 64K, 64k and 65536 are the same cap, below the 200000 bytes of b.bin. The
    // cases with status 2 are values that cannot be caps at all, or a cap given when packing.
    const Case cases[] = {
        {{"--list", l, "--max-records", "2"}, 1, records},
        {{"--list", l, "--json", "--max-records", "2"}, 1, records},
        {{"--extract", l, "-o", out, "--max-records", "2"}, 1, records},
        {{"--list", l, "--max-size", "64K"}, 1, size},
        {{"--list", l, "--json", "--max-size", "64k"}, 1, size},
        {{"--extract", l, "-o", out, "--max-size", "65536"}, 1, size},
        // Three records fit, but not the four folders the deep one needs,
        // whichever way the launcher is read.
        {{"--list", l, "--max-records", "3", "--max-size", "1M"}, 1, folders},
        {{"--list", l, "--json", "--max-records", "3"}, 1, folders},
        {{"--extract", l, "-o", out, "--max-records", "3"}, 1, folders},
        {{"--list", l, "--max-records", "4", "--max-size", "1M"}, 0, ""},
        {{"--list", l, "--json", "--max-records", "4"}, 0, ""},
        {{"--extract", l, "-o", out, "--max-records", "4"}, 0, ""},
        {{"--list", l, "--max-records", "0"}, 2, "--max-records: 0 reads nothing; give at least 1"},
        {{"--list", l, "--max-size", "-1"}, 2, "--max-size: -1 is not a positive whole number"},
        {{"--list", l, "--max-size", "2X"}, 2, "--max-size: x unit not recognized"},
        {build_args(t_ / "x.exe", {app_.string(), "--max-size", "1G"}), 2, "--max-size goes with --list or --extract"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        fs::remove_all(out);
        Result r = pack(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A case that succeeds has nothing more to check here; its output is covered by other
        // tests.
        if (c.status == 0)
            continue;
        // The JSON document comes whole or not at all.
        if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
            // A consumer must not get the beginning of a document that ends in an error, so
            // nothing may be printed before the launcher has been read through.
            EXPECT_EQ(r.out, "");
        }
        // Caps on the reading stop --extract before it writes anything.
        if (c.message == records || c.message == size || c.message == folders) {
            EXPECT_FALSE(fs::exists(out));
        }
    }

    // Without the options: a million records at most.
    std::string stream = tavril::encode_record(u"App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // One million records and App.exe in front of them make 1000001, one more than the default
    // cap.
    for (int i = 0; i < 1000000; ++i)
        stream += tavril::encode_record(u"f" + tavril::record_name(std::to_string(i)), "");
    const fs::path many = t_ / "many.exe";
    // Written without the packer's command line, whose checks would look at the payload first.
    // Level 1 keeps the compression of the long stream short.
    write_file(many, launcher_around(tavril::payload_from_record_stream(stream + tavril::end_marker(), tavril::CompressionSettings{1, 1})));
    Result r = pack({"--list", many.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavril-pack: error: " + many.string() +
                         ": the record stream holds more than 1000000 records, the cap; --max-records raises it\n");
}

// The records' text is normally held back until the payload is known to be sound. This document is
// too long for that, so it takes the other route, which still has to print each record once and in
// order.
TEST_F(PackCli, AJsonDocumentTooLargeToKeepComesOutWhole)
{
    // More than the 32 MiB of records' text kept while the payload is
    // checked: printed on a second reading.
    std::string stream = tavril::encode_record(u"App.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // Even numbers get one byte of content and odd ones none, so the first and the last record can
    // be told apart by size as well as by name.
    for (int i = 0; i < 400000; ++i)
        stream += tavril::encode_record(u"f" + tavril::record_name(std::to_string(i)), i % 2 ? "" : "x");
    const fs::path many = t_ / "many.exe";
    write_file(many, launcher_around(tavril::payload_from_record_stream(stream + tavril::end_marker(),
                                                                         tavril::CompressionSettings{1, 1})));
    Result r = pack({"--list", many.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Makes sure that the route in question was really taken: the 400001 records need about 84
    // bytes each to pass 32 MiB. If the format became shorter, the number of records would have to
    // grow.
    EXPECT_GT(r.out.size(), size_t(32) << 20);
    write_file(t_ / "list.json", r.out);
    write_file(t_ / "check.py", R"(import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
r = d["records"]
print(len(r), d["summary"]["records"], r[0]["pe"], r[1]["name"], r[1]["size"], r[-1]["name"], r[-1]["size"])
)");
    ASSERT_EQ(std::system(("python3 " + (t_ / "check.py").string() + " " + (t_ / "list.json").string() + " >" +
                           (t_ / "checked").string())
                              .c_str()),
              0);
    // App.exe is record 0, so record 1 is f0 with 1 byte, since 0 is even, and the last is f399999
    // with 0 bytes. The count has to agree between the list and the summary.
    EXPECT_EQ(read_file(t_ / "checked"), "400001 400001 unsigned f0 1 f399999 0\n");
}

// First two programs without a certificate table, Main.exe and helper.dll, beside one that has
// one; then the same folder with both replaced. notes.exe is no program and must not be counted,
// whatever its name says.
TEST_F(PackCli, RequireSignedNamesEveryUnsignedProgram)
{
    write_file(app_ / "lib/helper.dll", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI, 0x2022));
    write_file(app_ / "lib/signed.dll", signed_pe_file());
    write_file(app_ / "notes.exe", "not a program");
    const fs::path launcher = t_ / "App.exe";
    Result r = pack_app(launcher, {"--require-signed", "--main", "Main.exe"});
    EXPECT_EQ(r.status, 2);
    // The message lists the files one to a line by their full path, so all can be mended in one go
    // and not one per run.
    EXPECT_NE(r.err.find("--require-signed: 2 PE file(s) carry no signature:\n  " + (app_ / "Main.exe").string() +
                         "\n  " + (app_ / "lib/helper.dll").string() + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(launcher));

    write_file(app_ / "Main.exe", signed_pe_file());
    write_file(app_ / "lib/helper.dll", signed_pe_file());
    r = pack_app(launcher, {"--require-signed", "--main", "Main.exe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pack(build_args(launcher, {"--payload", launcher.string(), "--require-signed"})).status, 2);
}

}  // namespace

// The cases check the wording closely, so that each message names the option, repeats the value as
// it was typed and, for a file that was looked for, adds the absolute path. The last part sets a
// failure of the machine against them.
TEST_F(PackCli, EveryMistakeOfTheCallerIsNamedAndEndsWithTwo)
{
    // Relative names are shown as given and, where looked for, absolute.
    const fs::path here = fs::current_path();
    write_file(t_ / "plain.txt", "a file where a folder belongs");
    // The folder has two faults, a device name and two programs to choose from. The first case
    // meets the device name; the second excludes sub, so the choice between the programs becomes
    // the error.
    write_file(t_ / "two/A.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    write_file(t_ / "two/B.exe", tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    write_file(t_ / "two/sub/con.txt", "a device name");
    const std::string app = app_.string();
    struct Case {
        std::vector<std::string> args;   // after the usual build options
        std::string message;
        bool suggests;                   // says "did you mean"
    };
    // The names that must not exist are relative and resolved against the current folder of the
    // test process, which the child inherits. A suggestion is expected only where a known option
    // is close to the one given; --frobnicate resembles none.
    const Case cases[] = {
        {{app, "--keep-version", "2"}, "unknown option --keep-version; did you mean --keep-versions?", true},
        {{app, "--iconn", "x.ico"}, "unknown option --iconn; did you mean --icon?", true},
        {{app, "--tempalte", "{CACHE_DIR}\\x"}, "unknown option --tempalte; did you mean --template?", true},
        {{app, "--exclud=*.obj"}, "unknown option --exclud; did you mean --exclude?", true},
        {{app, "--frobnicate"}, "unknown option --frobnicate\n", false},
        {{"no-such-app-33"}, "APP_DIR no-such-app-33: no such folder (" + (here / "no-such-app-33").string() + ")", false},
        {{(t_ / "plain.txt").string()}, "APP_DIR " + (t_ / "plain.txt").string() + ": not a folder but a file (", false},
        // What is wrong inside the folder names APP_DIR too.
        {{(t_ / "two").string()}, "APP_DIR " + (t_ / "two/sub/con.txt").string() + ": component \"con.txt\"", false},
        {{(t_ / "two").string(), "--exclude", "sub"}, "APP_DIR " + (t_ / "two").string() + ": several .exe files", false},
        {{app, "--icon", "no-such-33.ico"}, "--icon no-such-33.ico: no such file (" + (here / "no-such-33.ico").string() + ")", false},
        {{app, "--splash", "no-such-33.png"}, "--splash no-such-33.png: no such file (", false},
        {{app, "--manifest", "no-such-33.manifest"}, "--manifest no-such-33.manifest: no such file (", false},
        {{app, "--runtime", "no-such-33.exe"}, "--runtime no-such-33.exe: no such file (", false},
        {{"--payload", "no-such-33.bin"}, "--payload no-such-33.bin: no such file (", false},
        {{app, "--icon", app}, "--icon " + app + ": is a folder, not a file (", false},
        {{app, "--level", "0"}, "--level", false},
        {{app, "--exclude", "Main.exe"}, "--exclude Main.exe matches the main executable Main.exe", false},
        {{app, "-q", "--icon", "no-such-33.ico"}, "--icon no-such-33.ico: no such file", false},
    };
    for (const Case& c : cases) {
        const fs::path out = t_ / "x.exe";
        Result r = pack(build_args(out, c.args));
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        // The prefix is part of the text searched for, so the message has to start with the option
        // and not merely contain it somewhere.
        EXPECT_NE(r.err.find("tavril-pack: error: " + c.message), std::string::npos) << shown << "\n" << r.err;
        EXPECT_EQ(r.err.find("did you mean") != std::string::npos, c.suggests) << shown << "\n" << r.err;
        EXPECT_FALSE(fs::exists(out)) << shown;
    }
    for (const char* mode : {"--list", "--extract"}) {
        std::vector<std::string> args = {mode, "no-such-33.exe"};
        // Without -o the extraction would be refused for that reason before the missing launcher
        // is mentioned.
        if (std::string(mode) == "--extract")
            args.insert(args.end(), {"-o", (t_ / "x").string()});
        Result r = pack(args);
        EXPECT_EQ(r.status, 2) << mode << r.err;
        EXPECT_NE(r.err.find(std::string(mode) + " no-such-33.exe: no such file (" + (here / "no-such-33.exe").string()),
                  std::string::npos)
            << r.err;
    }
    // A failure of the machine is not the caller's: 1.
    const std::string dry_run = pack_ + " " + app + " -o " + (t_ / "x.exe").string() +
                                " --company C --product P --app-version 1 --dry-run >/dev/full 2>/dev/null";
    // A dry run has only its report to deliver, so a report that cannot be written makes the run
    // fail, here with 1. The paths go through the shell unquoted, so they must have no spaces in
    // them.
    int status = std::system(dry_run.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST_F(PackCli, HelpIsOneUsageBlockWithinEightyColumns)
{
    Result help = pack({"--help"});
    ASSERT_EQ(help.status, 0);
    size_t usages = 0, at = 0;
    while ((at = help.out.find("Usage", at)) != std::string::npos) {
        ++usages;
        // Moves past the start of the match; otherwise find would return the same position again
        // and the loop would not end.
        ++at;
    }
    EXPECT_EQ(usages, 1u) << help.out;
    // The length is counted in bytes, which equals the columns as long as the help text is plain
    // ASCII.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(help.out.find("--level N in 1..22"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
}

// Guards against --exclude taking all the arguments that follow it: the application folder stands
// right after the first pattern and has to be read as the folder.
TEST_F(PackCli, ExcludeTakesOnePatternEachTime)
{
    // The folder after a pattern is the folder, not a second pattern.
    std::vector<std::string> args = build_args(t_ / "x.exe", {"--dry-run"});
    // Placed before the usual options, so the folder is enclosed by the two --exclude options.
    args.insert(args.begin(), {"--exclude", "b.bin", app_.string(), "--exclude", "data/**"});
    Result r = pack(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Of the four files b.bin goes by the first pattern, data/a.txt and data/empty.cfg by the
    // second, and Main.exe remains. Had the folder been taken for a pattern, the run would have
    // had nothing to pack.
    EXPECT_NE(r.out.find("1 records, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("b.bin"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(t_ / "x.exe"));
}
