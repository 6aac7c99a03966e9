#include "calc/integral/inverse_trig.hpp"

#include <algorithm>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/inverse_trig_util.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"

namespace zelk_calc::integral::inverse_trig {

namespace traverse = zelk_atom::traverse;

namespace {

// The inverse function, its power and the matched atom, as stages C, D and
// F read them off a factor.
struct InvFactor {
    InvMatch match;
    Atom matched;
    std::int64_t p = 1, q = 1;  // exponent p/q
};

// The parts of a product that stages C and D split it into.
struct KernelSplit {
    std::vector<Atom> constants;
    std::optional<InvFactor> inv;
    std::optional<KernelMatch> kernel;
};

// Stage C's and D's common walk over the factors: `try_inv` reads the
// inverse function off a factor; the first factor it does not take is the
// kernel, and any further one ends the walk.
template <class TryInv>
std::optional<KernelSplit> split_kernel(Atom f, Symbol x, TryInv&& try_inv) {
    KernelSplit out;
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            out.constants.push_back(factor);
            continue;
        }
        if (!out.inv) {
            out.inv = try_inv(factor);
            if (out.inv) continue;
        }
        if (out.kernel) return std::nullopt;
        KernelMatch k = match_kernel(factor);
        if (k.kind == kKindNone) return std::nullopt;
        out.kernel = k;
    }
    if (!out.inv || !out.kernel || out.kernel->kind != kernel_kind(out.inv->match.family)) return std::nullopt;
    return out;
}

// sigma: s^(-1/2) for square-root kernels (s must pass the positivity
// test), 1/s for the others.
std::optional<Atom> kernel_scale(AtomArena& arena, std::uint8_t kind, Atom s) {
    if (kind == kKindRecip) return inv(arena, s);
    if (!sqrt_norm_positive(s)) return std::nullopt;
    return arena.pow(s, rat_atom(arena, -1, 2));
}

// Stage A: compositions that cancel, then term by term.
std::optional<Atom> stage_cancel(AtomArena& arena, Atom f, Symbol x) {
    unsigned budget = kVisitBudget;
    std::optional<Atom> g = cancel_compositions(arena, f, x, budget);
    if (!g) return std::nullopt;
    Atom h = normalize(arena, *g);
    if (node_count(h) > kInputNodes) return std::nullopt;
    std::uint64_t counter = 0;
    if (auto e = expand::expand_rec(arena, h, counter); e && *e != h) h = *e;
    h = collect(arena, normalize(arena, h));
    if (node_count(h) > kExpandedNodes) return std::nullopt;
    if (auto r = integrate_expanded_terms(arena, h, x)) return normalize(arena, *r);
    return std::nullopt;
}

// Stage B: c * F(a*x + b) by u*F(u) +- G(u).
std::optional<Atom> stage_closed_form(AtomArena& arena, Atom f, Symbol x) {
    std::vector<Atom> constants;
    std::optional<Atom> call;
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            constants.push_back(factor);
        } else if (!call && is_call1(factor) && inv_fun(factor.name().name()) != kNoFamily) {
            call = factor;
        } else {
            return std::nullopt;
        }
    }
    if (!call) return std::nullopt;
    const Atom u = call->args()[0];
    auto lf = linear_form(arena, u, x);
    if (!lf || is_zero_atom(arena, lf->a)) return std::nullopt;
    const Atom one = arena.num(1), minus_one = arena.num(-1);
    const Atom u2 = arena.pow(u, arena.num(2));
    const Atom one_minus = arena.add({one, arena.mul({minus_one, u2})});
    Atom g;
    switch (inv_fun(call->name().name())) {
        case kAsin: g = arena.fun("sqrt", {one_minus}); break;
        case kAcos: g = arena.mul({minus_one, arena.fun("sqrt", {one_minus})}); break;
        case kAtan: g = arena.mul({rat_atom(arena, -1, 2), arena.fun("log", {arena.add({one, u2})})}); break;
        case kAsinh: g = arena.mul({minus_one, arena.fun("sqrt", {arena.add({one, u2})})}); break;
        case kAcosh: g = arena.mul({minus_one, arena.fun("sqrt", {arena.add({minus_one, u2})})}); break;
        default: g = arena.mul({rat_atom(arena, 1, 2), arena.fun("log", {one_minus})}); break;
    }
    constants.push_back(inv(arena, lf->a));
    constants.push_back(arena.add({arena.mul({u, *call}), g}));
    return normalize(arena, arena.mul(constants));
}

