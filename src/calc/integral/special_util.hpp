/*
 * Thin inline wrappers over AtomArena, so the special-function stage writes numbers, one- and
 * two-argument calls, pi, square roots and reciprocals by name.
 */
#pragma once
// Atom builders shared by the special-function stage's files.
#include <cstdint>
#include <string_view>

#include "atom/atom.hpp"
#include "calc/integral/special.hpp"

namespace zelk_calc::integral::special {

inline Atom num(AtomArena& arena, std::int64_t v) { return arena.num(v); }
inline Atom call(AtomArena& arena, std::string_view name, Atom arg) { return arena.fun(name, {arg}); }
inline Atom call2(AtomArena& arena, std::string_view name, Atom a, Atom b) { return arena.fun(name, {a, b}); }
inline Atom pi(AtomArena& arena) { return arena.var("pi"); }
inline Atom sqrt_of(AtomArena& arena, Atom a) { return call(arena, "sqrt", a); }
// Goes through powi_clean with exponent -1, so 1 and -1 come back as numbers, 0 as 0^-1 and any
// other n as a pow node n^-1.
inline Atom recip(AtomArena& arena, std::int64_t n) { return powi_clean(arena, num(arena, n), -1); }
// (n)^-1 written as 1 for n = 1.
inline Atom recip_or_one(AtomArena& arena, std::int64_t n) { return n == 1 ? num(arena, 1) : recip(arena, n); }

}  // namespace zelk_calc::integral::special
