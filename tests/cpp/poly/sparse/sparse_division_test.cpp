// Exact division, content, primitive part, reduction and S-polynomials.
#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "poly/sparse/sparse_packed.hpp"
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
    EXPECT_EQ(p.div(p.zero()), p.zero());
    EXPECT_EQ(p.zero().div(y), p.zero());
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
        EXPECT_EQ(ab.div(a), b);
        if (b.size() > 1) {
            auto off = ab.add(poly<TypeParam>(3, {{{0, 0, 0}, 1}}, this->d));
            EXPECT_EQ(off.sub(off.div(b).mul(b)), off.reduce(std::vector<Poly<TypeParam>>{b}));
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

// terms random terms with exponents below max_exp and coefficients of
// about `bits` bits.
template <class D>
Poly<D> random_wide(std::mt19937_64& rng, const D& d, std::uint64_t n, int terms, std::uint64_t max_exp, int bits) {
    Poly<D> p(d, n);
    for (int k = 0; k < terms; ++k) {
        ExponentVector e;
        for (std::uint64_t i = 0; i < n; ++i) e.push_back(rng() % max_exp);
        const int w = std::min(bits, 62);
        Integer c(static_cast<std::int64_t>(rng() >> (64 - w)) - (std::int64_t{1} << (w - 1)));
        for (int b = 62; b < bits; b += 62) c = c * Integer(static_cast<std::int64_t>(rng() >> 2)) + Integer(1);
        p.append_monomial(d.from_integer(c), e);
    }
    return p;
}

// One divisor goes through the packed heap: the same remainder as the map's
// loop (run here by adding a second divisor whose leading monomial divides
// nothing), over the integers (word and big coefficients, monic or not) and
// modulo a prime, also where the remainder's degrees pass the inputs' (the
// lower variables rise as the first falls) or leave every packing.
template <class D>
void expect_heap_remainders(const D& d) {
    struct Case {
        const char* name;
        std::uint64_t n;
        int terms, divisor_terms;
        std::uint64_t max_exp;
        int bits;
        bool monic;
    };
    const Case kCases[] = {
        {"three variables", 3, 300, 20, 9, 20, false},
        {"monic, five variables", 5, 400, 30, 6, 30, true},
        {"62-bit coefficients: three words", 3, 300, 20, 9, 62, false},
        {"big coefficients", 4, 200, 15, 7, 150, false},
        {"one variable", 1, 300, 25, 400, 20, true},
    };
    std::mt19937_64 rng(31);
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        using P = Poly<D>;
        const P p = random_wide(rng, d, k.n, k.terms, k.max_exp, k.bits);
        P g = random_wide(rng, d, k.n, k.divisor_terms, k.max_exp, k.bits);
        if (k.monic) g.set_term(g.leading_term()->first, d.one());
        ExponentVector far(k.n, 0);
        far[0] = 100000;
        const std::vector<P> one{g}, two{g, P(d, k.n).add(P(d, k.n).one().mul_monomial(far))};
        const P r = p.reduce(one);
        EXPECT_EQ(r, p.reduce(two));
        // div forms the quotient of the same steps: p = q g + r.
        EXPECT_EQ(p.sub(p.div(g).mul(g)), r);
        // Over the integers a term lc(g) does not divide stays.
        if (!k.monic && std::is_same_v<D, IntegerDomain>) continue;
        for (const auto& [e, c] : r.terms()) EXPECT_FALSE(monomial_divides(g.leading_term()->first, e));
        EXPECT_TRUE(p.sub(r).checked_div_exact(g).has_value());
    }
    // Terms up to x^40 by x - y^9 z^3 - 1: the remainder reaches y^367; with
    // y^(2^40) in g it passes 2^45, beyond the fields of one word for five
    // variables, and the loop answers.
    for (const std::uint64_t top : {std::uint64_t{9}, std::uint64_t{1} << 40}) {
        SCOPED_TRACE(top);
        Poly<D> p(d, 5), g(d, 5);
        for (std::uint64_t k = 0; k < 300; ++k) p.set_term({40 - k % 40, k % 7 + 1, k % 5, k % 3, k % 2}, d.one());
        g.set_term({1, 0, 0, 0, 0}, d.one());
        g.set_term({0, top, 3, 0, 0}, d.from_integer(Integer(-1)));
        g.set_term({0, 0, 0, 0, 0}, d.from_integer(Integer(-1)));
        const Poly<D> r = p.reduce(std::vector<Poly<D>>{g});
        EXPECT_EQ(r.degree_in(0), 0u);
        EXPECT_EQ(p.sub(p.div(g).mul(g)), r);
        EXPECT_TRUE(p.sub(r).checked_div_exact(g).has_value());
    }
}

TEST(SparseReduce, OneDivisorByTheHeap) {
    expect_heap_remainders(IntegerDomain{});
    expect_heap_remainders(gf(1000003));
}

