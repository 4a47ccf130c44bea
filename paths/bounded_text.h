// Fixed-size wide text buffers. A text that would not fit ends the process
// (abnormal termination); it is never cut short.
#pragma once

#include <stddef.h>

#include "state/path_buffers.h"

wchar_t widen_char(char c);
void append_wide_or_abort(wchar_t* buffer, const wchar_t* source, size_t capacity);
void append_narrow_or_abort(wchar_t* buffer, const char* source, size_t capacity);
void append_wide_char_or_abort(wchar_t* buffer, wchar_t c, size_t capacity);
void copy_wide_or_abort(wchar_t* destination, const wchar_t* source, size_t capacity);
