// The three reporting operations, run in a child process each: exact bytes on
// each stream and the exit status. The streams are in the runtime's text mode,
// so each line feed reaches the file as CR LF.
#include <gtest/gtest.h>

#include <windows.h>

#include "diagnostics/report.h"
#include "tests/support/expectations.h"
#include "tests/support/process_runner.h"

#include <stdlib.h>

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
        // 2^31 and more print as the code minus 2^32; no system text: "(null)".
        {L"3758096385", "Error, couldn't launch child ([Error -536870911] (null))\r\n"},
        {L"4294967295", "Error, couldn't launch child ([Error -1] (null))\r\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_case("print_os_error", c.code);
        EXPECT_EQ(r.exit_code, 2u) << c.expected;
        EXPECT_EQ(r.err, c.expected);
        EXPECT_EQ(r.out, "");
    }
}
