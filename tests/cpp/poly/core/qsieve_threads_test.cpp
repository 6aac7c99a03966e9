// The quadratic sieve on the pool: the As in flight are merged in a
// fixed order, so what it returns does not depend on the thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/primes.hpp"
#include "domain/number_theory/qsieve.hpp"
#include "poly/core/pool.hpp"

namespace {

using zelk_domain::integer::Integer;
namespace nt = zelk_domain::number_theory;

TEST(QuadraticSieveThreads, SameDivisorAtEveryThreadCount) {
    // 45 to 55 digits: sizes that keep a window of As in flight. Which prime
    // comes back depends on the order of the relations, so a merge that
    // followed the timing of the lanes would change it; the caller's
    // generator must not show how far the lanes ran past the stopping A
    // either (3 threads leave the window's lanes unevenly loaded).
    std::vector<Integer> ns;
    for (std::uint32_t k : {22u, 24u, 26u}) {
        const Integer p = nt::next_prime(Integer(3) * Integer(10).pow_u32(k));
        const Integer q = nt::next_prime(Integer(7) * Integer(10).pow_u32(k));
        ns.push_back(p * q);
    }
    std::vector<Integer> first;
    std::vector<std::uint64_t> after;
    for (std::size_t threads : {1, 3, 4, 8}) {
        zelk_poly::pool::ScopedThreadCount tc(threads);
        for (std::size_t i = 0; i < ns.size(); ++i) {
            auto rng = nt::factor::Rng::from_u64(17 + i);
            auto d = nt::factor::quadratic_sieve(ns[i], rng);
            ASSERT_TRUE(d);
            ASSERT_TRUE(ns[i].divisible_by(*d) && *d > Integer(1) && *d < ns[i]);
            if (threads == 1) {
                first.push_back(*d);
                after.push_back(rng.next());
            } else {
                EXPECT_EQ(*d, first[i]) << threads << " threads, input " << i;
                EXPECT_EQ(rng.next(), after[i]) << threads << " threads, input " << i;
            }
        }
    }
}

TEST(QuadraticSieveThreads, CurvesBeforeTheSieveAtEveryThreadCount) {
    // Factors of 12 and 14 digits beside a 36-digit prime: the curves run
    // before the sieve on the pool find them. The curves' seeds are drawn
    // before any runs and the first curve by index wins, so the generator
    // ends in the same state at every thread count.
    const Integer p = nt::next_prime(Integer(3) * Integer(10).pow_u32(11));
    const Integer q = nt::next_prime(Integer(7) * Integer(10).pow_u32(13));
    const Integer r = nt::next_prime(Integer(5) * Integer(10).pow_u32(35));
    const nt::factor::Factorization want{{p, 1}, {q, 1}, {r, 1}};
    std::vector<std::uint64_t> after;
    for (std::size_t threads : {1, 3, 8}) {
        zelk_poly::pool::ScopedThreadCount tc(threads);
        for (std::uint64_t seed : {3u, 4u, 5u}) {
            auto rng = nt::factor::Rng::from_u64(seed);
            EXPECT_EQ(nt::factor::factor_integer_with_rng(p * q * r, rng), want);
            if (threads == 1)
                after.push_back(rng.next());
            else
                EXPECT_EQ(rng.next(), after[seed - 3]) << threads << " threads, seed " << seed;
        }
    }
}

TEST(QuadraticSieveThreads, SieveInsideTheCancellationCheck) {
    // A signal handler may run a sieve of its own inside the calling
    // thread's poll, while that thread holds an A of the outer sieve: both
    // must finish with a divisor (the inner one's wait on the pool may run
    // lanes of the outer sieve on this thread, above the A it holds).
    static Integer inner_n;
    static int polls = 0;
    static std::optional<Integer> inner;
    const auto semiprime = [](std::uint32_t k) {
        return nt::next_prime(Integer(3) * Integer(10).pow_u32(k)) *
               nt::next_prime(Integer(7) * Integer(10).pow_u32(k));
    };
    const Integer outer_n = semiprime(24);
    inner_n = semiprime(22);
    zelk_poly::pool::ScopedThreadCount tc(2);
    auto rng = nt::factor::Rng::from_u64(5);
    std::optional<Integer> outer;
    {
        zelk_core::interrupt::Scope scope([] {
            static bool busy = false;
            if (!busy && ++polls % 16 == 3) {
                busy = true;
                auto inner_rng = nt::factor::Rng::from_u64(6);
                inner = nt::factor::quadratic_sieve(inner_n, inner_rng);
                busy = false;
            }
            return false;
        });
        outer = nt::factor::quadratic_sieve(outer_n, rng);
    }
    ASSERT_TRUE(outer && inner);
    EXPECT_TRUE(outer_n.divisible_by(*outer) && *outer > Integer(1) && *outer < outer_n);
    EXPECT_TRUE(inner_n.divisible_by(*inner) && *inner > Integer(1) && *inner < inner_n);
}

TEST(QuadraticSieveThreads, LowerLayersRunOnThePool) {
    zelk_poly::pool::ScopedThreadCount tc(4);
    std::vector<std::atomic<int>> runs(100);
    zelk_core::parallel::for_index(runs.size(), [&](std::size_t i) { ++runs[i]; });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_THROW(zelk_core::parallel::for_index(8, [](std::size_t i) {
                     if (i == 5) throw std::runtime_error("task");
                 }),
                 std::runtime_error);
}

}  // namespace
