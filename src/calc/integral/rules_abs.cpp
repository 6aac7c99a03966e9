#include <cstdint>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/tidy.hpp"

// The rule stage's two-sided forms past the table: an absolute value of a
// linear form times what the table does not pair it with, and roots whose
// radicand holds a square of x (sqrt(x^3 + x^2) as abs(x)*sqrt(x + 1)).
namespace zelk_calc::integral::rules {

namespace {

using zelk_atom::normalize::normalize;

// The degree in x of c*x^k with c free of x, or nothing.
std::optional<std::int64_t> monomial_degree(Atom t, Symbol x) {
    std::int64_t k = 0;
    for (Atom f : factors_of(t)) {
        if (is_var_named(f, x)) ++k;
        else if (f.is_pow() && is_var_named(f.base(), x) && f.exp().is_num() && f.exp().num() > 0 &&
                 f.exp().num() < 64)
            k += f.exp().num();
        else if (!is_constant(f, x)) return std::nullopt;
    }
    return k;
}

// P^(n/2) for a root factor (sqrt(P), sqrt(P)^n, P^(n/2)) with n odd, as
// (P, n); nothing for any other factor.
std::optional<std::pair<Atom, std::int64_t>> root_factor(Atom f) {
    auto is_sqrt = [](Atom a) { return a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1; };
    if (is_sqrt(f)) return std::pair{f.args()[0], std::int64_t{1}};
    if (!f.is_pow()) return std::nullopt;
    if (is_sqrt(f.base()) && f.exp().is_num() && f.exp().num() % 2 != 0)
        return std::pair{f.base().args()[0], f.exp().num()};
    const std::optional<terms::Rat> e = terms::exponent_rat(f.exp());
    if (!e || e->den() != 2 || e->num() > 64 || e->num() < -64) return std::nullopt;
    return std::pair{f.base(), static_cast<std::int64_t>(e->num())};
}

// |b|^k as an atom: an even k is b^k.
Atom abs_power(AtomArena& arena, Atom b, std::int64_t k) {
    return k % 2 == 0 ? int_pow(arena, b, k) : int_pow(arena, arena.fun("abs", {b}), k);
}

// The radicand q of a root with the even power of x or of a linear form
// it holds taken out, and that power's base and half exponent j (q =
// base^(2*j)*rest); nothing when there is none.
struct SquareOut {
    Atom rest;
    Atom base;
    std::int64_t j;
};

std::optional<SquareOut> square_out(AtomArena& arena, Atom q, Symbol x) {
    if (q.is_add()) {
        // every term c*x^k with k >= 2: x^(2*j) out of each
        std::int64_t low = INT64_MAX;
        for (Atom t : q.args()) {
            const std::optional<std::int64_t> k = monomial_degree(t, x);
            if (!k) return std::nullopt;
            low = std::min(low, *k);
        }
        const std::int64_t j = low / 2;
        if (j == 0) return std::nullopt;
        std::vector<Atom> rest;
        for (Atom t : q.args()) {
            // c*x^k as c*x^(k - 2*j)
            std::vector<Atom> kept;
            for (Atom u : factors_of(t))
                if (!is_constant(u, x)) kept.push_back(int_pow(arena, arena.var(x), *monomial_degree(t, x) - 2 * j));
                else kept.push_back(u);
            rest.push_back(arena.mul(kept));
        }
        return SquareOut{normalize(arena, arena.add(rest)), arena.var(x), j};
    }
    // a factor b^e, e >= 2 an integer and b linear in x: b^(2*j) out
    std::vector<Atom> kept;
    std::optional<SquareOut> out;
    for (Atom u : factors_of(q)) {
        if (!out && u.is_pow() && u.exp().is_num() && u.exp().num() >= 2 && u.exp().num() < 64 &&
            linear_form(arena, u.base(), x)) {
            const std::int64_t e = u.exp().num();
            out = SquareOut{arena.num(1), u.base(), e / 2};
            if (e % 2 != 0) kept.push_back(u.base());
            continue;
        }
        kept.push_back(u);
    }
    if (!out) return std::nullopt;
    out->rest = normalize(arena, arena.mul(kept));
    return out;
}

// f with each root whose radicand holds an even power of x or of a linear
// form b written as |b|^(j*n) times the root of the rest (b^(2*j) out of
// the radicand, n/2 the root's power): sqrt(b^2*Q) = |b|*sqrt(Q) wherever
// Q is real. Nothing when no root has such a square.
std::optional<Atom> squares_out_of_roots(AtomArena& arena, Atom f, Symbol x) {
    std::vector<Atom> out;
    bool changed = false;
    for (Atom g : factors_of(f)) {
        const auto root = root_factor(g);
        const std::optional<SquareOut> sq = root ? square_out(arena, root->first, x) : std::nullopt;
        if (!sq) {
            out.push_back(g);
            continue;
        }
        if (!sq->rest.is_num(1)) out.push_back(arena.pow(sq->rest, rat_atom(arena, root->second, 2)));
        out.push_back(abs_power(arena, sq->base, sq->j * root->second));
        changed = true;
    }
    if (!changed) return std::nullopt;
    return normalize(arena, arena.mul(out));
}

// Whether the raw value v has none: a power of 0 with an exponent that is
// not a positive constant, log, cot, csc, coth, csch, Ei, Ci or Chi of 0,
// or li(1) (0*log(0) too, whose normal form would be 0).
bool undefined_value(AtomArena& arena, Atom v) {
    auto zero = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))).is_num(0); };
    return zelk_atom::traverse::any_node(v, [&](Atom a) {
        if (a.is_pow()) {
            const std::optional<terms::Rat> e = terms::exponent_rat(a.exp());
            return !(e && e->num() > 0) && zero(a.base());
        }
        if (a.is_fun() && a.args().size() == 1) {
            const std::string_view n = a.name().name();
            if (n == "li") return zero(arena.add({a.args()[0], arena.num(-1)}));
            return (n == "log" || n == "cot" || n == "csc" || n == "coth" || n == "csch" || n == "Ei" || n == "Ci" ||
                    n == "Chi") &&
                   zero(a.args()[0]);
        }
        return false;
    });
}

}  // namespace

