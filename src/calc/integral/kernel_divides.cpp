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

// The candidate kernels g of a derivative-divides substitution, larger
// first: arguments of calls that are not linear in x (those the table
// covers), and calls of x-holding arguments other than x's own linear
// forms handled elsewhere.
void kernel_candidates(AtomArena& arena, Atom f, Symbol x, std::vector<Atom>& out) {
    struct Walk {
        AtomArena& arena;
        Symbol x;
        std::vector<Atom>& out;
        void add(Atom g) {
            if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(g);
        }
        zelk_atom::traverse::Unit leave(const traverse::Node<zelk_atom::traverse::Unit>& n) {
            const Atom a = n.atom;
            // x^n with a symbolic n: x^(n-1)/(1 + x^n) is h(x^n) times its
            // derivative; x^(e+1) too, the kernel whose derivative is x^e.
            if (a.is_pow() && is_var_named(a.base(), x.name()) && !a.exp().is_num() && is_constant(a.exp(), x)) {
                add(a);
                const Atom up = normalize(arena, arena.add({a.exp(), arena.num(1)}));
                const Atom e = normalize(arena, terms::collect_terms(arena, up));
                if (!e.is_num()) add(arena.pow(arena.var(x), e));
                return {};
            }
            // b^e with x in the exponent (x^x): (1 + log(x))*x^x is its derivative.
            if (a.is_pow() && !is_constant(a.exp(), x)) {
                add(a);
                return {};
            }
            // A product under an integer power: x*exp(x) in 1/(1 + (x*exp(x))^2).
            if (a.is_pow() && a.exp().is_num() && a.base().is_mul() && !is_constant(a.base(), x) &&
                has_function_head(a.base())) {
                add(a.base());
                return {};
            }
            // A sum under a fractional power, (x + 1)*(x^2 + 2*x)^(1/3), or
            // a sum of calls under an integer one other than +-1,
            // x*sin(x)/(x*cos(x) - sin(x))^2 (g'/g is the log-derivative
            // stage's, and 1/(cos(x) + 2) as a kernel cost seconds on sums).
            if (a.is_pow() && a.base().is_add() && !is_constant(a.base(), x) && !linear_form(arena, a.base(), x)) {
                const std::optional<terms::Rat> e = terms::exponent_rat(a.exp());
                if (e && (!e->is_integer() || (e->num() != 1 && e->num() != -1 && has_function_head(a.base())))) add(a.base());
                return {};
            }
            if (!a.is_fun() || a.args().size() != 1 || is_constant(a, x)) return {};
            const Atom u = a.args()[0];
            if (!linear_form(arena, u, x)) add(u);
            add(a);
            return {};
        }
    } walk{arena, x, out};
    zelk_atom::traverse::Memo<zelk_atom::traverse::Unit> seen;
    traverse::post_order<zelk_atom::traverse::Unit>(f, walk, &seen);
    std::stable_sort(out.begin(), out.end(), [](Atom a, Atom b) { return node_count(a) > node_count(b); });
}

// Numeric slope of a w = s*x (no constant term) as a rational, or nothing.
std::optional<terms::Rat> exp_slope(AtomArena& arena, Atom w, Symbol x) {
    const auto lf = linear_form(arena, w, x);
    if (!lf || !normalize(arena, lf->c).is_num(0)) return std::nullopt;
    return terms::exponent_rat(normalize(arena, lf->a));
}

// f with x^(m*e) as t^m for every integer 2 <= |m| <= 8, g = x^e, m*e
// and the exponent compared expanded.
// Whether a is 0 once expanded and collected.
bool expands_to_zero(AtomArena& arena, Atom a) {
    const Atom n = normalize(arena, a);
    const std::optional<Atom> e = expand::expand_bounded(arena, n);
    return normalize(arena, terms::collect_terms(arena, e ? *e : n)).is_num(0);
}

// The multiples m tried where a quotient of symbolic exponents does not
// fold to a number by itself.
constexpr std::int64_t kSymbolicMultiples[] = {2, -1, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8};

Atom replace_x_powers(AtomArena& arena, Atom f, Atom g, Atom t, Symbol x) {
    auto zero = [&](Atom a) { return expands_to_zero(arena, a); };
    // Rational exponents (x^(1/4) against x^(3/4)) compare as numbers; the
    // expand-and-collect test is for symbolic ones.
    const std::optional<terms::Rat> ge = terms::exponent_rat(g.exp());
    return map_nodes(arena, f, [&](Atom r) -> Atom {
        if (!(r.is_pow() && is_var_named(r.base(), x.name()) && !r.exp().is_num() && is_constant(r.exp(), x)))
            return r;
        const std::optional<terms::Rat> re = ge ? terms::exponent_rat(r.exp()) : std::nullopt;
        for (std::int64_t m : kSymbolicMultiples) {
            const std::optional<terms::Rat> me = re ? terms::Rat(m) * *ge : std::nullopt;
            if (me ? *me == *re : zero(arena.add({r.exp(), arena.mul({arena.num(-m), g.exp()})})))
                return int_pow(arena, t, m);
        }
        return r;
    });
}

