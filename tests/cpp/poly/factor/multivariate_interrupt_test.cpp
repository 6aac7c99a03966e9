// Long multivariate factorisations and gcds stop soon after the host says
// stop: the host (the Python layer's Ctrl-C check) is a clock here, so that
// the delay from its first "stop" to Interrupted is measured, not guessed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <random>

#include "core/interrupt.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/core/pool.hpp"
#include "../sparse/sparse_test_util.hpp"

namespace zelk_poly::sparse::test {
namespace {

using Clock = std::chrono::steady_clock;
using ZP = Poly<IntegerDomain>;

std::atomic<Clock::rep> stop_from{0};
bool past_stop() { return Clock::now().time_since_epoch().count() >= stop_from.load(); }

// The time from the host's first "stop", `after` into the call, to the call
// throwing Interrupted; nothing when the call finished first.
template <class Call>
std::optional<Clock::duration> delay_after_stop(Call call, Clock::duration after) {
    const Clock::time_point stop = Clock::now() + after;
    stop_from = stop.time_since_epoch().count();
    zelk_core::interrupt::Scope host(past_stop);
    try {
        call();
    } catch (const zelk_core::interrupt::Interrupted&) {
        return Clock::now() - stop;
    }
    return std::nullopt;
}

// Every monomial of total degree <= deg in n variables, coefficients in
// (-2^20, 2^20), nonzero.
ZP dense(std::mt19937_64& rng, std::uint64_t n, std::uint64_t deg) {
    ZP p(IntegerDomain{}, n);
    ExponentVector e(n, 0);
    for (;;) {
        std::uint64_t total = 0;
        for (std::uint64_t x : e) total += x;
        if (total <= deg) {
            std::int64_t c = static_cast<std::int64_t>(rng() % (1u << 21)) - (1 << 20);
            p.append_monomial(Integer(c == 0 ? 1 : c), e);
        }
        std::uint64_t i = 0;
        while (i < n && ++e[i] > deg) e[i++] = 0;
        if (i == n) return p;
    }
}

// Stops at several points of a call of a few seconds, each answered within
// a second; a point the call has finished before (a fast machine) is passed.
template <class Call>
void expect_prompt_stops(Call call, std::initializer_list<int> stops_ms) {
    for (int ms : stops_ms) {
        SCOPED_TRACE(ms);
        const auto delay = delay_after_stop(call, std::chrono::milliseconds(ms));
        if (delay) {
            EXPECT_LT(*delay, std::chrono::seconds(1));
        }
    }
}

// gcd(a b, a c) with a, b, c dense of degree 12 in 5 variables (6,188
// terms, products of 118,755): 1.5-3 s.
TEST(MultivariateInterrupt, LongGcdStops) {
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    std::mt19937_64 rng(72);
    const ZP a = dense(rng, 5, 12);
    const ZP f = a * dense(rng, 5, 12), g = a * dense(rng, 5, 12);
    expect_prompt_stops([&] { (void)zelk_poly::multivariate_gcd::multivariate_gcd_z(f, g); }, {300, 700, 1100});
}

// Two such factors: 0.8-1.2 s (the longest wait between two checks of the
// host seen: 0.14 s, at load 6).
TEST(MultivariateInterrupt, LongFactorisationStops) {
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    std::mt19937_64 rng(27);
    const ZP f = dense(rng, 5, 12) * dense(rng, 5, 12);
    expect_prompt_stops([&] { (void)zelk_poly::factor::eez::multivariate_factor_z(f); }, {100, 300, 600});
}

// gcd(a b, a c) with a of 150 random terms in 8 variables and b, c of
// 4,000 (products of about 590,000 terms, 1-2 s): sparse levels whose
// images are taken several at a time on the pool, at one thread and at
// the default.
TEST(MultivariateInterrupt, LongSparseGcdStops) {
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    std::mt19937_64 rng(1214);
    auto sparse = [&](int terms) {
        ZP p(IntegerDomain{}, 8);
        for (int k = 0; k < terms; ++k) {
            ExponentVector e(8, 0);
            for (std::uint64_t& x : e) x = rng() % 7;
            p.append_monomial(Integer(static_cast<std::int64_t>(rng() % 2001) - 1000), e);
        }
        return p;
    };
    const ZP a = sparse(150);
    const ZP f = a * sparse(4000), g = a * sparse(4000);
    for (const std::size_t threads : {1, 0}) {
        SCOPED_TRACE(threads);
        const zelk_poly::pool::ScopedThreadCount scope(threads);
        expect_prompt_stops([&] { (void)zelk_poly::multivariate_gcd::multivariate_gcd_z(f, g); }, {300, 700, 1100});
    }
}

// The same with 128-bit coefficients (a of 150 terms, b and c of 2,000 in 8
// variables): images modulo several primes, the later ones on the first's
// monomials, about 1.5-3 s.
TEST(MultivariateInterrupt, LongMultiPrimeGcdStops) {
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    std::mt19937_64 rng(128);
    auto sparse = [&](int terms) {
        ZP p(IntegerDomain{}, 8);
        for (int k = 0; k < terms; ++k) {
            ExponentVector e(8, 0);
            for (std::uint64_t& x : e) x = rng() % 7;
            const Integer c = Integer::from_words({rng(), rng()}, rng() & 1);
            p.append_monomial(c.is_zero() ? Integer(1) : c, e);
        }
        return p;
    };
    const ZP a = sparse(150);
    const ZP f = a * sparse(2000), g = a * sparse(2000);
    expect_prompt_stops([&] { (void)zelk_poly::multivariate_gcd::multivariate_gcd_z(f, g); }, {300, 700, 1100});
}

// A heap product of 36 million term products in 5 variables (1-3 s at one
// thread) and a dense one of 0.7 million terms out of 1.1 billion products,
// at one thread and on the pool, whose workers answer no host.
TEST(MultivariateInterrupt, LongProductsStop) {
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    std::mt19937_64 rng(36);
    auto sparse = [&](int terms, std::uint64_t max_exp) {
        ZP p(IntegerDomain{}, 5);
        for (int k = 0; k < terms; ++k) {
            ExponentVector e(5, 0);
            for (std::uint64_t& x : e) x = rng() % (max_exp + 1);
            p.append_monomial(Integer(static_cast<std::int64_t>(rng() % 2001) - 1000), e);
        }
        return p;
    };
    const ZP a = sparse(6000, 40), b = sparse(6000, 40);
    const ZP c = dense(rng, 5, 18), d = dense(rng, 5, 18);
    for (const std::size_t threads : {1, 0}) {
        SCOPED_TRACE(threads);
        const zelk_poly::pool::ScopedThreadCount scope(threads);
        expect_prompt_stops([&] { (void)(a * b); }, {200, 500});
        expect_prompt_stops([&] { (void)(c * d); }, {200, 500});
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
