/*
 * Recognises the shapes the inverse-trigonometric integration stage works on and rewrites terms
 * into forms it can compare. A family index picks a name from one table and a kernel kind from a
 * parallel one. match_inv_base peels an integrand down to A + m·F(u), match_kernel and
 * match_affine_kernel read the kernel side, and radicand_normalization and radicand_scale look for
 * a constant s with w = s·k. prepare expands, splits powers of products, normalises and collects
 * so that these comparisons see one form. cancel_compositions and flatten_powers charge a
 * caller-owned budget one unit per node entered and stop descending once it reaches zero.
 */
#include "calc/integral/inverse_trig.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/inverse_trig_util.hpp"
#include "calc/integral/rules.hpp"

// The stage's matchers: families and kernels, cancelling compositions,
// radicand scales, the degree of a polynomial and the split of powers.
namespace zelk_calc::integral::inverse_trig {

namespace traverse = zelk_atom::traverse;

namespace {

// Parallel tables indexed by Family: inv_fun returns the position of a name, so entry i of both
// belongs to one family. asin, acos, asinh and acosh get kKindSqrt; atan and atanh get kKindRecip.
constexpr std::array<std::string_view, 6> kNames = {"asin", "acos", "atan", "asinh", "acosh", "atanh"};
constexpr std::array<std::uint8_t, 6> kKinds = {kKindSqrt, kKindSqrt, kKindRecip, kKindSqrt, kKindSqrt, kKindRecip};

// Visits flatten_powers makes on t with a budget that never runs out.
std::uint64_t full_flatten_cost(Atom t, traverse::Memo<std::uint64_t>& memo) {
    return traverse::fold<std::uint64_t>(
        t,
        [](const traverse::Node<std::uint64_t>& n) {
            // Each node counts itself once plus its children's costs, saturating at the largest
            // 64-bit value instead of wrapping.
            std::uint64_t s = 1;
            for (std::uint64_t k : n.kids) s = sat_add(s, k);
            // A split power walks its base's factors once more.
            const Atom a = n.atom;
            // kids[0] is the product's own cost, and the second walk re-enters only its factors,
            // hence one less. For (x*y)^2 the walk visits pow, mul, x, y and 2 (5 visits), then x
            // and y again, so the cost is 7.
            if (a.is_pow() && a.base().is_mul() && a.exp().is_num() && a.exp().num() >= 2) s = sat_add(s, n.kids[0] - 1);
            return s;
        },
        &memo);
}

}  // namespace

// An index past the table yields an empty view rather than reading out of bounds.
std::string_view family_name(Family f) { return f < kNames.size() ? kNames[f] : std::string_view(); }

// Same bound check, with kKindNone for an out-of-range family.
std::uint8_t kernel_kind(Family f) { return f < kKinds.size() ? kKinds[f] : kKindNone; }

// Exact, case-sensitive match against the six names; any other name, acoth included, gives
// kNoFamily.
Family inv_fun(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) return static_cast<Family>(i);
    return kNoFamily;
}

// Normalising alone can already show zero; collecting like terms is the second try, run only when
// the first does not give 0.
bool is_zero_atom(AtomArena& arena, Atom t) {
    const Atom n = normalize(arena, t);
    return n.is_num(0) || collect(arena, n).is_num(0);
}

// Codes: 0 means the pair cancels with no condition checked, 1 that v must be a rational constant
// with |v| <= 3/2, 2 that it must be a rational constant >= 0, and 255 that the pair is not
// listed. 3/2 stays below pi/2, where atan(tan v) = v, and acosh(cosh v) = v holds for v >= 0.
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

// Any code other than 0, 1 and 2, the 255 of an unlisted pair included, is refused. For 1 and 2, v
// must be constant in x and a rational n/d with d > 0. With code 1, v = 3/2 gives 2·3 = 6 <= 3·2 =
// 6 and passes, while v = -8/5 gives 16 > 15 and fails.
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

