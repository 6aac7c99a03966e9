#pragma once
// Residues modulo a machine word n, 2 <= n < 2^63: the reduction engine under
// the word field, the 32-bit field and the word Z/nZ ring. Residues are plain
// values in [0, n) (no Montgomery form), so callers read and store them as
// they are. A 128-bit value is reduced by one multiplication with the
// precomputed reciprocal of the normalised modulus (Moller-Granlund), a
// product with a fixed factor by Shoup's precomputed quotient.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/error.hpp"

namespace zelk_domain::modular {

__extension__ typedef unsigned __int128 u128;

inline constexpr std::uint64_t kWordModulusLimit = std::uint64_t{1} << 63;

// n^-1 mod 2^64 for odd n: Newton's iteration doubles the correct low bits,
// 3 (n * n = 1 mod 8) -> 96.
inline std::uint64_t inverse_mod_2_64(std::uint64_t n) {
    std::uint64_t inv = n;
    for (int i = 0; i < 5; ++i) inv *= 2 - n * inv;
    return inv;
}

class WordModulus {
public:
    // Panics "word modulus must lie in [2, 2^63)" outside that range.
    explicit WordModulus(std::uint64_t n) : n_(n) {
        if (n < 2 || n >= kWordModulusLimit) zelk_core::panic("word modulus must lie in [2, 2^63)");
        shift_ = std::countl_zero(n);
        norm_ = n << shift_;
        // floor((2^128 - 1) / norm) - 2^64, which fits a word since norm >= 2^63.
        inv_ = static_cast<std::uint64_t>(~u128{0} / norm_);
        small_ = n < (std::uint64_t{1} << 32);
        barrett_ = static_cast<std::uint64_t>((u128{1} << 64) / n);
        inv_2_64_ = inverse_mod_2_64(n);
        r64_ = add(reduce(~std::uint64_t{0}), 1 % n);  // (2^64 - 1) + 1
        r128_ = mul(r64_, r64_);
    }

    std::uint64_t modulus() const { return n_; }

    // x mod n for any 128-bit x.
    std::uint64_t reduce_wide(u128 x) const {
        std::uint64_t hi = static_cast<std::uint64_t>(x >> 64);
        std::uint64_t lo = static_cast<std::uint64_t>(x);
        if (hi >= n_) hi = reduce_below(0, hi);
        return reduce_below(hi, lo);
    }
    // x mod n for a word.
    std::uint64_t reduce(std::uint64_t x) const { return reduce_below(0, x); }
    // (hi * 2^64 + lo) mod n, hi < n.
    std::uint64_t reduce_below(std::uint64_t hi, std::uint64_t lo) const {
        // Shift the dividend as the divisor was shifted; hi < n keeps u1 < norm.
        std::uint64_t u1 = shift_ ? (hi << shift_) | (lo >> (64 - shift_)) : hi;
        return reduce_normalized(u1, lo << shift_) >> shift_;
    }
    std::uint64_t add(std::uint64_t a, std::uint64_t b) const {
        std::uint64_t s = a + b;  // < 2^64 since both are below 2^63
        return s >= n_ ? s - n_ : s;
    }
    std::uint64_t sub(std::uint64_t a, std::uint64_t b) const { return a >= b ? a - b : a + (n_ - b); }
    std::uint64_t neg(std::uint64_t a) const { return a == 0 ? 0 : n_ - a; }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const {
        // Below 2^32 the product fits a word: one Barrett step (the branch
        // goes the same way for every product of a field).
        if (small_) {
            std::uint64_t x = a * b;
            std::uint64_t r = x - static_cast<std::uint64_t>((u128{x} * barrett_) >> 64) * n_;
            return r >= n_ ? r - n_ : r;
        }
        // b << shift stays below norm, so the product comes out already
        // normalised and no 128-bit shift is needed.
        u128 t = u128{a} * (b << shift_);
        return reduce_normalized(static_cast<std::uint64_t>(t >> 64), static_cast<std::uint64_t>(t)) >> shift_;
    }
    // a * b + c.
    std::uint64_t muladd(std::uint64_t a, std::uint64_t b, std::uint64_t c) const {
        u128 t = u128{a} * b + c;  // < n^2 + n < 2^126
        return reduce_below(static_cast<std::uint64_t>(t >> 64), static_cast<std::uint64_t>(t));
    }
    // e = 0 gives 1 mod n, also for a = 0.
    std::uint64_t pow(std::uint64_t a, std::uint64_t e) const {
        std::uint64_t r = 1 % n_;
        while (e) {
            if (e & 1) r = mul(r, a);
            e >>= 1;
            if (e) a = mul(a, a);
        }
        return r;
    }
    // The inverse by extended Euclid; nothing when gcd(a, n) != 1.
    std::optional<std::uint64_t> inv(std::uint64_t a) const {
        std::int64_t r0 = static_cast<std::int64_t>(n_), r1 = static_cast<std::int64_t>(a);
        std::int64_t s0 = 0, s1 = 1;
        while (r1 != 0) {
            std::int64_t q = r0 / r1;
            std::int64_t r2 = r0 - q * r1;
            r0 = r1;
            r1 = r2;
            std::int64_t s2 = s0 - q * s1;
            s0 = s1;
            s1 = s2;
        }
        if (r0 != 1) return std::nullopt;
        return s0 < 0 ? static_cast<std::uint64_t>(s0 + static_cast<std::int64_t>(n_))
                      : static_cast<std::uint64_t>(s0);
    }