// f with exp(m*s*x) as t^m for every integer m, 0 < |m| <= 64, g =
// exp(s*x) with a slope s that is no number (exp(2*a*x) under t =
// exp(a*x), exp(2*x*log(2)) under t = exp(x*log(2))); f itself for any
// other g.
Atom replace_exp_symbolic_powers(AtomArena& arena, Atom f, Atom g, Atom t, Symbol x) {
    const auto slope = [&](Atom w) -> std::optional<Atom> {
        const auto lf = linear_form(arena, w, x);
        if (!lf || !normalize(arena, lf->c).is_num(0)) return std::nullopt;
        return lf->a;
    };
    const std::optional<Atom> s = slope(g.args()[0]);
    if (!s) return f;
    return map_nodes(arena, f, [&](Atom r) -> Atom {
        if (!(r.is_fun() && r.name().name() == "exp" && r.args().size() == 1)) return r;
        const std::optional<Atom> w = slope(r.args()[0]);
        if (!w) return r;
        const Atom m = normalize(arena, terms::collect_terms(arena, normalize(arena, arena.mul({*w, inv(arena, *s)}))));
        if (m.is_num()) {
            if (m.num() == 0 || m.num() > 64 || m.num() < -64) return r;
            return int_pow(arena, t, m.num());
        }
        // 2*a + 2*b over a + b, 2*log(3) - 2*log(2) over log(3) - log(2)
        for (std::int64_t k : kSymbolicMultiples)
            if (expands_to_zero(arena, arena.add({*w, arena.mul({arena.num(-k), *s})}))) return int_pow(arena, t, k);
        return r;
    });
}

// f with exp(m*s*x) as t^m for every integer m, g = exp(s*x): exp(2*x)
// is t^2 under t = exp(x); x^(m*e) likewise for g = x^e. f itself for
// any other g.
Atom replace_exp_powers(AtomArena& arena, Atom f, Atom g, Atom t, Symbol x) {
    if (g.is_pow()) return replace_x_powers(arena, f, g, t, x);
    if (!(g.is_fun() && g.name().name() == "exp" && g.args().size() == 1)) return f;
    const auto s = exp_slope(arena, g.args()[0], x);
    if (!s) return replace_exp_symbolic_powers(arena, f, g, t, x);
    if (s->is_zero()) return f;
    const auto inv_s = terms::Rat::make(s->den(), s->num());
    return map_nodes(arena, f, [&](Atom r) -> Atom {
        if (!(r.is_fun() && r.name().name() == "exp" && r.args().size() == 1)) return r;
        const auto w = exp_slope(arena, r.args()[0], x);
        const auto m = w && inv_s ? *w * *inv_s : std::nullopt;
        if (!m || !m->is_integer() || !terms::small_integer(*m) || terms::magnitude(*terms::small_integer(*m)) > 64)
            return r;
        return int_pow(arena, t, *terms::small_integer(*m));
    });
}

// The factors x and x^e of a product merged into one power,
// its exponent expanded: x^(n-1)*x*x^(-n) is 1, which collecting like
// terms alone does not see.
Atom merge_x_powers(AtomArena& arena, Atom q, Symbol x) {
    if (!q.is_mul()) return q;
    std::vector<Atom> rest, exps;
    for (Atom a : q.args()) {
        if (is_var_named(a, x.name())) exps.push_back(arena.num(1));
        else if (a.is_pow() && is_var_named(a.base(), x.name())) exps.push_back(a.exp());
        else rest.push_back(a);
    }
    if (exps.size() < 2) return q;
    const Atom sum = normalize(arena, arena.add(exps));
    const std::optional<Atom> e = expand::expand_bounded(arena, sum);
    const Atom exp = normalize(arena, terms::collect_terms(arena, e ? *e : sum));
    rest.push_back(arena.pow(arena.var(x), exp));
    return normalize(arena, arena.mul(rest));
}

