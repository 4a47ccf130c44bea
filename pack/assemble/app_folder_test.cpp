/*
 * Checks how an application folder is scanned, how its main executable is chosen and verified, and
 * how its files are written into a payload, using small folders built on disk. The usual path is
 * to fill a TempDir, record the folder with seen_path, scan it, and then look at the AppFolder or
 * at the text of the std::runtime_error. Several tests are tables of cases. The last one changes
 * the folder between the scan and write_payload. Links, FIFOs and names differing in case need a
 * POSIX host with a case-sensitive file system.
 */
#include "pack/assemble/app_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "pack/image/pe_image.h"
#include "pack/testing/pack_test_support.h"

namespace fs = std::filesystem;
using tavril::test::pe_file;
using tavril::test::TempDir;
using tavril::test::write_file;

namespace {

std::vector<std::string> names(const tavril::AppFolder& folder)
{
    std::vector<std::string> out;
    for (const tavril::AppFile& f : folder.files)
        out.push_back(f.name);
    return out;
}

// The message of the error that scanning throws, or "" when it succeeds.
std::string scan_error(const fs::path& dir)
{
    // seen_path runs inside the try as well, so its errors and those of the scan both come back as
    // text.
    try {
        tavril::scan_app_folder(tavril::seen_path(dir));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The outputs were checked against the folder seen when the command line was
// read: another folder moved into its name since is not packed.
TEST(AppFolder, RefusesAFolderPutInPlaceOfTheOneSeen)
{
    TempDir t;
    const fs::path app = t / "app";
    write_file(app / "App.exe", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    // The identity has to be taken before the rename; taken after the second folder is in place,
    // it would match that one and nothing would be refused.
    const tavril::SeenPath seen = tavril::seen_path(app);
    // Moving the first folder instead of deleting it keeps its inode in use, so the new folder
    // cannot be given the same number.
    fs::rename(app, t / "moved");
    write_file(app / "App.exe", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    try {
        tavril::scan_app_folder(seen);
        ADD_FAILURE() << "scanned the folder put in its place";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("app: was replaced since tavril-pack checked it"), std::string::npos)
            << e.what();
    }
    // The same name passes with a fresh seen_path, so the refusal above came from the stale
    // identity and not from the contents.
    EXPECT_EQ(names(tavril::scan_app_folder(tavril::seen_path(app))), std::vector<std::string>{"App.exe"});
}

TEST(AppFolder, CollectsFilesInRecordNameOrderAndReportsEmptyFolders)
{
    TempDir t;
    const fs::path app = t / "app";
    write_file(app / "b.txt", "b");
    write_file(app / "App.exe", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    write_file(app / "sub/deep/z.bin", "z");
    write_file(app / "sub/a.txt", "");
    write_file(app / "sub.txt", "s");
    // Three nested folders without files give the one entry "empty"; sub has files of its own, so
    // sub/hollow is reported itself.
    fs::create_directories(app / "empty/inner/innermost");
    fs::create_directories(app / "sub/hollow");

    tavril::AppFolder folder = tavril::scan_app_folder(tavril::seen_path(app));
    // UTF-16 order: '.' (0x2E) sorts before '\' (0x5C).
    EXPECT_EQ(names(folder), (std::vector<std::string>{"App.exe", "b.txt", "sub.txt", "sub/a.txt", "sub/deep/z.bin"}));
    // The topmost folder without files stands for those inside it.
    EXPECT_EQ(folder.empty_folders, (std::vector<std::string>{"empty", "sub/hollow"}));

    // The main executable moves to the front and the others keep their order, so sub/a.txt comes
    // last, behind z.bin, App.exe, b.txt and sub.txt. Names become UTF-16 with backslashes, while
    // source stays a path on this disk.
    std::vector<tavril::PayloadEntry> entries = tavril::payload_entries(folder, "sub/deep/z.bin");
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, u"sub\\deep\\z.bin");
    EXPECT_EQ(entries[0].source, app / "sub/deep/z.bin");
    EXPECT_EQ(entries[1].name, u"App.exe");
    EXPECT_EQ(entries[4].name, u"sub\\a.txt");
}

TEST(AppFolder, FollowsSymbolicLinksThatStayInside)
{
    TempDir t;
    const fs::path app = t / "app";
    write_file(app / "App.exe", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
    write_file(app / "lib/real.dll", "dll");
    write_file(t / "outside.txt", "secret");
    fs::create_symlink("lib/real.dll", app / "alias.dll");

    tavril::AppFolder folder = tavril::scan_app_folder(tavril::seen_path(app));
    EXPECT_EQ(names(folder), (std::vector<std::string>{"App.exe", "alias.dll", "lib/real.dll"}));
    std::vector<tavril::PayloadEntry> entries = tavril::payload_entries(folder, "App.exe");
    // App.exe is first in the sorted order already, so entry 1 is alias.dll, and reading its
    // source goes through the link to real.dll's bytes.
    EXPECT_EQ(tavril::test::read_file(entries[1].source), "dll");
}

TEST(AppFolder, RefusesWhatALauncherCannotCarry)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& app, const fs::path& outside)> make;
        std::string message;   // relative to the folder's path
    };
    const Case cases[] = {
        {"link leading outside", [](const fs::path& app, const fs::path& outside) {
             fs::create_symlink(outside / "outside.txt", app / "leak.txt");
         }, "/leak.txt: symbolic link to "},
        {"link to a folder outside", [](const fs::path& app, const fs::path& outside) {
             fs::create_symlink(outside, app / "up");
         }, "/up: symbolic link to "},
        {"dangling link", [](const fs::path& app, const fs::path&) {
             fs::create_symlink("missing.txt", app / "dangling.txt");
         }, "/dangling.txt: symbolic link that cannot be followed"},
        {"loop", [](const fs::path& app, const fs::path&) {
             // Resolved from app/sub, ".." is app itself, so following the link would lead back
             // into sub without end.
             fs::create_symlink("..", app / "sub/again");
         }, "/sub/again: symbolic link to a folder that contains it"},
        {"link to the folder itself", [](const fs::path& app, const fs::path&) {
             fs::create_symlink(".", app / "self");
         }, "/self: symbolic link to a folder that contains it"},
        // A folder is carried once: links that fan out to folders would
        // carry them again and again, exponentially in their depth.
        {"link to a folder inside", [](const fs::path& app, const fs::path&) {
             fs::create_symlink("sub", app / "subs");
         }, "/subs: symbolic link to a folder that is carried as "},
        {"bad name", [](const fs::path& app, const fs::path&) {
             write_file(app / "sub/aux.txt", "");
         }, "/sub/aux.txt: component \"aux.txt\" is a reserved device name"},
        {"bad name of a folder", [](const fs::path& app, const fs::path&) {
             write_file(app / "dir./x.txt", "");
         }, "/dir./x.txt: component \"dir.\" ends with a dot"},
        {"pipe", [](const fs::path& app, const fs::path&) {
             // A failed assertion leaves just this lambda, not the test: the scan still runs, and
             // the message check below fails too.
             ASSERT_EQ(mkfifo((app / "fifo").c_str(), 0600), 0);
         }, "/fifo: neither a file nor a folder"},
        {"names differing in case", [](const fs::path& app, const fs::path&) {
             // These are two files here but one name on Windows, which ignores case. 'R' sorts
             // before 'r', so README.txt is named first.
             write_file(app / "sub/README.txt", "1");
             write_file(app / "sub/readme.TXT", "2");
         }, "/sub/README.txt and "},
        {"file where a folder must be", [](const fs::path& app, const fs::path&) {
             write_file(app / "Data", "1");
             write_file(app / "data/x.txt", "2");
         }, "/Data is a file, but "},
    };
    for (const Case& c : cases) {
        TempDir t;
        const fs::path app = t / "app";
        write_file(app / "App.exe", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
        write_file(app / "sub/ok.txt", "");
        write_file(t / "outside.txt", "secret");
        c.make(app, t.path);
        std::string error = scan_error(app);
        // rfind with position 0 tests for a prefix, which lets a message stop where varying text
        // such as a temporary path follows. The "" that scan_error returns for a successful scan
        // does not match, so that fails as well.
        EXPECT_EQ(error.rfind(app.string() + c.message, 0), 0u) << c.what << ": " << error;
    }
}

TEST(AppFolder, RefusesAFolderWithoutFiles)
{
    TempDir t;
    fs::create_directories(t / "app/a/b");
    EXPECT_NE(scan_error(t / "app").find("no file to pack"), std::string::npos);
    EXPECT_NE(scan_error(t / "missing").find("not a folder"), std::string::npos);
}

TEST(AppFolder, ChoosesTheMainExecutable)
{
    struct Case {
        std::vector<std::string> files;
        std::string option;
        std::string expected;   // the name chosen, or a piece of the error
        bool error;
    };
    // Without an option there must be exactly one .exe at the top level, whatever the case of its
    // extension. An option may name a deeper file with either slash and in any case, and the
    // result is the folder's own spelling: bin\RUN.EXE gives Bin/Run.exe.
    const Case cases[] = {
        {{"App.exe", "lib/tool.exe", "a.dll"}, "", "App.exe", false},
        {{"APP.EXE", "readme.txt"}, "", "APP.EXE", false},
        {{"lib/tool.exe", "readme.txt"}, "", "no .exe file at the top", true},
        {{"a.exe", "b.exe"}, "", "several .exe files at the top of the folder (a.exe, b.exe)", true},
        {{"a.exe", "b.exe"}, "b.exe", "b.exe", false},
        {{"a.exe", "bin/run.exe"}, "bin\\run.exe", "bin/run.exe", false},
        {{"a.exe", "bin/run.exe"}, "bin/run.exe", "bin/run.exe", false},
        {{"a.exe", "Bin/Run.exe"}, "bin\\RUN.EXE", "Bin/Run.exe", false},
        {{"a.exe"}, "c.exe", "--main c.exe: no such file in", true},
        {{"a.exe"}, "../a.exe", "--main ../a.exe: the name has a \"..\" component", true},
        {{"a.exe"}, "C:\\a.exe", "--main C:\\a.exe: the name has a drive", true},
        {{"a.exe"}, "\\a.exe", "the name is absolute", true},
    };
    for (const Case& c : cases) {
        tavril::AppFolder folder;
        folder.dir = "app";
        for (const std::string& name : c.files)
            folder.files.push_back({name, "app/" + name, {}, false});
        std::string chosen, error;
        try {
            chosen = tavril::choose_main_executable(folder, c.option);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // When nothing was thrown, error is empty and cannot contain the expected text; after an
        // unexpected throw, chosen is empty and the message is printed.
        if (c.error)
            EXPECT_NE(error.find(c.expected), std::string::npos) << c.option << ": " << error;
        else
            EXPECT_EQ(chosen, c.expected) << c.option << ": " << error;
    }
}

TEST(AppFolder, MainExecutableMustBeAProgramWindowsCanStart)
{
    struct Case {
        const char* what;
        std::string content;
        const char* error;   // nullptr: accepted
        tavril::ProgramKind kind;
    };
    std::string no_pe_signature = pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    // This byte lies inside the PE signature of the image pe_file builds. The MZ header stays
    // good, so the check gets as far as the signature.
    no_pe_signature[0x81] = 'X';
    // In the cases with an error, {} just fills the kind, since the throw skips its comparison.
    // 0x2022 combines the DLL flag (0x2000) with large address aware (0x20) and executable (0x02);
    // 0x20 alone lacks the executable flag. The cut at 0xA0 keeps the signature, so it is the
    // headers behind it that end early.
    const Case cases[] = {
        {"GUI program", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI), nullptr, tavril::ProgramKind::gui},
        {"console program", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_CUI), nullptr, tavril::ProgramKind::console},
        {"empty file", "", "is not a Windows program: no MZ header", {}},
        {"text", "#!/bin/sh\necho hi\n", "is not a Windows program: no MZ header", {}},
        {"no PE signature", no_pe_signature, "is not a Windows program: no PE signature", {}},
        {"cut short", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI).substr(0, 0xA0), "is not a Windows program: file ends inside", {}},
        {"DLL", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI, 0x2022), "is a DLL, not a program", {}},
        {"object", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI, 0x20), "not marked as executable", {}},
        {"driver", pe_file(1), "has subsystem 1", {}},
    };
    for (const Case& c : cases) {
        TempDir t;
        write_file(t / "main.exe", c.content);
        try {
            tavril::ProgramKind kind =
                tavril::check_main_executable(tavril::scan_app_folder(tavril::seen_path(t.path)), "main.exe");
            EXPECT_EQ(c.error, nullptr) << c.what;
            EXPECT_EQ(kind, c.kind) << c.what;
        } catch (const std::runtime_error& e) {
            // This has to stop the test, because find below would otherwise be given a null
            // pointer.
            ASSERT_NE(c.error, nullptr) << c.what << ": " << e.what();
            std::string message = e.what();
            EXPECT_NE(message.find("main.exe"), std::string::npos) << message;
            EXPECT_NE(message.find(c.error), std::string::npos) << c.what << ": " << message;
        }
    }
}

}  // namespace

