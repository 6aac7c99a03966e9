#include "domain/number_theory/dlog.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/error.hpp"
#include "domain/number_theory/primes.hpp"
#include "helpers.hpp"

using namespace zelk_domain::number_theory;
using namespace zelk_domain::number_theory::dlog;
using nt_test::pow2;

namespace {
using Opt = std::optional<Integer>;
}

TEST(Dlog, PohligHellmanCases) {
    struct Case {
        int p, g, h;
        Opt x;
    };
    const Case cases[] = {{11, 2, 8, 3},          {17, 3, 13, 4},        {13, 4, 3, 2},
                          {101, 2, 3, 69},        {7, 2, 1, 0},          {7, 2, 3, std::nullopt},
                          {7, 0, 3, std::nullopt}, {7, 2, 0, std::nullopt}, {7, 3, -1, 3},
                          {7, -4, 2, 2},          {2, 1, 1, 0},          {2, 3, 5, 0},
                          {2, 2, 1, std::nullopt}, {2, 1, 2, std::nullopt}, {7, 0, 1, std::nullopt},
                          {9, 2, 5, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.g) + " " + std::to_string(c.h));
        EXPECT_EQ(dlog_pohlig_hellman(c.g, c.h, c.p), c.x);
    }
}

TEST(Dlog, BabyStepGiantStepCases) {
    struct Case {
        int p, g, h;
        Opt x;
    };
    const Case cases[] = {{9, 2, 5, 5},  {9, 2, 1, 0},  {9, 3, 2, std::nullopt}, {15, 2, 8, 3},
                          {9, 0, 1, 0},  {1, 2, 1, std::nullopt}, {0, 2, 1, std::nullopt},
                          {-7, 2, 1, std::nullopt}, {11, 2, 8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.g) + " " + std::to_string(c.h));
        EXPECT_EQ(dlog_bsgs(c.g, c.h, c.p), c.x);
    }
}

TEST(Dlog, BaseSharingAFactorWithTheModulus) {
    // The smallest exponent, also where it lies before the common factor is used up.
    struct Case {
        int p, g, h;
        Opt x;
    };
    const Case cases[] = {{57, 38, 38, 1},  {354, 213, 81, 23}, {12, 2, 4, 2},   {12, 2, 8, 3},
                          {8, 2, 0, 3},     {4, 2, 0, 2},       {12, 6, 0, 2},   {9, 3, 0, 2},
                          {9, 3, 2, std::nullopt}, {12, 2, 3, std::nullopt}, {12, 2, 1, 0},
                          {20, 2, 16, 4},   {20, 2, 12, 5},     {1024, 2, 0, 10}, {45, 15, 0, 2},   {45, 15, 5, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.g) + " " + std::to_string(c.h));
        EXPECT_EQ(dlog_bsgs(c.g, c.h, c.p), c.x);
    }
}

TEST(Dlog, BaseSharingAFactorAgreesWithExhaustiveSearch) {
    // Every (g, h) modulo a few composites: the answer is the first power that hits h.
    for (int p : {12, 18, 36, 40, 50, 63, 72, 98, 100, 128}) {
        for (int g = 0; g < p; ++g) {
            std::vector<Opt> first(p);
            int c = 1 % p;
            for (int x = 0; x < 2 * p; ++x, c = c * g % p)
                if (!first[c]) first[c] = Integer(x);
            for (int h = 0; h < p; ++h) {
                SCOPED_TRACE(std::to_string(p) + " " + std::to_string(g) + " " + std::to_string(h));
                ASSERT_EQ(dlog_bsgs(g, h, p), first[h]);
            }
        }
    }
}

TEST(Dlog, RhoAgreesWithTheTableOnPrimeOrders) {
    // p = 2q + 1 with q prime: 4 has order q. Both methods give the unique x in [0, q).
    struct Case {
        const char* p;
        const char* x;
    };
    const Case cases[] = {{"2341375823", "1000000007"},           // q of 31 bits
                          {"1639652382527", "549755813000"}};     // q of 40 bits
    for (const Case& c : cases) {
        const Integer p = nt_test::big(c.p), q = (p - 1) / Integer(2);
        ASSERT_TRUE(primes::is_prime_bpsw(p) && primes::is_prime_bpsw(q));
        const Integer x = nt_test::big(c.x).mod_floor(q), h = Integer(4).mod_pow(x, p);
        SCOPED_TRACE(c.p);
        EXPECT_EQ(dlog_rho(Integer(4), h, p, q), x);
        EXPECT_EQ(bsgs_bounded(Integer(4), h, p, q), x);
    }
}

TEST(Dlog, RhoOnTinyOrdersFindsEveryExponent) {
    // Orders this small make every point distinguished and most collisions
    // repeat a point with its own exponents, so the walks restart often.
    for (int p : {23, 2039}) {
        const Integer pi(p), q((p - 1) / 2);
        SCOPED_TRACE(p);
        for (int x = 0; x < (p - 1) / 2; ++x)
            ASSERT_EQ(dlog_rho(Integer(4), Integer(4).mod_pow(Integer(x), pi), pi, q), Integer(x));
        // -1 is a non-residue (p = 3 mod 4), outside the group of 4: the
        // collision's answer fails the check.
        EXPECT_EQ(dlog_rho(Integer(4), pi - 1, pi, q), std::nullopt);
    }
}

TEST(Dlog, PrimeOrdersBeyondTheTableGoToRho) {
    // 48-bit safe prime: the order 2q has a 47-bit prime factor.
    const Integer p = nt_test::big("140737488356903");
    const Integer x = nt_test::big("98765432109876");
    const Integer h = Integer(5).mod_pow(x, p);
    auto r = dlog_pohlig_hellman(Integer(5), h, p);
    ASSERT_TRUE(r);
    EXPECT_EQ(Integer(5).mod_pow(*r, p), h);
    EXPECT_LT(*r, p - 1);
    // p - 1 = 30 q with q of 50 bits.
    const Integer p2 = nt_test::big("28035673698707491");
    ASSERT_TRUE(primes::is_prime_bpsw(p2));
    const Integer h2 = Integer(7).mod_pow(x, p2);
    auto r2 = dlog_pohlig_hellman(Integer(7), h2, p2);
    ASSERT_TRUE(r2);
    EXPECT_EQ(Integer(7).mod_pow(*r2, p2), h2);
}

TEST(Dlog, WidePrimeWithSmoothOrder) {
    // p - 1 of 2^127 - 1 has no prime factor above 8e10.
    const Integer p = pow2(127) - 1;
    const Integer x = Integer(1234567890123456789LL) * Integer(987654321);
    const Integer h = Integer(3).mod_pow(x, p);
    auto r = dlog_pohlig_hellman(Integer(3), h, p);
    ASSERT_TRUE(r);
    EXPECT_EQ(Integer(3).mod_pow(*r, p), h);
    EXPECT_LE(*r, x);  // the smallest exponent
}

TEST(Dlog, OversizedTablesAreRefusedBeforeAllocation) {
    EXPECT_THROW(bsgs_bounded(Integer(2), Integer(3), Integer(1000003), pow2(60)), zelk_core::UserError);
    EXPECT_THROW(dlog_bsgs(Integer(2), Integer(3), pow2(89) - 1), zelk_core::UserError);
    // Safe prime p = 2q + 1, q of 70 bits: too wide for the table and for rho.
    const Integer p = nt_test::big("2361183241434822609107");
    EXPECT_THROW(dlog_pohlig_hellman(Integer(2), Integer(5), p), zelk_core::UserError);
}
