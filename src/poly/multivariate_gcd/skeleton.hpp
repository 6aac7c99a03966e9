#pragma once
// The monic gcd modulo a word prime when its monomials are known (from the
// gcd modulo another prime): every variable but one at the powers of a
// random point, a univariate gcd at each, and the coefficients from one
// transposed Vandermonde system per degree in the kept variable. No
// recursion, no interpolation in the other variables: what each further
// prime of a multi-modular gcd costs.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/sparse/word_image.hpp"

namespace zelk_poly::multivariate_gcd {

// An input modulo a prime: the terms (exponents and degrees) of its
// reduction modulo any prime, and their residues modulo this one.
struct Residues {
    const zelk_poly::word_image::Reduction& terms;
    std::span<const std::uint64_t> values;
};

// The coefficients, one per monomial (n_vars exponents each, end to end), of
// the gcd of f and g modulo prime scaled so that the
// first monomial's is 1. Nothing when the gcd modulo this prime has not
// those monomials, or has more, or the prime is bad for them (the caller
// takes another prime), or when its linear forms would pass 2^25 words
// (the top degree's monomials times all of them, about). seed draws the point; the result does not depend
// on it.
std::optional<std::vector<std::uint64_t>> gcd_on_monomials(std::uint64_t prime, Residues f, Residues g,
                                                           std::span<const std::uint64_t> monomials,
                                                           std::uint64_t seed);

}  // namespace zelk_poly::multivariate_gcd
