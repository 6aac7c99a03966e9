#pragma once
// Stage "halfpower": c * (b0 + b1*cos(u) + b2*cos(u)^2)^(l/2), l odd with
// |l| <= 5, u linear in x, b1 = 0 or b2 = 0. The base becomes
// A - B*sin(phi)^2 (phi = u, or u/2 by the half-angle formula), s = sin(phi)
// turns the integrand algebraic, the elliptic integrator answers in s and
// sin(phi) goes back in, with cos(phi)/sqrt(1 - sin(phi)^2) for ds/dphi.
#include <cstdint>
#include <optional>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/elliptic.hpp"

namespace zelk_calc::integral {

// The stage body: the normalised antiderivative of f in x, or nothing.
std::optional<zelk_atom::Atom> integrate_halfpower(zelk_atom::AtomArena& arena, zelk_atom::Atom f,
                                                   zelk_atom::Symbol x);

namespace halfpower {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
using elliptic::exp_fraction;

inline constexpr std::uint64_t kMaxNodes = 200;
inline constexpr std::int64_t kMaxHalfUnits = 5;

// Appends the calls named "cos" of a, in pre-order, each once.
void collect_cos(Atom a, std::vector<Atom>& list);
// target occurs in a (structurally).
bool contains_atom(Atom a, Atom target);
// (degree, coefficient) of a term as c*base^k with k <= max and c free of base.
std::optional<std::pair<std::int64_t, Atom>> monomial(AtomArena& arena, Atom term, Atom base, std::int64_t max);
// The coefficients of expr as a polynomial of degree <= max in base, each
// free of x and collected; trailing zeros dropped.
std::optional<std::vector<Atom>> poly_in_base(AtomArena& arena, Atom expr, Atom base, Symbol x, std::int64_t max);
// The first of "_z", "_s", "_w", "_v" that is not x and not a name in f.
std::optional<Symbol> fresh_symbol(Atom f, Symbol x);
// The atom v/2, as v * 2^-1.
Atom half_exp(AtomArena& arena, std::int64_t v);

}  // namespace halfpower
}  // namespace zelk_calc::integral
