/*
 * Checks Rational through its public operations and writes each expected value out by hand. It
 * covers construction with reduction and sign normalisation, the panics for a zero denominator and
 * for division by zero, and in-place and value arithmetic. It also covers powers, exact square
 * roots, UserError refusals of oversized results, and parsing and hashing. Each test builds its
 * own values, so no test depends on another's state.
 */
#include "domain/rational.hpp"

#include <gtest/gtest.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/error.hpp"
#include "domain/rational_sqrt.hpp"

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

TEST(Rational, ConstructionReducesAndNormalisesSign) {
    // Each case gives the raw parts, the reduced parts and the text expected. For example, 6/-4
    // divides by gcd 2 to 3/-2, then the sign moves up to give -3/2.
    struct Case { std::int64_t n, d; std::int64_t num, den; const char* text; };
    const Case kCases[] = {
        {6, -4, -3, 2, "-3/2"}, {-4, -2, 2, 1, "2"}, {0, -7, 0, 1, "0"},
        {2, -4, -1, 2, "-1/2"}, {0, 5, 0, 1, "0"}, {-3, 4, -3, 4, "-3/4"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        Rational r(c.n, c.d);
        EXPECT_EQ(r.numer(), c.num);
        EXPECT_EQ(r.denom(), c.den);
        EXPECT_EQ(r.to_string(), c.text);
    }
    // The most negative denominator: its sign moves to the numerator.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Negating kMin does not fit in int64, so the expected denominator is built as -Integer(kMin),
    // which is 2^63 as a big integer.
    Rational m(1, kMin);
    EXPECT_EQ(m.numer(), -1);
    EXPECT_EQ(m.denom(), -Integer(kMin));
    // kMin/kMin must reduce to 1 even though neither part can be negated within int64.
    EXPECT_EQ(Rational(kMin, kMin), 1);
}

TEST(Rational, ZeroDenominatorPanicsWithItsText) {
    try {
        // Constructing the temporary must throw; reaching FAIL means it did not.
        Rational(1, 0);
        FAIL();
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "denominator == 0");
    }
    // Zero over zero is refused as well rather than reduced; only the exception type is checked
    // here.
    EXPECT_THROW(Rational(Integer(0), Integer(0)), zelk_core::Panic);
}

TEST(Rational, DivisionByZeroIsAnExceptionNotAnAbort) {
    // Unary plus turns each captureless lambda into a plain function pointer, so the initializer
    // list has a single element type.
    for (auto op : {+[] { return Rational(1, 2) / Rational(); }, +[] { return Rational().inv(); },
                    +[] { return Rational().pow(-1); },
                    +[] { Rational x(1); x /= Rational(); return x; }}) {
        try {
            op();
            FAIL();
        } catch (const zelk_core::Panic& e) {
            EXPECT_STREQ(e.what(), "division by zero");
        }
    }
}

TEST(Rational, AddInPlace) {
    struct Case { Rational a, b; const char* sum; };
    const Case kCases[] = {
        {Rational(1, 2), Rational(1, 3), "5/6"},
        {Rational(1, 2), Rational(1, 2), "1"},
        {Rational(1, 2), Rational(-1, 2), "0"},
        {Rational(1, 6), Rational(1, 10), "4/15"},  // lcm of the denominators, then reduced
    };
    for (const Case& c : kCases) {
        Rational a = c.a;
        a += c.b;
        EXPECT_EQ(a.to_string(), c.sum);
        // The denominator stays positive after every sum, including sums that cancel.
        EXPECT_EQ(a.denom() > 0, true);
    }
    Rational zero(1, 2);
    zero += Rational(-1, 2);
    // A sum that cancels is normalised to 0/1, not left over the old denominator 2.
    EXPECT_EQ(zero.denom(), 1);
}

TEST(Rational, Arithmetic) {
    const Rational a(3, 4), b(-5, 6);
    EXPECT_EQ(a + b, Rational(-1, 12));
    EXPECT_EQ(a - b, Rational(19, 12));
    EXPECT_EQ(a * b, Rational(-5, 8));
    EXPECT_EQ(a / b, Rational(-9, 10));
    EXPECT_EQ(-b, Rational(5, 6));
    EXPECT_EQ(b.inv(), Rational(-6, 5));
    EXPECT_EQ(b.abs(), Rational(5, 6));
    EXPECT_LT(b, a);
    EXPECT_LT(Rational(1, 3), Rational(1, 2));
    EXPECT_TRUE(Rational(4, 2).is_integer());
    EXPECT_FALSE(a.is_integer());
    EXPECT_EQ(Rational::from_integer(Integer(-7)).to_string(), "-7");
}

