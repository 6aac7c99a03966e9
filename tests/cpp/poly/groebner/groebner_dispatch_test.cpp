// The algorithm dispatcher and elimination: every choice gives the same
// reduced basis (checked against SymPy on a fixed random table and against
// Buchberger on seeded random systems), elimination filters it, and mixed
// variable counts or an oversized elim_vars are user errors.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groebner_test_util.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/groebner/f4.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::eliminate;
using zelk_poly::groebner::groebner_basis;
using zelk_poly::groebner::GroebnerAlgorithm;
using zelk_poly::groebner::is_groebner_basis;

using QP = Poly<RationalDomain>;
using A = GroebnerAlgorithm;

// Every choice, and a byte outside the five (it takes the automatic road).
const A kAlgorithms[] = {A::Auto, A::F4, A::F5, A::Buchberger, A::MultiModular, static_cast<A>(9)};

std::vector<QP> qps(const std::vector<std::string>& texts, std::uint64_t n_vars = 3) {
    return parse_all<RationalDomain>(texts, n_vars);
}

// Lex bases over Q from SymPy 1.14 (groebner(..., order='lex'), x > y > z).
struct SympyCase {
    std::vector<std::string> gens, basis;
};
const SympyCase kSympy[] = {
    {{"-5*y^2 - 3*y*z^2 + 3*z^2", "5*x*y - y*z - 2*z^2", "-4*x*y"},
     {"x*y", "x*z^2", "5*y^2 - 6*z^3 - 3*z^2", "y*z + 2*z^2", "6*z^4 - 17*z^3"}},
    {{"-3*x^2 - 4*y^2", "x^2*z - 5*x*y", "-2*x*z^2 + y^2*z + y^2"},
     {"3*x^2 + 4*y^2", "15*x*y + 4*y^2*z", "2*x*z^2 - y^2*z - y^2", "1185*y^3 + 32*y^2*z^3 + 600*y^2*z^2",
      "4*y^2*z^4 + 75*y^2*z^2"}},
    {{"-2*y^2 + 4*y*z^2 - 3*y*z", "-x*z^2 - 2*y*z"}, {"x*z^2 + 2*y*z", "2*y^2 - 4*y*z^2 + 3*y*z"}},
    {{"-5*x^2 - 2*x*z^2", "x*y^2 + y^2*z + 4*y + 3*z^2", "-3*x*z + 5*x + 4*y*z"},
     {"500000*x + 846*z^9 - 2775*z^8 + 400*z^7 - 2875*z^6 - 17300*z^5 - 180000*z^4 - 300000*z^3",
      "32000*y - 90*z^9 + 561*z^8 - 1210*z^7 + 737*z^6 + 5930*z^5 + 24000*z^2",
      "18*z^10 - 105*z^9 + 200*z^8 - 125*z^7 - 900*z^6 - 1000*z^5"}},
    {{"-2*x^2*y", "-2*y^2"}, {"x^2*y", "y^2"}},
    {{"-3*y*z^2 - z^2", "-2*x*z + 2*y - 5*z^2", "-4*x*z^2 - y^2"},
     {"2*x*z - 2*y + 5*z^2", "y^2 - 120*z^4 - 10*z^3 - 16*z^2", "y*z + 30*z^4 + 4*z^2", "90*z^5 + 12*z^3 - z^2"}},
};

TEST(GroebnerDispatch, EveryChoiceGivesSympysBasis) {
    for (std::size_t k = 0; k < std::size(kSympy); ++k) {
        const std::vector<QP> gens = qps(kSympy[k].gens), want = reduced_basis(kSympy[k].basis);
        for (A a : kAlgorithms) {
            SCOPED_TRACE("system " + std::to_string(k) + ", algorithm " + std::to_string(static_cast<int>(a)));
            EXPECT_EQ(groebner_basis(gens, a).polys, want);
        }
    }
}

