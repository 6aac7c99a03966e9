#include "calc/integral/inverse_trig.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::inverse_trig {

namespace traverse = zelk_atom::traverse;

namespace {

constexpr std::array<std::string_view, 6> kNames = {"asin", "acos", "atan", "asinh", "acosh", "atanh"};
constexpr std::array<std::uint8_t, 6> kKinds = {kKindSqrt, kKindSqrt, kKindRecip, kKindSqrt, kKindSqrt, kKindRecip};

// Node limits: the integrand and its cancelled form, expanded forms, and the
// t-integrand and its linearisation of the hyperbolic substitution.
constexpr std::uint64_t kInputNodes = 200;
constexpr std::uint64_t kExpandedNodes = 400;
constexpr std::uint64_t kHypNodes = 300;
constexpr std::uint64_t kLinearNodes = 600;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

Atom norm(AtomArena& arena, Atom a) { return zelk_atom::normalize::normalize(arena, a); }
Atom collect(AtomArena& arena, Atom a) { return terms::collect_terms(arena, a); }

bool is_call1(Atom a) { return a.is_fun() && a.args().size() == 1; }
bool is_call1(Atom a, std::string_view name) { return is_call1(a) && a.name().name() == name; }
// The integer exponent of a power, when it is a number in [lo, hi].
std::optional<std::int64_t> number_exponent(Atom a, std::int64_t lo, std::int64_t hi) {
    if (!a.is_pow() || !a.exp().is_num()) return std::nullopt;
    const std::int64_t e = a.exp().num();
    if (e < lo || e > hi) return std::nullopt;
    return e;
}

// The integral of a single term through the elementary pass, depth 0 and
// rules on, as every sub-integral of this stage.
Atom sub_integral(AtomArena& arena, Atom f, Symbol x) { return integrate_raw(arena, f, x, 0, true, 0, 0); }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

// Visits flatten_powers makes on t with a budget that never runs out.
std::uint64_t full_flatten_cost(Atom t, traverse::Memo<std::uint64_t>& memo) {
    return traverse::fold<std::uint64_t>(
        t,
        [](const traverse::Node<std::uint64_t>& n) {
            std::uint64_t s = 1;
            for (std::uint64_t k : n.kids) s = sat_add(s, k);
            // A split power walks its base's factors once more.
            const Atom a = n.atom;
            if (a.is_pow() && a.base().is_mul() && a.exp().is_num() && a.exp().num() >= 2) s = sat_add(s, n.kids[0] - 1);
            return s;
        },
        &memo);
}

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
    Atom h = norm(arena, *g);
    if (node_count(h) > kInputNodes) return std::nullopt;
    std::uint64_t counter = 0;
    if (auto e = expand::expand_rec(arena, h, counter); e && *e != h) h = *e;
    h = collect(arena, norm(arena, h));
    if (node_count(h) > kExpandedNodes) return std::nullopt;
    if (auto r = integrate_expanded_terms(arena, h, x)) return norm(arena, *r);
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
    return norm(arena, arena.mul(constants));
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
    parts.push_back(inv(arena, norm(arena, arena.mul({in.match.m, lf->a, arena.num(in.p + 1)}))));
    return norm(arena, arena.mul(parts));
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
    const Atom c = norm(arena, arena.mul({arena.num(-1), lf->c, inv(arena, lf->a)}));
    auto s = radicand_scale(arena, split->kernel->w, k, c, x);
    if (!s) return std::nullopt;
    auto sigma = kernel_scale(arena, split->kernel->kind, *s);
    if (!sigma) return std::nullopt;
    const Atom phi =
        norm(arena, arena.add({in.match.a, arena.mul({in.match.m, arena.fun(family_name(fam), {in.match.u})})}));
    const Atom e1 = rat_atom(arena, in.p + in.q, in.q);
    std::vector<Atom> parts = split->constants;
    if (fam == kAcos) parts.push_back(arena.num(-1));
    parts.push_back(*sigma);
    parts.push_back(arena.pow(phi, e1));
    parts.push_back(inv(arena, norm(arena, arena.mul({in.match.m, lf->a, e1}))));
    return norm(arena, arena.mul(parts));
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
    const Atom lin = norm(arena, arena.add({arena.mul({a, xv}), w}));
    std::vector<Atom> parts = constants;
    parts.push_back(int_pow(arena, lin, e));
    parts.insert(parts.end(), polys.begin(), polys.end());
    Atom g = norm(arena, arena.mul(parts));
    if (node_count(g) > kExpandedNodes) return std::nullopt;
    if (auto ex = expand::expand_bounded(arena, g)) g = *ex;
    const Atom h = collect(arena, norm(arena, g));
    if (node_count(h) > kExpandedNodes) return std::nullopt;
    auto r = integrate_expanded_terms(arena, h, x);
    if (!r || contains_integral(*r)) return std::nullopt;
    const Atom back = norm(arena, arena.add({k, arena.mul({arena.num(-1), a, xv})}));
    const Atom res = norm(arena, replace_symbol(arena, *r, *param, back));
    if (contains_symbol(res, *param)) return std::nullopt;
    return res;
}

