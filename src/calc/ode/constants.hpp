#pragma once
// Tidying the arbitrary constants of a general solution.
#include "atom/atom.hpp"

namespace zelk_calc::ode::constants {

// `a` with each constant C1, C2, ... that occurs only to the first power,
// as a factor of terms or alone, rescaled by the number its first
// occurrence carries: C2*x/2 - C2/4 becomes C2*x - C2/2 and
// sqrt(4*C1) becomes sqrt(C1); terms of one constant with a fraction among
// their numbers are gathered, C2*x + C2/2 as C2*(1 + 2*x). A nonzero multiple of an arbitrary
// constant is one, so the family of solutions is the same.
zelk_atom::Atom rescaled(zelk_atom::AtomArena& arena, zelk_atom::Atom a);
// The same, leaving alone the names that occur in `equation`: there they
// are the user's parameters (y' = C3*x), not constants of the solution.
zelk_atom::Atom rescaled(zelk_atom::AtomArena& arena, zelk_atom::Atom a, zelk_atom::Atom equation);

}  // namespace zelk_calc::ode::constants
