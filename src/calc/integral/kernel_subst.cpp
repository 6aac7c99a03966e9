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

constexpr std::uint64_t kMaxNodes = 300;
constexpr int kMaxPasses = 12;
constexpr unsigned kMaxKernels = 24;
constexpr double kSamples[] = {-1.7, -0.9, -0.37, 0.31, 0.77, 1.23, 1.91, 2.53};

bool is_named(Atom a, std::string_view name) {
    return a.is_fun() && a.args().size() == 1 && a.name().name() == name;
}

// The family of a kernel call (one argument), if it is one.
std::optional<Family> kernel_family(Atom a) {
    if (!a.is_fun() || a.args().size() != 1) return std::nullopt;
    const std::string_view n = a.name().name();
    if (n == "tan" || n == "cot") return Family::Trigonometric;
    if (n == "tanh" || n == "coth") return Family::Hyperbolic;
    return std::nullopt;
}

Atom negated(AtomArena& arena, Atom a) { return normalize(arena, arena.mul({arena.num(-1), a})); }

// name(v)^2 times k, normalised.
Atom times_square(AtomArena& arena, Atom k, std::string_view name, Atom v) {
    return normalize(arena, arena.mul({k, arena.pow(arena.fun(name, {v}), arena.num(2))}));
}

// The single atom, the normal form of the product, or 1 for none.
Atom normal_product(AtomArena& arena, const std::vector<Atom>& fs) {
    if (fs.empty()) return arena.num(1);
    if (fs.size() == 1) return fs[0];
    return normalize(arena, arena.mul(fs));
}

// 1/a for the slope: nothing for 1, exact for integers.
std::optional<Atom> slope_reciprocal(AtomArena& arena, Atom a) {
    if (a.is_num(1)) return std::nullopt;
    return inv(arena, a);
}

// One kernel tried on the matched form; the verified antiderivative or nothing.
std::optional<Atom> try_kernel(AtomArena& arena, Atom f, Atom form, Symbol x, const FamilyMatch& m, int k) {
    auto ts = pick_subst_symbol(form, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts);
    auto e = subst_expr(arena, form, x, m, k, t);
    if (!e || !is_admissible_t(*e, x.name(), ts->name())) return std::nullopt;
    std::vector<Atom> fs{*e};
    if (auto r = slope_reciprocal(arena, m.slope)) fs.push_back(*r);
    const Atom t2 = arena.pow(t, arena.num(2));
    const Atom one_t2 = k < 2 ? arena.add({arena.num(1), t2}) : arena.add({arena.num(1), negated(arena, t2)});
    fs.push_back(arena.pow(one_t2, arena.num(-1)));
    if (k == 1) fs.push_back(arena.num(-1));
    const Atom p = combine_like_powers(arena, normalize(arena, arena.mul(fs)), ts->name());
    if (node_count(p) > kMaxNodes || !is_admissible_t(p, x.name(), ts->name())) return std::nullopt;
    auto [c, rest] = split_constants(arena, p, ts->name());
    Atom a;
    if (is_constant(rest, *ts)) {
        Atom mr = normalize(arena, rest);
        if (mr.is_num(0)) return std::nullopt;
        a = normalize(arena, arena.mul({mr, t}));
    } else {
        auto r = integrate_algebraic(arena, rest, *ts, 0);
        if (!r || contains_integral(*r)) return std::nullopt;
        a = *r;
    }
    const Atom kernel = arena.fun(kKernelNames[k], {m.arg});
    Atom g = normalize(arena, replace_symbol(arena, a, *ts, kernel));
    if (!c.empty()) {
        c.push_back(g);
        g = normalize(arena, arena.mul(c));
    }
    if (!verify_derivative(f, g, x.name(), kSamples)) return std::nullopt;
    return g;
}

}  // namespace

