#pragma once

#include <string>
#include <string_view>

namespace ondrelxb {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence at the end.
bool IsValidUtf8(std::string_view text) noexcept;

// Each byte as the Latin-1 character of that value, appended as UTF-8.
void AppendLatin1AsUtf8(std::string& out, std::string_view text);

// The system reads 8-bit text as UTF-8; text that is not valid UTF-8 is read as Latin-1.
std::string ToUtf8(std::string_view text);

// As ToUtf8, without a copy when the text is already UTF-8; scratch holds a converted text.
std::string_view AsUtf8(std::string_view text, std::string& scratch);

}  // namespace ondrelxb
