// Fixed-size wide text buffers. A text that would not fit ends the process
// (abnormal termination); it is never cut short.
#pragma once

#include <stddef.h>

// A buffer of capacity characters holds capacity + 1 units: the terminator
// takes the last one.
enum : size_t { PATH_CAPACITY = 4096 };
typedef wchar_t PathBuffer[PATH_CAPACITY + 1];

wchar_t widen_char(char c);
void append_wide_or_abort(wchar_t* buffer, const wchar_t* source, size_t capacity);
void append_narrow_or_abort(wchar_t* buffer, const char* source, size_t capacity);
void append_wide_char_or_abort(wchar_t* buffer, wchar_t c, size_t capacity);
void copy_wide_or_abort(wchar_t* destination, const wchar_t* source, size_t capacity);