// f/dg with the factors they share struck out and the powers of x merged,
// before collecting like terms would multiply a sum factor out:
// (1 + log(x))*x^x over (1 + log(x))*x^x is 1. Nothing when none is shared.
std::optional<Atom> cancel_factors(AtomArena& arena, Atom f, Atom dg, Symbol x) {
    std::vector<Atom> fs = f.is_mul() ? std::vector<Atom>(f.args().begin(), f.args().end()) : std::vector<Atom>{f};
    std::vector<Atom> rest;
    bool shared = false;
    for (Atom d : dg.is_mul() ? dg.args() : std::span<const Atom>(&dg, 1)) {
        const auto it = std::find(fs.begin(), fs.end(), d);
        if (it != fs.end()) {
            fs.erase(it);
            shared = true;
        } else {
            rest.push_back(inv(arena, d));
        }
    }
    if (!shared) return std::nullopt;
    fs.insert(fs.end(), rest.begin(), rest.end());
    if (fs.empty()) return arena.num(1);
    const Atom q = merge_x_powers(arena, normalize(arena, arena.mul(fs)), x);
    return normalize(arena, terms::collect_terms(arena, q));
}

Atom replace_atom(AtomArena& arena, Atom f, Atom g, Atom t) {
    struct Walk {
        AtomArena& arena;
        Atom g, t;
        bool known(Atom a, Atom& r) {
            if (a == g) {
                r = t;
                return true;
            }
            if (a.is_num() || a.is_var()) {
                r = a;
                return true;
            }
            return false;
        }
        Atom leave(const traverse::Node<Atom>& n) { return traverse::rebuild(arena, n.atom, n.kids); }
    } walk{arena, g, t};
    return traverse::post_order<Atom>(f, walk);
}

constexpr std::size_t kMaxCandidates = 8;

// a with tan, cot, sec and csc of each argument written in sin and cos (and
// tanh, coth, sech, csch in sinh and cosh), and
// sin(2*u) as 2*sin(u)*cos(u), sinh(2*u) as 2*sinh(u)*cosh(u).
Atom in_sin_cos(AtomArena& arena, Atom a) {
    return map_nodes(arena, a, [&](Atom r) -> Atom {
        if (!r.is_fun() || r.args().size() != 1) return r;
        const std::string_view h = r.name().name();
        const Atom s = arena.fun("sin", {r.args()[0]}), c = arena.fun("cos", {r.args()[0]});
        const Atom m1 = arena.num(-1);
        if (h == "tan") return arena.mul({s, arena.pow(c, m1)});
        if (h == "cot") return arena.mul({c, arena.pow(s, m1)});
        if (h == "sec") return arena.pow(c, m1);
        if (h == "csc") return arena.pow(s, m1);
        // The hyperbolic four likewise: tanh(x)*log(cosh(x)) over the
        // derivative sinh(x)/cosh(x) of log(cosh(x)).
        const Atom sh = arena.fun("sinh", {r.args()[0]}), ch = arena.fun("cosh", {r.args()[0]});
        if (h == "tanh") return arena.mul({sh, arena.pow(ch, m1)});
        if (h == "coth") return arena.mul({ch, arena.pow(sh, m1)});
        if (h == "sech") return arena.pow(ch, m1);
        if (h == "csch") return arena.pow(sh, m1);
        // sin(2u) = 2 sin(u) cos(u): the derivative of sin(u)^2 divides it;
        // likewise sinh(2u) = 2 sinh(u) cosh(u).
        const Atom u = r.args()[0];
        if ((h == "sin" || h == "sinh") && u.is_mul() && u.args().size() >= 2 && u.args()[0].is_num(2)) {
            const Atom half = u.args().size() == 2 ? u.args()[1] : arena.mul(u.args().subspan(1));
            const bool hyp = h == "sinh";
            return arena.mul({arena.num(2), arena.fun(hyp ? "sinh" : "sin", {half}), arena.fun(hyp ? "cosh" : "cos", {half})});
        }
        return r;
    });
}

// f with each exp of a sum written as the product of the terms' exps:
// exp(x + exp(x)) is exp(exp(x)) times the derivative of exp(x).
Atom split_exp_sums(AtomArena& arena, Atom f) {
    return map_nodes(arena, f, [&](Atom a) -> Atom {
        if (!a.is_fun() || a.name().name() != "exp" || a.args().size() != 1 || !a.args()[0].is_add()) return a;
        std::vector<Atom> exps;
        for (Atom t : a.args()[0].args()) exps.push_back(arena.fun("exp", {t}));
        return arena.mul(exps);
    });
}

std::optional<Atom> divides_once(AtomArena& arena, Atom f, Symbol x);

