#pragma once
// Substitution of an expression for a variable, and Taylor polynomials.
#include <cstdint>
#include <string_view>

#include "atom/atom.hpp"

namespace zelk_calc::series {

// Replaces every variable named `var` (same bytes) by `replacement`, bottom
// up. Function names are never replaced, and the replacement is inserted as
// it is, not searched again. The result is raw: callers normalise it. A name
// that does not occur gives back the identical atom.
zelk_atom::Atom substitute(zelk_atom::AtomArena& arena, zelk_atom::Atom a, std::string_view var,
                           zelk_atom::Atom replacement);
zelk_atom::Atom substitute(zelk_atom::AtomArena& arena, zelk_atom::Atom a, zelk_atom::Symbol var,
                           zelk_atom::Atom replacement);

// The Taylor polynomial of f in x about `point`, of degree `order`: f is
// expanded as a truncated power series in x - point (exp, log, sin, ...
// through their addition theorems at the value the calculus rules fold).
// Each coefficient is an exact rational or a polynomial in the values left
// as atoms (tan(1), a free parameter, 2^(1/2)). A value at a pole or off
// the reals, an unknown function or a symbolic exponent send it to
// symbolic_taylor. A quotient with a removable singularity at the point
// (x/sin(x), x*cot(x)) gives the series of its limit: Laurent terms on
// the way, each series carrying how far its terms are known. UserError
// past an order of 1000, or when a coefficient
// leaves the 64-bit range of number atoms.
zelk_atom::Atom taylor_series(zelk_atom::AtomArena& arena, zelk_atom::Atom f, zelk_atom::Symbol x,
                              zelk_atom::Atom point, std::uint64_t order);

// The nested sum of f(a) and the terms (f^(k)(a)*(k!)^-1)*(x + (-1)*a)^k,
// each derivative taken by diff_raw and tidied with the calculus rules, the
// sum simplified with them and normalised. The point goes in unchanged:
// values the rules do not fold stay as calls. k! must fit in 64 bits: an
// order above 20 is refused up front (UserError).
zelk_atom::Atom symbolic_taylor(zelk_atom::AtomArena& arena, zelk_atom::Atom f, zelk_atom::Symbol x,
                                zelk_atom::Atom point, std::uint64_t order);

}  // namespace zelk_calc::series
