#include "payload/record_names.h"

#include <stddef.h>

namespace {

bool is_separator(char16_t c)
{
    return c == u'\\';
}

}  // namespace

const char* record_name_problem(const char16_t* name)
{
    if (is_separator(name[0]))
        return "begins with a separator";
    // Component by component: start is the first unit of the current one.
    const char16_t* start = name;
    for (const char16_t* p = name;; ++p) {
        char16_t c = *p;
        if (c == u'\0' || is_separator(c)) {
            size_t length = static_cast<size_t>(p - start);
            if (length == 0)
                return "has an empty component";
            if (length == 1 && start[0] == u'.')
                return "has a '.' component";
            if (length == 2 && start[0] == u'.' && start[1] == u'.')
                return "has a '..' component";
            // Windows drops them from a name it is given: the file would
            // stand under another record's name.
            if (p[-1] == u'.')
                return "has a component that ends with a dot";
            if (p[-1] == u' ')
                return "has a component that ends with a blank";
            if (c == u'\0')
                return nullptr;
            start = p + 1;
            continue;
        }
        switch (c) {
        case u'/':
            return "contains '/'";
        case u':':
            // A drive ("C:x") or an alternate data stream ("x:hidden").
            return "contains ':'";
        case u'<':
            return "contains '<'";
        case u'>':
            return "contains '>'";
        case u'"':
            return "contains '\"'";
        case u'|':
            return "contains '|'";
        case u'?':
            return "contains '?'";
        case u'*':
            return "contains '*'";
        default:
            if (c < 0x20)
                return "contains a control character";
        }
    }
}
