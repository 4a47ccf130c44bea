// The one reading of a target template's braces, as tavril-pack reads them:
// every '{' opens a key of the table and the next '}' closes it. Anything
// else (a '{' that opens no known key, a key never closed, a '}' alone) is
// refused rather than read one way here and another way elsewhere.
#pragma once

#include <stddef.h>

// Why path_template breaks the grammar ("'{' opens no known key", ...), with
// the offending brace's position (characters from 1) in position; null when
// it keeps it.
const char* template_grammar_problem(const wchar_t* path_template, size_t* position);

// Ends the run (status 2, a message naming the template and the position)
// unless path_template keeps the grammar.
void check_template_grammar(const wchar_t* path_template);
