#pragma once
// Linear second-order equations a*y'' + b*y' + c*y = g: reading the
// coefficients, the homogeneous basis of a constant-coefficient equation,
// particular solutions by undetermined coefficients and by variation of
// parameters, and the solver methods built on them (constant coefficients,
// Cauchy-Euler, reduction of order). Atoms are compared by printed form;
// a block that does not apply returns nothing.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "atom/atom.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/util.hpp"

namespace zelk_calc::ode::second_order {

// E = 0 read as a2*u'' + a1*u' + a0*u = g. a2, a1, a0 are raw nested sums
// 0 + c1 + c2 + ...; g is the sum of the negated forcing terms (0 when none).
struct SecondOrderCoeffs {
    zelk_atom::Atom a2, a1, a0, g;
};

// Always succeeds; terms holding u in another shape (u'^2, sin(u), u''')
// are ignored, so callers test linearity first (see linear_shape).
SecondOrderCoeffs extract_second_order_coeffs(zelk_atom::AtomArena& arena, zelk_atom::Atom e, zelk_atom::Atom u,
                                              std::string_view v);

// Every term of E is free of u, or u, u' or u'' alone or times factors free
// of u: the shape the three explicit methods read.
bool linear_shape(zelk_atom::Atom e, const util::DependentFunction& dep);

// Floor of the square root of n >= 0 (Newton's iteration).
std::int64_t isqrt(std::int64_t n);

// b^2 - 4*a*c; nothing when it leaves the int64 range.
std::optional<std::int64_t> discriminant(std::int64_t a, std::int64_t b, std::int64_t c);

// The number s when n = s^2, else f*m^(2^-1) with n = f^2*m (square
// factors below 2^16 taken out).
zelk_atom::Atom sqrt_atom(zelk_atom::AtomArena& arena, std::int64_t n);

// (-b +- sqrt(d))/(2a), collected.
std::pair<zelk_atom::Atom, zelk_atom::Atom> real_roots(zelk_atom::AtomArena& arena, zelk_atom::Atom a,
                                                       zelk_atom::Atom b, std::int64_t d);

// The basis of a*u'' + b*u' + c*u = 0 from the discriminant atom b^2 - 4ac;
// nothing when it is not a number (or its negation overflows).
std::optional<std::pair<zelk_atom::Atom, zelk_atom::Atom>> constant_coeff_basis(zelk_atom::AtomArena& arena,
                                                                                zelk_atom::Atom a, zelk_atom::Atom b,
                                                                                zelk_atom::Atom disc,
                                                                                zelk_atom::Atom x);

// A particular solution of a*u'' + b*u' + c*u = g for polynomial,
// C*exp(k*x) and K*cos(k*x)/K*sin(k*x) forcing terms (and sums of them).
std::optional<zelk_atom::Atom> particular_solution_undetermined(zelk_atom::AtomArena& arena, zelk_atom::Atom g,
                                                                zelk_atom::Atom a, zelk_atom::Atom b,
                                                                zelk_atom::Atom c, zelk_atom::Atom x,
                                                                std::string_view v);

// y1*U1 + y2*U2 with U1' = -y2*g/W and U2' = y1*g/W; nothing when W is 0 or
// an integral stays unevaluated at its top, unless `keep_integrals` (the
// answer then holds Integral(U', v)).
std::optional<zelk_atom::Atom> variation_of_parameters(zelk_atom::AtomArena& arena, zelk_atom::Atom y1,
                                                       zelk_atom::Atom y2, zelk_atom::Atom g, std::string_view v,
                                                       bool keep_integrals = false);

// A polynomial in the variables with non-negative integer powers; calls free
// of v count as constants, and so do Derivative calls.
bool is_polynomial_in(zelk_atom::Atom a, std::string_view v);

// The degree in v (saturating at the int64 range).
std::int64_t polynomial_degree(zelk_atom::Atom a, std::string_view v);

// The solver methods.
std::optional<ODESolution> linear_constant_coeff(const first_order::MethodInput& in);
std::optional<ODESolution> cauchy_euler(const first_order::MethodInput& in);
std::optional<ODESolution> reduction_of_order(const first_order::MethodInput& in);

// a2*y'' + a1*y' + a0*y = 0 with q = a0/a2 = +-s(x)^2 (s = c*x^k) and
// (q' + 2*p*q)/(2*q*s) a number K (p = a1/a2): in t = integral of s it is
// y_tt + K*y_t +- y = 0, so the constant-coefficient basis in t solves it
// (x*y'' - y' + 4*x^3*y = 0 is y_tt + y = 0 in t = x^2). Nothing otherwise.
std::optional<ODESolution> constant_coefficients_in_t(const first_order::MethodInput& in);

// y'' + p*y' + q*y = 0 with y = u*exp(-integral of p/2): u'' + I*u = 0,
// I = q - p'/2 - p^2/4, solved when I is a constant or c/x^2
// (x^2*y'' + x*y' + (x^2 - 1/4)*y = 0 is u'' + u = 0, y = u/sqrt(x)).
std::optional<ODESolution> normal_form(const first_order::MethodInput& in);

// y from u = y^(j) of an equation of order n: u integrated j times plus
// C(n-j+1) + C(n-j+2)*x + ... + C(n)*x^(j-1), raw; nothing when an
// integral stays open.
std::optional<zelk_atom::Atom> integrated_back(zelk_atom::AtomArena& arena, zelk_atom::Atom u, unsigned j, unsigned n,
                                               std::string_view var);

// Whether `w` holds atanh(u) with a constant in u: 1/(C1 - x^2) integrates
// to atanh(x/sqrt(C1))/sqrt(C1), real only for |x| < sqrt(C1) once C1 > 0,
// where the solution goes on past x = +-sqrt(C1) as a log of |...|.
bool holds_atanh_of_constant(zelk_atom::Atom w);

// The lowest derivative order j >= 1 in an equation of order 2 where y
// itself does not occur (y'' + y'^2 = 0), 0 otherwise.
unsigned missing_dependent_order(zelk_atom::AtomArena& arena, zelk_atom::Atom e, const util::DependentFunction& dep);
// Such an equation with u = y^(j): the equation of order n - j in u solved
// explicitly, then integrated j times. Nothing when it is not of that shape
// or u has no explicit answer without integrals.
std::optional<ODESolution> missing_dependent(const first_order::MethodInput& in);

// Whether e is of order 2 and free of x outside y and its derivatives.
bool missing_independent(zelk_atom::AtomArena& arena, zelk_atom::Atom e, const util::DependentFunction& dep);
// Such an equation with y' = p(y): the first-order equation in p over y
// solved explicitly, then y' = p(y) in x, explicitly or as F(x, y; C1) = C2.
// Nothing when either step has no such answer without integrals.
std::optional<ODESolution> missing_independent(const first_order::MethodInput& in);

// Whether e reads y'' + g(y)*y'^2 + f(x)*y' + d(x) = 0 once divided by the
// coefficient of y'' (g not 0; d = 0 unless g is a constant).
bool liouville_form(zelk_atom::AtomArena& arena, zelk_atom::Atom e, const util::DependentFunction& dep);
// Such an equation: Phi(y) - C1*Psi(x) = C2, or y = log(w)/k with w from
// the linear equation of a constant g = k. Nothing when an integral stays.
std::optional<ODESolution> liouville(const first_order::MethodInput& in);
// y'' + g(y)*y'^2 + d(y) = 0: q = y'^2 is linear in y, and when q is
// quadratic in y (y'' is then linear: 2*y*y'' - y'^2 - 1 = 0) or
// C1 + c*exp(k*y) (y'' = exp(2*y)) the answer is explicit. Nothing otherwise.
std::optional<ODESolution> autonomous_energy(const first_order::MethodInput& in);

}  // namespace zelk_calc::ode::second_order
