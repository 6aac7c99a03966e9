#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/trig_kernel.hpp"
#include "calc/terms/collect.hpp"
#include "calc/tower/convert.hpp"

namespace zelk_calc::integral::trig_kernel {

namespace traverse = zelk_atom::traverse;
using zelk_atom::normalize::normalize;

namespace {

constexpr double kSamples[] = {-1.37, -0.71, -0.29, 0.37, 0.83, 1.21, 1.61, 2.3};
// Points of (-1, 1), the range of t = sin(u) or cos(u) for real u.
constexpr double kUnitSamples[] = {-0.9, -0.7, -0.5, -0.3, 0.0, 0.3, 0.5, 0.7, 0.9};

bool is_trig_name(std::string_view n) {
    return n == "sin" || n == "cos" || n == "tan" || n == "cot" || n == "sec" || n == "csc";
}

// The arguments of the trigonometric calls in f that hold x, normalised.
void trig_args(AtomArena& arena, Atom f, Symbol x, std::vector<Atom>& out) {
    struct Walk {
        AtomArena& arena;
        Symbol x;
        std::vector<Atom>& out;
        bool known(Atom a, traverse::Unit&) { return a.is_num() || a.is_var(); }
        traverse::Unit leave(const traverse::Node<traverse::Unit>& n) {
            const Atom a = n.atom;
            if (!a.is_fun() || a.args().size() != 1 || !is_trig_name(a.name().name()) || is_constant(a, x)) return {};
            const Atom arg = normalize(arena, a.args()[0]);
            if (std::find(out.begin(), out.end(), arg) == out.end()) out.push_back(arg);
            return {};
        }
    } walk{arena, x, out};
    traverse::Memo<traverse::Unit> memo;
    traverse::post_order<traverse::Unit>(f, walk, &memo);
}

// f with every sin, cos, tan, cot, sec and csc of k*u (1 <= k <= 6) written
// in the names s and c for sin(u) and cos(u); nothing for another call
// holding x, x outside them, or an argument that is no such multiple.
std::optional<Atom> to_sin_cos(AtomArena& arena, Atom f, Symbol x, Atom s, Atom c, Atom u) {
    // sin(k*u), cos(k*u) by the addition theorem, raw.
    std::vector<std::pair<Atom, Atom>> multiple{{s, c}};
    std::vector<Atom> args{u};
    const Atom m1 = arena.num(-1);
    for (std::int64_t k = 2; k <= 6; ++k) {
        const auto [sp, cp] = multiple.back();
        multiple.emplace_back(arena.add({arena.mul({sp, c}), arena.mul({cp, s})}),
                              arena.add({arena.mul({cp, c}), arena.mul({m1, sp, s})}));
        args.push_back(normalize(arena, arena.mul({arena.num(k), u})));
    }
    using R = std::optional<Atom>;
    struct Walk {
        AtomArena& arena;
        Symbol x;
        const std::vector<std::pair<Atom, Atom>>& multiple;
        const std::vector<Atom>& args;
        bool known(Atom a, R& out) {
            if (constant_or_x(a, x, out)) return true;
            if (!a.is_fun()) return false;
            out = std::nullopt;
            if (a.args().size() != 1) return true;
            const auto at = std::find(args.begin(), args.end(), normalize(arena, a.args()[0]));
            if (at == args.end()) return true;
            const auto [sk, ck] = multiple[static_cast<std::size_t>(at - args.begin())];
            const std::string_view n = a.name().name();
            const Atom m1 = arena.num(-1);
            if (n == "sin") out = sk;
            if (n == "cos") out = ck;
            if (n == "tan") out = arena.mul({sk, arena.pow(ck, m1)});
            if (n == "cot") out = arena.mul({ck, arena.pow(sk, m1)});
            if (n == "sec") out = arena.pow(ck, m1);
            if (n == "csc") out = arena.pow(sk, m1);
            return true;
        }
        R leave(const traverse::Node<R>& n) { return rebuild_all(arena, n.atom, n.kids); }
    } walk{arena, x, multiple, args};
    return traverse::post_order<R>(f, walk);
}

// a over vars brought to one reduced fraction, normalised; a itself when it
// is no rational function of them.
Atom together(AtomArena& arena, Atom a, std::span<const Atom> vars) {
    const auto r = tower::convert::together(arena, a, vars);
    return r ? normalize(arena, *r) : a;
}

// g with every power of `name` of even exponent 2k as image^k; nothing when
// the name stands alone or under an odd or non-integer exponent.
std::optional<Atom> even_powers(AtomArena& arena, Atom g, std::string_view name, Atom image) {
    using R = std::optional<Atom>;
    struct Walk {
        AtomArena& arena;
        std::string_view name;
        Atom image;
        bool known(Atom a, R& out) {
            if (a.is_num() || (a.is_var() && a.name().name() != name)) {
                out = a;
                return true;
            }
            if (a.is_var()) {
                out = std::nullopt;
                return true;
            }
            if (a.is_pow() && is_var_named(a.base(), name)) {
                out = std::nullopt;
                if (a.exp().is_num() && a.exp().num() % 2 == 0) out = int_pow(arena, image, a.exp().num() / 2);
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) { return rebuild_all(arena, n.atom, n.kids); }
    } walk{arena, name, image};
    return traverse::post_order<R>(g, walk);
}

}  // namespace

std::optional<Atom> integrate_by_parity(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kMaxNodes) return std::nullopt;
    const std::optional<Symbol> ts = pick_subst_symbol(f, x);
    if (!ts || ts->name() == "s" || ts->name() == "c" || !is_constant(f, Symbol::intern("s")) ||
        !is_constant(f, Symbol::intern("c")))
        return std::nullopt;
    const Atom s = arena.var("s"), c = arena.var("c"), t = arena.var(*ts);
    std::vector<Atom> args;
    trig_args(arena, f, x, args);
    if (args.empty() || args.size() > 6) return std::nullopt;
    // The base argument: the one with the smallest slope size.
    Atom u = args[0];
    for (Atom a : args)
        if (node_count(a) < node_count(u)) u = a;
    const std::optional<Atom> r0 = to_sin_cos(arena, f, x, s, c, u);
    if (!r0) return std::nullopt;
    const auto lin = linear_form(arena, u, x);
    if (!lin || !is_constant(lin->a, x) || !is_constant(lin->c, x)) return std::nullopt;
    const Atom slope = normalize(arena, lin->a);
    if (slope.is_num(0)) return std::nullopt;
    const Atom sc_vars[] = {s, c};
    const Atom r = together(arena, normalize(arena, *r0), sc_vars);
    const Atom one = arena.num(1), m1 = arena.num(-1);
    const Atom t2 = arena.pow(t, arena.num(2));
    // (kernel, integrand in t, sin^2 or cos^2 in t): odd in sin takes t = cos(u)
    // (dx = -dt/(a*sin)), odd in cos t = sin(u), otherwise t = tan(u) with
    // sin = t*cos (dx = dt/(a*(1 + t^2))).
    struct Way {
        std::string_view kernel;
        Atom rest;
        std::string_view square;
        Atom image;
    };
    const Atom one_minus_t2 = arena.add({one, arena.mul({m1, t2})});
    // (t*c)^k as t^k*c^k, so that even powers of c show: 1/(1 + a*s^2)
    const Atom sc = map_nodes(arena, replace_symbol(arena, r, Symbol::intern("s"), arena.mul({t, c})), [&](Atom a) -> Atom {
        if (!a.is_pow() || !a.exp().is_num() || !a.base().is_mul()) return a;
        std::vector<Atom> fs;
        for (Atom b : a.base().args()) fs.push_back(arena.pow(b, a.exp()));
        return arena.mul(fs);
    });
    const Way ways[] = {
        {"cos", replace_symbol(arena, arena.mul({r, arena.pow(s, m1), m1}), Symbol::intern("c"), t), "s",
         one_minus_t2},
        {"sin", replace_symbol(arena, arena.mul({r, arena.pow(c, m1)}), Symbol::intern("s"), t), "c", one_minus_t2},
        {"tan", arena.mul({sc, arena.pow(arena.add({one, t2}), m1)}), "c",
         arena.pow(arena.add({one, t2}), m1)},
    };
    for (const Way& w : ways) {
        const Atom st_vars[] = {t, s, c};
        const Atom g = together(arena, normalize(arena, w.rest), st_vars);
        const std::optional<Atom> h0 = even_powers(arena, g, w.square, w.image);
        if (!h0) continue;
        const Atom t_vars[] = {t};
        const Atom h = together(arena, normalize(arena, arena.mul({*h0, inv(arena, slope)})), t_vars);
        Atom a = integrate_raw(arena, h, *ts, IntegrateCall::rewritten());
        if (contains_integral(a)) continue;
        // The rational integrator's logs may be negative on all of |t| < 1
        // (log((t - 1)/(t + 1)) for 1/cos): flipped, the answer is real.
        if (w.kernel != "tan") a = kernel_subst::real_logs(arena, a, *ts, kUnitSamples);
        const Atom back = normalize(arena, replace_symbol(arena, a, *ts, arena.fun(w.kernel, {u})));
        if (kernel_subst::verify_derivative(f, back, x.name(), kSamples)) return back;
    }
    // Neither: the reduced fraction in sin(u) and cos(u), when it is another
    // integrand (cos(2*x)/(sin(x) + cos(x)) is cos(x) - sin(x)).
    const Atom g = normalize(arena, replace_symbol(arena, replace_symbol(arena, r, Symbol::intern("s"), arena.fun("sin", {u})),
                                                   Symbol::intern("c"), arena.fun("cos", {u})));
    if (g == normalize(arena, f) || node_count(g) >= node_count(f)) return std::nullopt;
    const Atom a = integrate_raw(arena, g, x, IntegrateCall::rewritten());
    if (contains_integral(a) || !kernel_subst::verify_derivative(f, a, x.name(), kSamples)) return std::nullopt;
    return normalize(arena, a);
}

}  // namespace zelk_calc::integral::trig_kernel
