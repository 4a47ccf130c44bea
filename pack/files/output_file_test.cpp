// The last look before the launcher takes its name: whatever stands there
// when the writing is done must still be a file or nothing. A folder, FIFO,
// link or device put there while the launcher was written is left as it is,
// and the launcher's temporary file goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "pack/files/output_file.h"
#include "pack/testing/pack_test_support.h"

namespace fs = std::filesystem;
using tavril::test::read_file;
using tavril::test::TempDir;
using tavril::test::write_file;

namespace {

enum class Became { nothing, file, folder, fifo, link, device };

// Puts what at path; false where the system refuses (a device needs the
// right to make one).
bool make(Became what, const fs::path& path, const fs::path& victim)
{
    switch (what) {
    case Became::nothing:
        return true;
    case Became::file:
        write_file(path, "an earlier launcher");
        return true;
    case Became::folder:
        return fs::create_directory(path);
    case Became::fifo:
        return mkfifo(path.c_str(), 0600) == 0;
    case Became::link:
        fs::create_symlink(victim, path);
        return true;
    case Became::device:
        return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(OutputFile, TheNameIsTakenOnlyWhileItIsAFileOrNothing)
{
    struct Case {
        const char* label;
        Became became;
        const char* kind;   // null: the launcher takes the name
    } cases[] = {
        {"nothing", Became::nothing, nullptr},       {"a file", Became::file, nullptr},
        {"a folder", Became::folder, "a folder"},    {"a FIFO", Became::fifo, "a FIFO"},
        {"a link", Became::link, "a symbolic link"}, {"a device", Became::device, "a character device"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path final_path = t.path / "App.exe", victim = t.path / "victim.txt";
        write_file(victim, "not to be touched");
        std::optional<std::string> error;
        {
            tavril::OutputFile out(final_path);
            out.write("launcher");
            // Made while the launcher is written, after every earlier look.
            if (!make(c.became, final_path, victim)) {
                skipped += std::string(" ") + c.label + " (" + std::strerror(errno) + ")";
                continue;
            }
            try {
                out.commit();
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        }
        if (c.kind == nullptr) {
            EXPECT_FALSE(error) << *error;
            EXPECT_EQ(read_file(final_path), "launcher");
            EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"App.exe", "victim.txt"}));
            continue;
        }
        if (!error) {
            ADD_FAILURE() << "the launcher took the name of " << c.label;
            continue;
        }
        EXPECT_EQ(*error, final_path.string() + ": became " + c.kind +
                              " while the launcher was written; it is left as it is");
        struct stat st;
        ASSERT_EQ(lstat(final_path.c_str(), &st), 0);
        EXPECT_EQ(c.became == Became::folder, S_ISDIR(st.st_mode));
        EXPECT_EQ(c.became == Became::fifo, S_ISFIFO(st.st_mode));
        EXPECT_EQ(c.became == Became::link, S_ISLNK(st.st_mode));
        EXPECT_EQ(c.became == Became::device, S_ISCHR(st.st_mode));
        EXPECT_EQ(read_file(victim), "not to be touched");
        // The temporary file went with the failed run.
        EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"App.exe", "victim.txt"}));
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not made here, so not checked:" << skipped;
}
