#include "poly/core/rational_reconstruction.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/word_sqrt.hpp"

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

// Zeros above x's top limb up to n limbs, so that x reads as n limbs long.
void pad(Wide& x, std::size_t n) { std::fill(x.d + x.n, x.d + n, Limb{0}); }

// out := a x + b y (Add) or a x - b y (known to be >= 0), magnitudes only,
// in one pass over both.
template <bool Add>
void combine(Wide& out, Limb a, Wide& x, Limb b, Wide& y) {
    const std::size_t n = std::max(x.n, y.n);
    pad(x, n);
    pad(y, n);
    unsigned __int128 cx = 0, cy = 0;
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        cx += static_cast<unsigned __int128>(a) * x.d[i];
        cy += static_cast<unsigned __int128>(b) * y.d[i];
        const Limb lx = static_cast<Limb>(cx), ly = static_cast<Limb>(cy);
        cx >>= 64;
        cy >>= 64;
        if constexpr (Add) {
            const Limb s = lx + ly;
            const Limb s2 = s + carry;
            carry = static_cast<Limb>(s < lx) + static_cast<Limb>(s2 < s);
            out.d[i] = s2;
        } else {
            const Limb d = lx - ly;
            const Limb d2 = d - carry;
            carry = static_cast<Limb>(lx < ly) + static_cast<Limb>(d < carry);
            out.d[i] = d2;
        }
    }
    // the top limb, exact modulo 2^64 and the whole result known to fit
    if constexpr (Add) {
        out.d[n] = static_cast<Limb>(cx) + static_cast<Limb>(cy) + carry;
    } else {
        out.d[n] = static_cast<Limb>(cx) - static_cast<Limb>(cy) - carry;
    }
    out.n = n + 1;
    trim(out);
}

// The map (x0, x1) -> (a x0 + b x1, c x0 + d x1) of a run of Euclidean steps.
struct Cofactors {
    std::int64_t a = 1, b = 0, c = 0, d = 1;
};

// Leading bits kept in a word: cofactors stay below 2^61 and the sums below
// 2^62, so nothing in the word loop can overflow.
constexpr std::uint64_t kLeadBits = 61;

// floor(n / d) for n >= 0, d > 0, n and d below 2^62. Most Euclidean
// quotients are 1, 2 or 3 (counted without a branch), and a hardware integer
// division costs several times a floating-point one, which is exact to within
// one while the quotient is below 2^50.
std::int64_t word_quotient(std::int64_t n, std::int64_t d) {
    const auto un = static_cast<std::uint64_t>(n), ud = static_cast<std::uint64_t>(d);
    if ((un >> 2) < ud) {
        return static_cast<std::int64_t>(un >= ud) + static_cast<std::int64_t>(un >= 2 * ud) +
               static_cast<std::int64_t>(un >= 3 * ud);
    }
    const double approx = static_cast<double>(n) / static_cast<double>(d);
    if (approx >= 0x1p50) return n / d;
    auto q = static_cast<std::int64_t>(approx);
    std::int64_t r = n - q * d;
    while (r < 0) r += d, --q;
    while (r >= d) r -= d, ++q;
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

// y := a r0 + b r1 for a row (a, b) of Euclidean cofactors, whose entries
// never share a sign; the result is a remainder, so not negative.
void remainder_row(Wide& y, std::int64_t a, std::int64_t b, Wide& r0, Wide& r1) {
    if (a >= 0 && b <= 0) combine<false>(y, magnitude(a), r0, magnitude(b), r1);
    else combine<false>(y, magnitude(b), r1, magnitude(a), r0);
    y.neg = false;
}

// y := a t0 + b t1: the cofactors t alternate in sign as the rows do, so
// the two products never have opposite signs and their magnitudes add.
void cofactor_row(Wide& y, std::int64_t a, std::int64_t b, Wide& t0, Wide& t1) {
    combine<true>(y, magnitude(a), t0, magnitude(b), t1);
    y.neg = (a != 0 && t0.n > 0) ? (t0.neg != (a < 0)) : (t1.neg != (b < 0));
    if (y.n == 0) y.neg = false;
}

// (r0, r1) and (t0, t1) := the rows of k applied to them; y0, y1 are scratch.
void apply(const Cofactors& k, Wide& r0, Wide& r1, Wide& t0, Wide& t1, Wide& y0, Wide& y1) {
    remainder_row(y0, k.a, k.b, r0, r1);
    remainder_row(y1, k.c, k.d, r0, r1);
    std::swap(r0, y0);
    std::swap(r1, y1);
    cofactor_row(y0, k.a, k.b, t0, t1);
    cofactor_row(y1, k.c, k.d, t0, t1);
    std::swap(t0, y0);
    std::swap(t1, y1);
}

// The same sequence for 0 < a < m < 2^63 in machine words: a modulus of
// one word prime (the multi-modular Groebner basis from its first image,
// bench/groebner/groebner_q.py row cyclic-5) costs a few hundred
// instructions instead of the limb buffers' thousands.
std::optional<Rational> word_reconstruction(std::uint64_t a, std::uint64_t m) {
    const std::uint64_t bound = zelk_domain::word_sqrt::isqrt(m / 2);
    std::uint64_t r0 = m, r1 = a;
    // |t| <= m along the sequence.
    std::int64_t t0 = 0, t1 = 1;
    while (r1 > bound) {
        const std::uint64_t q = r0 / r1;
        const std::uint64_t r = r0 - q * r1;
        const auto t = static_cast<std::int64_t>(static_cast<__int128>(t0) - static_cast<__int128>(q) * t1);
        r0 = r1;
        r1 = r;
        t0 = t1;
        t1 = t;
        if (r1 == 0) return std::nullopt;
    }
    const std::uint64_t den = t1 < 0 ? 0 - static_cast<std::uint64_t>(t1) : static_cast<std::uint64_t>(t1);
    if (den > bound) return std::nullopt;
    const Integer num = t1 < 0 ? -Integer(r1) : Integer(r1);
    return Rational(num, Integer(den));
}

}  // namespace

