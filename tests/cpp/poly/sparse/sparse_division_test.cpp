// Exact division, content, primitive part, reduction and S-polynomials.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "sparse_test_util.hpp"

namespace zelk_poly::sparse::test {
namespace {

template <class D>
class SparseDivision : public ::testing::Test {
protected:
    D d = Ring<D>::domain();
    static auto c(std::int64_t v) { return Ring<D>::c(v); }
};
TYPED_TEST_SUITE(SparseDivision, Domains);

using QP = Poly<RationalDomain>;
using ZP = Poly<IntegerDomain>;

TYPED_TEST(SparseDivision, ExactDivisionEdgeCases) {
    using P = Poly<TypeParam>;
    P xy = poly<TypeParam>(2, {{{1, 1}, 1}});
    P y = poly<TypeParam>(2, {{{0, 1}, 1}});
    P p = poly<TypeParam>(2, {{{2, 1}, 3}, {{0, 3}, -1}, {{0, 0}, 5}});
    EXPECT_EQ(p.zero().checked_div_exact(y), p.zero());
    EXPECT_FALSE(p.checked_div_exact(p.zero()).has_value());
    EXPECT_EQ(p.checked_div_exact(p), p.one());
    EXPECT_EQ(xy.checked_div_exact(y), poly<TypeParam>(2, {{{1, 0}, 1}}));
    // x^2 + 1 by x + 1: the remainder 2 is left over.
    EXPECT_FALSE(poly<TypeParam>(1, {{{2}, 1}, {{0}, 1}}).checked_div_exact(poly<TypeParam>(1, {{{1}, 1}, {{0}, 1}})));
    EXPECT_FALSE(y.checked_div_exact(xy).has_value());
}

// Products of random factors divide back exactly, from either side; a
// perturbed product does not.
TYPED_TEST(SparseDivision, ProductsDivideBack) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        auto a = random_poly(rng, 3, 1 + round % 10, 6, this->d);
        auto b = random_poly(rng, 3, 1 + round % 7, 6, this->d);
        if (a.is_zero() || b.is_zero()) continue;
        auto ab = a.mul(b);
        EXPECT_EQ(ab.checked_div_exact(b), a);
        EXPECT_EQ(ab.checked_div_exact(a), b);
        if (b.size() > 1) {
            auto off = ab.add(poly<TypeParam>(3, {{{0, 0, 0}, 1}}, this->d));
            if (!off.is_zero()) {
                auto q = off.checked_div_exact(b);
                if (q) { EXPECT_EQ(q->mul(b), off); }  // only a true quotient may come back
            }
        }
    }
}

TEST(SparseDivision, CoefficientDivisionDependsOnTheDomain) {
    EXPECT_EQ(poly<IntegerDomain>(1, {{{1}, 4}, {{0}, 2}}).checked_div_exact(poly<IntegerDomain>(1, {{{0}, 2}})),
              poly<IntegerDomain>(1, {{{1}, 2}, {{0}, 1}}));
    EXPECT_FALSE(poly<IntegerDomain>(1, {{{1}, 2}}).checked_div_exact(poly<IntegerDomain>(1, {{{0}, 4}})));
    QP half = poly<RationalDomain>(1, {{{1}, 2}}).checked_div_exact(poly<RationalDomain>(1, {{{0}, 4}})).value();
    EXPECT_EQ(half.coeff({1}), Rational(Integer(1), Integer(2)));
    const FiniteField f = gf(7);
    auto p = poly<FiniteField>(2, {{{1, 3}, 2}, {{0, 1}, 5}}, f);
    for (std::int64_t k = 1; k < 7; ++k) {
        auto q = p.checked_div_exact(poly<FiniteField>(2, {{{0, 0}, k}}, f));
        ASSERT_TRUE(q.has_value());
        EXPECT_EQ(q->mul_scalar(f.element(Integer(k))), p);
    }
}

