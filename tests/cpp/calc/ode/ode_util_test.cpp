/*
 * These tests check the exact term utilities of the ODE code. collect_terms must merge like terms
 * with rational coefficients and be a fixed point on its own printed output. It must print the
 * same atom as collect_terms_by_expansion on fixed and pseudo-random sums. When values would not
 * fit, it must keep the original terms. decompose_term, exponent_rat and numeric_pow_rat turn
 * terms and constants into exact Rat values, or into nothing when a value cannot be carried. Each
 * case builds its own Store, so atoms never cross cases.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/util.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"

namespace {

using zelk_atom::Atom;
using zelk_calc::ode::util::collect_terms;
using zelk_calc::ode::util::Rat;
using zelk_calc::ode::util::to_string;

// arena is declared before atoms because atoms is constructed from it, and members initialise in
// declaration order. collect works on the parsed atom without normalising it, while normal runs
// the normaliser first.
struct Store {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms{arena};
    Atom parse(const std::string& text) { return zelk_parse::parser::parse_or_throw(atoms, text); }
    Atom normal(const std::string& text) { return zelk_atom::normalize::normalize(atoms, parse(text)); }
    std::string collect(const std::string& text) { return zelk_atom::to_string(collect_terms(atoms, parse(text))); }
};

// An empty result prints "none", and integers keep their denominator: 3 prints "3/1".
std::string show(const std::optional<Rat>& r) {
    if (!r) return "none";
    return to_string(r->num()) + "/" + to_string(r->den());
}

struct Case { const char* input; const char* want; };

// Besides the wanted text, the printed result is parsed and collected again; a change there means
// collection is not a fixed point. For example "5*x*(6^-1)" must come back unchanged.
void expect_collected(std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Store s;
        std::string once = s.collect(c.input);
        EXPECT_EQ(once, c.want);
        EXPECT_EQ(s.collect(once), once) << "collecting again changes the result";
    }
}

TEST(CollectTerms, CombinesLikeTerms) {
    const Case cases[] = {
        {"x + x", "2*x"},
        {"x*y + y*x", "2*x*y"},
        {"x - x", "0"},
        {"(x + 1)^2 - x^2 - 2*x", "1"},
        {"x*x^-1", "1"},
        {"x*x", "x^2"},
        {"x^(1/2)*x^(1/2)", "x"},
        {"(x^2)^(1/2)", "(x^2)^(2^-1)"},  // |x|: nested powers multiply only where no branch is picked
        {"(x^(1/3))^3", "x"},
        {"x^a*x^a", "x^(2*a)"},
        {"x/2 + x/3", "5*x*(6^-1)"},
        {"1/2 + 1/3", "5*(6^-1)"},
        {"-x - x", "-2*x"},
        {"sin(x) + 2*sin(x)", "3*(sin(x))"},  // calls match by printed text
        {"sin(x + x) - sin(2*x)", "(sin(x + x)) + (-1*(sin(2*x)))"},  // arguments are left alone
        {"(x + y)^9 + (x + y)^9", "2*((x + y)^9)"},
        {"(x + y)*(x - y) + y^2", "x^2"},
        {"a*(b + c) - a*b", "a*c"},
        {"2^(1/2)", "2^(2^-1)"},
        {"2^(1/2)*2^(1/2)", "2"},
        {"4^(1/2)*x", "2*x"},
        {"8^(1/2)", "8^(2^-1)"},
        {"3^(4/2)*x", "9*x"},
        {"2^(-1/2)*2^(1/2)*x", "x"},
        {"x^(2/3)*x^(1/3)*y^-2 + x*y^(-2)", "2*x*(y^-2)"},
        // an integer power of a product is the product of the powers
        {"(-2*a)^2 - 4*a^2", "0"},
        {"x*(-x)^-1 + 1", "0"},
        {"(2*x*y^2)^-2*x^2", "(4^-1)*(y^-4)"},
        {"(-x)^(1/2) - x^(1/2)", "(-1*(x^(2^-1))) + ((-1*x)^(2^-1))"},  // no branch is guessed
        {"x^(1/3)", "x^(3^-1)"},
        {"x^(2/3)", "x^(2*(3^-1))"},
        {"0", "0"},
        {"7", "7"},
    };
    expect_collected(cases);
}

// The polynomial route and the expansion route give the identical atom,
// on fixed shapes and on random sums of products of powers.
TEST(CollectTerms, PolynomialRouteMatchesTheExpansion) {
    // The route switch is exercised on degree-8 expansions, atoms beyond the eighth power,
    // coefficients past 64 bits and inputs the polynomial route declines.
    std::vector<std::string> inputs = {
        "(x + y + z + 1)^8",
        "(x + 1)^9*(x + 1) + (x + 1)^9*(x + 1)^9",  // beyond the eighth: an atom
        "(2*x/3 + y/5 - 7)^7",
        "sin(x)*(sin(x) + cos(y))^3 - sin(x)^4",
        "(a + b)^2*(a - b)^2 - a^4",
        "(x^2 + f(x, y))^3*g(x) + 2^3*x",
        "x*(x + 1)^2 - x^3 + 2*x/3",
        "(x + y)*(x - y) + y^2",
        "x - x",
        "(3*x)^2 + (x + 1)^(1/2) + x^-1*x",  // declined: the expansion answers
        "(1000000000000*x + 999999999999*y)^4",  // coefficients past 64 bits
        "(x + y)^a*(x + 1)^2",
        "2^(1/2)*2^(1/2)*x + 4^(1/2)",
    };
    // The fixed seed makes the 60 generated inputs identical on every run. The high bits of the
    // state are used, reduced modulo m.
    std::uint64_t state = 12345;
    auto next = [&](std::uint64_t m) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % m;
    };
    const char* atoms[] = {"x", "y", "z", "sin(x)", "(x + y)"};
    // Each input has 1 to 4 terms joined by random signs. Every term is a fraction (1..5)/(1..3)
    // times 0 to 3 factors from the atoms list, each factor raised to a power of 1..9 about half
    // the time.
    for (int n = 0; n < 60; ++n) {
        std::string e;
        for (std::uint64_t t = 0, terms = 1 + next(4); t < terms; ++t) {
            if (t) e += next(2) ? " + " : " - ";
            e += std::to_string(1 + next(5)) + "/" + std::to_string(1 + next(3));
            for (std::uint64_t f = 0, fs = next(4); f < fs; ++f) {
                e += "*" + std::string(atoms[next(5)]);
                if (next(2)) e += "^" + std::to_string(1 + next(9));
            }
        }
        inputs.push_back(e);
    }
    for (const std::string& text : inputs) {
        SCOPED_TRACE(text);
        Store s;
        const Atom a = s.parse(text);
        // The routes are compared by printed text, so both must produce the same ordering as well
        // as the same value.
        EXPECT_EQ(zelk_atom::to_string(collect_terms(s.atoms, a)),
                  zelk_atom::to_string(zelk_calc::ode::util::collect_terms_by_expansion(s.atoms, a)));
    }
}

// Coefficients and exponents are exact: a term whose value cannot be carried
// (more than 128 bits, or a zero to a negative power) is kept as it was, and
// a collected part beyond 64 bits is written back as the original terms.
TEST(CollectTerms, KeepsTermsItCannotCollectExactly) {
    // 2^64*x + 2^64*x stays as written because 2^65 has no number atom. 2^100*x - 2^100*x cancels
    // because the result fits.
    const Case cases[] = {
        {"0^-1*x + 0^-1*x", "(x*(0^-1)) + (x*(0^-1))"},  // 1/0 + 1/0 must not cancel
        {"x + 0^-1*x", "x + (x*(0^-1))"},
        {"2^100*2^100*x + 2^100*2^100*x", "(x*(2^100)*(2^100)) + (x*(2^100)*(2^100))"},
        {"2^126*x + 2^126*x", "(x*(2^126)) + (x*(2^126))"},  // the sum passes 2^127
        {"2^64*x + 2^64*x", "(x*(2^64)) + (x*(2^64))"},       // 2^65 has no number atom
        {"x^(2^100)*x", "x*(x^(2^100))"},
        {"2^100*x - 2^100*x + y", "y"},  // exact while the result fits
        {"2^100*x + x - 2^100*x", "x"},
    };
    expect_collected(cases);
}

// The base text of each factor is printed bare, so (x + y)^9 shows as "x + y^(9/1)". In the second
// case 9^(1/2) folds into the coefficient 3 while 2^(1/2) stays a factor. A non-numeric exponent
// keeps the whole power as a base with exponent 1.
TEST(DecomposeTerm, SplitsCoefficientAndFactors) {
    struct Row { const char* term; const char* coeff; const char* factors; };
    const Row rows[] = {
        {"2*x^2*y^-1", "2/1", "x^(2/1) y^(-1/1)"},
        {"3*(x + y)^9", "3/1", "x + y^(9/1)"},
        {"x*x^-1*5*7^-1", "5/7", ""},
        {"sin(x)*sin(x)^(1/2)", "1/1", "sin(x)^(3/2)"},
        {"2^(1/2)*9^(1/2)", "3/1", "2^(1/2)"},
        {"x^y", "1/1", "x^y^(1/1)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.term);
        Store s;
        // The term is normalised before decomposition, unlike the collect cases, which use the
        // parsed atom.
        auto t = zelk_calc::ode::util::decompose_term(s.normal(r.term));
        ASSERT_TRUE(t);
        EXPECT_EQ(show(t->coeff), r.coeff);
        std::string factors;
        for (const auto& f : t->factors) {
            if (!factors.empty()) factors += ' ';
            factors += f.text + "^(" + to_string(f.exp.num()) + "/" + to_string(f.exp.den()) + ")";
        }
        EXPECT_EQ(factors, r.factors);
    }
    Store s;
    EXPECT_FALSE(zelk_calc::ode::util::decompose_term(s.normal("0^-1*x")));
    EXPECT_FALSE(zelk_calc::ode::util::decompose_term(s.normal("2^100*2^100")));
    // A zero base with a negative exponent, or a coefficient beyond what can be carried (2^200),
    // yields nothing.
    EXPECT_FALSE(zelk_calc::ode::util::decompose_term(s.normal("0^(-1/2)*x")));
}

TEST(ConstantValues, ExponentAndNumericPower) {
    const Case values[] = {
        {"3", "3/1"}, {"2^-3", "1/8"}, {"2*3^-1", "2/3"}, {"-2^3*4^-1", "-2/1"},
        {"x", "none"}, {"2^x", "none"}, {"0^-1", "none"}, {"2*x", "none"}, {"2^200", "none"},
    };
    // Only numbers, integer powers of numbers and their products have a value; 2^200 does not fit
    // and gives none.
    for (const Case& c : values) {
        SCOPED_TRACE(c.input);
        Store s;
        EXPECT_EQ(show(zelk_calc::ode::util::exponent_rat(s.parse(c.input))), c.want);
    }
    struct Pow { const char* base; const char* exp; const char* want; };
    // The exponent must be an integer and is limited by its own size: base 1 accepts 4294967295
    // but not 4294967296 = 2^32, even though the value would be 1.
    const Pow pows[] = {
        {"2*3^-1", "2", "4/9"}, {"2", "-2", "1/4"}, {"2", "1*2^-1", "none"}, {"0", "-1", "none"},
        {"1", "4294967295", "1/1"}, {"1", "4294967296", "none"}, {"x", "2", "none"},
    };
    for (const Pow& p : pows) {
        SCOPED_TRACE(std::string(p.base) + " ^ " + p.exp);
        Store s;
        EXPECT_EQ(show(zelk_calc::ode::util::numeric_pow_rat(s.parse(p.base), s.parse(p.exp))), p.want);
    }
}

// The variable is matched by whole name and never as a call head: x(y), x_1 and xx do not count.
TEST(ContainsX, FindsTheVariableAnywhereButInCallHeads) {
    struct Row { const char* input; bool want; };
    const Row rows[] = {
        {"exp(2*x)", true}, {"y^x", true}, {"x^y", true}, {"f(y, g(1 + x))", true}, {"x", true},
        {"x(y)", false}, {"x_1", false}, {"xx + y", false}, {"2", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input);
        Store s;
        EXPECT_EQ(zelk_calc::ode::first_order::contains_x(s.parse(r.input), "x"), r.want);
    }
}

}  // namespace
