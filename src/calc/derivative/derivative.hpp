#pragma once
// Symbolic differentiation. diff_raw applies the sum, product, power and chain
// rules and a table of known functions, building raw atoms; unknown functions
// become the unevaluated Derivative(call, var). diff tidies that result with
// the calculus rules and returns its normal form. A raw product chain
// x1*x2*...*xn counts as one product of n factors: its derivative is one sum
// of n products, as shallow as the product, however long.
#include <string_view>

#include "atom/atom.hpp"

namespace zelk_calc::derivative {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

// The derivative of `a` with respect to the variable named `var`, simplified
// with the calculus rules (20 passes at most) and normalised.
Atom diff(AtomArena& arena, Atom a, std::string_view var);
Atom diff(AtomArena& arena, Atom a, zelk_atom::Symbol var);

// The raw derivative: shapes exactly as the rules build them, no zero or
// unit removed. Never fails (short of the store's depth limit).
Atom diff_raw(AtomArena& arena, Atom a, std::string_view var);
Atom diff_raw(AtomArena& arena, Atom a, zelk_atom::Symbol var);

// Factors shared by the table of derivatives.
Atom inv_sqrt_pi(AtomArena& arena);                // Pow(sqrt(pi), -1)
Atom neg_square(AtomArena& arena, Atom a);         // Mul[-1, Pow(a, 2)]
Atom pi_half_square(AtomArena& arena, Atom a);     // Mul[pi, Pow(a, 2), Pow(2, -1)]

}  // namespace zelk_calc::derivative
