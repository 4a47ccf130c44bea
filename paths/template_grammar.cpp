#include "paths/template_grammar.h"

#include <stdio.h>
#include <wchar.h>

#include "diagnostics/report.h"
#include "paths/path_template.h"

namespace {

// Characters, not UTF-16 units: a surrogate pair counts once.
size_t character_position(const wchar_t* text, const wchar_t* at)
{
    size_t position = 1;
    for (const wchar_t* c = text; c < at; ++c) {
        if (*c < 0xDC00 || *c > 0xDFFF)
            ++position;
    }
    return position;
}

}  // namespace

const char* template_grammar_problem(const wchar_t* path_template, size_t* position)
{
    for (const wchar_t* c = path_template; *c != L'\0'; ++c) {
        if (*c == L'}') {
            *position = character_position(path_template, c);
            return "'}' closes no key";
        }
        if (*c != L'{')
            continue;
        const wchar_t* name = c + 1;
        const wchar_t* end = name;
        while (*end != L'\0' && *end != L'}' && *end != L'{')
            ++end;
        *position = character_position(path_template, c);
        if (*end != L'}')
            return *end == L'\0' ? "'{' opens a key never closed" : "'{' opens no known key";
        if (!is_template_key(name, static_cast<size_t>(end - name)))
            return "'{' opens no known key";
        c = end;
    }
    return nullptr;
}

void check_template_grammar(const wchar_t* path_template)
{
    size_t position = 0;
    const char* problem = template_grammar_problem(path_template, &position);
    if (problem == nullptr)
        return;
    char after[96];
    snprintf(after, sizeof after, "', position %u: %s.", static_cast<unsigned>(position), problem);
    fatal_path_error("Error, target template '", path_template, after);
}
