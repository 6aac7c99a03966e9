/*
 * Integrates products and powers built from exp, the hyperbolic functions and log.
 * integrate_exp_log tries a fixed sequence of phases on one non-sum integrand and returns the
 * first result. The phases are: a closed form for log(x)^p/x, the substitution t = log x, a
 * formula for log of a power of a linear term, the substitution t = exp(k*x + b), a rewrite of
 * exponentials of inverse functions, and finally x = exp(t). Each substitution rebuilds the
 * integrand in a fresh symbol t through traverse::post_order walks, where a null Atom marks a
 * failed node. It then caps the size, integrates with integrate_raw, drops any answer still
 * holding an Integral, and substitutes back.
 */
#include "calc/integral/exp_log.hpp"

#include <span>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::exp_log {

namespace {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Kind;
using zelk_atom::normalize::normalize;

// Node cap on f at entry and on every rewritten integrand before it is handed back to
// integrate_raw.
constexpr std::uint64_t kMaxNodes = 200;
// log_subst turns at most this many log(x) occurrences into t; the next one fails the walk.
constexpr std::uint32_t kMaxLogs = 16;
// Once this many kernels are recorded, collect_kernels fails at the next non-constant node.
constexpr std::size_t kMaxKernels = 16;
// Bound on |p| for log(x)^p in phase 1 and on a numeric power of log(x) in log_subst.
constexpr std::int64_t kMaxLogPower = 8;
// Bound on an integer power of an exp or hyperbolic call in exp_subst, and on the multiple m
// returned by kernel_ratio.
constexpr std::int64_t kMaxKernelPower = 8;
// Largest degree of t allowed, above and below the fraction line, in the phase 4 integrand when
// only exp kernels occur; the hyperbolic case uses the next bound.
constexpr std::int64_t kDegreeBound = 8;
constexpr std::int64_t kDegreeBoundHyperbolic = 12;

// Matches any one-argument call of that name, whatever the argument.
bool is_call(Atom a, std::string_view name) { return a.is_fun() && a.args().size() == 1 && a.name().name() == name; }
// Only log of the bare variable x; log(2*x) or log(x^2) do not match.
bool is_log_of(Atom a, Symbol x) { return is_call(a, "log") && is_var_named(a.args()[0], x); }

// exp or a hyperbolic function of one argument that holds x.
bool is_kernel_call(Atom a, Symbol x) {
    return a.is_fun() && a.args().size() == 1 && (a.name().name() == "exp" || is_hyperbolic(a.name().name())) &&
           !is_constant(a.args()[0], x);
}


// A rebuild walk whose results are null on failure: a node with a failed
// child fails.
bool any_failed(std::span<const Atom> kids) {
    for (Atom k : kids)
        if (k.is_null()) return true;
    return false;
}

// ---- Phase 1: log(x)^p / x ----
std::optional<Atom> log_power_over_x(AtomArena& arena, Atom f, Symbol x) {
    // s is -1 when the whole product sits under the power -1, so every factor counts inverted and
    // a bare x in it supplies the 1/x.
    std::int64_t s = 1;
    Atom product = f;
    if (f.is_pow() && f.exp().is_num(-1) && f.base().is_mul()) {
        s = -1;
        product = f.base();
    } else if (!f.is_mul()) {
        return std::nullopt;
    }
    std::vector<Atom> constants;
    int xs = 0;
    std::optional<std::int64_t> P;
    for (Atom factor : product.args()) {
        if (is_var_named(factor, x)) {
            // In a plain product a bare x is in the numerator, so there is no 1/x.
            if (s > 0) return std::nullopt;
            ++xs;
        } else if (s > 0 && factor.is_pow() && factor.exp().is_num(-1) && is_var_named(factor.base(), x)) {
            // A second explicit x^-1 would give x^-2.
            if (++xs > 1) return std::nullopt;
        } else if (auto p = log_kernel_power(factor, x)) {
            // Only one power of log(x) is allowed; a second factor fails.
            if (P) return std::nullopt;
            // Under the outer -1 the log power changes sign; a product that mul_i64 cannot give
            // fails.
            P = mul_i64(*p, s);
            if (!P) return std::nullopt;
        } else if (is_constant(factor, x)) {
            if (s > 0) {
                constants.push_back(factor);
            } else {
                // Constants under the outer -1 go to the denominator.
                constants.push_back(inv(arena, factor));
            }
        } else {
            return std::nullopt;
        }
    }
    // xs must be exactly one. P = -1 would need log(log(x)) and P = 0 has no log. For example
    // (x*log(x)^2)^-1 gives P = -2 and passes.
    if (xs != 1 || !P || *P == -1 || *P == 0 || std::abs(*P) > kMaxLogPower) return std::nullopt;
    // Power rule in u = log(x): log(x)^(P+1)/(P+1). For P = 2 this is log(x)^3 * 1/3, and for P =
    // -2 it is -log(x)^-1.
    constants.push_back(int_pow(arena, arena.fun("log", {arena.var(x)}), *P + 1));
    constants.push_back(rat_atom(arena, 1, *P + 1));
    return normalize(arena, arena.mul(constants));
}

// ---- Phase 2: t = log x ----
// x^-1, or a product holding a bare x under the power -1.
bool is_inverse_x_site(Atom e, Symbol x) {
    // Only a power of exactly -1 counts as a site; x^-2 is not one.
    if (!e.is_pow() || !e.exp().is_num(-1)) return false;
    if (is_var_named(e.base(), x)) return true;
    if (!e.base().is_mul()) return false;
    for (Atom k : e.base().args())
        if (is_var_named(k, x)) return true;
    return false;
}

// 1 when a, or any node inside it, is an inverse-x site.
bool has_inverse_x_site(Atom a, Symbol x) {
    return traverse::fold<int>(a, [&](const traverse::Node<int>& n) -> int {
        if (is_inverse_x_site(n.atom, x)) return 1;
        for (int k : n.kids)
            if (k) return 1;
        return 0;
    });
}

// dt = dx/x takes its 1/x from a factor of f: one inside a call, as in
// exp(1/x)*log(x), is part of the integrand and stays.
bool inverse_x_is_a_factor(Atom f, Symbol x) {
    // A non-product f is checked as a single factor.
    std::span<const Atom> factors = f.is_mul() ? f.args() : std::span<const Atom>(&f, 1);
    for (Atom g : factors) {
        if (is_inverse_x_site(g, x)) {
            // The product under the -1 may hold its own bare x but no further site, such as a
            // nested 1/x.
            for (Atom k : g.base().args())
                if (has_inverse_x_site(k, x)) return false;
        } else if (has_inverse_x_site(g, x)) {
            // A 1/x buried in another factor, as in exp(1/x), cannot supply dx/x.
            return false;
        }
    }
    return true;
}

std::optional<Atom> by_log_substitution(AtomArena& arena, Atom f, Symbol x, Symbol t) {
    // Example: (x*log(x))^-1 passes. log_subst drops the x, turns log(x) into t and gives t^-1,
    // which integrates to log(t) and then to log(log(x)).
    if (!inverse_x_is_a_factor(f, x)) return std::nullopt;
    std::uint32_t inverse_x = 0, logs = 0;
    auto g = log_subst(arena, f, x, t, inverse_x, logs);
    // Exactly one 1/x must be used for dt, and at least one log(x) must become t, or the
    // substitution changes nothing.
    if (!g || inverse_x != 1 || logs == 0) return std::nullopt;
    const Atom h = normalize(arena, *g);
    if (node_count(h) > kMaxNodes) return std::nullopt;
    const Atom R = integrate_raw(arena, h, t, IntegrateCall::stage());
    // An unevaluated integral means the t-integral was not found; giving up leaves the later
    // phases free to try.
    if (contains_integral(R)) return std::nullopt;
    return normalize(arena, replace_symbol(arena, R, t, arena.fun("log", {arena.var(x)})));
}

// ---- x = exp(t): x only in log(x) and in powers of x ----

// x occurs in a outside every log(x).
bool x_outside_log(Atom a, Symbol x) {
    struct Walk {
        Symbol x;
        bool known(Atom e, bool& out) {
            // Leaves are answered directly. Inside log(x) the x does not count, so the walk never
            // descends into it; only the bare variable x reports true.
            if (is_log_of(e, x) || e.is_num() || e.is_var()) {
                out = e.is_var() && is_var_named(e, x);
                return true;
            }
            return false;
        }
        bool leave(const traverse::Node<bool>& n) {
            // A node holds x outside log(x) when any child does.
            return std::any_of(n.kids.begin(), n.kids.end(), [](bool b) { return b; });
        }
    } walk{x};
    return traverse::post_order<bool>(a, walk);
}

// a with log(x) as t, x^p as exp(p*t) and x as exp(t); nothing without a
// log(x) or for x outside log(x) in any other call.
std::optional<Atom> exp_of_t_subst(AtomArena& arena, Atom a, Symbol x, Atom t) {
    using R = std::optional<Atom>;
    struct Walk {
        AtomArena& arena;
        Symbol x;
        Atom t;
        std::uint32_t logs = 0;
        bool known(Atom e, R& out) {
            // A node that constant_or_x accepts keeps its value; one it accepts without a value is
            // x itself and becomes exp(t).
            if (constant_or_x(e, x, out)) {
                if (!out) out = arena.fun("exp", {t});
                return true;
            }
            if (is_log_of(e, x)) {
                // Counted so that an integrand with no log(x) is rejected at the end.
                ++logs;
                out = t;
                return true;
            }
            // x^c with c free of x becomes exp(c*t), so x^n with symbolic n stays one exponential.
            if (e.is_pow() && is_var_named(e.base(), x) && is_constant(e.exp(), x)) {
                out = arena.fun("exp", {arena.mul({e.exp(), t})});
                return true;
            }
            // A call with x outside log(x) would only trade x for exp(t).
            if (e.is_fun() && x_outside_log(e, x)) {
                // Failure: x outside log(x) inside sin(x) or similar would only become
                // sin(exp(t)).
                out = std::nullopt;
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) { return rebuild_all(arena, n.atom, n.kids); }
    } walk{arena, x, t, 0};
    const R r = traverse::post_order<R>(a, walk);
    // Without any log(x), x = exp(t) gains nothing, so the phase does not apply.
    if (walk.logs == 0) return std::nullopt;
    return r;
}

// F with every exp(c*log(x) + w) as x^c * exp(w), w free of log(x) terms.
Atom powers_of_x(AtomArena& arena, Atom F, Symbol x) {
    struct Walk {
        AtomArena& arena;
        Symbol x;
        Atom leave(const traverse::Node<Atom>& n) {
            // Children are rebuilt first, so inner exponentials are already turned into powers of
            // x.
            const Atom a = traverse::rebuild(arena, n.atom, n.kids);
            if (!is_call(a, "exp")) return a;
            // Normalizing first spreads the argument into terms, so each term is tested alone.
            const Atom w = normalize(arena, a.args()[0]);
            std::vector<Atom> factors, rest;
            for (Atom term : w.is_add() ? w.args() : std::span<const Atom>(&w, 1)) {
                std::vector<Atom> c;
                bool log_x = false;
                for (Atom f : factors_of(term)) {
                    // Only the first log(x) factor of a term is taken out. A second one stays in
                    // c, makes c depend on x, and sends the term to rest.
                    if (!log_x && is_log_of(f, x)) {
                        log_x = true;
                    } else {
                        c.push_back(f);
                    }
                }
                // Example: exp(3*log(x) + y) gives x^3 * exp(y). A bare log(x) term has empty c
                // and gives x^1.
                if (log_x && is_constant(arena.mul(c), x)) {
                    factors.push_back(arena.pow(arena.var(x), c.empty() ? arena.num(1) : arena.mul(c)));
                } else {
                    rest.push_back(term);
                }
            }
            // An exp with no such term is returned as rebuilt.
            if (factors.empty()) return a;
            if (!rest.empty()) factors.push_back(arena.fun("exp", {rest.size() == 1 ? rest[0] : arena.add(rest)}));
            return normalize(arena, arena.mul(factors));
        }
    } walk{arena, x};
    return normalize(arena, traverse::post_order<Atom>(F, walk));
}

// f(x) dx = f(exp(t))*exp(t) dt when x occurs only in log(x) and powers of
// x: sin(log(x)), x^n*log(x) with n symbolic. Checked numerically.
std::optional<Atom> by_exp_of_t(AtomArena& arena, Atom f, Symbol x, Symbol t) {
    const Atom tv = arena.var(t);
    // With x = exp(t) and dx = exp(t) dt, the integrand in t is g * exp(t). g comes from
    // exp_of_t_subst, which fails without a log(x).
    const std::optional<Atom> g = exp_of_t_subst(arena, f, x, tv);
    if (!g) return std::nullopt;
    // One exponential for exp(t) and the powers of x beside it: exp(n*t)*exp(t)
    // would be two generators to the Risch stage.
    std::vector<Atom> factors, exponents{tv};
    const Atom g0 = normalize(arena, *g);
    // Example: x^n*log(x) gives g = t*exp(n*t). Its exponent n*t joins t, so one exp of the
    // collected sum is built.
    for (Atom a : factors_of(g0)) {
        if (is_call(a, "exp")) {
            exponents.push_back(a.args()[0]);
        } else {
            factors.push_back(a);
        }
    }
    factors.push_back(arena.fun("exp", {normalize(arena, terms::collect_terms(arena, arena.add(exponents)))}));
    const Atom h = normalize(arena, terms::collect_terms(arena, arena.mul(factors)));
    if (node_count(h) > kMaxNodes) return std::nullopt;
    // The t-integral is called as a rewritten integral, with IntegrateCall::rewritten rather than
    // stage.
    const Atom R = integrate_raw(arena, h, t, IntegrateCall::rewritten());
    if (contains_integral(R)) return std::nullopt;
    // Back in x, exp(c*log(x)) terms are turned into powers of x by powers_of_x.
    const Atom F = powers_of_x(arena, replace_symbol(arena, R, t, arena.fun("log", {arena.var(x)})), x);
    // The answer is kept only if numerically_verified accepts it against the original f.
    if (!numerically_verified(arena, f, F, x, true)) return std::nullopt;
    return F;
}

// ---- Phase 3: log(Q*B^e), B linear ----
std::optional<Atom> log_of_linear_power(AtomArena& arena, Atom f, Symbol x) {
    std::vector<Atom> outer;
    std::optional<Atom> L;
    // f must be constant factors times exactly one log call.
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            outer.push_back(factor);
        } else if (!L && is_call(factor, "log")) {
            L = factor.args()[0];
        } else {
            return std::nullopt;
        }
    }
    if (!L) return std::nullopt;
    // Only numeric exponents with absolute value 2 to 4 are taken, negative ones included.
    auto is_power = [](Atom p) {
        return p.is_pow() && p.exp().is_num() && std::abs(p.exp().num()) >= 2 && std::abs(p.exp().num()) <= 4;
    };
    std::vector<Atom> inner;
    std::optional<Atom> power;
    for (Atom factor : factors_of(*L)) {
        // The first such power inside the log is B^e. Constant factors beside it are allowed only
        // when the log argument is a product; any other factor fails.
        if (!power && is_power(factor)) {
            power = factor;
        } else if (L->is_mul() && is_constant(factor, x)) {
            inner.push_back(factor);
        } else {
            return std::nullopt;
        }
    }
    if (!power) return std::nullopt;
    const Atom B = power->base();
    auto lf = linear_form(arena, B, x);
    // B must be linear in x: a*x + c with a free of x. A zero slope is rejected next, since r =
    // 1/a is needed.
    if (!lf) return std::nullopt;
    const Atom a = normalize(arena, lf->a);
    if (a.is_num(0)) return std::nullopt;
    // r = 1/a: a itself when a is 1, a rational atom when a is numeric, otherwise a^-1.
    const Atom r = a.is_num(1) ? a : a.is_num() ? rat_atom(arena, 1, a.num()) : arena.pow(a, arena.num(-1));
    const Atom logB = arena.fun("log", {B});
    // The odd case uses e*(B*log(B) - B)/a. Example: log((2*x+1)^3) gives
    // 3*(1/2)*((2*x+1)*log(2*x+1) - (2*x+1)), whose derivative is 3*log(2*x+1).
    std::vector<Atom> terms = {arena.mul({power->exp(), r, arena.add({arena.mul({B, logB}), arena.mul({arena.num(-1), B})})})};
    // An even power keeps log(B^n), real on both sides of B = 0:
    // (B*log(B^n) - n*B)/a.
    if (power->exp().num() % 2 == 0)
        terms[0] = arena.mul({r, arena.add({arena.mul({B, arena.fun("log", {*power})}),
                                            arena.mul({arena.num(-1), power->exp(), B})})});
    // With the constant Q split off as log(Q) + log(B^e), the constant part integrates to
    // x*log(Q).
    if (!inner.empty())
        terms.push_back(arena.mul({arena.var(x), arena.fun("log", {normalize(arena, product_of(arena, inner))})}));
    // The result is multiplied by the outer constant factors of f.
    outer.push_back(terms.size() == 1 ? terms[0] : arena.add(terms));
    return normalize(arena, product_of(arena, outer));
}

