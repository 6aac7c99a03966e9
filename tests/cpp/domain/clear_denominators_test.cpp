#include "domain/clear_denominators.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::rational::clear_denominators;
using zelk_domain::rational::Rational;

Rational q(std::int64_t n, std::int64_t d) { return Rational(Integer(n), Integer(d)); }

TEST(ClearDenominators, NumeratorsOverTheLcm) {
    struct Case {
        const char* name;
        std::vector<Rational> xs;
        std::vector<std::int64_t> numerators;
        std::int64_t denominator;
    };
    const Case cases[] = {
        {"empty", {}, {}, 1},
        {"integers", {q(3, 1), q(-2, 1), q(0, 1)}, {3, -2, 0}, 1},
        {"lcm, not product", {q(1, 4), q(-5, 6), q(2, 1)}, {3, -10, 24}, 12},
        {"zero keeps the lcm", {q(0, 1), q(7, 9)}, {0, 7}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = clear_denominators(c.xs);
        EXPECT_EQ(r.denominator, Integer(c.denominator));
        ASSERT_EQ(r.numerators.size(), c.numerators.size());
        for (std::size_t i = 0; i < c.numerators.size(); ++i) EXPECT_EQ(r.numerators[i], Integer(c.numerators[i]));
    }
}

TEST(ClearDenominators, BigDenominators) {
    // 2^70 and 3^50: the lcm is their product and leaves the word range.
    Integer a = Integer(2).pow_u32(70), b = Integer(3).pow_u32(50);
    std::vector<Rational> xs{Rational(Integer(1), a), Rational(Integer(-1), b)};
    auto r = clear_denominators(xs);
    EXPECT_EQ(r.denominator, a * b);
    EXPECT_EQ(r.numerators[0], b);
    EXPECT_EQ(r.numerators[1], -a);
}

}  // namespace
