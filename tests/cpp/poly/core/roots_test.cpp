// Real-root isolation: every distinct real root exactly once, descending, in
// intervals whose exact dyadic ends are checked by evaluating f directly.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "dense_test_util.hpp"
#include "poly/core/roots.hpp"
#include "poly/core/roots/bisection.hpp"
#include "poly/core/roots/locator.hpp"

namespace zelk_poly::test {
namespace {

using zelk_poly::roots::RootInterval;

// Builds num / 2^k as an exact Rational, the form in which a RootInterval stores its exact ends
// (lo_num or hi_num over 2^exponent). For example, num -4 and k 36 give -2^-34.
Rational dyadic(const Integer& num, std::uint32_t k) {
    Integer den(1);
    den <<= k;
    return Rational(num, den);
}

// Uses Horner's rule in exact rationals from the top coefficient down, so the sign is exact even
// where the double ends lo and hi are rounded. For example, x^2 - 2 at 3/2 gives v = 1, then 3/2,
// then 9/4 - 2 = 1/4, so the sign is +1.
int sign_at(const QPoly& f, const Rational& x) {
    Rational v;
    for (std::size_t i = f.coeffs.size(); i-- > 0;) v = v * x + f.coeffs[i];
    return v.sign();
}

// f square-free with simple roots: each interval (lo, hi] brackets a sign
// change of f (or ends on a root), the intervals are disjoint and descending.
void expect_isolating(const QPoly& f, const std::vector<RootInterval>& roots) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE("interval " + std::to_string(i));
        const RootInterval& r = roots[i];
        const Rational lo = dyadic(r.lo_num, r.exponent), hi = dyadic(r.hi_num, r.exponent);
        ASSERT_LT(lo, hi);
        const int s_lo = sign_at(f, lo), s_hi = sign_at(f, hi);
        // A root exactly on hi makes s_hi zero, and that is accepted. Otherwise lo must not be a
        // root and must have the opposite sign to hi, so f changes sign inside (lo, hi].
        EXPECT_TRUE(s_hi == 0 || (s_lo != 0 && s_lo != s_hi));
        if (i > 0) {
            // The intervals are half-open, so disjoint descending cells may share an end. The next
            // hi may equal the previous lo but never exceed it.
            EXPECT_LE(hi, dyadic(roots[i - 1].lo_num, roots[i - 1].exponent));
        }
        // This checks only the double ends, which are rounded. It asks for lo <= hi, not lo < hi.
        EXPECT_LE(r.lo, r.hi);
    }
}

// The intervals are cells of the bisection grid of (-B, B], B the Cauchy
// bound ceil(max |a_i| / |a_n| + 1): numerator width 2B, aligned, at the
// first level narrower than 1e-10 (deeper only where roots crowd: min_level).
void expect_grid_cells(const QPoly& f, const std::vector<RootInterval>& roots, bool first_level = true) {
    // m is the largest absolute value among the non-leading coefficients. The integer division
    // followed by the increment is the ceiling of the positive bound. For (x-1)(x-2)(x-3) = x^3 -
    // 6x^2 + 11x - 6 this gives m = 11, bound 12 and b = 12.
    Rational m;
    for (std::size_t i = 0; i + 1 < f.coeffs.size(); ++i) m = std::max(m, f.coeffs[i].abs());
    const Rational bound = m / f.coeffs.back().abs() + Rational(1);
    Integer b = bound.numer() / bound.denom();
    if (Rational(b) != bound) b += Integer(1);
    const Integer w = b + b;
    // Reading bits() as the bit length, 2^level is the first power of two above w * 10^10, so the
    // cell width w / 2^level is just below 1e-10. For x^3 - x, b = 2 and w = 4, so 4e10 needs 36
    // bits and the cell width is 2^-34. That is the -2^-34 that the SmallCases test expects.
    const std::uint64_t level = (w * Integer(10000000000LL)).bits();
    for (const RootInterval& r : roots) {
        // Cells at every depth have numerator width w. Only the exponent changes, so the width is
        // w / 2^exponent.
        EXPECT_EQ(r.hi_num - r.lo_num, w);
        Integer shift(1);
        shift <<= r.exponent;
        // Alignment means lo + B is a multiple of the cell width. With lo = lo_num / 2^exponent,
        // that becomes lo_num + b * 2^exponent ≡ 0 mod w. For the cell (-2^-34, 0] of x^3 - x:
        // lo_num = -4, and -4 + 2 * 2^36 is divisible by 4.
        EXPECT_TRUE((r.lo_num + b * shift).mod_floor(w).is_zero());
        if (first_level) EXPECT_EQ(r.exponent, level);
        else EXPECT_GE(r.exponent, level);
    }
}

