// The template grammar: every '{' opens a key of the table and the next '}'
// closes it; the position named is the offending brace's, in characters.
#include <gtest/gtest.h>

#include <string>

#include "paths/template_grammar.h"
#include "tests/support/process_runner.h"

TEST(TemplateGrammar, EveryBraceOpensOrClosesAKnownKey)
{
    struct Case {
        std::wstring path_template;
        const char* problem;   // null: kept
        size_t position;
    } cases[] = {
        {L"", nullptr, 0},
        {L"C:\\Tools\\{PRODUCT}\\{VERSION}", nullptr, 0},
        {L"{cache_dir}\\{Company}", nullptr, 0},
        {L"{PROGRAM_DATA}\\..\\x", nullptr, 0},
        {L"{{CACHE_DIR}\\Co\\P\\{VERSION}", "'{' opens no known key", 1},
        {L"x{AB{PID}", "'{' opens no known key", 2},
        {L"a{}b", "'{' opens no known key", 2},
        {L"pre{USER}post", "'{' opens no known key", 4},
        {L"pre{COMPANY }", "'{' opens no known key", 4},
        {L"{VERSION}\\{TEMP", "'{' opens a key never closed", 11},
        {L"{", "'{' opens a key never closed", 1},
        {L"a}b", "'}' closes no key", 2},
        {L"{VERSION}}", "'}' closes no key", 10},
        // A character outside the basic plane counts once.
        {L"\U0001F600}", "'}' closes no key", 2},
        {L"x{" + std::wstring(1030, L'K') + L"}", "'{' opens no known key", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.path_template.substr(0, 40)));
        size_t position = 0;
        const char* problem = template_grammar_problem(c.path_template.c_str(), &position);
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, nullptr) << problem;
            continue;
        }
        ASSERT_NE(problem, nullptr);
        EXPECT_STREQ(problem, c.problem);
        EXPECT_EQ(position, c.position);
    }
}
