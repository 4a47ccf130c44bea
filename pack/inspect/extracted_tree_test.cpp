// --extract's writing against another program working in the output folder
// while it runs: whatever is planted there, nothing outside the folder the
// run opened is written, and a link is refused rather than followed.
#include "pack/inspect/extracted_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "pack/payload/payload_writer.h"
#include "pack/testing/pack_test_support.h"

namespace fs = std::filesystem;
using tavril::test::read_file;
using tavril::test::TempDir;
using tavril::test::write_file;

namespace {

// Maps each path below dir to a text: "/" for a folder, "-> target" for a link, the bytes for a
// file. Two maps are equal only if no entry was added, removed, retargeted or rewritten.
std::map<std::string, std::string> tree_below(const fs::path& dir)
{
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(dir).string();
        // The link test must come first: is_directory follows a link, so a link to a folder would
        // otherwise be recorded as a plain folder. The iterator itself does not descend into
        // linked folders by default.
        found[name] = it->is_symlink() ? "-> " + fs::read_symlink(it->path()).string()
                      : it->is_directory() ? "/" : read_file(it->path());
    }
    return found;
}

TEST(ExtractedTree, WhatIsPlantedInTheOutputIsRefusedNeverFollowed)
{
    // The order of the records sets what each case meets. Before sub\one.txt the folder sub does
    // not exist yet; before sub\deeper\two.txt this run has already made it; before top.txt only
    // that last file is still to be written.
    const std::string payload = tavril::payload_from_record_stream(
        tavril::encode_record(u"App.exe", "program") + tavril::encode_record(u"sub\\one.txt", "1") +
            tavril::encode_record(u"sub\\deeper\\two.txt", "2") + tavril::encode_record(u"top.txt", "top") +
            tavril::end_marker(),
        tavril::CompressionSettings{3, 1});
    struct Case {
        const char* label;
        const char16_t* before;   // the record before which it is planted
        std::function<void(const fs::path& out, const fs::path& victim)> plant;
        // Matched as a part of the error, because the path in front of "/out" belongs to a
        // temporary folder and differs from run to run.
        std::string message;      // empty: the run succeeds
    };
    const Case cases[] = {
        {"a link where a folder is to be made", u"sub\\one.txt",
         [](const fs::path& out, const fs::path& victim) { fs::create_directory_symlink(victim, out / "sub"); },
         "/out/sub: a symbolic link stands there, which this run did not make"},
        {"a link where a file is to be made", u"top.txt",
         [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim / "kept.txt", out / "top.txt"); },
         "/out/top.txt: a symbolic link stands there, which this run did not make"},
        {"a dangling link where a file is to be made", u"top.txt",
         [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim / "new.txt", out / "top.txt"); },
         "/out/top.txt: a symbolic link stands there"},
        {"a folder of this run swapped for a link", u"sub\\deeper\\two.txt",
         [](const fs::path& out, const fs::path& victim) {
             // Renamed rather than deleted, so the folder the run made lives on under another name
             // while "sub" leads to victim.
             fs::rename(out / "sub", out / "moved");
             fs::create_directory_symlink(victim, out / "sub");
         },
         "/out/sub: a symbolic link stands there"},
        {"a folder of this run swapped for another folder", u"sub\\deeper\\two.txt",
         [](const fs::path& out, const fs::path&) {
             // The replacement is a real folder, so a test for links alone would let it pass. The
             // run has to notice that it is not the same folder it made for sub\one.txt.
             fs::rename(out / "sub", out / "moved");
             fs::create_directory(out / "sub");
         },
         "/out/sub: is no longer the folder this run made there"},
        {"a file where a file is to be made", u"top.txt",
         [](const fs::path& out, const fs::path&) { write_file(out / "top.txt", "someone else's"); },
         "/out/top.txt: a file stands there"},
        // The folder given is opened once: what its name points to later
        // takes nothing.
        {"the output folder itself swapped for a link", u"top.txt",
         [](const fs::path& out, const fs::path& victim) {
             // The one case that succeeds: top.txt must arrive in the renamed folder, not in
             // victim, to which the old name now points.
             fs::rename(out, out.parent_path() / "out-moved");
             fs::create_directory_symlink(victim, out);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const fs::path out = t.path / "out", victim = t.path / "victim";
        write_file(victim / "kept.txt", "not to be touched");
        const auto victim_before = tree_below(victim);
        tavril::ExtractWriting writing;
        // Runs inside write_extracted_tree, between two records, so the planting falls at the same
        // point on every run.
        writing.before_record = [&](const std::u16string& name) {
            if (name == c.before)
                c.plant(out, victim);
        };
        std::string error;
        try {
            tavril::write_extracted_tree(payload, out, writing);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // Checked for refused and successful runs alike. Writing through the dangling link would
        // show here as an extra new.txt, writing through the other file link as changed bytes in
        // kept.txt.
        EXPECT_EQ(tree_below(victim), victim_before);
        if (c.message.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(read_file(t.path / "out-moved/top.txt"), "top");
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
}

TEST(ExtractedTree, TheFoldersANameNeedsCountAgainstTheCap)
{
    // App.exe needs no folder, a\b\c.txt needs a and a\b, and a\B\d.txt reuses a but adds a\B,
    // since b and B count as two. That makes three; the output folder itself is not counted, or
    // the cap of 3 below would fail.
    const std::string payload = tavril::payload_from_record_stream(
        tavril::encode_record(u"App.exe", "program") + tavril::encode_record(u"a\\b\\c.txt", "c") +
            tavril::encode_record(u"a\\B\\d.txt", "d") + tavril::end_marker(),
        tavril::CompressionSettings{3, 1});
    TempDir t;
    tavril::ExtractWriting writing;
    writing.max_folders = 3;
    tavril::write_extracted_tree(payload, t.path / "three", writing);
    EXPECT_EQ(read_file(t.path / "three/a/B/d.txt"), "d");

    // The same payload goes to a fresh folder, now one short: a and a\b use up the cap and a\B has
    // to be refused.
    writing.max_folders = 2;
    try {
        tavril::write_extracted_tree(payload, t.path / "two", writing);
        ADD_FAILURE() << "three folders made under a cap of two";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the records' names need more than 2 folders, the cap; --max-records raises it");
    }
    // The cap must be applied before the folder is created, so the refused one leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(t.path / "two/a/B"));
}

}  // namespace