// Uses the same half-open convention as the bisection: a root on a grid point belongs to the cell
// it ends.
bool contains(const RootInterval& r, const Rational& x) {
    return dyadic(r.lo_num, r.exponent) < x && x <= dyadic(r.hi_num, r.exponent);
}

// The product is monic, so the Cauchy bound in expect_grid_cells reduces to the largest absolute
// lower coefficient plus one.
QPoly product_of_roots(std::initializer_list<std::int64_t> roots) {
    QPoly f = qpoly(Coeffs{1});
    for (std::int64_t r : roots) f = f * qpoly(Coeffs{-r, 1});
    return f;
}

TEST(RealRoots, SmallCases) {
    auto roots = qpoly(Coeffs{-2, 0, 1}).isolate_real_roots();
    ASSERT_EQ(roots.size(), 2u);
    // The cells are reported in descending order, so the positive root sqrt 2 comes first.
    EXPECT_LT(roots[0].lo, std::sqrt(2.0));
    EXPECT_GE(roots[0].hi, std::sqrt(2.0));
    EXPECT_LT(roots[0].hi - roots[0].lo, 1e-10);
    EXPECT_LT(roots[1].lo, -std::sqrt(2.0));
    EXPECT_GE(roots[1].hi, -std::sqrt(2.0));

    roots = qpoly(Coeffs{0, -1, 0, 1}).isolate_real_roots();  // x^3 - x
    ASSERT_EQ(roots.size(), 3u);
    // Here B = 2 and the grid points are -2 + k * 2^-34. The roots 1 and 0 both lie on grid
    // points, so each ends its cell exactly.
    EXPECT_EQ(roots[0].hi, 1.0);
    EXPECT_EQ(roots[1].lo, -std::ldexp(1.0, -34));
    EXPECT_EQ(roots[1].hi, 0.0);
    EXPECT_LT(roots[2].lo, -1.0);
    EXPECT_GE(roots[2].hi, -1.0);

    // No real roots, a nonzero constant and the zero polynomial all give an empty list.
    EXPECT_TRUE(qpoly(Coeffs{1, 0, 1}).isolate_real_roots().empty());
    EXPECT_TRUE(qpoly(Coeffs{5}).isolate_real_roots().empty());
    EXPECT_TRUE(qpoly(Coeffs{}).isolate_real_roots().empty());

    roots = qpoly(Coeffs{-1, 1}).isolate_real_roots();
    ASSERT_EQ(roots.size(), 1u);
    // Here m = 1 and B = 2, so the root 1 is a grid point and ends its cell.
    EXPECT_EQ(roots[0].hi, 1.0);

    // a root on a bisection point belongs to the left half: it ends its interval
    roots = qpoly(std::vector<Rational>{Rational(-1, 4), 0, 1}).isolate_real_roots();
    // For x^2 - 1/4, m = 1/4, the bound is 5/4 and b = 2. The roots +-1/2 are grid points of (-2,
    // 2], so each one is the hi of its cell.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].hi, 0.5);
    EXPECT_EQ(roots[1].hi, -0.5);

    // degree drops of two and a negative leading coefficient in a divisor
    QPoly f = qpoly(Coeffs{-2, -3, 4, 5, 5, 2});
    // For this f, m = 5 and the leading coefficient is 2, so the bound is 7/2, b = 4 and w = 8.
    roots = f.isolate_real_roots();
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_NEAR(roots[0].hi, 0.63449, 1e-5);
    EXPECT_NEAR(roots[1].hi, -0.47543, 1e-5);
    EXPECT_NEAR(roots[2].hi, -1.88164, 1e-5);
    expect_isolating(f, roots);
    expect_grid_cells(f, roots);
}

TEST(RealRoots, RepeatedRootsAreReportedOnce) {
    // x^4 + x^2: the double root 0 sits on the first midpoint
    auto roots = qpoly(Coeffs{0, 0, 1, 0, 1}).isolate_real_roots();
    ASSERT_EQ(roots.size(), 1u);
    // The polynomial has only one distinct real root, 0. The factor x^2 + 1 contributes no real
    // roots.
    EXPECT_TRUE(contains(roots[0], Rational(0)));
    // (x - 1)^3 (x + 2)^2 (x^2 + 1)
    QPoly f = qpoly(Coeffs{-1, 1}).pow(3) * qpoly(Coeffs{2, 1}).pow(2) * qpoly(Coeffs{1, 0, 1});
    roots = f.isolate_real_roots();
    // The multiplicities 3 and 2 collapse to one interval each, and the factor x^2 + 1 adds
    // nothing.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_TRUE(contains(roots[0], Rational(1)));
    EXPECT_TRUE(contains(roots[1], Rational(-2)));
}