// C(n, k) by the multiplicative formula, saturating at the largest signed
// 64-bit value.
std::int64_t binomial(std::uint32_t n, std::uint32_t k) {
    if (k > n) return 0;
    __int128 r = 1;
    for (std::uint32_t i = 1; i <= k; ++i) {
        r = r * (n + 1 - i) / i;
        if (r > kMax) return kMax;
    }
    return static_cast<std::int64_t>(r);
}

std::int64_t sat_add_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return a > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::int64_t sat_mul_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : kMax;
    return r;
}

}  // namespace

std::string_view family_name(Family f) { return f < kNames.size() ? kNames[f] : std::string_view(); }

std::uint8_t kernel_kind(Family f) { return f < kKinds.size() ? kKinds[f] : kKindNone; }

Family inv_fun(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) return static_cast<Family>(i);
    return kNoFamily;
}

bool is_zero_atom(AtomArena& arena, Atom t) {
    const Atom n = norm(arena, t);
    return n.is_num(0) || collect(arena, n).is_num(0);
}

std::uint8_t cancel_guard(std::string_view outer, std::string_view inner) {
    struct Pair {
        std::string_view outer, inner;
        std::uint8_t code;
    };
    constexpr Pair kPairs[] = {
        {"log", "exp", 0},     {"atan", "tan", 1},   {"atanh", "tanh", 0},
        {"asinh", "sinh", 0},  {"acoth", "coth", 0}, {"acosh", "cosh", 2},
    };
    for (const Pair& p : kPairs)
        if (p.outer == outer && p.inner == inner) return p.code;
    return 255;
}

bool guard_certified(std::uint8_t code, Atom v, Symbol x) {
    if (code == 0) return true;
    if (code != 1 && code != 2) return false;
    if (!is_constant(v, x)) return false;
    auto r = rules::rat_of(v);
    if (!r || r->second <= 0) return false;
    const auto [n, d] = *r;
    if (code == 2) return n >= 0;
    // |v| <= 3/2, the products saturating.
    const std::int64_t abs_n = n == std::numeric_limits<std::int64_t>::min() ? kMax : (n < 0 ? -n : n);
    return sat_mul_i64(2, abs_n) <= sat_mul_i64(3, d);
}

std::optional<Atom> cancel_compositions(AtomArena& arena, Atom f, Symbol x, unsigned& budget) {
    // Nothing for a node that did not change; each node entered costs a unit.
    struct Cancel {
        AtomArena& arena;
        Symbol x;
        unsigned& budget;
        bool known(Atom a, std::optional<Atom>& out) {
            out = std::nullopt;
            if (budget == 0) return true;
            --budget;
            return a.is_num() || a.is_var() || (a.is_fun() && a.args().empty());
        }
        std::optional<Atom> leave(const traverse::Node<std::optional<Atom>>& n) {
            const Atom a = n.atom;
            std::vector<Atom> kids(a.args().begin(), a.args().end());
            bool changed = false;
            for (std::size_t i = 0; i < kids.size(); ++i) {
                if (n.kids[i]) {
                    kids[i] = *n.kids[i];
                    changed = true;
                }
            }
            if (a.is_fun() && kids.size() == 1 && is_call1(kids[0])) {
                const Atom inner = kids[0];
                const std::uint8_t code = cancel_guard(a.name().name(), inner.name().name());
                if (code != 255 && guard_certified(code, inner.args()[0], x)) return inner.args()[0];
            }
            if (!changed) return std::nullopt;
            return traverse::rebuild(arena, a, kids);
        }
    } cancel{arena, x, budget};
    return traverse::post_order<std::optional<Atom>>(f, cancel);
}

