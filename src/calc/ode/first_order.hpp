#pragma once
// First-order ODE methods (separable, linear, Bernoulli, exact, homogeneous)
// and the searches they share. Each method returns a solution or nothing
// (the driver then tries the next); the driver checks what they return.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/util.hpp"
#include "rewrite/rules.hpp"

namespace zelk_calc::ode::first_order {

// Whether a variable named exactly `name` occurs in `a`: the toolkit's,
// here for the callers that name it in this namespace.
using terms::contains_x;

// Whether some subterm of `a` prints exactly as `text` (whole texts, not
// substrings).
bool contains_str(zelk_atom::Atom a, std::string_view text);

// Whether a call named `name` occurs in `a`.
bool contains_fun_named(zelk_atom::Atom a, std::string_view name);

// `keep`, then each call, symbol and power to a non-number exponent of q
// outside those, in the order met: q is a rational function of them.
std::vector<zelk_atom::Atom> rational_kernels(zelk_atom::Atom q, zelk_atom::Atom keep);

// q in one variable reduced to lowest terms, the other kernels standing as
// names: (4*x*y + 2*exp(x)/x)/(2*x^2*y + exp(x)) at y = 2 is 2/x.
zelk_atom::Atom lowest_terms(zelk_atom::AtomArena& arena, zelk_atom::Atom q, zelk_atom::Symbol keep);

// E read as a1*y' + a0*y + b*y^n + f with a1, a0, b, f free of y and y' and
// n a rational number other than 0 and 1 (sqrt(y) is y^(1/2)), the same in
// every such term. Each part is collected (0 when absent); a1 is never 0.
struct LinearReading {
    zelk_atom::Atom a1, a0, b, f;
    std::optional<util::Rat> n;  // set when there are y^n terms
};
// Nothing when some term has another shape (y'^2, sin(y), y*y', a
// derivative of higher order, ...).
std::optional<LinearReading> read_linear(zelk_atom::AtomArena& arena, zelk_atom::Atom e,
                                         const util::DependentFunction& dep);

// What every method works from: the simplified equation and its function,
// with the rule sets built once for the whole call (the calculus set
// begins with the default one).
struct MethodInput {
    zelk_atom::AtomArena& arena;
    zelk_atom::Atom equation;
    const util::DependentFunction& dep;
    std::span<const zelk_rewrite::rules::Rule> default_rules;
    std::span<const zelk_rewrite::rules::Rule> calculus_rules;
};

// The variable atom named like the dependent function (y for y(x)).
zelk_atom::Atom plain_y(const MethodInput& in);
// (M, N) of M + N*y' = 0 with y(x) written as the plain y.
std::optional<std::pair<zelk_atom::Atom, zelk_atom::Atom>> plain_mn(const MethodInput& in);

// The derivative of `a` in `var` as derivative::diff gives it, with the
// input's calculus rules instead of a set built per call.
zelk_atom::Atom derivative(const MethodInput& in, zelk_atom::Atom a, std::string_view var);

// dM/dy = dN/dx, by printed forms or after collecting the difference.
bool partials_equal(const MethodInput& in, zelk_atom::Atom m, zelk_atom::Atom n, std::string_view y,
                    std::string_view x);

// (M, N) of M + N*y' = 0 with y(x) as the plain y, made exact: as they are
// when dM/dy = dN/dx, else times an integrating factor in x alone or in y
// alone. Nothing when neither exists: the exact method's precondition.
std::optional<std::pair<zelk_atom::Atom, zelk_atom::Atom>> exact_form(const MethodInput& in);

// M and N of M + N*y' = 0 (y plain) with dM/dy and dN/dx.
struct ExactParts {
    zelk_atom::Atom m, n, my, nx;
};
// Integrating factors of x*y, of x + y, and x^a*y^b (integers a, b) whose
// defining condition holds; the caller confirms exactness.
std::vector<zelk_atom::Atom> special_integrating_factors(zelk_atom::AtomArena& arena, const ExactParts& p,
                                                         std::string_view x, std::string_view y);

// Whether M/N of M + N*y' = 0 is unchanged when x and y are both scaled
// (y' a function of y/x): the homogeneous method's precondition, checked
// at sample points.
bool homogeneous_form(const MethodInput& in);

// For v' + p*v = q: the integrating factor mu = exp(I) (I the integral of
// p), its inverse and R, the integral of mu*q.
struct LinearParts {
    zelk_atom::Atom mu, decay, r;
};
// `mu` with (1 + tan(u)^2)^(k/2) written sec(u)^k (csc for cot): the same
// factor up to a sign constant on each interval where it is defined.
zelk_atom::Atom integrating_factor(zelk_atom::AtomArena& arena, zelk_atom::Atom mu);

LinearParts linear_parts(zelk_atom::AtomArena& arena, zelk_atom::Atom p, zelk_atom::Atom q, std::string_view var);

// exp(-I)*R + C1*exp(-I): the general solution of v' + p*v = q with I the
// integral of p and R that of exp(I)*q.
zelk_atom::Atom linear_solution(zelk_atom::AtomArena& arena, zelk_atom::Atom p, zelk_atom::Atom q,
                                std::string_view var);

// A Riccati equation read as a1*y' + a0*y + b*y^2 + f with f not 0: when
// some y1 = c*x^k (k from -2 to 2) or s*x + c (s from -3 to 3), c rational
// or a quadratic surd, or c*exp(x), c*exp(-x), c*tan(x), c*cot(x) with a
// small rational c where the coefficients hold exp or tan, solves it,
// y = y1 + 1/v with v from a linear equation. Nothing otherwise.
std::optional<ODESolution> riccati(const MethodInput& in, const LinearReading& r);

// y' = f(a*x + b*y + c): u = a*x + b*y + c separates, u' = a + b*f(u).
std::optional<ODESolution> linear_argument(const MethodInput& in);

// Clairaut's y = x*y' + f(y'), in any form linear in y: the lines
// y = C1*x + f(C1).
std::optional<ODESolution> clairaut(const MethodInput& in);
// y' = (a1*x + b1*y + c1)/(a2*x + b2*y + c2) with a1*b2 != a2*b1 and a c not
// 0: homogeneous about the point where both lines meet.
bool shifted_homogeneous_form(const MethodInput& in);
std::optional<ODESolution> shifted_homogeneous(const MethodInput& in);
// y' = x^(m-1)*F(y/x^m) for m in -1, 2, -2, 1/2, -1/2, 3 (y' = a*y^2 +
// b*y/x + c/x^2 has m = -1): y = u*x^m separates, x*u' = g(u).
bool scaled_homogeneous_form(const MethodInput& in);
std::optional<ODESolution> scaled_homogeneous(const MethodInput& in);
// y = u*x^m (m = 1 or one of the scaled exponents) with x*u' = p(x)*q(u):
// y' = y/x + x*exp(y/x) is u' = exp(u).
std::optional<ODESolution> scaled_separable(const MethodInput& in);

std::optional<ODESolution> separable(const MethodInput& in);
std::optional<ODESolution> linear_first(const MethodInput& in);
std::optional<ODESolution> bernoulli(const MethodInput& in);
std::optional<ODESolution> exact(const MethodInput& in);
std::optional<ODESolution> homogeneous(const MethodInput& in);

}  // namespace zelk_calc::ode::first_order
