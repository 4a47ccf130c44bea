// Path templates: literal text with {KEY} placeholders filled in at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Expands path_template into output, which holds capacity characters plus the
// terminator. Returns false for an unknown key, a literal that does not fit,
// a folder or module path the platform cannot give, or a RANDOM key the
// system's generator gives nothing for; output then holds what was written so
// far. Values that do not fit end the process.
bool expand_path_template(wchar_t* output, const wchar_t* path_template, size_t capacity);

// The parts of the RANDOM key: 8 bytes of the system's random generator
// (false when it gives none), written as 11 characters of base64url.
enum { RANDOM_BYTES = 8, RANDOM_TEXT_LENGTH = 11 };
bool system_random_bytes(uint8_t (&bytes)[RANDOM_BYTES]);
void random_text(const uint8_t (&bytes)[RANDOM_BYTES], wchar_t (&text)[RANDOM_TEXT_LENGTH + 1]);

// The microseconds within the second of a FILETIME count, as six digits.
void format_time_us(int64_t filetime, wchar_t (&text)[7]);

// What PROGRAM_BASE and PROGRAM_DIR make of the launcher's path, in place:
// drop a final ".exe" (any case) from a text of four or more characters; cut
// the text at its last backslash (a text without one stays whole).
void remove_exe_extension(wchar_t* path);
void cut_at_last_backslash(wchar_t* path);

// Whether name (length characters, without braces) is a key of the table,
// as expansion matches keys: ignoring letter case.
bool is_template_key(const wchar_t* name, size_t length);