    // Shoup's quotient floor(w * 2^64 / n) for a fixed factor w < n. For odd
    // n, w * 2^64 - r (r its residue) is q * n with q below 2^64, so q is its
    // low word times n's inverse modulo 2^64: no 128-bit division.
    std::uint64_t shoup(std::uint64_t w) const {
        if ((n_ & 1) && w < n_) return (std::uint64_t{0} - reduce_below(w, 0)) * inv_2_64_;
        return static_cast<std::uint64_t>((u128{w} << 64) / n_);
    }
    // a * w mod n for any word a, given wq = shoup(w).
    std::uint64_t mul_shoup(std::uint64_t a, std::uint64_t w, std::uint64_t wq) const {
        std::uint64_t q = static_cast<std::uint64_t>((u128{a} * wq) >> 64);
        std::uint64_t r = a * w - q * n_;  // in [0, 2n) since n < 2^63
        return r >= n_ ? r - n_ : r;
    }

    // sum x(i) y(i) mod n over i < len for any words read through x and y:
    // the sum in 128 bits with its carries out counted, folded once by
    // 2^128 mod n.
    template <class X, class Y>
    std::uint64_t dot_of(std::size_t len, X&& x, Y&& y) const {
        u128 acc = 0;
        std::uint64_t carries = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const u128 s = acc + u128{x(i)} * y(i);
            carries += s < acc;
            acc = s;
        }
        const std::uint64_t r = reduce_wide(acc);
        return carries ? muladd(reduce(carries), r128_, r) : r;
    }
    std::uint64_t dot(const std::uint64_t* x, const std::uint64_t* y, std::size_t len) const {
        return dot_of(len, [&](std::size_t i) { return x[i]; }, [&](std::size_t i) { return y[i]; });
    }

    // 2^64 and 2^128 modulo n, for folding the carries of wide accumulators.
    std::uint64_t two_64() const { return r64_; }
    // n^-1 mod 2^64; meaningful for odd n only.
    std::uint64_t inv_2_64() const { return inv_2_64_; }
    std::uint64_t two_128() const { return r128_; }

    friend bool operator==(const WordModulus& a, const WordModulus& b) { return a.n_ == b.n_; }

private:
    // (u1 * 2^64 + u0) mod norm for u1 < norm, by the precomputed reciprocal.
    std::uint64_t reduce_normalized(std::uint64_t u1, std::uint64_t u0) const {
        u128 q = u128{inv_} * u1 + ((u128{u1 + 1} << 64) | u0);
        std::uint64_t q1 = static_cast<std::uint64_t>(q >> 64);
        std::uint64_t q0 = static_cast<std::uint64_t>(q);
        std::uint64_t r = u0 - q1 * norm_;
        // The first correction follows the data (a conditional move), the
        // second is rare (a branch that is almost never taken).
        r = r > q0 ? r + norm_ : r;
        if (r >= norm_) [[unlikely]] r -= norm_;
        return r;
    }

    std::uint64_t n_;
    std::uint64_t norm_ = 0;
    std::uint64_t inv_ = 0;
    int shift_ = 0;
    bool small_ = false;
    std::uint64_t barrett_ = 0;  // floor(2^64 / n), used below 2^32
    std::uint64_t inv_2_64_ = 0;  // n^-1 mod 2^64 when n is odd
    std::uint64_t r64_ = 0;
    std::uint64_t r128_ = 0;
};

}  // namespace zelk_domain::modular
