#include "parse/parser.hpp"

#include "core/error.hpp"

namespace zelk_parse::parser {

using lexer::Token;
using lexer::TokenKind;
using zelk_atom::Atom;

namespace {

// Parser recursion allowed per text. A printed atom needs at most two levels
// per level of the tree (an exponent that is itself parenthesised), so every
// atom that can be built reads back.
constexpr std::uint32_t kMaxNesting = 2 * zelk_atom::kMaxDepth;

ParseError err(ParseError::Kind k) { return ParseError(k); }

// Node builders kept out of line: their argument lists would otherwise sit in
// the frames of the recursive rules, which the sanitizers pad heavily.
[[gnu::noinline]] Atom product_of(zelk_atom::AtomArena& a, Atom x, Atom y) { return a.mul({x, y}); }
[[gnu::noinline]] Atom sum_of(zelk_atom::AtomArena& a, Atom x, Atom y) { return a.add({x, y}); }
[[gnu::noinline]] Atom negated(zelk_atom::AtomArena& a, Atom x) { return a.mul({a.num(-1), x}); }
[[gnu::noinline]] Atom reciprocal(zelk_atom::AtomArena& a, Atom x) { return a.pow(x, a.num(-1)); }
[[gnu::noinline]] Atom call_of(zelk_atom::AtomArena& a, std::string_view name, const std::vector<Atom>& args) {
    return a.fun(name, args);
}
[[gnu::noinline]] Atom power_of(zelk_atom::AtomArena& a, Atom base, Atom exponent) { return a.pow(base, exponent); }

}  // namespace

std::string_view ParseError::message() const {
    switch (kind_) {
        case Kind::Lex: return "lex error";
        case Kind::UnexpectedEof: return "unexpected end of input";
        case Kind::UnexpectedToken: return "unexpected token";
        case Kind::TooDeep: return "expression nested too deeply";
    }
    return "unexpected token";
}

std::string_view ParseError::debug() const {
    switch (kind_) {
        case Kind::Lex: return "Lex(LexError)";
        case Kind::UnexpectedEof: return "UnexpectedEof";
        case Kind::UnexpectedToken: return "UnexpectedToken";
        case Kind::TooDeep: return "TooDeep";
    }
    return "UnexpectedToken";
}

Parser::Parser(std::vector<Token> tokens, zelk_atom::AtomArena& arena) : tokens_(std::move(tokens)), arena_(arena) {}

namespace {

// One level of parser nesting for the lifetime of the guard.
struct Nest {
    std::uint32_t& depth;
    bool ok;
    explicit Nest(std::uint32_t& d) : depth(d), ok(++d <= kMaxNesting) {}
    ~Nest() { --depth; }
};

}  // namespace

// Fails at the current token: UnexpectedToken when there is one, else UnexpectedEof.
#define ZELK_FAIL_AT_TOKEN() \
    return err(pos_ < tokens_.size() ? ParseError::Kind::UnexpectedToken : ParseError::Kind::UnexpectedEof)

// The grammar rules are inlined into expr() and unary(), so each level of
// parentheses costs two stack frames, each call three and each exponent one.
#define ZELK_INLINE [[gnu::always_inline]] inline

ZELK_INLINE ParseResult Parser::primary_in() {
    if (pos_ >= tokens_.size()) return err(ParseError::Kind::UnexpectedEof);
    const Token& t = tokens_[pos_];
    switch (t.kind) {
        case TokenKind::Int:
            // 2^63 is only read after a prefix minus; the lexer refuses it elsewhere.
            if (t.min_magnitude) return err(ParseError::Kind::Lex);
            ++pos_;
            return arena_.num(t.value);
        case TokenKind::Minus:
            if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::Int) {
                const Token& lit = tokens_[pos_ + 1];
                pos_ += 2;
                // -(2^63) is INT64_MIN itself; every other literal negates exactly.
                return arena_.num(lit.min_magnitude ? lit.value : -lit.value);
            }
            ZELK_FAIL_AT_TOKEN();
        case TokenKind::LParen: {
            ++pos_;
            Nest nest(depth_);
            if (!nest.ok) return err(ParseError::Kind::TooDeep);
            ParseResult inner = expr();
            if (!inner) return inner;
            if (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::RParen) {
                ++pos_;
                return inner;
            }
            ZELK_FAIL_AT_TOKEN();
        }
        case TokenKind::Ident: {
            std::string_view name = t.text();
            ++pos_;
            if (!(pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::LParen)) return arena_.var(name);
            return call(name);
        }
        default: ZELK_FAIL_AT_TOKEN();
    }
}

