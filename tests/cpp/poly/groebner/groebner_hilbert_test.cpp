// Hilbert series of monomial ideals: the numerator, dimension, degree and
// Hilbert function, checked on small ideals by hand, against inclusion-
// exclusion and against counting standard monomials.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "poly/groebner/hilbert.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::hilbert {
namespace {

using zelk_domain::domain::RationalDomain;
using zelk_domain::rational::Rational;
using Monomials = std::vector<ExponentVector>;
using zelk_poly::sparse::QPolynomial;

std::vector<std::int64_t> small(const std::vector<Integer>& v) {
    std::vector<std::int64_t> out;
    for (const Integer& x : v) out.push_back(*x.to_i64());
    return out;
}

// Every monomial of total degree d in n variables, in some order.
void each_monomial(std::size_t n, std::uint64_t d, const std::function<void(const ExponentVector&)>& f) {
    ExponentVector e(n, 0);
    std::function<void(std::size_t, std::uint64_t)> go = [&](std::size_t v, std::uint64_t left) {
        if (v + 1 == n) {
            e[v] = left;
            f(e);
            return;
        }
        for (std::uint64_t a = 0; a <= left; ++a) {
            e[v] = a;
            go(v + 1, left - a);
        }
    };
    if (n == 0) {
        if (d == 0) f(e);
        return;
    }
    go(0, d);
}

// H(d) by definition: monomials of degree d that no generator divides.
std::int64_t standard_monomials(const Monomials& gens, std::size_t n, std::uint64_t d) {
    std::int64_t count = 0;
    each_monomial(n, d, [&](const ExponentVector& e) {
        for (const auto& g : gens) {
            if (zelk_poly::sparse::monomial_divides(g, e)) return;
        }
        ++count;
    });
    return count;
}

Integer binomial(std::uint64_t top, std::uint64_t k) {
    Integer r(1);
    for (std::uint64_t i = 1; i <= k; ++i) r = Integer::divexact(r * Integer(top - k + i), Integer(i));
    return r;
}

struct Case {
    const char* name;
    std::uint64_t n_vars;
    Monomials gens;
    std::vector<std::int64_t> numerator;
    std::uint64_t dimension;
    std::int64_t degree;
    std::vector<std::pair<std::uint64_t, std::int64_t>> h;  // (d, H(d))
};

const Case kCases[] = {
    {"no generators, no variables", 0, {}, {1}, 0, 1, {{0, 1}, {1, 0}}},
    {"no generators, three variables", 3, {}, {1}, 3, 1, {{0, 1}, {2, 6}}},
    {"unit ideal", 2, {{0, 0}}, {0}, 0, 0, {{0, 0}, {7, 0}}},
    {"unit ideal among others", 2, {{1, 0}, {0, 0}}, {0}, 0, 0, {{0, 0}}},
    {"unit ideal, no variables", 0, Monomials(1), {0}, 0, 0, {{0, 0}}},
    {"y, x", 2, {{0, 1}, {1, 0}}, {1, -2, 1}, 0, 1, {{0, 1}, {1, 0}, {5, 0}}},
    {"x^2 in one variable", 1, {{2}}, {1, 0, -1}, 0, 2, {{0, 1}, {1, 1}, {2, 0}}},
    {"y in two variables", 2, {{0, 1}}, {1, -1}, 1, 1, {{0, 1}, {1, 1}, {9, 1}}},
    {"x0 in two variables: degree is positive", 2, {{1, 0}}, {1, -1}, 1, 1, {{3, 1}}},
    {"x0^2 in two variables", 2, {{2, 0}}, {1, 0, -1}, 1, 2, {{0, 1}, {1, 2}, {6, 2}}},
    {"xy", 2, {{1, 1}}, {1, 0, -1}, 1, 2, {{0, 1}, {1, 2}, {30, 2}}},
    {"x, x^2 not reduced", 1, {{1}, {2}}, {1, -1}, 0, 1, {{0, 1}, {1, 0}}},
    {"repeated generator", 2, {{1, 1}, {1, 1}}, {1, 0, -1}, 1, 2, {{1, 2}}},
    {"x^2, xy, y^2: no padding", 2, {{2, 0}, {1, 1}, {0, 2}}, {1, 0, -3, 2}, 0, 3, {{1, 2}, {2, 0}}},
    {"x0, x1, x2 in five variables", 5, {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}},
     {1, -3, 3, -1}, 2, 1, {{0, 1}, {4, 5}}},
    {"xy, yz, zx", 3, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, {1, 0, -3, 2}, 1, 3, {{1, 3}, {2, 3}, {40, 3}}},
    {"H at 10^18 in O(n)", 3, {{2, 0, 0}}, {1, 0, -1}, 2, 2, {{1000000000000000000, 2000000000000000001}}},
};

