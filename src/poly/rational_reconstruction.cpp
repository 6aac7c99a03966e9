#include "poly/rational_reconstruction.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace zelk_poly {

namespace {

// The map (x0, x1) -> (a x0 + b x1, c x0 + d x1) of a run of Euclidean steps.
struct Cofactors {
    std::int64_t a = 1, b = 0, c = 0, d = 1;
};

// Leading bits kept in a word: cofactors stay below 2^61 and the sums below
// 2^62, so nothing in the word loop can overflow.
constexpr std::uint64_t kLeadBits = 61;

// floor(n / d) for n >= 0, d > 0: most Euclidean quotients are 1, 2 or 3,
// and subtracting is much cheaper than a hardware division.
std::int64_t word_quotient(std::int64_t n, std::int64_t d) {
    if ((n >> 2) >= d) return n / d;
    std::int64_t q = 0;
    while (n >= d) {
        n -= d;
        ++q;
    }
    return q;
}

// Euclidean steps of (r0, r1), r0 > r1 > 0, read off their leading bits alone
// (Lehmer, with Collins' two-sided quotient test, so each step taken is a step
// of the full sequence). A step is taken only while the full remainder it gives
// provably stays above `bound`: the caller must stop at the first remainder
// within it, so the run may not jump past it. No step at all gives the identity.
Cofactors lehmer_steps(const Integer& r0, const Integer& r1, const Integer& bound) {
    const std::uint64_t bits = r0.bits();
    const std::uint64_t s = bits > kLeadBits ? bits - kLeadBits : 0;
    std::int64_t u = *r0.fdiv_2exp(s).to_i64();
    std::int64_t v = *r1.fdiv_2exp(s).to_i64();
    // bound < r1 < 2^(s + 61), so its leading part fits a word.
    const std::int64_t floor = *bound.fdiv_2exp(s).to_i64();
    Cofactors k;
    for (;;) {
        const std::int64_t den_a = v + k.c, den_b = v + k.d;
        if (den_a <= 0 || den_b <= 0 || u + k.a < 0 || u + k.b < 0) break;
        const std::int64_t q = word_quotient(u + k.a, den_a);
        // q = floor((u + b) / den_b) too, tested by products (no second division)
        const __int128 lo = static_cast<__int128>(q) * den_b;
        if (q < 1 || lo > u + k.b || lo + den_b <= u + k.b) break;
        const std::int64_t c = k.a - q * k.c, d = k.b - q * k.d, w = u - q * v;
        // The full remainder is c r0 + d r1 = 2^s w + (c e0 + d e1) with the
        // dropped bits 0 <= e0, e1 < 2^s and c, d of opposite signs, so it
        // exceeds 2^s (w - max(|c|, |d|)); and bound < 2^s (floor + 1).
        if (w - std::max(std::abs(c), std::abs(d)) <= floor) break;
        k = Cofactors{k.c, k.d, c, d};
        u = v;
        v = w;
    }
    return k;
}

// (x0, x1) := (a x0 + b x1, c x0 + d x1), with one scratch value.
void apply(const Cofactors& k, Integer& x0, Integer& x1, Integer& scratch) {
    scratch = x0;
    scratch *= Integer(k.a);
    scratch.add_mul(x1, Integer(k.b));
    x1 *= Integer(k.d);
    x1.add_mul(x0, Integer(k.c));
    std::swap(x0, scratch);
}

}  // namespace

bool abs_le(const Integer& x, const Integer& b) { return x.is_negative() ? -x <= b : x <= b; }

bool is_negative(const Integer& x) { return x.is_negative(); }

std::optional<Rational> rational_reconstruction(const Integer& a, const Integer& m) {
    if (m.is_zero()) return std::nullopt;
    Integer reduced = a.div_rem(m).second;
    if (reduced.is_negative()) reduced += m;
    if (reduced.is_zero()) return Rational();
    const Integer bound = Integer::fdiv(m, 2).sqrt();

    Integer r0 = m, r1 = reduced, t0 = 0, t1 = 1, scratch;
    for (;;) {
        if (abs_le(r1, bound)) {
            // |t| never decreases along the sequence while r does: the first
            // remainder within the bound decides.
            if (!abs_le(t1, bound)) return std::nullopt;
            Integer check = reduced * t1;
            check -= r1;
            if (t1.is_zero() || !check.divisible_by(m)) return std::nullopt;
            if (is_negative(t1)) return Rational(-r1, -t1);
            return Rational(r1, t1);
        }
        const Cofactors k = lehmer_steps(r0, r1, bound);
        if (k.b != 0) {
            apply(k, r0, r1, scratch);
            apply(k, t0, t1, scratch);
            continue;
        }
        auto [q, r] = r0.div_rem(r1);
        r0 = std::move(r1);
        r1 = std::move(r);
        t0.sub_mul(q, t1);
        std::swap(t0, t1);
        if (r1.is_zero()) return std::nullopt;
    }
}

}  // namespace zelk_poly
