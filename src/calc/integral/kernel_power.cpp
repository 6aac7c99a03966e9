#include "calc/integral/kernel_subst.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/tan_continuity.hpp"
#include "calc/integral/kernel_admissible.hpp"
#include "calc/integral/kernel_algebraic.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/parts.hpp"
#include "calc/terms/rational.hpp"
#include "calc/derivative/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::integral::kernel_subst {

namespace traverse = zelk_atom::traverse;
using zelk_atom::normalize::normalize;

namespace {

// The exponents k of u = x^k worth trying, from the integer powers x^e in
// f: the divisors of |e| from 2 up, negated for e < 0, and -1 for 1/x or
// when every power is negative; at most eight, largest size first.
std::vector<std::int64_t> power_kernels(Atom f, Symbol x) {
    struct Walk {
        Symbol x;
        std::vector<std::int64_t> ks;
        bool known(Atom a, zelk_atom::traverse::Unit&) { return a.is_num() || a.is_var(); }
        void add(std::int64_t k) {
            if (std::find(ks.begin(), ks.end(), k) == ks.end()) ks.push_back(k);
        }
        zelk_atom::traverse::Unit leave(const traverse::Node<zelk_atom::traverse::Unit>& n) {
            const Atom a = n.atom;
            if (!a.is_pow() || !is_var_named(a.base(), x.name()) || !a.exp().is_num()) return {};
            const std::int64_t e = a.exp().num();
            if (e == -1) add(-1);
            (e < 0 ? negative : positive) = true;
            const std::uint64_t m = terms::magnitude(e);
            if (m < 2 || m > (1u << 20)) return {};
            for (std::uint64_t d = 2; d <= m; ++d)
                if (m % d == 0) add(e < 0 ? -static_cast<std::int64_t>(d) : static_cast<std::int64_t>(d));
            return {};
        }
        bool negative = false, positive = false;
    } walk{x, {}};
    zelk_atom::traverse::Memo<zelk_atom::traverse::Unit> memo;
    traverse::post_order<zelk_atom::traverse::Unit>(f, walk, &memo);
    // 1/x too when every power of x is negative and f is no rational
    // function (those the rational stage takes; trying them here too burns
    // the chain budget on nested inversions): sqrt(1 + x^-2) is
    // -sqrt(1 + t^2)/t^2 in t = 1/x.
    const bool irrational = traverse::any_node(f, [](Atom a) {
        return a.is_fun() || (a.is_pow() && !(a.exp().is_num() && a.exp().num() != 0));
    });
    if (walk.negative && !walk.positive && irrational && !IN_INVERSION) walk.add(-1);
    std::vector<std::int64_t> ks = std::move(walk.ks);
    std::stable_sort(ks.begin(), ks.end(), [](std::int64_t a, std::int64_t b) {
        return terms::magnitude(a) > terms::magnitude(b) || (terms::magnitude(a) == terms::magnitude(b) && a > b);
    });
    if (ks.size() > 8) ks.resize(8);
    return ks;
}

// g with every power x^(p/d) (x itself p = d = 1, sqrt(x) p = 1, d = 2) as
// t^m for m = to_t(p, d, bare); nothing when to_t gives nothing or x
// occurs in any other way.
template <class ToT>
std::optional<Atom> exponent_subst(AtomArena& arena, Atom g, Symbol x, Atom t, ToT to_t) {
    using R = std::optional<Atom>;
    struct Walk {
        AtomArena& arena;
        Symbol x;
        Atom t;
        ToT& to_t;
        R power(std::int64_t p, std::int64_t d, bool bare) {
            const std::optional<std::int64_t> m = to_t(p, d, bare);
            if (!m) return std::nullopt;
            return *m == 1 ? t : int_pow(arena, t, *m);
        }
        bool known(Atom a, R& out) {
            if (a.is_num() || (a.is_var() && !is_var_named(a, x.name()))) {
                out = a;
                return true;
            }
            if (a.is_var()) {
                out = power(1, 1, true);
                return true;
            }
            if (a.is_fun() && a.args().size() == 1 && a.name().name() == "sqrt" && is_var_named(a.args()[0], x.name())) {
                out = power(1, 2, false);
                return true;
            }
            if (a.is_pow() && is_var_named(a.base(), x.name())) {
                out = std::nullopt;
                if (a.exp().is_num()) {
                    out = power(a.exp().num(), 1, false);
                } else if (const auto e = terms::rat_of(a.exp())) {
                    out = power(e->first, e->second, false);
                }
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) { return rebuild_all(arena, n.atom, n.kids); }
    } walk{arena, x, t, to_t};
    return traverse::post_order<R>(g, walk);
}

// g with every x^e (k dividing e) as t^(e/k); nothing when x occurs in any
// other way.
std::optional<Atom> power_subst(AtomArena& arena, Atom g, Symbol x, std::int64_t k, Atom t) {
    return exponent_subst(arena, g, x, t, [k](std::int64_t p, std::int64_t d, bool bare) -> std::optional<std::int64_t> {
        if (bare) return k == 1 ? std::optional<std::int64_t>(1) : std::nullopt;
        if (d != 1 || p % k != 0) return std::nullopt;
        return p / k;
    });
}

}  // namespace

std::optional<Atom> integrate_power_kernel(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kKernelNodes || f.is_add()) return std::nullopt;
    const std::optional<Symbol> ts = pick_subst_symbol(f, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts);
    const Atom xv = arena.var(x);
    for (std::int64_t k : power_kernels(f, x)) {
        // dt = k*x^(k-1) dx: f dx = (f*x^(1-k)/k) dt, all of it in t = x^k.
        const Atom g = normalize(
            arena, terms::collect_terms(arena, arena.mul({f, int_pow(arena, xv, 1 - k), rat_atom(arena, 1, k)})));
        const std::optional<Atom> h0 = power_subst(arena, g, x, k, t);
        if (!h0) continue;
        const Atom h = normalize(arena, *h0);
        const struct Inversion {
            bool outer = IN_INVERSION;
            explicit Inversion(bool inverts) { IN_INVERSION = outer || inverts; }
            ~Inversion() { IN_INVERSION = outer; }
        } inversion(k == -1);
        const Atom r = integrate_raw(arena, h, *ts, IntegrateCall::rewritten());
        if (contains_integral(r)) continue;
        const Atom back = normalize(arena, replace_symbol(arena, r, *ts, int_pow(arena, xv, k)));
        if (!verify_derivative(f, back, x.name(), kKernelSamples)) continue;
        return back;
    }
    return std::nullopt;
}

