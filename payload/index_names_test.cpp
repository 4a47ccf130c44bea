// The decoded record index: the bounds it must keep before it is taken, and
// the check that every name passes before the index is used at all (warm
// check, staging, files opened ahead): the names that the record stream
// refuses, an empty name, a name whose path would not fit.
#include <gtest/gtest.h>

#include <windows.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "payload/present_files.h"
#include "payload/record_index.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

// A decoded index as tavril-pack lays it out: the entries, then the names.
std::vector<unsigned char> decoded_index(const std::vector<std::wstring>& names)
{
    std::vector<unsigned char> bytes(RECORD_INDEX_ENTRY_SIZE * names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        RecordIndexEntry entry = {1, 0, static_cast<uint32_t>(bytes.size())};
        memcpy(&bytes[RECORD_INDEX_ENTRY_SIZE * i], &entry, sizeof entry);
        const unsigned char* text = reinterpret_cast<const unsigned char*>(names[i].c_str());
        bytes.insert(bytes.end(), text, text + 2 * (names[i].size() + 1));
    }
    return bytes;
}

void set_name_offset(std::vector<unsigned char>& bytes, uint32_t entry, uint32_t offset)
{
    memcpy(&bytes[RECORD_INDEX_ENTRY_SIZE * entry + 12], &offset, 4);
}

}  // namespace

TEST(IndexNames, AnIndexIsUsedOnlyWhenEveryNameIsOneTheStreamAccepts)
{
    wcscpy(target_directory_long, L"\\\\?\\C:\\Users\\Ann\\AppData\\Local\\App");
    struct Case {
        std::wstring second;   // after App.exe
        bool usable;
    } cases[] = {
        {L"data\\a.txt", true}, {L"..\\x.txt", false}, {L"a/x.txt", false}, {L"x.txt:hidden", false},
        {L"", false}, {std::wstring(PATH_CAPACITY - 40, L'n'), false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = decoded_index({L"App.exe", c.second});
        ASSERT_TRUE(use_record_index(bytes.data(), bytes.size(), 2));
        EXPECT_EQ(index_names_usable(record_index(), record_index_count()), c.usable)
            << narrow_utf8(c.second.substr(0, 20));
    }
}

TEST(IndexNames, ADecodedIndexIsTakenOnlyWhenEveryNameLiesInsideIt)
{
    std::vector<unsigned char> good = decoded_index({L"App.exe", L"b.txt"});
    const uint32_t names_from = 2 * RECORD_INDEX_ENTRY_SIZE;
    struct Case {
        const char* what;
        uint32_t count;
        uint32_t second_offset;   // 0: as laid out
        size_t cut;               // bytes taken off the end
        bool taken;
    } cases[] = {
        {"as laid out", 2, 0, 0, true},
        {"a name inside the entries", 2, 8, 0, false},
        {"a name at an odd offset", 2, names_from + 1, 0, false},
        {"a name past the end", 2, static_cast<uint32_t>(good.size()), 0, false},
        {"no terminator at the end", 2, 0, 2, false},
        {"more entries than bytes", 1000, 0, 0, false},
        {"no entries", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good;
        if (c.second_offset != 0)
            set_name_offset(bytes, 1, c.second_offset);
        bytes.resize(bytes.size() - c.cut);
        EXPECT_EQ(use_record_index(bytes.data(), bytes.size(), c.count), c.taken) << c.what;
        EXPECT_EQ(record_index() != nullptr, c.taken) << c.what;
    }
}
