#include "core/text.hpp"

namespace zelk_core::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool control_byte(char32_t c) { return c < 0x20 || c == 0x7f; }

// Appends the escape of `c` when it has one; false when it is written as is.
bool escape(std::string& out, char32_t c, bool (*printable)(char32_t)) {
    switch (c) {
        case '"': out += "\\\""; return true;
        case '\\': out += "\\\\"; return true;
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        case '\t': out += "\\t"; return true;
        case '\0': out += "\\0"; return true;
        default: break;
    }
    if (printable(c)) return false;
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        unsigned digit = (c >> shift) & 15;
        if (digit != 0 || started || shift == 0) {
            out += kHex[digit];
            started = true;
        }
    }
    out += '}';
    return true;
}

// Length of the UTF-8 sequence starting with `lead`, 0 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

std::string debug_quoted(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        // Each byte acts as a code point up to 255, so bytes from 0x80 up are copied unchanged.
        if (!escape(out, c, [](char32_t cp) { return !control_byte(cp); })) out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

std::string debug_quoted(std::string_view utf8, bool (*printable)(char32_t)) {
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t len = sequence_length(lead);
        if (len == 0 || i + len > utf8.size()) {
            escape(out, lead, [](char32_t) { return false; });  // not UTF-8: the byte's value
            ++i;
            continue;
        }
        // For example, C3 A9 gives 3 from the masked lead, then (3 << 6) | 0x29 = 0xE9.
        char32_t c = len == 1 ? lead : lead & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (!escape(out, c, printable)) out.append(utf8.substr(i, len));
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace zelk_core::text
