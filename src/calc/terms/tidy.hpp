#pragma once
// The shape in which results leave the system: the normal form keeps
// exp(0), x + atan(x) - atan(x) and exp(x)*exp(2*x) as they are.
#include <optional>
#include <string_view>

#include "atom/atom.hpp"
#include "domain/rational.hpp"

namespace zelk_calc::terms {

// The normal form of `a` with elementary functions at their special points
// folded (exp(0), sqrt(4), log(exp(u)); Si(0), erf(0) and their kin as 0), the exponentials of a product and
// powers of an exponential merged into one exp, the numbers and like
// factors of every product folded and the like terms of every sum
// combined; nothing is expanded. Equal in value to `a` wherever `a` is
// defined: no power of a power is merged where that would pick a branch.
zelk_atom::Atom tidy(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// The normal form of `a` with only the first of those steps: elementary
// functions at their special points folded (sqrt(1), exp(0), log(exp(u)),
// sqrt(u)^2, cos(5*pi/6) and the other trigonometric values at multiples
// of pi/6 and pi/4, and those at odd multiples of pi/12 whose two-root
// sums print no longer than the call: tan(5*pi/12) as 2 + sqrt(3)), integer powers of negative numbers ((-5)^-2 as 25^-1), and
// the products and powers they leave normalised again; sums and products
// are otherwise kept as they are.
zelk_atom::Atom fold_constant_calls(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// q with u = q*pi (0 for the number 0; q a constant product such as
// 5*12^-1), or nothing.
std::optional<zelk_domain::rational::Rational> pi_multiple(zelk_atom::Atom u);

// sin, cos, tan, cot, sec or csc of q*pi when that is rational (0, +-1/2,
// +-1 at multiples of pi/6 and pi/4); nothing for an irrational value, a
// pole or another name.
std::optional<zelk_domain::rational::Rational> rational_trig_at_pi_multiple(std::string_view name,
                                                                            const zelk_domain::rational::Rational& q);

}  // namespace zelk_calc::terms