TEST(AppFolder, AFileIsReadOnlyAsTheScanSawIt)
{
    // Whatever stands under a name when it is read must be the file the scan
    // found there: same identity, same size, no link where there was none.
    struct Case {
        const char* what;
        std::function<void(const fs::path& app, const fs::path& outside)> swap;
        std::string message;   // after the file's path
    };
    const Case cases[] = {
        {"same-size link to a file outside", [](const fs::path& app, const fs::path& outside) {
             // "public" and "SECRET" are both six bytes long, so the size cannot give the swap
             // away.
             fs::remove(app / "data.txt");
             fs::create_symlink(outside / "secret.txt", app / "data.txt");
         }, ": is a symbolic link now; it was not when the folder was read"},
        {"another file of the same size", [](const fs::path& app, const fs::path& outside) {
             // The copy is created while data.txt still exists, so the two files have different
             // inodes when the rename puts one over the other.
             fs::copy_file(outside / "secret.txt", app / "tmp");
             fs::rename(app / "tmp", app / "data.txt");
         }, ": was replaced or changed since the folder was read"},
        {"a FIFO, which must not block", [](const fs::path& app, const fs::path&) {
             // Opening a FIFO for reading normally waits for a writer. There is none here, so such
             // an open would hang the test.
             fs::remove(app / "data.txt");
             ASSERT_EQ(mkfifo((app / "data.txt").c_str(), 0600), 0);
         }, ": is a FIFO, not a file"},
        {"the file grown", [](const fs::path& app, const fs::path&) {
             std::ofstream(app / "data.txt", std::ios::app) << "more";
         }, ": was replaced or changed since the folder was read"},
        {"its folder swapped for a link to one outside", [](const fs::path& app, const fs::path& outside) {
             // The new file has the old name and, like "inside", six bytes. It is no link itself,
             // only its folder is, so its identity must give it away.
             write_file(outside / "sub/inner.txt", "SECRET");
             fs::rename(app / "sub", app / "old-sub");
             fs::create_directory_symlink(outside / "sub", app / "sub");
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path app = t / "app", outside = t / "outside";
        write_file(app / "App.exe", pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI));
        write_file(app / "data.txt", "public");
        write_file(app / "sub/inner.txt", "inside");
        write_file(outside / "secret.txt", "SECRET");
        tavril::AppFolder folder = tavril::scan_app_folder(tavril::seen_path(app));
        c.swap(app, outside);
        std::ostringstream out;
        std::string error;
        try {
            tavril::write_payload(out, tavril::payload_entries(folder, "App.exe"), tavril::CompressionSettings{1, 1});
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_NE(error, "") << "packed what the scan did not see";
        // An empty message marks the case where the folder was swapped: data.txt is untouched
        // there, and the error must name sub/inner.txt.
        std::string expected = c.message.empty() ? ": was replaced or changed since the folder was read"
                                                 : c.message;
        std::string path = c.message.empty() ? (app / "sub/inner.txt").string() : (app / "data.txt").string();
        // The whole message is compared, path included, so an error about another file does not
        // pass.
        EXPECT_EQ(error, path + expected);
    }
}
