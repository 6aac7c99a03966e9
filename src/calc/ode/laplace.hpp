#pragma once
// Initial-value problems a*y'' + b*y' + c*y = g (integer a, b, c) by the
// Laplace transform: the forcing is transformed by a small table, Y(s) is
// solved for with the initial values, and Y is inverted term by term for
// denominators of degree 1 or 2 with integer arithmetic only. Anything
// outside that (a symbol, a fraction, an irrational root, an overflow)
// leaves the problem unsolved.
#include <cstdint>
#include <optional>
#include <string_view>

#include "atom/atom.hpp"
#include "calc/ode/dsolve.hpp"

namespace zelk_calc::ode::laplace {

// c2*s^2 + c1*s + c0.
struct QuadraticCoeffs {
    std::int64_t c2 = 0, c1 = 0, c0 = 0;
};

// The integer coefficients of p (collected) as a polynomial in s of degree
// at most 2; nothing for any other shape or when a sum or product leaves
// 64 bits.
std::optional<QuadraticCoeffs> quadratic_coeffs_i64(zelk_atom::AtomArena& arena, zelk_atom::Atom p,
                                                    std::string_view s);

// p/q unreduced: 0 when q = 0, the number p*sign(q) when |q| = 1, else
// p*sign(q) times |q|^-1; nothing when a sign change overflows.
std::optional<zelk_atom::Atom> rat_atom(zelk_atom::AtomArena& arena, std::int64_t p, std::int64_t q);

// The time function (in t) of F(s), collected, when every term of F is a
// polynomial of degree at most 1 over one power of a linear or quadratic
// polynomial with integer coefficients and every division is exact; F that
// collects to 0 gives 0. Nothing otherwise.
std::optional<zelk_atom::Atom> inverse_laplace(zelk_atom::AtomArena& arena, zelk_atom::Atom F, std::string_view s,
                                               std::string_view t);

// k when w = k*x with k free of x; nothing otherwise.
std::optional<zelk_atom::Atom> linear_coeff_of(zelk_atom::AtomArena& arena, zelk_atom::Atom w, std::string_view x);

// The initial-value problem E = 0 with y(0) = y0, y'(0) = y1 (the number 0
// when absent): an explicit solution, or unsolved with the simplified E.
ODESolution solve_ivp(zelk_atom::AtomArena& arena, zelk_atom::Atom equation, zelk_atom::Atom func,
                      std::string_view var, zelk_atom::Atom y0, zelk_atom::Atom y1);

}  // namespace zelk_calc::ode::laplace
