#pragma once
// Occurrence test for the variable of an ODE or an integral.
#include <string_view>

#include "atom/atom.hpp"

namespace zelk_calc::ode::first_order {

// True when a variable named exactly `name` occurs anywhere in `a` (call
// arguments included; the head of a call is not a variable).
bool contains_x(zelk_atom::Atom a, std::string_view name);

}  // namespace zelk_calc::ode::first_order
