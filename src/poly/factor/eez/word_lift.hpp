#pragma once
// The one kernel of the GF(p) Hensel lift and the dense Diophantine solver
// (also over Q, for RationalDiophantine).
//
// Polynomials are sorted term lists in Lex order, their monomials one packed
// 64-bit word (a bit field per variable, x_0 highest) where the variables
// and degrees fit, else exponent vectors; coefficients are residues in
// [0, p) where p fits a word, else field elements. The variable being lifted
// or solved for is always the last one a polynomial has, so its terms with
// equal other exponents lie together and a Taylor expansion at a_j is a pass
// over them. Per variable the images at each level, their cofactors (as
// Taylor coefficients) and the Bezout cofactors are made once, and the lift
// keeps the Taylor coefficients of the partial products instead of expanding
// the product afresh. Every form takes the same steps, so the answers agree.
//
// The word entries here answer nothing when the packing does not apply (no
// word field, too many variables, an exponent past its field), and the
// caller runs the same kernel on exponent vectors (detail::lift_imposed_generic,
// detail::diophantine_generic).
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "poly/factor/eez/images.hpp"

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

// diophantine<FiniteField>'s answer, with its panics.
std::optional<std::optional<std::vector<FPolynomial>>> diophantine(std::span<const FPolynomial> factors,
                                                                   const FPolynomial& rhs,
                                                                   std::span<const FiniteFieldElement> point,
                                                                   std::size_t k);

}  // namespace zelk_poly::factor::eez::word
