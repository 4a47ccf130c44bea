// UTF-8 <-> UTF-16 for names and constants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavril {

// nullopt when text is not valid UTF-8 (overlong forms, surrogates and values
// above U+10FFFF included).
std::optional<std::u16string> utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::u16string& text);

// An option's text (UTF-8) as the launcher stores it; UsageError naming the
// option when it is not UTF-8.
std::u16string option_text(const std::string& text, const char* option);

// text with its ASCII letters in lower case and every other character as it
// is: how Windows compares version keys and the names of its own DLLs.
std::string ascii_lower(std::string_view text);
std::u16string ascii_lower(std::u16string_view text);

}  // namespace tavril
