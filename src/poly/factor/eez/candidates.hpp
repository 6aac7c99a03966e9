#pragma once
// From evaluation samples to a factorisation of a square-free f in two or
// more variables: the leading coefficient in x_0 is shared out among the
// image factors (by the values of its factors at the point) and the factors
// lifted p-adically (for an integer leading coefficient too: lifting over Q
// one variable at a time swells the rationals).
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/factor/eez/convert.hpp"

namespace zelk_poly::factor::eez {

class LiftShared;

// Factors with their multiplicities.
using FactorList = std::vector<std::pair<ZPolynomial, std::size_t>>;

// A usable point (entry 0 is 0), the irreducible factors of the primitive
// image there (positive leading coefficients, highest degree first) and the
// image's content.
struct EvaluationSample {
    std::vector<Integer> point;
    std::vector<ZPoly> factors;
    Integer content;
};

// The first verified factorisation over the samples in order (lc is f's
// leading coefficient in x_0, lc_factors the factorisation of lc without
// x_0, which the caller has made for its point search; unread when lc is a
// constant); nothing when no sample gives one.
// With by_prime_parts, lc is shared out by the distinguishing parts of its
// factors' values (see below) instead: for samples of points where the
// values are not pairwise coprime. shared is f's (the lifts' data that every
// point shares, kept by the caller from batch to batch).
std::optional<std::vector<ZPolynomial>> factor_square_free_z_candidates(LiftShared& shared, const ZPolynomial& lc,
                                                                        const FactorList& lc_factors,
                                                                        std::vector<EvaluationSample> samples,
                                                                        bool by_prime_parts = false);

// The part of |v| made of the primes that divide none of the others: a
// leading-coefficient factor whose value has such a part > 1 is told apart
// by it from the other factors, from lc's integer content and from the
// image content, even where the values share primes (Wang's condition).
Integer distinguishing_part(const Integer& v, std::span<const Integer> others);

}  // namespace zelk_poly::factor::eez
