/*
 * Integrates rational integrands whose denominator is a power of one linear or quadratic sum, or a
 * product of powers of two distinct linear sums, working on atoms so coefficients may hold other
 * symbols. match_denom_pow and read_two_linear read f into constants, a monomial list for the
 * numerator and the denominator factors. Bare powers of x are folded into the numerator by
 * shifting its powers. term_as_monomial, poly_coeffs_small and expand_terms supply the polynomial
 * pieces under caps of power 8, exponent 20 and 400 products. The linear case substitutes u, the
 * quadratic case runs reduction recurrences through a memo, and the two-linear case builds partial
 * fractions with pf_coeff and hands them to integrate_raw.
 */
#include "calc/integral/quad_power.hpp"

#include <map>
#include <span>

#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::quad_power {

namespace {

// Highest power of x that a numerator monomial, an expanded product or a combined two-linear
// denominator power may reach.
constexpr std::uint64_t kMaxPower = 8;
// Bound on the magnitude of a numeric exponent that match_denom_pow accepts, for the denominator
// power and for an expanded numerator power alike.
constexpr std::int64_t kMaxExponent = 20;
// Cap on the products one multiplication step of expand_terms may form; the count restarts at
// every step.
constexpr std::size_t kMaxProducts = 400;

using zelk_atom::normalize::normalize;

// Zero by the normal form, or once like terms are collected.
bool is_zero(AtomArena& arena, Atom a) {
    Atom n = normalize(arena, a);
    return n.is_num(0) || terms::collect_terms(arena, n).is_num(0);
}

// The product of the constants and `body`, normalised.
Atom times_constants(AtomArena& arena, const std::vector<Atom>& constants, Atom body) {
    std::vector<Atom> fs(constants);
    fs.push_back(body);
    return normalize(arena, arena.mul(fs));
}

// Left unnormalised, because callers normalise the whole product in times_constants afterwards.
Atom raw_sum(AtomArena& arena, const std::vector<Atom>& terms) { return arena.add(terms); }

// Adds m to every power; nothing on overflow or past the degree cap.
bool shift_powers(Monomials& ms, std::uint64_t m) {
    // On a false return, earlier entries are already shifted, so callers discard the list and
    // decline.
    for (auto& [p, c] : ms) {
        if (__builtin_add_overflow(p, m, &p) || p > kMaxPower) return false;
    }
    return true;
}

// Gives 0 for an empty list.
std::uint64_t max_power(const Monomials& ms) {
    std::uint64_t n = 0;
    for (const auto& [p, c] : ms) n = std::max(n, p);
    return n;
}

// Hands Q^-1 to the general integrator as a stage call. An answer that still holds an unevaluated
// integral counts as a decline, so the reduction recurrences only start from a closed form.
std::optional<Atom> integrate_reciprocal(AtomArena& arena, Atom q, Symbol x) {
    Atom r = integrate_raw(arena, arena.pow(q, arena.num(-1)), x, IntegrateCall::stage());
    if (contains_integral(r)) return std::nullopt;
    return r;
}

}  // namespace

// A constant term gives power 0 with t itself as the coefficient. Otherwise exactly one factor may
// carry x, as x or as x^e with e a nonnegative numeral, and every other factor must be constant.
// The normalised product of those constants is the coefficient. Example: 3*a*x^2 gives (2, 3*a),
// while x*x, x^-1, sin(x) and x^9 give nothing.
std::optional<std::pair<std::uint64_t, Atom>> term_as_monomial(AtomArena& arena, Atom t, Symbol x) {
    if (is_constant(t, x)) return std::pair<std::uint64_t, Atom>{0, t};
    std::optional<std::uint64_t> power;
    std::vector<Atom> kept;
    for (Atom g : factors_of(t)) {
        if (is_var_named(g, x)) {
            if (power) return std::nullopt;
            power = 1;
        } else if (g.is_pow() && is_var_named(g.base(), x) && g.exp().is_num()) {
            if (g.exp().num() < 0 || power) return std::nullopt;
            power = static_cast<std::uint64_t>(g.exp().num());
        } else if (is_constant(g, x)) {
            kept.push_back(g);
        } else {
            return std::nullopt;
        }
    }
    if (!power || *power > kMaxPower) return std::nullopt;
    Atom c = kept.empty() ? arena.num(1) : normalize(arena, arena.mul(kept));
    return std::pair<std::uint64_t, Atom>{*power, c};
}