std::optional<Atom> integrate_log_derivative(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kKernelNodes || !f.is_mul()) return std::nullopt;
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    auto expanded = [&](Atom a) {
        const std::optional<Atom> e = expand::expand_bounded(arena, a);
        return normalize(arena, terms::collect_terms(arena, e ? *e : a));
    };
    const std::span<const Atom> fs = f.args();
    for (std::size_t i = 0; i < fs.size(); ++i) {
        const Atom g = fs[i];
        if (!g.is_pow() || !g.exp().is_num(-1) || !g.base().is_add() || is_constant(g.base(), x)) continue;
        const Atom b = g.base();
        std::vector<Atom> rest;
        for (std::size_t j = 0; j < fs.size(); ++j)
            if (j != i) rest.push_back(fs[j]);
        const Atom n = expanded(rest.size() == 1 ? rest[0] : arena.mul(rest));
        const Atom d = expanded(
            normalize(arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, b, x), calculus, 20)));
        if (d.is_num(0) || contains_integral(d)) continue;
        // n = c*d with c free of x: c is the ratio of d's first term to one of n's.
        const Atom d0 = d.is_add() ? d.args()[0] : d;
        for (Atom t : n.is_add() ? n.args() : std::span<const Atom>(&n, 1)) {
            const Atom c = normalize(arena, terms::collect_terms(arena, arena.mul({t, inv(arena, d0)})));
            if (!is_constant(c, x) || c.is_num(0)) continue;
            // n - c*d exactly 0: a leftover below the numeric check's
            // tolerance ((exp(x) + 1 + 10^-5)/(exp(x) + x)) would pass it.
            if (!expanded(arena.add({n, arena.mul({arena.num(-1), c, d})})).is_num(0)) continue;
            const Atom r = normalize(arena, arena.mul({c, arena.fun("log", {b})}));
            if (verify_derivative(f, r, x.name(), kKernelSamples)) return r;
        }
    }
    return std::nullopt;
}

