#include "domain/double_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/error.hpp"

using zelk_domain::double_float::DoubleF64;
using zelk_domain::double_float::shortest_text;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bitwise identity of both parts (tells -0.0 from 0.0).
void expect_same(DoubleF64 got, double hi, double lo) {
    EXPECT_EQ(std::signbit(got.hi), std::signbit(hi)) << got.hi << " vs " << hi;
    EXPECT_EQ(std::signbit(got.lo), std::signbit(lo)) << got.lo << " vs " << lo;
    EXPECT_EQ(got.hi, hi);
    EXPECT_EQ(got.lo, lo);
}

void expect_user_error(auto&& f, const char* text) {
    try {
        f();
        ADD_FAILURE() << "expected UserError " << text;
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

}  // namespace

TEST(DoubleFloat, ArithmeticCarriesTheRoundingErrors) {
    DoubleF64 third = DoubleF64(1.0) / DoubleF64(3.0);
    // 3 * (1/3) is 1 up to the low part, which a double would lose entirely.
    DoubleF64 back = third * DoubleF64(3.0);
    EXPECT_EQ(back.hi, 1.0);
    EXPECT_LT(std::fabs(back.lo), 1e-31);
    // (1 + 2^-60) - 1 keeps the tiny part exactly.
    DoubleF64 tiny = (DoubleF64(1.0) + DoubleF64(std::ldexp(1.0, -60))) - DoubleF64(1.0);
    expect_same(tiny, std::ldexp(1.0, -60), 0.0);
    // The product error of (1 + 2^-30)^2 is 2^-60, found by the fma.
    double a = 1.0 + std::ldexp(1.0, -30);
    expect_same(DoubleF64(a) * DoubleF64(a), 1.0 + std::ldexp(1.0, -29), std::ldexp(1.0, -60));
    // The unnormalised pair (1, 1) is normalised by any arithmetic.
    expect_same(DoubleF64(1.0, 1.0) + DoubleF64(0.0), 2.0, 0.0);
}

TEST(DoubleFloat, NegationAndAbsoluteValueKeepTheParts) {
    expect_same(-DoubleF64(1.0, 1.0), -1.0, -1.0);
    expect_same(DoubleF64(-1.0, 0.5).abs(), 1.0, -0.5);
    expect_same(DoubleF64(-0.0, 0.0).abs(), -0.0, 0.0);  // -0 is not below zero
}

TEST(DoubleFloat, DivisionFailsOnlyWhenBothPartsAreZero) {
    expect_user_error([] { return DoubleF64(1.0) / DoubleF64(0.0, 0.0); }, "division by zero");
    expect_user_error([] { return DoubleF64(1.0) / DoubleF64(0.0, -0.0); }, "division by zero");
    DoubleF64 q = DoubleF64(1.0) / DoubleF64(0.0, 1.0);  // divides by the zero high part
    EXPECT_FALSE(std::isfinite(q.hi) && std::isfinite(q.lo));
    expect_same(DoubleF64(1.0) / DoubleF64(4.0), 0.25, 0.0);
}

TEST(DoubleFloat, IntegerPower) {
    struct Case { const char* name; DoubleF64 x; std::int64_t n; double hi, lo; };
    const Case cases[] = {
        {"zero exponent", DoubleF64(7.5, 1e-20), 0, 1.0, 0.0},
        {"zero to the zero", DoubleF64(0.0), 0, 1.0, 0.0},
        {"cube", DoubleF64(2.0), 3, 8.0, 0.0},
        {"negative exponent", DoubleF64(2.0), -2, 0.25, 0.0},
        {"most negative exponent", DoubleF64(1.0), INT64_MIN, 1.0, 0.0},
        {"large exponent", DoubleF64(-1.0), INT64_MAX, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same(c.x.powi(c.n), c.hi, c.lo);
    }
    DoubleF64 inv = DoubleF64(0.0).powi(-1);
    EXPECT_EQ(inv.hi, std::numeric_limits<double>::infinity());
    EXPECT_EQ(inv.lo, 0.0);
    // 3^40 exceeds 53 bits: the low part holds the rest exactly.
    DoubleF64 p = DoubleF64(3.0).powi(40);
    EXPECT_EQ(static_cast<unsigned __int128>(p.hi) + static_cast<__int128>(p.lo),
              static_cast<unsigned __int128>(12157665459056928801ULL));
}

TEST(DoubleFloat, ElementaryFunctionsAtTheirExactPoints) {
    expect_same(DoubleF64(0.0).exp(), 1.0, 0.0);
    expect_same(DoubleF64(-0.0, 0.0).exp(), 1.0, 0.0);
    expect_same(DoubleF64(1.0).ln(), 0.0, 0.0);
    expect_same(DoubleF64(0.0).sqrt(), 0.0, 0.0);
    expect_same(DoubleF64(0.0, 5.0).sqrt(), 0.0, 0.0);
    expect_same(DoubleF64(-0.0, 0.0).sqrt(), 0.0, 0.0);
    expect_same(DoubleF64(4.0).sqrt(), 2.0, 0.0);
}

TEST(DoubleFloat, ExponentialScalingIsNotLimited) {
    DoubleF64 big = DoubleF64(50.0).exp();  // scaled by 2^72
    EXPECT_NEAR(big.hi / 5.184705528587072e21, 1.0, 1e-15);
    DoubleF64 small = DoubleF64(-50.0).exp();
    EXPECT_NEAR(small.hi / 1.9287498479639178e-22, 1.0, 1e-15);
    EXPECT_NEAR(DoubleF64(-700.0).exp().hi / 9.85967654375977e-305, 1.0, 1e-15);
}

TEST(DoubleFloat, FailuresCarryTheirTexts) {
    expect_user_error([] { return DoubleF64(-1.0).sqrt(); }, "sqrt of negative number");
    expect_user_error([] { return DoubleF64(0.0).ln(); }, "log of non-positive number");
    expect_user_error([] { return DoubleF64(-2.0).ln(); }, "log of non-positive number");
    // Positive value, but the high part decides.
    expect_user_error([] { return DoubleF64(0.0, 1.0).ln(); }, "log of non-positive number");
    EXPECT_TRUE(std::isnan(DoubleF64(kNaN).ln().hi));
}

TEST(DoubleFloat, SineReducesByExactTurnsBeyondPi) {
    // sin and cos by mpmath at 400 bits, as double-doubles. The one-step
    // reduction by a 107-bit 2 pi went wrong from about 1e15 and left the
    // series' range (NaN at 1e300); the table of 1/(2 pi) bits does not.
    struct Case { double hi, lo, sin_hi, sin_lo, cos_hi, cos_lo; };
    const Case cases[] = {
        {1e+18, 0.0, -0.9929693207404051, 3.852400916903852e-17, 0.11837199021871073, 6.1506723543037805e-18},
        {1e+22, 0.0, -0.8522008497671888, -6.7806825896773284e-18, 0.523214785395139, -4.7143201076575164e-17},
        {-1e+100, 0.0, 0.3806377310050287, -1.2782658365978341e-17, 0.9247242387519338, 1.669232482156043e-17},
        {1e+300, 0.0, -0.8178819121159085, -4.78135837440326e-17, -0.5753861119575491, 2.6770761918787068e-17},
        {1.7976931348623157e+308, 0.0, 0.004961954789184062, -2.5049377676494104e-19, -0.9999876894265599,
         -2.6032890267216748e-17},
        // The low part moves the argument by one radian.
        {1e+18, 1.0, -0.4368970184693521, 2.103032402077739e-17, 0.899511531472827, -2.8026663057783627e-17},
        // Next to whole turns and half turns the remainder cancels.
        {6.283185307179586, 0.0, -2.4492935982947064e-16, 5.9895396194366814e-33, 1.0, -2.999519565323715e-32},
        {3141592.653589793, 0.0, -2.231912181360871e-10, -1.2854748200004568e-26, 1.0, -2.4907159926535212e-20},
        {4.0, 0.0, -0.7568024953079282, -4.892224089158451e-17, -0.6536436208636119, 2.5846614087018284e-17},
    };
    const double tolerance = std::ldexp(1.0, -96);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hi);
        const DoubleF64 x(c.hi, c.lo);
        EXPECT_LE(std::fabs((x.sin() - DoubleF64(c.sin_hi, c.sin_lo)).hi), tolerance);
        EXPECT_LE(std::fabs((x.cos() - DoubleF64(c.cos_hi, c.cos_lo)).hi), tolerance);
    }
    // Within pi the series sees the argument as it stands.
    EXPECT_NEAR(DoubleF64(3.0).sin().hi, 0.1411200080598672, 1e-16);
    EXPECT_EQ(DoubleF64(0.0).sin().hi, 0.0);
    // Non-finite arguments give NaN, as before.
    for (double bad : {kInf, -kInf, kNaN}) EXPECT_TRUE(std::isnan(DoubleF64(bad).sin().hi));
}