// ---- Phase 4: t = exp(k*x + b) ----
std::optional<Atom> by_exp_substitution(AtomArena& arena, Atom f, Symbol x, Symbol t) {
    KernelList exps, hyps;
    // Every exp and hyperbolic call must have an argument linear in x. Without any kernel there is
    // nothing to substitute.
    if (!collect_kernels(arena, f, x, exps, hyps) || (exps.empty() && hyps.empty())) return std::nullopt;
    Atom k, b = arena.num(0);
    if (hyps.empty()) {
        bool rational = true;
        std::int64_t g = 0, L = 1;
        // For rational slopes, k = gcd(numerators)/lcm(denominators), so each slope is an integer
        // multiple of k. Example: slopes 1/2 and 3/4 give gcd 1 and lcm 4, so k = 1/4 and the
        // kernels become t^2 and t^3.
        for (const auto& [slope, offset] : exps) {
            auto q = rules::rat_of(slope);
            if (!q) {
                rational = false;
                break;
            }
            // The INT64_MIN numerator is taken as 0, since its absolute value does not fit in
            // int64.
            g = std::gcd(g, q->first == INT64_MIN ? std::int64_t(0) : std::abs(q->first));
            auto l = lcm_i64(L, q->second);
            if (!l) return std::nullopt;
            L = *l;
        }
        if (rational) {
            // g stays 0 only when every numerator was read as 0; 1 keeps k non-zero.
            if (g == 0) g = 1;
            // k takes the sign of the first slope, so exp(-x) alone gives t = exp(-x) rather than
            // t^-1.
            const std::int64_t n0 = rules::rat_of(exps[0].first)->first;
            k = rat_atom(arena, n0 < 0 ? -g : g, L);
        } else {
            // Non-rational slopes must all be the same atom, which then is k.
            for (const auto& e : exps)
                if (!e.first.same(exps[0].first)) return std::nullopt;
            k = exps[0].first;
        }
    } else {
        // All hyperbolic calls must share slope and offset, since hyp_to_t expresses only
        // sinh(k*x+b)-type calls in t = exp(k*x+b). Exps are later matched by kernel_ratio against
        // this k.
        for (const auto& h : hyps)
            if (!(h.first == hyps[0].first) || !(h.second == hyps[0].second)) return std::nullopt;
        k = hyps[0].first;
        b = hyps[0].second;
    }
    const ExpKernel kernel{k, b, normalize(arena, arena.add({arena.mul({k, arena.var(x)}), b}))};
    auto g = exp_subst(arena, f, x, kernel, t);
    if (!g) return std::nullopt;
    // dt = k*t dx, so dx = dt/(k*t).
    const Atom h = normalize(arena, arena.mul({*g, inv(arena, k), arena.pow(arena.var(t), arena.num(-1))}));
    if (node_count(h) > kMaxNodes) return std::nullopt;
    // Example: t^3*(t^2+1)^-1 has bounds (3, 2). Either bound above the limit rejects the
    // integrand.
    auto bounds = t_degree_bounds(h, t);
    const std::int64_t limit = hyps.empty() ? kDegreeBound : kDegreeBoundHyperbolic;
    if (!bounds || bounds->first > limit || bounds->second > limit) return std::nullopt;
    const Atom R = integrate_raw(arena, h, t, IntegrateCall::stage());
    // Leftover Integral nodes mean the t-integral failed.
    if (contains_integral(R)) return std::nullopt;
    return normalize(arena, replace_symbol(arena, R, t, arena.fun("exp", {kernel.arg})));
}