std::optional<std::pair<std::int64_t, std::int64_t>> factor_var_power(Atom t, Symbol x) {
    // Down the chain of powers and square roots to x, then the exponents
    // multiplied from the inside out.
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    for (Atom a = t;;) {
        if (is_var_named(a, x)) break;
        if (a.is_pow()) {
            auto r = rules::rat_of(a.exp());
            if (!r || r->second <= 0) return std::nullopt;
            steps.push_back(*r);
            a = a.base();
        } else if (is_call1(a, "sqrt")) {
            steps.push_back({1, 2});
            a = a.args()[0];
        } else {
            return std::nullopt;
        }
    }
    std::int64_t p = 1, q = 1;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (__builtin_mul_overflow(it->first, p, &p) || __builtin_mul_overflow(it->second, q, &q)) return std::nullopt;
    }
    return std::pair{p, q};
}

std::optional<Atom> integrate_expanded_terms(AtomArena& arena, Atom h, Symbol x) {
    const Atom xv = arena.var(x);
    std::vector<Atom> parts;
    for (Atom t : h.is_add() ? h.args() : std::span<const Atom>(&h, 1)) {
        if (is_constant(t, x)) {
            parts.push_back(arena.mul({t, xv}));
            continue;
        }
        // The powers of x added as fractions p/q, unreduced.
        std::vector<Atom> constants;
        std::optional<std::pair<std::int64_t, std::int64_t>> power;
        bool by_pass = false;
        for (Atom factor : factors_of(t)) {
            if (auto pq = factor_var_power(factor, x)) {
                if (!power) {
                    power = pq;
                    continue;
                }
                const auto [p, q] = *power;
                const auto [pi, qi] = *pq;
                std::int64_t a = 0, b = 0, s = 0, d = 0;
                if (__builtin_mul_overflow(p, qi, &a) || __builtin_mul_overflow(pi, q, &b) ||
                    __builtin_add_overflow(a, b, &s) || __builtin_mul_overflow(q, qi, &d) || d < 1 || d > 16) {
                    by_pass = true;
                    break;
                }
                power = std::pair{s, d};
            } else if (is_constant(factor, x)) {
                constants.push_back(factor);
            } else {
                by_pass = true;
                break;
            }
        }
        if (!by_pass && power && power->second > 0) {
            const auto [p, q] = *power;
            std::int64_t m = 0;
            if (__builtin_add_overflow(p, q, &m)) return std::nullopt;
            if (m == 0) {
                constants.push_back(arena.fun("log", {xv}));
            } else {
                const Atom e = rat_atom(arena, m, q);
                Atom recip;
                if (e.is_num(1)) {
                    recip = e;
                } else if (e.is_num()) {
                    // 1/-2^63 is no rational atom.
                    if (e.num() == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
                    recip = rat_atom(arena, 1, e.num());
                } else {
                    recip = arena.pow(e, arena.num(-1));
                }
                constants.push_back(arena.pow(xv, e));
                constants.push_back(recip);
            }
            parts.push_back(norm(arena, arena.mul(constants)));
            continue;
        }
        const Atom r = sub_integral(arena, t, x);
        if (contains_integral(r)) return std::nullopt;
        parts.push_back(r);
    }
    return norm(arena, arena.add(parts));
}

namespace {

// The family's kernel with p in place of the square of its argument.
Atom kernel_with(AtomArena& arena, Family f, Atom p) {
    ZELK_ASSERT(f < kNames.size(), "kernel of an unknown family");
    switch (f) {
        case kAtan:
        case kAsinh: return norm(arena, arena.add({arena.num(1), p}));
        case kAcosh: return norm(arena, arena.add({arena.num(-1), p}));
        default: return norm(arena, arena.add({arena.num(1), arena.mul({arena.num(-1), p})}));
    }
}

// Expanded, powers of products split, normalised, like terms collected.
Atom prepare(AtomArena& arena, Atom t) {
    std::uint64_t counter = 0;
    if (auto e = expand::expand_rec(arena, t, counter); e && *e != t) t = *e;
    unsigned budget = kVisitBudget;
    return collect(arena, norm(arena, flatten_powers(arena, t, budget)));
}

}  // namespace

KernelSum kernel_sum(AtomArena& arena, Family f, Atom a, Symbol x) {
    const Atom two = arena.num(2);
    const Atom p = arena.mul({arena.pow(a, two), arena.pow(arena.var(x), two)});
    return {kernel_with(arena, f, p), f == kAcosh ? -1 : 1};
}

Atom family_kernel_of_u(AtomArena& arena, Family f, Atom v) { return kernel_with(arena, f, arena.pow(v, arena.num(2))); }

std::optional<Atom> radicand_normalization(AtomArena& arena, Atom w, Atom k, int d, Symbol x) {
    Atom s = norm(arena, replace_symbol(arena, w, x, arena.num(0)));
    if (d != 1) s = norm(arena, arena.mul({arena.num(-1), s}));
    if (is_zero_atom(arena, s)) return std::nullopt;
    if (!is_zero_atom(arena, arena.add({w, arena.mul({arena.num(-1), s, k})}))) return std::nullopt;
    return s;
}

std::optional<Atom> radicand_scale(AtomArena& arena, Atom w, Atom k, Atom c, Symbol x) {
    const Atom w1 = prepare(arena, w), k1 = prepare(arena, k);
    for (Atom point : {c, arena.num(0)}) {
        const Atom wt = prepare(arena, replace_symbol(arena, w1, x, point));
        const Atom kt = prepare(arena, replace_symbol(arena, k1, x, point));
        if (!is_constant(wt, x) || is_zero_atom(arena, kt)) continue;
        const Atom s = norm(arena, arena.mul({wt, inv(arena, kt)}));
        if (is_zero_atom(arena, s)) continue;
        const Atom rest = norm(arena, prepare(arena, arena.add({w1, arena.mul({arena.num(-1), s, k1})})));
        if (rest.is_num(0) || collect(arena, rest).is_num(0)) return s;
    }
    return std::nullopt;
}

bool sqrt_norm_positive(Atom s) {
    auto r = rules::rat_of(s);
    if (!r) return true;
    return (r->first > 0) != (r->second <= 0);
}

InvMatch match_inv_base(AtomArena& arena, Atom t, Symbol x) {
    // Down nested sums, one non-constant term at a time; the constant terms
    // of every level make up A.
    std::vector<Atom> shift;
    auto a_of = [&] { return shift.empty() ? arena.num(0) : norm(arena, arena.add(shift)); };
    for (Atom cur = t;;) {
        if (is_call1(cur)) {
            const Family f = inv_fun(cur.name().name());
            if (f == kNoFamily) return {};
            return {cur.args()[0], a_of(), f, arena.num(1)};
        }
        if (cur.is_add()) {
            std::optional<Atom> varying;
            for (Atom term : cur.args()) {
                if (is_constant(term, x)) {
                    shift.push_back(term);
                } else if (varying) {
                    return {};
                } else {
                    varying = term;
                }
            }
            if (!varying) return {};
            cur = *varying;
            continue;
        }
        if (!cur.is_mul()) return {};
        std::vector<Atom> scale;
        std::optional<Atom> call;
        for (Atom factor : cur.args()) {
            const bool family_call = is_call1(factor) && inv_fun(factor.name().name()) != kNoFamily;
            if (is_call1(factor) && !family_call) return {};
            if (is_constant(factor, x)) {
                scale.push_back(factor);
            } else if (call || !family_call) {
                return {};
            } else {
                call = factor;
            }
        }
        if (!call) return {};
        const Atom m = scale.empty() ? arena.num(1) : norm(arena, arena.mul(scale));
        // A product carries no shift of its own.
        return {call->args()[0], a_of(), inv_fun(call->name().name()), m};
    }
}

KernelMatch match_kernel(Atom t) {
    if (!t.is_pow()) return {t, kKindNone};
    const Atom b = t.base(), r = t.exp();
    if (is_call1(b, "sqrt") && r.is_num(-1)) return {b.args()[0], kKindSqrt};
    const auto q = rules::rat_of(r);
    if (q == rules::RatPair{-1, 1}) return {b, kKindRecip};
    if (q == rules::RatPair{-1, 2}) return {b, kKindSqrt};
    return {b, kKindNone};
}

std::optional<std::pair<Atom, Atom>> match_affine_kernel(AtomArena& arena, Atom t, Symbol x) {
    if (!is_call1(t) || !is_call1(t.args()[0])) return std::nullopt;
    const Atom inner = t.args()[0];
    const std::string_view o = t.name().name(), i = inner.name().name();
    constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"log", "exp"}, {"atan", "tan"}, {"atanh", "tanh"}, {"asinh", "sinh"}, {"acoth", "coth"}, {"acoth", "tanh"},
    };
    bool known = false;
    for (const auto& [po, pi] : kPairs) known = known || (po == o && pi == i);
    if (!known) return std::nullopt;
    auto lf = linear_form(arena, inner.args()[0], x);
    if (!lf || is_zero_atom(arena, lf->a)) return std::nullopt;
    return std::pair{t, lf->a};
}

