/*
 * Integrates a product of numeric factors, one positive integer power of an integer linear
 * polynomial and one negative integer power of another. match_linear_powers sorts the factors of
 * the product into that shape. integrate_linear_powers expands the numerator around u = c*x + d
 * and integrates each power of u, using a logarithm for u^-1. Both give nothing when the shape,
 * the power limit or the 64-bit range is not met.
 */
#include <vector>

#include "atom/normalize.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::integral::rational {

using zelk_domain::integer::Integer;

namespace {

// a*x + b with integer a, b (a not 0), or nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> integer_linear(AtomArena& arena, Atom l, Symbol x) {
    const auto lf = linear_form(arena, l, x);
    if (!lf) return std::nullopt;
    const Atom a = zelk_atom::normalize::normalize(arena, lf->a);
    const Atom b = zelk_atom::normalize::normalize(arena, lf->c);
    // The form must reduce to numeric coefficients, and a zero slope is refused.
    if (!a.is_num() || !b.is_num() || a.is_num(0)) return std::nullopt;
    return std::pair{a.num(), b.num()};
}

// n/d as an atom when both fit 64 bits.
std::optional<Atom> fraction(AtomArena& arena, const Rational& q) {
    const auto n = q.numer().to_i64();
    const auto d = q.denom().to_i64();
    if (!n || !d || *n == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return rat_atom(arena, *n, *d);
}

}  // namespace

std::optional<LinearPowers> match_linear_powers(AtomArena& arena, Atom f, Symbol x) {
    LinearPowers lp{};
    lp.scale = arena.num(1);
    bool up = false, down = false;
    // A non-product counts as one factor. Numbers and reciprocals of numbers fold into scale. A
    // non-numeric exponent becomes 0 and is refused.
    for (Atom factor : f.is_mul() ? f.args() : std::span<const Atom>(&f, 1)) {
        if (factor.is_num() || (factor.is_pow() && factor.base().is_num() && factor.exp().is_num(-1))) {
            lp.scale = zelk_atom::normalize::normalize(arena, arena.mul({lp.scale, factor}));
            continue;
        }
        const Atom base = factor.is_pow() ? factor.base() : factor;
        const std::int64_t e = factor.is_pow() ? (factor.exp().is_num() ? factor.exp().num() : 0) : 1;
        if (e == 0 || !base.is_add()) return std::nullopt;
        const auto l = integer_linear(arena, base, x);
        if (!l) return std::nullopt;
        // Only the first positive power and the first negative power are taken. A second of either
        // fails the match, and so does the smallest 64-bit exponent, whose negation overflows.
        if (e > 0 && !up) {
            up = true;
            lp.a = l->first, lp.b = l->second, lp.m = e;
        } else if (e < 0 && !down && e != std::numeric_limits<std::int64_t>::min()) {
            down = true;
            lp.c = l->first, lp.d = l->second, lp.n = -e, lp.den = base;
        } else {
            return std::nullopt;
        }
    }
    if (!up || !down) return std::nullopt;
    return lp;
}

std::optional<Atom> integrate_linear_powers(AtomArena& arena, const LinearPowers& lp, Symbol x) {
    if (lp.m > kMaxLinearPower || lp.n > kMaxLinearPower) return std::nullopt;
    // u = c*x + d: (a*x + b)^m = ((a*u + D)/c)^m with D = b*c - a*d, dx = du/c,
    // and the sum over k of C(m, k) a^k D^(m-k) u^(k-n) integrates term by term.
    const Integer a(lp.a), c(lp.c), D = Integer(lp.b) * Integer(lp.c) - Integer(lp.a) * Integer(lp.d);
    const Rational outer = Rational(Integer(1), c.pow_u32(static_cast<std::uint32_t>(lp.m + 1)));
    std::vector<Integer> d_pow{Integer(1)};
    for (std::int64_t j = 1; j <= lp.m; ++j) d_pow.push_back(d_pow.back() * D);
    std::vector<Atom> terms;
    Integer binom(1), a_pow(1);
    for (std::int64_t k = 0; k <= lp.m; ++k) {
        zelk_core::interrupt::poll();
        if (k > 0) {
            // C(m,k) = C(m,k-1)*(m-k+1)/k, and the division is exact.
            binom = Integer::divexact(binom * Integer(lp.m - k + 1), Integer(k));
            a_pow *= a;
        }
        const Integer coeff = binom * a_pow * d_pow[static_cast<std::size_t>(lp.m - k)];
        // Only D = 0 zeroes a term, and never the k = m one, so terms is never empty.
        if (coeff == 0) continue;
        // Example: x/(x+1) has a=1, b=0, c=1, d=1, D=-1 and m=n=1. k=0 gives e=0 and -log(x+1),
        // and k=1 gives (x+1), summing to x+1-log(x+1).
        const std::int64_t e = k - lp.n + 1;
        const Rational q = outer * Rational(coeff) / Rational(Integer(e == 0 ? 1 : e));
        const std::optional<Atom> qa = fraction(arena, q);
        if (!qa) return std::nullopt;  // past 64 bits: no expression holds it
        const Atom body = e == 0 ? arena.fun("log", {lp.den}) : int_pow(arena, lp.den, e);
        terms.push_back(arena.mul({*qa, body}));
    }
    const Atom sum = terms.size() == 1 ? terms[0] : arena.add(terms);
    return zelk_atom::normalize::normalize(arena, arena.mul({lp.scale, sum}));
}

}  // namespace zelk_calc::integral::rational