bool abs_le(const Integer& x, const Integer& b) { return x.is_negative() ? -x <= b : x <= b; }

bool is_negative(const Integer& x) { return x.is_negative(); }

std::optional<Rational> rational_reconstruction(const Integer& a, const Integer& m) {
    if (m.is_zero()) return std::nullopt;
    // (most callers pass a residue that is reduced already)
    Integer reduced = (!a.is_negative() && a < m) ? a : a.div_rem(m).second;
    if (reduced.is_negative()) reduced += m;
    if (reduced.is_zero()) return Rational();
    if (const std::optional<std::uint64_t> w = m.to_u64(); w && *w < (std::uint64_t{1} << 63))
        return word_reconstruction(*reduced.to_u64(), *w);
    // Callers reconstruct many residues modulo one m: the root is kept (as
    // bare limbs: an Integer in thread-local storage could outlive FLINT's
    // per-thread cache when the thread ends).
    thread_local std::vector<Limb> m_limbs, last_m, bound_limbs;
    m.limbs_into(m_limbs);
    if (m.is_negative() || m_limbs != last_m) {
        Integer::fdiv(m, 2).sqrt().limbs_into(bound_limbs);
        last_m = m_limbs;
    }

    // Every value of the sequence is at most m in magnitude; a sum of two
    // products by words takes two limbs more.
    const std::size_t cap = m.limb_count() + 2;
    thread_local std::vector<Limb> space, scratch;
    space.resize(6 * cap);
    Wide r0{space.data()}, r1{r0.d + cap}, t0{r1.d + cap}, t1{t0.d + cap};
    Wide y0{t1.d + cap}, y1{y0.d + cap};
    Wide b{bound_limbs.data(), bound_limbs.size()};
    load(r0, m, scratch);
    load(r1, reduced, scratch);
    t1.d[0] = 1;
    t1.n = 1;
    for (;;) {
        // A batch of steps passes over the numbers a few times: the poll's
        // weight grows with the residues' length.
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(1 + r0.n / 64));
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
            apply(k, r0, r1, t0, t1, y0, y1);
            continue;
        }
        // Nothing to read off the leading bits (a quotient too large for
        // them, or the bound too close): one full division.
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

std::optional<Rational> rational_reconstruction_near(const Integer& c, const Integer& m, const Integer& den) {
    // A word modulus: the sequence itself costs less than the guess.
    if (m.sign() > 0 && den.sign() > 0 && m.bits() >= 64) {
        // |a|, b < 2^s <= isqrt(floor(m / 2)): within Wang's bound.
        const std::uint64_t s = m.bits() >= 2 ? (m.bits() - 2) / 2 : 0;
        Integer r = (c * den).mod_floor(m);
        if (r > m.fdiv_2exp(1)) r -= m;
        if (r.bits() <= s + den.bits()) {
            Rational q(r, den);
            if (q.numer().bits() <= s && q.denom().bits() <= s) {
                Integer check = c * q.denom();
                check -= q.numer();
                if (check.divisible_by(m)) return q;
            }
        }
    }
    return rational_reconstruction(c, m);
}

}  // namespace zelk_poly
