#pragma once
// Tokens of the expression text syntax.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk_parse::lexer {

enum class TokenKind : std::uint8_t {
    Int,     // digits; value in `value`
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
    // Int: the one literal above 2^63 - 1 that is accepted is 2^63 directly
    // after a prefix minus (it reads as -2^63); it is marked here and its
    // value is INT64_MIN.
    bool min_magnitude = false;
    std::uint32_t len = 0;  // Ident: length of the name
    union {
        std::int64_t value = 0;  // Int: the value
        const char* ptr;         // Ident: the name, inside the input text
    };

    std::string_view text() const { return {ptr, len}; }

    static Token of(TokenKind k) {
        Token t;
        t.kind = k;
        return t;
    }
};

// Lexing failed: an illegal byte or an integer literal out of range. No fields.
struct LexError {};

// The tokens of `text`, ending with End; nullopt on a lexing error anywhere
// in the text. Whitespace: space, tab, line feed, carriage return.
std::optional<std::vector<Token>> tokenize(std::string_view text);

}  // namespace zelk_parse::lexer