// ---- Phase 5: exponentials of inverse functions ----
std::optional<Atom> by_inverse_rewrite(AtomArena& arena, Atom f, Symbol x) {
    std::uint32_t count = 0;
    auto g = rewrite_inverse_exps(arena, f, x, count);
    // count = 0 means nothing was rewritten, and the phase would only repeat integrate_raw on f.
    if (!g || count == 0) return std::nullopt;
    const Atom h = normalize(arena, *g);
    if (node_count(h) > kMaxNodes) return std::nullopt;
    const Atom R = integrate_raw(arena, h, x, IntegrateCall::stage());
    // The result is checked against the rewritten integrand h, not f.
    if (contains_integral(R) || !numerically_verified(arena, h, R, x)) return std::nullopt;
    return R;
}

}  // namespace

std::optional<Atom> integrate_exp_log(AtomArena& arena, Atom f, Symbol x) {
    // Sums, integrands free of x and integrands over kMaxNodes are rejected before any phase runs.
    if (is_constant(f, x) || f.is_add() || node_count(f) > kMaxNodes) return std::nullopt;
    if (auto r = log_power_over_x(arena, f, x)) return r;
    // The substitution phases need a symbol from pick_subst_symbol; without one, only phases 1, 3
    // and 5 run.
    const std::optional<Symbol> t = pick_subst_symbol(f, x);
    if (t) {
        if (auto r = by_log_substitution(arena, f, x, *t)) return r;
    }
    // The order matters: each phase returns as soon as it succeeds, and x = exp(t) runs last
    // because it is the only phase that checks its answer numerically.
    if (auto r = log_of_linear_power(arena, f, x)) return r;
    if (t) {
        if (auto r = by_exp_substitution(arena, f, x, *t)) return r;
    }
    if (auto r = by_inverse_rewrite(arena, f, x)) return r;
    if (t) return by_exp_of_t(arena, f, x, *t);
    return std::nullopt;
}