// Only a sum qualifies, so a lone x^2 is refused. Terms of equal degree are added into one slot,
// and a slot still holding the numeral 0 is replaced instead of added to. Example: x^2 + 2*x + b*x
// gives [0, 2 + b, 1], and an unfilled slot stays 0.
std::optional<std::array<Atom, 3>> poly_coeffs_small(AtomArena& arena, Atom q, Symbol x) {
    if (!q.is_add()) return std::nullopt;
    std::array<Atom, 3> c{arena.num(0), arena.num(0), arena.num(0)};
    for (Atom t : q.args()) {
        auto m = term_as_monomial(arena, t, x);
        if (!m || m->first > 2) return std::nullopt;
        Atom& e = c[m->first];
        e = e.is_num(0) ? m->second : normalize(arena, arena.add({e, m->second}));
    }
    return c;
}

// Multiplies by terms n times, starting from the constant 1. Each step's products are grouped by
// power in an ordered map, so the result is in ascending power with one entry per power. An n of 0
// or less yields {(0, 1)}. Example: {(0,1), (1,1)} with n = 2 gives (0,1), (1,2), (2,1).
// Coefficients that sum to zero are kept.
std::optional<Monomials> expand_terms(AtomArena& arena, const Monomials& terms, std::int64_t n) {
    Monomials cur{{0, arena.num(1)}};
    for (std::int64_t step = 0; step < n; ++step) {
        std::map<std::uint64_t, std::vector<Atom>> records;
        std::size_t products = 0;
        for (const auto& [p, u] : cur) {
            for (const auto& [q, w] : terms) {
                // A product past degree 8 fails the whole expansion instead of being truncated.
                if (p + q > kMaxPower) return std::nullopt;
                if (++products > kMaxProducts) return std::nullopt;
                records[p + q].push_back(normalize(arena, arena.mul({u, w})));
            }
        }
        cur.clear();
        for (auto& [p, rs] : records) cur.emplace_back(p, rs.size() == 1 ? rs[0] : normalize(arena, arena.add(rs)));
    }
    return cur;
}

// Reads f factor by factor as constants * x^m * P(x) / base^power. At most one negative power of a
// sum becomes base and power. At most one source supplies P: a positive power of a two- to
// four-term sum (expanded), a sum, or a degree-0 monomial. P is then shifted by m. Example:
// 3*x/(x+1)^2 gives constants [3], base x + 1, power 2 and numerator {(1, 1)}.
std::optional<DenomPowMatch> match_denom_pow(AtomArena& arena, Atom f, Symbol x) {
    DenomPowMatch out{{}, {}, Atom(), 0};
    std::uint64_t m = 0;
    bool has_base = false;
    // Adds j to m, reporting false on unsigned overflow.
    auto add_m = [&](std::uint64_t j) { return !__builtin_add_overflow(m, j, &m); };
    for (Atom g : factors_of(f)) {
        if (is_constant(g, x)) {
            out.constants.push_back(g);
        } else if (is_var_named(g, x)) {
            if (!add_m(1)) return std::nullopt;
        } else if (g.is_pow()) {
            if (!g.exp().is_num()) return std::nullopt;
            const std::int64_t e = g.exp().num();
            if (e == 0 || e > kMaxExponent || e < -kMaxExponent) return std::nullopt;
            Atom base = g.base();
            if (base.is_var()) {
                // A variable base must be x with a nonnegative exponent, which then adds to m.
                if (!is_var_named(base, x) || e < 0 || !add_m(static_cast<std::uint64_t>(e))) return std::nullopt;
            } else if (e < 0) {
                if (has_base || !base.is_add()) return std::nullopt;
                has_base = true;
                out.base = base;
                out.power = static_cast<std::uint64_t>(-e);
            } else {
                if (!out.numerator.empty() || !base.is_add()) return std::nullopt;
                const std::size_t n = base.args().size();
                if (n < 2 || n > 4) return std::nullopt;
                Monomials ms;
                for (Atom t : base.args()) {
                    auto mono = term_as_monomial(arena, t, x);
                    if (!mono) return std::nullopt;
                    ms.push_back(*mono);
                }
                auto ex = expand_terms(arena, ms, e);
                if (!ex) return std::nullopt;
                out.numerator = std::move(*ex);
            }
        } else if (g.is_add()) {
            if (!out.numerator.empty()) return std::nullopt;
            for (Atom t : g.args()) {
                auto mono = term_as_monomial(arena, t, x);
                if (!mono) return std::nullopt;
                out.numerator.push_back(*mono);
            }
        } else {
            auto mono = term_as_monomial(arena, g, x);
            if (!mono) return std::nullopt;
            // A monomial carrying x adds its power to m and keeps its coefficient unless that
            // coefficient normalises to 1.
            if (mono->first >= 1) {
                if (!add_m(mono->first)) return std::nullopt;
                if (!normalize(arena, mono->second).is_num(1)) out.constants.push_back(mono->second);
            } else {
                if (!out.numerator.empty()) return std::nullopt;
                out.numerator.push_back(*mono);
            }
        }
    }
    // Needs an explicit denominator power of at least 2.
    if (!has_base || out.power < 2) return std::nullopt;
    // With no numerator factor P is 1, so the shift below still records x^m.
    if (out.numerator.empty()) out.numerator.emplace_back(0, arena.num(1));
    if (!shift_powers(out.numerator, m)) return std::nullopt;
    return out;
}

