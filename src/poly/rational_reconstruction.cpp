#include "poly/rational_reconstruction.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zelk_poly {

namespace {

using Limb = zelk_domain::integer::limbs::Limb;
namespace limbs = zelk_domain::integer::limbs;

// The sequence runs on bare limbs in buffers sized once per call: a batch of
// steps costs a few linear passes, and Integer's per-operation checks,
// allocations and conversions would cost as much again.
// A signed value: n limbs of magnitude without a high zero limb (n = 0 for
// zero), and a sign.
struct Wide {
    Limb* d;
    std::size_t n = 0;
    bool neg = false;
};

void load(Wide& w, const Integer& x, std::vector<Limb>& scratch) {
    x.limbs_into(scratch);
    std::copy(scratch.begin(), scratch.end(), w.d);
    w.n = scratch.size();
    w.neg = x.is_negative();
}

Integer integer(const Wide& w) { return Integer::from_words(std::vector<Limb>(w.d, w.d + w.n), w.neg); }

std::uint64_t bit_length(const Wide& m) {
    return m.n == 0 ? 0 : 64 * (m.n - 1) + static_cast<std::uint64_t>(std::bit_width(m.d[m.n - 1]));
}

// floor(|m| / 2^s), for a value known to fit 62 bits.
std::int64_t leading(const Wide& m, std::uint64_t s) {
    const std::size_t i = s / 64;
    const unsigned b = s % 64;
    if (i >= m.n) return 0;
    Limb w = m.d[i] >> b;
    if (b != 0 && i + 1 < m.n) w |= m.d[i + 1] << (64 - b);
    return static_cast<std::int64_t>(w);
}

// Sign of |a| - |b|.
int compare(const Wide& a, const Wide& b) {
    if (a.n != b.n) return a.n < b.n ? -1 : 1;
    return limbs::cmp(a.d, b.d, a.n);
}

void trim(Wide& m) {
    while (m.n > 0 && m.d[m.n - 1] == 0) --m.n;
}

// p := |m| w, with p's sign left to the caller.
void mul_word(Wide& p, const Wide& m, Limb w) {
    if (m.n == 0 || w == 0) {
        p.n = 0;
        return;
    }
    limbs::mul(p.d, m.d, m.n, &w, 1);
    p.n = m.n + 1;
    trim(p);
}

// out := p + q, signed.
void add_signed(Wide& out, const Wide& p, const Wide& q) {
    const bool p_larger = compare(p, q) >= 0;
    const Wide& big = p_larger ? p : q;
    const Wide& small = p_larger ? q : p;
    if (small.n == 0) {
        std::copy(big.d, big.d + big.n, out.d);
        out.n = big.n;
    } else if (p.neg == q.neg) {
        out.d[big.n] = limbs::add(out.d, big.d, big.n, small.d, small.n);
        out.n = big.n + 1;
    } else {
        limbs::sub(out.d, big.d, big.n, small.d, small.n);
        out.n = big.n;
    }
    trim(out);
    out.neg = big.neg && out.n > 0;
}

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

// Euclidean steps of (r0, r1), r0 > r1 > bound, read off their leading bits
// alone (Lehmer, with Collins' two-sided quotient test, so each step taken is
// a step of the full sequence). A step is taken only while the full remainder
// it gives provably stays above `bound`: the caller must stop at the first
// remainder within it, so the run may not jump past it. No step at all gives
// the identity.
Cofactors lehmer_steps(const Wide& r0, const Wide& r1, const Wide& bound) {
    const std::uint64_t bits = bit_length(r0);
    const std::uint64_t s = bits > kLeadBits ? bits - kLeadBits : 0;
    std::int64_t u = leading(r0, s);
    std::int64_t v = leading(r1, s);
    const std::int64_t floor = leading(bound, s);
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

Limb magnitude(std::int64_t a) { return a < 0 ? 0 - static_cast<Limb>(a) : static_cast<Limb>(a); }

// (x0, x1) := (a x0 + b x1, c x0 + d x1); y0, y1, p, q are scratch.
void apply(const Cofactors& k, Wide& x0, Wide& x1, Wide& y0, Wide& y1, Wide& p, Wide& q) {
    mul_word(p, x0, magnitude(k.a));
    p.neg = x0.neg != (k.a < 0);
    mul_word(q, x1, magnitude(k.b));
    q.neg = x1.neg != (k.b < 0);
    add_signed(y0, p, q);
    mul_word(p, x0, magnitude(k.c));
    p.neg = x0.neg != (k.c < 0);
    mul_word(q, x1, magnitude(k.d));
    q.neg = x1.neg != (k.d < 0);
    add_signed(y1, p, q);
    std::swap(x0, y0);
    std::swap(x1, y1);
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

    // Every value of the sequence is at most m in magnitude; a sum of two
    // products by words takes two limbs more.
    const std::size_t cap = m.limb_count() + 2;
    thread_local std::vector<Limb> space, scratch;
    space.resize(8 * cap);
    Wide r0{space.data()}, r1{r0.d + cap}, t0{r1.d + cap}, t1{t0.d + cap};
    Wide y0{t1.d + cap}, y1{y0.d + cap}, p{y1.d + cap}, q{p.d + cap};
    Wide b{nullptr};
    std::vector<Limb> bound_limbs;
    bound.limbs_into(bound_limbs);
    b.d = bound_limbs.data();
    b.n = bound_limbs.size();
    load(r0, m, scratch);
    load(r1, reduced, scratch);
    t1.d[0] = 1;
    t1.n = 1;
    for (;;) {
        if (compare(r1, b) <= 0) {
            // |t| never decreases along the sequence while r does: the first
            // remainder within the bound decides.
            if (compare(t1, b) > 0) return std::nullopt;
            const Integer num = integer(r1), den = integer(t1);
            Integer check = reduced * den;
            check -= num;
            if (den.is_zero() || !check.divisible_by(m)) return std::nullopt;
            if (is_negative(den)) return Rational(-num, -den);
            return Rational(num, den);
        }
        const Cofactors k = lehmer_steps(r0, r1, b);
        if (k.b != 0) {
            apply(k, r0, r1, y0, y1, p, q);
            apply(k, t0, t1, y0, y1, p, q);
            continue;
        }
        // A quotient too large for the leading word: one full division.
        auto [quo, rem] = integer(r0).div_rem(integer(r1));
        Integer t = integer(t0);
        t.sub_mul(quo, integer(t1));
        std::swap(r0, r1);
        load(r1, rem, scratch);
        std::swap(t0, t1);
        load(t1, t, scratch);
        if (r1.n == 0) return std::nullopt;
    }
}

}  // namespace zelk_poly
