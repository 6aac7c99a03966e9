#pragma once
// Integer factorisation: trial division by the primes below 1000, a
// Baillie-PSW test on every cofactor, then Pollard's rho (Brent; short curves
// first at 63-64 bits); above one word, curves on the pool at growing bounds
// within a quarter of the quadratic sieve's expected cost, then the sieve;
// last, passes of Pollard's p-1, Williams' p+1 and ECM with a bound growing
// fourfold.
// Every prime in the result is proved by the Baillie-PSW test; a cofactor
// that resists every method up to kMaxStageBound is reported as a UserError,
// never returned as a prime. Memory stays bounded: the stage bounds are
// walked with an incremental prime sieve.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/random.hpp"
#include "domain/integer.hpp"
#include "domain/number_theory/sieve.hpp"

namespace zelk_domain::number_theory::factor {

using integer::Integer;
using Rng = zelk_core::random::Xoshiro256pp;
// (prime, exponent), increasing primes, each once, exponents >= 1.
using Factorization = std::vector<std::pair<Integer, std::uint32_t>>;
// Projective x-coordinate (X, Z) on a Montgomery curve.
using Point = std::pair<Integer, Integer>;

// The passes stop (with a UserError) once the bound would exceed this.
inline constexpr std::uint64_t kMaxStageBound = std::uint64_t{1} << 31;

// Factorisation of |n|; empty for -1, 0 and 1. Seeds its own generator from the thread's.
Factorization factor_integer(const Integer& n);
// The same, with every random draw taken from rng. The passes give up (UserError)
// once their bound would exceed max_stage_bound.
Factorization factor_integer_with_rng(const Integer& n, Rng& rng,
                                      std::uint64_t max_stage_bound = kMaxStageBound);

// One attempt of Brent's rho on an odd composite n: a divisor 1 < d < n, or nothing.
std::optional<Integer> pollard_rho(const Integer& n, Rng& rng);
// Stage-one p-1 with bound b on an odd composite n (at most two bases).
std::optional<Integer> pollard_pm1(const Integer& n, std::uint64_t b, Rng& rng);
// Williams' p+1 with bound b on an odd composite n (at most two starting values).
std::optional<Integer> williams_pp1(const Integer& n, std::uint64_t b, Rng& rng);
// ECM with Suyama's curves, stage-one bound b and a prime-pairing second stage.
std::optional<Integer> ecm(const Integer& n, std::uint64_t b, std::uint32_t curves, Rng& rng);

// 2P on the curve with constant a24 = (A + 2) / 4, modulo n.
Point ecm_double(const Point& p, const Integer& a24, const Integer& n);
// P + Q given their difference P - Q, modulo n.
Point ecm_add(const Point& p, const Point& q, const Point& diff, const Integer& n);

// gcd(|a|, |b|) >= 0.
Integer gcd_int(const Integer& a, const Integer& b);

using number_theory::primes_up_to;

}  // namespace zelk_domain::number_theory::factor
