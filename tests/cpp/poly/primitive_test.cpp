// Primitive integer images of rational polynomials, and the gcd they clear
// denominators with.
#include <gtest/gtest.h>

#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::multivariate_gcd::test {
namespace {

TEST(BigintGcd, IsNeverNegative) {
    struct Case { std::int64_t a, b, g; };
    const Case cases[] = {{-12, 18, 6}, {12, -18, 6}, {-12, -18, 6}, {0, -5, 5}, {-5, 0, 5}, {0, 0, 0}, {7, 13, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(bigint_gcd(Integer(c.a), Integer(c.b)), Integer(c.g));
    }
    const Integer big = Integer(3).pow_u32(200);
    EXPECT_EQ(bigint_gcd(-big * Integer(10), big * Integer(4)), big * Integer(2));
}

}  // namespace
}  // namespace zelk_poly::multivariate_gcd::test
