#include "domain/number_theory/primes.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/interrupt.hpp"
#include "core/random.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/sieve.hpp"
#include "helpers.hpp"

using namespace zelk_domain::number_theory;
using nt_test::big;
using nt_test::pow2;

namespace {
const Integer kTop = pow2(64) - 59;  // largest prime below 2^64
}

TEST(Primes, TableOfPrimesAndComposites) {
    struct Case {
        Integer n;
        bool prime;
    };
    const Case cases[] = {{-7, false}, {0, false},        {1, false},   {4, false},
                          {9, false},  {561, false},      {1681, false}, {2, true},
                          {3, true},   {37, true},        {41, true},   {1000003, true},
                          {kTop, true}, {pow2(64) - 1, false},
                          {pow2(89) - 1, true}, {pow2(89) + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n.to_string());
        EXPECT_EQ(is_prime(c.n), c.prime);
        EXPECT_EQ(primes::is_prime_bpsw(c.n), c.prime);
        EXPECT_EQ(detail::bpsw_general(c.n), c.prime);
    }
}

TEST(Primes, AllThreeTestsAgreeWithTheSieveBelowOneHundredThousand) {
    std::vector<bool> prime(100000, false);
    for (auto p : primes_up_to(99999)) prime[p] = true;
    for (std::uint64_t n = 0; n < prime.size(); ++n) {
        ASSERT_EQ(primes::is_prime_u64(n), prime[n]) << n;
        ASSERT_EQ(detail::bpsw_general(Integer(n)), prime[n]) << n;
    }
}

TEST(Primes, StrongPseudoprimesAreRejected) {
    // Strong pseudoprimes to base 2 (8321 also passes nothing else), the smallest
    // one to bases 2, 3, 5, 7, one to bases 2..23, and the smallest ones to
    // bases 2, 7, 61 (just above 2^32) and to 2, 13, 23.
    for (std::uint64_t n : {2047ULL, 3277ULL, 4033ULL, 8321ULL, 3215031751ULL,
                            3825123056546413051ULL, 4759123141ULL, 1122004669633ULL}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(primes::is_prime_u64(n));
        EXPECT_FALSE(detail::bpsw_general(Integer(n)));
    }
    // 8321 = 53 * 157 passes base 2, so the Lucas stage must reject it; 5777 fails base 2.
    EXPECT_TRUE(mr_witness(Integer(8321), Integer(65), 7, Integer(2)));
    EXPECT_FALSE(mr_witness(Integer(5777), Integer(361), 4, Integer(2)));
    // 3215031751 passes bases 2, 3, 5, 7 and is caught at 11.
    const Integer n(3215031751), d(1607515875);
    for (int a : {2, 3, 5, 7}) EXPECT_TRUE(mr_witness(n, d, 1, Integer(a))) << a;
    EXPECT_FALSE(mr_witness(n, d, 1, Integer(11)));
}

TEST(Primes, FewBaseWordTestAgreesWithTheTwelveBaseOne) {
    // Random odd words of every width, the neighbourhood of 2^32 (where the base
    // set changes) and of 2^64, and primes equal to a base.
    std::vector<std::uint64_t> cases = {61, 7, 325, 18446744073709551557ULL, 18446744073709551615ULL};
    for (std::uint64_t c = (1ULL << 32) - 301; c < (1ULL << 32) + 301; c += 2) cases.push_back(c);
    for (std::uint64_t c = UINT64_MAX - 600; c < UINT64_MAX; c += 2) cases.push_back(c);
    auto rng = factor::Rng::from_u64(7);
    for (int i = 0; i < 20000; ++i) cases.push_back((rng.next() >> (i % 60)) | 1);
    for (std::uint64_t n : cases) ASSERT_EQ(detail::mr_word(n), detail::mr12_u64(n)) << n;
}

TEST(Primes, TwelveBasePseudoprimeAboveTwoToSixtyFourIsComposite) {
    // Strong pseudoprime to all twelve bases 2..37 (= 399165290221 * 798330580441):
    // the plain twelve-base test would call it prime; every entry point must not.
    const Integer n = big("318665857834031151167461");
    Integer d = n - 1;
    std::uint64_t s = 0;
    while (d.is_even()) {
        d >>= 1;
        ++s;
    }
    for (auto a : kBasePrimes) EXPECT_TRUE(mr_witness(n, d, s, Integer(a))) << a;
    EXPECT_FALSE(is_prime(n));
    EXPECT_FALSE(primes::is_prime_bpsw(n));
    EXPECT_NE(next_prime(n - 1), n);
    PrimesFrom stream(n - 1);
    EXPECT_NE(*stream.next(), n);
}

TEST(Primes, SelfridgeParameters) {
    EXPECT_EQ(detail::selfridge_d(Integer(41)), -7);
    EXPECT_EQ(detail::selfridge_d(Integer(1000003)), 5);
}

TEST(Primes, LucasSequencesAndHalving) {
    auto [u, v, qk] = primes::lucas_uv_mod(Integer(1), Integer(-1), Integer(10), Integer(1000));
    EXPECT_EQ(u, Integer(55));  // Fibonacci F_10
    EXPECT_EQ(v, Integer(123));  // Lucas L_10
    EXPECT_EQ(qk, Integer(1));
    auto [u0, v0, q0] = primes::lucas_uv_mod(Integer(3), Integer(5), Integer(0), Integer(7));
    EXPECT_EQ(std::tuple(u0, v0, q0), std::tuple(Integer(0), Integer(2), Integer(1)));
    // F_101 mod 1009 and (-1)^101 from a long chain.
    auto [u1, v1, q1] = primes::lucas_uv_mod(Integer(1), Integer(-1), Integer(101), Integer(1009));
    EXPECT_EQ(u1, big("573147844013817084101").mod_floor(Integer(1009)));
    EXPECT_EQ(q1, Integer(1008));
    EXPECT_EQ(primes::half_mod(Integer(3), Integer(7)), Integer(5));
    EXPECT_EQ(primes::half_mod(Integer(-2), Integer(7)), Integer(6));
}