TEST(GroebnerDispatch, SmallCasesUnderEveryChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"zeros only", {"0", "0"}, {}},
        {"two lines", {"x + y", "x - y"}, {"y", "x"}},
        {"unit ideal", {"x^2 + 1", "x*y", "y - 1"}, {"1"}},
        {"scaled generator", {"3*x*y - 6"}, {"x*y - 2"}},
    };
    for (const Case& c : cases) {
        for (A a : kAlgorithms) {
            SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(static_cast<int>(a)));
            EXPECT_EQ(groebner_basis(qps(c.in, 2), a).polys, qps(c.out, 2));
        }
    }
}

// Seeded random systems in three variables, plus the usual test systems:
// every choice agrees with Buchberger element by element, eliminations
// agree, and the basis passes the S-polynomial test.
TEST(GroebnerDispatch, RandomSystemsAgreeAcrossChoices) {
    std::mt19937_64 rng(30);
    auto pick = [&](int lo, int hi) { return static_cast<int>(lo + static_cast<int>(rng() % (hi - lo + 1))); };
    std::vector<std::vector<QP>> systems = {cyclic(4), katsura(3)};
    for (const auto& texts : cross_engine_texts()) systems.push_back(qps(texts));
    for (int s = 0; s < 12; ++s) {
        std::vector<QP> gens;
        for (int g = pick(2, 3); g > 0; --g) {
            QP p(RationalDomain{}, 3);
            for (int t = pick(2, 4); t > 0; --t) {
                ExponentVector e{static_cast<std::uint64_t>(pick(0, 2)), static_cast<std::uint64_t>(pick(0, 2)),
                                 static_cast<std::uint64_t>(pick(0, 2))};
                p.append_monomial(Rational(Integer(pick(-5, 5))), e);
            }
            gens.push_back(p);
        }
        systems.push_back(gens);
    }
    for (std::size_t s = 0; s < systems.size(); ++s) {
        const std::vector<QP>& gens = systems[s];
        const auto want = groebner_basis(gens, A::Buchberger);
        EXPECT_TRUE(is_groebner_basis(want));
        const std::vector<QP> eliminated = eliminate(gens, 1, A::Buchberger);
        for (A a : kAlgorithms) {
            SCOPED_TRACE("system " + std::to_string(s) + ", algorithm " + std::to_string(static_cast<int>(a)));
            EXPECT_EQ(groebner_basis(gens, a), want);
            EXPECT_EQ(eliminate(gens, 1, a), eliminated);
        }
    }
}

TEST(GroebnerDispatch, GeneratorsAreNotModified) {
    const std::vector<QP> gens = qps({"2*x + y", "x*y - 3"}, 2), copy = gens;
    for (A a : kAlgorithms) groebner_basis(gens, a);
    EXPECT_EQ(gens, copy);
}

TEST(Eliminate, FiltersTheReducedBasis) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::uint64_t elim;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"nothing eliminated", {"x - y", "y^2 - 2"}, 0, {"y^2 - 2", "x - y"}},
        {"x eliminated", {"x - y", "y^2 - 2"}, 1, {"y^2 - 2"}},
        {"two lines", {"x - y", "x + y - 2"}, 1, {"y - 1"}},
        {"every variable, proper ideal", {"x - y", "y^2 - 2"}, 2, {}},
        {"every variable, unit ideal", {"x*y - 1", "y"}, 2, {"1"}},
        {"empty list, nothing eliminated", {}, 0, {}},
    };
    for (const Case& c : cases) {
        for (A a : kAlgorithms) {
            SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(static_cast<int>(a)));
            // Results keep both variables, the eliminated one at exponent 0.
            EXPECT_EQ(eliminate(qps(c.in, 2), c.elim, a), qps(c.out, 2));
        }
    }
    // The elimination ideal of a SymPy basis: its z-only element.
    EXPECT_EQ(eliminate(qps(kSympy[3].gens), 2),
              reduced_basis({"18*z^10 - 105*z^9 + 200*z^8 - 125*z^7 - 900*z^6 - 1000*z^5"}));
}

