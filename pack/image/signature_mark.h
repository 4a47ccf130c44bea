// Which programs carry a signature: a PE file (told by its headers, whatever
// its name) with a certificate table is marked signed. The signature itself
// is not verified: that needs the system's trust store and policy, which the
// machine that runs the program applies.
#pragma once

#include <string>
#include <string_view>

namespace tavril {

enum class SignatureMark { not_a_program, unsigned_program, signed_program };

// The mark of a file from its first bytes (its headers must lie in them).
SignatureMark signature_mark(std::string_view head);

// "signed", "unsigned", or empty for a file that is no PE file.
const char* signature_mark_text(SignatureMark mark);

}  // namespace tavril
