// Text that came from a launcher or the command line, as tavril-pack prints
// it. A name or constant of a launcher from the internet may hold characters
// that a terminal acts on (controls) or that change how the rest of the line
// reads without being seen (bidirectional and other format characters): a
// record named "report<U+202E>fdp.exe" shows as "reportexe.pdf" when printed
// raw. Such characters are printed as escapes instead.
#pragma once

#include <string>
#include <string_view>

namespace tavril {

// A character that is acted on or hidden rather than shown, by the Unicode
// Character Database of the build machine: controls, format characters, line
// and paragraph separators, surrogates, private-use and unassigned code
// points, spaces other than U+0020, default-ignorable code points and the
// characters that print as blank space (U+2800 BRAILLE PATTERN BLANK).
bool is_hidden_character(char32_t c);

// text (UTF-8) for a message: each hidden character as <U+XXXX>, each byte
// that is not UTF-8 as <xNN>.
std::string message_text(std::string_view text);

// text (UTF-8) for --list's table, in a form that reads back one way only:
// as message_text, and '<' and '"' themselves as <U+003C> and <U+0022>. A
// record name holds neither (Windows forbids both in file names), so in a
// name every '<' starts an escape and every '\' separates folders.
std::string listed_text(std::string_view text);

}  // namespace tavril
