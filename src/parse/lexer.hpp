#pragma once
// Tokens of the expression text syntax.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk_parse::lexer {

enum class TokenKind : std::uint8_t {
    Int,     // digits; value in `value`, or the digits in `text` when `big`
    Ident,   // [A-Za-z_][A-Za-z0-9_]*; text in `text`
    Plus,
    Minus,
    Star,
    Slash,
    Caret,
    LParen,
    RParen,
    Comma,
    End,     // appended after the last token
};

struct Token {
    TokenKind kind = TokenKind::End;
    // Int: a literal above 2^63 - 1; the parser builds it from its digits.
    bool big = false;
    std::uint32_t len = 0;  // Ident, big Int: length of the text
    union {
        std::int64_t value = 0;  // Int: the value
        const char* ptr;         // Ident, big Int: the text, inside the input
    };

    std::string_view text() const { return {ptr, len}; }

    static Token of(TokenKind k) {
        Token t;
        t.kind = k;
        return t;
    }
};

// Lexing failed: an illegal byte. No fields.
struct LexError {};

// The tokens of `text`, ending with End; nullopt on a lexing error anywhere
// in the text. Whitespace: space, tab, line feed, carriage return.
std::optional<std::vector<Token>> tokenize(std::string_view text);

}  // namespace zelk_parse::lexer