// f with each factor (a*b)^k, k an integer, as a^k*b^k: the normal form
// keeps 1/((x^2 + 1)*atan(x)) as one power, whose factor 1 + x^2 the
// derivative of atan(x) would not meet. Nothing when f has none.
std::optional<Atom> integer_powers_split(AtomArena& arena, Atom f) {
    std::vector<Atom> out;
    bool split = false;
    for (Atom g : factors_of(f)) {
        if (!(g.is_pow() && g.base().is_mul() && g.exp().is_num())) {
            out.push_back(g);
            continue;
        }
        for (Atom b : g.base().args()) out.push_back(arena.pow(b, g.exp()));
        split = true;
    }
    if (!split) return std::nullopt;
    return normalize(arena, arena.mul(out));
}

// f with each factor S^k, S a sum of c_j*exp(d_j*x) (k an integer, the
// c_j free of x), written exp(k*d_1*x)*(sum of c_j*exp((d_j - d_1)*x))^k
// and the exps of the product merged into one: 6^x/(4^x + 9^x) as
// exp((log(3) - log(2))*x)/(1 + exp(2*(log(3) - log(2))*x)), whose slopes
// are multiples of one. Nothing when f has no such factor.
std::optional<Atom> balance_exp_sums(AtomArena& arena, Atom f, Symbol x) {
    auto exp_term = [&](Atom t) -> std::optional<Atom> {  // d_j*x of c_j*exp(d_j*x)
        std::optional<Atom> arg;
        for (Atom u : factors_of(t)) {
            if (is_constant(u, x)) continue;
            if (arg || !(u.is_fun() && u.name().name() == "exp" && u.args().size() == 1)) return std::nullopt;
            arg = u.args()[0];
        }
        return arg ? *arg : arena.num(0);
    };
    std::vector<Atom> out, exps;
    bool changed = false;
    for (Atom g : factors_of(f)) {
        if (g.is_fun() && g.name().name() == "exp" && g.args().size() == 1) {
            exps.push_back(g.args()[0]);
            continue;
        }
        if (!(g.is_pow() && g.exp().is_num() && g.base().is_add())) {
            out.push_back(g);
            continue;
        }
        std::vector<Atom> args;
        for (Atom t : g.base().args()) {
            const std::optional<Atom> d = exp_term(t);
            if (!d) break;
            args.push_back(*d);
        }
        if (args.size() != g.base().args().size() || is_constant(args[0], x)) {
            out.push_back(g);
            continue;
        }
        std::vector<Atom> terms;
        const Atom minus_first = arena.mul({arena.num(-1), args[0]});
        for (std::size_t j = 0; j < args.size(); ++j) {
            const Atom t = g.base().args()[j];
            std::vector<Atom> fs;
            for (Atom u : factors_of(t))
                if (is_constant(u, x)) fs.push_back(u);
            const Atom shifted = normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add({args[j], minus_first}))));
            if (!shifted.is_num(0)) fs.push_back(arena.fun("exp", {shifted}));
            terms.push_back(arena.mul(fs));
        }
        out.push_back(arena.pow(arena.add(terms), g.exp()));
        exps.push_back(arena.mul({g.exp(), args[0]}));
        changed = true;
    }
    if (!changed) return std::nullopt;
    if (!exps.empty())
        out.push_back(arena.fun("exp", {normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(exps))))}));
    return normalize(arena, arena.mul(out));
}

}  // namespace

std::optional<Atom> integrate_derivative_divides(AtomArena& arena, Atom f, Symbol x) {
    if (std::optional<Atom> r = divides_once(arena, f, x)) return r;
    if (const std::optional<Atom> g = integer_powers_split(arena, f))
        if (std::optional<Atom> r = divides_once(arena, *g, x)) return r;
    if (node_count(f) > kKernelNodes) return std::nullopt;
    if (const std::optional<Atom> b = balance_exp_sums(arena, f, x); b && !b->same(f))
        if (std::optional<Atom> r = divides_once(arena, *b, x)) return r;
    const Atom g = normalize(arena, split_exp_sums(arena, f));
    if (g == f) return std::nullopt;
    return divides_once(arena, g, x);
}

