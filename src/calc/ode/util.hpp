#pragma once
// Like-term collection: a sum of distinct monomials with exact rational
// coefficients. The normal form keeps x + x and x*x^-1; integration and ODE
// solving call collect_terms wherever those must become 2*x and 1.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/rat.hpp"
#include "domain/rational.hpp"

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

// r as a big rational.
zelk_domain::rational::Rational to_rational(const Rat& r);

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

// One term with its numbers folded into a coefficient and factors of the
// same base merged, nothing expanded; the term itself when it cannot be
// collected exactly.
zelk_atom::Atom fold_term(zelk_atom::AtomArena& arena, zelk_atom::Atom term);

// The normal form of `a` with like terms combined after expansion; always
// equal in value to `a`. A polynomial in its atoms is collected on the
// sparse polynomial arithmetic, with the result collect_terms_by_expansion
// gives.
zelk_atom::Atom collect_terms(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// The same by expanding into a sum of products and combining its terms one
// by one: the route for everything that is no polynomial in its atoms.
zelk_atom::Atom collect_terms_by_expansion(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

}  // namespace zelk_calc::ode::util

namespace zelk_calc::ode::util {

// Whether `a` prints exactly as `text`.
bool prints_as(zelk_atom::Atom a, std::string_view text);

// The dependent function y(x) and the variable name, with y(x) printed once
// for the many comparisons a walk makes.
class DependentFunction {
public:
    DependentFunction(zelk_atom::Atom func, std::string_view var);
    zelk_atom::Atom func() const { return func_; }
    std::string_view var() const { return var_; }
    const std::string& func_text() const { return func_text_; }
    // Whether `a` prints like y(x).
    bool is_func(zelk_atom::Atom a) const { return a.same(func_) || prints_as(a, func_text_); }
    // The order of `a` as a derivative term, 0 when it is not one.
    unsigned derivative_order(zelk_atom::Atom a) const;

private:
    zelk_atom::Atom func_;
    std::string_view var_;
    std::string func_text_;
};

// Derivative terms of the dependent function: a "Derivative" call with at
// least two arguments whose first prints like `func` and whose second
// prints as `var`; its order is its argument count minus one. The ODE code
// compares atoms by printed text only.
bool is_derivative_term(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// Whether a derivative term occurs in `a`; the arguments of a "Derivative"
// call are not searched.
bool contains_func_inner(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// The highest order of a derivative term in `a`, 0 when there is none.
unsigned ode_order_inner(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// At most first degree in the derivative terms (see is_linear_inner).
bool is_func_first_degree(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// Linear in the derivative terms: no product or power of them, no call of
// something that is not first degree in them.
bool is_linear_inner(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// num/den as an atom: num, den^-1 or num*den^-1; nothing when a part leaves
// the 64-bit range of a number atom.
std::optional<zelk_atom::Atom> rat_to_atom(zelk_atom::AtomArena& arena, i128 num, i128 den);

// exp(u), written a^c when u normalises to c*log(a) (number factors of a
// dropped: they only scale the result), else exp of the normal form of u.
zelk_atom::Atom exp_simplify(zelk_atom::AtomArena& arena, zelk_atom::Atom u);

// `a` with y(x) replaced by derivative(0) and every derivative term of
// order k by derivative(k); raw.
zelk_atom::Atom replace_dependent(zelk_atom::AtomArena& arena, zelk_atom::Atom a, const DependentFunction& dep,
                                  const std::function<zelk_atom::Atom(unsigned)>& derivative);

// `a` with every occurrence of the dependent function replaced by r and
// every derivative term of order k by the k-th derivative of r in `var`;
// raw, with the derivatives normalised.
zelk_atom::Atom substitute_inner(zelk_atom::AtomArena& arena, zelk_atom::Atom a, zelk_atom::Atom func,
                                 zelk_atom::Atom r, std::string_view var);

}  // namespace zelk_calc::ode::util