std::optional<std::uint64_t> poly_deg(Atom t, Symbol x) {
    using Deg = std::optional<std::uint64_t>;
    struct Degree {
        Symbol x;
        bool known(Atom a, Deg& out) {
            if (a.is_num()) {
                out = 0;
            } else if (a.is_var()) {
                out = a.name() == x ? 1 : 0;
            } else if (a.is_fun() || (a.is_pow() && !(a.exp().is_num() && a.exp().num() >= 0))) {
                out = std::nullopt;
            } else {
                return false;
            }
            return true;
        }
        Deg leave(const traverse::Node<Deg>& n) {
            const Atom a = n.atom;
            if (a.is_pow()) {
                std::uint64_t r = 0;
                if (!n.kids[0] || __builtin_mul_overflow(*n.kids[0], static_cast<std::uint64_t>(a.exp().num()), &r))
                    return std::nullopt;
                return r;
            }
            std::uint64_t r = 0;
            for (const Deg& k : n.kids) {
                if (!k) return std::nullopt;
                if (a.is_add()) {
                    r = std::max(r, *k);
                } else if (__builtin_add_overflow(r, *k, &r)) {
                    return std::nullopt;
                }
            }
            return r;
        }
    } degree{x};
    return traverse::post_order<Deg>(t, degree);
}

