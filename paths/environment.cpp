#include "paths/environment.h"

#include <stdio.h>
#include <windows.h>

#include "paths/bounded_text.h"

enum { NUMBER_TEXT_CAPACITY = 127 };

typedef wchar_t NameBuffer[ENVIRONMENT_NAME_CAPACITY + 1];

static void widen_name(NameBuffer wide, const char* name)
{
    wide[0] = L'\0';
    append_narrow_or_abort(wide, name, ENVIRONMENT_NAME_CAPACITY);
}

wchar_t* get_environment_copy(const char* name)
{
    NameBuffer wide_name;
    widen_name(wide_name, name);
    wchar_t value[ENVIRONMENT_VALUE_UNITS];
    DWORD length = GetEnvironmentVariableW(wide_name, value, ENVIRONMENT_VALUE_UNITS);
    // Unset, empty and too long all read as absent. A value filling the whole
    // buffer would leave no room for its terminator, so it counts as too long.
    if (length == 0 || length >= ENVIRONMENT_VALUE_UNITS)
        return nullptr;
    return _wcsdup(value);
}

bool set_environment_value(const char* name, const wchar_t* value)
{
    NameBuffer wide_name;
    widen_name(wide_name, name);
    return SetEnvironmentVariableW(wide_name, value) != FALSE;
}

bool set_environment_number(const char* name, long number)
{
    char narrow[NUMBER_TEXT_CAPACITY + 1];
    snprintf(narrow, sizeof narrow, "%ld", number);
    wchar_t text[NUMBER_TEXT_CAPACITY + 1];
    text[0] = L'\0';
    append_narrow_or_abort(text, narrow, NUMBER_TEXT_CAPACITY);
    return set_environment_value(name, text);
}
