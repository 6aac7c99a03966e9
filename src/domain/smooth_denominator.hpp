#pragma once
// Lowest terms for a table of integers over one denominator made of small
// primes: each entry is tested against word-size groups of the prime powers
// (one remainder per group, one multiply per prime) instead of taking a gcd
// with the whole denominator.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::rational {

// The prime powers of the lcm of a's denominators times that of b's, when
// every denominator of both is below 2^16 or is G times such a number, for
// one G (the gcd of those past 2^16: one big prime in every denominator,
// say); empty otherwise (also when all are 1). G's primes that the small
// numbers have join the groups; what is left of it, R, is prime to them.
struct SmoothDenominator {
    struct Prime {
        std::uint32_t p, e;   // p^e exactly divides the denominator
        std::uint64_t pe;     // p^e
        std::uint64_t inv;    // p^-1 modulo 2^64 (odd p)
        std::uint64_t limit;  // x is a multiple of odd p iff x * inv <= limit
    };
    std::vector<Prime> primes;
    // Groups of consecutive primes whose prime powers multiply below 2^63:
    // group g holds primes[first[g]] up to primes[first[g + 1]].
    std::vector<std::size_t> first;
    std::vector<std::uint64_t> modulus;
    // R, and R to the number of sides with a denominator past 2^16 (1 if none).
    zelk_domain::integer::Integer rest{1}, rough{1};

    static SmoothDenominator of(std::span<const Rational> a,
                                std::span<const Rational> b);
    bool empty() const { return primes.empty() && rough.is_one(); }

private:
    friend struct SmoothCleared;
    bool group(std::span<const std::pair<std::uint32_t, std::uint32_t>> powers);
};

// Both sides of a product over the lcms da and db of their denominators,
// and da db described for reduce_over, when every denominator is below 2^16
// and one is not 1: each denominator factored once from the table of least
// factors, where clearing each side and then factoring da db took a word
// gcd, a remainder and a product per entry and two sorts.
struct SmoothCleared {
    std::vector<zelk_domain::integer::Integer> a, b;
    zelk_domain::integer::Integer da, db;
    SmoothDenominator s;

    static std::optional<SmoothCleared> of(std::span<const Rational> a, std::span<const Rational> b);

    SmoothCleared() = default;
    SmoothCleared(SmoothCleared&&) = default;
    SmoothCleared& operator=(SmoothCleared&&) = default;
    // Hands a and b back to this thread's scratch for the next product.
    ~SmoothCleared();
};

// out[i] = num[i] / den in lowest terms, den the denominator s describes
// (num is consumed).
void reduce_over(std::vector<zelk_domain::integer::Integer>& num, const zelk_domain::integer::Integer& den,
                 const SmoothDenominator& s, std::vector<Rational>& out);

}  // namespace zelk_domain::rational