std::optional<std::int64_t> log_kernel_power(Atom a, Symbol x) {
    // Nested numeric powers multiply. For example (log(x)^2)^3 gives 6, and plain log(x) gives 1.
    // An overflowing product gives no result.
    std::int64_t p = 1;
    while (a.is_pow() && a.exp().is_num()) {
        auto q = mul_i64(p, a.exp().num());
        if (!q) return std::nullopt;
        p = *q;
        a = a.base();
    }
    if (!is_log_of(a, x)) return std::nullopt;
    return p;
}

std::optional<Atom> log_subst(AtomArena& arena, Atom a, Symbol x, Symbol t, std::uint32_t& inverse_x,
                              std::uint32_t& logs) {
    struct Walk {
        AtomArena& arena;
        Symbol x, t;
        std::uint32_t& inverse_x;
        std::uint32_t& logs;
        bool known(Atom e, Atom& out) {
            if (is_constant(e, x)) {
                out = e;
                return true;
            }
            // Null marks failure, so any node not given a value below fails the whole walk.
            out = Atom();  // a failure unless set below
            // A variable that is not constant is x. A bare x fails unless leave drops it from a
            // product under -1.
            if (e.is_var()) return true;
            if (is_log_of(e, x)) {
                if (logs >= kMaxLogs) return true;
                ++logs;
                out = arena.var(t);
                return true;
            }
            if (e.is_pow() && e.exp().is_num(-1) && is_var_named(e.base(), x)) {
                // The first x^-1 is used up as dx/x and becomes 1. Later ones stay null, and the
                // counter still rises so the caller sees more than one.
                if (inverse_x++ == 0) out = arena.num(1);
                return true;
            }
            if (e.is_pow() && is_log_of(e.base(), x)) {
                const Atom g = e.exp();
                // A log(x) power must be numeric and within kMaxLogPower, and it counts against
                // the same log budget.
                if (!g.is_num() || std::abs(g.num()) > kMaxLogPower || logs >= kMaxLogs) return true;
                ++logs;
                out = int_pow(arena, arena.var(t), g.num());
                return true;
            }
            // x in an exponent cannot be expressed in t.
            if (e.is_pow() && !is_constant(e.exp(), x)) return true;
            return false;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            const Atom e = n.atom;
            // The product under a power -1 gives up its first bare x.
            if (e.is_mul() && !n.parent.is_null() && n.parent.is_pow() && n.parent.exp().is_num(-1) &&
                n.parent.base().same(e)) {
                std::vector<Atom> rest;
                bool dropped = false;
                for (std::size_t i = 0; i < n.kids.size(); ++i) {
                    if (is_var_named(e.args()[i], x)) {
                        // A second bare x, or an x^-1 already used elsewhere, fails, since only
                        // one dx/x exists.
                        if (dropped || inverse_x++ != 0) return Atom();
                        dropped = true;
                    } else if (n.kids[i].is_null()) {
                        return Atom();
                    } else {
                        rest.push_back(n.kids[i]);
                    }
                }
                return product_of(arena, rest);
            }
            // Any failed child fails this node.
            if (any_failed(n.kids)) return Atom();
            return traverse::rebuild(arena, e, n.kids);
        }
    };
    const Atom r = traverse::post_order<Atom>(a, Walk{arena, x, t, inverse_x, logs});
    if (r.is_null()) return std::nullopt;
    return r;
}