std::optional<Atom> try_linear_denom(AtomArena& arena, Atom f, Symbol x) {
    auto match = match_denom_pow(arena, f, x);
    if (!match) return std::nullopt;
    auto c = poly_coeffs_small(arena, match->base, x);
    // Declines unless base is linear, with no x^2 part and a nonzero x coefficient.
    if (!c || !is_zero(arena, (*c)[2]) || is_zero(arena, (*c)[1])) return std::nullopt;
    const Atom c0 = (*c)[0], c1 = (*c)[1], u = match->base;
    const auto k = static_cast<std::int64_t>(match->power);
    // x^e = c1^-e (u - c0)^e and dx = du/c1.
    std::vector<Atom> terms;
    // Each d*x^e expands binomially into d*C(e,j)*(-c0)^(e-j)*c1^(-e-1)*u^(j-k) for j = 0..e,
    // integrated in u. Example: x/(x+1)^2 has e = 1, k = 2 and c0 = c1 = 1. j = 0 gives -u^-2,
    // which integrates to 1/u, and j = 1 gives u^-1, which integrates to log(u). Their sum,
    // log(x+1) + 1/(x+1), has derivative x/(x+1)^2.
    for (const auto& [pe, d] : match->numerator) {
        const auto e = static_cast<std::int64_t>(pe);
        std::int64_t binom = 1;  // C(e, j)
        for (std::int64_t j = 0; j <= e; ++j) {
            // C(e,j) = C(e,j-1)*(e-j+1)/j divides exactly, and e of at most 8 keeps it small.
            if (j > 0) binom = binom * (e - j + 1) / j;
            const std::int64_t rest = e - j;
            Atom h = rest == 0 ? arena.num(1) : rest == 1 ? c0 : arena.pow(c0, arena.num(rest));
            std::vector<Atom> fs{d, arena.num(binom), h, arena.pow(c1, arena.num(-e - 1))};
            if (rest % 2 == 1) fs.push_back(arena.num(-1));
            Atom factor = normalize(arena, arena.mul(fs));
            Atom anti;
            // Exponent -1 alone integrates to a log. Every other power uses u^(j-k+1)/(j-k+1), and
            // j == k writes u^1 as u.
            if (j - k == -1) {
                anti = arena.fun("log", {u});
            } else {
                Atom big_u = j == k ? u : arena.pow(u, arena.num(j - k + 1));
                anti = normalize(arena, arena.mul({big_u, rat_atom(arena, 1, j - k + 1)}));
            }
            terms.push_back(normalize(arena, arena.mul({factor, anti})));
        }
    }
    return times_constants(arena, match->constants, raw_sum(arena, terms));
}

std::optional<Atom> int_x_pow_over_quad(AtomArena& arena, const QuadContext& ctx, std::uint64_t n, std::int64_t k,
                                        Symbol x, Memo& memo) {
    // A stored decline is returned too, so a failed (n, k) is never recomputed.
    if (auto it = memo.find({n, k}); it != memo.end()) return it->second;
    std::optional<Atom> r = int_x_pow_over_quad_inner(arena, ctx, n, k, x, memo);
    memo.emplace(std::pair{n, k}, r);
    return r;
}