bool is_rational_form(Atom e, std::string_view v) {
    struct Search {
        std::string_view v;
        bool bad = false;
        // Stops at the first offending node; exponents are numbers, so
        // walking them finds nothing.
        bool known(Atom a, traverse::Unit&) {
            if (bad) return true;
            if (a.is_fun() || is_var_named(a, v) || (a.is_pow() && !a.exp().is_num())) {
                bad = true;
                return true;
            }
            return a.is_num() || a.is_var();
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } search{v};
    traverse::post_order<traverse::Unit>(e, search);
    return !search.bad;
}

Atom scale_by(AtomArena& arena, std::span<const Atom> factors, Atom a) {
    if (factors.empty()) return a;
    std::vector<Atom> fs(factors.begin(), factors.end());
    fs.push_back(a);
    return normalize(arena, arena.mul(fs));
}

std::optional<SquareTerm> square_term_of(AtomArena& arena, Atom term, Symbol x) {
    Atom coeff = arena.num(1), core = term;
    if (term.is_mul()) {
        std::vector<Atom> cs, rest;
        for (Atom f : term.args()) (is_constant(f, x) ? cs : rest).push_back(f);
        coeff = normal_product(arena, cs);
        core = normal_product(arena, rest);
    }
    if (!core.is_pow() || !core.exp().is_num(2)) return std::nullopt;
    const Atom b = core.base();
    static constexpr std::string_view kNames[] = {"tan", "cot", "sin", "cos", "sec", "csc", "tanh", "sinh", "cosh"};
    for (std::string_view n : kNames)
        if (is_named(b, n)) return SquareTerm{coeff, b.name(), b.args()[0]};
    return std::nullopt;
}

std::optional<Atom> rewrite_const_pair(AtomArena& arena, Atom k, Atom other, Symbol x) {
    if (!is_constant(k, x)) return std::nullopt;
    auto sq = square_term_of(arena, other, x);
    if (!sq) return std::nullopt;
    const Atom kn = normalize(arena, k);
    const Atom c = normalize(arena, sq->coeff);
    const std::string_view name = sq->name.name();
    if (name == "tan" && c == kn) return times_square(arena, kn, "sec", sq->arg);
    if (name == "cot" && c == kn) return times_square(arena, kn, "csc", sq->arg);
    if (name == "sin" && c == negated(arena, kn)) return times_square(arena, kn, "cos", sq->arg);
    if (name == "tanh" && c == negated(arena, kn)) return times_square(arena, kn, "sech", sq->arg);
    return std::nullopt;
}

std::optional<Atom> rewrite_square_pair(AtomArena& arena, Atom first, Atom second, Symbol x) {
    auto sq = square_term_of(arena, first, x);
    if (!sq) return std::nullopt;
    const std::string_view name = sq->name.name();
    if (name == "sec" && is_constant(second, x) && normalize(arena, second) == negated(arena, sq->coeff))
        return times_square(arena, sq->coeff, "tan", sq->arg);
    if (name == "cosh") {
        auto other = square_term_of(arena, second, x);
        if (other && other->name.name() == "sinh" && normalize(arena, other->arg) == normalize(arena, sq->arg) &&
            normalize(arena, other->coeff) == negated(arena, sq->coeff))
            return sq->coeff;
    }
    return std::nullopt;
}

std::pair<Atom, bool> rewrite_pass(AtomArena& arena, Atom f, Symbol x) {
    using R = std::pair<Atom, bool>;
    struct Pass {
        AtomArena& arena;
        Symbol x;
        // Leaves and calls stay as they are: call arguments are not entered.
        bool known(Atom a, R& out) {
            if (a.is_num() || a.is_var() || a.is_fun()) {
                out = {a, false};
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) {
            std::vector<Atom> kids;
            kids.reserve(n.kids.size());
            bool changed = false;
            for (const R& k : n.kids) {
                kids.push_back(k.first);
                changed = changed || k.second;
            }
            if (n.atom.is_add() && kids.size() == 2) {
                const Atom s = kids[0], u = kids[1];
                if (auto r = rewrite_const_pair(arena, s, u, x)) return {*r, true};
                if (auto r = rewrite_const_pair(arena, u, s, x)) return {*r, true};
                if (auto r = rewrite_square_pair(arena, s, u, x)) return {*r, true};
                if (auto r = rewrite_square_pair(arena, u, s, x)) return {*r, true};
            }
            if (!changed) return {n.atom, false};
            return {traverse::rebuild(arena, n.atom, kids), true};
        }
    } pass{arena, x};
    return traverse::post_order<R>(f, pass);
}

bool scan_family(AtomArena& arena, Atom f, Symbol x, std::optional<Atom>& arg, std::optional<Family>& family,
                 std::vector<Symbol>& names, unsigned& count) {
    struct Scan {
        AtomArena& arena;
        Symbol x;
        std::optional<Atom>& arg;
        std::optional<Family>& family;
        std::vector<Symbol>& names;
        unsigned& count;
        bool failed = false;

        bool kernel(Atom a, Family fam) {
            if (family && *family != fam) return false;
            family = fam;
            const Atom u = normalize(arena, a.args()[0]);
            if (arg && !(*arg == u)) return false;
            arg = u;
            if (++count > kMaxKernels) return false;
            if (std::find(names.begin(), names.end(), a.name()) == names.end()) names.push_back(a.name());
            return true;
        }
        // Pre-order, left to right: kernels are met in order of first occurrence.
        bool known(Atom a, traverse::Unit&) {
            if (failed || is_constant(a, x)) return true;
            if (a.is_var()) {
                failed = true;
            } else if (a.is_fun()) {
                if (is_named(a, "sqrt")) return false;
                auto fam = kernel_family(a);
                if (!fam || !kernel(a, *fam)) failed = true;
            } else {
                return false;
            }
            return true;
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } scan{arena, x, arg, family, names, count};
    traverse::post_order<traverse::Unit>(f, scan);
    return !scan.failed;
}

std::optional<FamilyMatch> match_family(AtomArena& arena, Atom f, Symbol x) {
    std::optional<Atom> arg;
    std::optional<Family> family;
    std::vector<Symbol> names;
    unsigned count = 0;
    if (!scan_family(arena, f, x, arg, family, names, count) || !arg || !family) return std::nullopt;
    auto lin = linear_form(arena, *arg, x);
    if (!lin) return std::nullopt;
    const Atom slope = normalize(arena, lin->a);
    if (slope.is_num(0)) return std::nullopt;
    return FamilyMatch{std::move(names), *arg, slope, *family};
}

std::optional<Atom> kernel_image(AtomArena& arena, Symbol name, int kernel, Atom t) {
    const std::string_view n = name.name();
    const int base = kernel < 2 ? 0 : 2;
    const std::string_view own = kKernelNames[kernel], paired = kKernelNames[base + (kernel == base ? 1 : 0)];
    if (n == own) return t;
    if (n == paired) return arena.pow(t, arena.num(-1));
    return std::nullopt;
}

std::optional<Atom> subst_expr(AtomArena& arena, Atom f, Symbol x, const FamilyMatch& m, int kernel, Atom t) {
    using R = std::optional<Atom>;
    struct Subst {
        AtomArena& arena;
        Symbol x;
        const FamilyMatch& m;
        int kernel;
        Atom t;
        // x-free parts stay; kernels are answered at once; square roots are walked.
        bool known(Atom a, R& out) {
            if (constant_or_x(a, x, out)) return true;
            if (a.is_fun() && !is_named(a, "sqrt")) {
                out = std::nullopt;
                if (a.args().size() != 1) return true;
                auto img = kernel_image(arena, a.name(), kernel, t);
                if (img && normalize(arena, a.args()[0]) == m.arg) out = img;
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) {
            R r = rebuild_all(arena, n.atom, n.kids);
            if (!r) return r;
            // Square roots become powers; powers are normalised, sums and products stay raw.
            if (r->is_fun()) return normalize(arena, arena.pow(r->args()[0], rat_atom(arena, 1, 2)));
            if (r->is_pow()) return normalize(arena, *r);
            return r;
        }
    } subst{arena, x, m, kernel, t};
    return traverse::post_order<R>(f, subst);
}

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
Atom replace_x_powers(AtomArena& arena, Atom f, Atom g, Atom t, Symbol x) {
    auto zero = [&](Atom a) {
        const Atom n = normalize(arena, a);
        const std::optional<Atom> e = expand::expand_bounded(arena, n);
        return normalize(arena, terms::collect_terms(arena, e ? *e : n)).is_num(0);
    };
    return map_nodes(arena, f, [&](Atom r) -> Atom {
        if (!(r.is_pow() && is_var_named(r.base(), x.name()) && !r.exp().is_num() && is_constant(r.exp(), x)))
            return r;
        for (std::int64_t m : {2, -1, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8}) {
            if (zero(arena.add({r.exp(), arena.mul({arena.num(-m), g.exp()})}))) return int_pow(arena, t, m);
        }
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
    if (!s || s->is_zero()) return f;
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

// a with tan, cot, sec and csc of each argument written in sin and cos, and
// sin(2*u) as 2*sin(u)*cos(u).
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
        // sin(2u) = 2 sin(u) cos(u): the derivative of sin(u)^2 divides it.
        const Atom u = r.args()[0];
        if (h == "sin" && u.is_mul() && u.args().size() == 2 && u.args()[0].is_num(2)) {
            const Atom half = u.args()[1];
            return arena.mul({arena.num(2), arena.fun("sin", {half}), arena.fun("cos", {half})});
        }
        return r;
    });
}

}  // namespace

std::optional<Atom> integrate_derivative_divides(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kMaxNodes || f.is_add()) return std::nullopt;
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
        if (!verify_derivative(f, back, x.name(), kSamples)) continue;
        return back;
    }
    return std::nullopt;
}

namespace {

// The exponents k of u = x^k worth trying, from the integer powers x^e in
// f: the divisors of |e| from 2 up, negated for e < 0, and -1 for 1/x; at
// most eight, largest size first.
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
            const std::uint64_t m = terms::magnitude(e);
            if (m < 2 || m > (1u << 20)) return {};
            for (std::uint64_t d = 2; d <= m; ++d)
                if (m % d == 0) add(e < 0 ? -static_cast<std::int64_t>(d) : static_cast<std::int64_t>(d));
            return {};
        }
    } walk{x, {}};
    zelk_atom::traverse::Memo<zelk_atom::traverse::Unit> memo;
    traverse::post_order<zelk_atom::traverse::Unit>(f, walk, &memo);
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
    if (is_constant(f, x) || node_count(f) > kMaxNodes || f.is_add()) return std::nullopt;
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
        const Atom r = integrate_raw(arena, h, *ts, IntegrateCall::rewritten());
        if (contains_integral(r)) continue;
        const Atom back = normalize(arena, replace_symbol(arena, r, *ts, int_pow(arena, xv, k)));
        if (!verify_derivative(f, back, x.name(), kSamples)) continue;
        return back;
    }
    return std::nullopt;
}