TEST(DoubleFloat, DivisorWithoutLowPartKeepsTheOnePartQuotient) {
    // Division by a plain double is the one-step quotient bit for bit; a
    // divisor with a low part gets the extra correction.
    const DoubleF64 xs[] = {DoubleF64(1.0), DoubleF64(-7.25, 1e-17), DoubleF64(1e300, -3e283), DoubleF64(0.0),
                            DoubleF64(kInf), DoubleF64(3.0, kNaN)};
    for (const DoubleF64& x : xs) {
        for (double d : {3.0, -0.1, 1e-300, kInf}) {
            const DoubleF64 want = x.div_double(d);
            for (const DoubleF64& got : {x / DoubleF64(d), x / DoubleF64(d, -0.0)}) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got.hi), std::bit_cast<std::uint64_t>(want.hi));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got.lo), std::bit_cast<std::uint64_t>(want.lo));
            }
        }
    }
    // 1 / (1/3) is 3 to 32 digits; dividing by the high part of 1/3 alone gave 3 + 1.7e-16.
    const DoubleF64 third = DoubleF64(1.0) / DoubleF64(3.0);
    EXPECT_EQ((DoubleF64(1.0) / third).to_string(), "3.0000000000000000000000000000000e0");
    EXPECT_EQ(third.powi(-1).to_string(), "3.0000000000000000000000000000000e0");
    expect_same((DoubleF64(3.0) / DoubleF64(4.0, 0.0)).powi(-2), 16.0 / 9.0, (DoubleF64(16.0) / DoubleF64(9.0)).lo);
}

