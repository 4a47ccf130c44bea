// --extract on Windows asks the system never to follow a junction or
// symbolic link below the output folder: every folder and file it opens or
// creates there is opened as itself. Wine makes no junction, so the options
// asked of the system are seen through the seam at the call.
#include "pack/inspect/extracted_tree.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "pack/payload/payload_writer.h"
#include "tests/support/process_runner.h"

namespace {

struct Open {
    std::wstring name;
    unsigned long disposition, options;
};
std::vector<Open> opens;

void record_open(const std::wstring& name, unsigned long disposition, unsigned long options)
{
    opens.push_back({name, disposition, options});
}

}  // namespace

TEST(ExtractedTreeWindows, EveryOpenBelowTheOutputIsOfTheEntryItself)
{
    const std::string payload = tavril::payload_from_record_stream(
        tavril::encode_record(u"App.exe", "program") + tavril::encode_record(u"sub\\one.txt", "1") +
            tavril::encode_record(u"sub\\deeper\\two.txt", "2") + tavril::encode_record(u"sub\\three.txt", "3") +
            tavril::end_marker(),
        tavril::CompressionSettings{3, 1});
    const std::wstring out = make_scratch_directory(L"extract-opens") + L"\\out";
    opens.clear();
    tavril::extract_open_seam = record_open;
    tavril::write_extracted_tree(payload, std::filesystem::path(out), tavril::ExtractWriting{});
    tavril::extract_open_seam = nullptr;
    EXPECT_EQ(read_file(out + L"\\sub\\deeper\\two.txt"), "2");
    // Each kind of open the writing makes, and each one's options.
    struct Kind {
        const char* label;
        std::wstring name;
        unsigned long disposition, kind_option;
    } kinds[] = {
        {"a folder created", L"sub", FILE_CREATE, FILE_DIRECTORY_FILE},
        {"a folder below one created", L"deeper", FILE_CREATE, FILE_DIRECTORY_FILE},
        {"a folder this run made, opened again", L"sub", FILE_OPEN, FILE_DIRECTORY_FILE},
        {"a file created", L"App.exe", FILE_CREATE, FILE_NON_DIRECTORY_FILE},
        {"a file in a folder created", L"two.txt", FILE_CREATE, FILE_NON_DIRECTORY_FILE},
    };
    for (const Kind& k : kinds) {
        bool seen = false;
        for (const Open& o : opens)
            seen = seen || (o.name == k.name && o.disposition == k.disposition && (o.options & k.kind_option));
        EXPECT_TRUE(seen) << k.label << ": not opened so";
    }
    for (const Open& o : opens)
        EXPECT_TRUE(o.options & FILE_OPEN_REPARSE_POINT)
            << narrow_utf8(o.name) << " (disposition " << o.disposition << ") opened through a link: options 0x"
            << std::hex << o.options;
}