Atom flatten_powers(AtomArena& arena, Atom t, unsigned& budget) {
    // The split of a product's power walks the factors a second time. That
    // second walk repeats the first, so its result is the first one's
    // whenever the budget covers its full cost; only a budget that runs out
    // inside it needs the walk itself.
    struct Flatten {
        AtomArena& arena;
        unsigned& budget;
        traverse::Memo<std::uint64_t> costs;
        bool known(Atom a, Atom& out) {
            out = a;
            if (budget == 0) return true;
            --budget;
            return a.is_num() || a.is_var();
        }
        Atom leave(const traverse::Node<Atom>& n) {
            const Atom a = n.atom;
            if (!(a.is_pow() && a.base().is_mul() && n.kids[1].is_num() && n.kids[1].num() >= 2))
                return traverse::rebuild(arena, a, n.kids);
            const Atom flat = n.kids[0];
            std::vector<Atom> parts;
            parts.reserve(a.base().args().size());
            for (std::size_t i = 0; i < a.base().args().size(); ++i) {
                const Atom factor = a.base().args()[i];
                Atom g = factor;
                if (budget > 0) {
                    const std::uint64_t cost = full_flatten_cost(factor, costs);
                    if (cost <= budget) {
                        budget -= static_cast<unsigned>(cost);
                        g = flat.args()[i];
                    } else {
                        g = flatten_powers(arena, factor, budget);
                    }
                }
                parts.push_back(arena.pow(g, n.kids[1]));
            }
            return arena.mul(parts);
        }
    } flatten{arena, budget, {}};
    return traverse::post_order<Atom>(t, flatten);
}