namespace {

std::optional<Atom> divides_once(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kKernelNodes || f.is_add()) return std::nullopt;
    const std::optional<Symbol> ts = pick_subst_symbol(f, x);
    if (!ts) return std::nullopt;
    std::vector<Atom> candidates;
    kernel_candidates(arena, f, x, candidates);
    if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    const Atom t = arena.var(*ts);
    for (Atom g : candidates) {
        // f = h(g) * g' with h free of x: the integral of h in t, at t = g.
        Atom dg = normalize(
            arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, g, x), calculus, 20));
        // x*x^-1 in the derivative of a power (x^x gives (log(x) + x*x^-1)*x^x) is 1.
        if (g.is_pow()) dg = normalize(arena, map_nodes(arena, dg, [&](Atom a) { return merge_x_powers(arena, a, x); }));
        // cos(x) - x*sin(x) - cos(x) as -x*sin(x); collected only when smaller,
        // so 2*(1 + x) stays a product
        if (const Atom c = normalize(arena, terms::collect_terms(arena, dg)); node_count(c) < node_count(dg)) dg = c;
        if (dg.is_num(0) || contains_integral(dg)) continue;
        // Factor by factor, so that like factors of f and g' cancel.
        std::vector<Atom> parts{f};
        if (dg.is_mul()) {
            for (Atom d : dg.args()) parts.push_back(inv(arena, d));
        } else {
            parts.push_back(inv(arena, dg));
        }
        Atom q = normalize(arena, terms::collect_terms(arena, arena.mul(parts)));
        if (g.is_pow()) q = merge_x_powers(arena, cancel_factors(arena, f, dg, x).value_or(q), x);
        Atom h = normalize(arena, replace_exp_powers(arena, replace_atom(arena, q, g, t), g, t, x));
        if (!is_constant(h, x)) {
            // tan(x)*log(cos(x)) over -sin(x)/cos(x): the quotient cancels
            // once tan, cot, sec and csc are written in sin and cos.
            const Atom q2 = normalize(arena, terms::collect_terms(arena, normalize(arena, in_sin_cos(arena, q))));
            h = normalize(arena, replace_atom(arena, q2, g, t));
        }
        if (!is_constant(h, x)) {
            // Factor against factor: log(sec(x) + tan(x)), whose derivative's
            // numerator holds the argument once its common factors are out;
            // atan(x) in exp(atan(x))/(1 + x^2).
            const Atom d2 = normalize(arena, common_factors_out(arena, dg));
            const std::span<const Atom> d2s = d2.is_mul() ? d2.args() : std::span<const Atom>(&d2, 1);
            // f's own sums with their common factors out too: cos(x*exp(x))
            // times exp(x) + x*exp(x), that is exp(x)*(1 + x).
            const std::span<const Atom> fs = f.is_mul() ? f.args() : std::span<const Atom>(&f, 1);
            std::vector<Atom> ps;
            for (Atom fi : fs) {
                const Atom c = fi.is_add() ? normalize(arena, common_factors_out(arena, fi)) : fi;
                if (c.is_mul()) {
                    ps.insert(ps.end(), c.args().begin(), c.args().end());
                } else {
                    ps.push_back(c);
                }
            }
            for (Atom d : d2s) ps.push_back(inv(arena, d));
            // u against u^-1, by hand: the normal form keeps both.
            for (std::size_t i = 0; i < ps.size(); ++i) {
                const auto it = std::find(ps.begin(), ps.end(), arena.pow(ps[i], arena.num(-1)));
                if (it == ps.end()) continue;
                const std::size_t j = static_cast<std::size_t>(it - ps.begin());
                ps.erase(ps.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
                ps.erase(ps.begin() + static_cast<std::ptrdiff_t>(std::min(i, j)));
                i = static_cast<std::size_t>(-1);
            }
            const Atom q3 = ps.empty() ? arena.num(1) : normalize(arena, arena.mul(ps));
            h = normalize(arena, replace_atom(arena, q3, g, t));
        }
        if (!is_constant(h, x)) {
            // A number times the sum: (1 + x)/(2 + 2*x) is 1/2 only in lowest
            // terms; no factor matches factor.
            h = normalize(arena, replace_atom(arena, lowest_terms(arena, q, x), g, t));
        }
        if (!is_constant(h, x) || h == f) continue;
        const Atom r = integrate_raw(arena, h, *ts, IntegrateCall::rewritten());
        if (contains_integral(r)) continue;
        Atom back = normalize(arena, replace_symbol(arena, r, *ts, g));
        // exp(x)^2 back as exp(2*x), the integrand's own form.
        if (g.is_fun() && g.name().name() == "exp") {
            back = normalize(arena, map_nodes(arena, back, [&](Atom a) -> Atom {
                if (!(a.is_pow() && a.exp().is_num() && a.base() == g)) return a;
                return arena.fun("exp", {normalize(arena, arena.mul({a.exp(), g.args()[0]}))});
            }));
        }
        if (!verify_derivative(f, back, x.name(), kKernelSamples)) continue;
        return back;
    }
    return std::nullopt;
}

}  // namespace

}  // namespace zelk_calc::integral::kernel_subst