std::optional<Atom> int_x_pow_over_quad_inner(AtomArena& arena, const QuadContext& ctx, std::uint64_t n,
                                              std::int64_t k, Symbol x, Memo& memo) {
    // The names a = c2, b = c1, c = c0 match the recurrence formulas.
    const Atom a = ctx.c2, b = ctx.c1, c = ctx.c0, q = ctx.base, xv = arena.var(x);
    auto num = [&](std::int64_t v) { return arena.num(v); };
    auto q_pow = [&](std::int64_t e) { return arena.pow(q, num(e)); };
    // Starts from ∫dx/Q and applies the recurrence for i = 2..k. Only the final k enters the memo.
    if (n == 0) {
        std::optional<Atom> acc = integrate_reciprocal(arena, q, x);
        if (!acc) return std::nullopt;
        // ∫dx/Q^i = (2ax + b)/((i-1)ΔQ^(i-1)) + 2a(2i-3)/((i-1)Δ) ∫dx/Q^(i-1)
        for (std::int64_t i = 2; i <= k; ++i) {
            // v = 1/((i-1)*disc), where disc = 4ac - b^2 comes from the context.
            Atom v = inv(arena, normalize(arena, arena.mul({num(i - 1), ctx.disc})));
            Atom lin = arena.add({arena.mul({num(2), a, xv}), b});
            Atom t1 = normalize(arena, arena.mul({lin, v, q_pow(1 - i)}));
            Atom t2 = normalize(arena, arena.mul({normalize(arena, arena.mul({num(2), a, num(2 * i - 3), v})), *acc}));
            acc = normalize(arena, arena.add({t1, t2}));
        }
        return acc;
    }
    // Uses x = ((2ax + b) - b)/(2a). The first part integrates to log Q for k = 1 and to
    // Q^(1-k)/(1-k) otherwise, and the second is -b times ∫dx/Q^k.
    if (n == 1) {
        auto j = int_x_pow_over_quad(arena, ctx, 0, k, x, memo);
        if (!j) return std::nullopt;
        Atom l = k == 1 ? arena.fun("log", {q}) : normalize(arena, arena.mul({q_pow(1 - k), rat_atom(arena, 1, 1 - k)}));
        Atom two_a = arena.mul({num(2), a});
        return normalize(arena, arena.mul({inv(arena, two_a), arena.add({l, arena.mul({num(-1), b, *j})})}));
    }
    const auto sn = static_cast<std::int64_t>(n);
    // For n ≥ 2 the recurrence is a(n-2k+1) I(n,k) = x^(n-1) Q^(1-k) - (n-1) c I(n-2,k) - (n-k) b
    // I(n-1,k). When d = n - 2k + 1 is zero (for example n = 3, k = 2) it cannot be solved, so
    // that case declines.
    const std::int64_t d = sn - 2 * k + 1;
    if (d == 0) return std::nullopt;
    auto lower2 = int_x_pow_over_quad(arena, ctx, n - 2, k, x, memo);
    if (!lower2) return std::nullopt;
    auto lower1 = int_x_pow_over_quad(arena, ctx, n - 1, k, x, memo);
    if (!lower1) return std::nullopt;
    Atom p = n == 2 ? xv : arena.pow(xv, num(sn - 1));
    Atom body = normalize(arena, arena.add({arena.mul({p, q_pow(1 - k)}), arena.mul({num(1 - sn), c, *lower2}),
                                       arena.mul({num(-1), b, num(sn - k), *lower1})}));
    return normalize(arena, arena.mul({body, inv(arena, normalize(arena, arena.mul({a, num(d)})))}));
}