std::optional<HypTerm> scan_hyp_term(Atom term, Symbol t) {
    HypTerm rec;
    std::uint64_t k = 0, c = 0, s = 0;
    // The hyperbolic function of t in a, when a is one.
    auto hyp_of_t = [&](Atom a) -> std::uint64_t* {
        if (!is_call1(a) || !is_var_named(a.args()[0], t)) return nullptr;
        if (a.name().name() == "cosh") return &c;
        if (a.name().name() == "sinh") return &s;
        return nullptr;
    };
    for (Atom factor : factors_of(term)) {
        if (is_constant(factor, t)) {
            rec.constants.push_back(factor);
        } else if (is_var_named(factor, t)) {
            k += 1;
        } else if (std::uint64_t* h = hyp_of_t(factor)) {
            *h += 1;
        } else if (factor.is_pow() && factor.exp().is_num() && is_var_named(factor.base(), t) &&
                   factor.exp().num() >= 0) {
            k += static_cast<std::uint64_t>(factor.exp().num());
        } else if (factor.is_pow() && factor.exp().is_num() && factor.exp().num() >= 1 && hyp_of_t(factor.base())) {
            *hyp_of_t(factor.base()) += static_cast<std::uint64_t>(factor.exp().num());
        } else {
            return std::nullopt;
        }
        // Counts only grow: past a limit there is no record.
        if (k > 4 || c + s > 8) return std::nullopt;
    }
    rec.k = static_cast<std::uint32_t>(k);
    rec.c = static_cast<std::uint32_t>(c);
    rec.s = static_cast<std::uint32_t>(s);
    return rec;
}

bool reduce_hyp_term(AtomArena& arena, std::span<const Atom> constants, std::uint32_t k, std::uint32_t c,
                     std::uint32_t s, Atom t, std::vector<Atom>& out) {
    std::vector<Atom> parts(constants.begin(), constants.end());
    if (k >= 1) parts.push_back(int_pow(arena, t, k));
    if (c == 0 && s == 0) {
        out.push_back(norm(arena, arena.mul(parts)));
        return true;
    }
    const std::uint64_t n = std::uint64_t(c) + s;
    if (n > 8) return false;
    const std::string_view g = s % 2 == 0 ? "cosh" : "sinh";
    for (std::uint64_t m = n % 2; m <= n; m += 2) {
        // The coefficient of e^(m t) in (e^t + e^-t)^c (e^t - e^-t)^s.
        std::int64_t fm = 0;
        for (std::uint32_t gi = 0; gi <= c; ++gi) {
            const std::int64_t h = static_cast<std::int64_t>((n + m) / 2) - gi;
            if (h < 0 || h > static_cast<std::int64_t>(s)) continue;
            std::int64_t term = sat_mul_i64(binomial(c, gi), binomial(s, static_cast<std::uint32_t>(h)));
            if ((s - h) % 2 != 0) term = -term;
            fm = sat_add_i64(fm, term);
        }
        if (fm == 0) continue;
        std::vector<Atom> term = parts;
        std::int64_t num = fm;
        if (m > 0 && __builtin_mul_overflow(fm, 2, &num)) return false;
        term.insert(term.begin() + static_cast<std::ptrdiff_t>(constants.size()),
                    rat_atom(arena, num, std::int64_t(1) << n));
        if (m > 0) {
            const Atom arg = m == 1 ? t : arena.mul({arena.num(static_cast<std::int64_t>(m)), t});
            term.push_back(arena.fun(g, {arg}));
        }
        out.push_back(norm(arena, arena.mul(term)));
    }
    return true;
}