bool collect_kernels(AtomArena& arena, Atom a, Symbol x, KernelList& exps, KernelList& hyps) {
    struct Walk {
        AtomArena& arena;
        Symbol x;
        KernelList& exps;
        KernelList& hyps;
        bool failed = false;
        // Set by between just before the exponent child of a power whose base is a kernel;
        // exp_subst checks that exponent itself.
        bool skip_next = false;  // the exponent of a kernel's power is not looked at
        bool known(Atom e, traverse::Unit&) {
            // std::exchange clears the skip after one use. After a failure every node is accepted
            // without work.
            if (std::exchange(skip_next, false) || failed || is_constant(e, x)) return true;
            // Any non-constant node after kMaxKernels kernels fails, as does a bare x outside a
            // kernel.
            if (exps.size() + hyps.size() > kMaxKernels - 1 || e.is_var()) {
                failed = true;
                return true;
            }
            // Calls other than one-argument exp or hyperbolic calls, and all non-calls, return
            // false so the walk descends into them.
            if (!e.is_fun() || e.args().size() != 1) return false;
            const std::string_view name = e.name().name();
            const bool hyperbolic = is_hyperbolic(name);
            if (name != "exp" && !hyperbolic) return false;
            auto lf = linear_form(arena, e.args()[0], x);
            const Atom slope = lf ? normalize(arena, lf->a) : Atom();
            // A nonlinear argument such as exp(x^2), or a zero slope, fails. Returning true stops
            // the walk from looking inside a kernel.
            if (!lf || slope.is_num(0)) {
                failed = true;
                return true;
            }
            (hyperbolic ? hyps : exps).emplace_back(slope, normalize(arena, lf->c));
            return true;
        }
        // Child index 1 of a power is its exponent.
        void between(Atom parent, std::size_t i) { skip_next = parent.is_pow() && i == 1 && is_kernel_call(parent.base(), x); }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    };
    Walk w{arena, x, exps, hyps};
    traverse::post_order<traverse::Unit>(a, w);
    return !w.failed;
}

