// The reduced form every Groebner engine returns: minimize, auto_reduce and
// the S-polynomial test, with complete remainders and checked exponents.
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/basis.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::auto_reduce;
using zelk_poly::groebner::GroebnerBasis;
using zelk_poly::groebner::is_groebner_basis;
using zelk_poly::groebner::minimize;
using zelk_poly::groebner::tails_reduced;

using QP = Poly<RationalDomain>;
using QBasis = GroebnerBasis<RationalDomain, Lex>;
using FBasis = GroebnerBasis<FiniteField, Lex>;

QBasis qbasis(const std::vector<std::string>& texts, std::uint64_t n_vars = 3) {
    return QBasis{parse_all<RationalDomain>(texts, n_vars)};
}

struct ListCase {
    const char* name;
    std::vector<std::string> in, out;
};

TEST(GroebnerMinimize, KeepsTheLastOfEqualLeadsAndDropsMultiples) {
    const ListCase cases[] = {
        {"empty", {}, {}},
        {"single", {"2*x + 4"}, {"2*x + 4"}},
        {"equal leading monomials keep the later", {"x + 1", "x + 2"}, {"x + 2"}},
        {"a multiple goes, order kept", {"y", "x^2", "x"}, {"y", "x"}},
        {"before and after the divisor", {"x^2", "x", "x^2 + y"}, {"x"}},
        {"a removed element removes nothing later", {"x*y + 1", "x*y + 2", "x*y*z", "y"}, {"y"}},
        {"equal leads, the last of three", {"x*z + 1", "x*z + 2", "x*z + 3", "y^2"}, {"x*z + 3", "y^2"}},
        {"only true divisors", {"x*y^2", "x^2*y", "z"}, {"x*y^2", "x^2*y", "z"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(minimize(qbasis(c.in)).polys, qbasis(c.out).polys);
    }
}

TEST(GroebnerAutoReduce, SortsReducesAndMakesMonic) {
    const ListCase cases[] = {
        {"empty", {}, {}},
        {"monic", {"2*x + 4"}, {"x + 2"}},
        {"sorted, then reduced by the prefix", {"x + y", "y"}, {"y", "x"}},
        {"a zero element is dropped", {"x + y", "0", "y"}, {"y", "x"}},
        {"tail reduced through several steps", {"x + y^2", "3*y^2 + 3"}, {"y^2 + 1", "x - 1"}},
        {"every term of the tail", {"x + y*z + y^2*z^2", "y*z - z", "z^3 - 1"}, {"z^3 - 1", "y*z - z", "x + z^2 + z"}},
        // Given leads that divide one another, later ones are still reduced
        // by the prefix; here the second x^2 term goes to zero entirely.
        {"equal leads without minimize", {"x^2 + y", "x^2 + y", "x^2"}, {"x^2 + y", "y"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(auto_reduce(qbasis(c.in)).polys, qbasis(c.out).polys);
    }
}

TEST(GroebnerAutoReduce, OverAPrimeFieldCoefficientsStayResidues) {
    const FiniteField f7 = gf(7);
    FBasis g{{parse<FiniteField>("3*x + 1", 2, f7)}};
    EXPECT_EQ(auto_reduce(std::move(g)).polys, std::vector{parse<FiniteField>("x + 5", 2, f7)});
    // 2y + 6, then x + 3y: y + 3 and x - 9 = x + 5 over GF(7).
    FBasis h{parse_all<FiniteField>({"x + 3*y", "2*y + 6"}, 2, f7)};
    EXPECT_EQ(auto_reduce(std::move(h)).polys, parse_all<FiniteField>({"y + 3", "x + 5"}, 2, f7));
}

// A plain Buchberger loop over every pair, only to produce unreduced
// Groebner bases of small ideals.
std::vector<QP> naive_groebner(std::vector<QP> g) {
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    for (std::size_t j = 1; j < g.size(); ++j)
        for (std::size_t i = 0; i < j; ++i) todo.emplace_back(i, j);
    while (!todo.empty()) {
        auto [i, j] = todo.back();
        todo.pop_back();
        QP r = g[i].spoly(g[j]).reduce(g);
        if (r.is_zero()) continue;
        for (std::size_t k = 0; k < g.size(); ++k) todo.emplace_back(k, g.size());
        g.push_back(std::move(r));
    }
    return g;
}

// Whatever Groebner basis of the ideal comes in, in whatever order and with
// whatever redundant members, the same reduced list comes out.
TEST(GroebnerReducedForm, IsUniqueForTheIdeal) {
    struct Case {
        const char* name;
        std::vector<std::string> gens, reduced;
    };
    const Case cases[] = {
        {"cyclic 3", {"x + y + z", "x*y + y*z + z*x", "x*y*z - 1"}, {"z^3 - 1", "y^2 + y*z + z^2", "x + y + z"}},
        {"twisted cubic", {"y - x^2", "z - x^3"}, {"y^3 - z^2", "x*z - y^2", "x*y - z", "x^2 - y"}},
        {"the unit ideal", {"x*y - 1", "x"}, {"1"}},
    };
    std::mt19937_64 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QP> want = qbasis(c.reduced).polys;
        std::vector<QP> g = naive_groebner(qbasis(c.gens).polys);
        for (int round = 0; round < 4; ++round) {
            std::vector<QP> h = g;
            // Ideal members with leading monomials in the leading ideal keep it
            // a Groebner basis: scaled copies and products by x.
            h.push_back(g[rng() % g.size()].mul_scalar(Rational(Integer(3))));
            h.push_back(g[rng() % g.size()].mul(parse<RationalDomain>("x + 2")));
            std::shuffle(h.begin(), h.end(), rng);
            QBasis r = auto_reduce(minimize(QBasis{h}));
            EXPECT_EQ(r.polys, want);
            EXPECT_TRUE(is_groebner_basis(r));
        }
    }
}

// Only another element's leading monomial counts: an element's own
// divides none of its later terms.
TEST(GroebnerTailsReduced, NoTermIsDivisibleByAnotherLead) {
    struct Case {
        const char* name;
        std::vector<std::string> polys;
        bool reduced;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"the reduced cyclic 3", {"z^3 - 1", "y^2 + y*z + z^2", "x + y + z"}, true},
        {"own lead's variable in the tail", {"x^2 + x + 1"}, true},
        {"a tail term another leads", {"x + y^2", "y^2 + 1"}, false},
        {"a tail multiple of another lead", {"x + y^3*z", "y^2 + 1"}, false},
        {"a lead divisible by another", {"x*y + 1", "x"}, false},
        {"equal leads", {"x + 1", "x + 2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QP> polys = qbasis(c.polys).polys;
        std::vector<const ExponentVector*> lms;
        for (const QP& f : polys) lms.push_back(&f.leading_term()->first);
        EXPECT_EQ(tails_reduced(polys, lms), c.reduced);
    }
}

TEST(GroebnerIsBasis, ChecksEveryPairThatNeedsIt) {
    struct Case {
        const char* name;
        std::vector<std::string> g;
        bool expected;
    };
    const Case cases[] = {
        {"empty", {}, true},
        {"S-polynomial 2y survives", {"x + y", "x - y"}, false},
        {"coprime leads", {"x", "y"}, true},
        {"leads share only y", {"x*y - z", "y*z - 1"}, false},
        {"coprime leads beside a failing pair", {"x^2 + y", "z + 1", "x*y + z"}, false},
        {"cyclic 3 generators", {"x + y + z", "x*y + y*z + z*x", "x*y*z - 1"}, false},
        {"not reduced, still a basis", {"x^2 - y", "x^2 - y", "x^3 - x*y", "3*y^2"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_groebner_basis(qbasis(c.g)), c.expected);
    }
}

// Reduction in these operations never stops at a step budget: x^20000 by
// x - y takes 20000 steps, and a cut-short remainder would call
// x^20000 - y^20000 + 1 a member of (x - y).
TEST(GroebnerCompleteRemainders, LongReductionsFinish) {
    const std::uint64_t k = 20000;
    QP x_minus_y = parse<RationalDomain>("x - y", 2);
    QP diff = poly<RationalDomain>(2, {{{k, 0}, 1}, {{0, k}, -1}});
    QP off = diff.add(diff.one());
    EXPECT_EQ(off.reduce(std::vector{x_minus_y}), off.one());
    EXPECT_TRUE(diff.reduce(std::vector{x_minus_y}).is_zero());
    EXPECT_TRUE(is_groebner_basis(QBasis{{x_minus_y, diff}}));
    EXPECT_FALSE(is_groebner_basis(QBasis{{x_minus_y, off}}));
    EXPECT_EQ(auto_reduce(QBasis{{off, x_minus_y}}).polys, (std::vector{x_minus_y, off.one()}));
}

// x0 + x1^(2^63) and x0 x1^(2^63): their S-polynomial needs x1^(2^64), which
// a wrapping sum would turn into x1^0 and so into the basis [1].
TEST(GroebnerExponentOverflow, RaisesInsteadOfWrapping) {
    const std::uint64_t big = std::uint64_t{1} << 63;
    QP a = poly<RationalDomain>(2, {{{1, 0}, 1}, {{0, big}, 1}});
    QP b = poly<RationalDomain>(2, {{{1, big}, 1}});
    EXPECT_THROW(is_groebner_basis(QBasis{{a, b}}), zelk_core::OverflowError);
    EXPECT_THROW(auto_reduce(QBasis{{b, a}}), zelk_core::OverflowError);
    // Exponents up to 2^64 - 1 themselves are fine.
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    QP c = poly<RationalDomain>(2, {{{0, top}, 2}});
    EXPECT_EQ(auto_reduce(QBasis{{c}}).polys, std::vector{poly<RationalDomain>(2, {{{0, top}, 1}})});
}

}  // namespace
}  // namespace zelk_poly::sparse::test