TEST(Eliminate, OversizedElimVarsIsAUserError) {
    struct Case {
        std::vector<std::string> in;
        std::uint64_t elim;
        const char* message;
    };
    const Case cases[] = {
        {{}, 1, "elim_vars (1) must be <= n_vars (0)"},
        {{"x - y"}, 3, "elim_vars (3) must be <= n_vars (2)"},
        {{"0"}, 18446744073709551615ULL, "elim_vars (18446744073709551615) must be <= n_vars (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            eliminate(qps(c.in, 2), c.elim);
            ADD_FAILURE() << "no error";
        } catch (const zelk_core::UserError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(GroebnerDispatch, MixedVariableCountsAreAUserError) {
    const std::vector<QP> mixed = {parse<RationalDomain>("x - y", 2), parse<RationalDomain>("x*z - 1", 3)};
    const std::vector<QP> mixed_zero = {parse<RationalDomain>("x - y", 2), QP(RationalDomain{}, 3)};
    for (const auto* gens : {&mixed, &mixed_zero}) {
        for (A a : kAlgorithms) {
            SCOPED_TRACE(static_cast<int>(a));
            try {
                groebner_basis(*gens, a);
                ADD_FAILURE() << "no error";
            } catch (const zelk_core::UserError& e) {
                EXPECT_STREQ(e.what(), "polynomials must have the same number of variables");
            }
            EXPECT_THROW(eliminate(*gens, 0, a), zelk_core::UserError);
        }
    }
}

TEST(GroebnerDispatch, Katsura4UnderEveryChoice) {
    // F5 over Q carried coefficients of 25,000 digits here and did not end;
    // the "f5" choice now works on images modulo primes.
    const std::vector<QP> in = katsura<RationalDomain>(4);
    const std::vector<QP> want = zelk_poly::groebner::f4::f4(in).polys;
    ASSERT_EQ(want.size(), 5u);
    for (A a : kAlgorithms) EXPECT_EQ(groebner_basis(in, a).polys, want) << static_cast<int>(a);
}

TEST(GroebnerDispatch, HugeDegreesAnswerAtOnceOrAreDeclined) {
    // Pairwise coprime leading monomials, no term divisible by another's:
    // the generators made monic are the basis, at any degree (2^63 - 1: the
    // text reader holds exponents in 64-bit signed integers).
    const std::vector<std::string> reduced[][2] = {
        {{"x^9223372036854775807 - 1", "y^9223372036854775807 - 1"},
         {"y^9223372036854775807 - 1", "x^9223372036854775807 - 1"}},
        {{"2*x^1000000 + 4*y"}, {"x^1000000 + 2*y"}},
        {{"z^70000 - z", "3*y - x"}, {"z^70000 - z", "x - 3*y"}},  // x leads: x > y
    };
    for (const auto& [gens, want] : reduced) {
        SCOPED_TRACE(gens.front());
        for (A a : kAlgorithms) EXPECT_EQ(groebner_basis(qps(gens), a).polys, qps(want));
    }
    // Otherwise past the budget every engine would outgrow memory.
    const std::vector<std::string> declined[] = {
        {"x^1000000 - y", "x*y - 1"},
        {"x^9223372036854775807 - y^9223372036854775807", "x - 1"},
        {"x^65537 - 1", "x^2 - 1"},
    };
    for (const auto& gens : declined) {
        SCOPED_TRACE(gens.front());
        for (A a : kAlgorithms) {
            EXPECT_THROW(groebner_basis(qps(gens), a), zelk_core::OverflowError);
        }
    }
    // At the budget the engines run.
    EXPECT_EQ(groebner_basis(qps({"x^65536 - 1", "x^2 - 1"})).polys, qps({"x^2 - 1"}));
}

}  // namespace
}  // namespace zelk_poly::sparse::test