std::optional<Atom> exp_subst(AtomArena& arena, Atom a, Symbol x, const ExpKernel& kernel, Symbol t) {
    struct Walk {
        AtomArena& arena;
        Symbol x;
        const ExpKernel& kernel;
        Atom t;
        bool known(Atom e, Atom& out) {
            // Constants are copied through unchanged.
            if (is_constant(e, x)) {
                out = e;
                return true;
            }
            // Null by default, so a variable, a call with several arguments, a nonlinear argument,
            // an unmatched hyperbolic or any other call fails.
            out = Atom();
            if (e.is_var()) return true;
            // Sums, products and powers are entered through their children.
            if (!e.is_fun()) return false;
            if (e.args().size() != 1) return true;
            const std::string_view name = e.name().name();
            auto lf = linear_form(arena, e.args()[0], x);
            if (!lf) return true;
            const Atom slope = normalize(arena, lf->a), offset = normalize(arena, lf->c);
            if (name == "exp") {
                auto m = kernel_ratio(slope, kernel.slope);
                if (!m) return true;
                // exp(slope*x + offset), with slope = m*k, becomes exp(offset - m*b)*t^m. Example:
                // k = 1, b = 0 and exp(2*x+1) give exp(1)*t^2.
                const Atom o = normalize(arena, arena.add({offset, arena.mul({arena.num(-*m), kernel.offset})}));
                const Atom tm = int_pow(arena, t, *m);
                out = o.is_num(0) ? tm : arena.mul({arena.fun("exp", {o}), tm});
                return true;
            }
            // A hyperbolic call must have exactly the kernel's slope and offset; hyp_to_t gives
            // its rational form in t.
            if (is_hyperbolic(name) && slope == kernel.slope && offset == kernel.offset) {
                if (auto h = hyp_to_t(arena, name, t.name())) out = *h;
            }
            return true;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            if (any_failed(n.kids)) return Atom();
            const Atom e = n.atom;
            if (e.is_pow()) {
                // A power of a kernel call takes the substituted base, n.kids[0], to a numeric
                // power within kMaxKernelPower.
                if (is_kernel_call(e.base(), x)) {
                    const Atom g = e.exp();
                    if (!g.is_num() || std::abs(g.num()) > kMaxKernelPower) return Atom();
                    return int_pow(arena, n.kids[0], g.num());
                }
                // Any other power with x in its exponent cannot be rewritten.
                if (!is_constant(e.exp(), x)) return Atom();
            }
            return traverse::rebuild(arena, e, n.kids);
        }
    };
    const Atom r = traverse::post_order<Atom>(a, Walk{arena, x, kernel, arena.var(t)});
    if (r.is_null()) return std::nullopt;
    return r;
}

