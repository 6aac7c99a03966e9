#pragma once
// Linear equations whose operator is a polynomial p in d/dt with rational
// coefficients: constant coefficients (t = x) and Cauchy-Euler equations in
// a shifted variable L = d*x + n (t = log(L); L^k*y^(k) is the k-th falling
// factorial of d/dt), of any order. The basis comes from p factored over Q
// (linear and quadratic factors, any multiplicity); forcing terms
// t^m*exp(a*t), t^m*exp(a*t)*cos(b*t) and t^m*exp(a*t)*sin(b*t) with
// rational a, b are solved exactly by p(D + a + ib) q = t^m.
#include <optional>
#include <string_view>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/util.hpp"
#include "domain/rational.hpp"

namespace zelk_calc::ode::polynomial_operator {

using zelk_domain::rational::Rational;

// E = 0 read as a[n]*y^(n) + ... + a[0]*y = g, each a[k] collected; nothing
// when a term holds y other than as y^(k) times factors free of y.
struct Reading {
    std::vector<zelk_atom::Atom> a;
    zelk_atom::Atom g;
};
std::optional<Reading> read_linear(zelk_atom::AtomArena& arena, zelk_atom::Atom e, const util::DependentFunction& dep);

// a[k] = c[k]*(x + s)^k for every k, with rational c[k] and s.
struct EulerShape {
    std::vector<Rational> c;
    Rational s;
};
std::optional<EulerShape> euler_shape(zelk_atom::AtomArena& arena, const Reading& r, std::string_view v);

// Whether the equation reads as a Cauchy-Euler equation in x + s once
// powers (x + s)^-k in its coefficients are cleared.
bool shifted_euler(zelk_atom::AtomArena& arena, zelk_atom::Atom e, const util::DependentFunction& dep);

// The solver steps; each declines with nothing.
std::optional<ODESolution> constant_coefficients(const first_order::MethodInput& in);
std::optional<ODESolution> euler(const first_order::MethodInput& in);
// y = x^r*u for the one r that leaves u a constant-coefficient equation
// (second order): Bessel's equation of order 1/2, y'' + 2*y'/x + y = 0.
std::optional<ODESolution> power_reduced(const first_order::MethodInput& in);

// A nonzero polynomial of degree at most 8 with integer coefficients that
// solves the homogeneous equation with polynomial coefficients (Legendre's
// 3*x^2 - 1), or nothing.
std::optional<zelk_atom::Atom> polynomial_solution(zelk_atom::AtomArena& arena, zelk_atom::Atom e,
                                                   const util::DependentFunction& dep);
// A solution P/(x - a)^k of a second-order equation, P a polynomial as
// above, a a rational zero of the leading coefficient and k <= 3
// (x*(1 - x)*y'' + (1 - 3*x)*y' - y = 0 has 1/(1 - x)), or nothing.
std::optional<zelk_atom::Atom> rational_solution(zelk_atom::AtomArena& arena, zelk_atom::Atom e,
                                                 const util::DependentFunction& dep);

// An equation of order n >= 3 free of y, ..., y^(j-1): v = y^(j) solves an
// equation of order n - j (by the whole driver), then y is v integrated j
// times plus a polynomial of degree j - 1 in new constants.
std::optional<ODESolution> lowered(const first_order::MethodInput& in);

}  // namespace zelk_calc::ode::polynomial_operator
