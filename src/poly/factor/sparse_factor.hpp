#pragma once
// Factorisation of sparse integer polynomials. Kept beside the sparse type
// rather than in it so the type does not depend on the factorisers.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::sparse {

using FactorPairs = std::vector<std::pair<ZPolynomial, std::size_t>>;

// Nothing when declined; otherwise (u, 1) first for the integer u with
// f = u * (product of the factors to their multiplicities), left out when
// u = 1, then the non-constant, primitive, irreducible factors with positive
// Lex-leading coefficients by increasing multiplicity. u takes the sign of
// f's Lex-leading coefficient; zero gives [(0, 1)].
std::optional<FactorPairs> factor(const ZPolynomial& f);

}  // namespace zelk_poly::sparse