std::optional<std::pair<std::int64_t, std::int64_t>> t_degree_bounds(Atom a, Symbol t) {
    using Bounds = std::pair<std::int64_t, std::int64_t>;
    // b is (degree of t in numerators, degree of t in denominators), summed without looking for
    // cancellation. ok is false on failure.
    struct R {
        bool ok = false;
        Bounds b{0, 0};
    };
    const R r = traverse::fold<R>(a, [&](const traverse::Node<R>& n) -> R {
        for (const R& k : n.kids)
            if (!k.ok) return {};
        const Atom e = n.atom;
        switch (e.kind()) {
            case Kind::Num: return {true, {0, 0}};
            // t contributes degree 1 in the numerator. Other variables and numbers contribute
            // nothing.
            case Kind::Var: return {true, {e.name() == t ? 1 : 0, 0}};
            // t inside any call fails, since the bound would not hold.
            case Kind::Fun:
                for (const R& k : n.kids)
                    if (k.b != Bounds{0, 0}) return {};
                return {true, {0, 0}};
            // A sum takes the larger bound on each side.
            case Kind::Add: {
                Bounds m{0, 0};
                for (const R& k : n.kids) m = {std::max(m.first, k.b.first), std::max(m.second, k.b.second)};
                return {true, m};
            }
            // A product adds the bounds, failing on overflow.
            case Kind::Mul: {
                Bounds s{0, 0};
                for (const R& k : n.kids)
                    if (__builtin_add_overflow(s.first, k.b.first, &s.first) ||
                        __builtin_add_overflow(s.second, k.b.second, &s.second))
                        return {};
                return {true, s};
            }
            case Kind::Pow: {
                const Bounds base = n.kids[0].b;
                // A symbolic power is allowed only when neither its base nor its exponent holds t.
                if (!e.exp().is_num()) {
                    if (base != Bounds{0, 0} || n.kids[1].b != Bounds{0, 0}) return {};
                    return {true, {0, 0}};
                }
                const std::int64_t c = e.exp().num();
                // The absolute value of INT64_MIN does not fit in int64.
                if (c == INT64_MIN) return {};
                const std::int64_t m = std::abs(c);
                // A negative power swaps the numerator and denominator degrees, then scales both.
                // Example: (t^2+1)^-1 turns (2, 0) into (0, 2).
                const Bounds from = c >= 0 ? base : Bounds{base.second, base.first};
                Bounds out;
                if (__builtin_mul_overflow(from.first, m, &out.first) || __builtin_mul_overflow(from.second, m, &out.second))
                    return {};
                return {true, out};
            }
        }
        return {};
    });
    if (!r.ok) return std::nullopt;
    return r.b;
}