// Stage C: (A + M*F(a*x))^k times the kernel of F at a*x, by u = F.
std::optional<Atom> stage_kernel_power(AtomArena& arena, Atom f, Symbol x) {
    auto split = split_kernel(f, x, [&](Atom factor) -> std::optional<InvFactor> {
        Atom base = factor;
        std::int64_t k = 1;
        if (auto e = number_exponent(factor, 1, 6)) {
            base = factor.base();
            k = *e;
        }
        InvMatch m = match_inv_base(arena, base, x);
        if (m.family == kNoFamily) return std::nullopt;
        return InvFactor{m, base, k, 1};
    });
    if (!split) return std::nullopt;
    const InvFactor& in = *split->inv;
    auto lf = linear_form(arena, in.match.u, x);
    if (!lf || !is_zero_atom(arena, lf->c) || is_zero_atom(arena, lf->a)) return std::nullopt;
    const KernelSum ks = kernel_sum(arena, in.match.family, lf->a, x);
    auto s = radicand_normalization(arena, split->kernel->w, ks.k, ks.d, x);
    if (!s) return std::nullopt;
    auto sigma = kernel_scale(arena, split->kernel->kind, *s);
    if (!sigma) return std::nullopt;
    std::vector<Atom> parts = split->constants;
    if (in.match.family == kAcos) parts.push_back(arena.num(-1));
    parts.push_back(*sigma);
    parts.push_back(int_pow(arena, in.matched, in.p + 1));
    parts.push_back(inv(arena, normalize(arena, arena.mul({in.match.m, lf->a, arena.num(in.p + 1)}))));
    return normalize(arena, arena.mul(parts));
}

// Stage D: rational powers of A + M*F(a*x + b) times the kernel of F at
// a*x + b (b free).
std::optional<Atom> stage_shifted_power(AtomArena& arena, Atom f, Symbol x) {
    auto split = split_kernel(f, x, [&](Atom factor) -> std::optional<InvFactor> {
        if (factor.is_pow()) {
            if (auto r = rules::rat_of(factor.exp())) {
                const auto [p, q] = *r;
                if (q >= 1 && q <= 4 && p > 0 && p <= 6 * q) {
                    InvMatch m = match_inv_base(arena, factor.base(), x);
                    if (m.family != kNoFamily) return InvFactor{m, factor.base(), p, q};
                }
            }
        } else if (is_call1(factor, "sqrt")) {
            InvMatch m = match_inv_base(arena, factor.args()[0], x);
            if (m.family != kNoFamily) return InvFactor{m, factor.args()[0], 1, 2};
        }
        InvMatch m = match_inv_base(arena, factor, x);
        if (m.family == kNoFamily) return std::nullopt;
        return InvFactor{m, factor, 1, 1};
    });
    if (!split) return std::nullopt;
    const InvFactor& in = *split->inv;
    const Family fam = in.match.family;
    auto lf = linear_form(arena, in.match.u, x);
    if (!lf || is_zero_atom(arena, lf->a)) return std::nullopt;
    const Atom k = family_kernel_of_u(arena, fam, in.match.u);
    const Atom c = normalize(arena, arena.mul({arena.num(-1), lf->c, inv(arena, lf->a)}));
    auto s = radicand_scale(arena, split->kernel->w, k, c, x);
    if (!s) return std::nullopt;
    auto sigma = kernel_scale(arena, split->kernel->kind, *s);
    if (!sigma) return std::nullopt;
    const Atom phi =
        normalize(arena, arena.add({in.match.a, arena.mul({in.match.m, arena.fun(family_name(fam), {in.match.u})})}));
    const Atom e1 = rat_atom(arena, in.p + in.q, in.q);
    std::vector<Atom> parts = split->constants;
    if (fam == kAcos) parts.push_back(arena.num(-1));
    parts.push_back(*sigma);
    parts.push_back(arena.pow(phi, e1));
    parts.push_back(inv(arena, normalize(arena, arena.mul({in.match.m, lf->a, e1}))));
    return normalize(arena, arena.mul(parts));
}