std::optional<Atom> integrate_log_derivative(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kMaxNodes || !f.is_mul()) return std::nullopt;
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
            if (verify_derivative(f, r, x.name(), kSamples)) return r;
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
    if (is_constant(f, x) || node_count(f) > kMaxNodes || f.is_add()) return std::nullopt;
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
    if (!verify_derivative(f, back, x.name(), kSamples)) return std::nullopt;
    return back;
}

std::optional<Atom> integrate_kernel_subst(AtomArena& arena, Atom f, Symbol x) {
    std::optional<Atom> r = integrate_tan_kernels(arena, f, x);
    if (!r) r = integrate_derivative_divides(arena, f, x);
    if (!r) r = integrate_power_kernel(arena, f, x);
    if (!r) r = integrate_log_derivative(arena, f, x);
    if (!r) r = integrate_root_kernel(arena, f, x);
    if (!r) r = integrate_linear_fraction_root(arena, f, x);
    if (!r) return std::nullopt;
    return continuous_tan_atans(arena, real_logs(arena, *r, x, kSamples));
}

std::optional<Atom> integrate_tan_kernels(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kMaxNodes || f.is_add()) return std::nullopt;
    std::optional<Atom> rewritten;
    Atom cur = normalize(arena, f);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        auto [next, changed] = rewrite_pass(arena, cur, x);
        if (!changed) break;
        cur = next;
        rewritten = cur;
    }
    std::optional<FamilyMatch> m;
    Atom form = f;
    if (rewritten) {
        m = match_family(arena, *rewritten, x);
        if (m) form = *rewritten;
    }
    if (!m) m = match_family(arena, f, x);
    if (!m) return std::nullopt;

    const int primary = 2 * static_cast<int>(m->family), secondary = primary + 1;
    auto present = [&](int k) {
        return std::any_of(m->names.begin(), m->names.end(), [&](Symbol s) { return s.name() == kKernelNames[k]; });
    };
    std::vector<int> order;
    auto add = [&](int k) {
        if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
    };
    if (present(primary)) add(primary);
    if (present(secondary)) add(secondary);
    add(primary);
    add(secondary);
    for (int k : order)
        if (auto g = try_kernel(arena, f, form, x, *m, k)) return g;
    return std::nullopt;
}

}  // namespace zelk_calc::integral::kernel_subst
