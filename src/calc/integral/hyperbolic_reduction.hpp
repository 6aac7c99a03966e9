#pragma once
// C / (a + b*sinh(u)) and C / (a + b*cosh(u)) with u linear in x, in closed
// form through the half-angle tangent; every candidate is differentiated back
// and compared with the integrand at three points before it is returned.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/real_eval.hpp"

namespace zelk_calc::integral::hyperbolic_reduction {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// The six hyperbolic heads, in code order.
struct Hyper {
    enum Code : std::uint8_t { Sinh, Cosh, Tanh, Coth, Sech, Csch };
    Code code;
    static std::optional<Hyper> from_name(std::string_view name);
};

// One call of a hyperbolic head, with the integer power it sits under.
struct Site {
    Symbol head;
    Atom arg;
    std::int64_t exponent;
};

// Appends f's sites in tree order; a power with an integer exponent hands
// that exponent to its base, anything else passes `exponent` on. Sites are
// not looked into.
void collect_sites_into(Atom f, std::int64_t exponent, std::vector<Site>& out);

// The sum a + b*head(u) + c*companion(u), coefficients free of x, each in
// normal form; nothing for another shape or when b and c are both 0.
struct DenomSplit {
    Atom a, b, c;
};
std::optional<DenomSplit> split_denom_base(AtomArena& arena, Atom base, Symbol x, Atom u, Symbol head,
                                           Symbol companion);

// The square root of X: exact for a perfect square number, else X^(1/2).
Atom root(AtomArena& arena, Atom X);
// X^2.
Atom sq(AtomArena& arena, Atom X);

// The integral of 1/(a + b*head(u)) with u = k*x + d and D = a^2 ± b^2
// (+ for sinh, - for cosh), in normal form.
Atom j_recur(AtomArena& arena, Symbol head, Atom a, Atom b, Atom k, Atom u, Atom D);

// Real evaluation for the check: the first binding of a name wins.
using Env = RealEnv;
std::optional<double> eval_f64(Atom a, const Env& env);

// F' equals f at enough of the sample points 0.3, 0.7, 1.1. A mismatch
// writes one line to standard error when ZELK_HYP_DEBUG is set.
bool verify(AtomArena& arena, Atom f, Atom F, Symbol x);

// The last resort of the driver for what every stage declined: hyperbolic
// calls of linear arguments written in exponentials (sinh(x)*sin(x),
// sinh(2*x)*cosh(3*x)), expanded, integrated again, checked numerically.
std::optional<Atom> integrate_as_exponentials(AtomArena& arena, Atom f, Symbol x);
// A polynomial times tanh(u)^(2k) or coth(u)^(2k): the power through
// 1 - sech(u)^2 or 1 + csch(u)^2, expanded and integrated again
// (x*tanh(x)^2); checked numerically.
std::optional<Atom> integrate_times_even_power(AtomArena& arena, Atom f, Symbol x);

// The stage: an antiderivative in normal form, or nothing.
std::optional<Atom> integrate_hyperbolic_reduction(AtomArena& arena, Atom f, Symbol x);

}  // namespace zelk_calc::integral::hyperbolic_reduction
