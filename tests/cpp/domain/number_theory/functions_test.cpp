/*
 * Checks tau, phi, mu, sigma_k and lambda against a hand-worked table and against brute-force
 * divisor and factor counts for 1 to 600. Negative n must give the values of |n|, zero gives 0
 * throughout, and sigma refuses a huge exponent for n = 12 yet answers 1 for n = 1.
 */
#include "domain/number_theory/functions.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "core/error.hpp"
#include "helpers.hpp"

using namespace zelk_domain::number_theory::functions;

TEST(ArithmeticFunctions, TableFromTheDefinitions) {
    struct Case {
        int n;
        int tau, phi, mu, s0, s1, s2, lambda;
    };
    // Each row is n, tau, phi, mu, sigma_0 to sigma_2, lambda; for 12 = 2^2 * 3 the divisors 1, 2,
    // 3, 4, 6, 12 give sigma_2 = 210, the square gives mu = 0, and three prime factors give lambda
    // = -1.
    const Case cases[] = {{12, 6, 4, 0, 6, 28, 210, -1}, {-12, 6, 4, 0, 6, 28, 210, -1},
                          {30, 8, 8, -1, 8, 72, 1300, -1}, {-30, 8, 8, -1, 8, 72, 1300, -1},
                          {6, 4, 2, 1, 4, 12, 50, 1},     {2, 2, 1, -1, 2, 3, 5, -1},
                          {1, 1, 1, 1, 1, 1, 1, 1},       {-1, 1, 1, 1, 1, 1, 1, 1},
                          {0, 0, 0, 0, 0, 0, 0, 0},       {997, 2, 996, -1, 2, 998, 994010, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const Integer n(c.n);
        EXPECT_EQ(divisor_tau(n), Integer(c.tau));
        EXPECT_EQ(euler_phi(n), Integer(c.phi));
        EXPECT_EQ(mobius(n), c.mu);
        EXPECT_EQ(divisor_sigma(n, 0), Integer(c.s0));
        EXPECT_EQ(divisor_sigma(n, 1), Integer(c.s1));
        EXPECT_EQ(divisor_sigma(n, 2), Integer(c.s2));
        EXPECT_EQ(liouville_lambda(n), c.lambda);
    }
    EXPECT_EQ(divisor_sigma(Integer(0), 7), Integer(0));
}

TEST(ArithmeticFunctions, AgreeWithBruteForceUpTo600) {
    for (std::int64_t n = 1; n <= 600; ++n) {
        std::int64_t tau = 0, s1 = 0, s3 = 0, phi = 0;
        for (std::int64_t d = 1; d <= n; ++d) {
            if (n % d == 0) {
                ++tau;
                s1 += d;
                s3 += d * d * d;
            }
            if (std::gcd(d, n) == 1) ++phi;
        }
        // omega counts prime factors with multiplicity, so lambda is checked as (-1)^omega; trial
        // division by every p, composites included, only ever divides by primes because their
        // smaller prime factors were already divided out of m.
        int omega = 0, mu = 1;
        std::int64_t m = n;
        for (std::int64_t p = 2; m > 1; ++p) {
            int e = 0;
            while (m % p == 0) {
                m /= p;
                ++e;
            }
            omega += e;
            if (e > 1) mu = 0;
            if (e == 1 && mu != 0) mu = -mu;
        }
        SCOPED_TRACE(n);
        ASSERT_EQ(divisor_tau(Integer(n)), Integer(tau));
        ASSERT_EQ(euler_phi(Integer(n)), Integer(phi));
        ASSERT_EQ(divisor_sigma(Integer(n), 1), Integer(s1));
        ASSERT_EQ(divisor_sigma(Integer(n), 3), Integer(s3));
        ASSERT_EQ(mobius(Integer(n)), mu);
        ASSERT_EQ(liouville_lambda(Integer(n)), omega % 2 ? -1 : 1);
    }
}

TEST(ArithmeticFunctions, HugeSigmaIsRefused) {
    EXPECT_THROW(divisor_sigma(Integer(12), 4000000000u), zelk_core::UserError);
    EXPECT_EQ(divisor_sigma(Integer(1), 4000000000u), Integer(1));  // 1 for every k
    // sigma_100(2) = 1 + 2^100, which needs more than one machine word.
    EXPECT_EQ(divisor_sigma(Integer(2), 100), nt_test::pow2(100) + 1);
}
