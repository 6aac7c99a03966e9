#pragma once
// The generators of a Risch tower, derivation through them, and the tests
// on atoms that decide whether an integrand fits a tower.
#include <cstddef>
#include <cstdint>
#include <span>

#include "atom/atom.hpp"
#include "calc/tower/elem.hpp"

namespace zelk_calc::tower::build {

using zelk_atom::Atom;
using zelk_calc::tower::elem::KElem;
using zelk_calc::tower::elem::KPoly;

// Generator kinds.
inline constexpr std::uint8_t kConstantI = 0;
inline constexpr std::uint8_t kLog = 1;
inline constexpr std::uint8_t kExp = 2;

// One generator: log(arg), exp(arg) or the constant "I" (arg = atom).
struct GenInfo {
    Atom atom;
    Atom arg;
    KElem deriv;  // d/dx of the generator in the tower's variables
    std::uint8_t kind;
};

// D(u) with x' = 1 and the first m generators' derivatives; variables above
// m count as constants.
KElem tower_diff(const KElem& u, std::span<const GenInfo> gens, std::size_t m);
// D(P) = sum D(c_i) t^i + (dP/dt) * Dt.
KPoly tower_diff_kpoly(const KPoly& p, std::span<const GenInfo> gens, std::size_t m, const KElem& dt);

// Every power with a non-number exponent has a rational-constant base and exponent.
bool only_integer_powers(Atom a);
// The variable "I" occurs in a.
bool contains_var(Atom a);
// The other factor of a two-factor product with a rational-constant factor
// (the first factor tried first); nothing otherwise.
std::optional<Atom> strip_const_factor(Atom a);
// a converts to a rational number (no variables).
bool is_rational_constant(Atom a);

}  // namespace zelk_calc::tower::build