// Rewrites f bottom-up, replacing each listed outer(inner(v)) whose guard holds by v. A child's
// rewrite is seen by its parent, so atan(tan(log(exp(1)))) first becomes atan(tan(1)) and then 1,
// since 2·1 <= 3·1. Nodes left unvisited because the budget ran out stay as they are.
std::optional<Atom> cancel_compositions(AtomArena& arena, Atom f, Symbol x, unsigned& budget) {
    // Nothing for a node that did not change; each node entered costs a unit.
    struct Cancel {
        AtomArena& arena;
        Symbol x;
        unsigned& budget;
        bool known(Atom a, std::optional<Atom>& out) {
            out = std::nullopt;
            // Once the budget is spent, every further node is reported as known with no rewrite,
            // so the walk stops descending and leaves the rest of f unchanged.
            if (budget == 0) return true;
            --budget;
            // Numbers, variables and calls without arguments cannot hold a composition and end the
            // descent here.
            return a.is_num() || a.is_var() || (a.is_fun() && a.args().empty());
        }
        std::optional<Atom> leave(const traverse::Node<std::optional<Atom>>& n) {
            const Atom a = n.atom;
            std::vector<Atom> kids(a.args().begin(), a.args().end());
            bool changed = false;
            for (std::size_t i = 0; i < kids.size(); ++i) {
                // n.kids[i] holds a value only when that child was rewritten; unchanged children
                // keep the original argument.
                if (n.kids[i]) {
                    kids[i] = *n.kids[i];
                    changed = true;
                }
            }
            // The check uses the possibly rewritten child, so a cancellation below can expose one
            // here.
            if (a.is_fun() && kids.size() == 1 && is_call1(kids[0])) {
                const Atom inner = kids[0];
                const std::uint8_t code = cancel_guard(a.name().name(), inner.name().name());
                // On success the whole node is replaced by the inner argument, dropping both
                // calls.
                if (code != 255 && guard_certified(code, inner.args()[0], x)) return inner.args()[0];
            }
            if (!changed) return std::nullopt;
            return traverse::rebuild(arena, a, kids);
        }
    } cancel{arena, x, budget};
    return traverse::post_order<std::optional<Atom>>(f, cancel);
}

// Returns the total exponent of x as an unreduced p/q when t is x under a chain of sqrt calls and
// powers with rational exponents and positive denominators. For sqrt(x^3)^(2/5), the steps are
// 2/5, 1/2 and 3/1 from the outside in, and their product gives p = 6, q = 10. x alone gives 1/1.
// Any other node in the chain, or a product that overflows, gives nothing.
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

// Integrates term by term. A term constant in x becomes t·x. A term whose factors are constants
// and powers of x, with summed exponent p/q, becomes x^((p+q)/q) divided by (p+q)/q, or log(x)
// times the constants when p/q = -1. Any other term goes to sub_integral, and a single result that
// still holds an integral makes the whole answer nothing.
std::optional<Atom> integrate_expanded_terms(AtomArena& arena, Atom h, Symbol x) {
    const Atom xv = arena.var(x);
    std::vector<Atom> parts;
    // A non-sum h is treated as a one-term sum.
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
                // Adds p/q + pi/qi as (p·qi + pi·q)/(q·qi); x·sqrt(x) gives 1/1 + 1/2 = 3/2.
                // Overflow, or a denominator outside 1..16, sends the term to sub_integral
                // instead.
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
                // A factor that depends on x but is no power of x also sends the term to
                // sub_integral.
                by_pass = true;
                break;
            }
        }
        if (!by_pass && power && power->second > 0) {
            const auto [p, q] = *power;
            std::int64_t m = 0;
            // m = p + q is the numerator of the new exponent (p+q)/q. Continuing the example, 3/2
            // gives m = 5, so x^(5/2)·(5/2)^-1 times the constants.
            if (__builtin_add_overflow(p, q, &m)) return std::nullopt;
            // m = 0 means the exponent was -1, so x^-1 integrates to log(x); for example, 2/x
            // becomes 2·log(x).
            if (m == 0) {
                constants.push_back(arena.fun("log", {xv}));
            } else {
                const Atom e = rat_atom(arena, m, q);
                Atom recip;
                // An exponent of 1 needs no divisor. An integer exponent n uses the rational 1/n,
                // so x integrates to x^2·1/2. A fractional exponent is divided as e^-1.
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
            parts.push_back(normalize(arena, arena.mul(constants)));
            continue;
        }
        const Atom r = sub_integral(arena, t, x);
        if (contains_integral(r)) return std::nullopt;
        parts.push_back(r);
    }
    return normalize(arena, arena.add(parts));
}

