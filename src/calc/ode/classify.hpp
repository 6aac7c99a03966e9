#pragma once
// ODE classification: which solution methods apply to an equation E = 0 in
// the dependent function y(x), in the order the solver tries them, and the
// structural predicates the methods share. Atoms are compared by their
// printed forms; nothing here fails.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "rewrite/rules.hpp"

namespace zelk_calc::ode::classify {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

enum class ODEType : std::uint8_t {
    Separable = 0,
    LinearFirst = 1,
    Bernoulli = 2,
    Exact = 3,
    Homogeneous = 4,
    LinearConstantCoeff = 5,
    CauchyEuler = 6,
    ReductionOfOrder = 7,
    PowerSeries = 8,
};

inline constexpr std::size_t kODETypeCount = 9;
// The names of the methods, by code: the texts used at the Python boundary.
inline constexpr std::string_view kODETypeNames[kODETypeCount] = {
    "Separable",   "LinearFirst",         "Bernoulli",   "Exact",           "Homogeneous",
    "LinearConstantCoeff", "CauchyEuler", "ReductionOfOrder", "PowerSeries",
};
inline std::string_view name(ODEType t) { return kODETypeNames[static_cast<std::size_t>(t)]; }

// An equation `equation` = 0 in the function `func` (y applied to the
// variable) of the variable named `var`.
struct ODEInput {
    Atom equation;
    Atom func;
    std::string var;
};

// The applicable methods in trial order; empty without a derivative term.
std::vector<ODEType> classify_ode(AtomArena& arena, const ODEInput& in);
// The same with the default and calculus rule sets of the caller's arena,
// which a solver has built already.
std::vector<ODEType> classify_ode(AtomArena& arena, const ODEInput& in,
                                  std::span<const zelk_rewrite::rules::Rule> default_rules,
                                  std::span<const zelk_rewrite::rules::Rule> calculus_rules);
// The same methods in the same order, each handed to `visit` as soon as
// its test holds; when `visit` returns true the walk ends there, and the
// tests of the later methods are not run.
void for_each_method(AtomArena& arena, const ODEInput& in, std::span<const zelk_rewrite::rules::Rule> default_rules,
                     std::span<const zelk_rewrite::rules::Rule> calculus_rules,
                     const std::function<bool(ODEType)>& visit);

// A power of something holding a derivative term with an exponent that is
// not a number, or a number above 1.
bool has_nonlinear_func_term(Atom a, Atom func, std::string_view var);

// The total degree in the variable, the function and its derivatives.
std::int64_t term_degree(Atom a, Atom func, std::string_view var);

// y(x) itself or one of its derivative terms.
bool is_func_or_derivative(Atom a, Atom func, std::string_view var);

// A term of the shape c*x^k*y^(k) of a Cauchy-Euler equation.
bool is_ce_term(Atom a, Atom func, std::string_view var);

// `a` with every subterm that prints like `target` replaced by r; rebuilt
// nodes are raw.
Atom replace_atom(AtomArena& arena, Atom a, Atom target, Atom r);

// E read as M + N*y' = 0: y' alone as a term or as one factor of a product,
// nowhere else. Nothing when that reading fails or M or N is empty.
std::optional<std::pair<Atom, Atom>> split_mn(AtomArena& arena, Atom equation, Atom func, std::string_view var);

}  // namespace zelk_calc::ode::classify