TEST(HilbertSeries, SmallIdeals) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const HilbertSeries hs = hilbert_series(c.gens, c.n_vars);
        EXPECT_EQ(hs.n_vars, c.n_vars);
        EXPECT_EQ(small(hs.numerator()), c.numerator);
        EXPECT_EQ(dimension(hs), c.dimension);
        EXPECT_EQ(degree(hs), Integer(c.degree));
        for (auto [d, h] : c.h) EXPECT_EQ(hilbert_function(hs, d), Integer(h)) << "H(" << d << ")";
        EXPECT_EQ(hilbert_series_by_subsets(c.gens, c.n_vars), hs);
    }
}

TEST(HilbertSeries, BasisTakesLeadingMonomialsAndSkipsZeros) {
    auto poly = [](std::vector<std::pair<ExponentVector, std::int64_t>> terms) {
        std::vector<std::pair<ExponentVector, Rational>> t;
        for (auto& [e, c] : terms) t.emplace_back(e, Rational(Integer(c)));
        return QPolynomial::from_terms(2, std::move(t));
    };
    // y - 1, 0, x - 1 + y^3: leading monomials y and x under Lex.
    const std::vector<QPolynomial> basis = {poly({{{0, 1}, 1}, {{0, 0}, -1}}), QPolynomial(2),
                                      poly({{{1, 0}, 1}, {{0, 0}, -1}, {{0, 3}, 1}})};
    const HilbertSeries hs = hilbert_series(basis);
    EXPECT_EQ(hs.n_vars, 2u);
    EXPECT_EQ(small(hs.numerator()), (std::vector<std::int64_t>{1, -2, 1}));

    const HilbertSeries zeros = hilbert_series(std::vector<QPolynomial>{QPolynomial(2), QPolynomial(2)});
    EXPECT_EQ(zeros.n_vars, 2u);
    EXPECT_EQ(small(zeros.numerator()), std::vector<std::int64_t>{1});
    EXPECT_EQ(dimension(zeros), 2u);

    EXPECT_EQ(hilbert_series(std::vector<QPolynomial>{}), (HilbertSeries{{{0, Integer(1)}}, 0}));
    EXPECT_EQ(hilbert_series(GroebnerBasis<RationalDomain>{basis}), hs);
}

// <x0, ..., x_{k-1}>^d: the monomials of degree exactly d in k variables.
Monomials power_of_maximal_ideal(std::size_t k, std::uint64_t d) {
    Monomials gens;
    each_monomial(k, d, [&](const ExponentVector& e) { gens.push_back(e); });
    return gens;
}

TEST(HilbertSeries, ManyGeneratorsFinish) {
    // 66 generators: far past any subset enumeration.
    const Monomials cube = power_of_maximal_ideal(3, 10);
    ASSERT_EQ(cube.size(), 66u);
    const HilbertSeries hs = hilbert_series(cube, 3);
    EXPECT_EQ(dimension(hs), 0u);
    EXPECT_EQ(degree(hs), Integer(220));
    EXPECT_EQ(hilbert_function(hs, 9), Integer(55));
    EXPECT_EQ(hilbert_function(hs, 10), Integer(0));

    // 300 random generators in 8 variables: with exponents up to 10 it must
    // finish; with exponents up to 2 H can be checked by counting.
    std::mt19937_64 rng(31);
    for (std::uint64_t top : {10, 2}) {
        SCOPED_TRACE("exponents up to " + std::to_string(top));
        Monomials gens;
        for (int i = 0; i < 300; ++i) {
            ExponentVector e(8);
            for (auto& x : e) x = rng() % (top + 1);
            gens.push_back(e);
        }
        const HilbertSeries hg = hilbert_series(gens, 8);
        EXPECT_GT(degree(hg).sign(), 0);
        for (std::uint64_t d = 0; d <= 8; ++d) EXPECT_EQ(hilbert_function(hg, d), Integer(standard_monomials(gens, 8, d)));
    }
}