// log(w) with w < 0 at every sample point becomes log(-w): the same
// derivative, and real where the integrand is (tanh(x) gives
// -log(1 - tanh(x)^2)/2, not the log of a negative number).
Atom real_logs(AtomArena& arena, Atom F, Symbol x, std::span<const double> points) {
    struct Walk {
        AtomArena& arena;
        Symbol x;
        std::span<const double> points;
        bool negative(Atom w) const {
            int seen = 0;
            for (double p : points) {
                const Environment env{{std::string(x.name()), p}};
                const std::optional<double> v = eval_real(w, env);
                if (!v || !std::isfinite(*v)) continue;
                if (*v >= 0) return false;
                ++seen;
            }
            return seen >= 2;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            const Atom a = traverse::rebuild(arena, n.atom, n.kids);
            if (!(a.is_fun() && a.name().name() == "log" && a.args().size() == 1 && negative(a.args()[0]))) return a;
            return arena.fun("log", {normalize(arena, negated(a.args()[0]))});
        }
        // -w with the sign moved into a sum: into w itself, else into the
        // first sum factor of a product ((1 - t)/(1 + t), not -1*(t - 1)/(t + 1)).
        Atom negated(Atom w) const {
            const auto flip = [&](Atom s) {
                std::vector<Atom> out;
                for (Atom t : terms::terms_of(s)) out.push_back(terms::neg(arena, t));
                return terms::sum_of(arena, out);
            };
            if (w.is_add()) return flip(w);
            if (!w.is_mul()) return terms::neg(arena, w);
            std::vector<Atom> factors(w.args().begin(), w.args().end());
            for (Atom& f : factors)
                if (f.is_add()) {
                    f = flip(f);
                    return terms::product_of(arena, factors);
                }
            return terms::neg(arena, w);
        }
    } walk{arena, x, points};
    return normalize(arena, traverse::post_order<Atom>(F, walk));
}

namespace {

// Denominators of the rational powers of x (sqrt(x) counts 2) up to this
// least common multiple are rationalised.
constexpr std::int64_t kMaxRootDegree = 12;

// The least common multiple q of the denominators of x's fractional
// powers (1 when there are none, 0 past kMaxRootDegree).
std::int64_t root_degree(Atom f, Symbol x) {
    std::int64_t q = 1;
    auto take = [&](std::int64_t d) {
        if (q == 0) return;
        q = q / std::gcd(q, d) * d;
        if (q > kMaxRootDegree) q = 0;
    };
    traverse::any_node(f, [&](Atom a) {
        if (a.is_fun() && a.args().size() == 1 && a.name().name() == "sqrt" && is_var_named(a.args()[0], x.name()))
            take(2);
        if (a.is_pow() && is_var_named(a.base(), x.name()) && !a.exp().is_num()) {
            const auto e = terms::rat_of(a.exp());
            if (!e) {
                q = 0;
                return true;
            }
            take(e->second);
        }
        return q == 0;
    });
    return q;
}

// g with x = t^q: x^(p/d) as t^(p q/d), sqrt(x) as t^(q/2), x as t^q.
std::optional<Atom> root_subst(AtomArena& arena, Atom g, Symbol x, std::int64_t q, Atom t) {
    return exponent_subst(arena, g, x, t, [q](std::int64_t p, std::int64_t d, bool) -> std::optional<std::int64_t> {
        if (q % d != 0 || terms::magnitude(p) > (1u << 20)) return std::nullopt;
        return p * (q / d);
    });
}

}  // namespace

// The rationalising substitution x = t^q for fractional powers of x
// (x^(3/2)*cos(sqrt(x)) becomes 2 t^4 cos(t)); checked like the others.
std::optional<Atom> integrate_root_kernel(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kKernelNodes || f.is_add()) return std::nullopt;
    const std::int64_t q = root_degree(f, x);
    if (q < 2) return std::nullopt;
    const std::optional<Symbol> ts = pick_subst_symbol(f, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts);
    const std::optional<Atom> h0 = root_subst(arena, f, x, q, t);
    if (!h0) return std::nullopt;
    const Atom h = normalize(arena, terms::collect_terms(arena, arena.mul({*h0, arena.num(q), int_pow(arena, t, q - 1)})));
    const Atom r = integrate_raw(arena, h, *ts, IntegrateCall::rewritten());
    if (contains_integral(r)) return std::nullopt;
    // t^n goes back as x^(n/q) in lowest terms, so no x^(2/2) is left.
    const Atom xv = arena.var(x);
    auto x_power = [&](std::int64_t n) {
        const std::int64_t g = std::gcd(n, q);
        if (n / g == q / g) return xv;
        return arena.pow(xv, rat_atom(arena, n / g, q / g));
    };
    traverse::Memo<Atom> memo;
    const Atom raw = traverse::fold<Atom>(
        r,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (is_var_named(a, ts->name())) return x_power(1);
            if (a.is_pow() && is_var_named(a.base(), ts->name()) && a.exp().is_num() &&
                terms::magnitude(a.exp().num()) < (1u << 20))
                return x_power(a.exp().num());
            if (a.is_num() || a.is_var()) return a;
            return traverse::rebuild(arena, a, n.kids);
        },
        &memo);
    const Atom back = normalize(arena, raw);
    if (!verify_derivative(f, back, x.name(), kKernelSamples)) return std::nullopt;
    return back;
}

}  // namespace zelk_calc::integral::kernel_subst
