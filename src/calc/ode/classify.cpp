/*
 * Lists the solution methods that apply to an ordinary differential equation, in the order they
 * should be tried. list_methods reads the order and two kinds of linearity, then walks either the
 * first-order tests, the higher-order linear tests or the nonlinear reduction shapes, and ends
 * with the power-series test. classify_ode gathers every hit, while for_each_method lets the
 * caller stop at the first one it accepts. The helpers read terms against a DependentFunction
 * built from the function and the variable, and several of them compare atoms by their printed
 * form.
 */
#include "calc/ode/classify.hpp"

#include <functional>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/polynomial_operator.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/ode/util.hpp"
#include "calc/derivative/rules.hpp"
#include "rewrite/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::classify {

namespace traverse = zelk_atom::traverse;
using util::DependentFunction;
using util::is_derivative_call;

namespace {

// A derivative call counts only when derivative_order is nonzero for it, meaning it is a
// derivative of the dependent function. Any other atom counts when it is the function itself.
bool func_or_derivative(Atom a, const DependentFunction& dep) {
    if (is_derivative_call(a)) return dep.derivative_order(a) != 0;
    return dep.is_func(a);
}

// Multiplies through uint64, so an overflowing product wraps modulo 2^64 instead of being signed
// overflow.
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Gives the degree of a term in the variable and the function together. Numbers count 0, the
// variable and the function or its derivatives 1, and other calls 0. A product sums its factors,
// and a numeric power multiplies the base degree by the exponent. A whole sum, or a power with a
// non-numeric exponent, counts 1 without being looked into. Example: x*y^2 gives 1 + 2*1 = 3.
std::int64_t degree(Atom root, const DependentFunction& dep) {
    struct Visitor {
        const DependentFunction& dep;
        bool known(Atom a, std::int64_t& out) {
            switch (a.kind()) {
                case zelk_atom::Kind::Num: out = 0; return true;
                case zelk_atom::Kind::Var: out = is_var_named(a, dep.var()) ? 1 : 0; return true;
                case zelk_atom::Kind::Fun:
                    // The variable argument of a derivative plays no part.
                    if (is_derivative_call(a)) out = dep.is_func(a.args()[0]) ? 1 : 0;
                    else out = dep.is_func(a) ? 1 : 0;
                    return true;
                case zelk_atom::Kind::Add: out = 1; return true;
                case zelk_atom::Kind::Pow:
                    if (a.exp().is_num()) return false;
                    out = 1;
                    return true;
                case zelk_atom::Kind::Mul: return false;
            }
            return false;
        }
        std::int64_t leave(const traverse::Node<std::int64_t>& n) {
            // Only numeric-exponent powers reach here, since the others are settled in known.
            if (n.atom.is_pow()) return wrapping_mul(n.kids[0], n.atom.exp().num());
            std::int64_t s = 0;
            // Sums of factor degrees also wrap rather than overflow.
            for (std::int64_t k : n.kids) s = static_cast<std::int64_t>(static_cast<std::uint64_t>(s) + static_cast<std::uint64_t>(k));
            return s;
        }
    } visitor{dep};
    return traverse::post_order<std::int64_t>(root, visitor);
}

// True when the term has the Cauchy-Euler shape coefficient * x^k * y^(k), where k is the argument
// count of the Derivative call minus one. For example, 3*x^2*Derivative(y(x), x, x) passes and
// x*Derivative(y(x), x, x) does not. A term without the function passes when it is free of the
// variable.
bool ce_term(Atom a, const DependentFunction& dep) {
    const std::string_view var = dep.var();
    // A bare call passes only when it is the function or a derivative of it; other functions of x
    // fail.
    if (a.is_fun()) return dep.is_func(is_derivative_call(a) ? a.args()[0] : a);
    if (!a.is_mul()) return !contains_x(a, var);
    Atom f;
    std::vector<Atom> others;
    for (Atom c : a.children()) {
        if (func_or_derivative(c, dep)) {
            if (f.is_null()) f = c;
        } else {
            others.push_back(c);
        }
    }
    if (f.is_null()) return !contains_x(a, var);
    std::int64_t k = 0;
    if (f.is_fun() && f.name().name() == "Derivative" && !f.args().empty()) k = static_cast<std::int64_t>(f.args().size()) - 1;
    auto power_of_x = [&](Atom o, std::int64_t e) { return o.is_pow() && is_var_named(o.base(), var) && o.exp().is_num(e); };
    // The function alone fits only when it is not differentiated (k = 0).
    if (others.empty()) return k == 0;
    // With one other factor, k = 0 needs it x-free, k = 1 needs x or x^1, and any other k needs
    // exactly x^k.
    if (others.size() == 1) {
        Atom o = others[0];
        if (k == 0) return !contains_x(o, var);
        return (is_var_named(o, var) && k == 1) || power_of_x(o, k);
    }
    // With several factors, one must be the matching x power (the number 1 or x^0 for k = 0), and
    // every other one must be x-free.
    auto marker = [&](Atom o) {
        if (k == 1) return is_var_named(o, var) || power_of_x(o, 1);
        if (k == 0) return o.is_num(1) || power_of_x(o, 0);
        return power_of_x(o, k);
    };
    bool found = false;
    for (Atom o : others) {
        if (marker(o)) found = true;
        else if (contains_x(o, var)) return false;
    }
    return found;
}

// Free of the variable: a coefficient of a constant-coefficient equation.
bool constant_coefficients(Atom e, const DependentFunction& dep) {
    // A sum passes when each term is one of these: a derivative of the function, the function, an
    // x-free call, a product whose non-function factors are x-free, or any other x-free term. A
    // single product may hold at most one function factor, with an x-free rest.
    const std::string_view var = dep.var();
    auto product_passes = [&](Atom p) {
        int with = 0;
        bool rest_free = true;
        for (Atom c : p.children()) {
            if (func_or_derivative(c, dep)) ++with;
            else rest_free &= !contains_x(c, var);
        }
        return with > 0 ? rest_free : !contains_x(p, var);
    };
    if (e.is_add()) {
        for (Atom t : e.children()) {
            bool ok;
            if (is_derivative_call(t)) ok = dep.is_func(t.args()[0]);
            else if (t.is_fun()) ok = dep.is_func(t) || !contains_x(t, var);
            else if (t.is_mul()) ok = product_passes(t);
            else ok = !contains_x(t, var);
            if (!ok) return false;
        }
        return true;
    }
    if (e.is_mul()) {
        int with = 0;
        bool rest_free = true;
        for (Atom c : e.children()) {
            if (func_or_derivative(c, dep)) ++with;
            else rest_free &= !contains_x(c, var);
        }
        return with == 0 || (with == 1 && rest_free);
    }
    if (is_derivative_call(e)) return dep.is_func(e.args()[0]);
    return true;
}

bool exact_listed(const first_order::MethodInput& in) {
    // Tests exactness of M + N*y' = 0. split_mn splits the equation, and the function is replaced
    // by a plain variable of the same name so it can be differentiated. dM/dy is then compared
    // with dN/dx, first by printed text and then by simplifying their difference, with a limit of
    // 20, to zero.
    AtomArena& arena = in.arena;
    const Atom e = in.equation;
    const DependentFunction& dep = in.dep;
    Atom func = dep.func();
    // Only a variable or a call can be renamed to a plain variable.
    if (!func.is_var() && !func.is_fun()) return false;
    auto mn = split_mn(arena, e, func, dep.var());
    if (!mn) return false;
    Atom yv = arena.var(func.name());
    Atom mv = replace_atom(arena, mn->first, func, yv);
    Atom nv = replace_atom(arena, mn->second, func, yv);
    Atom my = first_order::derivative(in, mv, func.name().name());
    Atom nx = first_order::derivative(in, nv, dep.var());
    if (zelk_atom::to_string(my) == zelk_atom::to_string(nx)) return true;
    Atom d = arena.add({my, arena.mul({arena.num(-1), nx})});
    d = zelk_atom::normalize::normalize(arena, zelk_rewrite::simplify::simplify(arena, d, in.default_rules, 20));
    return d.is_num(0);
}

bool homogeneous_listed(Atom e, const DependentFunction& dep, bool linear) {
    // Applies only when the equation is linear in the derivatives. A sum needs at least one term
    // free of the function, and all its terms must share one degree of at least 1. A single term
    // must be free of the function with degree at least 1.
    if (!linear) return false;
    Atom func = dep.func();
    if (e.is_add()) {
        bool free_term = false;
        for (Atom t : e.children()) free_term |= !util::contains_func_inner(t, func, dep.var());
        if (!free_term) return false;
        std::int64_t first = 0;
        bool any = false;
        for (Atom t : e.children()) {
            std::int64_t d = degree(t, dep);
            if (any && d != first) return false;
            first = d;
            any = true;
        }
        return !any || first >= 1;
    }
    return !util::contains_func_inner(e, func, dep.var()) && degree(e, dep) >= 1;
}

}  // namespace

