#pragma once
// Rational functions of one variable t over Q integrated through real
// partial fractions: the polynomial part, a closed form for even quartic
// denominators, else one piece per power of a linear or quadratic factor
// (or a simple quartic factor in t^2), each handed to the rational
// integrator. Small inputs only (numerator
// degree 12, denominator degree 8); the caller checks every result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "domain/rational.hpp"
#include "poly/sparse/rational.hpp"

namespace zelk_calc::integral::kernel_subst {

using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;
using zelk_poly::rational::QPolynomial;

inline constexpr std::size_t kMaxNumeratorCoeffs = 13;
inline constexpr std::size_t kMaxDenominatorCoeffs = 9;
inline constexpr std::uint64_t kMaxDenseExponent = 12;
inline constexpr std::size_t kMaxFactorEntries = 8;
inline constexpr std::size_t kMaxPieces = 16;

// r / f^i with deg r < deg f, f monic of degree 1 or 2, or a simple
// quartic in t^2 (i = 1).
struct Piece {
    QPoly num;
    QPoly den;
    bool quartic = false;  // den is the quartic factor itself
};

// The antiderivative of a piece over a quartic in t^2.
std::optional<zelk_atom::Atom> biquadratic_piece_atom(zelk_atom::AtomArena& arena, const Piece& piece,
                                                      zelk_atom::Atom T, std::string_view t);

// An antiderivative of g in t, or nothing outside the limits.
std::optional<zelk_atom::Atom> integrate_rational_complete(zelk_atom::AtomArena& arena, zelk_atom::Atom g,
                                                           std::string_view t);

// p as coefficients when it has one variable and no exponent above 12.
std::optional<QPoly> sparse_to_dense(const QPolynomial& p);

// a/b with their common factor divided out; nothing when a division fails.
std::optional<std::pair<QPoly, QPoly>> reduce_pair(const QPoly& a, const QPoly& b);

// Every coefficient at an odd index is zero.
bool is_even_poly(std::span<const Rational> coeffs);

// (A + B*T^2)/(T^4 + p*T^2 + q) by its closed form: two quadratic
// reciprocals when p^2 - 4q is a nonzero square, logarithm and arctangents
// when it is negative, else nothing.
std::optional<zelk_atom::Atom> even_quartic_atom(zelk_atom::AtomArena& arena, const QPoly& num, const QPoly& den,
                                                 zelk_atom::Atom T);

// num/den (den monic) as a polynomial part and the pieces r/f^i over the
// rationals; nothing when den has a factor of degree above 2 or outside the
// limits.
std::optional<std::pair<QPoly, std::vector<Piece>>> partial_fraction_pieces(const QPoly& num, const QPoly& den);

// num/den (proper, den monic) as the sum of the integrals of its partial
// fractions over the rationals.
std::optional<zelk_atom::Atom> partial_fraction_atom(zelk_atom::AtomArena& arena, const QPoly& num,
                                                     const QPoly& den, zelk_atom::Atom T, std::string_view t);

// R/f^k as the pieces z/f^i, highest power first; false when a division fails
// or R is not divisible down to nothing.
bool push_power_pieces(const QPoly& f, std::size_t k, QPoly R, std::vector<Piece>& pieces);

// An antiderivative of c/(T^2 + u).
std::optional<zelk_atom::Atom> quadratic_reciprocal_atom(zelk_atom::AtomArena& arena, const Rational& c,
                                                         const Rational& u, zelk_atom::Atom T);

// The rational square root of r >= 0 with 64-bit numerator and denominator.
std::optional<Rational> sqrt_exact(const Rational& r);
// sqrt(r) for r >= 0 as an atom: rational, else (n*m)^(1/2) * 1/m.
std::optional<zelk_atom::Atom> sqrt_pos_atom(zelk_atom::AtomArena& arena, const Rational& r);
// r as an atom when its parts fit 64 bits.
std::optional<zelk_atom::Atom> const_atom(zelk_atom::AtomArena& arena, const Rational& r);

}  // namespace zelk_calc::integral::kernel_subst
