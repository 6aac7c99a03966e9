#pragma once
// Word arithmetic of the quadratic sieve: inverses and square roots modulo
// word primes, remainders by one multiplication, exact division of 128-bit
// values, and the roots' update between polynomials.
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "domain/modular/word_modulus.hpp"
#include "domain/number_theory/montgomery.hpp"

namespace zelk_domain::number_theory::factor::qs::impl {

using detail::Mont64;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using u128 = unsigned __int128;
using i128 = __int128;

// a^-1 mod m for gcd(a, m) = 1, m < 2^63 (extended Euclid on words).
inline u64 inv_mod(u64 a, u64 m) {
    std::int64_t t = 0, new_t = 1;
    u64 r = m, new_r = a % m;
    while (new_r != 0) {
        u64 q = r / new_r;
        std::int64_t tt = t - static_cast<std::int64_t>(q) * new_t;
        t = new_t;
        new_t = tt;
        u64 rr = r - q * new_r;
        r = new_r;
        new_r = rr;
    }
    return t < 0 ? static_cast<u64>(t + static_cast<std::int64_t>(m)) : static_cast<u64>(t);
}

// Legendre symbol test: a (mod p, odd prime p, a != 0) is a square.
inline bool is_square_mod(const Mont64& ctx, u64 a) {
    return ctx.eq(ctx.pow(ctx.from_u64(a), (ctx.modulus() - 1) / 2), ctx.one());
}

// Square root of a quadratic residue a modulo an odd prime p (Tonelli-Shanks).
inline u64 sqrt_mod(u64 a, u64 p) {
    a %= p;
    if (a == 0) return 0;
    const Mont64 ctx(p);
    const auto am = ctx.from_u64(a);
    if (p % 4 == 3) return ctx.to_u64(ctx.pow(am, (p + 1) / 4));
    u64 q = p - 1, s = 0;
    while ((q & 1) == 0) {
        q >>= 1;
        ++s;
    }
    u64 z = 2;
    while (is_square_mod(ctx, z)) ++z;
    u64 m = s;
    auto c = ctx.pow(ctx.from_u64(z), q), t = ctx.pow(am, q), r = ctx.pow(am, (q + 1) / 2);
    while (!ctx.eq(t, ctx.one())) {
        u64 i = 0;
        for (auto tt = t; !ctx.eq(tt, ctx.one()); tt = ctx.sqr(tt)) ++i;
        auto b = c;
        for (u64 j = 0; j + i + 1 < m; ++j) b = ctx.sqr(b);
        m = i;
        c = ctx.sqr(b);
        t = ctx.mul(t, c);
        r = ctx.mul(r, b);
    }
    return ctx.to_u64(r);
}

// x mod p for x < 2^22 and p < 2^20 by one multiplication: q = x * ceil(2^42 / p)
// >> 42 is exact there.
struct Divisor {
    u32 p;
    u64 magic;
    explicit Divisor(u32 p_) : p(p_), magic(((u64{1} << 42) + p_ - 1) / p_) {}
    u32 mod(u32 x) const { return x - static_cast<u32>((x * magic) >> 42) * p; }
};

// x mod p for any 64-bit x and p < 2^32 by a multiplication: the quotient
// from floor((2^64 - 1) / p) is short by at most 2. And 2^64 mod p, to
// reduce numbers of a few limbs (fmpz_fdiv_ui inverts p on every call, which
// dominated the polynomial set-up; bench/numbers/ntheory.py, 60-digit row).
struct WordMod {
    u64 p = 1, magic = 0, r64 = 0;
    WordMod() = default;
    explicit WordMod(u64 p_) : p(p_), magic(~u64{0} / p_) { r64 = (mod(~u64{0}) + 1) % p; }
    u64 mod(u64 x) const {
        u64 r = x - static_cast<u64>((static_cast<u128>(x) * magic) >> 64) * p;
        if (r >= p) r -= p;
        if (r >= p) r -= p;
        return r;
    }
    // The residue of the little-endian limbs x[0..n).
    u64 mod(const u64* x, std::size_t n) const {
        u64 h = 0;
        while (n-- > 0) h = mod(h * r64 + mod(x[n]));
        return h;
    }
};

// Exact division of 128-bit words by an odd p: its inverse modulo 2^128 and
// the largest quotient (2^128 - 1) / p.
struct WordDivisor {
    u128 inv = 0, lim = 0;
    explicit WordDivisor(u64 p) {
        if (p % 2 == 0) return;  // never used: 2 and the sign are taken out first
        // One more Newton step doubles the 64 correct bits.
        const u128 x = modular::inverse_mod_2_64(p);
        inv = x * (2 - p * x);
        lim = ~u128{0} / p;
    }
};

// Moves both roots of every prime from index 2 on by -d (down) or +d
// modulo p (all below 2^31), four primes a step where SSE2 is there
// (bench/numbers/ntheory.py, 60-digit row, against a prime at a time).
inline void update_roots(u32* r1, u32* r2, const u32* fb, const u32* d, std::size_t n, bool down) {
    std::size_t i = 2;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fb + i));
        const __m128i di = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i step = down ? _mm_sub_epi32(p, di) : di;
        for (u32* r : {r1, r2}) {
            // a = r + step < 2p; a - p when a >= p (signed compares: p < 2^31).
            const __m128i a = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)), step);
            const __m128i keep = _mm_cmplt_epi32(a, p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm_sub_epi32(a, _mm_andnot_si128(keep, p)));
        }
    }
#endif
    for (; i < n; ++i) {
        const u32 p = fb[i], step = down ? p - d[i] : d[i];
        const u32 a = r1[i] + step, b = r2[i] + step;
        r1[i] = a >= p ? a - p : a;
        r2[i] = b >= p ? b - p : b;
    }
}

}  // namespace zelk_domain::number_theory::factor::qs::impl
