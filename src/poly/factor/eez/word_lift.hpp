#pragma once
// The GF(p) Hensel lift and the dense Diophantine solver on machine words.
//
// Polynomials are sorted 64-bit words (one bit field per variable, x_0
// highest, so word order is Lex) with residues in [0, p). The variable being
// lifted or solved for is always the last one a polynomial has, so its terms
// with equal other exponents lie together and a Taylor expansion at a_j is a
// pass over them. Per variable the images at each level, their cofactors (as
// Taylor coefficients) and the Bezout cofactors are made once, and the lift
// keeps the Taylor coefficients of the partial products instead of expanding
// the product afresh. The steps are those of the generic code, so are the
// answers.
//
// Each entry answers nothing when it does not apply (no word field, too many
// variables for the packing, an exponent past its field), and the caller
// runs the generic code.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "poly/sparse_images.hpp"

namespace zelk_poly::factor::eez::word {

struct LiftOutcome {
    std::optional<std::vector<FPolynomial>> lifted;
    bool misses = false;
};

// eez_lift_imposed's answer for n >= 2, a point of exactly n entries and
// factors in x_0 alone.
std::optional<LiftOutcome> lift_imposed(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                        std::span<const FPolynomial> factors, std::span<const FPolynomial> lcs,
                                        bool want_misses);

// diophantine<FiniteField>'s answer for k >= 2 with every polynomial free of
// x_k .. x_{n-1}.
std::optional<std::optional<std::vector<FPolynomial>>> diophantine(std::span<const FPolynomial> factors,
                                                                   const FPolynomial& rhs,
                                                                   std::span<const FiniteFieldElement> point,
                                                                   std::size_t k);

}  // namespace zelk_poly::factor::eez::word
