#pragma once
// Conversions between atoms and rational functions over Q in a list of
// variable atoms. Atoms built here are raw (interned, not normalised); a
// coefficient n/d is written as the factors n and d^-1.
#include <cstdint>
#include <optional>
#include <span>

#include "atom/atom.hpp"
#include "poly/sparse/rational.hpp"

namespace zelk_calc::tower::convert {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::rational::Rational;
using zelk_poly::rational::QPolynomial;
using zelk_poly::rational::RationalPolynomial;
using zelk_poly::sparse::ExponentVector;

// Exponents above this size are refused: the power would be built in full.
inline constexpr std::uint64_t kMaxExponent = 100000;
// Work of the powers and products formed in one conversion: terms times
// terms per product, times the coefficients' words for a product's factors;
// past it the conversion gives nothing.
inline constexpr std::uint64_t kPowerWork = 1000000;

// a as a rational function of vars in n variables (n >= vars.size()), or
// nothing when it is not one (an unlisted symbol or function, a non-integer
// exponent, a negative power of zero, or a power too large to build).
std::optional<RationalPolynomial> atom_to_rational_extended(Atom a, std::span<const Atom> vars, std::uint64_t n);

// a as one fraction over vars with numerator and denominator coprime (by
// the multivariate gcd; other kernels can be listed as vars), written back
// raw; nothing when a is no rational function of vars.
std::optional<Atom> together(AtomArena& arena, Atom a, std::span<const Atom> vars);

// b^k by square and multiply from the lowest bit; k = 0 gives one.
RationalPolynomial pow_u64(const RationalPolynomial& b, std::uint64_t k);

// r written over vars; nothing for a coefficient outside 64 bits.
std::optional<Atom> rational_to_atom(AtomArena& arena, const RationalPolynomial& r, std::span<const Atom> vars);
// Terms in the order t^2, x*t, t, x^2, x, 1 for vars (x, t).
std::optional<Atom> poly_to_atom(AtomArena& arena, const QPolynomial& p, std::span<const Atom> vars);
std::optional<Atom> term_to_atom(AtomArena& arena, const ExponentVector& e, const Rational& c,
                                 std::span<const Atom> vars);
bool is_const_one(const QPolynomial& p);

}  // namespace zelk_calc::tower::convert