std::optional<Atom> integrate_hyp_term(AtomArena& arena, Atom term, Symbol t) {
    const Atom tv = arena.var(t);
    std::vector<Atom> constants;
    std::uint64_t k = 0;
    std::optional<std::string_view> hyp;
    std::int64_t lambda = 1;
    for (Atom factor : factors_of(term)) {
        if (is_constant(factor, t)) {
            constants.push_back(factor);
        } else if (is_var_named(factor, t)) {
            k += 1;
        } else if (factor.is_pow() && is_var_named(factor.base(), t) && factor.exp().is_num() &&
                   factor.exp().num() >= 0) {
            k += static_cast<std::uint64_t>(factor.exp().num());
        } else if (!hyp && (is_call1(factor, "sinh") || is_call1(factor, "cosh"))) {
            const Atom arg = factor.args()[0];
            if (is_var_named(arg, t)) {
                lambda = 1;
            } else if (arg.is_mul() && arg.args().size() == 2) {
                Atom l = arg.args()[0], v = arg.args()[1];
                if (!l.is_num()) std::swap(l, v);
                if (!l.is_num() || l.num() < 1 || !is_var_named(v, t)) return std::nullopt;
                lambda = l.num();
            } else {
                return std::nullopt;
            }
            hyp = factor.name().name();
        } else {
            return std::nullopt;
        }
        if (k > 4) return std::nullopt;
    }
    if (!hyp) {
        constants.push_back(k == 0 ? tv : arena.pow(tv, arena.num(static_cast<std::int64_t>(k + 1))));
        constants.push_back(k == 0 ? arena.num(1) : rat_atom(arena, 1, static_cast<std::int64_t>(k + 1)));
        return norm(arena, arena.mul(constants));
    }
    const std::string_view other = *hyp == "sinh" ? "cosh" : "sinh";
    const Atom arg = lambda == 1 ? tv : arena.mul({arena.num(lambda), tv});
    // t^k H(l t) by parts: sum over l of (-1)^l k!/(k-l)! t^(k-l) lambda^-(l+1)
    // times the other function for even l, H for odd l.
    std::vector<Atom> terms;
    std::int64_t falling = 1, power = lambda;
    for (std::uint64_t l = 0; l <= k; ++l) {
        if (l > 0) {
            if (__builtin_mul_overflow(falling, static_cast<std::int64_t>(k + 1 - l), &falling) ||
                __builtin_mul_overflow(power, lambda, &power))
                return std::nullopt;
        }
        std::vector<Atom> parts = constants;
        if (l % 2 == 1) parts.push_back(arena.num(-1));
        if (falling != 1) parts.push_back(arena.num(falling));
        if (l < k) parts.push_back(int_pow(arena, tv, static_cast<std::int64_t>(k - l)));
        parts.push_back(arena.pow(arena.num(power), arena.num(-1)));
        parts.push_back(arena.fun(l % 2 == 0 ? other : *hyp, {arg}));
        terms.push_back(norm(arena, arena.mul(parts)));
    }
    return norm(arena, arena.add(terms));
}

