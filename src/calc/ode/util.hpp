#pragma once
// Like-term collection: a sum of distinct monomials with exact rational
// coefficients. The normal form keeps x + x and x*x^-1; integration and ODE
// solving call collect_terms wherever those must become 2*x and 1.
#include <optional>
#include <string>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/rat.hpp"

namespace zelk_calc::ode::util {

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

// The value of a constant atom (a number, a number to a number power, a
// product of such), or nothing; also nothing when it overflows or divides
// by zero.
std::optional<Rat> exponent_rat(zelk_atom::Atom a);

// base^exponent when both are constant and the exponent is an integer of
// magnitude below 2^32; nothing otherwise or when it has no exact value.
std::optional<Rat> numeric_pow_rat(zelk_atom::Atom base, zelk_atom::Atom exponent);

// The coefficient and factors of one term. Nothing when the coefficient or
// an exponent leaves the 128-bit range or a zero is raised to a negative
// power: such a term cannot be collected faithfully and is kept as it is.
std::optional<Term> decompose_term(zelk_atom::Atom term);

// The normal form of `a` with like terms combined after expansion; always
// equal in value to `a`.
zelk_atom::Atom collect_terms(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

}  // namespace zelk_calc::ode::util