// Stage E: polynomials times K^e, K a composition with K' = a, through
// K = a*x + W and W constant.
std::optional<Atom> stage_affine_parameter(AtomArena& arena, Atom f, Symbol x) {
    std::vector<Atom> constants, polys;
    std::optional<std::pair<Atom, Atom>> comp;  // (K, a)
    std::int64_t e = 1;
    bool negative_power = false;
    std::uint64_t degree = 0;
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            constants.push_back(factor);
            continue;
        }
        if (!comp) {
            if ((comp = match_affine_kernel(arena, factor, x))) continue;
            if (auto p = number_exponent(factor, -6, 6); p && *p != 0) {
                if ((comp = match_affine_kernel(arena, factor.base(), x))) {
                    e = *p;
                    continue;
                }
            }
        }
        if (!negative_power && is_var_named(factor.is_pow() ? factor.base() : factor, x) &&
            number_exponent(factor, -8, -1)) {
            negative_power = true;
            polys.push_back(factor);
            continue;
        }
        auto d = poly_deg(factor, x);
        if (!d || *d < 1 || *d > 6 - degree) return std::nullopt;
        degree += *d;
        polys.push_back(factor);
    }
    if (!comp) return std::nullopt;
    std::optional<Symbol> param;
    for (const char* name : {"w", "k", "r", "z"}) {
        const Symbol s = Symbol::intern(name);
        if (s != x && !contains_symbol(f, s)) {
            param = s;
            break;
        }
    }
    if (!param) return std::nullopt;
    const auto [k, a] = *comp;
    const Atom xv = arena.var(x), w = arena.var(*param);
    const Atom lin = normalize(arena, arena.add({arena.mul({a, xv}), w}));
    std::vector<Atom> parts = constants;
    parts.push_back(int_pow(arena, lin, e));
    parts.insert(parts.end(), polys.begin(), polys.end());
    Atom g = normalize(arena, arena.mul(parts));
    if (node_count(g) > kExpandedNodes) return std::nullopt;
    if (auto ex = expand::expand_bounded(arena, g)) g = *ex;
    const Atom h = collect(arena, normalize(arena, g));
    if (node_count(h) > kExpandedNodes) return std::nullopt;
    auto r = integrate_expanded_terms(arena, h, x);
    if (!r || contains_integral(*r)) return std::nullopt;
    const Atom back = normalize(arena, arena.add({k, arena.mul({arena.num(-1), a, xv})}));
    const Atom res = normalize(arena, replace_symbol(arena, *r, *param, back));
    if (contains_symbol(res, *param)) return std::nullopt;
    return res;
}

// The angle's name for a substitution x = g(t): the first of t, w, k, r, z
// that is not x and not a name in f.
std::optional<Symbol> angle_symbol(Atom f, Symbol x) {
    for (const char* name : {"t", "w", "k", "r", "z"}) {
        const Symbol s = Symbol::intern(name);
        if (s != x && !contains_symbol(f, s)) return s;
    }
    return std::nullopt;
}

