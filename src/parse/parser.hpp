#pragma once
// The expression text syntax, read into raw atoms of a store.
//
//   expr    := term { ("+" | "-") term }        left to right; a - b is a + (-1*b)
//   term    := unary { ("*" | "/") unary }      left to right; a / b is a * b^-1
//   unary   := "-" unary   (when "-" is not followed by an integer)
//            | power
//   power   := primary [ "^" unary ]            so ^ is right-associative
//   primary := Int | "-" Int | "(" expr ")" | Ident "(" [expr {"," expr}] ")" | Ident
//
// "-" directly before an integer is part of the literal: -2^2 is (-2)^2.
// The result is raw (not normalised). Nesting of parentheses, prefix minus
// and exponents is bounded by zelk_atom::kMaxDepth levels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "atom/atom.hpp"
#include "parse/lexer.hpp"

namespace zelk_parse::parser {

class ParseError {
public:
    enum class Kind : std::uint8_t {
        Lex,              // "lex error"
        UnexpectedEof,    // "unexpected end of input"
        UnexpectedToken,  // "unexpected token"
        TooDeep,          // "expression nested too deeply"
    };

    explicit ParseError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // The display form, e.g. "unexpected token".
    std::string_view message() const;
    // The debug form: the variant's name ("Lex(LexError)", "UnexpectedToken", ...).
    std::string_view debug() const;
    friend bool operator==(ParseError a, ParseError b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

// An atom or a ParseError.
class ParseResult {
public:
    ParseResult(zelk_atom::Atom atom) : v_(atom) {}
    ParseResult(ParseError error) : v_(error) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    zelk_atom::Atom value() const { return std::get<0>(v_); }
    zelk_atom::Atom operator*() const { return value(); }
    ParseError error() const { return std::get<1>(v_); }

private:
    std::variant<zelk_atom::Atom, ParseError> v_;
};

// The raw atom of the whole text, built in `arena` (atoms may be interned
// even when it fails), or the first error: any lexing error wins over a
// syntax error.
ParseResult parse(zelk_atom::AtomArena& arena, std::string_view text);
inline ParseResult parse(std::string_view text, zelk_atom::AtomArena& arena) { return parse(arena, text); }

// parse, throwing zelk_core::UserError(prefix + message) on failure.
// Expression construction uses the prefix "parse error: ".
zelk_atom::Atom parse_or_throw(zelk_atom::AtomArena& arena, std::string_view text,
                               std::string_view prefix = "parse error: ");

// The parser over a token list ending with End: the grammar above, run as a
// loop over an explicit stack of pending rules, so nesting costs no C stack.
class Parser {
public:
    Parser(std::vector<lexer::Token> tokens, zelk_atom::AtomArena& arena);

    // An `expr` from the current position: an atom or the first error.
    ParseResult expr();

    std::size_t position() const { return pos_; }
    const std::vector<lexer::Token>& tokens() const { return tokens_; }

private:
    std::vector<lexer::Token> tokens_;
    std::size_t pos_ = 0;
    zelk_atom::AtomArena& arena_;
    std::uint32_t depth_ = 0;  // nesting: parentheses, calls, exponents, prefix minus signs
};

}  // namespace zelk_parse::parser