std::optional<Atom> try_quadratic_denom(AtomArena& arena, Atom f, Symbol x) {
    auto match = match_denom_pow(arena, f, x);
    // Numerators above x^4 decline.
    if (!match || max_power(match->numerator) > 4) return std::nullopt;
    auto c = poly_coeffs_small(arena, match->base, x);
    // base needs a nonzero x^2 part.
    if (!c || is_zero(arena, (*c)[2])) return std::nullopt;
    const Atom c0 = (*c)[0], c1 = (*c)[1], c2 = (*c)[2];
    Atom disc =
        normalize(arena, arena.add({arena.mul({arena.num(4), c0, c2}), arena.mul({arena.num(-1), c1, c1})}));
    // A zero discriminant, as for x^2 + 2x + 1, declines.
    if (is_zero(arena, disc)) return std::nullopt;
    const QuadContext ctx{c0, c1, c2, match->base, disc};
    // One memo serves all monomials, so x^4 and x^2 reuse I(2,k) and I(0,k).
    Memo memo;
    const auto k = static_cast<std::int64_t>(match->power);
    std::vector<Atom> terms;
    for (const auto& [n, d] : match->numerator) {
        auto i = int_x_pow_over_quad(arena, ctx, n, k, x, memo);
        if (!i) return std::nullopt;
        terms.push_back(normalize(arena, arena.mul({d, *i})));
    }
    Atom g = times_constants(arena, match->constants, raw_sum(arena, terms));
    // A result equal to f, a fallback, or one still holding an integral is a decline.
    if (g.same(f) || is_fallback(g) || contains_integral(g)) return std::nullopt;
    return g;
}

// For L = a(x - r) and g = P divided by the other factor's power, expanding g about r gives the
// coefficient of L^-v as g^(j)(r)/(j! * a^j) with j = k - v. j! overflowing int64 declines.
std::optional<Atom> pf_coeff(AtomArena& arena, Atom g, std::uint64_t j, Atom r, Atom a, Symbol x) {
    for (std::uint64_t i = 0; i < j; ++i) g = normalize(arena, derivative::diff(arena, g, x));
    Atom v = normalize(arena, replace_symbol(arena, g, x, r));
    std::int64_t fact = 1;
    for (std::uint64_t i = 2; i <= j; ++i) {
        if (__builtin_mul_overflow(fact, static_cast<std::int64_t>(i), &fact)) return std::nullopt;
    }
    Atom a_pow = j == 0 ? arena.num(1) : arena.pow(a, arena.num(-static_cast<std::int64_t>(j)));
    return normalize(arena, arena.mul({v, normalize(arena, arena.mul({rat_atom(arena, 1, fact), a_pow}))}));
}

