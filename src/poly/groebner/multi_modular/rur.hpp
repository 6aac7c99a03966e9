#pragma once
// A Lex basis in shape position, x_u - g_u(t) for every variable u but the
// last one, t, and h(t) with h squarefree, carried through the primes as
// x_u - G_u(t) with G_u = g_u h' mod h (the rational univariate
// representation): G_u's coefficients are far shorter than g_u's, so fewer
// primes reconstruct it (bench/groebner/py_groebner.py, row quadrics-3:
// 359 bits against 1,737), and g_u = G_u / h' mod h comes back by one
// inversion over Q. Reducing modulo the monic h commutes with reducing
// modulo p, so the carried images are those of the rational G_u.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/groebner/fp_poly.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::groebner::f4::FpPoly;
using zelk_poly::sparse::QPolynomial;

// Whether the reduced basis modulo p (ascending, monic) is in shape
// position with h of degree at most max_degree and squarefree modulo p
// (then, for a prime whose image is the true basis's, h is squarefree over Q).
bool rur_shape(std::span<const FpPoly> basis, std::int64_t p, std::uint64_t max_degree);

// The basis modulo p of rur_shape's form with each x_u - g_u(t) carried as
// x_u - G_u(t), G_u = g_u h' mod h.
std::vector<FpPoly> to_rur(std::span<const FpPoly> basis, std::int64_t p);

// The basis over Q from a reconstructed carried one (ascending, h first);
// nothing when h' has no inverse modulo h (the reconstruction came early).
std::optional<std::vector<QPolynomial>> from_rur(const std::vector<QPolynomial>& carried);

// The same basis from images of it modulo primes (the carried form taken
// back modulo each, Chinese remaindering, one reconstruction that one more
// image confirms): the candidate the exact tests then check. Nothing when
// the images pass the size the exact way back bounds.
std::optional<std::vector<QPolynomial>> from_rur_modular(const std::vector<QPolynomial>& carried);

// The degree of h in a carried basis.
std::uint64_t rur_degree(const std::vector<QPolynomial>& carried);

// About the most bytes from_rur holds on its way (the inverse of h' modulo
// h has coefficients about 2 deg(h) times h's size).
std::uint64_t from_rur_bytes(const std::vector<QPolynomial>& carried);

}  // namespace zelk_poly::groebner::multi_modular
