// Buchberger's algorithm: small runs, agreement with F4 and with reference
// reduced bases, and the pair cap, past which F4 finishes the basis.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "groebner_test_util.hpp"
#include "poly/groebner/buchberger.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/multi_modular/driver.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::auto_reduce;
using zelk_poly::groebner::buchberger;
using zelk_poly::groebner::GroebnerBasis;
using zelk_poly::groebner::is_groebner_basis;
using zelk_poly::groebner::f4::f4;

using QP = Poly<RationalDomain>;
using QBasis = GroebnerBasis<RationalDomain, Lex>;

std::vector<QP> qps(const std::vector<std::string>& texts, std::uint64_t n_vars = 3) {
    return parse_all<RationalDomain>(texts, n_vars);
}

struct Case {
    const char* name;
    std::vector<std::string> in, out;
};

TEST(Buchberger, SmallRuns) {
    const Case cases[] = {
        {"empty", {}, {}},
        {"zeros only", {"0", "0"}, {}},
        {"monic only at the end", {"2*x - 2"}, {"x - 1"}},
        {"coprime pair skipped", {"x", "y"}, {"y", "x"}},
        {"remainder joins unnormalised", {"x + y", "x - y"}, {"y", "x"}},
        {"two steps", {"x*y - 1", "y^2 - 1"}, {"y^2 - 1", "x - y"}},
        {"unit ideal", {"x^2 + 1", "x*y", "y - 1"}, {"1"}},
        {"unit ideal at the end of a chain", {"x*y - 2", "x - 3*y", "y^2 - 1"}, {"1"}},
        {"unit ideal by the matrix road", {"x^2 + x + 1", "x*y", "y - 1"}, {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buchberger(qps(c.in, 2)).polys, qps(c.out, 2));
    }
}

TEST(Buchberger, AgreesWithF4ElementByElement) {
    std::vector<std::vector<QP>> systems = {cyclic(3), cyclic(4), katsura(2), katsura(3)};
    for (const auto& texts : cross_engine_texts())
        systems.push_back(qps(texts));
    for (std::size_t s = 0; s < systems.size(); ++s) {
        SCOPED_TRACE(s);
        const QBasis b = buchberger(systems[s]);
        EXPECT_EQ(b, f4(systems[s]));
        EXPECT_TRUE(is_groebner_basis(b));
        for (const QP& p : systems[s]) EXPECT_TRUE(p.reduce(b.polys).is_zero());
    }
}

TEST(Buchberger, SwollenCoefficientsHandTheGeneratorsOver) {
    // katsura-4's fraction-free S-polynomials pass the bit cap long before
    // its pairs run out; katsura-2's never do. The finish gets the
    // generators, not the swollen elements found so far.
    for (const bool swells : {true, false}) {
        SCOPED_TRACE(swells);
        const std::vector<QP> system = swells ? katsura(4) : katsura(2);
        int calls = 0;
        const QBasis b = buchberger(system, [&](std::span<const QP> g) {
            ++calls;
            EXPECT_EQ(std::vector<QP>(g.begin(), g.end()), system);
            return zelk_poly::groebner::multi_modular::groebner_basis_mm(g);
        });
        EXPECT_EQ(calls, swells ? 1 : 0);
        EXPECT_EQ(b, f4(system));
    }
}

TEST(Buchberger, ReductionCapHandsTheGeneratorsOver) {
    // cyclic-5's coefficients stay small, but its run takes more than the
    // 16 reductions "auto" allows; cyclic-4's takes fewer and finishes alone.
    for (const std::size_t n : {5, 4}) {
        SCOPED_TRACE(n);
        const std::vector<QP> system = cyclic(n);
        int calls = 0;
        const QBasis b = buchberger(
            system,
            [&](std::span<const QP> g) {
                ++calls;
                EXPECT_EQ(std::vector<QP>(g.begin(), g.end()), system);
                return zelk_poly::groebner::multi_modular::groebner_basis_mm(g);
            },
            16);
        EXPECT_EQ(calls, n == 5 ? 1 : 0);
        EXPECT_EQ(b, f4(system));
        // Without a finish, F4 takes the elements found so far.
        if (n == 5) {
            EXPECT_EQ(buchberger(system, {}, 16), b);
        }
    }
}

TEST(Buchberger, DenseQuadricsInThreeVariablesFinishOverQ) {
    // Eight points whose Lex basis has coefficients of about 1,000 bits:
    // past the general bit cap, within the small quadrics' one. A cubic or
    // a fourth variable keeps the general caps.
    const std::vector<QP> system = qps({
        "79144365*x^2 + 898632805*x*y - 520500079*x*z - 313912264*x + 389847499*y^2 + 921583681*y*z + "
        "99130909*y - 779589054*z^2 + 846837192*z - 744191988",
        "195201396*x^2 + 809043942*x*y + 568820540*x*z + 334626946*x + 682281530*y^2 + 667676916*y*z - "
        "96736271*y + 176416139*z^2 + 229582151*z + 290703502",
        "612815966*x^2 - 994556471*x*y + 318993654*x*z + 54209172*x + 259543923*y^2 - 826647240*y*z + "
        "660161149*y - 484745487*z^2 - 52755707*z + 649515103",
    });
    EXPECT_TRUE(zelk_poly::groebner::small_quadrics(system));
    EXPECT_FALSE(zelk_poly::groebner::small_quadrics(qps({"x^3 - y", "y^2 - z"})));
    EXPECT_FALSE(zelk_poly::groebner::small_quadrics(qps({"x*y - 1", "y^2 - z"}, 4)));
    int calls = 0;
    const QBasis got = buchberger(system, [&](std::span<const QP> g) {
        ++calls;
        return zelk_poly::groebner::multi_modular::groebner_basis_mm(g);
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(got.polys, zelk_poly::groebner::multi_modular::groebner_basis_mm(system));
    ASSERT_EQ(got.polys.size(), 3u);
    std::uint64_t bits = 0;
    for (const auto& [e, c] : got.polys.back().terms()) bits = std::max<std::uint64_t>(bits, c.numer().bits());
    EXPECT_GT(bits, zelk_poly::groebner::kBuchbergerCoefficientBits);
}

TEST(Buchberger, RandomSystemsMatchReferenceBases) {
    // Random systems in x, y, z with a reference reduced lex basis from an
    // independent system, written in primitive integer form.
    const Case cases[] = {
        {"r1", {"3*x^2*z", "1", "-2*x^2*y^2 + x"}, {"1"}},
        {"r2", {"-x - 2*y^2", "x^2*y^2 + x^2 - y^2", "3*x*y*z + y*z"}, {"x + 2*y^2", "4*y^6 + 4*y^4 - y^2", "y*z"}},
        {"r3",
         {"-4*x^2*y*z - 2*y^2", "-3*x^2*y + 3*x*z", "-x^2*y*z - 3*x^2*z + x"},
         {"4*x + 2*y^2*z^4 - 6*y^2*z^2 - 27*y^2*z + 6*y^2",
          "9*y^3 + 2*y^2*z^5 - 4*y^2*z^3 - 27*y^2*z^2 + 2*y^2*z",
          "2*y^2*z^6 - 6*y^2*z^4 - 27*y^2*z^3 + 6*y^2*z^2 - 2*y^2"}},
        {"r4", {"3*x^2*y*z - x^2*y + x*z", "2*z - 3", "-x"}, {"x", "2*z - 3"}},
        {"r5", {"-x^2 + y^2", "-x^2*y*z + x*z"}, {"x^2 - y^2", "x*z - y^3*z", "y^6*z - y^2*z"}},
        {"r6", {"3*x*y*z", "2*x*y^2*z"}, {"x*y*z"}},
        {"r7",
         {"-2*x^2*y^2 + 3*x^2*y + 2*x*y^2*z", "-y^2*z + 2*y^2"},
         {"2*x^2*y^2 - 3*x^2*y - 4*x*y^2", "x^2*y*z - 2*x^2*y", "y^2*z - 2*y^2"}},
        {"r8", {"-x^2 + 3*x*y*z + 2*z", "5*x^2*y*z"}, {"x^2 - 3*x*y*z - 2*z", "y*z^2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QBasis want = auto_reduce(QBasis{qps(c.out)});
        EXPECT_EQ(buchberger(qps(c.in)), want);
        EXPECT_EQ(f4(qps(c.in)), want);
    }
}

TEST(Buchberger, BinomialsWithLargeCoefficientsFinishOverQ) {
    // Five binomials with 64-bit coefficients in five variables: the reduced
    // basis has coefficients of 561 bits, past the bit cap, and its run takes
    // far more reductions than the first 16 the automatic road allows. Over
    // Q it stays binomial and cheap; the images would need a prime for every
    // 31 bits.
    using Term = std::pair<ExponentVector, std::uint64_t>;
    const std::vector<std::pair<Term, Term>> binomials = {
        {{{2, 0, 0, 0, 2}, 13069945652309318418u}, {{0, 1, 1, 0, 1}, 11800601945163648397u}},
        {{{1, 1, 1, 1, 0}, 15869325470293944578u}, {{2, 0, 0, 0, 1}, 17370687761622020199u}},
        {{{1, 1, 1, 1, 0}, 16081568254800677155u}, {{0, 1, 0, 2, 0}, 12234242664718520860u}},
        {{{0, 1, 1, 1, 1}, 12280788364084525745u}, {{1, 1, 0, 1, 0}, 11855904603964155356u}},
        {{{0, 0, 0, 1, 3}, 10230558936602573819u}, {{1, 0, 1, 0, 1}, 9452403524154366159u}},
    };
    std::vector<QP> system;
    for (const auto& [a, b] : binomials) {
        system.push_back(QP::from_terms(5, {{a.first, -Rational(Integer::from_u64(a.second))},
                                            {b.first, Rational(Integer::from_u64(b.second))}}));
    }
    int calls = 0;
    const QBasis got = buchberger(
        system,
        [&](std::span<const QP> g) {
            ++calls;
            return zelk_poly::groebner::multi_modular::groebner_basis_mm(g);
        },
        16);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(got.polys, zelk_poly::groebner::multi_modular::groebner_basis_mm(system));
    std::uint64_t bits = 0;
    for (const QP& p : got.polys) {
        for (const auto& [e, c] : p.terms()) bits = std::max<std::uint64_t>(bits, std::max(c.numer().bits(), c.denom().bits()));
    }
    EXPECT_GT(bits, 500u);
}

TEST(Buchberger, ManyBinomialsWhosePairsTheCriteriaSkipFinishOverQ) {
    // The 2x2 minors x_i x_(j+1) - x_(i+1) x_j of the rational normal curve
    // in 40 variables: 741 binomials, a Groebner basis already, whose
    // 274,911 pairs fall to the criteria. Skipped pairs once counted against
    // the cap, which handed the ideal to the images (with x0*...*x39 - 2
    // added: gigabytes and no answer after a minute).
    const std::vector<QP> minors = normal_curve_minors(40);
    ASSERT_EQ(minors.size(), 741u);
    int calls = 0;
    const QBasis got = buchberger(minors, [&](std::span<const QP> g) {
        ++calls;
        return zelk_poly::groebner::multi_modular::groebner_basis_mm(g);
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(got, auto_reduce(QBasis{minors}));
}

// x2^i * x3^(n-1-i) for i < n, then x0*x1 - 1 and x1^2 + x1 - 2: n(n+1)/2
// + ... pairs, mostly of monomials, so past the cap for n >= 141 (the
// trinomial keeps the binomials' larger cap out).
std::vector<QP> capped_system(std::size_t n) {
    std::vector<QP> f;
    for (std::size_t i = 0; i < n; ++i) {
        ExponentVector e{0, 0, i, n - 1 - i};
        f.push_back(QP::from_terms(4, {{e, Rational(1)}}));
    }
    f.push_back(var(0, 4) * var(1, 4) - QP(4).one());
    f.push_back(var(1, 4) * var(1, 4) + var(1, 4) - QP(4).one() - QP(4).one());
    return f;
}

void expect_capped_run_finished(std::size_t n, int runs) {
    const std::vector<QP> f = capped_system(n);
    // x1 is 1 or -2, x0 its inverse: x0 = (x1 + 1) / 2.
    const QP x0_of_x1 = var(0, 4) - (var(1, 4) + QP(4).one()).div_scalar(Rational(2));
    QBasis first;
    for (int r = 0; r < runs; ++r) {
        const QBasis b = buchberger(f);
        EXPECT_EQ(b.polys.size(), n + 2);
        EXPECT_NE(std::find(b.polys.begin(), b.polys.end(), x0_of_x1), b.polys.end());
        if (r == 0) {
            EXPECT_TRUE(is_groebner_basis(b));
            EXPECT_EQ(b, f4(f));
            first = b;
        } else {
            EXPECT_EQ(b, first);
        }
    }
}

TEST(Buchberger, PairCapHandsTheBasisToF4) { expect_capped_run_finished(160, 3); }

TEST(Buchberger, PairCapOnSixHundredMonomials) {
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    expect_capped_run_finished(600, 3);
}

}  // namespace
// Over Q the basis, the rows of a step and a binomial's swelling
// coefficients are held within the memory budget: x*y - 3, x^n - 2 ends in
// y^n - 3^n/2, a chain of n reductions whose coefficients grow by a product
// each. At a small budget each road declines with its own message; at the
// default the same calls answer.
TEST(Buchberger, OverQRunsKeepTheMemoryBudget) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const std::vector<QP> chain = qps({"x*y - 3", "x^300 - 2"}, 2);
    const std::vector<QP> k3 = katsura<RationalDomain>(3), k4 = katsura<RationalDomain>(4);
    const std::function<QBasis()> runs[] = {
        [&] { return buchberger(chain); },  // the binomial road
        [&] { return buchberger(k3); },     // past its caps, F4 over Q
        [&] { return f4(k4); },
    };
    const char* engines[] = {"Buchberger", "F4", "F4"};
    const std::uint64_t budget = 16 << 10;
    for (std::size_t k = 0; k < std::size(runs); ++k) {
        SCOPED_TRACE(k);
        set_f4_memory_budget(budget);
        try {
            runs[k]();
            ADD_FAILURE() << "not declined";
        } catch (const zelk_core::MemoryBudgetError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(engines[k]) +
                                                 " over Q needs more than its memory budget of 16384 bytes");
        }
        set_f4_memory_budget(0);
        EXPECT_FALSE(runs[k]().polys.empty());
    }
    // The chain's answer: x - 2/3^(n-1) y^(n-1), y^n - 3^n/2.
    const QBasis got = buchberger(chain);
    ASSERT_EQ(got.polys.size(), 2u);
    std::uint64_t bits = 0;
    for (const auto& [e, c] : got.polys[0].terms()) bits = std::max<std::uint64_t>(bits, c.numer().bits());
    EXPECT_GT(bits, 470u);
}

}  // namespace zelk_poly::sparse::test
