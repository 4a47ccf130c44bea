// Environment variables named by narrow ASCII names.
#pragma once

enum { ENVIRONMENT_NAME_CAPACITY = 39, ENVIRONMENT_VALUE_UNITS = 32768 };

// A heap copy of the value (kept by the caller), or null when the variable is
// unset, empty or too long to read.
wchar_t* get_environment_copy(const char* name);

// Sets the variable, or removes it when value is null. Returns the platform's
// success flag.
bool set_environment_value(const char* name, const wchar_t* value);

// Sets the variable to the decimal text of number.
bool set_environment_number(const char* name, long number);
