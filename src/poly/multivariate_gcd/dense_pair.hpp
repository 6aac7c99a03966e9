#pragma once
// The gcd of two dense integer polynomials in x (variable 0) and y
// (variable 1) modulo word primes, with its cofactors (Brown's dense
// method on the word kernels), proven by the size of the lifted
// polynomials, or by further primes that check them, instead of a division
// over Z.
#include <cstdint>
#include <optional>
#include <vector>

#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::multivariate_gcd {

// Whether f and g (two variables) fill enough of their grids of
// coefficients (degree in x plus one times degree in y plus one), with
// coefficients large enough, for the dense route to beat the sparse images
// and a trial division (the rule and its bench rows: dense_pair.cpp); and
// the grids stay small.
bool dense_pair_fits(const zelk_poly::sparse::ZPolynomial& f, const zelk_poly::sparse::ZPolynomial& g);

// a and b by powers of x (each entry a polynomial in y, the last nonzero),
// primitive in x with degree 1 or more, gamma the gcd of their leading
// entries times that of those entries' contents: gamma / lc(G) times their
// gcd G (so, made primitive in x, the gcd), proven. Nothing when the primes
// run out or a content in y shows modulo them.
std::optional<std::vector<zelk_poly::dense::ZPoly>> dense_pair_gcd(const std::vector<zelk_poly::dense::ZPoly>& a,
                                                                  const std::vector<zelk_poly::dense::ZPoly>& b,
                                                                  const zelk_poly::dense::ZPoly& gamma);

}  // namespace zelk_poly::multivariate_gcd
