#pragma once
// A callable's text signature, written once. From "deriv($self, i)" and a
// summary the compiler builds the docstring "deriv($self, i)\n--\n\n<summary>"
// (Python reads the signature from its first line) and the parameter list that
// Args binds by, so the two cannot drift. A malformed signature does not compile.
//
//   constexpr kit::Signature kDeriv{"deriv($self, i)", "The derivative ..."};
//
// Syntax: name(params) where params are, comma-separated: an optional leading
// "$self", names with an optional "=default" (a default makes the parameter
// optional; its text is only shown), and an optional "*" after which every
// parameter is keyword-only.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk_py::kit {

// The parameters of a signature as Args needs them: names, how many must be
// given, how many may be positional. Views into a Signature's own storage.
struct Params {
    static constexpr std::size_t kMax = 12;
    const char* fname = "";  // the callable's name (NUL-terminated)
    std::string_view names[kMax] = {};
    std::size_t count = 0;
    std::size_t required = 0;        // the first `required` names have no default
    std::size_t positional_max = 0;  // names from here on are keyword-only
};

namespace signature_detail {

constexpr bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A failed check throws inside a constant evaluation: a compile error.
#define ZELK_SIGNATURE_CHECK(cond, what) \
    if (!(cond)) throw what

// Offsets of one parameter inside the signature text.
struct Span {
    std::uint16_t begin = 0, length = 0;
};

}  // namespace signature_detail

template <std::size_t S, std::size_t D>
class Signature {
public:
    // `sig` is the text signature, `summary` the rest of the docstring.
    consteval Signature(const char (&sig)[S], const char (&summary)[D]) {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < S; ++i) doc_[n++] = sig[i];
        for (char c : {'\n', '-', '-', '\n', '\n'}) doc_[n++] = c;
        for (std::size_t i = 0; i + 1 < D; ++i) doc_[n++] = summary[i];
        doc_[n] = '\0';
        parse(sig);
    }

    // The whole docstring, signature line first.
    constexpr const char* doc() const { return doc_; }
    // The callable's name, NUL-terminated.
    constexpr const char* name() const { return name_; }
    // Whether the first parameter is $self (a method of an instance).
    constexpr bool has_self() const { return has_self_; }

    constexpr Params params() const {
        Params p;
        p.fname = name_;
        for (std::size_t i = 0; i < count_; ++i)
            p.names[i] = std::string_view(doc_ + spans_[i].begin, spans_[i].length);
        p.count = count_;
        p.required = required_;
        p.positional_max = positional_max_;
        return p;
    }

private:
    consteval void parse(const char (&sig)[S]) {
        using signature_detail::is_name_char;
        std::size_t i = 0;
        while (i + 1 < S && is_name_char(sig[i])) {
            name_[i] = sig[i];
            ++i;
        }
        ZELK_SIGNATURE_CHECK(i > 0 && sig[i] == '(', "signature must start with name(");
        name_[i] = '\0';
        ++i;
        bool keyword_only = false, seen_default = false;
        positional_max_ = static_cast<std::size_t>(-1);
        for (bool first = true;; first = false) {
            while (sig[i] == ' ') ++i;
            if (sig[i] == ')') break;
            if (!first) {
                ZELK_SIGNATURE_CHECK(sig[i] == ',', "parameters are separated by commas");
                ++i;
                while (sig[i] == ' ') ++i;
            }
            if (first && sig[i] == '$') {
                const char self[] = "$self";
                for (char c : std::string_view(self)) {
                    ZELK_SIGNATURE_CHECK(sig[i] == c, "only $self may start with $");
                    ++i;
                }
                has_self_ = true;
                continue;
            }
            if (sig[i] == '*') {
                ZELK_SIGNATURE_CHECK(!keyword_only, "one * at most");
                keyword_only = true;
                positional_max_ = count_;
                ++i;
                continue;
            }
            std::size_t begin = i;
            while (is_name_char(sig[i])) ++i;
            ZELK_SIGNATURE_CHECK(i > begin, "a parameter needs a name");
            ZELK_SIGNATURE_CHECK(count_ < Params::kMax, "too many parameters");
            spans_[count_] = {static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(i - begin)};
            ++count_;
            if (sig[i] == '=') {
                seen_default = true;
                // Skip the default's text: up to the next comma or ')' outside
                // quotes and brackets.
                char quote = 0;
                int depth = 0;
                for (++i; sig[i] != '\0'; ++i) {
                    const char c = sig[i];
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '\'' || c == '"') {
                        quote = c;
                    } else if (c == '(' || c == '[' || c == '{') {
                        ++depth;
                    } else if (depth > 0 && (c == ')' || c == ']' || c == '}')) {
                        --depth;
                    } else if (depth == 0 && (c == ',' || c == ')')) {
                        break;
                    }
                }
            } else {
                // Args requires a leading run of positional parameters only.
                ZELK_SIGNATURE_CHECK(!seen_default && !keyword_only, "a required parameter after an optional one");
                required_ = count_;
            }
        }
        ZELK_SIGNATURE_CHECK(i + 2 == S, "nothing may follow the closing parenthesis");
        if (positional_max_ == static_cast<std::size_t>(-1)) positional_max_ = count_;
    }

    char doc_[S + D + 4] = {};
    char name_[S] = {};
    signature_detail::Span spans_[Params::kMax] = {};
    std::size_t count_ = 0;
    std::size_t required_ = 0;
    std::size_t positional_max_ = 0;
    bool has_self_ = false;
};

#undef ZELK_SIGNATURE_CHECK

}  // namespace zelk_py::kit
