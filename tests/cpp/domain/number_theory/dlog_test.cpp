#include "domain/number_theory/dlog.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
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
    // Safe prime p = 2q + 1, q of 70 bits: 2 generates the group and the part of order q needs a table of 2^35 entries.
    const Integer p = nt_test::big("2361183241434822609107");
    EXPECT_THROW(dlog_pohlig_hellman(Integer(2), Integer(5), p), zelk_core::UserError);
}