// Folds bottom-up: contains marks a derivative of the function, and nonlinear marks a power of
// such a part whose exponent is non-numeric or above 1, such as Derivative(y(x), x)^2.
bool has_nonlinear_func_term(Atom a, Atom func, std::string_view var) {
    const DependentFunction dep(func, var);
    struct Found {
        bool contains = false;  // a derivative term occurs (not searched inside "Derivative")
        bool nonlinear = false;
    };
    return traverse::fold<Found>(a, [&](const traverse::Node<Found>& n) {
        Found f;
        const Atom t = n.atom;
        if (t.is_pow()) {
            const Found &base = n.kids[0], &exp = n.kids[1];
            f.contains = base.contains || exp.contains;
            // When the base holds no derivative, only the exponent's flag passes up.
            f.nonlinear = base.contains ? !t.exp().is_num() || t.exp().num() > 1 : exp.nonlinear;
            return f;
        }
        for (const Found& k : n.kids) {
            f.contains |= k.contains;
            f.nonlinear |= k.nonlinear;
        }
        // A derivative call resets contains to whether it is itself a derivative of the function,
        // whatever its children reported.
        if (is_derivative_call(t)) f.contains = dep.derivative_order(t) != 0;
        return f;
    }).nonlinear;
}

// Each wrapper builds a DependentFunction from func and var and calls the matching helper.
std::int64_t term_degree(Atom a, Atom func, std::string_view var) { return degree(a, DependentFunction(func, var)); }

