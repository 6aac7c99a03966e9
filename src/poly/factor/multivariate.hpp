#pragma once
// Factorisation of square-free integer polynomials in x (variable 0) and y
// (variable 1) with an integer leading coefficient in x: an image at a small
// y0 is factored over the integers and its monic factors lifted modulo a
// word prime in powers of (y - y0); when each one read back divides f, that
// is the split. Otherwise the word kernel of the extended Zassenhaus route
// lifts them (modulo a prime, then p-adically); where the image splits
// further than f, subsets of them are lifted against the rest, and past a
// budget that route's own search answers. The factors come in the order of
// the image factors they hold.
#include <cstddef>
#include <optional>
#include <vector>
#include "domain/domain.hpp"
#include "domain/integer.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::factor::multivariate {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ZPolynomial;
using zelk_poly::dense::ZPoly;

// Whether p is the constant 1.
bool is_one_mpoly(const ZPolynomial& p);
// p(x, y0) as a dense polynomial in x.
ZPoly eval_to_univariate(const ZPolynomial& p, const Integer& y0);
// The partial derivative of p in variable v.
ZPolynomial derivative_in_var(const ZPolynomial& p, std::size_t v);

// The y values tried, in order.
inline constexpr int kSamples[] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
// The search stops after this many square-free images of full degree (the
// fewest factors among them is taken).
inline constexpr std::size_t kGoodSamples = 3;

// The irreducible factors (primitive, positive Lex-leading coefficient) of a
// square-free primitive f whose leading coefficient in x is an integer;
// their product is f up to sign. Input free of y goes to the univariate
// factoriser. Nothing for input free of x, when no sample gives a
// square-free image of full degree, or when the lift does not account for f.
std::optional<std::vector<ZPolynomial>> bivariate_factor_square_free_monic(const ZPolynomial& f);

}  // namespace zelk_poly::factor::multivariate
