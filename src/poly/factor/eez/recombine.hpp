#pragma once
// Leading coefficients imposed on lifted factors, their normal form, the
// recombination of too many lifted factors into true ones, and the order of
// factor lists (by degree in x_0, highest first).
#include <optional>
#include <span>
#include <vector>

#include "poly/factor/eez/convert.hpp"

namespace zelk_poly::factor::eez {

// h with its leading coefficient in x_0 replaced by l (l free of x_0): the
// terms of top x_0 degree d go, l x_0^d comes in. For d = 0 all of h is l.
ZPolynomial impose_lcoeff_z(const ZPolynomial& h, const ZPolynomial& l);

// h over its non-negative content, negated when its Lex-leading coefficient
// is negative; zero stays zero.
ZPolynomial primitive_positive(const ZPolynomial& h);
std::vector<ZPolynomial> primitive_positive(std::span<const ZPolynomial> hs);

// True factors of f from candidates whose product is a multiple of f: subset
// products (made primitive, sign kept) that divide what is left, smallest
// subsets first, up to half the candidates; what is left, if not constant,
// ends the list over its content. Nothing when the list would be empty.
std::optional<std::vector<ZPolynomial>> zassenhaus_multivariate(const ZPolynomial& f,
                                                                std::span<const ZPolynomial> candidates);

// Stable sort by degree in x_0, highest first.
void sort_by_main_degree(std::vector<ZPolynomial>& factors);

}  // namespace zelk_poly::factor::eez
