// Path templates: literal text with {KEY} placeholders filled in at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Expands path_template into output, which holds capacity characters plus the
// terminator. Returns false for an unknown key, a literal that does not fit,
// and a key that cannot be expanded (expansion_failure); output then holds
// what was written so far. No key ever expands to nothing.
bool expand_path_template(wchar_t* output, const wchar_t* path_template, size_t capacity);

// Why a known key of the last expansion could not be expanded.
enum ExpansionProblem {
    EXPANSION_NO_FOLDER,         // a folder or path the system does not give
    EXPANSION_TOO_LONG,          // the value does not fit the room left
    EXPANSION_EMPTY,             // the value is empty
    EXPANSION_NOT_A_PROCESS_ID,  // TAVRIL_ONEFILE_PARENT holds more than digits
    EXPANSION_NO_RANDOM,         // the system's generator gives nothing
};
enum { EXPANSION_KEY_UNITS = 32 };
struct ExpansionFailure {
    wchar_t key[EXPANSION_KEY_UNITS];   // as the template spells it; empty: no key failed
    ExpansionProblem problem;
    unsigned long system_error;         // the system's code, or 0
    unsigned long capacity;             // the characters the whole output may have
};
const ExpansionFailure& expansion_failure();

// A test seam: when set (never in a launcher), asked for the user's folders
// instead of the system, whose failures wine does not show.
inline long(__stdcall* folder_path_seam)(struct HWND__*, int, void*, unsigned long, wchar_t*) = nullptr;

// Ends the launcher with the expansion error for path_template, which the
// last expansion failed on: naming the key and why when a key failed.
[[noreturn]] void fatal_template_expansion(const wchar_t* path_template);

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
