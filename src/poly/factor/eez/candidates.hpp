#pragma once
// From evaluation samples to a factorisation of a square-free f in two or
// more variables: the leading coefficient in x_0 is shared out among the
// image factors (by the values of its factors at the point) and the factors
// lifted p-adically, or, for an integer leading coefficient, lifted one
// variable at a time with corrections from Diophantine equations over Q.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/factor/eez/convert.hpp"

namespace zelk_poly::factor::eez {

// Factors with their multiplicities.
using FactorList = std::vector<std::pair<ZPolynomial, std::size_t>>;

// A usable point (entry 0 is 0), the irreducible factors of the primitive
// image there (positive leading coefficients, highest degree first) and the
// image's content.
struct EvaluationSample {
    std::vector<Integer> point;
    std::vector<ZDense> factors;
    Integer content;
};

// The first verified factorisation over the samples in order (lc is f's
// leading coefficient in x_0, lc_factors the factorisation of lc without
// x_0, which the caller has made for its point search; unread when lc is a
// constant); nothing when no sample gives one.
std::optional<std::vector<ZPolynomial>> factor_square_free_z_candidates(const ZPolynomial& f, const ZPolynomial& lc,
                                                                        const FactorList& lc_factors,
                                                                        std::vector<EvaluationSample> samples);

}  // namespace zelk_poly::factor::eez
