/*
 * Integrates products and quotients of powers of sin, cos, tan, cot, sec and csc of one linear
 * argument by writing them through a single kernel K, sin(u) or cos(u). match_k1 reads the
 * integrand as constants times a sum of kernel powers over one (A + B*K)^n, and kernel_path splits
 * each term into pieces, by binomial expansion of K = (q - A)/B or by peel's partial fractions,
 * before handing the sum back to integrate_raw. The counter KERNEL_WORK, reset by by_kernels and
 * raised by bump_work, bounds the pieces built in one call. When the kernel path declines, the
 * tan-sec family routes, parity and then integrate_fraction_powers are tried in that order.
 */
#include "calc/integral/trig_kernel.hpp"

#include <limits>
#include <map>
#include <span>

#include "atom/normalize.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/tan_continuity.hpp"
#include "calc/integral/trig_kernel_util.hpp"

namespace zelk_calc::integral::trig_kernel {

using namespace trig_util;

// C(n, k) as an int64, or nothing for k outside 0..n or a value past the int64 maximum. The
// symmetry step makes C(10, 8) run as C(10, 2): c = 10, then 10*9/2 = 45.
std::optional<std::int64_t> binomial(std::int64_t n, std::int64_t k) {
    if (k < 0 || n < 0 || k > n) return std::nullopt;
    if (k > n - k) k = n - k;
    // C(n, i) = C(n, i - 1) * (n - i + 1) / i is exact at every step, and
    // the running values grow up to i = k <= n/2: each one is checked.
    __extension__ typedef __int128 i128;
    i128 c = 1;
    for (std::int64_t i = 1; i <= k; ++i) {
        c = c * static_cast<i128>(n - i + 1) / i;
        if (c > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    }
    return static_cast<std::int64_t>(c);
}

// (p, q) with the function equal to sin^p*cos^q, so tan = sin^1*cos^-1 gives (1, -1). Any other
// name gives nothing, and match_trig_pow uses that as its name test.
std::optional<std::pair<int, int>> trig_pair(std::string_view name) {
    if (name == "sin") return std::pair{1, 0};
    if (name == "cos") return std::pair{0, 1};
    if (name == "tan") return std::pair{1, -1};
    if (name == "cot") return std::pair{-1, 1};
    if (name == "sec") return std::pair{0, -1};
    if (name == "csc") return std::pair{-1, 0};
    return std::nullopt;
}

// fn(arg)^k for fn one of the six names and k a number node within plus or minus kMaxPower; a bare
// call counts as power 1.
std::optional<TrigPow> match_trig_pow(Atom a) {
    std::int64_t k = 1;
    Atom fn = a;
    if (a.is_pow()) {
        if (!a.exp().is_num()) return std::nullopt;
        k = a.exp().num();
        fn = a.base();
    }
    if (!fn.is_fun() || fn.args().size() != 1) return std::nullopt;
    const std::string_view name = fn.name().name();
    if (name.size() != 3 || !trig_pair(name)) return std::nullopt;
    if (k < -kMaxPower || k > kMaxPower) return std::nullopt;
    return TrigPow{name, fn.args()[0], k};
}

namespace {

// The power of the kernel a matched factor stands for, when it is of the
// pure kind asked for (sin, csc for the sine; cos, sec for the cosine).
std::optional<std::int64_t> kernel_power(const TrigPow& t, bool is_sin) {
    const auto [p, q] = *trig_pair(t.name);
    // The sine kind needs no cosine part (q == 0), so csc(u)^3 as a sine power is -1*3 = -3; an
    // overflowing product gives nothing.
    if (is_sin ? q != 0 : p != 0) return std::nullopt;
    return mul_i64(is_sin ? p : q, t.power);
}

// The pure kind of a matched factor: true for sine, false for cosine.
std::optional<bool> pure_kind(const TrigPow& t) {
    const auto [p, q] = *trig_pair(t.name);
    // tan and cot carry both kernels and have no pure kind.
    if (q == 0) return true;
    if (p == 0) return false;
    return std::nullopt;
}

// b^k as the kernel path writes it: 1, b itself, or the raw power.
Atom small_pow(AtomArena& arena, Atom b, std::int64_t k) {
    if (k == 0) return arena.num(1);
    if (k == 1) return b;
    return arena.pow(b, arena.num(k));
}

// The running state of match_k1.
struct K1State {
    std::optional<Atom> arg;
    bool sine_seen = false;
    bool cosine_seen = false;
};

// The kind shared by the trigonometric factors of the x-dependent terms of
// a sum, all at the kernel argument (set by the first one seen).
std::optional<bool> sum_kind(AtomArena& arena, Atom sum, Symbol x, K1State& st) {
    // st is shared by the whole match_k1 call, so every sum and single factor must agree on one
    // argument.
    std::optional<bool> kind;
    for (Atom term : sum.args()) {
        if (is_constant(term, x)) continue;
        for (Atom factor : factors_of(term)) {
            if (is_constant(factor, x)) continue;
            const std::optional<TrigPow> t = match_trig_pow(factor);
            if (!t) return std::nullopt;
            const std::optional<bool> k = pure_kind(*t);
            if (!k || (kind && *kind != *k)) return std::nullopt;
            kind = k;
            const Atom arg = normalize(arena, t->arg);
            if (st.arg && *st.arg != arg) return std::nullopt;
            st.arg = arg;
        }
    }
    // Only a sum with an x-dependent trigonometric factor marks a kind; a sum without one returns
    // nothing, which both callers reject.
    if (kind) (*kind ? st.sine_seen : st.cosine_seen) = true;
    return kind;
}

bool bump_work(std::size_t pieces) {
    // Saturating add: past the uint64 maximum the counter stays there instead of wrapping, so
    // every later call reports false until by_kernels resets it.
    const std::uint64_t step = static_cast<std::uint64_t>(pieces) + 1;
    KERNEL_WORK = step > std::numeric_limits<std::uint64_t>::max() - KERNEL_WORK ? std::numeric_limits<std::uint64_t>::max()
                                                                                   : KERNEL_WORK + step;
    return KERNEL_WORK <= kKernelWorkLimit;
}

// The kernel path: the rewritten integrand integrated again.
std::optional<Atom> kernel_path(AtomArena& arena, Atom f, Symbol x) {
    // The match stands for constants * sum c*K^power / q^n with q = A + B*K.
    const std::optional<K1Match> m = match_k1(arena, f, x);
    if (!m) return std::nullopt;
    const Atom kernel = arena.fun(m->is_sin ? "sin" : "cos", {m->kernel_arg});
    const Atom big_a = m->den_const, big_b = m->den_coeff;
    const Atom q = normalize(arena, arena.add({big_a, arena.mul({big_b, kernel})}));
    const std::int64_t n = m->den_power;
    std::vector<Atom> pieces;
    for (const auto& [c, power] : m->terms) {
        // A negative power is c/(K^-power*q^n), which peel splits into partial fractions.
        if (power < 0) {
            if (!peel(arena, c, -power, n, big_a, big_b, kernel, q, pieces)) return std::nullopt;
            continue;
        }
        // K^m = B^-m * sum_j C(m, j) (-A)^(m-j) q^j, each q^j over q^n.
        const Atom bm = arena.pow(big_b, arena.num(-power));
        // For K/(A + B*K) with coefficient c (power 1, n 1): j = 0 gives the piece -(c*A/B)/q, and
        // j = 1 gives e = 0 and the piece c/B, so K/q = 1/B - (A/B)/q.
        for (std::int64_t j = 0; j <= power; ++j) {
            if (!bump_work(pieces.size())) return std::nullopt;
            const std::optional<std::int64_t> cmj = binomial(power, j);
            if (!cmj) return std::nullopt;
            std::vector<Atom> t_factors = {c, arena.num(*cmj), small_pow(arena, big_a, power - j), bm};
            if ((power - j) % 2 != 0) t_factors.push_back(arena.num(-1));
            const Atom t = normalize(arena, arena.mul(t_factors));
            const std::int64_t e = j - n;
            if (e < 0) {
                pieces.push_back(normalize(arena, arena.mul({t, arena.pow(q, arena.num(e))})));
                continue;
            }
            // A nonnegative power of q is expanded back into powers of K, so pieces only keep q in
            // a denominator.
            for (std::int64_t i = 0; i <= e; ++i) {
                const std::optional<std::int64_t> cei = binomial(e, i);
                if (!cei) return std::nullopt;
                const Atom coeff = normalize(arena, arena.mul({t, arena.num(*cei), small_pow(arena, big_a, e - i),
                                                          small_pow(arena, big_b, i)}));
                pieces.push_back(normalize(arena, arena.mul({coeff, small_pow(arena, kernel, i)})));
            }
        }
    }
    if (pieces.empty()) return std::nullopt;
    std::vector<Atom> product = m->constants;
    product.push_back(arena.add(pieces));
    const Atom g = normalize(arena, arena.mul(product));
    // g equal to f means nothing was split; the node bound keeps the recursive integrate_raw call
    // from taking ever larger inputs.
    if (g == f || node_count(g) > kMaxRewrittenNodes) return std::nullopt;
    const Atom r = integrate_raw(arena, g, x, IntegrateCall::stage());
    // A result that still holds an unevaluated integral counts as a decline.
    if (contains_integral(r)) return std::nullopt;
    return r;
}

}  // namespace

// A sum term as (coefficient, kernel power): an x-free term has power 0; otherwise the term has
// exactly one x-dependent factor, a power of sin or csc (is_sin) or of cos or sec at kernel_arg.
// For the sine, 3*csc(u)^2 gives (3, -2).
std::optional<std::pair<Atom, std::int64_t>> term_as_kernel_power(AtomArena& arena, Atom term, bool is_sin,
                                                                   Atom kernel_arg, Symbol x) {
    if (is_constant(term, x)) return std::pair{term, std::int64_t{0}};
    std::vector<Atom> coeff;
    std::optional<std::int64_t> power;
    for (Atom factor : factors_of(term)) {
        if (is_constant(factor, x)) {
            coeff.push_back(factor);
            continue;
        }
        if (power) return std::nullopt;
        const std::optional<TrigPow> t = match_trig_pow(factor);
        if (!t || normalize(arena, t->arg) != kernel_arg) return std::nullopt;
        power = kernel_power(*t, is_sin);
        if (!power) return std::nullopt;
    }
    if (!power) return std::nullopt;
    const Atom c = coeff.empty() ? arena.num(1) : normalize(arena, arena.mul(coeff));
    return std::pair{c, *power};
}

// At most one numerator sum or positive power of a sum fills entries, at most one negative power
// of a sum becomes the denominator, and each single trigonometric factor adds its kernel power to
// e_total.
std::optional<K1Match> match_k1(AtomArena& arena, Atom f, Symbol x) {
    K1Match m;
    K1State st;
    std::vector<std::pair<Atom, std::int64_t>> entries;
    std::int64_t e_total = 0;
    bool has_den = false;
    // Every term of a sum as (coefficient, power) of the kernel.
    auto kernel_terms = [&](Atom sum, bool is_sin) -> std::optional<std::vector<std::pair<Atom, std::int64_t>>> {
        std::vector<std::pair<Atom, std::int64_t>> out;
        for (Atom term : sum.args()) {
            auto cp = term_as_kernel_power(arena, term, is_sin, *st.arg, x);
            if (!cp) return std::nullopt;
            out.push_back(*cp);
        }
        return out;
    };
    for (Atom factor : split_factors(arena, f)) {
        if (is_constant(factor, x)) {
            m.constants.push_back(factor);
            continue;
        }
        if (factor.is_add()) {
            if (!entries.empty()) return std::nullopt;
            const std::optional<bool> kind = sum_kind(arena, factor, x, st);
            if (!kind) return std::nullopt;
            auto terms = kernel_terms(factor, *kind);
            if (!terms) return std::nullopt;
            entries = std::move(*terms);
            continue;
        }
        if (factor.is_pow() && factor.base().is_add() && factor.exp().is_num() && factor.exp().num() != 0 &&
            factor.exp().num() >= -kMaxPower && factor.exp().num() <= kMaxPower) {
            const std::int64_t k = factor.exp().num();
            const std::optional<bool> kind = sum_kind(arena, factor.base(), x, st);
            if (!kind) return std::nullopt;
            auto terms = kernel_terms(factor.base(), *kind);
            if (!terms) return std::nullopt;
            std::map<std::int64_t, std::vector<Atom>> groups;
            for (const auto& [c, p] : *terms) groups[p].push_back(c);
            // The base must be K^e0*(A + B*K): exactly two kernel powers, consecutive. For 1 +
            // csc(u) the powers are -1 and 0, so e0 = -1, A = 1, B = 1, and (1 + csc(u))^-1 = K*(1
            // + K)^-1, adding shift 1 to e_total.
            if (groups.size() != 2) return std::nullopt;
            const std::int64_t e0 = groups.begin()->first;
            if (std::next(groups.begin())->first != e0 + 1) return std::nullopt;
            const Atom big_a = normalize(arena, arena.add(groups.begin()->second));
            const Atom big_b = normalize(arena, arena.add(std::next(groups.begin())->second));
            if (big_a.is_num(0) || big_b.is_num(0)) return std::nullopt;
            const std::optional<std::int64_t> shift = mul_i64(e0, k);
            if (!shift) return std::nullopt;
            // A negative exponent makes this base the single denominator q^n, with n = -k.
            if (k < 0) {
                if (has_den) return std::nullopt;
                const std::optional<std::int64_t> e = add_i64(e_total, *shift);
                if (!e) return std::nullopt;
                e_total = *e;
                has_den = true;
                m.den_const = big_a;
                m.den_coeff = big_b;
                m.den_power = -k;
                continue;
            }
            if (!entries.empty()) return std::nullopt;
            // A positive exponent is expanded: C(k, j)*A^(k-j)*B^j at kernel power shift + j.
            for (std::int64_t j = 0; j <= k; ++j) {
                const std::optional<std::int64_t> ckj = binomial(k, j);
                if (!ckj) return std::nullopt;
                const Atom c = normalize(arena, arena.mul({arena.num(*ckj), small_pow(arena, big_a, k - j),
                                                      small_pow(arena, big_b, j)}));
                entries.emplace_back(c, *shift + j);
            }
            continue;
        }
        const std::optional<TrigPow> t = match_trig_pow(factor);
        if (!t) return std::nullopt;
        const std::optional<bool> kind = pure_kind(*t);
        if (!kind) return std::nullopt;
        const Atom arg = normalize(arena, t->arg);
        if (st.arg && *st.arg != arg) return std::nullopt;
        st.arg = arg;
        (*kind ? st.sine_seen : st.cosine_seen) = true;
        const std::optional<std::int64_t> p = kernel_power(*t, *kind);
        if (!p) return std::nullopt;
        const std::optional<std::int64_t> e = add_i64(e_total, *p);
        if (!e) return std::nullopt;
        e_total = *e;
    }
    // The match needs exactly one kernel kind, a denominator and an argument linear in x with a
    // nonzero slope.
    if (st.sine_seen == st.cosine_seen || !has_den || !st.arg) return std::nullopt;
    const std::optional<LinearForm> lf = linear_form(arena, *st.arg, x);
    if (!lf || normalize(arena, lf->a).is_num(0)) return std::nullopt;
    // With no numerator sum the numerator is 1 at power 0, shifted below by e_total.
    if (entries.empty()) entries.emplace_back(arena.num(1), 0);
    std::map<std::int64_t, std::vector<Atom>> groups;
    for (const auto& [c, p] : entries) {
        const std::optional<std::int64_t> power = add_i64(p, e_total);
        if (!power) return std::nullopt;
        groups[*power].push_back(c);
    }
    bool all_zero = true;
    for (auto& [p, cs] : groups) {
        m.terms.emplace_back(normalize(arena, arena.add(cs)), p);
        all_zero = all_zero && p == 0;
    }
    // If every grouped power is zero the integrand is only c/q^n, and kernel_path would rebuild f
    // unchanged.
    if (all_zero) return std::nullopt;
    m.kernel_arg = *st.arg;
    m.is_sin = st.sine_seen;
    return m;
}

// Appends pieces whose sum is p/(K^m*q^a). Each step recurses on a - 1 for the 1/K part and loops
// on m - 1 for the 1/q part, so every branch ends when a or m reaches zero. For m = 1, a = 1 the
// pieces are (p/A)*csc(u) (sine kernel) and -(p*B/A)/q.
bool peel(AtomArena& arena, Atom p, std::int64_t m, std::int64_t a, Atom big_a, Atom big_b, Atom kernel, Atom q,
          std::vector<Atom>& pieces) {
    // 1/(K*q) = (1/A)/K - (B/A)/q, until one exponent is spent.
    while (true) {
        // The branch count grows quickly with a and m, so both the bound on a + m and the shared
        // work budget end the split.
        if (a + m > kMaxPeel) return false;
        if (!bump_work(pieces.size())) return false;
        if (a == 0) {
            // a == 0 leaves 1/K^m, written as sec^m for the cosine kernel and csc^m for the sine.
            const Atom w = arena.fun(kernel.name().name() == "cos" ? "sec" : "csc", {kernel.args()[0]});
            pieces.push_back(normalize(arena, arena.mul({p, small_pow(arena, w, m)})));
            return true;
        }
        if (m == 0) {
            pieces.push_back(normalize(arena, arena.mul({p, arena.pow(q, arena.num(-a))})));
            return true;
        }
        const Atom ia = reciprocal(arena, big_a);
        if (!peel(arena, normalize(arena, arena.mul({p, ia})), m, a - 1, big_a, big_b, kernel, q, pieces)) return false;
        p = normalize(arena, arena.mul({p, arena.num(-1), big_b, ia}));
        m -= 1;
    }
}

namespace {

std::optional<Atom> by_kernels(AtomArena& arena, Atom f, Symbol x) {
    // The budget is reset once per top-level call and shared by every route tried below.
    KERNEL_WORK = 0;
    if (is_constant(f, x) || node_count(f) > kMaxNodes) return std::nullopt;
    if (auto r = kernel_path(arena, f, x)) return r;
    if (auto r = try_tan_sec_family(arena, f, x, 0)) return r;
    if (auto r = try_tan_sec_family(arena, f, x, 1)) return r;
    return integrate_by_parity(arena, f, x);
}

}  // namespace

std::optional<Atom> integrate_trig_kernel(AtomArena& arena, Atom f, Symbol x) {
    auto r = by_kernels(arena, f, x);
    // integrate_fraction_powers runs only when every kernel route declined, and its result is
    // returned as it stands.
    if (!r) return integrate_fraction_powers(arena, f, x);
    // the t = tan(u) kernel leaves atan(c*tan(u)), which jumps at its poles
    return continuous_tan_atans(arena, *r, x);
}

}  // namespace zelk_calc::integral::trig_kernel
