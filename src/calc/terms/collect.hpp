#pragma once
// Like-term collection: a sum of distinct monomials with exact rational
// coefficients. The normal form keeps x + x and x*x^-1; integration and ODE
// solving call collect_terms wherever those must become 2*x and 1.
#include <optional>
#include <string>
#include <vector>

#include "atom/atom.hpp"
#include "calc/terms/rat.hpp"

namespace zelk_calc::terms {

// base^exp inside a term; `text` is the printed base, by which factors match.
struct Factor {
    zelk_atom::Atom base;
    Rat exp;
    std::string text;
};

// coeff times the product of the factors; no factor has exponent 0.
struct Term {
    Rat coeff{1};
    std::vector<Factor> factors;
};

// Products distributed over sums and powers 2..8 of sums multiplied out,
// without a term budget. Raw result; call arguments are left alone.
zelk_atom::Atom expand(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// The coefficient and factors of one term. Nothing when the coefficient or
// an exponent leaves the 128-bit range or a zero is raised to a negative
// power: such a term cannot be collected faithfully and is kept as it is.
std::optional<Term> decompose_term(zelk_atom::Atom term);

// One term with its numbers folded into a coefficient and factors of the
// same base merged, nothing expanded; the term itself when it cannot be
// collected exactly.
zelk_atom::Atom fold_term(zelk_atom::AtomArena& arena, zelk_atom::Atom term);

// The normal form of `a` with like terms combined after expansion; always
// equal in value to `a`. A polynomial in its atoms is collected on the
// sparse polynomial arithmetic, with the result collect_terms_by_expansion
// gives.
zelk_atom::Atom collect_terms(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// The normal form of `a` with the like terms of its top-level sum combined
// (x + 2*x to 3*x, y - y to 0), nothing expanded.
zelk_atom::Atom combine_like_terms(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// The same by expanding into a sum of products and combining its terms one
// by one: the route for everything that is no polynomial in its atoms.
zelk_atom::Atom collect_terms_by_expansion(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

}  // namespace zelk_calc::terms
