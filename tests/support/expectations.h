// Checks shared by the Windows tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One run of a case (TAVRIL_CASE) and what it must end with: its status and
// its standard output; standard error must stay empty.
struct CaseOutcome {
    std::wstring arguments;
    uint32_t exit_code;
    std::string out;
};
void expect_case_outcomes(const char* name, const std::vector<CaseOutcome>& rows);

// err is exactly one print_os_error line for message: the code, a
// non-empty system text without line breaks, CR LF at the end.
void expect_os_error_line(const std::string& err, const std::string& message);