std::optional<std::int64_t> kernel_ratio(Atom a, Atom k) {
    // Identical atoms need no numeric check, which covers symbolic slopes.
    if (a.same(k)) return 1;
    auto p = rules::rat_of(a), q = rules::rat_of(k);
    if (!p || !q) return std::nullopt;
    // a/k = (pn*qd)/(pd*qn)
    auto num = mul_i64(p->first, q->second), den = mul_i64(p->second, q->first);
    // m = a/k must be an integer. Example: a = 3/2 and k = 1/2 give 6/2 = 3, while a = 1/3 and k =
    // 1/2 give 2/3 and fail.
    if (!num || !den || *den == 0 || *num % *den != 0) return std::nullopt;
    // INT64_MIN / -1 overflows.
    if (*num == INT64_MIN && *den == -1) return std::nullopt;
    const std::int64_t m = *num / *den;
    // m = 0 would mean a constant exp, and large |m| exceeds the kernel power bound.
    if (m == 0 || std::abs(m) > kMaxKernelPower) return std::nullopt;
    return m;
}

bool is_hyperbolic(std::string_view name) {
    // These six names are the only ones treated as hyperbolic.
    return name == "sinh" || name == "cosh" || name == "tanh" || name == "coth" || name == "sech" || name == "csch";
}

std::optional<Atom> hyp_to_t(AtomArena& arena, std::string_view name, Symbol t) {
    const Atom tv = arena.var(t);
    const Atom t2 = arena.pow(tv, arena.num(2));
    const Atom m1 = arena.num(-1);
    const Atom minus = arena.add({t2, m1});
    const Atom plus = arena.add({t2, arena.num(1)});
    const Atom two_t = arena.mul({arena.num(2), tv});
    auto over = [&](Atom p, Atom q) { return arena.mul({p, arena.pow(q, m1)}); };
    // With t = exp(u), sinh(u) = (t^2-1)/(2t) and cosh(u) = (t^2+1)/(2t). The other four follow as
    // their ratios and reciprocals.
    if (name == "sinh") return over(minus, two_t);
    if (name == "cosh") return over(plus, two_t);
    if (name == "tanh") return over(minus, plus);
    if (name == "coth") return over(plus, minus);
    if (name == "sech") return over(two_t, plus);
    if (name == "csch") return over(two_t, minus);
    return std::nullopt;
}

}  // namespace zelk_calc::integral::exp_log
