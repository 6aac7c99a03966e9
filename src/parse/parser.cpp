#include "parse/parser.hpp"

#include <span>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_parse::parser {

using lexer::Token;
using lexer::TokenKind;
using zelk_atom::Atom;

namespace {

// Nesting allowed per text. A printed atom needs at most two levels
// per level of the tree (an exponent that is itself parenthesised), so every
// atom that can be built reads back.
constexpr std::uint32_t kMaxNesting = 2 * zelk_atom::kMaxDepth;

ParseError err(ParseError::Kind k) { return ParseError(k); }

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

// What is left to do of a rule when the rule it called returns a value.
enum class Pending : std::uint8_t {
    Expr,       // a term of a sum: `op` says whether it is subtracted
    Term,       // a factor of a product: `op` says whether it divides
    Unary,      // `count` prefix minus signs to wrap around the operand
    Power,      // the base: a "^" may follow
    Exponent,   // the base is `acc`, the exponent has just been read
    Paren,      // a ")" must follow
    Call,       // an argument of the call named by token `name`; its earlier
                // arguments are on the argument stack from `base`
};

struct Frame {
    explicit Frame(Pending p) : pending(p) {}
    Pending pending;
    bool op = false;    // Expr: "-"; Term: "/"
    bool started = false;  // Expr, Term: `acc` holds the first operand
    std::uint32_t count = 0;  // Unary
    std::size_t name = 0;     // Call
    std::size_t base = 0;     // Call
    Atom acc;
};

// The rule to start next, or Done when a value is being handed back.
enum class Rule : std::uint8_t { Expr, Term, Unary, Primary, Done };

}  // namespace