std::optional<Atom> integrate_abs_linear(AtomArena& arena, Atom f, Symbol x, unsigned rule_depth) {
    if (rule_depth > 62) return std::nullopt;
    if (const std::optional<Atom> opened = squares_out_of_roots(arena, f, x)) {
        const Atom r = integrate_raw(arena, *opened, x, IntegrateCall::rule(rule_depth + 1));
        if (contains_integral(r)) return std::nullopt;
        return r;
    }
    // abs(L)^s, s odd, the one absolute value of f, L = a*x + c
    std::optional<Atom> linear;
    std::int64_t s = 0;
    std::vector<Atom> rest;
    for (Atom g : factors_of(f)) {
        const bool is_abs_call = g.is_fun() && g.name().name() == "abs" && g.args().size() == 1;
        const bool is_abs_pow = g.is_pow() && g.base().is_fun() && g.base().name().name() == "abs" &&
                                g.base().args().size() == 1 && g.exp().is_num() && g.exp().num() % 2 != 0;
        if (!is_abs_call && !is_abs_pow) {
            if (zelk_atom::traverse::any_node(g, [](Atom a) { return a.is_fun() && a.name().name() == "abs"; }))
                return std::nullopt;
            rest.push_back(g);
            continue;
        }
        if (linear) return std::nullopt;
        linear = is_abs_call ? g.args()[0] : g.base().args()[0];
        s = is_abs_call ? 1 : g.exp().num();
    }
    if (!linear || s < -9 || s > 9) return std::nullopt;
    const std::optional<LinearForm> form = linear_form(arena, *linear, x);
    if (!form || normalize(arena, form->a).is_num(0)) return std::nullopt;
    // |L|^s = sign(L)*L^s for odd s: sign(L)*(H - H(r)) with H the
    // integral of L^s*rest, continuous across the root r of L whenever H
    // has a value there. With s < 0 rest may cancel the pole (x/|x|*exp(x)
    // is bounded, and unshifted would jump at 0): shift when L^s*rest has
    // a value at r; otherwise it has a pole there and each side keeps its
    // own constant.
    rest.push_back(int_pow(arena, *linear, s));
    const Atom integrand = normalize(arena, arena.mul(rest));
    const Atom h = integrate_raw(arena, integrand, x, IntegrateCall::rule(rule_depth + 1));
    if (contains_integral(h)) return std::nullopt;
    Atom shifted = h;
    const Atom root = normalize(arena, arena.mul({arena.num(-1), form->c, inv(arena, form->a)}));
    // L^s merged with the powers of L in rest first, so x^3*x^-1 is x^2
    const bool bounded =
        s > 0 || !undefined_value(arena, replace_symbol(arena, terms::fold_term(arena, integrand), x, root));
    const Atom raw = replace_symbol(arena, h, x, root);
    if (bounded && !undefined_value(arena, raw)) {
        const Atom at_root = terms::tidy(arena, raw);
        shifted = arena.add({h, arena.mul({arena.num(-1), at_root})});
    } else if (s > 0) {
        return std::nullopt;
    }
    const Atom sign = arena.mul({arena.fun("abs", {*linear}), inv(arena, *linear)});
    return normalize(arena, arena.mul({sign, shifted}));
}

}  // namespace zelk_calc::integral::rules