bool is_func_or_derivative(Atom a, Atom func, std::string_view var) {
    return func_or_derivative(a, DependentFunction(func, var));
}

bool is_ce_term(Atom a, Atom func, std::string_view var) { return ce_term(a, DependentFunction(func, var)); }

// Replaces every subterm that is the target, or prints the same as it, with r. Numbers and
// variables are kept unless they match, and a parent is rebuilt only when one of its children
// changed. The target is printed once, before the walk.
Atom replace_atom(AtomArena& arena, Atom a, Atom target, Atom r) {
    const std::string text = zelk_atom::to_string(target);
    struct Visitor {
        AtomArena& arena;
        Atom target, r;
        const std::string& text;
        bool known(Atom t, Atom& out) {
            if (t.same(target) || util::prints_as(t, text)) {
                out = r;
                return true;
            }
            if (t.is_num() || t.is_var()) {
                out = t;
                return true;
            }
            return false;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            return traverse::rebuild_if_changed(arena, n.atom, n.kids);
        }
    } visitor{arena, target, r, text};
    return traverse::post_order<Atom>(a, visitor);
}

std::optional<std::pair<Atom, Atom>> split_mn(AtomArena& arena, Atom equation, Atom func, std::string_view var) {
    // Splits the equation's terms into M, those without y', and N, the cofactors of y' =
    // Derivative(func, var), recognised by printed text. Example: x*y + x^2*Derivative(y(x), x)
    // gives M = x*y and N = x^2.
    std::string d = "Derivative(" + zelk_atom::to_string(func) + ", " + std::string(var) + ")";
    std::vector<Atom> m, n;
    for (Atom t : terms_of(equation)) {
        if (util::prints_as(t, d)) {
            // A bare y' contributes a coefficient of 1.
            n.push_back(arena.num(1));
            continue;
        }
        if (t.is_mul()) {
            std::size_t hits = 0;
            for (Atom c : t.children()) hits += util::prints_as(c, d) ? 1 : 0;
            // y' twice in one product, or y' anywhere else inside a term, cannot be read as M +
            // N*y', so the split declines.
            if (hits >= 2) return std::nullopt;
            if (hits == 1) {
                std::vector<Atom> rest;
                for (Atom c : t.children()) {
                    if (util::prints_as(c, d)) continue;
                    if (first_order::contains_str(c, d)) return std::nullopt;
                    rest.push_back(c);
                }
                n.push_back(rest.empty() ? arena.num(1) : arena.mul(rest));
                continue;
            }
        }
        if (first_order::contains_str(t, d)) return std::nullopt;
        m.push_back(t);
    }
    // Both parts must be non-empty; a single piece is used as it is rather than wrapped in a sum.
    if (m.empty() || n.empty()) return std::nullopt;
    auto join = [&](const std::vector<Atom>& v) { return v.size() == 1 ? v[0] : arena.add(v); };
    return std::pair{join(m), join(n)};
}

std::vector<ODEType> classify_ode(AtomArena& arena, const ODEInput& in) {
    // the calculus set begins with the default one: built once
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    return classify_ode(arena, in, std::span(calculus).first(zelk_rewrite::rules::kDefaultRuleCount), calculus);
}

