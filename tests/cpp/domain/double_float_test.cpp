#include "domain/double_float.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
    EXPECT_TRUE(std::isnan(inv.hi) && std::isnan(inv.lo));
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

TEST(DoubleFloat, SineReducesOnlyBeyondPi) {
    const DoubleF64 two_pi(6.283185307179586, 2.4492935982947064e-16);
    auto reduced = [&](double x, double k) { return DoubleF64(x) - DoubleF64(k) * two_pi; };
    // The reduction is an ordinary subtraction of k turns; sin of the reduced
    // argument (already within pi) is the same computation, bit for bit.
    for (auto [x, k] : {std::pair{4.0, 1.0}, {-4.0, -1.0}, {100.0, 16.0}}) {
        SCOPED_TRACE(x);
        DoubleF64 direct = DoubleF64(x).sin();
        DoubleF64 via = reduced(x, k).sin();
        expect_same(direct, via.hi, via.lo);
    }
    // 3.0 is below pi and used as it stands.
    DoubleF64 s3 = DoubleF64(3.0).sin();
    EXPECT_NEAR(s3.hi, 0.1411200080598672, 1e-16);
    EXPECT_EQ(DoubleF64(0.0).sin().hi, 0.0);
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