namespace {

// One linear factor base^-power of the denominator, base = c1*x + c0.
struct LinDenom {
    Atom c0;
    Atom c1;
    Atom base;
    // The positive exponent, the negation of the power read off f.
    std::uint64_t power;
};

// f as constants * P(x) / (L1^k1 * L2^k2), P of degree at most k1 + k2.
struct TwoLinear {
    std::vector<Atom> constants;
    // Powers already shifted by the bare x power.
    Monomials numerator;
    LinDenom l1, l2;
};

// Reads f like match_denom_pow, but with two denominator sums, each linear with a nonzero x
// coefficient. Positive powers of sums decline. It requires exactly two such factors, a combined
// power of at most 8, distinct roots, and a numerator degree of at most k1 + k2.
std::optional<TwoLinear> read_two_linear(AtomArena& arena, Atom f, Symbol x) {
    // A negative power of a product counts as the powers of its factors.
    std::vector<Atom> flat;
    for (Atom g : factors_of(f)) {
        if (g.is_pow() && g.base().is_mul() && g.exp().is_num() && g.exp().num() < 0) {
            // Example: ((x-1)*(x+1))^-2 becomes (x-1)^-2 and (x+1)^-2.
            for (Atom p : g.base().args()) flat.push_back(normalize(arena, arena.pow(p, g.exp())));
        } else {
            flat.push_back(g);
        }
    }
    std::vector<Atom> constants;
    Monomials numerator;
    std::uint64_t m = 0;
    std::vector<LinDenom> lins;
    for (Atom g : flat) {
        if (is_constant(g, x)) {
            constants.push_back(g);
        } else if (is_var_named(g, x)) {
            if (__builtin_add_overflow(m, 1, &m)) return std::nullopt;
        } else if (g.is_add()) {
            if (!numerator.empty()) return std::nullopt;
            for (Atom t : g.args()) {
                auto mono = term_as_monomial(arena, t, x);
                if (!mono) return std::nullopt;
                numerator.push_back(*mono);
            }
        } else if (g.is_pow()) {
            if (!g.exp().is_num()) return std::nullopt;
            const std::int64_t t = g.exp().num();
            if (is_var_named(g.base(), x)) {
                if (t < 0 || __builtin_add_overflow(m, static_cast<std::uint64_t>(t), &m)) return std::nullopt;
            } else if (g.base().is_add() && t < 0) {
                auto c = poly_coeffs_small(arena, g.base(), x);
                if (!c || !is_zero(arena, (*c)[2]) || is_zero(arena, (*c)[1])) return std::nullopt;
                lins.push_back({(*c)[0], (*c)[1], g.base(), static_cast<std::uint64_t>(-t)});
            } else {
                return std::nullopt;
            }
        } else {
            auto mono = term_as_monomial(arena, g, x);
            if (!mono) return std::nullopt;
            if (mono->first >= 1) {
                if (__builtin_add_overflow(m, mono->first, &m)) return std::nullopt;
                // Unlike match_denom_pow, the coefficient is kept even when it is 1.
                constants.push_back(mono->second);
            } else {
                if (!numerator.empty()) return std::nullopt;
                numerator.push_back(*mono);
            }
        }
    }
    if (lins.size() != 2) return std::nullopt;
    const LinDenom& l1 = lins[0];
    const LinDenom& l2 = lins[1];
    if (l1.power + l2.power > kMaxPower) return std::nullopt;
    // l1.c0*l2.c1 - l2.c0*l1.c1 vanishes exactly when the roots -c0/c1 coincide.
    if (is_zero(arena, arena.add({arena.mul({l1.c0, l2.c1}), arena.mul({arena.num(-1), l2.c0, l1.c1})})))
        return std::nullopt;
    if (numerator.empty()) numerator.emplace_back(0, arena.num(1));
    for (auto& [p, c] : numerator) {
        if (__builtin_add_overflow(p, m, &p)) return std::nullopt;
    }
    if (max_power(numerator) > l1.power + l2.power) return std::nullopt;
    return TwoLinear{std::move(constants), std::move(numerator), lins[0], lins[1]};
}

// For deg P = k1 + k2: P = q*L1^k1*L2^k2 + R with deg R < k1 + k2; the
// numerator becomes R and q is returned. Nothing when q*x is all of it
// (then `whole` holds the answer) or the division fails.
std::optional<Atom> divide_out_leading(AtomArena& arena, TwoLinear& t, Symbol x, std::optional<Atom>& whole) {
    const LinDenom& l1 = t.l1;
    const LinDenom& l2 = t.l2;
    const std::uint64_t big_k = l1.power + l2.power;
    Monomials& numerator = t.numerator;
    const Atom xv = arena.var(x);
    // P = q*L1^k1*L2^k2 + (P - q*L1^k1*L2^k2), the rest of lower degree.
    Atom lc;
    // A degree-K entry exists, because the caller only divides when the numerator's highest power
    // equals K.
    for (const auto& [p, c] : numerator) {
        if (p == big_k) {
            lc = c;
            break;
        }
    }
    const auto k1 = static_cast<std::int64_t>(l1.power), k2 = static_cast<std::int64_t>(l2.power);
    Atom lead = normalize(arena, arena.mul({int_pow(arena, l1.c1, k1), int_pow(arena, l2.c1, k2)}));
    // q = lc/(c1_1^k1 * c1_2^k2) matches the leading terms.
    Atom q = normalize(arena, arena.mul({lc, inv(arena, lead)}));
    auto e1 = expand_terms(arena, {{0, l1.c0}, {1, l1.c1}}, k1);
    auto e2 = expand_terms(arena, {{0, l2.c0}, {1, l2.c1}}, k2);
    if (!e1 || !e2) return std::nullopt;
    // Each power collects q times the expansion's coefficient minus P's coefficient. The power-K
    // entry cancels by the choice of q and is erased, and negating each remaining sum gives R = P
    // - q*L1^k1*L2^k2.
    std::map<std::uint64_t, std::vector<Atom>> records;
    for (const auto& [p, u] : *e1)
        for (const auto& [s, w] : *e2) records[p + s].push_back(normalize(arena, arena.mul({q, u, w})));
    for (const auto& [s, v] : numerator) records[s].push_back(normalize(arena, arena.mul({arena.num(-1), v})));
    records.erase(big_k);
    Monomials rest;
    for (auto& [p, rs] : records) {
        Atom c = normalize(arena, arena.mul({arena.num(-1), arena.add(rs)}));
        if (!is_zero(arena, c)) rest.emplace_back(p, c);
    }
    // A zero R makes f equal to constants*q, whose integral is constants*q*x, returned through
    // whole.
    if (rest.empty()) {
        whole = times_constants(arena, t.constants, arena.mul({q, xv}));
        return std::nullopt;
    }
    // A leftover at power K or above means is_zero missed a cancellation.
    if (max_power(rest) >= big_k) return std::nullopt;
    numerator = std::move(rest);
    return q;
}

// The partial fractions of P/(L1^k1*L2^k2) (plus a quotient), times the constants.
std::optional<Atom> two_linear_fractions(AtomArena& arena, const TwoLinear& t, std::optional<Atom> quotient, Symbol x) {
    const LinDenom& l1 = t.l1;
    const LinDenom& l2 = t.l2;
    const Atom xv = arena.var(x);
    std::vector<Atom> ps;
    for (const auto& [p, c] : t.numerator) {
        if (p == 0) {
            ps.push_back(c);
        } else {
            Atom xp = p == 1 ? xv : arena.pow(xv, arena.num(static_cast<std::int64_t>(p)));
            ps.push_back(normalize(arena, arena.mul({c, xp})));
        }
    }
    Atom poly = normalize(arena, arena.add(ps));
    auto root = [&](const LinDenom& l) { return normalize(arena, arena.mul({arena.num(-1), l.c0, inv(arena, l.c1)})); };
    auto neg_pow = [&](const LinDenom& l, std::uint64_t v) {
        return arena.pow(l.base, arena.num(-static_cast<std::int64_t>(v)));
    };
    // g1 = P/L2^k2 pairs with L1's root and g2 = P/L1^k1 with L2's. Example: for 1/((x-1)(x+1)),
    // g1 = 1/(x+1) at r = 1 gives 1/2 for (x-1)^-1, and g2 = 1/(x-1) at r = -1 gives -1/2 for
    // (x+1)^-1.
    const Atom g1 = normalize(arena, arena.mul({poly, neg_pow(l2, l2.power)}));
    const Atom g2 = normalize(arena, arena.mul({poly, neg_pow(l1, l1.power)}));
    std::vector<Atom> terms;
    for (const auto& [l, g] : {std::pair{&l1, g1}, std::pair{&l2, g2}}) {
        const Atom r = root(*l);
        for (std::uint64_t v = 1; v <= l->power; ++v) {
            auto coeff = pf_coeff(arena, g, l->power - v, r, l->c1, x);
            if (!coeff) return std::nullopt;
            terms.push_back(normalize(arena, arena.mul({*coeff, neg_pow(*l, v)})));
        }
    }
    // The quotient is added unintegrated, because the whole sum is integrated afterwards.
    if (quotient) terms.push_back(*quotient);
    return times_constants(arena, t.constants, raw_sum(arena, terms));
}

}  // namespace

