#include "core/text.hpp"

#include <gtest/gtest.h>

using zelk_core::text::debug_quoted;

namespace {

// Roughly Python's rule: controls, surrogates and U+200B (zero width space) are not printable.
bool printable(char32_t c) {
    // Rejects controls below 0x20, 0x7F to 0x9F, U+200B and the surrogate range D800 to DFFF.
    return !(c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x200B || (c >= 0xD800 && c < 0xE000));
}

struct Case {
    const char* name;
    std::string_view text;
    const char* bytes;    // debug_quoted(text)
    const char* decoded;  // debug_quoted(text, printable)
};

const Case kCases[] = {
    {"plain", "rationals", "\"rationals\"", "\"rationals\""},
    {"escapes", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
    {"named controls", std::string_view("x\ny\tz\r\0", 7), "\"x\\ny\\tz\\r\\0\"", "\"x\\ny\\tz\\r\\0\""},
    {"other controls", "\x1b[\x7f", "\"\\u{1b}[\\u{7f}\"", "\"\\u{1b}[\\u{7f}\""},
    {"printable UTF-8", "\xc3\xa9\xc2\xb7\xce\xb1", "\"\xc3\xa9\xc2\xb7\xce\xb1\"", "\"\xc3\xa9\xc2\xb7\xce\xb1\""},
    {"rejected code points", "a\xe2\x80\x8b" "b\xc2\x85", "\"a\xe2\x80\x8b" "b\xc2\x85\"", "\"a\\u{200b}b\\u{85}\""},
    {"lone surrogate", "\xed\xa0\x80", "\"\xed\xa0\x80\"", "\"\\u{d800}\""},
    {"stray byte", "\xff!", "\"\xff!\"", "\"\\u{ff}!\""},
};

TEST(DebugQuoted, BytesAndCodePoints) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(debug_quoted(c.text), c.bytes);
        EXPECT_EQ(debug_quoted(c.text, printable), c.decoded);
    }
}

}  // namespace