// The leading coefficient comes out positive whatever order the gcd fold
// visits the coefficients in: each polynomial is built in several orders.
TEST(SparsePrimitivePart, SignFollowsTheLeadingCoefficient) {
    struct Case {
        const char* name;
        std::vector<Term> p, expected;
    };
    const std::vector<Case> cases = {
        {"6x + 4y", {{{1, 0}, 6}, {{0, 1}, 4}}, {{{1, 0}, 3}, {{0, 1}, 2}}},
        {"2x + 3 unchanged", {{{1, 0}, 2}, {{0, 0}, 3}}, {{{1, 0}, 2}, {{0, 0}, 3}}},
        {"2x - 2", {{{1, 0}, 2}, {{0, 0}, -2}}, {{{1, 0}, 1}, {{0, 0}, -1}}},
        {"-2x - 4", {{{1, 0}, -2}, {{0, 0}, -4}}, {{{1, 0}, 1}, {{0, 0}, 2}}},
        {"-2x + 3 turns over", {{{1, 0}, -2}, {{0, 0}, 3}}, {{{1, 0}, 2}, {{0, 0}, -3}}},
        {"zero", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZP expected(2);
        for (const Term& t : c.expected) expected.set_term(t.e, Integer(t.c));
        for (int order = 0; order < 8; ++order) {
            ZP p(2);
            for (std::size_t i = 0; i < c.p.size(); ++i) {
                const Term& t = c.p[(i + order) % c.p.size()];
                p.set_term(t.e, Integer(t.c));
            }
            EXPECT_EQ(p.primitive_part(), expected);
        }
    }
}

TEST(SparseRational, ContentAndDivScalar) {
    EXPECT_EQ(QP(2).content(), Rational());
    EXPECT_EQ(poly<RationalDomain>(2, {{{1, 1}, -7}}).content(), Rational(-7));
    auto p = poly<RationalDomain>(2, {{{1, 1}, 3}, {{0, 0}, -5}});
    EXPECT_FALSE(p.content().is_zero());
    EXPECT_TRUE(p.checked_div_exact(QP::from_terms(2, {{{0, 0}, p.content()}})).has_value());
    EXPECT_EQ(p.div_scalar(Rational(1)), p);
    EXPECT_EQ(p.div_scalar(Rational(Integer(1), Integer(2))), p.add(p));
    EXPECT_EQ(panic_text([&] { p.div_scalar(Rational()); }), "div_scalar: cannot invert zero");
}

// Division by a list, written as the plain loop (linear scan for the leading
// term, whole products subtracted): the oracle for reduce's ordered structure.
QP reduce_by_scanning(QP w, const std::vector<QP>& divisors) {
    QP r = w.zero();
    while (!w.is_zero()) {
        const auto [m, c] = *w.leading_term();
        const ExponentVector me = m;
        const Rational ce = c;
        const QP* hit = nullptr;
        for (const QP& g : divisors) {
            if (!g.is_zero() && monomial_divides(g.leading_term()->first, me)) {
                hit = &g;
                break;
            }
        }
        if (!hit) {
            r.set_term(me, ce);
            w.set_term(me, Rational());
            continue;
        }
        ExponentVector shift;
        for (std::size_t i = 0; i < me.size(); ++i) shift.push_back(me[i] - hit->leading_term()->first[i]);
        w = w.sub(hit->mul_monomial(shift).mul_scalar(ce / *hit->leading_coeff()));
    }
    return r;
}

TEST(SparseReduce, WorkedExamples) {
    QP p = poly<RationalDomain>(2, {{{2, 1}, 1}, {{1, 2}, 1}, {{0, 2}, 1}});
    QP g1 = poly<RationalDomain>(2, {{{1, 1}, 1}, {{0, 0}, -1}});
    QP g2 = poly<RationalDomain>(2, {{{0, 2}, 1}, {{0, 0}, -1}});
    std::vector<QP> gs{g1, g2};
    EXPECT_EQ(p.reduce(gs), poly<RationalDomain>(2, {{{1, 0}, 1}, {{0, 1}, 1}, {{0, 0}, 1}}));
    std::vector<QP> sg{g2, g1};
    EXPECT_EQ(p.reduce(sg), poly<RationalDomain>(2, {{{1, 0}, 2}, {{0, 0}, 1}}));
    std::vector<QP> with_zero{p.zero(), g1, p.zero(), g2};
    EXPECT_EQ(p.reduce(with_zero), p.reduce(gs));
    EXPECT_EQ(p.zero().reduce(gs), p.zero());
    EXPECT_EQ(p.reduce({}), p);
}

// The fault of the capped loop: past 10000 steps it dropped the unprocessed
// terms and so reported long reductions as zero.
TEST(SparseReduce, LongReductionsReturnTheWholeRemainder) {
    QP p = poly<RationalDomain>(2, {{{10000, 0}, 1}, {{0, 0}, 1}});
    std::vector<QP> g{poly<RationalDomain>(2, {{{1, 0}, 1}, {{0, 1}, -1}})};
    EXPECT_EQ(p.reduce(g), poly<RationalDomain>(2, {{{0, 10000}, 1}, {{0, 0}, 1}}));

    QP big(3);
    for (std::uint64_t i = 0; i < 20000; ++i) big.set_term({i % 40, (i / 40) % 25, i / 1000}, Rational(Integer(i + 1)));
    ASSERT_EQ(big.size(), 20000u);
    EXPECT_EQ(big.reduce({}), big);
}

TEST(SparseReduce, AgreesWithTheScanningLoop) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        QP p = random_poly<RationalDomain>(rng, 3, 12, 5);
        std::vector<QP> gs;
        for (int k = 0; k < 1 + round % 3; ++k) gs.push_back(random_poly<RationalDomain>(rng, 3, 3, 3));
        QP r = p.reduce(gs);
        EXPECT_EQ(r, reduce_by_scanning(p, gs));
        for (const auto& [e, c] : r.terms()) {
            for (const QP& g : gs) {
                if (!g.is_zero()) { EXPECT_FALSE(monomial_divides(g.leading_term()->first, e)); }
            }
        }
    }
    // A triangular set: x0 - x1^2 - 1, x1 - x2^2 - 1, x2^3 - 2.
    std::vector<QP> tri{poly<RationalDomain>(3, {{{1, 0, 0}, 1}, {{0, 2, 0}, -1}, {{0, 0, 0}, -1}}),
                        poly<RationalDomain>(3, {{{0, 1, 0}, 1}, {{0, 0, 2}, -1}, {{0, 0, 0}, -1}}),
                        poly<RationalDomain>(3, {{{0, 0, 3}, 1}, {{0, 0, 0}, -2}})};
    QP p = random_poly<RationalDomain>(rng, 3, 30, 6);
    QP r = p.reduce(tri);
    EXPECT_EQ(r, reduce_by_scanning(p, tri));
    EXPECT_LE(r.degree_in(0), 0u);
    EXPECT_LE(r.degree_in(1), 0u);
    EXPECT_LE(r.degree_in(2), 2u);
}

