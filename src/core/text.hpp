#pragma once
// Text helpers shared by error messages and debug forms.
#include <string>
#include <string_view>

namespace zelk_core::text {

// The bytes as a double-quoted literal: \" \\ \n \r \t \0 escaped, other control
// bytes as \u{hex}, everything else (UTF-8 included) as it is.
std::string debug_quoted(std::string_view bytes);

// The same for UTF-8 text (surrogate code points allowed) whose printable
// characters the caller decides: every code point that `printable` rejects,
// besides those escaped above, is written as \u{hex}.
std::string debug_quoted(std::string_view utf8, bool (*printable)(char32_t));

}  // namespace zelk_core::text