TEST(Primes, NextPrime) {
    struct Case {
        Integer n, next;
    };
    const Case cases[] = {{-5, 2},
                          {0, 2},
                          {1, 2},
                          {2, 3},
                          {3, 5},
                          {13, 17},
                          {pow2(30), 1073741827},
                          {kTop, pow2(64) + 13},  // crosses the word boundary
                          {big("100000000000000000000"), big("100000000000000000039")},
                          {pow2(89) - 3, pow2(89) - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n.to_string());
        EXPECT_EQ(next_prime(c.n), c.next);
    }
}

TEST(Primes, NextPrimeSkipsOnlyCompositesOnLargeNumbers) {
    Integer n = pow2(200) + Integer(12345);
    Integer p = next_prime(n);
    EXPECT_TRUE(detail::bpsw_general(p));
    for (Integer c = n + 1; c < p; c += 1) ASSERT_FALSE(detail::bpsw_general(c)) << c.to_string();
}

TEST(Primes, StreamsYieldPrimesAboveTheStart) {
    PrimesFrom from0 = primes_from(Integer(0));
    EXPECT_EQ(*from0.next(), Integer(3));
    PrimesFrom from7 = primes_from(Integer(7));
    EXPECT_EQ(*from7.next(), Integer(11));
    EXPECT_EQ(*from7.next(), Integer(13));
    EXPECT_EQ(*from7.next(), Integer(17));
    EXPECT_EQ(*primes_from(pow2(30)).next(), Integer(1073741827));
}

TEST(Primes, SieveWalksFromAnyStart) {
    EXPECT_TRUE(primes_up_to(1).empty());
    EXPECT_EQ(primes_up_to(2), std::vector<std::uint64_t>{2});
    EXPECT_EQ(primes_up_to(30), (std::vector<std::uint64_t>{2, 3, 5, 7, 11, 13, 17, 19, 23, 29}));
    EXPECT_EQ(primes_up_to(1000000).size(), 78498u);
    // From the table's edges and far from the origin, segment after segment,
    // in agreement with the exact test.
    for (const std::uint64_t start : {0ULL, 1ULL, 3ULL, 4ULL, 65521ULL, 65536ULL, 65537ULL, 65538ULL,
                                      1000000000000ULL}) {
        PrimeSieve s(start);
        std::uint64_t expect = start;
        for (int i = 0; i < 3000; ++i) {
            std::uint64_t p = s.next();
            while (!primes::is_prime_u64(expect)) ++expect;
            ASSERT_EQ(p, expect) << start;
            ++expect;
        }
    }
}

TEST(Primes, WordContextsAgreeWithTheReferenceChainOnWideNumbers) {
    // Primes, products of two primes and random odd numbers of 65 to 700 bits:
    // the fast paths (Montgomery words, then plain Integers) against the
    // reference Integer chain.
    auto rng = zelk_core::random::Xoshiro256pp::from_u64(42);
    for (unsigned bits = 65; bits <= 700; bits += 29) {
        SCOPED_TRACE(bits);
        Integer r = pow2(bits - 1);
        for (unsigned w = 0; w * 64 < bits - 1; ++w) r += Integer(rng.next() >> 1) * pow2(64 * w);
        Integer p = next_prime(r), q = next_prime(pow2(bits / 2) + Integer(rng.next() >> 8));
        for (const Integer& n : {p, p * q, r.is_even() ? r + 1 : r, p * p}) {
            ASSERT_EQ(primes::is_prime_bpsw(n), detail::bpsw_general(n)) << n.to_string();
        }
        EXPECT_TRUE(detail::bpsw_general(p));
    }
}

namespace {
int asks_left = 0;
bool stop_when_asked_enough() { return --asks_left <= 0; }
}  // namespace

TEST(Primes, WideModuliBeyondOneFlintPower) {
    // 2^9689 - 1 and 2^521 - 1 are Mersenne primes; their product has no small factor.
    const Integer m = pow2(9689) - 1, composite = m * (pow2(521) - 1);
    EXPECT_TRUE(is_prime(m));
    EXPECT_FALSE(is_prime(composite));
    EXPECT_FALSE(is_prime(m * m));
}

TEST(Primes, LongStepsOnWideModuliAnswerTheHost) {
    // Each call is seconds or more of products modulo a 10000-bit number, with
    // no loop of its own around them: the host must be asked between products.
    const Integer n = (pow2(9689) - 1) * (pow2(521) - 1);
    const Integer two_adic = Integer(3) * pow2(9000) + 1;  // 9000 squarings after the power
    auto rng = factor::Rng::from_u64(1);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"is_prime", [&] { is_prime(n); }},
        {"mr_witness squarings", [&] { mr_witness(two_adic, Integer(3), 9000, Integer(5)); }},
        {"lucas chain", [&] { primes::lucas_uv_mod(Integer(1), Integer(-1), n, n); }},
        {"pow_mod", [&] { pow_mod(n - 7, n - 2, n); }},
        {"rho", [&] { factor::pollard_rho(n, rng); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        asks_left = 20;
        zelk_core::interrupt::Scope scope(stop_when_asked_enough);
        EXPECT_THROW(call(), zelk_core::interrupt::Interrupted);
    }
}