namespace {

// The family's kernel with p in place of the square of its argument.
Atom kernel_with(AtomArena& arena, Family f, Atom p) {
    ZELK_ASSERT(f < kNames.size(), "kernel of an unknown family");
    // atan and asinh give 1 + p, acosh gives p - 1, and asin, acos and atanh give 1 - p.
    switch (f) {
        case kAtan:
        case kAsinh: return normalize(arena, arena.add({arena.num(1), p}));
        case kAcosh: return normalize(arena, arena.add({arena.num(-1), p}));
        default: return normalize(arena, arena.add({arena.num(1), arena.mul({arena.num(-1), p})}));
    }
}

// Expanded, powers of products split, normalised, like terms collected.
Atom prepare(AtomArena& arena, Atom t) {
    std::uint64_t counter = 0;
    // The expansion replaces t only when it succeeds and differs from t; expand_rec's counter is
    // local and discarded.
    if (auto e = expand::expand_rec(arena, t, counter); e && *e != t) t = *e;
    // Power splitting gets its own kVisitBudget, so a large t may be split only in part.
    unsigned budget = kVisitBudget;
    return collect(arena, normalize(arena, flatten_powers(arena, t, budget)));
}

}  // namespace

// Builds the family's kernel in a²x²: atan with a = 3 gives 1 + 9x², and acosh gives 9x² - 1. The
// second field is -1 for acosh and 1 otherwise.
KernelSum kernel_sum(AtomArena& arena, Family f, Atom a, Symbol x) {
    const Atom two = arena.num(2);
    const Atom p = arena.mul({arena.pow(a, two), arena.pow(arena.var(x), two)});
    return {kernel_with(arena, f, p), f == kAcosh ? -1 : 1};
}

// The same kernel in v²; asin gives 1 - v².
Atom family_kernel_of_u(AtomArena& arena, Family f, Atom v) { return kernel_with(arena, f, arena.pow(v, arena.num(2))); }

// Takes s as w at x = 0, negated when d is not 1, and accepts it only if s is nonzero and w - s·k
// is zero, so w = s·k. Example: with w = 4x² - 4, k = x² - 1 and d = -1, w(0) = -4 gives s = 4 and
// w - 4k = 0, so 4 is returned. With d = 1, s = -4 leaves 8x² - 8 and gives nothing.
std::optional<Atom> radicand_normalization(AtomArena& arena, Atom w, Atom k, int d, Symbol x) {
    Atom s = normalize(arena, replace_symbol(arena, w, x, arena.num(0)));
    if (d != 1) s = normalize(arena, arena.mul({arena.num(-1), s}));
    if (is_zero_atom(arena, s)) return std::nullopt;
    if (!is_zero_atom(arena, arena.add({w, arena.mul({arena.num(-1), s, k})}))) return std::nullopt;
    return s;
}

// Like radicand_normalization, but s is the ratio w(point)/k(point), tried at c and then at 0,
// with both sides prepared first. A point where k is zero, or where w still depends on x, is
// skipped and the next point is tried. Example: w = 9 - 9x², k = 1 - x², c = 2: w(2) = -27, k(2) =
// -3, so s = 9, and w - 9k collects to 0.
std::optional<Atom> radicand_scale(AtomArena& arena, Atom w, Atom k, Atom c, Symbol x) {
    const Atom w1 = prepare(arena, w), k1 = prepare(arena, k);
    for (Atom point : {c, arena.num(0)}) {
        const Atom wt = prepare(arena, replace_symbol(arena, w1, x, point));
        const Atom kt = prepare(arena, replace_symbol(arena, k1, x, point));
        if (!is_constant(wt, x) || is_zero_atom(arena, kt)) continue;
        const Atom s = normalize(arena, arena.mul({wt, inv(arena, kt)}));
        if (is_zero_atom(arena, s)) continue;
        // The remainder w - s·k is prepared and normalised, and collected once more if it is not
        // already a plain 0, before s is accepted.
        const Atom rest = normalize(arena, prepare(arena, arena.add({w1, arena.mul({arena.num(-1), s, k1})})));
        if (rest.is_num(0) || collect(arena, rest).is_num(0)) return s;
    }
    return std::nullopt;
}

