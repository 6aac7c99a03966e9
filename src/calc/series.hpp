#pragma once
// Substitution of an expression for a variable.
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

}  // namespace zelk_calc::series