TEST(RealRoots, WilkinsonW20) {
    QPoly w = product_of_roots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    auto roots = w.isolate_real_roots();
    ASSERT_EQ(roots.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        // Descending order puts the root 20 - i at index i.
        EXPECT_TRUE(contains(roots[i], Rational(20 - i))) << i;
        EXPECT_LT(roots[i].hi - roots[i].lo, 1e-10);
    }
    expect_isolating(w, roots);
    expect_grid_cells(w, roots);
}

TEST(RealRoots, ChebyshevT40) {
    QPoly t0 = qpoly(Coeffs{1}), t1 = qpoly(Coeffs{0, 1});
    for (int n = 2; n <= 40; ++n) {
        // Uses the recurrence T_n = 2x T_(n-1) - T_(n-2). After the loop, t1 holds T_40.
        QPoly t2 = qpoly(Coeffs{0, 2}) * t1 - t0;
        t0 = std::move(t1);
        t1 = std::move(t2);
    }
    auto roots = t1.isolate_real_roots();
    ASSERT_EQ(roots.size(), 40u);
    for (int j = 1; j <= 40; ++j) {  // cos((2j - 1) pi / 80), descending
        const double r = std::cos((2 * j - 1) * M_PI / 80);
        // The double ends carry a 1e-12 slack because r itself is a rounded cosine.
        EXPECT_LT(roots[j - 1].lo, r + 1e-12) << j;
        EXPECT_GT(roots[j - 1].hi, r - 1e-12) << j;
    }
    expect_isolating(t1, roots);
    expect_grid_cells(t1, roots);
}

