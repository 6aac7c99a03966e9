#pragma once
// Primality: Miller-Rabin with fixed bases (exact below 2^64), the
// Baillie-PSW test, the successor prime and an endless stream of primes.
// Above 2^64 every entry point answers with the same Baillie-PSW test, so
// is_prime, next_prime, the streams and is_prime_bpsw never disagree.
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>

#include "domain/integer.hpp"

namespace zelk_domain::number_theory {

using integer::Integer;

// The eleven odd trial divisors of is_prime and the twelve bases 2..37 of the oracle test.
inline constexpr std::array<std::int64_t, 11> kTrialPrimes = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
inline constexpr std::array<std::int64_t, 12> kBasePrimes = {2,  3,  5,  7,  11, 13,
                                                             17, 19, 23, 29, 31, 37};

// Exact below 2^64 (three or seven Miller-Rabin bases); above, the Baillie-PSW test.
bool is_prime(const Integer& n);

// Strong probable-prime test of odd n > 3 to base a, with n - 1 = d * 2^s, d odd.
bool mr_witness(const Integer& n, const Integer& d, std::uint64_t s, const Integer& a);

// Smallest prime strictly greater than n; 2 for n < 2.
Integer next_prime(const Integer& n);

// Endless increasing stream of the primes above max(start, 2).
class PrimesFrom {
public:
    explicit PrimesFrom(Integer start);
    // Always a value; the optional only follows the iteration protocol.
    std::optional<Integer> next();
    const Integer& current() const { return last_; }

private:
    Integer last_;
};

PrimesFrom primes_from(const Integer& start);

namespace primes {

// Baillie-PSW: trial division, perfect-square check, strong test to base 2,
// strong Lucas test with Selfridge's parameters. Exact below 2^64.
bool is_prime_bpsw(const Integer& n);

// (U_k, V_k, Q^k) of the Lucas sequences with parameters P, Q, all in [0, n);
// k >= 0, n odd and positive.
std::tuple<Integer, Integer, Integer> lucas_uv_mod(const Integer& p, const Integer& q,
                                                   const Integer& k, const Integer& n);

// r in [0, n) with 2r = x (mod n); n odd and positive.
Integer half_mod(const Integer& x, const Integer& n);

// is_prime for a machine word (exact).
bool is_prime_u64(std::uint64_t n);

}  // namespace primes

namespace detail {
// The Baillie-PSW algorithm on Integers for every size (no machine-word shortcut).
bool bpsw_general(const Integer& n);
// Selfridge's D for odd non-square n: the first of 5, -7, 9, ... with (D/n) = -1,
// or nothing when some (D/n) = 0 comes first.
std::optional<std::int64_t> selfridge_d(const Integer& n);
// Twelve-base Miller-Rabin on a machine word (exact for every n < 2^64);
// kept as the oracle of mr_word.
bool mr12_u64(std::uint64_t n);
// Miller-Rabin with 3 bases below 2^32 and 7 above (exact for every n < 2^64).
bool mr_word(std::uint64_t n);
}  // namespace detail

}  // namespace zelk_domain::number_theory