// A value that is not a rational pair is taken as positive. Otherwise the result is true exactly
// when n > 0 and d > 0, or n <= 0 and d <= 0: 3/2 and -3/-2 give true, while 3/-2 and 0/1 give
// false.
bool sqrt_norm_positive(Atom s) {
    auto r = rules::rat_of(s);
    if (!r) return true;
    return (r->first > 0) != (r->second <= 0);
}

// Matches t against A + m·F(u), with F one of the six families, and returns u, A, the family and
// m; any other shape gives the empty match. Example: 1 + (4 + 3·atan(2x)) descends through both
// sums, gathering 1 and 4 into A = 5, and ends at the product with m = 3 and u = 2x.
InvMatch match_inv_base(AtomArena& arena, Atom t, Symbol x) {
    // Down nested sums, one non-constant term at a time; the constant terms
    // of every level make up A.
    std::vector<Atom> shift;
    auto a_of = [&] { return shift.empty() ? arena.num(0) : normalize(arena, arena.add(shift)); };
    for (Atom cur = t;;) {
        if (is_call1(cur)) {
            const Family f = inv_fun(cur.name().name());
            // A bare call outside the families ends the match.
            if (f == kNoFamily) return {};
            return {cur.args()[0], a_of(), f, arena.num(1)};
        }
        if (cur.is_add()) {
            std::optional<Atom> varying;
            for (Atom term : cur.args()) {
                if (is_constant(term, x)) {
                    shift.push_back(term);
                } else if (varying) {
                    // A second term that depends on x means the sum is not a single shifted call.
                    return {};
                } else {
                    varying = term;
                }
            }
            // A sum with no x-dependent term holds no call to match.
            if (!varying) return {};
            cur = *varying;
            continue;
        }
        if (!cur.is_mul()) return {};
        std::vector<Atom> scale;
        std::optional<Atom> call;
        for (Atom factor : cur.args()) {
            const bool family_call = is_call1(factor) && inv_fun(factor.name().name()) != kNoFamily;
            // Any one-argument call outside the families rejects the product, even a constant one,
            // so sqrt(2)·asin(x) gives the empty match.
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
        const Atom m = scale.empty() ? arena.num(1) : normalize(arena, arena.mul(scale));
        // A product carries no shift of its own.
        return {call->args()[0], a_of(), inv_fun(call->name().name()), m};
    }
}

// Reads the denominator side. sqrt(u)^-1 and u^(-1/2) give u with kKindSqrt, and u^-1 gives u with
// kKindRecip. Any other power gives its base with kKindNone, and a non-power gives t itself with
// kKindNone.
KernelMatch match_kernel(Atom t) {
    if (!t.is_pow()) return {t, kKindNone};
    const Atom b = t.base(), r = t.exp();
    if (is_call1(b, "sqrt") && r.is_num(-1)) return {b.args()[0], kKindSqrt};
    const auto q = rules::rat_of(r);
    if (q == rules::RatPair{-1, 1}) return {b, kKindRecip};
    if (q == rules::RatPair{-1, 2}) return {b, kKindSqrt};
    return {b, kKindNone};
}

// Accepts outer(inner(u)) only for the listed pairs, with u linear in x and a nonzero slope, and
// returns t with that slope: atan(tan(3x + 1)) gives 3 and atan(cot(2x)) gives -2. Unlike
// cancel_guard's list, acosh/cosh is absent, acoth/tanh and atan/cot are present, and no condition
// on u is checked.
std::optional<std::pair<Atom, Atom>> match_affine_kernel(AtomArena& arena, Atom t, Symbol x) {
    if (!is_call1(t) || !is_call1(t.args()[0])) return std::nullopt;
    const Atom inner = t.args()[0];
    const std::string_view o = t.name().name(), i = inner.name().name();
    constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"log", "exp"}, {"atan", "tan"}, {"atanh", "tanh"}, {"asinh", "sinh"}, {"acoth", "coth"}, {"acoth", "tanh"},
        {"atan", "cot"},
    };
    bool known = false;
    for (const auto& [po, pi] : kPairs) known = known || (po == o && pi == i);
    if (!known) return std::nullopt;
    auto lf = linear_form(arena, inner.args()[0], x);
    if (!lf || is_zero_atom(arena, lf->a)) return std::nullopt;
    // atan(cot(u)) = pi/2 - u between the poles of cot: slope -a
    if (i == "cot") return std::pair{t, normalize(arena, arena.mul({arena.num(-1), lf->a}))};
    return std::pair{t, lf->a};
}

