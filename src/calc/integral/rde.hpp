#pragma once
// The Risch differential equation y' + f*y = g in a tower level, solved for
// y polynomial in each level's generator down to a polynomial in x: no
// cancellation cases, no denominator bound. Nothing when no such y exists
// or the inputs are not of that shape.
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "calc/tower/build.hpp"
#include "calc/tower/elem.hpp"
#include "poly/sparse/rational.hpp"

namespace zelk_calc::integral::rde {

using zelk_calc::tower::build::GenInfo;
using zelk_calc::tower::elem::KElem;
using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;

// y with y' + f*y = g at level l (f free of the level's generator).
std::optional<KElem> rde_solve(std::span<const GenInfo> gens, std::size_t l, const KElem& f, const KElem& g);
// e = re + I*im for the imaginary unit I as generator l (I^2 = -1): re and
// im free of it; nothing when the denominator's norm vanishes.
std::optional<std::pair<KElem, KElem>> split_unit(const KElem& e, std::size_t l);
// The level-0 equation for polynomials in x.
std::optional<KElem> base_rde_kelem(const KElem& f, const KElem& g);
// k as a polynomial in x over a constant denominator (or a rational constant).
std::optional<QPoly> kelem_to_dpoly(const KElem& k);
Rational coeff_at(const QPoly& p, std::size_t i);
// c*x^k; zero for c = 0.
QPoly monomial(const Rational& c, std::size_t k);

}  // namespace zelk_calc::integral::rde
