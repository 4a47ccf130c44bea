// A file named on the command line is looked at once, when the plan is made;
// what reads it later must find that very file. One swapped or changed in
// between is refused, never read in its place.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "pack/files/file_identity.h"
#include "pack/files/file_io.h"
#include "pack/files/mapped_file.h"
#include "pack/testing/pack_test_support.h"

namespace fs = std::filesystem;
using tavril::test::TempDir;
using tavril::test::write_file;

namespace {

TEST(SeenPath, ReadersRefuseAFileOtherThanTheOneSeen)
{
    struct Reader {
        const char* name;
        std::function<std::string(const tavril::SeenPath&)> read;
    } readers[] = {
        {"read_whole_file", [](const tavril::SeenPath& f) { return tavril::read_whole_file(f, 1 << 20, "a file"); }},
        {"MappedFile", [](const tavril::SeenPath& f) { return std::string(tavril::MappedFile(f).bytes()); }},
    };
    struct Change {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* error;   // empty: read as it is
    } changes[] = {
        {"unchanged", [](const fs::path&) {}, ""},
        // Another file moved into its place, the same length.
        {"replaced", [](const fs::path& p) {
             write_file(p.parent_path() / "other", "SEEN");
             fs::rename(p.parent_path() / "other", p);
         }, ": was replaced or changed since tavril-pack checked it"},
        {"grown", [](const fs::path& p) { write_file(p, "seen and more"); }, ": was replaced or changed since"},
        {"removed", [](const fs::path& p) { fs::remove(p); }, ": cannot open"},
    };
    for (const Reader& reader : readers) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(reader.name) + ", " + change.name);
            TempDir dir;
            const fs::path file = dir.path / "icon.ico";
            write_file(file, "seen");
            const tavril::SeenPath seen = tavril::seen_path(file);
            ASSERT_TRUE(seen.facts);
            change.make(file);
            try {
                std::string bytes = reader.read(seen);
                EXPECT_EQ(*change.error, '\0') << "read " << bytes;
                EXPECT_EQ(bytes, "seen");
            } catch (const std::runtime_error& e) {
                EXPECT_NE(*change.error, '\0') << e.what();
                EXPECT_NE(std::string(e.what()).find(change.error), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