// Degree of t in x as a polynomial, or nothing when t is not one or the degree overflows. Example:
// for (x² + 1)³·x, x² has degree 2, the sum max(2, 0) = 2, the cube 6, and the product 6 + 1 = 7.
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
                // Sums, products and integer powers are entered.
                return false;
            }
            return true;
        }
        Deg leave(const traverse::Node<Deg>& n) {
            const Atom a = n.atom;
            if (a.is_pow()) {
                std::uint64_t r = 0;
                // A power multiplies its base's degree by the exponent; the exponent child's own
                // degree is ignored.
                if (!n.kids[0] || __builtin_mul_overflow(*n.kids[0], static_cast<std::uint64_t>(a.exp().num()), &r))
                    return std::nullopt;
                return r;
            }
            std::uint64_t r = 0;
            for (const Deg& k : n.kids) {
                if (!k) return std::nullopt;
                // Sums take the largest degree of their terms; products add the degrees of their
                // factors.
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

// Replaces each (f1·…·fn)^k, with k a number >= 2, by f1^k·…·fn^k, the factors flattened in turn,
// so (x·y)^3 becomes x^3·y^3. budget counts nodes entered and is decreased in place.
Atom flatten_powers(AtomArena& arena, Atom t, unsigned& budget) {
    // The split of a product's power walks the factors a second time. That
    // second walk repeats the first, so its result is the first one's
    // whenever the budget covers its full cost; only a budget that runs out
    // inside it needs the walk itself.
    struct Flatten {
        AtomArena& arena;
        unsigned& budget;
        // The memo shared by every full_flatten_cost call of this walk.
        traverse::Memo<std::uint64_t> costs;
        bool known(Atom a, Atom& out) {
            out = a;
            // With the budget spent, a node is returned as it is and not entered.
            if (budget == 0) return true;
            --budget;
            return a.is_num() || a.is_var();
        }
        Atom leave(const traverse::Node<Atom>& n) {
            const Atom a = n.atom;
            // The exponent test uses the flattened exponent; the product test uses the original
            // base.
            if (!(a.is_pow() && a.base().is_mul() && n.kids[1].is_num() && n.kids[1].num() >= 2))
                return traverse::rebuild(arena, a, n.kids);
            const Atom flat = n.kids[0];
            std::vector<Atom> parts;
            parts.reserve(a.base().args().size());
            for (std::size_t i = 0; i < a.base().args().size(); ++i) {
                const Atom factor = a.base().args()[i];
                Atom g = factor;
                // With no budget left, the factor is kept raw. When the full cost of flattening it
                // fits, that cost is charged and the factor's result from the first walk, in flat,
                // is reused. Otherwise a fresh walk spends what remains and may stop partway.
                if (budget > 0) {
                    const std::uint64_t cost = full_flatten_cost(factor, costs);
                    if (cost <= budget) {
                        budget -= static_cast<unsigned>(cost);
                        g = flat.args()[i];
                    } else {
                        g = flatten_powers(arena, factor, budget);
                    }
                }
                // Each factor is raised to the flattened exponent, and the product is built
                // without normalising.
                parts.push_back(arena.pow(g, n.kids[1]));
            }
            return arena.mul(parts);
        }
    } flatten{arena, budget, {}};
    return traverse::post_order<Atom>(t, flatten);
}

}  // namespace zelk_calc::integral::inverse_trig