// Long on purpose: the grammar's rules run as one loop over an explicit
// stack of frames, not as mutually recursive functions, so that nesting is
// bounded by kMaxNesting and never by the thread's stack. The rules share the
// frame stack and the value handed back, which keeps them in one function.
ParseResult Parser::expr() {
    // Fails at the current token: UnexpectedToken when there is one, else UnexpectedEof.
    auto fail = [&] {
        return err(pos_ < tokens_.size() ? ParseError::Kind::UnexpectedToken : ParseError::Kind::UnexpectedEof);
    };
    auto at = [&](TokenKind k) { return pos_ < tokens_.size() && tokens_[pos_].kind == k; };
    auto negated = [&](Atom x) { return arena_.mul({arena_.num(-1), x}); };
    // One more level of nesting; false past the limit.
    auto nest = [&] { return ++depth_ <= kMaxNesting; };

    std::vector<Frame> stack;
    std::vector<Atom> args;
    Rule rule = Rule::Expr;
    Atom value;
    for (;;) {
        switch (rule) {
            case Rule::Expr:
                stack.emplace_back(Pending::Expr);
                rule = Rule::Term;
                continue;
            case Rule::Term:
                stack.emplace_back(Pending::Term);
                rule = Rule::Unary;
                continue;
            case Rule::Unary: {
                // Prefix minus signs not followed by an integer, each wrapping
                // the operand in -1*(...) from the inside out.
                std::uint32_t minus = 0;
                while (at(TokenKind::Minus) &&
                       !(pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::Int)) {
                    ++pos_;
                    ++minus;
                    if (depth_ + minus > kMaxNesting) return err(ParseError::Kind::TooDeep);
                }
                depth_ += minus;
                if (minus > 0) stack.emplace_back(Pending::Unary).count = minus;
                stack.emplace_back(Pending::Power);  // power := primary ["^" unary]
                rule = Rule::Primary;
                continue;
            }
            case Rule::Primary: {
                zelk_core::interrupt::poll();  // once per operand
                if (pos_ >= tokens_.size()) return err(ParseError::Kind::UnexpectedEof);
                const Token& t = tokens_[pos_];
                switch (t.kind) {
                    case TokenKind::Int:
                        // 2^63 is only read after a prefix minus; the lexer refuses it elsewhere.
                        if (t.min_magnitude) return err(ParseError::Kind::Lex);
                        ++pos_;
                        value = arena_.num(t.value);
                        rule = Rule::Done;
                        continue;
                    case TokenKind::Minus:
                        if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::Int) {
                            const Token& lit = tokens_[pos_ + 1];
                            pos_ += 2;
                            // -(2^63) is INT64_MIN itself; every other literal negates exactly.
                            value = arena_.num(lit.min_magnitude ? lit.value : -lit.value);
                            rule = Rule::Done;
                            continue;
                        }
                        return fail();
                    case TokenKind::LParen:
                        ++pos_;
                        if (!nest()) return err(ParseError::Kind::TooDeep);
                        stack.emplace_back(Pending::Paren);
                        rule = Rule::Expr;
                        continue;
                    case TokenKind::Ident: {
                        const std::size_t name = pos_++;
                        if (!at(TokenKind::LParen)) {
                            value = arena_.var(t.text());
                            rule = Rule::Done;
                            continue;
                        }
                        ++pos_;
                        if (!nest()) return err(ParseError::Kind::TooDeep);
                        if (at(TokenKind::RParen)) {
                            ++pos_;
                            --depth_;
                            value = arena_.fun(tokens_[name].text(), std::span<const Atom>());
                            rule = Rule::Done;
                            continue;
                        }
                        Frame& call = stack.emplace_back(Pending::Call);
                        call.name = name;
                        call.base = args.size();
                        rule = Rule::Expr;
                        continue;
                    }
                    default: return fail();
                }
            }
            case Rule::Done: break;
        }
        // Hand `value` to the rule waiting for it.
        if (stack.empty()) return value;
        Frame& f = stack.back();
        switch (f.pending) {
            case Pending::Expr:
            case Pending::Term: {
                const bool sum = f.pending == Pending::Expr;
                if (!f.started) {
                    f.acc = value;
                    f.started = true;
                } else if (sum) {
                    f.acc = arena_.add({f.acc, f.op ? negated(value) : value});
                } else {
                    f.acc = arena_.mul({f.acc, f.op ? arena_.pow(value, arena_.num(-1)) : value});
                }
                const TokenKind more = sum ? TokenKind::Plus : TokenKind::Star;
                const TokenKind less = sum ? TokenKind::Minus : TokenKind::Slash;
                if (at(more) || at(less)) {
                    f.op = at(less);
                    ++pos_;
                    rule = sum ? Rule::Term : Rule::Unary;
                    continue;
                }
                value = f.acc;
                stack.pop_back();
                continue;
            }
            case Pending::Unary:
                depth_ -= f.count;
                for (std::uint32_t i = 0; i < f.count; ++i) value = negated(value);
                stack.pop_back();
                continue;
            case Pending::Power:
                if (at(TokenKind::Caret)) {
                    ++pos_;
                    if (!nest()) return err(ParseError::Kind::TooDeep);
                    f.pending = Pending::Exponent;
                    f.acc = value;
                    rule = Rule::Unary;
                    continue;
                }
                stack.pop_back();
                continue;
            case Pending::Exponent:
                value = arena_.pow(f.acc, value);
                --depth_;
                stack.pop_back();
                continue;
            case Pending::Paren:
                if (!at(TokenKind::RParen)) return fail();
                ++pos_;
                --depth_;
                stack.pop_back();
                continue;
            case Pending::Call:
                args.push_back(value);
                if (at(TokenKind::Comma)) {
                    ++pos_;
                    rule = Rule::Expr;
                    continue;
                }
                if (!at(TokenKind::RParen)) return fail();
                ++pos_;
                --depth_;
                value = arena_.fun(tokens_[f.name].text(),
                                   std::span<const Atom>(args.data() + f.base, args.size() - f.base));
                args.resize(f.base);
                stack.pop_back();
                continue;
        }
    }
}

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
