#pragma once
// Residue arithmetic modulo an odd n for the hot loops of primality and
// factorisation. Three interchangeable contexts share one interface, so each
// method is written once as a template:
//   Mont64      n < 2^64, Montgomery form in one word
//   MontN<K>    n < 2^(64K), K <= 6, Montgomery form in K words (CIOS product)
//   BigMod      any n, plain residues as Integer
// Interface: E, one(), from(Integer), from_u64(u64), value(E) -> Integer,
// mul, sqr, add, sub, eq, is_zero, gcd_n(E) = gcd(residue, n), and the flag
// word_residues (fixed-size word residues: the word-by-word tests pay off;
// false for BigMod, whose callers take the Integer routines). Montgomery form
// multiplies every residue by R, a unit, so gcds with n are unchanged.
#include <array>
#include <cstdint>

#include "domain/integer.hpp"
#include "domain/modular/word_modulus.hpp"

namespace zelk_domain::number_theory::detail {

using integer::Integer;
using modular::inverse_mod_2_64;
using u64 = std::uint64_t;
using u128 = unsigned __int128;

// a^e by square-and-multiply in any context.
template <class A>
typename A::E power(const A& ctx, typename A::E a, u64 e) {
    typename A::E r = ctx.one();
    while (e) {
        if (e & 1) r = ctx.mul(r, a);
        a = ctx.sqr(a);
        e >>= 1;
    }
    return r;
}

class Mont64 {
public:
    using E = u64;
    static constexpr bool word_residues = true;
    explicit Mont64(u64 n) : n_(n), ninv_(inverse_mod_2_64(n)) {
        r1_ = static_cast<u64>((u128(1) << 64) % n);
        r2_ = static_cast<u64>((u128(r1_) * r1_) % n);
    }
    u64 modulus() const { return n_; }
    E one() const { return r1_; }
    E zero() const { return 0; }
    E from_u64(u64 x) const { return mul(x % n_, r2_); }
    E from(const Integer& x) const;
    u64 to_u64(E a) const { return redc(a); }
    Integer value(E a) const { return Integer(redc(a)); }
    E mul(E a, E b) const { return redc(u128(a) * b); }
    // The same product without a branch: for loops over random residues,
    // where the final subtraction's branch is mispredicted half the time.
    E mul_masked(E a, E b) const {
        const u128 t = u128(a) * b;
        const u64 m = static_cast<u64>(t) * ninv_;
        const u64 hi = static_cast<u64>(t >> 64), mh = static_cast<u64>((u128(m) * n_) >> 64);
        return hi - mh + (n_ & -u64{hi < mh});
    }
    E sqr(E a) const { return redc(u128(a) * a); }
    // For n < 2^62, residues kept lazily in [0, 2n): the product of two of
    // them lands in (0, 2n) again with no correction, (T - mn) / R + n.
    E mul_lazy(E a, E b) const {
        const u128 t = u128(a) * b;
        const u64 m = static_cast<u64>(t) * ninv_;
        return static_cast<u64>(t >> 64) - static_cast<u64>((u128(m) * n_) >> 64) + n_;
    }
    // Sum and difference without a branch, for the same loops.
    E add_masked(E a, E b) const {
        const u128 s = u128(a) + b;
        const u128 t = s - n_;
        return static_cast<u64>(static_cast<u64>(t >> 64) != 0 ? s : t);
    }
    E sub_masked(E a, E b) const { return a - b + (n_ & -u64{a < b}); }
    E add(E a, E b) const {
        u64 s = a + b;
        if (s < a || s >= n_) s -= n_;
        return s;
    }
    E sub(E a, E b) const { return a >= b ? a - b : a - b + n_; }
    // a / 2 (mod n): multiplying by the inverse of 2 commutes with the Montgomery form.
    E half(E a) const {
        if ((a & 1) == 0) return a >> 1;
        return static_cast<u64>((u128(a) + n_) >> 1);
    }
    bool eq(E a, E b) const { return a == b; }
    bool is_zero(E a) const { return a == 0; }
    Integer gcd_n(E a) const;
    E pow(const E& a, u64 e) const { return power(*this, a, e); }

private:
    u64 redc(u128 t) const {
        u64 m = static_cast<u64>(t) * ninv_;
        u64 hi = static_cast<u64>(t >> 64);
        u64 mh = static_cast<u64>((u128(m) * n_) >> 64);
        return hi >= mh ? hi - mh : hi - mh + n_;
    }
    u64 n_, ninv_, r1_, r2_;
};

// The product is the innermost loop of factoring and of the primality tests:
// it stays in the header (no extern instantiation) and is forced inline: at -O2
// the compiler called it through the PLT from every curve step
// (bench/numbers/ntheory.py --products, 2 primes of 20 digits).
template <int K>
class MontN {
public:
    using E = std::array<u64, K>;
    static constexpr bool word_residues = true;
    explicit MontN(const Integer& n);
    const Integer& modulus() const { return n_int_; }
    E one() const { return r1_; }
    E zero() const { return E{}; }
    E from(const Integer& x) const;
    E from_u64(u64 x) const { return from(Integer(x)); }
    Integer value(const E& a) const;
    [[gnu::always_inline]] E mul(const E& a, const E& b) const {
        u64 t[K + 2] = {};
#pragma GCC unroll 8
        for (int i = 0; i < K; ++i) {
            u64 c = 0;
#pragma GCC unroll 8
            for (int j = 0; j < K; ++j) {
                u128 s = u128(a[j]) * b[i] + t[j] + c;
                t[j] = static_cast<u64>(s);
                c = static_cast<u64>(s >> 64);
            }
            u128 s = u128(t[K]) + c;
            t[K] = static_cast<u64>(s);
            t[K + 1] = static_cast<u64>(s >> 64);
            u64 m = t[0] * ninv_;
            s = u128(m) * n_[0] + t[0];
            c = static_cast<u64>(s >> 64);
#pragma GCC unroll 8
            for (int j = 1; j < K; ++j) {
                s = u128(m) * n_[j] + t[j] + c;
                t[j - 1] = static_cast<u64>(s);
                c = static_cast<u64>(s >> 64);
            }
            s = u128(t[K]) + c;
            t[K - 1] = static_cast<u64>(s);
            t[K] = t[K + 1] + static_cast<u64>(s >> 64);
        }
        E r;
        for (int j = 0; j < K; ++j) r[j] = t[j];
        if (t[K] != 0 || !less(r, n_)) sub_in_place(r, n_);
        return r;
    }
    [[gnu::always_inline]] E sqr(const E& a) const { return mul(a, a); }
    [[gnu::always_inline]] E add(const E& a, const E& b) const {
        E r;
        u64 c = 0;
        for (int j = 0; j < K; ++j) {
            u128 s = u128(a[j]) + b[j] + c;
            r[j] = static_cast<u64>(s);
            c = static_cast<u64>(s >> 64);
        }
        if (c != 0 || !less(r, n_)) sub_in_place(r, n_);
        return r;
    }
    [[gnu::always_inline]] E sub(const E& a, const E& b) const {
        E r = a;
        if (sub_in_place(r, b)) add_in_place(r, n_);
        return r;
    }
    E half(const E& a) const {
        E r = a;
        u64 carry = 0;
        if (r[0] & 1) carry = add_in_place(r, n_);
        for (int j = 0; j < K - 1; ++j) r[j] = (r[j] >> 1) | (r[j + 1] << 63);
        r[K - 1] = (r[K - 1] >> 1) | (carry << 63);
        return r;
    }
    bool eq(const E& a, const E& b) const { return a == b; }
    bool is_zero(const E& a) const {
        for (u64 w : a)
            if (w) return false;
        return true;
    }
    Integer gcd_n(const E& a) const;
    E pow(const E& a, u64 e) const { return power(*this, a, e); }

private:
    static bool less(const E& a, const E& b) {
        for (int j = K - 1; j >= 0; --j)
            if (a[j] != b[j]) return a[j] < b[j];
        return false;
    }
    static bool sub_in_place(E& a, const E& b) {  // returns the borrow
        u64 br = 0;
        for (int j = 0; j < K; ++j) {
            u64 x = a[j] - b[j];
            u64 b1 = a[j] < b[j];
            u64 y = x - br;
            u64 b2 = x < br;
            a[j] = y;
            br = b1 | b2;
        }
        return br != 0;
    }
    static u64 add_in_place(E& a, const E& b) {  // returns the carry
        u64 c = 0;
        for (int j = 0; j < K; ++j) {
            u128 s = u128(a[j]) + b[j] + c;
            a[j] = static_cast<u64>(s);
            c = static_cast<u64>(s >> 64);
        }
        return c;
    }
    static E words(const Integer& x);  // x in [0, 2^(64K))
    Integer n_int_;
    E n_{}, r1_{}, r2_{};
    u64 ninv_ = 0;
};

// Plain residues in [0, n) as Integer; for moduli wider than the MontN cases.
class BigMod {
public:
    using E = Integer;
    static constexpr bool word_residues = false;
    explicit BigMod(const Integer& n) : n_(n), bits_(n.bits()) {}
    const Integer& modulus() const { return n_; }
    E one() const { return Integer(1); }
    E zero() const { return Integer(0); }
    E from(const Integer& x) const;
    E from_u64(u64 x) const { return from(Integer(x)); }
    Integer value(const E& a) const { return a; }
    E mul(const E& a, const E& b) const;
    E sqr(const E& a) const { return mul(a, a); }
    E add(const E& a, const E& b) const;
    E sub(const E& a, const E& b) const;
    E half(const E& a) const;
    bool eq(const E& a, const E& b) const { return a == b; }
    bool is_zero(const E& a) const { return a.is_zero(); }
    Integer gcd_n(const E& a) const { return Integer::gcd(a, n_); }
    E pow(const E& a, u64 e) const;

private:
    Integer n_;
    u64 bits_;
};


// Calls f(ctx) with the narrowest context for the odd modulus n > 1.
template <class F>
decltype(auto) with_context(const Integer& n, F&& f) {
    std::uint64_t bits = n.bits();
    if (bits <= 64) return f(Mont64(*n.to_u64()));
    if (bits <= 128) return f(MontN<2>(n));
    if (bits <= 192) return f(MontN<3>(n));
    if (bits <= 256) return f(MontN<4>(n));
    // Up to the quadratic sieve's sizes: on plain residues the curves run
    // before the sieve cost 80-digit semiprimes several times the sieve.
    if (bits <= 320) return f(MontN<5>(n));
    if (bits <= 384) return f(MontN<6>(n));
    return f(BigMod(n));
}

}  // namespace zelk_domain::number_theory::detail