// A call's argument list, after its name: out of line, so the argument vector
// stays out of the frames that parentheses and exponents recurse through.
[[gnu::noinline]] ParseResult Parser::call(std::string_view name) {
    ++pos_;
    Nest nest(depth_);
    if (!nest.ok) return err(ParseError::Kind::TooDeep);
    std::vector<Atom> args;
    if (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::RParen) {
        ++pos_;
        return call_of(arena_, name, args);
    }
    for (;;) {
        ParseResult arg = expr();
        if (!arg) return arg;
        args.push_back(arg.value());
        if (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::Comma) {
            ++pos_;
            continue;
        }
        if (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::RParen) {
            ++pos_;
            return call_of(arena_, name, args);
        }
        ZELK_FAIL_AT_TOKEN();
    }
}

ZELK_INLINE ParseResult Parser::power_in() {
    ParseResult base = primary_in();
    if (!base) return base;
    if (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::Caret) {
        ++pos_;
        Nest nest(depth_);
        if (!nest.ok) return err(ParseError::Kind::TooDeep);
        ParseResult exponent = unary();
        if (!exponent) return exponent;
        return power_of(arena_, base.value(), exponent.value());
    }
    return base;
}

ParseResult Parser::unary() {
    // Prefix minus signs not followed by an integer: counted in a loop, each
    // wraps the operand in -1*(...) from the inside out.
    std::uint32_t minus = 0;
    while (pos_ < tokens_.size() && tokens_[pos_].kind == TokenKind::Minus &&
           !(pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::Int)) {
        ++pos_;
        ++minus;
        if (depth_ + minus > kMaxNesting) return err(ParseError::Kind::TooDeep);
    }
    depth_ += minus;
    ParseResult inner = power_in();
    depth_ -= minus;
    if (!inner) return inner;
    Atom a = inner.value();
    for (std::uint32_t i = 0; i < minus; ++i) a = negated(arena_, a);
    return a;
}

ZELK_INLINE ParseResult Parser::term_in() {
    ParseResult left = unary();
    if (!left) return left;
    Atom acc = left.value();
    while (pos_ < tokens_.size()) {
        TokenKind k = tokens_[pos_].kind;
        if (k != TokenKind::Star && k != TokenKind::Slash) break;
        ++pos_;
        ParseResult right = unary();
        if (!right) return right;
        Atom r = right.value();
        if (k == TokenKind::Slash) r = reciprocal(arena_, r);
        acc = product_of(arena_, acc, r);
    }
    return acc;
}

ParseResult Parser::expr() {
    ParseResult left = term_in();
    if (!left) return left;
    Atom acc = left.value();
    while (pos_ < tokens_.size()) {
        TokenKind k = tokens_[pos_].kind;
        if (k != TokenKind::Plus && k != TokenKind::Minus) break;
        ++pos_;
        ParseResult right = term_in();
        if (!right) return right;
        Atom r = right.value();
        if (k == TokenKind::Minus) r = negated(arena_, r);
        acc = sum_of(arena_, acc, r);
    }
    return acc;
}

ParseResult Parser::term() { return term_in(); }
ParseResult Parser::power() { return power_in(); }
ParseResult Parser::primary() { return primary_in(); }

#undef ZELK_INLINE
#undef ZELK_FAIL_AT_TOKEN

ParseResult parse(zelk_atom::AtomArena& arena, std::string_view text) {
    auto tokens = lexer::tokenize(text);
    if (!tokens) return err(ParseError::Kind::Lex);
    // About one node per two tokens: spares the map its rehashes on big texts.
    if (tokens->size() > 1024) arena.reserve(tokens->size() / 2);
    try {
        Parser p(std::move(*tokens), arena);
        ParseResult r = p.expr();
        if (!r) return r;
        const auto& toks = p.tokens();
        if (p.position() < toks.size()) {
            if (toks[p.position()].kind == TokenKind::End) return r;
            return err(ParseError::Kind::UnexpectedToken);
        }
        return err(ParseError::Kind::UnexpectedEof);
    } catch (const zelk_atom::DepthError&) {
        return err(ParseError::Kind::TooDeep);
    }
}

Atom parse_or_throw(zelk_atom::AtomArena& arena, std::string_view text, std::string_view prefix) {
    ParseResult r = parse(arena, text);
    if (!r) {
        std::string message(prefix);
        message += r.error().message();
        throw zelk_core::UserError(message);
    }
    return r.value();
}

}  // namespace zelk_parse::parser
