#include "calc/ode/second_order.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rat.hpp"
#include "calc/terms/rational.hpp"
#include "calc/derivative/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::second_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
namespace traverse = zelk_atom::traverse;

namespace {

Atom integrate(AtomArena& arena, Atom f, std::string_view v) {
    return zelk_calc::integral::integrate_with_options(arena, f, v, true);
}

bool unevaluated(Atom a) { return a.is_fun() && a.name().name() == "Integral"; }

// w with sin(t)^2 written 1 - cos(t)^2, when that collects shorter: the
// collector knows no trigonometric identity, and the Wronskian of a
// cos/sin basis is a multiple of cos^2 + sin^2.
Atom pythagoras(AtomArena& arena, Atom w) {
    std::vector<Atom> squares;
    traverse::fold<traverse::Unit>(w, [&](const traverse::Node<traverse::Unit>& n) {
        const Atom t = n.atom;
        if (t.is_pow() && t.exp().is_num(2) && t.base().is_fun() && t.base().name().name() == "sin" &&
            t.base().args().size() == 1)
            squares.push_back(t);
        return traverse::Unit{};
    });
    if (squares.empty()) return w;
    Atom r = w;
    for (Atom sq : squares) {
        Atom cos2 = arena.pow(arena.fun("cos", {sq.base().args()[0]}), arena.num(2));
        r = classify::replace_atom(arena, r, sq, arena.add({arena.num(1), neg(arena, cos2)}));
    }
    r = collect_terms(arena, r);
    return zelk_atom::to_string(r).size() < zelk_atom::to_string(w).size() ? r : w;
}

// The integral of f; when it stays unevaluated and f holds tangents or
// secants, the integral of f with them written through sine and cosine.
Atom integrate_coefficient(AtomArena& arena, Atom f, std::string_view v) {
    Atom u = integrate(arena, f, v);
    if (!unevaluated(u)) return u;
    const std::optional<Atom> g = util::sin_cos_form(arena, f);
    return g ? integrate(arena, *g, v) : u;
}

// f with every exp(k*u), k a whole number and u the same in all, written
// exp(u)^k and then in lowest terms over x and exp(u): a Wronskian
// exp(x)/2 - x*exp(x) then cancels against the forcing's exp(2*x) and the
// basis' 2*x - 1. Nothing when f holds no such calls.
std::optional<Atom> lowest_exp_terms(AtomArena& arena, Atom f, std::string_view v) {
    std::vector<std::pair<Atom, std::int64_t>> calls;  // exp(k*u), k
    std::optional<std::string> common;
    Atom u;
    bool ok = true;
    traverse::fold<traverse::Unit>(f, [&](const traverse::Node<traverse::Unit>& n) {
        const Atom t = n.atom;
        if (!ok || !t.is_fun() || t.name().name() != "exp" || t.args().size() != 1) return traverse::Unit{};
        const Atom a = t.args()[0];
        std::int64_t k = 1;
        Atom rest = a;
        if (a.is_mul()) {
            std::vector<Atom> others;
            for (Atom c : a.children()) {
                const auto r = c.is_num() ? terms::exponent_rat(c) : std::nullopt;
                if (r && r->is_integer() && terms::narrow_i64(r->num())) k *= *terms::narrow_i64(r->num());
                else others.push_back(c);
            }
            if (others.empty()) return traverse::Unit{};  // a constant
            rest = others.size() == 1 ? others[0] : arena.mul(others);
        }
        const std::string text = zelk_atom::to_string(rest);
        if (common && *common != text) ok = false;
        common = text;
        u = rest;
        calls.emplace_back(t, k);
        return traverse::Unit{};
    });
    if (!ok || calls.empty() || !contains_x(u, v)) return std::nullopt;
    const Atom base = arena.fun("exp", {u});
    Atom g = f;
    for (const auto& [call, k] : calls)
        if (k != 1) g = classify::replace_atom(arena, g, call, arena.pow(base, arena.num(k)));
    return first_order::lowest_terms(arena, zelk_atom::normalize::normalize(arena, g), zelk_atom::Symbol::intern(v));
}

// The integral of f; when a piece stays unevaluated, the integral of f in
// lowest terms over x and its exponential.
Atom integrate_closed(AtomArena& arena, Atom f, std::string_view v) {
    const Atom u = integrate_coefficient(arena, f, v);
    if (!first_order::contains_fun_named(u, "Integral")) return u;
    const std::optional<Atom> g = lowest_exp_terms(arena, f, v);
    if (!g) return u;
    const Atom w = integrate_coefficient(arena, *g, v);
    return first_order::contains_fun_named(w, "Integral") ? u : w;
}

}  // namespace

std::optional<Atom> variation_of_parameters(AtomArena& arena, Atom y1, Atom y2, Atom g, std::string_view v,
                                            bool keep_integrals) {
    const auto rules = zelk_calc::rules::calculus_rules(arena);
    auto derive = [&](Atom y) {
        Atom d = zelk_rewrite::simplify::simplify(arena, zelk_calc::derivative::diff_raw(arena, y, v), rules, 20);
        return zelk_atom::normalize::normalize(arena, d);
    };
    Atom d1 = derive(y1), d2 = derive(y2);
    Atom w = pythagoras(arena, collect_terms(arena, arena.add({arena.mul({y1, d2}), neg(arena, arena.mul({d1, y2}))})));
    if (w.is_num(0)) return std::nullopt;
    Atom f1 = collect_terms(arena, arena.mul({arena.num(-1), y2, g, recip(arena, w)}));
    Atom f2 = collect_terms(arena, arena.mul({y1, g, recip(arena, w)}));
    Atom u1 = integrate_closed(arena, f1, v);
    if (unevaluated(u1) && !keep_integrals) return std::nullopt;
    Atom u2 = integrate_closed(arena, f2, v);
    if (unevaluated(u2) && !keep_integrals) return std::nullopt;
    return collect_terms(arena, arena.add({arena.mul({y1, u1}), arena.mul({y2, u2})}));
}

}  // namespace zelk_calc::ode::second_order
