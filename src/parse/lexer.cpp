/*
 * Splits expression text into a vector of tokens ending with End, or returns nullopt for any byte
 * outside the accepted set, any integer literal above 2^63, or a 2^63 literal that does not follow
 * a prefix minus. A single left-to-right pass classifies each byte. Identifier tokens point into
 * the input text, so the text must outlive the tokens. The 2^63 check runs after the pass, because
 * whether a minus is prefix depends on the token before it.
 */
#include "parse/lexer.hpp"

#include <limits>

#include "core/interrupt.hpp"

namespace zelk_parse::lexer {
namespace {

constexpr std::uint32_t kPollBatch = 256;

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether the token at index i (a "-") stands where an operand may start, so
// that it is a prefix minus rather than a binary one.
bool is_prefix_minus(const std::vector<Token>& tokens, std::size_t i) {
    if (i == 0) return true;
    TokenKind prev = tokens[i - 1].kind;
    // A minus after an operand-ending token (integer, name or ")") is binary; after anything else,
    // or at the start, it is prefix.
    return !(prev == TokenKind::Int || prev == TokenKind::Ident || prev == TokenKind::RParen);
}

}  // namespace

std::optional<std::vector<Token>> tokenize(std::string_view text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 3 + 2);
    bool has_min_literal = false;
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::uint32_t steps = 0;
    while (i < n) {
        // Polls the interrupt once per kPollBatch loop steps, counting every step, whitespace
        // included.
        if (++steps == kPollBatch) {  // a text of tens of megabytes takes a while
            steps = 0;
            zelk_core::interrupt::poll(kPollBatch);
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (is_digit(c)) {
            std::uint64_t v = 0;
            bool too_big = false;
            for (; i < n && is_digit(static_cast<unsigned char>(text[i])); ++i) {
                std::uint64_t d = static_cast<unsigned char>(text[i]) - '0';
                // Accepts up to 2^63 = 9223372036854775808: with v = 922337203685477580, the digit
                // 8 gives (2^63 - 8) / 10 = 922337203685477580, which is not less than v, so v
                // reaches 2^63; the digit 9 gives 922337203685477579 < v and fails.
                if (v > (kMax + 1 - d) / 10) too_big = true;  // beyond 2^63
                else v = v * 10 + d;
            }
            if (too_big) return std::nullopt;
            Token t = Token::of(TokenKind::Int);
            if (v == kMax + 1) {  // 2^63: only valid right after a prefix minus
                t.min_magnitude = true;
                t.value = std::numeric_limits<std::int64_t>::min();
                has_min_literal = true;
            } else {
                t.value = static_cast<std::int64_t>(v);
            }
            tokens.push_back(t);
            continue;
        }
        if (is_letter(c)) {
            std::size_t start = i;
            while (i < n && (is_letter(static_cast<unsigned char>(text[i])) || is_digit(static_cast<unsigned char>(text[i]))))
                ++i;
            // The length must fit Token::len, a 32-bit field.
            if (i - start > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            Token t = Token::of(TokenKind::Ident);
            t.ptr = text.data() + start;
            t.len = static_cast<std::uint32_t>(i - start);
            tokens.push_back(t);
            continue;
        }
        TokenKind k;
        switch (c) {
            case '+': k = TokenKind::Plus; break;
            case '-': k = TokenKind::Minus; break;
            case '*': k = TokenKind::Star; break;
            case '/': k = TokenKind::Slash; break;
            case '^': k = TokenKind::Caret; break;
            case '(': k = TokenKind::LParen; break;
            case ')': k = TokenKind::RParen; break;
            case ',': k = TokenKind::Comma; break;
            default: return std::nullopt;
        }
        tokens.push_back(Token::of(k));
        ++i;
    }
    if (has_min_literal) {
        for (std::size_t j = 0; j < tokens.size(); ++j) {
            if (!tokens[j].min_magnitude) continue;
            // "-9223372036854775808" passes, but "3-9223372036854775808" fails, because that minus
            // follows an Int and is binary.
            if (j == 0 || tokens[j - 1].kind != TokenKind::Minus || !is_prefix_minus(tokens, j - 1)) return std::nullopt;
        }
    }
    tokens.push_back(Token::of(TokenKind::End));
    return tokens;
}

}  // namespace zelk_parse::lexer