TEST(Rational, Powers) {
    EXPECT_EQ(Rational().pow(0), 1);
    EXPECT_EQ(Rational(-2, 3).pow(3), Rational(-8, 27));
    EXPECT_EQ(Rational(-2, 3).pow(-2), Rational(9, 4));
    // (-2/3)^-3 = (-3/2)^3 = -27/8, so the denominator is 8 and not -8.
    EXPECT_EQ(Rational(-2, 3).pow(-3).denom(), 8);  // the sign stays on the numerator
    // Unit bases accept any exponent. For -1 only the parity decides the sign: 2^64 - 1 is odd and
    // gives -1, 2^64 - 2 is even and gives 1.
    EXPECT_EQ(Rational(1).pow_u64(UINT64_MAX), 1);
    EXPECT_EQ(Rational(-1).pow_u64(UINT64_MAX), -1);
    EXPECT_EQ(Rational(-1).pow_u64(UINT64_MAX - 1), 1);
    // Zero to a huge power stays zero, whereas (1/2)^(2^33) is refused as a UserError because its
    // denominator would need more than 2^33 bits.
    EXPECT_EQ(Rational().pow_u64(std::uint64_t{1} << 40), 0);
    EXPECT_THROW(Rational(1, 2).pow_u64(std::uint64_t{1} << 33), zelk_core::UserError);
    EXPECT_THROW(Rational(3, 2).pow(-(std::int64_t{1} << 40)), zelk_core::UserError);
}

// Roots of squares whatever their size; one non-square part is enough to
// refuse, and so is a negative value.
TEST(Rational, ExactSqrt) {
    // wide has a 101-bit numerator and a denominator of 3^41, about 2^65, so its square passes 128
    // bits in both parts.
    const Integer big = Integer(1).mul_2exp(100);
    const Rational wide(big + 1, Integer(3).pow_u32(41));
    const struct {
        Rational x;
        std::optional<Rational> root;
    } cases[] = {
        {Rational(9, 4), Rational(3, 2)},
        {Rational(1, 9), Rational(1, 3)},
        {Rational(0), Rational(0)},
        {Rational(1), Rational(1)},
        {Rational(2), std::nullopt},
        {Rational(4, 3), std::nullopt},
        {Rational(3, 4), std::nullopt},
        {Rational(-4), std::nullopt},
        {Rational(-1, 4), std::nullopt},
        {wide * wide, wide},
        {wide * wide * Rational(2), std::nullopt},
        {Rational(big * big - 1), std::nullopt},  // one below a square
    };
    // The optional results are compared whole, so a refusal must be nullopt and a root must equal
    // the expected value exactly; x is streamed on failure.
    for (const auto& c : cases) EXPECT_EQ(zelk_domain::rational::exact_sqrt(c.x), c.root) << c.x;
}

// Cross products of 2^31-bit parts are refused before GMP is asked.
TEST(Rational, HugeResultsAreUserErrors) {
    // Numbers of 2^31 bits are slow to build and multiply, so this runs only when ZELK_SLOW is set
    // in the environment.
    if (!std::getenv("ZELK_SLOW")) GTEST_SKIP() << "slow; set ZELK_SLOW=1";
    Integer half(1);
    // half becomes 2^(2^31), a number of 2^31 + 1 bits.
    half <<= 1u << 31;
    const Rational q(Integer(1), half);
    EXPECT_THROW(q * q, zelk_core::UserError);
    EXPECT_THROW(q + Rational(Integer(1), half + 1), zelk_core::UserError);
    EXPECT_THROW(q / Rational(half), zelk_core::UserError);
    // q + q = 2/2^(2^31) reduces to 1/2^(2^31 - 1), so the numerator is 1.
    EXPECT_EQ((q + q).numer(), 1);  // equal denominators need no cross products
}

TEST(Rational, TextAndHash) {
    struct Case { const char* text; std::optional<Rational> value; };
    const Case kCases[] = {
        {"5", Rational(5)}, {"-3/4", Rational(-3, 4)}, {"6/-4", std::nullopt}, {"6/4", Rational(3, 2)},
        {"1/0", std::nullopt}, {"1/", std::nullopt}, {"/2", std::nullopt}, {"1/2/3", std::nullopt},
        {"+1/+2", std::nullopt}, {"x", std::nullopt},
    };
    // Only a leading minus on the numerator is accepted, the denominator must be positive, and
    // exactly one slash may appear. 6/4 is reduced while reading.
    for (const Case& c : kCases) EXPECT_EQ(Rational::from_string(c.text), c.value) << c.text;
    // Construction reduces 6/4 to 3/2 first, so equal values hash alike; the map below relies on
    // this to find 2/14 under the key 1/7.
    EXPECT_EQ(Rational(6, 4).hash(), Rational(3, 2).hash());
    boost::unordered_flat_map<Rational, int> map;
    for (int i = 1; i <= 100; ++i) map[Rational(1, i)] = i;
    EXPECT_EQ(map.at(Rational(2, 14)), 7);
}

}  // namespace