TEST(SparseReduce, IntegerAndPrimeFieldInstances) {
    // Over the integers a leading coefficient that does not divide keeps the term.
    ZP p = poly<IntegerDomain>(1, {{{2}, 3}, {{0}, 1}});
    std::vector<ZP> g{poly<IntegerDomain>(1, {{{1}, 2}})};
    EXPECT_EQ(p.reduce(g), p);
    std::vector<ZP> h{poly<IntegerDomain>(1, {{{1}, 1}, {{0}, -1}})};
    EXPECT_EQ(p.reduce(h), poly<IntegerDomain>(1, {{{0}, 4}}));
    const FiniteField f = gf(5);
    auto fp = poly<FiniteField>(1, {{{3}, 1}}, f);
    std::vector<Poly<FiniteField>> fg{poly<FiniteField>(1, {{{1}, 2}, {{0}, 1}}, f)};
    EXPECT_EQ(fp.reduce(fg), poly<FiniteField>(1, {{{0}, 3}}, f));  // x = 2 is the root of 2x + 1
}

TEST(SparseReduce, ExponentOverflowIsAnOverflowError) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    QP p = poly<RationalDomain>(2, {{{1, 1}, 1}});
    std::vector<QP> g{poly<RationalDomain>(2, {{{1, 0}, 1}, {{0, kMax}, 1}})};
    try {
        p.reduce(g);
        ADD_FAILURE() << "no overflow";
    } catch (const zelk_core::OverflowError& e) {
        EXPECT_STREQ(e.what(), "monomial exponent overflow");
    }
}

TEST(SparseSpoly, FractionFreeAndZeroCases) {
    QP f = poly<RationalDomain>(2, {{{2, 1}, 1}, {{0, 0}, -1}});
    QP g = poly<RationalDomain>(2, {{{1, 2}, 1}, {{1, 0}, -1}});
    EXPECT_EQ(f.spoly(g), poly<RationalDomain>(2, {{{2, 0}, 1}, {{0, 1}, -1}}));
    EXPECT_EQ(f.spoly(f.zero()), f.zero());
    EXPECT_EQ(f.zero().spoly(g), f.zero());
    EXPECT_EQ(poly<RationalDomain>(2, {{{1, 0}, 2}}).spoly(poly<RationalDomain>(2, {{{0, 1}, 3}})), f.zero());
    // Not made monic: the leading coefficients multiply in.
    QP f3 = f.mul_scalar(Rational(3));
    EXPECT_EQ(f3.spoly(g), f.spoly(g).mul_scalar(Rational(3)));
}

TEST(SparseSpoly, MonomialLcm) {
    EXPECT_EQ(monomial_lcm({2, 0, 1}, {1, 3, 1}), (ExponentVector{2, 3, 1}));
    EXPECT_EQ(monomial_lcm({2, 0, 1}, {1, 3}), (ExponentVector{2, 3}));
}

}  // namespace
}  // namespace zelk_poly::sparse::test