TEST(DoubleFloat, CosineAndTangentGoThroughTheSine) {
    EXPECT_NEAR(DoubleF64(0.0).cos().hi, 1.0, 1e-30);
    EXPECT_NEAR(DoubleF64(1.0).tan().hi, 1.5574077246549023, 1e-15);
    DoubleF64 c = DoubleF64(1.5707963267948966, 6.123233995736766e-17).cos();  // pi/2 to 107 bits
    EXPECT_LT(std::fabs(c.hi), 1e-31);
}

TEST(DoubleFloat, ComparisonLooksAtTheHighPartForOrdering) {
    DoubleF64 a(1.0, 1e-20), b(1.0, 2e-20);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a >= b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(DoubleF64(0.0) == DoubleF64(-0.0, -0.0));
    EXPECT_FALSE(DoubleF64(kNaN) == DoubleF64(kNaN));
    EXPECT_TRUE(DoubleF64(1.0) < DoubleF64(2.0, -1.0));
}

TEST(DoubleFloat, HashAgreesWithEquality) {
    EXPECT_EQ(DoubleF64(0.0).hash(), DoubleF64(-0.0).hash());
    EXPECT_EQ(DoubleF64(1.0, 0.0).hash(), DoubleF64(1.0, -0.0).hash());
    EXPECT_NE(DoubleF64(1.0, 1e-20).hash(), DoubleF64(1.0, 2e-20).hash());
    EXPECT_NE(DoubleF64(1.0, 2.0).hash(), DoubleF64(2.0, 1.0).hash());
}

TEST(DoubleFloat, PrintedForms) {
    struct Case { DoubleF64 x; const char* text; };
    const Case cases[] = {
        {DoubleF64(3.0), "3"},
        {DoubleF64(-0.0), "-0"},
        {DoubleF64(0.1), "0.1"},
        {DoubleF64(1e6), "1000000"},
        {DoubleF64(-2.5, -0.0), "-2.5"},
        {DoubleF64(kNaN), "NaN"},
        {DoubleF64(kInf), "inf"},
        {DoubleF64(-kInf), "-inf"},
        {DoubleF64(1.0, 1.0), "2.0000000000000000000000000000000e0"},
        {DoubleF64(1.0) / DoubleF64(3.0), "3.3333333333333333333333333333333e-1"},
        {DoubleF64(-1.0) / DoubleF64(3.0), "-3.3333333333333333333333333333333e-1"},
        // hi + lo is exactly 1 - 2^-110: 32 nines round up across the point.
        {DoubleF64(1.0, -std::ldexp(1.0, -110)), "1.0000000000000000000000000000000e0"},
        // 1 + 2^-100 = 1.00000000000000000000000000000078886...: the low part shows.
        {DoubleF64(1.0, std::ldexp(1.0, -100)), "1.0000000000000000000000000000008e0"},
        {DoubleF64(1e300, 1e284), "1.0000000000000001525047602552044e300"},
        {DoubleF64(1.0, -1.0), "0.0000000000000000000000000000000e0"},
        {DoubleF64(-0.0, 5e-324), "4.9406564584124654417656879286822e-324"},
        {DoubleF64(1.0, kNaN), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.x.to_string(), c.text) << c.x.hi << ", " << c.x.lo;
    EXPECT_EQ(shortest_text(1e-7), "0.0000001");
    EXPECT_EQ(shortest_text(123.456), "123.456");
}
