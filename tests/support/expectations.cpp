/*
 * Runs registered cases in child processes and compares their status and both streams through
 * GoogleTest, labelling each mismatch with case name and arguments; a second check takes an error
 * line apart by position.
 */
#include "tests/support/expectations.h"

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"

void expect_case_outcomes(const char* name, const std::vector<CaseOutcome>& rows)
{
    for (const CaseOutcome& row : rows) {
        ProcessResult r = run_case(name, row.arguments);
        std::string label = std::string(name) + " " + narrow_utf8(row.arguments);
        EXPECT_EQ(r.exit_code, row.exit_code) << label;
        EXPECT_EQ(r.out, row.out) << label;
        EXPECT_EQ(r.err, "") << label;
    }
}

void expect_os_error_line(const std::string& err, const std::string& message)
{
    // With message "open", the head is 13 characters; in "open ([Error 5] Denied.)\r\n" close is
    // then 14 and the text starts at 16.
    const std::string head = message + " ([Error ";
    ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
    size_t close = err.find("] ", head.size());
    ASSERT_NE(close, std::string::npos) << err;
    for (size_t i = head.size(); i < close; ++i)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(err[i])) || (i == head.size() && err[i] == '-')) << err;
    // Two characters for "] " and three for the ending keep the substr length below from wrapping.
    ASSERT_GE(err.size(), close + 5) << err;
    EXPECT_EQ(err.substr(err.size() - 3), ")\r\n");
    std::string text = err.substr(close + 2, err.size() - 3 - close - 2);
    EXPECT_FALSE(text.empty()) << err;
    EXPECT_NE(text, "(null)") << err;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << err;
}
