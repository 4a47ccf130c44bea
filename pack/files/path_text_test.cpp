#include "pack/files/path_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Which failures of a file operation are the machine's (status 1) and which
// the caller's path (status 2): the errno decides, the text names both.
TEST(FileError, TellsTheMachinesFailuresFromTheCallersPaths)
{
    struct Case {
        int error;
        bool machine;
    };
    const Case cases[] = {
        {ENOENT, false}, {ENOTDIR, false}, {EISDIR, false}, {EACCES, false}, {EPERM, false},
        {ELOOP, false},  {ENAMETOOLONG, false}, {EIO, true}, {ENOSPC, true}, {EDQUOT, true},
        {EROFS, true},   {ENOMEM, true},
    };
    for (const Case& c : cases) {
        tavril::FileError e = tavril::file_error("dir/x.exe", "cannot write", c.error);
        EXPECT_EQ(e.machine, c.machine) << c.error;
        EXPECT_EQ(std::string(e.what()).rfind("dir/x.exe: cannot write: ", 0), 0u) << e.what();
    }
}

}  // namespace