// A dividend that is a kernel's list (a b + c, in order) is read where it is,
// in its own packing for an exact quotient and field by field into the
// remainder's: the same quotients and remainders as from the same terms in
// a map, which are packed and sorted afresh. One word and two (fourteen
// variables), coefficients of one word and past it.
TEST(SparseReduce, ListedDividendsReadInPlace) {
    struct Case {
        const char* name;
        std::uint64_t n;
        int terms;
        std::uint64_t max_exp;
        int bits;
    };
    const Case kCases[] = {
        {"one word", 4, 60, 9, 30},
        {"one word, 150-bit coefficients", 3, 50, 8, 150},
        {"two words", 14, 40, 30, 20},
        {"two words, 62-bit coefficients", 14, 40, 30, 62},
    };
    std::mt19937_64 rng(41);
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const IntegerDomain d;
        const ZP a = random_wide(rng, d, k.n, k.terms, k.max_exp, k.bits);
        ZP b = random_wide(rng, d, k.n, k.terms, k.max_exp, k.bits);
        const ZP c = random_wide(rng, d, k.n, k.terms / 2, k.max_exp + 3, k.bits);
        const ZP ab = a.mul(b), abc = ab.add(c);
        ZP ab_map = ZP::from_map(d, k.n, ab.terms()), abc_map = ZP::from_map(d, k.n, abc.terms());
        EXPECT_EQ(ab.checked_div_exact(a), b);
        EXPECT_EQ(ab.div(a), b);
        EXPECT_EQ(ab_map.div(a), b);
        EXPECT_FALSE(abc.checked_div_exact(a).has_value());
        const std::vector<ZP> one{a};
        const ZP r = abc.reduce(one), q = abc.div(a);
        EXPECT_EQ(r, abc_map.reduce(one));
        EXPECT_EQ(q, abc_map.div(a));
        EXPECT_EQ(abc.sub(q.mul(a)), r);
    }
}

TEST(SparseReduce, OneDivisorStopsOnTheHostAndTheBudget) {
    std::mt19937_64 rng(37);
    const ZP p = random_wide(rng, IntegerDomain{}, 4, 20000, 40, 20);
    ZP g = random_wide(rng, IntegerDomain{}, 4, 40, 40, 20);
    g.set_term(g.leading_term()->first, Integer(1));
    const std::vector<ZP> one{g};
    const ZP pg = p.mul(g);  // div stops below lm(g): a long quotient keeps it going
    {
        zelk_core::interrupt::Scope host([] { return true; });
        EXPECT_THROW(p.reduce(one), zelk_core::interrupt::Interrupted);
        EXPECT_THROW(pg.div(g), zelk_core::interrupt::Interrupted);
    }
    struct Restore {
        ~Restore() { zelk_poly::sparse_packed::set_product_memory_budget(0); }
    } restore;
    zelk_poly::sparse_packed::set_product_memory_budget(20000);
    // The error names the operation that ran out, not the product.
    const char* kDivision = "sparse polynomial division needs more than its memory budget of 20000 bytes";
    try {
        (void)p.reduce(one);
        ADD_FAILURE() << "no MemoryBudgetError";
    } catch (const zelk_core::MemoryBudgetError& e) {
        EXPECT_STREQ(e.what(), kDivision);
    }
    // An exact quotient far longer than its dividend: (x^2000 - 1) h by
    // x - 1 has 2000 times h's terms.
    ZP h(2), xn(2), x1(2);
    for (std::uint64_t k = 0; k < 300; ++k) h.set_term({0, k}, Integer(1));
    xn.set_term({2000, 0}, Integer(1));
    xn.set_term({0, 0}, Integer(-1));
    x1.set_term({1, 0}, Integer(1));
    x1.set_term({0, 0}, Integer(-1));
    zelk_poly::sparse_packed::set_product_memory_budget(0);
    const ZP long_quotient = xn.mul(h);
    zelk_poly::sparse_packed::set_product_memory_budget(20000);
    for (auto call : {+[](const ZP& a, const ZP& b) { (void)a.div(b); },
                      +[](const ZP& a, const ZP& b) { (void)a.checked_div_exact(b); }}) {
        try {
            call(long_quotient, x1);
            ADD_FAILURE() << "no MemoryBudgetError";
        } catch (const zelk_core::MemoryBudgetError& e) {
            EXPECT_STREQ(e.what(), kDivision);
        }
    }
}

// A few reduction steps on coefficients of thousands of words take
// milliseconds each: the host is asked by the work done, not only once per
// thousands of steps.
TEST(SparseReduce, BigCoefficientsAskTheHostWithinFewSteps) {
    const Integer big = Integer(3).pow_u32(40000);  // ~63,000 bits
    ZP p(IntegerDomain{}, 2);
    for (std::uint64_t i = 0; i < 6; ++i) p.set_term({i, 6 - i}, big + Integer(static_cast<std::int64_t>(i)));
    const std::vector<ZP> two{poly<IntegerDomain>(2, {{{1, 0}, 1}, {{0, 0}, 7}}),
                              poly<IntegerDomain>(2, {{{0, 1}, 1}, {{0, 0}, -5}})};
    static int asked;
    asked = 0;
    {
        zelk_core::interrupt::Scope host([] {
            ++asked;
            return false;
        });
        (void)p.reduce(two);
    }
    EXPECT_GT(asked, 0);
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
    // Over the integers, with enough terms for the packed heap: it leaves
    // the overflow to the loop.
    ZP zp(2), zg(2);
    for (std::uint64_t k = 0; k < 300; ++k) zp.set_term({1, k}, Integer(1));
    zg.set_term({1, 0}, Integer(1));
    zg.set_term({0, kMax}, Integer(1));
    EXPECT_THROW(zp.reduce(std::vector<ZP>{zg}), zelk_core::OverflowError);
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
