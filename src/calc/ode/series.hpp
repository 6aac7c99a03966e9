#pragma once
// Truncated power series with symbolic coefficients: the series and its
// first two derivatives, their substitution into an equation, solving one
// linear condition for one coefficient, the indicial equation of the
// Frobenius method, and the solver's PowerSeries method (a Taylor stage,
// then solve_frobenius). Atoms are compared by printed form.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/first_order.hpp"

namespace zelk_calc::ode::series {

// S = c0 + c1*s^1 + ..., and S1, S2 its derivatives (s' = 1); raw sums,
// the number 0 for a derivative without terms.
struct SeriesTriple {
    zelk_atom::Atom s, s1, s2;
};
SeriesTriple build_series_triple(zelk_atom::AtomArena& arena, std::span<const zelk_atom::Atom> symbols, std::size_t n,
                                 zelk_atom::Atom s);

// E with u replaced by S and its derivatives in v by S1, S2 or derivatives
// of S; raw.
zelk_atom::Atom substitute_series_inner(zelk_atom::AtomArena& arena, zelk_atom::Atom e, zelk_atom::Atom u,
                                        std::string_view v, const SeriesTriple& t);

// The value of w that makes l = 0 when l is linear in w and w occurs
// nowhere else; collected.
std::optional<zelk_atom::Atom> solve_linear_coeff(zelk_atom::AtomArena& arena, zelk_atom::Atom l, zelk_atom::Atom w);

using Solved = std::vector<std::pair<zelk_atom::Atom, zelk_atom::Atom>>;

// The symbol to solve for next: from the last down to index `lowest` (at
// least 1), the first that occurs in the printed l and is not solved yet.
std::optional<zelk_atom::Atom> next_coefficient(std::span<const zelk_atom::Atom> symbols, std::size_t lowest,
                                                zelk_atom::Atom l, const Solved& solved);

// (A, B, C) with the terms summing to (A*r^2 + B*r + C)*c0; nothing for any
// other shape or when the integers overflow.
struct Indicial {
    std::int64_t a, b, c;
};
std::optional<Indicial> indicial_coeffs(zelk_atom::AtomArena& arena, std::span<const zelk_atom::Atom> terms,
                                        zelk_atom::Atom r, zelk_atom::Atom c0);

// Floor of the square root of n >= 0.
std::int64_t isqrt_i64(std::int64_t n);

// The solver method: Taylor coefficients about 0, else Frobenius.
std::optional<ODESolution> power_series(const first_order::MethodInput& in);

// y = x^r*(a0 + a1*x + ... + a7*x^7) for a homogeneous second-order
// equation with a regular singular point at 0 and a rational root r.
std::optional<ODESolution> solve_frobenius(const first_order::MethodInput& in);

}  // namespace zelk_calc::ode::series
