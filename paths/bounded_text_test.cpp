// Bounded text operations. Each case runs in a child process, since an
// overflow ends the process: the child prints the buffer on success, and a
// guard after the buffer's last unit shows any write past it.
#include <gtest/gtest.h>

#include <windows.h>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "paths/bounded_text.h"
#include "tests/support/process_runner.h"

static const wchar_t GUARD = 0xABCD;
static const size_t GUARD_UNITS = 4;

// Arguments: operation, text already in the buffer, source, capacity.
// Prints the buffer's text, or "guard overwritten".
TAVRIL_CASE(bounded)
{
    std::wstring operation = argv[0];
    size_t capacity = wcstoul(argv[3], nullptr, 10);
    std::vector<wchar_t> buffer(capacity + 1 + GUARD_UNITS, GUARD);
    // The text already present may be longer than the capacity on purpose.
    std::wstring present = argv[1];
    if (buffer.size() < present.size() + 1)
        buffer.resize(present.size() + 1 + GUARD_UNITS, GUARD);
    wcscpy(buffer.data(), present.c_str());
    size_t guard_start = (std::max)(capacity + 1, present.size() + 1);

    std::string narrow = narrow_utf8(argv[2]);
    if (operation == L"wide")
        append_wide_or_abort(buffer.data(), argv[2], capacity);
    else if (operation == L"wide-null")
        append_wide_or_abort(buffer.data(), nullptr, capacity);
    else if (operation == L"narrow")
        append_narrow_or_abort(buffer.data(), narrow.c_str(), capacity);
    else if (operation == L"char")
        append_wide_char_or_abort(buffer.data(), argv[2][0], capacity);
    else if (operation == L"copy")
        copy_wide_or_abort(buffer.data(), argv[2], capacity);
    else
        exit(120);

    for (size_t i = guard_start; i < buffer.size(); ++i) {
        if (buffer[i] != GUARD) {
            printf("guard overwritten");
            return;
        }
    }
    printf("%s", narrow_utf8(buffer.data()).c_str());
}

TEST(BoundedText, OperationsFitUpToTheCapacityAndEndTheProcessBeyondIt)
{
    struct Case {
        const wchar_t* operation;
        const wchar_t* present;
        const wchar_t* source;
        unsigned capacity;
        const char* expected;  // null: the process ends, silently, status 3
    } cases[] = {
        {L"wide", L"", L"abcd", 4, "abcd"},           // exactly capacity characters
        {L"wide", L"", L"abcde", 4, nullptr},
        {L"wide", L"abcd", L"", 4, "abcd"},           // empty source, full buffer
        {L"wide", L"abcd", L"e", 4, nullptr},
        {L"wide", L"abcdefgh", L"xy", 10, "abcdefghxy"},
        {L"wide", L"abcdefgh", L"xyz", 10, nullptr},  // text present counts
        {L"wide", L"", L"", 0, ""},
        {L"wide", L"abcde", L"", 4, nullptr},         // present text already too long
        {L"wide-null", L"", L"", 4, nullptr},
        {L"narrow", L"ab", L"cd", 4, "abcd"},
        {L"narrow", L"ab", L"cde", 4, nullptr},
        {L"narrow", L"abcd", L"", 4, "abcd"},
        {L"char", L"abc", L"d", 4, "abcd"},
        {L"char", L"abcd", L"e", 4, nullptr},
        {L"char", L"", L"x", 0, nullptr},
        {L"copy", L"zzzzzz", L"abcd", 4, "abcd"},     // replaces, does not append
        {L"copy", L"", L"abcde", 4, nullptr},
        {L"copy", L"xyz", L"", 0, ""},
    };
    for (const Case& c : cases) {
        std::wstring arguments = std::wstring(c.operation) + L" \"" + c.present + L"\" \"" + c.source +
                                 L"\" " + std::to_wstring(c.capacity);
        SCOPED_TRACE(narrow_utf8(arguments));
        ProcessResult r = run_case("bounded", arguments);
        if (c.expected) {
            EXPECT_EQ(r.exit_code, 0u);
            EXPECT_EQ(r.out, c.expected);
        } else {
            EXPECT_EQ(r.exit_code, 3u);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, "");
    }
}

TEST(BoundedText, AsciiBytesWidenToTheSameCode)
{
    for (int c = 1; c < 128; ++c)
        EXPECT_EQ(widen_char(static_cast<char>(c)), static_cast<wchar_t>(c)) << c;
}

// Argument: the byte to widen, in decimal. Optionally a locale to select
// first, as the launcher itself never does.
TAVRIL_CASE(widen)
{
    if (argc > 1 && setlocale(LC_ALL, narrow_utf8(argv[1]).c_str()) == nullptr)
        exit(121);
    wchar_t wide = widen_char(static_cast<char>(wcstoul(argv[0], nullptr, 10)));
    printf("%u", static_cast<unsigned>(wide));
}

TEST(BoundedText, BytesThatAreNotOneCharacterEndTheProcess)
{
    struct Case {
        const wchar_t* arguments;
    } cases[] = {
        {L"0"},             // the terminator alone converts to no character
        {L"130 .932"},      // a lead byte without its trail byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.arguments));
        ProcessResult r = run_case("widen", c.arguments);
        EXPECT_EQ(r.exit_code, 3u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}