std::optional<Atom> hyperbolic_substitution(AtomArena& arena, Atom f, Symbol x) {
    if (f.is_add()) return std::nullopt;
    std::vector<Atom> constants, polys;
    std::optional<InvMatch> in;
    std::int64_t e = 1;
    std::optional<Atom> radical;
    std::int64_t n = 0;
    std::uint64_t degree = 0;
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            constants.push_back(factor);
            continue;
        }
        if (!in) {
            Atom base = factor;
            std::int64_t power = 1;
            if (auto p = number_exponent(factor, 1, 4)) {
                base = factor.base();
                power = *p;
            }
            InvMatch m = match_inv_base(arena, base, x);
            if (m.family != kNoFamily) {
                if (m.family != kAsinh && m.family != kAcosh) return std::nullopt;
                in = m;
                e = power;
                continue;
            }
        }
        if (!radical) {
            if (is_call1(factor, "sqrt")) {
                radical = factor.args()[0];
                n = 1;
                continue;
            }
            if (factor.is_pow() && is_call1(factor.base(), "sqrt") && (factor.exp().is_num(1) || factor.exp().is_num(3))) {
                radical = factor.base().args()[0];
                n = factor.exp().num();
                continue;
            }
            if (factor.is_pow()) {
                auto r = rules::rat_of(factor.exp());
                if (r && r->second == 2 && (r->first == 1 || r->first == 3)) {
                    radical = factor.base();
                    n = r->first;
                    continue;
                }
            }
        }
        auto d = poly_deg(factor, x);
        if (!d || *d < 1 || *d > 4 - degree) return std::nullopt;
        degree += *d;
        polys.push_back(factor);
    }
    if (!in) return std::nullopt;
    auto lf = linear_form(arena, in->u, x);
    if (!lf || is_zero_atom(arena, lf->a)) return std::nullopt;
    const bool centred = is_zero_atom(arena, lf->c);
    if (radical && !centred) return std::nullopt;
    const std::optional<Symbol> t = pick_subst_symbol(f, x);
    if (!t) return std::nullopt;
    const Atom tv = arena.var(*t);
    const bool asinh = in->family == kAsinh;
    const Atom sub = arena.fun(asinh ? "sinh" : "cosh", {tv});
    const Atom dsub = arena.fun(asinh ? "cosh" : "sinh", {tv});
    const Atom inv_a = inv(arena, lf->a);
    const Atom xt = centred ? arena.mul({sub, inv_a})
                            : arena.mul({arena.add({sub, arena.mul({arena.num(-1), lf->c})}), inv_a});
    std::vector<Atom> parts = constants;
    parts.push_back(int_pow(arena, norm(arena, arena.add({in->a, arena.mul({in->m, tv})})), e));
    for (Atom p : polys) parts.push_back(replace_symbol(arena, p, x, xt));
    parts.push_back(arena.mul({dsub, inv_a}));
    if (radical) {
        // sqrt(1 + sinh^2) = cosh and sqrt(cosh^2 - 1) = sinh.
        const KernelSum ks = kernel_sum(arena, in->family, lf->a, x);
        auto sigma = radicand_normalization(arena, *radical, ks.k, ks.d, x);
        if (!sigma || !sqrt_norm_positive(*sigma)) return std::nullopt;
        parts.push_back(arena.pow(*sigma, rat_atom(arena, n, 2)));
        parts.push_back(int_pow(arena, dsub, n));
    }
    Atom g = norm(arena, arena.mul(parts));
    if (auto ex = expand::expand_bounded(arena, g)) g = *ex;
    const Atom h = collect(arena, norm(arena, g));
    if (node_count(h) > kHypNodes) return std::nullopt;
    std::vector<Atom> linear;
    for (Atom term : h.is_add() ? h.args() : std::span<const Atom>(&h, 1)) {
        auto rec = scan_hyp_term(term, *t);
        if (!rec || !reduce_hyp_term(arena, rec->constants, rec->k, rec->c, rec->s, tv, linear)) return std::nullopt;
    }
    const Atom l = norm(arena, arena.add(linear));
    if (node_count(l) > kLinearNodes) return std::nullopt;
    const Atom phi = arena.fun(family_name(in->family), {in->u});
    // A term t^k*H(m*t) goes to the driver once per depth of the elementary
    // pass, and each visit of the rules stage would build the table for t
    // again: one build serves them all.
    std::optional<rules::TableLease> lease;
    for (Atom term : l.is_add() ? l.args() : std::span<const Atom>(&l, 1)) {
        std::size_t varying = 0;
        for (Atom factor : factors_of(term)) varying += is_constant(factor, *t) ? 0 : 1;
        if (varying >= 2) {
            lease.emplace(arena, t->name());
            break;
        }
    }
    const Atom r = sub_integral(arena, l, *t);
    if (!contains_integral(r)) return norm(arena, replace_symbol(arena, r, *t, phi));
    std::vector<Atom> ints;
    for (Atom term : l.is_add() ? l.args() : std::span<const Atom>(&l, 1)) {
        auto i = integrate_hyp_term(arena, term, *t);
        if (!i) return std::nullopt;
        ints.push_back(*i);
    }
    return norm(arena, replace_symbol(arena, norm(arena, arena.add(ints)), *t, phi));
}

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
        const Atom c0 = collect(arena, norm(arena, replace_symbol(arena, c, x, x0)));
        // a pole of c at x0 (0^-1 after substitution) is a pole of r too
        const bool pole = zelk_atom::traverse::any_node(c0, [](Atom a) {
            return a.is_pow() && a.base().is_num(0) && !(a.exp().is_num() && a.exp().num() > 0);
        });
        if (c0.is_num(0) || pole || !is_constant(c0, x)) continue;
        const Atom jump = arena.add({t, arena.fun("atan", {u})});
        r = collect(arena, norm(arena, arena.add({r, arena.mul({arena.num(-1), c0, jump})})));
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
    const Atom r = sub_integral(arena, norm(arena, g), x);
    if (contains_integral(r)) return std::nullopt;
    return continuous_at_poles(arena, r, x);
}

}  // namespace

std::optional<Atom> integrate_inverse_trig(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kInputNodes) return std::nullopt;
    if (auto r = stage_cancel(arena, f, x)) return r;
    if (f.is_add()) return reciprocal_partners(arena, f, x);
    for (auto stage : {stage_closed_form, stage_kernel_power, stage_shifted_power, stage_affine_parameter})
        if (auto r = stage(arena, f, x)) return r;
    if (auto r = hyperbolic_substitution(arena, f, x)) return r;
    return reciprocal_partners(arena, f, x);
}

}  // namespace zelk_calc::integral::inverse_trig