TEST(RealRoots, RootsCloserThanAnyFixedWidthAreSeparated) {
    struct Case { const char* name; QPoly f; std::size_t count; };
    // x^n - 2 (a x - 1)^2 has two roots about 2 a^(-(n+2)/2) apart near 1/a.
    auto mignotte = [](int n, std::int64_t a) {
        // xn is the coefficient vector of x^n.
        Coeffs xn(n + 1);
        xn[n] = 1;
        // The roots crowd below the 1e-10 grid width. The cells therefore come from deeper levels,
        // which is why expect_grid_cells gets first_level false.
        return qpoly(xn) - qpoly(Coeffs{-1, a}).pow(2).mul_scalar(Rational(2));
    };
    const Case cases[] = {
        {"x^6 - 2(1000x - 1)^2, 1.4e-12 apart", mignotte(6, 1000), 4},
        {"x^5 - 2(10000x - 1)^2, 1.4e-14 apart", mignotte(5, 10000), 3},
        {"x^8 - 2(100x - 1)^2", mignotte(8, 100), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto roots = c.f.isolate_real_roots();
        ASSERT_EQ(roots.size(), c.count);
        expect_isolating(c.f, roots);
        expect_grid_cells(c.f, roots, false);
    }
}

TEST(RealRoots, RootsOnCellEndsAndSharingTheCellOfZero) {
    // B = 12 for (x - 1)(x - 2)(x - 3): the root 3 is a grid point and ends its cell.
    QPoly f = product_of_roots({1, 2, 3});
    auto roots = f.isolate_real_roots();
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0].hi, 3.0);
    EXPECT_TRUE(contains(roots[1], Rational(2)));
    EXPECT_TRUE(contains(roots[2], Rational(1)));
    expect_isolating(f, roots);
    expect_grid_cells(f, roots);

    struct Case { const char* name; QPoly f; std::vector<Rational> roots; };  // roots descending
    // tiny is -1e-11, well inside the first-level cell that ends at 0.
    const Rational tiny(Integer(-1), Integer(100000000000LL));
    const Case cases[] = {
        // -1e-11 shares the final cell (-2B, 0] of the root 0: bisection goes deeper
        {"x (10^11 x + 1)", qpoly(Coeffs{0, 1}) * qpoly(Coeffs{1, 100000000000LL}), {Rational(0), tiny}},
        {"x^3 (10^11 x + 1)(x - 5)", qpoly(Coeffs{0, 0, 0, 1}) * qpoly(Coeffs{1, 100000000000LL}) * qpoly(Coeffs{-5, 1}),
         {Rational(5), Rational(0), tiny}},
        // complex roots: Descartes' bound counts more than there are
        {"(x^2 + 1)(x - 3)(x + 2)(2x - 1)", qpoly(Coeffs{1, 0, 1}) * product_of_roots({3, -2}) * qpoly(Coeffs{-1, 2}),
         {Rational(3), Rational(1, 2), Rational(-2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        roots = c.f.isolate_real_roots();
        ASSERT_EQ(roots.size(), c.roots.size());
        for (std::size_t i = 0; i < roots.size(); ++i) {
            EXPECT_TRUE(contains(roots[i], c.roots[i])) << i;
        }
        expect_isolating(c.f, roots);
        expect_grid_cells(c.f, roots, false);
    }
}

TEST(RealRoots, HugeAndTinyCoefficientsKeepAnExactBound) {
    // Builds 10^1000 from a decimal string. Integer::from_decimal returns a value that is
    // dereferenced here.
    Integer big = *Integer::from_decimal("1" + std::string(1000, '0'));  // 10^1000
    const Rational b(big);
    struct Case { const char* name; QPoly f; std::vector<Rational> roots; };  // roots descending
    const Case cases[] = {
        {"(10^1000 x - 1)(x - 2)(x + 3)",
         qpoly(std::vector<Rational>{-1, b}) * qpoly(Coeffs{-2, 1}) * qpoly(Coeffs{3, 1}),
         {Rational(2), Rational(Integer(1), big), Rational(-3)}},
        {"x - 10^1000", qpoly(std::vector<Rational>{-b, 1}), {b}},
        {"x / 10^1000 - 1", qpoly(std::vector<Rational>{-1, Rational(Integer(1), big)}), {b}},
        {"x / 10^30 - 1 (leading coefficient below 1e-10)",
         qpoly(std::vector<Rational>{-1, Rational(Integer(1), *Integer::from_decimal("1" + std::string(30, '0')))}),
         {Rational(*Integer::from_decimal("1" + std::string(30, '0')))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto roots = c.f.isolate_real_roots();
        ASSERT_EQ(roots.size(), c.roots.size());
        for (std::size_t i = 0; i < roots.size(); ++i) {
            EXPECT_TRUE(contains(roots[i], c.roots[i])) << i;
            // The exact bound can be far outside the double range, yet the rounded ends must still
            // be numbers rather than NaN.
            EXPECT_FALSE(std::isnan(roots[i].lo) || std::isnan(roots[i].hi));
        }
        expect_isolating(c.f, roots);
    }
    // x^2 - 10^1000: roots +-10^500, beyond the double range
    auto roots = qpoly(std::vector<Rational>{-b, 0, 1}).isolate_real_roots();
    ASSERT_EQ(roots.size(), 2u);
    // The roots +-10^500 cannot be represented as doubles, so the outer double ends saturate to
    // plus and minus infinity.
    EXPECT_EQ(roots[0].hi, INFINITY);
    EXPECT_EQ(roots[1].lo, -INFINITY);
}

TEST(RealRoots, NumericCellsAreTheBisectionsCells) {
    // The numeric locator answers only with cells it proved; they must be the
    // bisection's own, bit for bit, and it must answer on the usual inputs.
    namespace detail = zelk_poly::roots::detail;
    // std::bit_cast compares the doubles bit for bit. Values that compare equal, such as 0.0 and
    // -0.0, therefore still count as different.
    auto same = [](const RootInterval& a, const RootInterval& b) {
        return std::bit_cast<std::uint64_t>(a.lo) == std::bit_cast<std::uint64_t>(b.lo) &&
               std::bit_cast<std::uint64_t>(a.hi) == std::bit_cast<std::uint64_t>(b.hi) && a.lo_num == b.lo_num &&
               a.hi_num == b.hi_num && a.exponent == b.exponent;
    };
    // When located is true, the locator must answer. When it is false, it may decline, but any
    // answer it gives is still compared.
    struct Case { std::string name; QPoly f; bool located; };
    std::vector<Case> cases = {
        {"W20", product_of_roots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}), true},
        {"x^3 (x - 5)(2x + 1)", qpoly(Coeffs{0, 0, 0, 1}) * product_of_roots({5}) * qpoly(Coeffs{1, 2}), true},
        {"(x - 1)(x - 2)(x - 3), a root on a cell end", product_of_roots({1, 2, 3}), true},
        {"(x^2 + 1)(x - 3)(x + 2)(2x - 1)", qpoly(Coeffs{1, 0, 1}) * product_of_roots({3, -2}) * qpoly(Coeffs{-1, 2}),
         true},
        {"x^5 - 2(10000x - 1)^2, roots 1.4e-14 apart",
         qpoly(Coeffs{0, 0, 0, 0, 0, 1}) - qpoly(Coeffs{-1, 10000}).pow(2).mul_scalar(Rational(2)), false},
        {"(x - 1)^3 (x + 2)^2", qpoly(Coeffs{-1, 1}).pow(3) * qpoly(Coeffs{2, 1}).pow(2), false},
    };
    std::mt19937_64 rng(13);
    for (int degree : {3, 8, 20, 45}) {
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<Rational> c;
            for (int i = 0; i <= degree; ++i) {
                // Numerators run from -1000 to 1000 and denominators from 1 to 7.
                c.emplace_back(Integer(static_cast<std::int64_t>(rng() % 2001) - 1000), Integer(1 + rng() % 7));
            }
            // A zero leading coefficient would lower the degree, so it is replaced by 1.
            if (c.back().is_zero()) c.back() = Rational(1);
            cases.push_back({"random degree " + std::to_string(degree), qpoly(c), true});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three routes share one square-free Sturm sequence. The locator receives the
        // distinct-root count as a callback rather than as a value.
        const std::vector<QPoly> seq = detail::squarefree_sturm_sequence(c.f);
        const std::vector<RootInterval> bisected = detail::bisected_roots(c.f, seq);
        const auto located = detail::located_roots(c.f, [&] { return detail::distinct_real_roots(seq); });
        if (c.located) { EXPECT_TRUE(located.has_value()); }
        if (!located) continue;
        ASSERT_EQ(located->size(), bisected.size());
        for (std::size_t i = 0; i < bisected.size(); ++i) EXPECT_TRUE(same((*located)[i], bisected[i])) << i;
        // isolate_real_roots must return the same cells, whichever route it takes.
        std::vector<RootInterval> public_result = c.f.isolate_real_roots();
        ASSERT_EQ(public_result.size(), bisected.size());
        for (std::size_t i = 0; i < bisected.size(); ++i) EXPECT_TRUE(same(public_result[i], bisected[i])) << i;
    }
}

TEST(RealRoots, SturmSequenceAndCounters) {
    QPoly f = qpoly(Coeffs{0, -1, 0, 1});  // x^3 - x
    auto seq = f.sturm_sequence();
    ASSERT_EQ(seq.size(), 4u);
    // seq[1] is f' = 3x^2 - 1.
    EXPECT_EQ(seq[1], qpoly(Coeffs{-1, 0, 3}));
    EXPECT_EQ(seq.back().degree(), 0);
    EXPECT_EQ(zelk_poly::roots::count_sign_changes_at_infinity(seq, true), 3u);
    // The two counts differ by 3, the number of real roots -1, 0 and 1.
    EXPECT_EQ(zelk_poly::roots::count_sign_changes_at_infinity(seq, false), 0u);
    // One root, the root 1, lies above 0.5.
    EXPECT_EQ(zelk_poly::roots::count_sign_changes(seq, 0.5), 1u);
    zelk_poly::roots::ExactSturm exact(seq);
    // count_at takes a dyadic point num / 2^k, so (1, 1) is 1/2, matching the double count above.
    EXPECT_EQ(exact.count_at(Integer(1), 1), 1u);   // at 1/2
    // All three roots lie above -3/2.
    EXPECT_EQ(exact.count_at(Integer(-3), 1), 3u);  // at -3/2
    EXPECT_TRUE(qpoly(Coeffs{}).sturm_sequence().empty());
    // A nonzero constant gives a sequence of that constant alone.
    EXPECT_EQ(qpoly(Coeffs{4}).sturm_sequence().size(), 1u);

    using zelk_poly::roots::coeff_value;
    EXPECT_EQ(coeff_value(Rational(-7)), -7.0);
    EXPECT_EQ(coeff_value(Rational(1, 4)), 0.25);
    // coeff_value rounds to double: 10^-400 underflows to 0.0, and 10^400 overflows to infinity on
    // the next line.
    EXPECT_EQ(coeff_value(Rational(Integer(1), *Integer::from_decimal("1" + std::string(400, '0')))), 0.0);
    EXPECT_EQ(coeff_value(Rational(*Integer::from_decimal("1" + std::string(400, '0')))), INFINITY);
}

}  // namespace
}  // namespace zelk_poly::test