// Stage G: products of powers of x and factors in which x occurs only
// inside one asin(u) or acos(u), u = a*x + b, by u = sin(t) (cos(t)): the
// integral in t, then t = asin(u), where cos(t) = sqrt(1 - u^2) >= 0 (for
// acos, sin(t) >= 0), so the answer holds on the whole of |u| <= 1
// (exp(asin(x)) -> exp(asin(x))*(x + sqrt(1 - x^2))/2).
std::optional<Atom> stage_angle_substitution(AtomArena& arena, Atom f, Symbol x) {
    std::optional<Atom> call;
    bool several = false;
    traverse::any_node(f, [&](Atom n) {
        if (!(is_call1(n, "asin") || is_call1(n, "acos")) || is_constant(n, x)) return false;
        if (call && *call != n) several = true;
        call = n;
        return several;
    });
    if (!call || several) return std::nullopt;
    bool inside = false;
    for (Atom factor : factors_of(f)) {
        const Atom base = factor.is_pow() ? factor.base() : factor;
        if (is_var_named(base, x) && (!factor.is_pow() || number_exponent(factor, 0, 8))) continue;
        if (is_constant(map_nodes(arena, factor, [&](Atom n) { return n == *call ? arena.num(0) : n; }), x)) {
            inside = inside || !is_constant(factor, x);
            continue;
        }
        return std::nullopt;
    }
    if (!inside) return std::nullopt;
    const auto lf = linear_form(arena, call->args()[0], x);
    if (!lf) return std::nullopt;
    const Atom a = normalize(arena, lf->a);
    if (a.is_num(0)) return std::nullopt;
    const std::optional<Symbol> t = angle_symbol(f, x);
    if (!t) return std::nullopt;
    const bool asin = call->name().name() == "asin";
    const Atom tv = arena.var(*t), m1 = arena.num(-1), inv_a = inv(arena, a);
    const Atom sin_t = arena.fun("sin", {tv}), cos_t = arena.fun("cos", {tv});
    // x = (sin(t) - b)/a, dx = cos(t)/a dt; acos: (cos(t) - b)/a, -sin(t)/a dt
    const Atom xt = arena.mul({arena.add({asin ? sin_t : cos_t, arena.mul({m1, lf->c})}), inv_a});
    const Atom dx = asin ? arena.mul({cos_t, inv_a}) : arena.mul({m1, sin_t, inv_a});
    const Atom in_t = map_nodes(arena, f, [&](Atom n) { return n == *call ? tv : n; });
    const Atom g = normalize(arena, arena.mul({replace_symbol(arena, in_t, x, xt), dx}));
    if (node_count(g) > kExpandedNodes || !is_constant(g, x)) return std::nullopt;
    const Atom r = sub_integral(arena, g, *t);
    if (contains_integral(r)) return std::nullopt;
    const Atom u = call->args()[0];
    const Atom root = arena.fun("sqrt", {arena.add({arena.num(1), arena.mul({m1, arena.pow(u, arena.num(2))})})});
    const Atom back = map_nodes(arena, replace_symbol(arena, r, *t, *call), [&](Atom n) -> Atom {
        if (auto w = trig_of_inverse(arena, n)) return *w;
        if (!is_call1(n) || n.args()[0] != *call) return n;
        if (n.name().name() == (asin ? "sin" : "cos")) return u;
        if (n.name().name() == (asin ? "cos" : "sin")) return root;
        return n;
    });
    return normalize(arena, back);
}

