/*
 * Tests the exact rational type over 128-bit integers, and the square-part routine. Rat::make
 * reduces, puts the sign on the numerator, and gives nothing for a zero denominator or an
 * unrepresentable value. Addition, multiplication and integer powers either give the exact result
 * or nothing on overflow. take_square_part is checked against plain trial division, both on the
 * factor it returns and on the cofactor it leaves in its argument.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "calc/terms/rat.hpp"

namespace {

using zelk_calc::terms::i128;
using zelk_calc::terms::Rat;
using zelk_calc::terms::to_string;

// Shifting the all-ones unsigned value right by one clears the top bit, giving 2^127 - 1.
const i128 kMax = static_cast<i128>((~static_cast<unsigned __int128>(0)) >> 1);  // 2^127 - 1

std::string str(const std::optional<Rat>& r) {
    if (!r) return "none";
    return to_string(r->num()) + "/" + to_string(r->den());
}

// Dereferences without a check, so it is only used for operands that make() accepts.
Rat q(i128 n, i128 d) { return *Rat::make(n, d); }

TEST(Rat, ConstructionReducesAndMovesTheSign) {
    struct Case { i128 n, d; const char* want; };
    const Case cases[] = {
        {6, -4, "-3/2"}, {-6, -4, "3/2"}, {0, -7, "0/1"}, {kMax, kMax, "1/1"}, {5, 0, "none"},
        {-kMax - 1, 1, "none"},  // -2^127 has no negation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(str(Rat::make(c.n, c.d)), c.want);
    }
}

TEST(Rat, ArithmeticIsExactOrReportsOverflow) {
    EXPECT_EQ(str(q(1, 2) + q(1, 3)), "5/6");
    EXPECT_EQ(str(q(1, 6) + q(-1, 6)), "0/1");
    EXPECT_EQ(str(q(2, 3) * q(9, 4)), "3/2");
    EXPECT_EQ(str(q(kMax, 2) * q(2, kMax)), "1/1");  // cancels before it multiplies
    EXPECT_EQ(str(q(kMax, 1) + q(-kMax, 1)), "0/1");
    EXPECT_EQ(str(q(kMax, 1) + q(1, 1)), "none");
    EXPECT_EQ(str(q(kMax, 1) * q(2, 1)), "none");
    // kMax and kMax - 1 are consecutive, so coprime, and their common denominator is their
    // product, far past 2^127.
    EXPECT_EQ(str(q(1, kMax) + q(1, kMax - 1)), "none");  // denominator too large
}

// (-1)^INT64_MIN is 1 because the exponent is even, though it has no negation; 2^126 fits, while
// 2^127 and (1/2)^-127 both exceed kMax.
TEST(Rat, PowersAreExactOrReportNothing) {
    struct Case { Rat base; std::int64_t k; const char* want; };
    const Case cases[] = {
        {q(-2, 3), 3, "-8/27"},
        {q(-2, 3), -3, "-27/8"},
        {q(2, 1), -2, "1/4"},
        {q(5, 7), 0, "1/1"},
        {q(0, 1), 0, "1/1"},
        {q(0, 1), 5, "0/1"},
        {q(0, 1), -1, "none"},  // zero to a negative power
        {q(-1, 1), INT64_MIN, "1/1"},
        {q(-1, 1), INT64_MAX, "-1/1"},
        {q(2, 1), 126, "85070591730234615865843651857942052864/1"},
        {q(2, 1), 127, "none"},
        {q(1, 2), -127, "none"},
        {q(3, 1), INT64_MAX, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(str(c.base.pow(c.k)), c.want);
    }
}

// Square parts against trial division by every d up to the bound: the
// bound cuts a square off, and past the prime table every d is tried.
TEST(TakeSquarePart, AgreesWithDivisionByEveryBound) {
    // Reference: divides out d^2 for every d from 2 while d <= most and d^2 <= n, multiplying f by
    // d each time.
    auto plain = [](std::int64_t& n, std::int64_t most) {
        std::int64_t f = 1;
        for (std::int64_t d = 2; d <= most && d * d <= n; ++d)
            while (n % (d * d) == 0) n /= d * d, f *= d;
        return f;
    };
    std::mt19937_64 rng(95);
    std::vector<std::int64_t> ns = {1, 4, 8, 48, 72, 12345678901, 131101LL * 131101 * 3, 9999991LL * 9999991,
                                    (std::int64_t{1} << 62) * 1, 65521LL * 65521 * 65519};
    for (int i = 0; i < 100; ++i) {
        const std::int64_t a = 1 + static_cast<std::int64_t>(rng() % 5000), b = 1 + static_cast<std::int64_t>(rng() % 1000);
        ns.push_back(a * a * b);
    }
    for (const std::int64_t n0 : ns) {
        for (const std::int64_t most : {std::int64_t{1}, std::int64_t{10}, std::int64_t{10000}, std::int64_t{65535},
                                        std::int64_t{140000}}) {
            // Both routines change their argument in place, so each gets its own copy.
            std::int64_t n = n0, m = n0;
            const std::int64_t f = zelk_calc::terms::take_square_part(n, most);
            EXPECT_EQ(f, plain(m, most)) << n0 << " " << most;
            EXPECT_EQ(n, m) << n0 << " " << most;
        }
    }
}

}  // namespace
