#pragma once
// Readers and writers of rational constants written as atoms: n, n*d^-1,
// numbers to number powers and products of such.
#include <cstdint>
#include <optional>
#include <utility>

#include "atom/atom.hpp"
#include "calc/terms/rat.hpp"
#include "domain/rational.hpp"

namespace zelk_calc::terms {

// (numerator, denominator >= 1).
using RatPair = std::pair<std::int64_t, std::int64_t>;

// n, a*p^-1 (either order) or c^-1 with p, c >= 1 as a pair; not reduced.
std::optional<RatPair> rat_of(zelk_atom::Atom f);

// The value of a constant atom (a number, a number to a number power, a
// product of such), or nothing; also nothing when it overflows or divides
// by zero.
std::optional<Rat> exponent_rat(zelk_atom::Atom a);

// The same value as a big rational.
std::optional<zelk_domain::rational::Rational> rational_of(zelk_atom::Atom a);

// base^exponent when both are constant and the exponent is an integer of
// magnitude below 2^32; nothing otherwise or when it has no exact value.
std::optional<Rat> numeric_pow_rat(zelk_atom::Atom base, zelk_atom::Atom exponent);

// r as a big rational.
zelk_domain::rational::Rational to_rational(const Rat& r);

// num/den as an atom: num, den^-1 or num*den^-1; nothing when a part leaves
// the 64-bit range of a number atom.
std::optional<zelk_atom::Atom> rat_to_atom(zelk_atom::AtomArena& arena, i128 num, i128 den);

}  // namespace zelk_calc::terms
