#include "calc/ode/constants.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/vars.hpp"
#include "calc/ode/util.hpp"

namespace zelk_calc::ode::constants {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_calc::terms::is_var_named;
using zelk_calc::terms::Rat;
using zelk_calc::terms::i128;

namespace {

// The numbers that `name` carries wherever it occurs, in order (1 where it
// stands alone); `bad` when it occurs otherwise (a power of it, twice in
// one product), where rescaling would be as right but no tidier.
struct Occurrences {
    std::string_view name;
    std::vector<Rat> coeffs;
    bool bad = false;

    void visit(Atom a, bool in_product) {
        if (bad) return;
        if (is_var_named(a, name)) {
            if (!in_product) coeffs.push_back(Rat(1));
            return;
        }
        if (a.is_pow() && is_var_named(a.base(), name)) {
            bad = true;
            return;
        }
        if (a.is_mul()) {
            int direct = 0;
            for (Atom c : a.children()) direct += is_var_named(c, name) ? 1 : 0;
            if (direct > 1) {
                bad = true;
                return;
            }
            if (direct == 1) {
                const auto term = zelk_calc::terms::decompose_term(a);
                if (!term) {
                    bad = true;
                    return;
                }
                coeffs.push_back(term->coeff);
            }
            for (Atom c : a.children()) visit(c, true);
            return;
        }
        for (Atom c : a.args()) visit(c, false);
    }
};

// `a` with every occurrence of `name` multiplied by `by`.
Atom scaled(AtomArena& arena, Atom a, std::string_view name, Atom by) {
    if (is_var_named(a, name)) return arena.mul({by, a});
    if (a.is_mul() && std::any_of(a.children().begin(), a.children().end(), [&](Atom c) { return is_var_named(c, name); })) {
        std::vector<Atom> kids{by};
        for (Atom c : a.children()) kids.push_back(is_var_named(c, name) ? c : scaled(arena, c, name, by));
        return zelk_calc::terms::fold_term(arena, zelk_atom::normalize::normalize(arena, arena.mul(kids)));
    }
    if (a.is_num() || a.is_var()) return a;
    std::vector<Atom> kids;
    for (Atom c : a.args()) kids.push_back(scaled(arena, c, name, by));
    return zelk_atom::traverse::rebuild_if_changed(arena, a, kids);
}

bool is_constant(Atom v) { return v.is_var() && util::constant_index(v.name().name()) != 0; }

// b for a term `name`*b with b free of every constant; nothing otherwise.
std::optional<Atom> cofactor_of(AtomArena& arena, Atom t, std::string_view name) {
    std::vector<Atom> others;
    bool seen = false;
    for (Atom c : t.is_mul() ? t.children() : std::span<const Atom>(&t, 1)) {
        if (is_var_named(c, name) && !seen) {
            seen = true;
            continue;
        }
        if (zelk_atom::traverse::any_node(c, is_constant)) return std::nullopt;
        others.push_back(c);
    }
    if (!seen) return std::nullopt;
    return others.empty() ? arena.num(1) : others.size() == 1 ? others[0] : arena.mul(others);
}

// The terms of the sum `a` that hold the constant `name`, each as that
// constant times other factors free of every constant; the sum
// C2*x + C2/2 written C2*(2*x + 1) (the constant takes the scale). Only
// where a number is a fraction: C1*exp(x) + C1*x*exp(x) stays as it is.
Atom gathered(AtomArena& arena, Atom a, std::string_view name) {
    if (!a.is_add()) return a;
    std::vector<Atom> rest, cofactors;
    std::vector<Rat> coeffs;
    for (Atom t : a.children()) {
        if (!zelk_calc::terms::contains_x(t, name)) {
            rest.push_back(t);
            continue;
        }
        const auto cofactor = cofactor_of(arena, t, name);
        if (!cofactor) return a;
        const auto term = zelk_calc::terms::decompose_term(*cofactor);
        if (!term) return a;
        cofactors.push_back(*cofactor);
        coeffs.push_back(term->coeff);
    }
    if (cofactors.size() < 2 ||
        std::all_of(coeffs.begin(), coeffs.end(), [](const Rat& r) { return r.is_integer(); }))
        return a;
    // by = lcm of the denominators over the gcd of the numerators
    i128 l = 1, g = 0;
    for (const Rat& r : coeffs) {
        l = l / util::gcd(l, r.den()) * r.den();
        g = util::gcd(g, r.num());
        if (l > (i128{1} << 40)) return a;
    }
    const auto by = zelk_calc::terms::rat_to_atom(arena, l, g);
    if (!by || g == 0) return a;
    std::vector<Atom> inner;
    for (Atom c : cofactors) inner.push_back(
            zelk_calc::terms::fold_term(arena, zelk_atom::normalize::normalize(arena, arena.mul({*by, c}))));
    rest.push_back(arena.mul({arena.var(name), zelk_atom::normalize::normalize(arena, arena.add(inner))}));
    return zelk_atom::normalize::normalize(arena, arena.add(rest));
}

// The sum `a` without its terms free of constants that are a number times
// the cofactor b of a term `name`*b, when `name` occurs nowhere else:
// -exp(-2*x) + C1*exp(-2*x) is C1*exp(-2*x) up to the name of the constant.
Atom absorbed(AtomArena& arena, Atom a, std::string_view name) {
    if (!a.is_add()) return a;
    std::optional<Atom> cofactor;
    for (Atom t : a.children()) {
        if (!zelk_calc::terms::contains_x(t, name)) continue;
        if (cofactor) return a;
        cofactor = cofactor_of(arena, t, name);
        if (!cofactor) return a;
    }
    if (!cofactor) return a;
    std::vector<Atom> kept;
    for (Atom t : a.children()) {
        const bool multiple = !zelk_atom::traverse::any_node(t, is_constant) &&
                              util::collect_bounded(arena, arena.mul({t, zelk_calc::terms::recip(arena, *cofactor)})).is_num();
        if (!multiple) kept.push_back(t);
    }
    if (kept.size() == a.children().size()) return a;
    return zelk_atom::normalize::normalize(arena, kept.size() == 1 ? kept[0] : arena.add(kept));
}

}  // namespace

Atom rescaled(AtomArena& arena, Atom a) { return rescaled(arena, a, arena.num(0)); }

Atom rescaled(AtomArena& arena, Atom a, Atom equation) {
    for (int k = 1; k <= 9; ++k) {
        const std::string name = "C" + std::to_string(k);
        if (zelk_calc::terms::contains_x(equation, name)) continue;
        Occurrences seen{name, {}, false};
        seen.visit(a, false);
        if (seen.bad || seen.coeffs.empty() || seen.coeffs[0] == Rat(1) || seen.coeffs[0].is_zero()) continue;
        const Rat first = seen.coeffs[0];
        const auto by = zelk_calc::terms::rat_to_atom(arena, first.den(), first.num());
        if (!by) continue;
        a = zelk_atom::normalize::normalize(arena, scaled(arena, a, name, *by));
    }
    for (int k = 1; k <= 9; ++k) {
        const std::string name = "C" + std::to_string(k);
        if (!zelk_calc::terms::contains_x(equation, name)) a = gathered(arena, absorbed(arena, a, name), name);
    }
    return a;
}

}  // namespace zelk_calc::ode::constants