namespace {

// The applicable methods in trial order, each handed to `out` as soon as
// its test holds; the walk ends when `out` returns true.
template <class Out>
void list_methods(AtomArena& arena, const ODEInput& in, std::span<const zelk_rewrite::rules::Rule> default_rules,
                  std::span<const zelk_rewrite::rules::Rule> calculus_rules, Out&& out) {
    // Each test calls out at most once, and no method is offered twice. The two
    // LinearConstantCoeff calls need constant and not constant, and the two ReductionOfOrder calls
    // sit in exclusive branches.
    const DependentFunction dep(in.func, in.var);
    Atom e = in.equation;
    const unsigned order = util::ode_order_inner(e, in.func, in.var);
    // Order 0 means no derivative of the function was found, so nothing is listed.
    if (order == 0) return;
    // y read as a coefficient: the Taylor stage and the homogeneity test
    // take y*y' and y^2, the linear methods do not
    const bool linear_in_derivatives = util::is_linear_inner(e, in.func, in.var);
    const bool linear = util::is_linear(e, in.func, in.var);
    if (order == 1) {
        auto reading = first_order::read_linear(arena, e, dep);
        // A linear reading without an exponent n is the plain linear case.
        if (reading && !reading->n) {
            if (out(ODEType::LinearFirst)) return;
        }
        // y' = P*y + R*y^2 + Q: the Bernoulli method takes Riccati
        // equations whose particular solution it finds
        if (reading && reading->n && (reading->f.is_num(0) || *reading->n == util::Rat(2))) {
            if (out(ODEType::Bernoulli)) return;
        }
        // Separable is offered when at least one term is free of the function.
        if (e.is_add()) {
            bool free_term = false;
            for (Atom t : e.children()) free_term |= !util::contains_func_inner(t, in.func, in.var);
            if (free_term) {
            if (out(ODEType::Separable)) return;
        }
        }
        // Also listed when the method's own precondition holds: an
        // integrating factor makes it exact, or M/N depends on y/x alone.
        const first_order::MethodInput input{arena, e, dep, default_rules, calculus_rules};
        if (exact_listed(input) || first_order::exact_form(input)) {
            if (out(ODEType::Exact)) return;
        }
        if (homogeneous_listed(e, dep, linear_in_derivatives) || first_order::homogeneous_form(input) ||
            first_order::shifted_homogeneous_form(input) || first_order::scaled_homogeneous_form(input))
            {
            if (out(ODEType::Homogeneous)) return;
        }
    } else if (linear) {
        const bool constant = constant_coefficients(e, dep);
        if (constant) {
            if (out(ODEType::LinearConstantCoeff)) return;
        }
        // euler means every term has the Cauchy-Euler shape, and euler_forced means every term has
        // it or is a forcing term free of the function. variable_coefficient means some
        // function-bearing product has a factor that depends on x without being the function.
        bool euler = true, euler_forced = true, variable_coefficient = false;
        for (Atom t : terms_of(e)) {
            const bool ce = ce_term(t, dep);
            euler &= ce;
            const bool forcing = !util::contains_func_inner(t, in.func, in.var);
            euler_forced &= ce || forcing;
            if (!forcing && t.is_mul())
                for (Atom f : t.children())
                    variable_coefficient |= !is_func_or_derivative(f, in.func, in.var) && contains_x(f, in.var);
        }
        // x^2*y'' + x*y' - y = f(x): the method takes the forcing term that
        // the term-by-term test refuses; Euler equations in a*x + b are
        // listed before the constant-coefficient methods too
        if (euler || (euler_forced && variable_coefficient) ||
            (variable_coefficient && polynomial_operator::shifted_euler(arena, e, dep))) {
            if (out(ODEType::CauchyEuler)) return;
        }
        // variable coefficients: for the equations free of y and its lower
        // derivatives that the method lowers
        if (!euler && !constant) {
            if (out(ODEType::LinearConstantCoeff)) return;
        }
        // Order two also offers reduction of order.
        if (order == 2) {
            if (out(ODEType::ReductionOfOrder)) return;
        }
    } else if (second_order::missing_dependent_order(arena, e, dep) != 0 ||
               second_order::missing_independent(arena, e, dep) || second_order::liouville_form(arena, e, dep)) {
        // nonlinear without y itself (u = y^(j) lowers the order) or
        // without x (y' = p(y))
        if (out(ODEType::ReductionOfOrder)) return;
    }
    // Power series is the last method, offered at any order when the equation is linear in the
    // derivatives.
    if (linear_in_derivatives) {
        if (out(ODEType::PowerSeries)) return;
    }
}

}  // namespace


std::vector<ODEType> classify_ode(AtomArena& arena, const ODEInput& in,
                                  std::span<const zelk_rewrite::rules::Rule> default_rules,
                                  std::span<const zelk_rewrite::rules::Rule> calculus_rules) {
    // The visitor always returns false, so every applicable method is collected in trial order.
    std::vector<ODEType> out;
    list_methods(arena, in, default_rules, calculus_rules, [&](ODEType m) {
        out.push_back(m);
        return false;
    });
    return out;
}

void for_each_method(AtomArena& arena, const ODEInput& in, std::span<const zelk_rewrite::rules::Rule> default_rules,
                     std::span<const zelk_rewrite::rules::Rule> calculus_rules,
                     const std::function<bool(ODEType)>& visit) {
    // The walk stops as soon as visit returns true.
    list_methods(arena, in, default_rules, calculus_rules, visit);
}

}  // namespace zelk_calc::ode::classify