TEST(HilbertSeries, ExactPastSixtyFourBits) {
    // Binomials of the Hilbert function: H(10000) of <x0> in 40 variables
    // counts the monomials of degree 10000 in the other 39.
    ExponentVector x0(40, 0);
    x0[0] = 1;
    const HilbertSeries hyper = hilbert_series(Monomials{x0}, 40);
    EXPECT_EQ(hilbert_function(hyper, 10000), binomial(10038, 38));
    EXPECT_EQ(dimension(hyper), 39u);
    EXPECT_EQ(degree(hyper), Integer(1));

    // Derivatives at 1 divided by a factorial above 20!.
    Monomials vars;
    for (std::size_t i = 0; i < 25; ++i) {
        ExponentVector e(25, 0);
        e[i] = 1;
        vars.push_back(e);
    }
    const HilbertSeries point = hilbert_series(vars, 25);
    EXPECT_EQ(dimension(point), 0u);
    EXPECT_EQ(degree(point), Integer(1));

    // (1 - t)^70 has coefficients past 2^63: the numerator leaves the fast path.
    vars.clear();
    for (std::size_t i = 0; i < 70; ++i) {
        ExponentVector e(70, 0);
        e[i] = 1;
        vars.push_back(e);
    }
    const HilbertSeries wide = hilbert_series(vars, 70);
    const std::vector<Integer> num = wide.numerator();
    ASSERT_EQ(num.size(), 71u);
    for (std::uint64_t i = 0; i <= 70; ++i) EXPECT_EQ(num[i], i % 2 ? -binomial(70, i) : binomial(70, i)) << i;
    EXPECT_FALSE(num[35].to_i64().has_value());
    EXPECT_EQ(degree(wide), Integer(1));
    EXPECT_EQ(hilbert_function(wide, 0), Integer(1));
    EXPECT_EQ(hilbert_function(wide, 1), Integer(0));

    // The same past 2^63 with pivots on the way: xy, yz, zx and 67 more
    // variables give (1 - 3t^2 + 2t^3)(1 - t)^67.
    Monomials mixed = {ExponentVector(70, 0), ExponentVector(70, 0), ExponentVector(70, 0)};
    mixed[0][0] = mixed[0][1] = mixed[1][1] = mixed[1][2] = mixed[2][0] = mixed[2][2] = 1;
    for (std::size_t i = 3; i < 70; ++i) mixed.push_back(vars[i]);
    const std::vector<Integer> got = hilbert_series(mixed, 70).numerator();
    std::vector<Integer> want(71);
    for (std::uint64_t i = 0; i <= 67; ++i) {
        const Integer c = i % 2 ? -binomial(67, i) : binomial(67, i);
        want[i] += c;
        want[i + 2] -= Integer(3) * c;
        want[i + 3] += Integer(2) * c;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(degree(hilbert_series(mixed, 70)), Integer(3));
}

TEST(HilbertSeries, HugeExponentsStaySparse) {
    const std::uint64_t big = std::uint64_t{1} << 40;
    const HilbertSeries hs = hilbert_series(Monomials{{big, 0}, {0, 3}}, 2);
    EXPECT_EQ(hs.terms.size(), 4u);
    EXPECT_EQ(dimension(hs), 0u);
    EXPECT_EQ(degree(hs), Integer(3) * Integer(big));
    EXPECT_EQ(hilbert_function(hs, big - 1), Integer(3));
    EXPECT_EQ(hilbert_function(hs, big), Integer(2));
    EXPECT_EQ(hilbert_function(hs, big + 1), Integer(1));
    EXPECT_EQ(hilbert_function(hs, big + 2), Integer(0));
    try {
        (void)hs.numerator();
        ADD_FAILURE() << "listed a numerator of degree 2^40 + 3";
    } catch (const zelk_core::OverflowError& e) {
        EXPECT_STREQ(e.what(), "Hilbert series numerator of degree 1099511627779 is too large to list");
    }
    // Just past the limit is refused too; below it the list is long but made.
    EXPECT_THROW((void)hilbert_series(Monomials{{(std::uint64_t{1} << 24) + 1}}, 1).numerator(),
                 zelk_core::OverflowError);
    EXPECT_EQ(hilbert_series(Monomials{{std::uint64_t{1} << 20}}, 1).numerator().size(), (1u << 20) + 1);

    const std::uint64_t half = std::uint64_t{1} << 63;
    EXPECT_THROW((void)hilbert_series(Monomials{{half, half}}, 2), zelk_core::OverflowError);
}

// The recursion against the definition: inclusion-exclusion over all
// subsets, standard-monomial counts, and the degree as the leading
// coefficient of the Hilbert polynomial.
TEST(HilbertSeries, AgreesWithInclusionExclusionOnRandomIdeals) {
    std::mt19937_64 rng(20261212);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + rng() % 5;
        const std::size_t k = rng() % 15;
        const std::uint64_t top = 1 + rng() % 5;
        Monomials gens;
        for (std::size_t i = 0; i < k; ++i) {
            ExponentVector e(n);
            for (auto& x : e) x = rng() % (top + 1);
            gens.push_back(e);
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        const HilbertSeries hs = hilbert_series(gens, n);
        ASSERT_EQ(hs, hilbert_series_by_subsets(gens, n));
        for (std::uint64_t d = 0; d <= 6; ++d) ASSERT_EQ(hilbert_function(hs, d), Integer(standard_monomials(gens, n, d)));

        const std::uint64_t dim = dimension(hs);
        if (hs.terms.empty()) {
            EXPECT_EQ(degree(hs), Integer(0));
            continue;
        }
        // Past the numerator H is a polynomial of degree dim - 1 with leading
        // coefficient degree / (dim - 1)!, which its (dim - 1)-th difference
        // gives; in dimension 0 the degree counts all standard monomials.
        const std::uint64_t far = hs.numerator_degree() + n + 2;
        Integer diff;
        if (dim == 0) {
            for (std::uint64_t d = 0; d <= far; ++d) diff += hilbert_function(hs, d);
        }
        for (std::uint64_t i = 0; i + 1 <= dim; ++i) {
            const Integer term = binomial(dim - 1, i) * hilbert_function(hs, far - i);
            diff += i % 2 ? -term : term;
        }
        EXPECT_EQ(degree(hs), diff);
        EXPECT_GT(degree(hs).sign(), 0);
    }
}

}  // namespace
}  // namespace zelk_poly::groebner::hilbert
