#pragma once
// Buchberger's algorithm over the rationals, one pair at a time: pairs are
// taken by lowest sugar, then oldest, only the product criterion is tested,
// S-polynomials are fraction-free and remainders join the basis as they
// come. Past the pair cap the current basis (it spans the same ideal) goes
// to F4, so the result is always the one reduced basis of the ideal,
// whatever order the pairs came in.
#include <cstddef>
#include <span>

#include "poly/groebner/basis.hpp"
#include "poly/sparse.hpp"

namespace zelk_poly::groebner {

// Pairs Buchberger handles itself before it hands over to F4.
inline constexpr std::size_t kBuchbergerPairCap = 10000;

GroebnerBasis<RationalDomain, Lex> buchberger(std::span<const zelk_poly::sparse::QPolynomial> polys);

}  // namespace zelk_poly::groebner
