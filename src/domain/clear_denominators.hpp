#pragma once
// A vector of rationals as integers over one common denominator: x_i = n_i / d
// with d the lcm of the denominators (d = 1 for an empty or all-integer vector).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::rational {

struct ClearedDenominators {
    std::vector<zelk_domain::integer::Integer> numerators;
    zelk_domain::integer::Integer denominator;
};

ClearedDenominators clear_denominators(std::span<const Rational> xs);

// d / g when both pass a word and the quotient is below 2^bits, bits at
// most 32 (g > 0); nothing otherwise, also when d is no multiple of g.
std::optional<std::uint32_t> small_quotient(const fmpz* d, const fmpz* g, unsigned bits = 16);

// Working integers for over_scales, kept across calls so that a table of
// entries allocates no temporaries.
struct ScaleScratch {
    zelk_domain::integer::Integer g, t;
};

// x / (r s) in lowest terms for r, s > 0 (x is consumed): the way back from
// a product of tables cleared by rows and columns. One gcd with each scale,
// as two of half the size cost less than one with their product.
Rational over_scales(zelk_domain::integer::Integer&& x, const zelk_domain::integer::Integer& r,
                     const zelk_domain::integer::Integer& s, ScaleScratch& scratch);

// x / d in lowest terms for d > 0 the product of the words in fs (x is
// consumed): gcd(x, f g) = gcd(x, f) gcd(x / gcd(x, f), g), so one word
// remainder and one word gcd per entry of fs replace a gcd of d's size.
Rational over_word_factors(zelk_domain::integer::Integer&& x, std::span<const std::uint64_t> fs,
                           const zelk_domain::integer::Integer& d);

}  // namespace zelk_domain::rational
