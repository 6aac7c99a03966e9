#pragma once
// What the ODE methods share: the dependent function and its derivative
// terms, and the like-term collector and rational readers of the term
// toolkit under the names the methods use.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "atom/atom.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/parts.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/vars.hpp"
#include "domain/rational.hpp"

namespace zelk_calc::ode {

// The term toolkit's structural helpers and collector, for every ODE method.
using terms::collect_terms;
using terms::contains_x;
using terms::factors_of;
using terms::is_var_named;
using terms::neg;
using terms::product_of;
using terms::recip;
using terms::sum_of;
using terms::terms_of;

}  // namespace zelk_calc::ode

namespace zelk_calc::ode::util {

using terms::collect_terms;
using terms::collect_terms_by_expansion;
using terms::decompose_term;
using terms::exponent_rat;
using terms::Factor;
using terms::i128;
using terms::numeric_pow_rat;
using terms::Rat;
using terms::rat_to_atom;
using terms::to_string;
using terms::u128;

}  // namespace zelk_calc::ode::util

namespace zelk_calc::ode::util {

// collect_terms, unless multiplying `a` out would give more than
// kMaxCollectedTerms terms: then its normal form, uncollected. An equation
// y' = (a1 + b1)*...*(a20 + b20) would expand to 2^20 terms.
inline constexpr std::uint64_t kMaxCollectedTerms = 4096;
zelk_atom::Atom collect_bounded(zelk_atom::AtomArena& arena, zelk_atom::Atom a);
// The number of terms multiplying `a` out gives, as the expansion
// distributes (products over sums, powers 2..8 of sums), saturating at
// cap + 1.
std::uint64_t expanded_terms(zelk_atom::Atom a, std::uint64_t cap = kMaxCollectedTerms);
// Whether collect_bounded collects `a`.
bool collectable(zelk_atom::Atom a);

// The coefficients of `a` as a polynomial in the variable v (entry i for
// v^i, collected, trailing zeros dropped), or nothing when a term holds v
// other than as a power v^k with 0 <= k <= max_degree.
std::optional<std::vector<zelk_atom::Atom>> polynomial_coefficients(zelk_atom::AtomArena& arena, zelk_atom::Atom a,
                                                                    std::string_view v, std::int64_t max_degree);

// q as a number atom (n, d^-1 or n*d^-1); nothing outside 64 bits.
std::optional<zelk_atom::Atom> rational_atom(zelk_atom::AtomArena& arena, const zelk_domain::rational::Rational& q);

// Whether `a` prints exactly as `text`.
bool prints_as(zelk_atom::Atom a, std::string_view text);

// A call Derivative(f, v, ...) of any function (two arguments or more).
bool is_derivative_call(zelk_atom::Atom a);

// The number k when `name` is C1, C2, ..., the name of an answer's
// constant (no leading zero); 0 otherwise.
unsigned constant_index(std::string_view name);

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

// Whether a derivative term occurs in `a`; the arguments of a "Derivative"
// call are not searched.
bool contains_func_inner(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// The highest order of a derivative term in `a`, 0 when there is none.
unsigned ode_order_inner(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// At most first degree in the derivative terms (see is_linear_inner).
bool is_func_first_degree(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// Linear in the derivative terms, y itself read as a coefficient: no
// product or power of them, no call of something that is not first degree
// in them (y*y' and y^2 pass: the equations the Taylor stage takes).
bool is_linear_inner(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// Linear in y and its derivatives: no product or power of them and no call
// of them at all (y*y', y^2, sin(y) and exp(y') fail).
bool is_linear(zelk_atom::Atom a, zelk_atom::Atom func, std::string_view var);

// The raw quotient q (a product of factors, those with a negative number as
// exponent below the line) as (numerator, denominator); the denominator is
// 1 when no factor is below the line.
std::pair<zelk_atom::Atom, zelk_atom::Atom> numerator_denominator(zelk_atom::AtomArena& arena, zelk_atom::Atom q);

// The greatest common divisor of |a| and |b| (0 for two zeros).
i128 gcd(i128 a, i128 b);

// v as n/d with 1 <= d <= 6 when it is one to within `tolerance` (relative
// to 1 + |n|): a number read from double values, which the caller then
// confirms exactly.
std::optional<std::pair<std::int64_t, std::int64_t>> small_fraction(double v, double tolerance);

// Each term of the sum `a` that holds two of sin, cos, tan, cot, sec and
// csc, one of them among the last four, with those written through sin and
// cos and the powers merged: sin(x)*tan(x)^-1 is cos(x), sin(y)*csc(y) is 1. The
// collector keeps the six functions apart.
zelk_atom::Atom trig_quotients_merged(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// `a` with tan, cot, sec and csc written as quotients of sin and cos,
// collected (a forcing's tan(x) times the basis' cos(x) is sin(x)); nothing
// when `a` has none of them.
std::optional<zelk_atom::Atom> sin_cos_form(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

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
