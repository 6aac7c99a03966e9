// t = sqrt((a x + b)/(c x + d)): x = (b - d t^2)/(c t^2 - a) makes an
// integrand rational in x and that root rational in t. t is the root itself,
// so the answer holds on every interval where the root is real.
#include <cmath>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/kernel_verify.hpp"

namespace zelk_calc::integral::kernel_subst {

namespace {

using zelk_atom::normalize::normalize;

constexpr double kPoints[] = {-2.7, -1.4, -0.6, 0.35, 0.8, 1.6, 2.9};

bool is_half(Atom e) { return e.is_pow() && e.base().is_num(2) && e.exp().is_num(-1); }

// The radicand of sqrt(R) or R^(1/2).
std::optional<Atom> root_radicand(Atom a) {
    if (a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1) return a.args()[0];
    if (a.is_pow() && is_half(a.exp())) return a.base();
    return std::nullopt;
}

// (a x + b, c x + d) with c != 0 from R = (a x + b)*(c x + d)^-1.
struct Fraction {
    LinearForm top, bottom;
};

std::optional<Fraction> linear_fraction(AtomArena& arena, Atom r, Symbol x) {
    if (!r.is_mul() || r.args().size() != 2) return std::nullopt;
    Atom top = r.args()[0], den = r.args()[1];
    if (!den.is_pow() || !den.exp().is_num(-1)) std::swap(top, den);
    if (!den.is_pow() || !den.exp().is_num(-1)) return std::nullopt;
    auto t = linear_form(arena, top, x);
    auto b = linear_form(arena, den.base(), x);
    if (!t || !b || !is_constant(t->a, x) || !is_constant(t->c, x) || !is_constant(b->a, x) || !is_constant(b->c, x))
        return std::nullopt;
    if (normalize(arena, b->a).is_num(0) || normalize(arena, t->a).is_num(0)) return std::nullopt;
    return Fraction{*t, *b};
}

// sqrt(A)^p*sqrt(B)^q for linear A and B, p and q odd, as
// sqrt(A/B)^p*B^((p + q)/2): where the product is real, A and B share
// their sign and sqrt(A)/sqrt(B) is sqrt(A/B) (sqrt(1 - x)/sqrt(1 + x)).
// Nothing unless f is such a product of exactly two roots and other factors.
std::optional<Atom> merge_linear_roots(AtomArena& arena, Atom f, Symbol x) {
    if (!f.is_mul()) return std::nullopt;
    std::vector<Atom> rest;
    std::vector<std::pair<Atom, std::int64_t>> roots;
    for (Atom g : f.args()) {
        const auto rf = root_factor(g);
        if (!rf || is_constant(rf->first, x)) {
            rest.push_back(g);
            continue;
        }
        const auto lf = linear_form(arena, rf->first, x);
        if (!lf || !is_constant(lf->a, x) || !is_constant(lf->c, x) || normalize(arena, lf->a).is_num(0))
            return std::nullopt;
        roots.push_back(*rf);
    }
    if (roots.size() != 2 || roots[0].first.same(roots[1].first)) return std::nullopt;
    const auto [A, p] = roots[0];
    const auto [B, q] = roots[1];
    const Atom ratio = normalize(arena, arena.mul({A, arena.pow(B, arena.num(-1))}));
    rest.push_back(arena.pow(arena.fun("sqrt", {ratio}), arena.num(p)));
    rest.push_back(arena.pow(B, arena.num((p + q) / 2)));
    return normalize(arena, arena.mul(rest));
}

}  // namespace

std::optional<Atom> integrate_linear_fraction_root(AtomArena& arena, Atom original, Symbol x) {
    if (is_constant(original, x) || original.is_add()) return std::nullopt;
    const Atom f = merge_linear_roots(arena, original, x).value_or(original);
    // the one radicand, a linear fraction
    std::optional<Atom> radicand;
    bool other = false;
    zelk_atom::traverse::any_node(f, [&](Atom a) {
        if (auto r = root_radicand(a); r && !is_constant(*r, x)) {
            if (radicand && !radicand->same(*r)) other = true;
            radicand = *r;
        }
        return other;
    });
    if (!radicand || other) return std::nullopt;
    const auto fr = linear_fraction(arena, *radicand, x);
    if (!fr) return std::nullopt;
    const std::optional<Symbol> ts = pick_subst_symbol(f, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts), t2 = arena.pow(t, arena.num(2));
    const Atom a = fr->top.a, b = fr->top.c, c = fr->bottom.a, d = fr->bottom.c;
    auto minus = [&](Atom u) { return arena.mul({arena.num(-1), u}); };
    // x(t) and dx/dt = 2 t (a d - b c)/(c t^2 - a)^2
    const Atom w = arena.add({arena.mul({c, t2}), minus(a)});
    const Atom x_t = arena.mul({arena.add({b, minus(arena.mul({d, t2}))}), arena.pow(w, arena.num(-1))});
    const Atom ad_bc = arena.add({arena.mul({a, d}), minus(arena.mul({b, c}))});
    if (normalize(arena, ad_bc).is_num(0)) return std::nullopt;
    const Atom dx = arena.mul({arena.num(2), t, ad_bc, arena.pow(w, arena.num(-2))});
    // the roots first, then x
    const Atom rooted = map_nodes(arena, f, [&](Atom n) -> Atom {
        if (auto r = root_radicand(n); r && r->same(*radicand)) return t;
        return n;
    });
    if (zelk_atom::traverse::any_node(rooted, [&](Atom n) { return root_radicand(n).has_value(); })) return std::nullopt;
    const Atom h = normalize(arena, arena.mul({replace_symbol(arena, rooted, x, x_t), dx}));
    if (!is_constant(h, x)) return std::nullopt;
    const Atom r = integrate_raw(arena, h, *ts, IntegrateCall::rewritten());
    if (contains_integral(r)) return std::nullopt;
    const Atom back = normalize(arena, replace_symbol(arena, r, *ts, arena.fun("sqrt", {*radicand})));
    if (!verify_derivative(original, back, x.name(), kPoints)) return std::nullopt;
    return back;
}

}  // namespace zelk_calc::integral::kernel_subst