std::optional<Atom> try_two_linear(AtomArena& arena, Atom f, Symbol x) {
    std::optional<TwoLinear> t = read_two_linear(arena, f, x);
    if (!t) return std::nullopt;
    std::optional<Atom> quotient, whole;
    // Equal degree forces division first, while lower degree goes straight to partial fractions.
    if (max_power(t->numerator) == t->l1.power + t->l2.power) {
        quotient = divide_out_leading(arena, *t, x, whole);
        if (whole) return whole;
        if (!quotient) return std::nullopt;
    }
    const std::optional<Atom> s = two_linear_fractions(arena, *t, quotient, x);
    if (!s || s->same(f)) return std::nullopt;
    // A sum identical to f declines, and an answer with an integral left over declines.
    Atom r = integrate_raw(arena, *s, x, IntegrateCall::stage());
    if (contains_integral(r)) return std::nullopt;
    return r;
}

std::optional<Atom> integrate_quad_power(AtomArena& arena, Atom f, Symbol x) {
    // Linear first, then quadratic, then two linear; the first answer is returned.
    if (auto r = try_linear_denom(arena, f, x)) return r;
    if (auto r = try_quadratic_denom(arena, f, x)) return r;
    return try_two_linear(arena, f, x);
}

}  // namespace zelk_calc::integral::quad_power
