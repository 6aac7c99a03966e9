#pragma once
// Whether a candidate solves its equation. The residual is collected and
// accepted when it is 0, or else when it vanishes numerically (complex
// doubles, relative to the size of its terms) at enough sample points whose
// terms are small enough that a wrong answer's remainder would show; where
// too few are, exponentials are merged and the residual collected again,
// and a candidate still undecided is refused.
// Unevaluated Integral(f, v) atoms in a candidate are differentiated as
// f in v and as 0 in a name that occurs in neither f nor v, and take fixed
// values; any other derivative of one fails the check.
#include <string_view>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/util.hpp"

namespace zelk_calc::ode::solution_check {

// y = f solves equation = 0: y(x) replaced by f, each derivative term by
// the derivative of f. The derivatives f, f', ... it took (integrals
// standing as names) go to `derivatives_out` when given.
bool check_explicit(zelk_atom::AtomArena& arena, zelk_atom::Atom equation, const util::DependentFunction& dep,
                    zelk_atom::Atom f, std::vector<zelk_atom::Atom>* derivatives_out = nullptr);

// f(x, y) = C solves m + n*y' = 0 (y the plain variable named `y`):
// m*f_y - n*f_x vanishes.
bool check_implicit(zelk_atom::AtomArena& arena, zelk_atom::Atom m, zelk_atom::Atom n, zelk_atom::Atom f,
                    std::string_view y, std::string_view x);

// f(x, y) = C, the function y(x) of `dep` standing as the plain variable
// named `y` in f, solves the second-order `equation`: y' and y'' taken
// implicitly from f, the residual vanishes for every x and y.
bool check_implicit_second(zelk_atom::AtomArena& arena, zelk_atom::Atom equation, const util::DependentFunction& dep,
                           zelk_atom::Atom f, std::string_view y);

// Whether the general solution y = f of an equation of order `order` has an
// independent basis: the constants C1..C(order) all occur and the Wronskian
// of df/dC1, ..., df/dC(order) is nonzero at some sample point.
// `derivatives`, when given, are check_explicit's of the same f: where a
// constant stands as a factor of their terms, its column is read off them.
bool basis_independent(zelk_atom::AtomArena& arena, zelk_atom::Atom f, const util::DependentFunction& dep,
                       unsigned order, const std::vector<zelk_atom::Atom>* derivatives = nullptr);

// Whether `r` vanishes numerically at sample points, every variable bound
// to a value of its own (drawn from its name) at each point; false when
// fewer than three points give finite values.
bool vanishes_at_samples(zelk_atom::Atom r);

// Whether `r` is finite and clearly not 0 at some sample point (bound as
// above): a cheap refusal before a symbolic test that r is 0.
bool nonzero_at_sample(zelk_atom::Atom r);

// Whether the explicit solution f is real at some point x = +-kXs with
// its constants C1, C2 negative: sqrt(C1)*tan(sqrt(C1)*x + C2) is real for
// no real x once C1 < 0, a family that leaves out half of its constants.
bool real_with_negative_constants(zelk_atom::Atom f, std::string_view x);

// Whether the implicit answer f (y the plain variable named `y`) holds tan,
// cot, sec or csc of an argument linear in y with a pole where the
// equation's `slope` y'(x, y) is finite and the argument moves along the
// curves, and f is not continuous across it: the curves cross the pole and
// f jumps there (tan(y/2) from an antiderivative of 1/(sin(y) + C1)).
// tan(y) for y' = cos(y)^2 and tan(y/x) for x*y' = y + x*cos(y/x)^2 stay:
// their poles hold still; so does tan(u) + sec(u), whose poles cancel.
bool jumps_where_crossed(zelk_atom::Atom f, zelk_atom::Atom slope, std::string_view y, std::string_view x);

// Whether `r` has a finite value at a sample point (each variable bound as
// above) and holds no Derivative or Integral call: what a series
// coefficient that is analytic at its point gives.
bool finite_at_sample(zelk_atom::Atom r);

// Whether `r` tends to one finite value as the variable named x goes to 0
// from either side (the other variables bound as above): sin(x)/x and
// (x^2 + x)/x, undefined at 0 as written, settle; log(x), 1/x and x/|x|
// do not. Numerical, from x = +-10^-1 ... +-10^-5.
bool settles_at_zero(zelk_atom::Atom r, std::string_view x);

}  // namespace zelk_calc::ode::solution_check
