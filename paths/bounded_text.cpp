#include "paths/bounded_text.h"

#include <stdlib.h>

#include "diagnostics/report.h"

wchar_t widen_char(char c)
{
    // The runtime's default locale decides; a byte that is not exactly one
    // character there (a lead byte alone, a rejected byte) is an internal limit.
    const char narrow[2] = {c, '\0'};
    wchar_t wide[2] = {L'\0', L'\0'};
    if (mbstowcs(wide, narrow, 2) != 1)
        terminate_abnormally();
    return wide[0];
}

// The end of the text in buffer; the characters passed use up the capacity.
static wchar_t* find_end(wchar_t* buffer, size_t* remaining)
{
    while (*buffer != L'\0') {
        // Text beyond the capacity means the terminator has been overrun
        // somewhere; treat it like any other overflow.
        if (*remaining == 0)
            terminate_abnormally();
        --*remaining;
        ++buffer;
    }
    return buffer;
}

void append_wide_or_abort(wchar_t* buffer, const wchar_t* source, size_t capacity)
{
    if (source == nullptr)
        terminate_abnormally();
    size_t remaining = capacity;
    wchar_t* end = find_end(buffer, &remaining);
    for (; *source != L'\0'; ++source) {
        if (remaining == 0)
            terminate_abnormally();
        *end++ = *source;
        --remaining;
    }
    *end = L'\0';
}

void append_narrow_or_abort(wchar_t* buffer, const char* source, size_t capacity)
{
    if (source == nullptr)
        terminate_abnormally();
    size_t remaining = capacity;
    wchar_t* end = find_end(buffer, &remaining);
    for (; *source != '\0'; ++source) {
        if (remaining == 0)
            terminate_abnormally();
        *end++ = widen_char(*source);
        --remaining;
    }
    *end = L'\0';
}

void append_wide_char_or_abort(wchar_t* buffer, wchar_t c, size_t capacity)
{
    size_t remaining = capacity;
    wchar_t* end = find_end(buffer, &remaining);
    if (remaining == 0)
        terminate_abnormally();
    end[0] = c;
    end[1] = L'\0';
}

void copy_wide_or_abort(wchar_t* destination, const wchar_t* source, size_t capacity)
{
    size_t copied = 0;
    for (; *source != L'\0'; ++source) {
        if (copied == capacity)
            terminate_abnormally();
        destination[copied++] = *source;
    }
    destination[copied] = L'\0';
}
