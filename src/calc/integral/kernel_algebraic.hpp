#pragma once
// Integrands algebraic in one variable t (after a kernel substitution):
// rational functions of t, possibly with fractional powers of one linear
// expression in t, times t-free factors. Fixed candidates are tried in
// order (binomial substitution, square root of a quadratic, rational,
// expand and retry, rationalising substitution, real partial fractions);
// the first whose numeric derivative matches is taken.
#include <cstdint>
#include <optional>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::kernel_subst {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// A normalised antiderivative of g in t, or nothing. Callers pass depth 0;
// expansion retries at depths 0 and 1.
std::optional<Atom> integrate_algebraic(AtomArena& arena, Atom g, Symbol t, unsigned depth);

// The square roots and fractional powers of f over an inner expression in
// t: one shared inner expression (normalised), at most 8 sites, every
// denominator at most 4.
bool collect_radical_sites(AtomArena& arena, Atom f, Symbol t, std::optional<Atom>& inner,
                           std::vector<std::int64_t>& dens, unsigned& count);

// f with t replaced by x_of_u, g^(p/q) by u^(p*L/q) and sqrt(g) by u^(L/2).
std::optional<Atom> subst_radical(AtomArena& arena, Atom f, Symbol t, Atom g, std::int64_t l, Atom u,
                                  Atom x_of_u);

}  // namespace zelk_calc::integral::kernel_subst