// The same for atan(u): x^k, factors in which x occurs only inside
// atan(u), and powers (1 + u^2)^e, e a half or whole number, by u =
// tan(t), (1 + u^2)^e = cos(t)^(-2*e) (cos(t) > 0 on atan's range), then
// back with cos(t) = 1/sqrt(1 + u^2), sin(t) = u/sqrt(1 + u^2):
// exp(atan(x))/(1 + x^2)^(3/2) is the integral of exp(t)*cos(t).
std::optional<Atom> stage_atan_substitution(AtomArena& arena, Atom f, Symbol x) {
    std::optional<Atom> call;
    bool several = false;
    traverse::any_node(f, [&](Atom n) {
        if (!is_call1(n, "atan") || is_constant(n, x)) return false;
        if (call && *call != n) several = true;
        call = n;
        return several;
    });
    if (!call || several) return std::nullopt;
    const auto lf = linear_form(arena, call->args()[0], x);
    if (!lf) return std::nullopt;
    const Atom a = normalize(arena, lf->a);
    if (a.is_num(0)) return std::nullopt;
    const Atom u = call->args()[0], m1 = arena.num(-1);
    const auto expanded = [&](Atom e) {
        const std::optional<Atom> open = expand::expand_bounded(arena, normalize(arena, e));
        return normalize(arena, terms::collect_terms(arena, open ? *open : normalize(arena, e)));
    };
    const Atom one_plus_u2 = expanded(arena.add({arena.num(1), arena.pow(u, arena.num(2))}));
    const std::optional<Symbol> t = angle_symbol(f, x);
    if (!t) return std::nullopt;
    const Atom tv = arena.var(*t);
    const Atom cos_t = arena.fun("cos", {tv});
    bool inside = false, quadratic = false;
    std::vector<Atom> in_t;
    for (Atom factor : factors_of(f)) {
        const Atom base = factor.is_pow() ? factor.base() : factor;
        if (is_var_named(base, x) && (!factor.is_pow() || number_exponent(factor, 0, 8))) {
            in_t.push_back(factor);
            continue;
        }
        if (is_constant(map_nodes(arena, factor, [&](Atom n) { return n == *call ? arena.num(0) : n; }), x)) {
            inside = inside || !is_constant(factor, x);
            in_t.push_back(map_nodes(arena, factor, [&](Atom n) { return n == *call ? tv : n; }));
            continue;
        }
        // (1 + u^2)^e, 2*e an integer of magnitude at most 9
        const std::optional<terms::Rat> e = factor.is_pow() ? terms::exponent_rat(factor.exp()) : terms::Rat(1);
        if (!e || (e->den() != 1 && e->den() != 2) || e->num() > 9 || e->num() < -9 || expanded(base) != one_plus_u2)
            return std::nullopt;
        const std::int64_t twice = static_cast<std::int64_t>(e->num() * (e->den() == 1 ? 2 : 1));
        in_t.push_back(int_pow(arena, cos_t, -twice));
        quadratic = true;
    }
    if (!inside || !quadratic) return std::nullopt;
    // x = (tan(t) - b)/a, dx = dt/(a*cos(t)^2)
    const Atom tan_t = arena.mul({arena.fun("sin", {tv}), inv(arena, cos_t)});  // powers of cos(t) then merge
    const Atom xt = arena.mul({arena.add({tan_t, arena.mul({m1, lf->c})}), inv(arena, a)});
    const Atom dx = arena.mul({int_pow(arena, cos_t, -2), inv(arena, a)});
    const Atom raw = normalize(arena, arena.mul({replace_symbol(arena, arena.mul(in_t), x, xt), dx}));
    if (node_count(raw) > kExpandedNodes || !is_constant(raw, x)) return std::nullopt;
    // cos(t)^3*cos(t)^-2 merged term by term
    const Atom g = normalize(arena, terms::collect_terms(arena, raw));
    const Atom r = sub_integral(arena, g, *t);
    if (contains_integral(r)) return std::nullopt;
    const Atom root = arena.fun("sqrt", {arena.add({arena.num(1), arena.pow(u, arena.num(2))})});
    const Atom back = map_nodes(arena, replace_symbol(arena, r, *t, *call), [&](Atom n) -> Atom {
        if (auto w = trig_of_inverse(arena, n)) return *w;
        if (!is_call1(n) || n.args()[0] != *call) return n;
        if (n.name().name() == "tan") return u;
        if (n.name().name() == "cos") return inv(arena, root);
        if (n.name().name() == "sin") return arena.mul({u, inv(arena, root)});
        return n;
    });
    return normalize(arena, back);
}

}  // namespace

namespace {

// atan(1/u) jumps by pi where the linear u crosses 0, while the integral of
// acot(u) is continuous there: c(x)*atan(1/u) in r becomes
// (c(x) - c(x0))*atan(1/u) - c(x0)*atan(u), which differs from it by a
// constant on each side of x0 (atan(1/u) + atan(u) = sign(u)*pi/2).
Atom continuous_at_poles(AtomArena& arena, Atom r, Symbol x) {
    std::vector<Atom> seen;
    zelk_atom::traverse::any_node(r, [&](Atom a) {
        if (a.is_fun() && a.name().name() == "atan" && a.args().size() == 1 && a.args()[0].is_pow() &&
            a.args()[0].exp().is_num(-1) && !is_constant(a, x) &&
            std::none_of(seen.begin(), seen.end(), [&](Atom b) { return b.same(a); }))
            seen.push_back(a);
        return false;
    });
    for (Atom t : seen) {
        const Atom u = t.args()[0].base();
        const auto lf = linear_form(arena, u, x);
        if (!lf || !is_constant(lf->a, x) || !is_constant(lf->c, x)) continue;
        auto with = [&](Atom value) {
            return map_nodes(arena, r, [&](Atom a) { return a.same(t) ? value : a; });
        };
        const Atom c = arena.add({with(arena.num(1)), arena.mul({arena.num(-1), with(arena.num(0))})});
        const Atom x0 = arena.mul({arena.num(-1), lf->c, inv(arena, lf->a)});
        const Atom c0 = collect(arena, normalize(arena, replace_symbol(arena, c, x, x0)));
        // a pole of c at x0 (0^-1 after substitution) is a pole of r too
        const bool pole = zelk_atom::traverse::any_node(c0, [](Atom a) {
            return a.is_pow() && a.base().is_num(0) && !(a.exp().is_num() && a.exp().num() > 0);
        });
        if (c0.is_num(0) || pole || !is_constant(c0, x)) continue;
        const Atom jump = arena.add({t, arena.fun("atan", {u})});
        r = collect(arena, normalize(arena, arena.add({r, arena.mul({arena.num(-1), c0, jump})})));
    }
    return r;
}

// acot, asec, acsc and acoth of u as atan, acos, asin and atanh of 1/u:
// equal for every real u where they are real, so the families above read
// them. The answer keeps the partner's form.
std::optional<Atom> reciprocal_partners(AtomArena& arena, Atom f, Symbol x) {
    constexpr std::pair<std::string_view, std::string_view> kPartners[] = {
        {"acot", "atan"}, {"asec", "acos"}, {"acsc", "asin"}, {"acoth", "atanh"}};
    bool changed = false;
    const Atom g = map_nodes(arena, f, [&](Atom a) -> Atom {
        if (!is_call1(a) || is_constant(a, x)) return a;
        for (const auto& [from, to] : kPartners) {
            if (a.name().name() != from) continue;
            changed = true;
            return arena.fun(to, {inv(arena, a.args()[0])});
        }
        return a;
    });
    if (!changed) return std::nullopt;
    const Atom r = sub_integral(arena, normalize(arena, g), x);
    if (contains_integral(r)) return std::nullopt;
    return continuous_at_poles(arena, r, x);
}

}  // namespace

