#pragma once
// Tests of variables in expressions: whether a node is the variable, and
// whether the variable occurs (function heads are not names).
#include <string_view>

#include "atom/atom.hpp"

namespace zelk_calc::terms {

// a is the variable named x.
inline bool is_var_named(zelk_atom::Atom a, zelk_atom::Symbol x) { return a.is_var() && a.name() == x; }
inline bool is_var_named(zelk_atom::Atom a, std::string_view name) {
    return a.is_var() && a.name().name() == name;
}

// A variable node named `name` occurs in a; the walk stops at the first.
bool contains_x(zelk_atom::Atom a, std::string_view name);
// A variable node named s occurs in f.
inline bool contains_symbol(zelk_atom::Atom f, zelk_atom::Symbol s) { return contains_x(f, s.name()); }

}  // namespace zelk_calc::terms
