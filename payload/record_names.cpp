#include "payload/record_names.h"

#include <stddef.h>

namespace {

bool is_separator(wchar_t c)
{
    return c == L'\\';
}

}  // namespace

const char* record_name_problem(const wchar_t* name)
{
    if (is_separator(name[0]))
        return "begins with a separator";
    // Component by component: start is the first unit of the current one.
    const wchar_t* start = name;
    for (const wchar_t* p = name;; ++p) {
        wchar_t c = *p;
        if (c == L'\0' || is_separator(c)) {
            size_t length = static_cast<size_t>(p - start);
            if (length == 0)
                return "has an empty component";
            if (length == 1 && start[0] == L'.')
                return "has a '.' component";
            if (length == 2 && start[0] == L'.' && start[1] == L'.')
                return "has a '..' component";
            if (c == L'\0')
                return nullptr;
            start = p + 1;
            continue;
        }
        switch (c) {
        case L'/':
            return "contains '/'";
        case L':':
            // A drive ("C:x") or an alternate data stream ("x:hidden").
            return "contains ':'";
        case L'<':
            return "contains '<'";
        case L'>':
            return "contains '>'";
        case L'"':
            return "contains '\"'";
        case L'|':
            return "contains '|'";
        case L'?':
            return "contains '?'";
        case L'*':
            return "contains '*'";
        default:
            if (c < 0x20)
                return "contains a control character";
        }
    }
}
