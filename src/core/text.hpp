#pragma once
// Text helpers shared by error messages and debug forms.
#include <string>
#include <string_view>

namespace zelk_core::text {

// The bytes as a double-quoted literal: \" \\ \n \r \t \0 escaped, other control
// bytes as \u{hex}, everything else (UTF-8 included) as it is.
std::string debug_quoted(std::string_view bytes);

}  // namespace zelk_core::text