std::optional<Atom> trig_of_inverse(AtomArena& arena, Atom n) {
    if (!is_call1(n)) return std::nullopt;
    const std::string_view head = n.name().name();
    // sin cos tan cot sec csc, then their hyperbolic kin in the same order
    constexpr std::string_view kHeads[] = {"sin", "cos", "tan", "cot", "sec", "csc",
                                           "sinh", "cosh", "tanh", "coth", "sech", "csch"};
    const auto found = std::find(std::begin(kHeads), std::end(kHeads), head);
    if (found == std::end(kHeads)) return std::nullopt;
    const bool hyperbolic = found - std::begin(kHeads) >= 6;
    const std::string_view kind = hyperbolic ? kHeads[found - std::begin(kHeads) - 6] : head;
    Atom arg = n.args()[0];
    std::int64_t k = 1;
    bool half = false;  // tan(g/2), cot(g/2) and their hyperbolic kin
    if (arg.is_mul() && arg.args().size() == 2 && arg.args()[0].is_num()) {
        k = arg.args()[0].num();
        arg = arg.args()[1];
    } else if (arg.is_mul() && arg.args().size() == 2 && (kind == "tan" || kind == "cot")) {
        for (std::size_t i = 0; i < 2; ++i) {
            const Atom h = arg.args()[i], g = arg.args()[1 - i];
            if (h.is_pow() && h.base().is_num(2) && h.exp().is_num(-1) && is_call1(g)) {
                half = true;
                arg = g;
                break;
            }
        }
    }
    if (k == 0 || k < -9 || k > 9 || !is_call1(arg)) return std::nullopt;
    std::string_view inner = arg.name().name();
    if (hyperbolic) {
        if (inner != "atanh" && inner != "asinh" && inner != "acosh") return std::nullopt;
        inner = inner.substr(0, inner.size() - 1);  // the trigonometric name of the same shape
    } else if (inner != "atan" && inner != "asin" && inner != "acos") {
        return std::nullopt;
    }
    const Atom u = arg.args()[0], m1 = arena.num(-1), u2 = arena.pow(u, arena.num(2));
    // cos(theta) = c/d and sin(theta) = s/d, both >= 0 where they are roots
    // (asin, acos and atan take their principal values); a root's powers
    // as powers of its radicand, so even ones are polynomials. Hyperbolic:
    // cosh(asinh(u)) = sqrt(1 + u^2), sinh(acosh(u)) = sqrt(u^2 - 1),
    // cosh(atanh(u)) = 1/sqrt(1 - u^2).
    Atom rad;
    if (inner == "atan") rad = arena.add({arena.num(1), hyperbolic ? arena.mul({m1, u2}) : u2});
    else if (inner == "asin") rad = arena.add({arena.num(1), hyperbolic ? u2 : arena.mul({m1, u2})});
    else rad = hyperbolic ? arena.add({u2, m1}) : arena.add({arena.num(1), arena.mul({m1, u2})});
    const auto root_pow = [&](std::int64_t j) {
        return j == 0 ? arena.num(1) : j == 1 ? arena.fun("sqrt", {rad}) : arena.pow(rad, rat_atom(arena, j, 2));
    };
    // the root's place: 0 in c, 1 in s, 2 in d
    const int at = inner == "asin" ? 0 : inner == "acos" ? 1 : 2;
    const auto c_pow = [&](std::int64_t j) { return at == 0 ? root_pow(j) : at == 1 ? int_pow(arena, u, j) : arena.num(1); };
    const auto s_pow = [&](std::int64_t j) { return at == 1 ? root_pow(j) : int_pow(arena, u, j); };
    // tan(theta/2) = sin(theta)/(1 + cos(theta)) = s/(d + c), on the whole
    // of the principal range (theta = pi, acos(-1), has no value either way)
    if (half) {
        // sinh(acosh(u)) = sqrt(u^2 - 1) holds for u >= 1 only, where coth(acosh(u)/2) is real for u <= -1 too
        if (hyperbolic && inner == "acos") return std::nullopt;
        const Atom d = at == 2 ? root_pow(1) : arena.num(1);
        const Atom sum = arena.add({d, c_pow(1)});
        const Atom r =
            kind == "tan" ? arena.mul({s_pow(1), inv(arena, sum)}) : arena.mul({sum, inv(arena, s_pow(1))});
        return zelk_atom::normalize::normalize(arena, r);
    }
    // (c + i*s)^k = d^k*(cos(k*theta) + i*sin(k*theta)); (c + s)^k for cosh and sinh
    const std::int64_t m = k < 0 ? -k : k;
    std::vector<Atom> re, im;
    std::int64_t binom = 1;  // C(m, j)
    for (std::int64_t j = 0; j <= m; ++j) {
        if (j > 0) binom = binom * (m - j + 1) / j;
        const std::int64_t sign = hyperbolic || (j / 2) % 2 == 0 ? 1 : -1;  // i^j = sign or sign*i
        (j % 2 == 0 ? re : im).push_back(arena.mul({arena.num(sign * binom), c_pow(m - j), s_pow(j)}));
    }
    // like powers of u collected: cosh(2*asinh(u)) is 1 + 2*u^2, not 1 + u^2 + u^2
    const auto collected = [&](std::vector<Atom>& v) {
        return terms::collect_terms(arena, zelk_atom::normalize::normalize(arena, arena.add(v)));
    };
    const Atom cos_k = collected(re);
    const Atom sin_k = k < 0 ? arena.mul({m1, collected(im)}) : collected(im);
    const Atom dk = at == 2 ? root_pow(m) : arena.num(1);
    Atom r;
    if (kind == "sin") r = arena.mul({sin_k, inv(arena, dk)});
    else if (kind == "cos") r = arena.mul({cos_k, inv(arena, dk)});
    else if (kind == "tan") r = arena.mul({sin_k, inv(arena, cos_k)});
    else if (kind == "cot") r = arena.mul({cos_k, inv(arena, sin_k)});
    else if (kind == "sec") r = arena.mul({dk, inv(arena, cos_k)});
    else r = arena.mul({dk, inv(arena, sin_k)});
    return zelk_atom::normalize::normalize(arena, r);
}

std::optional<Atom> integrate_inverse_trig(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kInputNodes) return std::nullopt;
    if (auto r = stage_cancel(arena, f, x)) return r;
    if (f.is_add()) return reciprocal_partners(arena, f, x);
    for (auto stage : {stage_closed_form, stage_kernel_power, stage_shifted_power, stage_affine_parameter})
        if (auto r = stage(arena, f, x)) return r;
    if (auto r = hyperbolic_substitution(arena, f, x)) return r;
    if (auto r = reciprocal_partners(arena, f, x)) return r;
    if (auto r = stage_angle_substitution(arena, f, x)) return r;
    return stage_atan_substitution(arena, f, x);
}

}  // namespace zelk_calc::integral::inverse_trig
