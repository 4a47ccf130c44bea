// The three reporting operations, run in a child process each: exact bytes on
// each stream and the exit status. The streams are in the runtime's text mode,
// so each line feed reaches the file as CR LF.
#include <gtest/gtest.h>

#include <windows.h>

#include "diagnostics/report.h"
#include "tests/support/expectations.h"
#include "tests/support/process_runner.h"

#include <stdlib.h>

#include <string>

TAVRIL_CASE(fatal_error)
{
    fatal_error("Error, couldn't find attached data header.");
}

TAVRIL_CASE(fatal_expansion_error)
{
    fatal_expansion_error(L"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}");
}

TAVRIL_CASE(terminate_abnormally)
{
    terminate_abnormally();
}

// Prints for the code given as the first argument (decimal, unsigned).
TAVRIL_CASE(print_os_error)
{
    uint32_t code = static_cast<uint32_t>(wcstoul(argv[0], nullptr, 10));
    print_os_error("Error, couldn't launch child", code);
    exit(2);
}

TEST(Report, FatalErrorWritesOneLineToStandardOutputAndExitsWithTwo)
{
    ProcessResult r = run_case("fatal_error");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(r.err, "");
}

TEST(Report, ExpansionErrorNamesTheTemplateOnStandardErrorAndExitsWithThree)
{
    ProcessResult r = run_case("fatal_expansion_error");
    EXPECT_EQ(r.exit_code, 3u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}'.\r\n");
}

TEST(Report, AbnormalTerminationIsSilentWithThree)
{
    ProcessResult r = run_case("terminate_abnormally");
    EXPECT_EQ(r.exit_code, 3u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Report, OsErrorLineCarriesCodeAndSystemTextWithoutItsLineBreak)
{
    ProcessResult r = run_case("print_os_error", L"2");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    const std::string head = "Error, couldn't launch child ([Error 2] ";
    EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
    expect_os_error_line(r.err, "Error, couldn't launch child");
}

TEST(Report, OsErrorCodesWithoutTextAndWithTheTopBitSet)
{
    struct Case {
        const wchar_t* code;
        const char* expected;
    } cases[] = {
        // 2^31 and more print as the code minus 2^32; no system text in
        // any language: words of the launcher's own, never "(null)".
        {L"3758096385", "Error, couldn't launch child ([Error -536870911] no text for this code)\r\n"},
        {L"4294967295", "Error, couldn't launch child ([Error -1] no text for this code)\r\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_case("print_os_error", c.code);
        EXPECT_EQ(r.exit_code, 2u) << c.expected;
        EXPECT_EQ(r.err, c.expected);
        EXPECT_EQ(r.out, "");
    }
}

// Prints "Error, failed to open '<path>' for writing." for argument 0, with
// the path's characters given as hexadecimal UTF-16 units ("41,437"), so
// that the command line's own conversions play no part.
TAVRIL_CASE(fatal_path_error)
{
    std::wstring path;
    for (wchar_t* p = argv[0]; *p;) {
        wchar_t* end = nullptr;
        path += static_cast<wchar_t>(wcstoul(p, &end, 16));
        p = *end ? end + 1 : end;
    }
    fatal_path_error("Error, failed to open '", path.c_str(), "' for writing.");
}

TEST(Report, APathLosesNoCharacterWhateverTheCodePage)
{
    // On a pipe or file: the code page's bytes when every character has its
    // place there, else the whole line as UTF-8; never a dropped or
    // replaced character. A console is written in wide text.
    struct Case {
        const wchar_t* units;
        std::wstring path;
    } cases[] = {
        {L"43,3a,5c,61,70,70", L"C:\\app"},
        {L"43,3a,5c,e9,74,e9", L"C:\\\u00e9t\u00e9"},                                  // in most code pages
        {L"43,3a,5c,41f,440,438,43c,435,440", L"C:\\\u041f\u0440\u0438\u043c\u0435\u0440"},  // Cyrillic
        {L"43,3a,5c,65e5,672c,20,d83d,de00", L"C:\\\u65e5\u672c \U0001F600"},         // and beyond the BMP
    };
    for (const Case& c : cases) {
        ProcessResult r = run_case("fatal_path_error", c.units);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, "");
        std::wstring line = L"Error, failed to open '" + c.path + L"' for writing.";
        std::string in_code_page, in_utf8 = narrow_utf8(line) + "\r\n";
        BOOL lossy = FALSE;
        int n = WideCharToMultiByte(GetACP(), WC_NO_BEST_FIT_CHARS, line.c_str(), -1, nullptr, 0, nullptr, &lossy);
        if (!lossy && n > 1) {
            in_code_page.resize(n - 1);
            WideCharToMultiByte(GetACP(), WC_NO_BEST_FIT_CHARS, line.c_str(), -1, in_code_page.data(), n, nullptr,
                                nullptr);
            in_code_page += "\r\n";
            EXPECT_EQ(r.err, in_code_page) << narrow_utf8(line);
        } else {
            EXPECT_EQ(r.err, in_utf8) << narrow_utf8(line);
        }
    }
}
