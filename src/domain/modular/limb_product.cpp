#include "domain/modular/limb_product.hpp"
#include "domain/modular/limb_product_ifma.hpp"

#include <gmp.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/modular/ntt.hpp"
#include "domain/modular/word_modulus.hpp"

namespace zelk_domain::modular::limb_product {

using zelk_domain::integer::Integer;

namespace plain {
using V = double;
constexpr std::size_t kLanes = 1;
inline V load(const double* x) { return *x; }
inline void store(double* x, V v) { *x = v; }
inline V set(double x) { return x; }
inline V add(V a, V b) { return a + b; }
inline V sub(V a, V b) { return a - b; }
inline V mul(V a, V b) { return a * b; }
inline V fms(V a, V b, V c) { return std::fma(a, b, -c); }
inline V fnma(V a, V b, V c) { return std::fma(-a, b, c); }
inline V round(V a) { return std::nearbyint(a); }
inline V lift(V x, V p) { return x < 0 ? x + p : x; }
// One lane: every level is a vector level.
inline void forward_tail(double*, std::size_t, const double*, V, V) {}
inline std::size_t inverse_head(double*, std::size_t, const double*, V, V) { return 1; }
#include "domain/modular/limb_product_kernels.inc"
}  // namespace plain

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {
using V = __m256d;
constexpr std::size_t kLanes = 4;
inline V load(const double* x) { return _mm256_loadu_pd(x); }
inline void store(double* x, V v) { _mm256_storeu_pd(x, v); }
inline V set(double x) { return _mm256_set1_pd(x); }
inline V add(V a, V b) { return _mm256_add_pd(a, b); }
inline V sub(V a, V b) { return _mm256_sub_pd(a, b); }
inline V mul(V a, V b) { return _mm256_mul_pd(a, b); }
inline V fms(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
inline V fnma(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
inline V round(V a) { return _mm256_round_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
// x + p where x < 0.
inline V lift(V x, V p) { return _mm256_add_pd(x, _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ), p)); }
void forward_tail(double* a, std::size_t n, const double* w, V p, V pinv);
std::size_t inverse_head(double* a, std::size_t n, const double* iw, V p, V pinv);
#include "domain/modular/limb_product_kernels.inc"

// Four blocks of four entries as rows to the same as columns (its own inverse).
inline void transpose(V& r0, V& r1, V& r2, V& r3) {
    const V t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const V t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The last two forward levels (half 2 and 1) within blocks of four, four
// blocks at a time turned into lanes (n >= 16).
void forward_tail(double* a, std::size_t n, const double* w, V p, V pinv) {
    const V w2 = set(w[2]), w3 = set(w[3]), w1 = set(w[1]);
    for (std::size_t s = 0; s < n; s += 16) {
        V x0 = load(a + s), x1 = load(a + s + 4), x2 = load(a + s + 8), x3 = load(a + s + 12);
        transpose(x0, x1, x2, x3);
        dif4(x0, x1, x2, x3, w2, w3, w1, p, pinv);
        transpose(x0, x1, x2, x3);
        store(a + s, x0);
        store(a + s + 4, x1);
        store(a + s + 8, x2);
        store(a + s + 12, x3);
    }
}

// The first two inverse levels (half 1 and 2) the same way; the next level
// has half 4.
std::size_t inverse_head(double* a, std::size_t n, const double* iw, V p, V pinv) {
    const V w1 = set(iw[1]), w2 = set(iw[2]), w3 = set(iw[3]);
    for (std::size_t s = 0; s < n; s += 16) {
        V x0 = load(a + s), x1 = load(a + s + 4), x2 = load(a + s + 8), x3 = load(a + s + 12);
        transpose(x0, x1, x2, x3);
        dit4(x0, x1, x2, x3, w1, w2, w3, p, pinv);
        transpose(x0, x1, x2, x3);
        store(a + s, x0);
        store(a + s + 4, x1);
        store(a + s + 8, x2);
        store(a + s + 12, x3);
    }
    return 4;
}
}  // namespace avx2
#pragma GCC pop_options

namespace {

// Digits are read in pieces of this many bits: pieces below 2^48 keep
// mulmod's result within 0.6 p, so the residue kernel sums seven of them
// between reductions.
constexpr unsigned kPieceBits = 48;
constexpr std::uint64_t kPieceMask = (std::uint64_t{1} << kPieceBits) - 1;

// Bits [at, at + w) of the natural number on limbs l[0 .. n) (w < 64).
std::uint64_t field(const std::uint64_t* l, std::size_t n, std::size_t at, unsigned w) {
    const std::size_t i = at / 64;
    const unsigned sh = at % 64;
    if (i >= n) return 0;
    const std::uint64_t v = l[i] >> sh | (sh > 64 - w && i + 1 < n ? l[i + 1] << (64 - sh) : 0);
    return v & ((std::uint64_t{1} << w) - 1);
}

constexpr std::size_t kMaxPrimes = 8;
// The coefficient-wise products take up to this many (every prime of the
// table lies within 1% of 2^50, as Garner's digits need).
constexpr std::size_t kTablePrimes = kMaxCoefficientPrimes;
constexpr std::size_t kMinLength = 16;  // four blocks of the vector kernel's lanes

struct Roots {
    std::size_t n = 0;
    std::vector<double> w, iw;  // [h + j] = w_2h^(+-j), signed
};

struct Prime {
    std::uint64_t p = 0;
    std::uint64_t root = 0;  // of order 2^32
    std::shared_ptr<const Roots> roots;
    std::shared_ptr<const std::vector<double>> shifts;  // [j] = 2^(48 j) mod p, signed
    std::shared_ptr<const std::vector<std::uint64_t>> shifts52;  // [j] = 2^(52 j) mod p
};

// Buffers kept per thread between products up to kKeepBytes in all (fresh
// pages for every product cost a third of the time at 32000 limbs); past
// that they are given back after the product.
constexpr std::size_t kKeepBytes = std::size_t{64} << 20;

std::mutex table_mutex;
Prime table[kTablePrimes];  // guarded by table_mutex
// [i kTablePrimes + j] = p_i^-1 mod p_j (signed) for i < j; filled with the table.
std::vector<double> inverses;
// [i kTablePrimes + j] = p_0 .. p_(i-1) mod p_j for i < j, and [j] of the
// second its inverse for i = j (signed), for Garner's digits by sums.
std::vector<std::uint64_t> prefixes;
std::vector<double> prefix_inverses;

double signed_residue(std::uint64_t x, std::uint64_t p) {
    return x > p / 2 ? -static_cast<double>(p - x) : static_cast<double>(x);
}

void fill_primes() {
    // The largest primes c 2^32 + 1 below 2^50.
    std::uint64_t below = std::uint64_t{1} << 50;
    for (Prime& pr : table) {
        below = ntt::transform_prime_below(below);
        pr = Prime{below, ntt::root_of_order_2_32(WordModulus(below)), nullptr, nullptr, nullptr};
    }
    ZELK_ASSERT(table[kTablePrimes - 1].p > table[0].p / 101 * 100, "transform primes spread too far");
    inverses.assign(kTablePrimes * kTablePrimes, 0.0);
    prefixes.assign(kTablePrimes * kTablePrimes, 0);
    prefix_inverses.assign(kTablePrimes, 0.0);
    for (std::size_t j = 0; j < kTablePrimes; ++j) {
        const WordModulus m(table[j].p);
        std::uint64_t prefix = 1;
        for (std::size_t i = 0; i < j; ++i) {
            inverses[i * kTablePrimes + j] = signed_residue(*m.inv(m.reduce(table[i].p)), table[j].p);
            prefixes[i * kTablePrimes + j] = prefix;
            prefix = m.mul(prefix, m.reduce(table[i].p));
        }
        prefix_inverses[j] = signed_residue(*m.inv(prefix), table[j].p);
    }
}

// 2^(Bits j) mod p_i for j < pieces, kept for later products in `kept`:
// signed as doubles for the double kernels, plain words for the multiply-adds.
template <unsigned Bits, class T>
std::shared_ptr<const std::vector<T>> shift_table(std::shared_ptr<const std::vector<T>> Prime::*kept,
                                                  std::size_t i, std::size_t pieces) {
    std::lock_guard<std::mutex> lock(table_mutex);
    if (table[0].p == 0) fill_primes();
    Prime& pr = table[i];
    std::shared_ptr<const std::vector<T>>& powers = pr.*kept;
    if (!powers || powers->size() < pieces) {
        const WordModulus m(pr.p);
        const std::uint64_t step = m.reduce(std::uint64_t{1} << Bits);
        auto v = std::make_shared<std::vector<T>>(std::max<std::size_t>(pieces, 8));
        std::uint64_t x = 1;
        for (T& d : *v) {
            if constexpr (std::is_same_v<T, double>) d = signed_residue(x, pr.p);
            else d = x;
            x = m.mul(x, step);
        }
        powers = std::move(v);
    }
    return powers;
}

std::shared_ptr<const std::vector<double>> shifts_for(std::size_t i, std::size_t pieces) {
    return shift_table<kPieceBits>(&Prime::shifts, i, pieces);
}

std::shared_ptr<const std::vector<std::uint64_t>> shifts52_for(std::size_t i, std::size_t pieces) {
    return shift_table<52>(&Prime::shifts52, i, pieces);
}

// The prime and its root tables for transforms of n points, kept for later
// products (16 n bytes per prime; rebuilding them per call cost a third of
// a product of 10,000-bit coefficients at degree 10000).
std::pair<std::uint64_t, std::shared_ptr<const Roots>> prime_for(std::size_t i, std::size_t n) {
    std::lock_guard<std::mutex> lock(table_mutex);
    if (table[0].p == 0) fill_primes();
    Prime& pr = table[i];
    if (!pr.roots || pr.roots->n < n) {
        const WordModulus m(pr.p);
        auto r = std::make_shared<Roots>();
        r->n = n;
        r->w.assign(n, 0);
        r->iw.assign(n, 0);
        // Tables of 2^25 points take a second per prime: Ctrl-C weighed as in
        // recombine. Stopping leaves the kept tables as they were.
        ntt::level_root_powers(m, pr.root, n, [&](std::size_t k, std::uint64_t x) {
            if ((k & 4095) == 0) zelk_core::interrupt::poll(64);
            r->w[k] = signed_residue(x, pr.p);
        });
        ntt::level_root_powers(m, *m.inv(pr.root), n, [&](std::size_t k, std::uint64_t x) {
            if ((k & 4095) == 0) zelk_core::interrupt::poll(64);
            r->iw[k] = signed_residue(x, pr.p);
        });
        pr.roots = std::move(r);
    }
    return {pr.p, pr.roots};
}

// Digits of b bits (b <= 256) of a natural number, as 48-bit pieces in
// doubles laid piece-major: piece j of digit k at [j stride + k], stride the
// digit count rounded up to the lanes (zeros past it).
static_assert(std::endian::native == std::endian::little, "pieces are read from limbs as bytes");

struct Pieces {
    std::size_t count, pieces, stride;
    std::vector<double>& x;

    Pieces(const std::uint64_t* a, std::size_t n, std::size_t b, std::size_t count_, std::vector<double>& x_)
        : count(count_), pieces((b + kPieceBits - 1) / kPieceBits), stride((count_ + 3) / 4 * 4), x(x_) {
        x.assign(pieces * stride, 0.0);
        // Each piece from one unaligned 8-byte read (limbs are little-endian
        // words on the targets we build for), its bit offset below 8.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(a);
        const std::size_t nbytes = 8 * n;
        const std::uint64_t last = b % kPieceBits ? (std::uint64_t{1} << (b % kPieceBits)) - 1 : kPieceMask;
        for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t j = 0; j < pieces; ++j) {
                const std::uint64_t at = k * b + kPieceBits * j;
                const std::size_t byte = at / 8;
                std::uint64_t v = 0;
                if (byte + 8 <= nbytes) std::memcpy(&v, bytes + byte, 8);
                else if (byte < nbytes) std::memcpy(&v, bytes + byte, nbytes - byte);
                const std::uint64_t piece = (v >> (at % 8)) & (j + 1 == pieces ? last : kPieceMask);
                x[j * stride + k] = static_cast<double>(piece);
            }
        }
    }

    // Each residue word whole as one digit of `pieces_` pieces.
    Pieces(std::span<const std::uint64_t> w, std::size_t pieces_, std::vector<double>& x_)
        : count(w.size()), pieces(pieces_), stride((w.size() + 3) / 4 * 4), x(x_) {
        x.assign(pieces * stride, 0.0);
        for (std::size_t j = 0; j < pieces; ++j) {
            double* row = x.data() + j * stride;
            for (std::size_t k = 0; k < count; ++k) row[k] = static_cast<double>((w[k] >> (kPieceBits * j)) & kPieceMask);
        }
    }

    // Each coefficient whole as one digit of `pieces_` pieces, signed.
    Pieces(std::span<const Integer> c, std::size_t pieces_, std::vector<double>& x_)
        : count(c.size()), pieces(pieces_), stride((c.size() + 3) / 4 * 4), x(x_) {
        x.assign(pieces * stride, 0.0);
        if (pieces == 0) return;  // the multiply-add route reads Pieces52 instead
        std::vector<std::uint64_t> limbs;
        for (std::size_t k = 0; k < count; ++k) {
            c[k].limbs_into(limbs);
            const double sign = c[k].sign() < 0 ? -1.0 : 1.0;
            for (std::size_t j = 0; j < pieces && kPieceBits * j / 64 < limbs.size(); ++j) {
                const std::uint64_t v = field(limbs.data(), limbs.size(), kPieceBits * j, kPieceBits);
                x[j * stride + k] = sign * static_cast<double>(v);
            }
        }
    }
};

// Whole coefficients as 52-bit pieces of their magnitudes for the
// multiply-add residues: piece j of |c_k| at q[j stride + k], sign[k] = +-1,
// stride the count rounded up to 8 (zeros past it).
struct Pieces52 {
    std::size_t count, pieces, stride;
    std::vector<std::uint64_t> q;
    std::vector<double> sign;

    Pieces52(std::span<const Integer> c, std::size_t pieces_)
        : count(c.size()), pieces(pieces_), stride((c.size() + 7) / 8 * 8), q(pieces * stride, 0),
          sign(stride, 1.0) {
        std::vector<std::uint64_t> limbs;
        for (std::size_t k = 0; k < count; ++k) {
            c[k].limbs_into(limbs);
            if (c[k].sign() < 0) sign[k] = -1.0;
            for (std::size_t j = 0; j < pieces && 52 * j / 64 < limbs.size(); ++j) {
                q[j * stride + k] = field(limbs.data(), limbs.size(), 52 * j, 52);
            }
        }
    }
};

std::size_t points_of(std::size_t n, std::size_t b) { return (64 * n + b - 1) / b; }

struct Plan {
    std::size_t primes = 0, b = 0, n = 0;
};


struct Scratch {
    std::vector<double> fa, fb, res, xa, xb;
    std::vector<std::uint64_t> acc;

    void trim() {
        const std::size_t bytes =
            8 * (fa.capacity() + fb.capacity() + res.capacity() + xa.capacity() + xb.capacity() + acc.capacity());
        if (bytes > kKeepBytes) *this = Scratch{};
    }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The thread's scratch for one product, given back past kKeepBytes on every
// way out, Ctrl-C included.
struct ScratchUse {
    Scratch& s = scratch();
    ~ScratchUse() { s.trim(); }
};

// Per prime count: the widest digit the bound allows (each convolution
// entry below min(points) 2^(2b) < M, every prime above 2^49), and the
// cheapest count by transforms plus CRT.
Plan plan_for(std::size_t an, std::size_t bn) {
    Plan best;
    double best_cost = 0;
    const std::size_t shorter_bits = static_cast<std::size_t>(std::bit_width(64 * std::min(an, bn)));
    for (std::size_t t = 2; t <= kMaxPrimes; ++t) {
        const std::size_t b = std::min<std::size_t>((49 * t - 1 - shorter_bits) / 2, 4 * 64);
        if (b < 16) continue;
        const std::size_t len = points_of(an, b) + points_of(bn, b) - 1;
        const std::size_t n = std::max(std::bit_ceil(len), kMinLength);
        const double cost = static_cast<double>(t) * static_cast<double>(n) *
                            (1.5 * std::log2(static_cast<double>(n)) + 2.0 * static_cast<double>(t));
        if (best.primes == 0 || cost < best_cost) {
            best = Plan{t, b, n};
            best_cost = cost;
        }
    }
    return best;
}

// Adds each entry's value, sum_j d_j P_j with P_j = p_0 .. p_(j-1), from its
// Garner digits d[j stride + k] (below M), into acc at bit k b, the carry run
// out. The products d_j P_j are independent (no Horner chain): column sums
// of at most 8 products below 2^114 each fit 128 bits.
template <std::size_t T>
void recombine(const double* d, std::size_t stride, std::size_t len, std::size_t b, const std::uint64_t* primes,
               std::uint64_t* acc) {
    std::uint64_t P[T][T] = {};  // P[j]: p_0 .. p_(j-1) on j limbs (P[0] = 1)
    P[0][0] = 1;
    for (std::size_t j = 1; j < T; ++j) {
        std::uint64_t carry = 0;
        for (std::size_t l = 0; l < j; ++l) {
            const u128 s = u128{P[j - 1][l]} * primes[j - 1] + carry;
            P[j][l] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
        ZELK_ASSERT(carry == 0, "prime products overflow their limbs");
    }
    for (std::size_t k = 0; k < len; ++k) {
        // Ctrl-C weighed by the work: a host check every 2^18 entries.
        if ((k & 4095) == 0) zelk_core::interrupt::poll(64);
        // Digits lie below 2^50: converted as signed words.
        u128 col[T] = {};
        col[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(d[k]));
#pragma GCC unroll 8
        for (std::size_t j = 1; j < T; ++j) {
            const auto dj = static_cast<std::uint64_t>(static_cast<std::int64_t>(d[j * stride + k]));
#pragma GCC unroll 8
            for (std::size_t l = 0; l < j; ++l) col[l] += u128{dj} * P[j][l];
        }
        std::uint64_t v[T + 1];
        std::uint64_t carry = 0;
#pragma GCC unroll 8
        for (std::size_t l = 0; l < T; ++l) {
            const u128 s = col[l] + carry;
            v[l] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
        v[T] = carry;
        const std::uint64_t bit = k * b;
        const unsigned sh = bit % 64;
        if (sh) {
#pragma GCC unroll 8
            for (std::size_t j = T; j > 0; --j) v[j] = (v[j] << sh) | (v[j - 1] >> (64 - sh));
            v[0] <<= sh;
        }
        std::uint64_t* out = acc + bit / 64;
        unsigned char c = 0;
#pragma GCC unroll 9
        for (std::size_t j = 0; j <= T; ++j) {
            unsigned long long o;
            c = _addcarry_u64(c, out[j], v[j], &o);
            out[j] = o;
        }
        for (std::size_t j = T + 1; c; ++j) c = ++out[j] == 0;
    }
}

// 2^26, 2^52 and 2^78 modulo p (signed): the weights of ifma::fold.
void fold_weights(std::uint64_t p, double* c) {
    const WordModulus m(p);
    const std::uint64_t x52 = m.reduce(std::uint64_t{1} << 52);
    c[0] = signed_residue(std::uint64_t{1} << 26, p);
    c[1] = signed_residue(x52, p);
    c[2] = signed_residue(m.mul(x52, std::uint64_t{1} << 26), p);
}

// The first t primes as doubles, their reciprocals, and their inverses
// inv[i t + j] = p_i^-1 mod p_j (signed) for i < j.
struct Primes {
    std::vector<std::uint64_t> p;
    std::vector<double> pd, pinv, inv;
    std::vector<std::shared_ptr<const Roots>> roots;

    Primes(std::size_t t, std::size_t n) : p(t), pd(t), pinv(t), inv(t * t), roots(t) {
        for (std::size_t i = 0; i < t; ++i) {
            std::tie(p[i], roots[i]) = prime_for(i, n);
            pd[i] = static_cast<double>(p[i]);
            pinv[i] = 1.0 / pd[i];
        }
        std::lock_guard<std::mutex> lock(table_mutex);
        for (std::size_t i = 0; i < t; ++i) {
            for (std::size_t j = i + 1; j < t; ++j) inv[i * t + j] = inverses[i * kTablePrimes + j];
        }
    }
};

// Row i of res (len entries from i stride) for every prime i: the acyclic
// product modulo p_i of the numbers whose digits da and db hold (da twice
// for a square), by transforms of n points.
// With wa (and wb unless a square) the residues come from their 52-bit
// pieces by multiply-adds instead of from da and db, and res keeps the
// residues (ifma::garner_digits takes them).
void convolve(bool vector, const Pieces& da, const Pieces& db, bool square, std::size_t n, std::size_t len,
              std::size_t stride, const Primes& pr, Scratch& sc, std::vector<double>& res,
              const Pieces52* wa = nullptr, const Pieces52* wb = nullptr) {
    const std::size_t t = pr.p.size();
    std::vector<double>&fa = sc.fa, &fb = sc.fb;
    fa.resize(n);
    fb.resize(square ? 0 : n);
    res.assign(t * stride, 0.0);
    for (std::size_t i = 0; i < t; ++i) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(n >> 6, 4096) + 1));
        const double p = pr.pd[i], pinv = pr.pinv[i];
        std::shared_ptr<const std::vector<double>> shifts;
        std::shared_ptr<const std::vector<std::uint64_t>> shifts52;
        double c52[3] = {};
        if (wa) {
            shifts52 = shifts52_for(i, wa->pieces);
            fold_weights(pr.p[i], c52);
        } else {
            shifts = shifts_for(i, da.pieces);
        }
        // Residues of one operand into f, zeros after them.
        auto load = [&](const Pieces& x, const Pieces52* w, double* f, auto&& residues) {
            std::size_t filled = x.stride;
            if (w) {
                ifma::residues(w->q.data(), w->stride, w->pieces, shifts52->data(), w->sign.data(), w->stride, c52, p,
                               pinv, f);
                filled = w->stride;
            } else {
                residues(x.x.data(), x.stride, x.pieces, shifts->data(), x.stride, f, p, pinv);
            }
            std::fill(f + filled, f + n, 0.0);
        };
        const Roots& roots = *pr.roots[i];
        // 1/n = -(p - 1)/n mod p, since n divides p - 1.
        const double scale = signed_residue(pr.p[i] - (pr.p[i] - 1) / n, pr.p[i]);
        const double* other = square ? fa.data() : fb.data();
        auto steps = [&](auto&& residues, auto&& forward, auto&& pointwise, auto&& inverse) {
            load(da, wa, fa.data(), residues);
            forward(fa.data(), n, roots.w.data(), p, pinv);
            if (!square) {
                load(db, wb, fb.data(), residues);
                forward(fb.data(), n, roots.w.data(), p, pinv);
            }
            pointwise(fa.data(), other, n, scale, p, pinv);
            inverse(fa.data(), n, roots.iw.data(), p, pinv);
        };
        if (vector) steps(avx2::residues, avx2::forward, avx2::pointwise, avx2::inverse);
        else steps(plain::residues, plain::forward, plain::pointwise, plain::inverse);
        std::copy(fa.begin(), fa.begin() + static_cast<std::ptrdiff_t>(len),
                  res.begin() + static_cast<std::ptrdiff_t>(i * stride));
    }
    if (wa) return;  // the multiply-add route takes its digits by sums
    if (vector) avx2::garner_digits(res.data(), stride, t, pr.pd.data(), pr.pinv.data(), pr.inv.data(), stride);
    else plain::garner_digits(res.data(), stride, t, pr.pd.data(), pr.pinv.data(), pr.inv.data(), stride);
}

bool vector_kernel(Kernel kernel) { return kernel == Kernel::Avx2 || (kernel == Kernel::Auto && has_avx2()); }

void run(Kernel kernel, std::uint64_t* r, const std::uint64_t* a, std::size_t an, const std::uint64_t* b,
         std::size_t bn) {
    ZELK_ASSERT(an >= 1 && bn >= 1, "limb product needs nonempty operands");
    const bool square = a == b && an == bn;
    const Plan plan = plan_for(an, bn);
    const std::size_t n = plan.n, t = plan.primes;
    const std::size_t pa = points_of(an, plan.b), pb = points_of(bn, plan.b);
    const std::size_t len = pa + pb - 1;  // plan_for keeps n above it
    ScratchUse use;
    Scratch& sc = use.s;
    const Pieces da(a, an, plan.b, pa, sc.xa);
    const Pieces db(b, bn, plan.b, square ? 0 : pb, sc.xb);
    const std::size_t stride = (len + 15) / 16 * 16;  // whole blocks of the Garner kernel
    const Primes primes(t, n);
    std::vector<double>& res = sc.res;
    convolve(vector_kernel(kernel), da, db, square, n, len, stride, primes, sc, res);
    // Each entry is below M: from its Garner digits the value on t + 1 limbs
    // from independent digit products, shifted to its digit offset and added
    // with the carry run out.
    const std::size_t total = an + bn;
    std::vector<std::uint64_t>& acc = sc.acc;
    acc.assign(total + kMaxPrimes + 3, 0);
    auto join = [&]<std::size_t T>() { recombine<T>(res.data(), stride, len, plan.b, primes.p.data(), acc.data()); };
    switch (t) {
        case 2: join.template operator()<2>(); break;
        case 3: join.template operator()<3>(); break;
        case 4: join.template operator()<4>(); break;
        case 5: join.template operator()<5>(); break;
        case 6: join.template operator()<6>(); break;
        case 7: join.template operator()<7>(); break;
        default: join.template operator()<8>(); break;
    }
    std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(total), r);
}

// Garner's digits of every entry (t rows of stride words) from the residues
// in d, on the multiply-add route.
std::vector<std::uint64_t> fused_garner_digits(const double* d, std::size_t stride, const Primes& primes) {
    const std::size_t t = primes.p.size();
    std::vector<std::uint64_t> q(t * t);
    std::vector<double> qinv(t), weights(3 * t);
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        for (std::size_t i = 0; i < t; ++i) {
            for (std::size_t j = i + 1; j < t; ++j) q[i * t + j] = prefixes[i * kTablePrimes + j];
            qinv[i] = prefix_inverses[i];
        }
    }
    for (std::size_t j = 0; j < t; ++j) fold_weights(primes.p[j], weights.data() + 3 * j);
    std::vector<std::uint64_t> digits(t * stride);
    ifma::garner_digits(d, stride, t, primes.pd.data(), primes.pinv.data(), q.data(), qinv.data(), weights.data(),
                        stride, digits.data());
    return digits;
}

// The prefixes P_j = p_0 .. p_(j-1) of the primes (M = P_t) in the forms the
// column sums of a coefficient's digits read.
struct Prefixes {
    Prefixes(const Primes& primes, bool fused);
    const std::uint64_t* modulus() const { return P.data() + t * ml; }

    std::size_t t, ml;  // primes, limbs of M
    // P[j ml + l]: limb l of P_j, on ml limbs (M's).
    std::vector<std::uint64_t> P;
    // Limb-major for the word products' column sums: PT[l t + j] =
    // P[j ml + l]; first[l]: the least j whose P_j reaches limb l.
    std::vector<std::uint64_t> PT;
    std::vector<std::size_t> first;
    // floor(M / 2): values above it are negative.
    std::vector<std::uint64_t> half;
    // With the multiply-adds, radix-2^52 columns: pi52[c t + j] = column c
    // of P_j, first52 as first.
    std::size_t width = 0;
    std::vector<std::uint64_t> pi52;
    std::vector<std::size_t> first52;
};

Prefixes::Prefixes(const Primes& primes, bool fused)
    : t(primes.p.size()), ml(static_cast<std::size_t>(50 * t / 64 + 1)), P((t + 1) * ml, 0), half(ml) {
    P[0] = 1;
    for (std::size_t j = 1; j <= t; ++j) {
        std::uint64_t carry = 0;
        for (std::size_t l = 0; l < ml; ++l) {
            const u128 x = u128{P[(j - 1) * ml + l]} * primes.p[j - 1] + carry;
            P[j * ml + l] = static_cast<std::uint64_t>(x);
            carry = static_cast<std::uint64_t>(x >> 64);
        }
        ZELK_ASSERT(carry == 0, "prime products overflow their limbs");
    }
    mpn_rshift(half.data(), modulus(), static_cast<mp_size_t>(ml), 1);
    if (!fused) {
        PT.resize(ml * t);
        first.assign(ml, t);
        for (std::size_t l = 0; l < ml; ++l) {
            for (std::size_t j = t; j-- > 0;) {
                PT[l * t + j] = P[j * ml + l];
                if (P[j * ml + l] != 0) first[l] = j;
            }
        }
        return;
    }
    // Eight entries at a time in radix-2^52 columns (a third of the
    // instructions of the word products).
    width = (50 * t + 51) / 52;
    pi52.assign(width * t, 0);
    first52.assign(width, t);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t j = t; j-- > 0;) {
            pi52[c * t + j] = field(P.data() + j * ml, ml, 52 * c, 52);
            if (pi52[c * t + j] != 0) first52[c] = j;
        }
    }
}

// out[k] for k < len: sum d_j P_j over the Garner digits of entry k (the
// doubles of d, or on the multiply-add route the words of fused), less M
// past M / 2. The per-coefficient loop of the run, kept whole.
void read_coefficients(const double* d, const std::vector<std::uint64_t>& fused, std::size_t stride, std::size_t len,
                       const Prefixes& pre, std::vector<Integer>& out) {
    const std::size_t t = pre.t, ml = pre.ml, width = pre.width;
    const std::uint64_t* M = pre.modulus();
    const bool on_fused = !fused.empty();
    std::vector<std::uint64_t> cols52(on_fused ? (width + 1) * 8 : 0);
    std::vector<std::uint64_t> v(ml), digits(t);
    for (std::size_t k0 = 0; k0 < len; k0 += 256) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(1 + t * t / 64));
        for (std::size_t k = k0; k < std::min(len, k0 + 256); ++k) {
            if (on_fused) {
                // stride is a multiple of 16: the block of 8 is whole.
                if ((k & 7) == 0) {
                    ifma::column_values(fused.data() + k, stride, t, pre.pi52.data(), pre.first52.data(), width,
                                        cols52.data());
                }
                std::fill(v.begin(), v.end(), 0);
                for (std::size_t c = 0; c <= width; ++c) {
                    const std::uint64_t x = cols52[c * 8 + (k & 7)];
                    const std::size_t bit = 52 * c, l = bit / 64, sh = bit % 64;
                    if (l < ml) v[l] |= x << sh;
                    if (sh > 12 && l + 1 < ml) v[l + 1] |= x >> (64 - sh);
                }
            } else {
                for (std::size_t j = 0; j < t; ++j) {
                    digits[j] = static_cast<std::uint64_t>(static_cast<std::int64_t>(d[j * stride + k]));
                }
                u128 carry = 0;
                for (std::size_t l = 0; l < ml; ++l) {
                    // Two sums, so that the additions do not wait on each other's carries.
                    const std::uint64_t* pl = pre.PT.data() + l * t;
                    u128 c0 = carry, c1 = 0;
                    std::size_t j = pre.first[l];
                    for (; j + 1 < t; j += 2) {
                        c0 += u128{digits[j]} * pl[j];
                        c1 += u128{digits[j + 1]} * pl[j + 1];
                    }
                    if (j < t) c0 += u128{digits[j]} * pl[j];
                    const u128 col = c0 + c1;
                    v[l] = static_cast<std::uint64_t>(col);
                    carry = col >> 64;
                }
            }
            bool negative = false;
            if (mpn_cmp(v.data(), pre.half.data(), static_cast<mp_size_t>(ml)) > 0) {
                mpn_sub_n(v.data(), M, v.data(), static_cast<mp_size_t>(ml));  // v - M = -(M - v)
                negative = true;
            }
            std::size_t used = ml;
            while (used > 0 && v[used - 1] == 0) --used;
            if (used == 0) continue;
            std::vector<std::uint64_t> mag(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(used));
            out[k] = Integer::from_words(mag, negative);
        }
    }
}

// The coefficients of a b from their residues modulo the first t primes
// (M = p_0 .. p_(t-1) above twice their size): each from its Garner digits
// as sum d_j P_j (P_j = p_0 .. p_(j-1)) by column sums of independent
// products, less M past M / 2.
void coefficient_run(Kernel kernel, std::span<const Integer> a, std::span<const Integer> b,
                     std::vector<Integer>& out) {
    const std::size_t len = a.size() + b.size() - 1;
    out.assign(len, Integer());
    const std::uint64_t ba = ntt::max_bits(a), bb = ntt::max_bits(b);
    if (ba == 0 || bb == 0) return;
    const std::size_t t = coefficient_primes(a.size(), b.size(), ba + bb);
    ZELK_ASSERT(t <= kTablePrimes, "coefficients too large for the transform primes");
    const bool square = a.data() == b.data() && a.size() == b.size();
    const std::size_t n = std::max(std::bit_ceil(len), kMinLength);
    ZELK_ASSERT(n <= (std::size_t{1} << 32), "transform longer than the primes allow");
    ScratchUse use;
    Scratch& sc = use.s;
    // Both operands take the longer piece count: the residue kernel reads
    // one weight table.
    // With AVX-512's 52-bit multiply-adds the residues come from 52-bit
    // pieces (two multiply-adds per piece and eight coefficients in place
    // of a mulmod per 48-bit piece and four), and so do the coefficients
    // below.
    // (From 13 primes, s = bits a + bits b of about 600: below, the fold
    // after every sum costs more than the double kernels' few mulmods; the
    // rows that set it: bench/poly/poly_dense.py, "mul Z".)
    const bool fused = kernel == Kernel::Auto && has_ifma() && t >= 13;
    const std::size_t pieces =
        fused ? 0 : static_cast<std::size_t>((std::max(ba, bb) + kPieceBits - 1) / kPieceBits);
    const Pieces da(a, pieces, sc.xa);
    const Pieces db(square ? std::span<const Integer>{} : b, pieces, sc.xb);
    std::optional<Pieces52> wa, wb;
    if (fused) {
        const std::size_t pieces52 = static_cast<std::size_t>((std::max(ba, bb) + 51) / 52);
        wa.emplace(a, pieces52);
        if (!square) wb.emplace(b, pieces52);
    }
    const std::size_t stride = (len + 15) / 16 * 16;  // whole blocks of the Garner kernel
    const Primes primes(t, n);
    convolve(vector_kernel(kernel), da, db, square, n, len, stride, primes, sc, sc.res, wa ? &*wa : nullptr,
             wb ? &*wb : nullptr);
    const double* d = sc.res.data();
    const std::vector<std::uint64_t> digits = fused ? fused_garner_digits(d, stride, primes) : std::vector<std::uint64_t>{};
    read_coefficients(d, digits, stride, len, Prefixes(primes, fused), out);
}

}  // namespace

std::size_t residue_primes(const WordModulus& m, std::size_t shorter) {
    // Entries below shorter (m - 1)^2 + 1 and not negative, so M > 2^(49 t)
    // holds them whole.
    const std::uint64_t top = m.modulus() - 1;
    const u128 square = u128{top} * top;
    const auto high = static_cast<std::uint64_t>(square >> 64);
    const std::uint64_t need = static_cast<std::uint64_t>(high ? 64 + std::bit_width(high)
                                                               : std::bit_width(static_cast<std::uint64_t>(square))) +
                               static_cast<std::uint64_t>(std::bit_width(shorter));
    return static_cast<std::size_t>(std::max<std::uint64_t>((need + 48) / 49, 1));
}

void residue_product(const WordModulus& m, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                     std::vector<std::uint64_t>& out) {
    ZELK_ASSERT(!a.empty() && !b.empty(), "residue product needs nonempty operands");
    const std::size_t len = a.size() + b.size() - 1;
    const std::size_t t = residue_primes(m, std::min(a.size(), b.size()));
    ZELK_ASSERT(t <= kTablePrimes, "residue product too long for the transform primes");
    const bool square = a.data() == b.data() && a.size() == b.size();
    const std::size_t n = std::max(std::bit_ceil(len), kMinLength);
    ZELK_ASSERT(n <= (std::size_t{1} << 32), "transform longer than the primes allow");
    ScratchUse use;
    Scratch& sc = use.s;
    const std::size_t pieces = static_cast<std::size_t>((std::bit_width(m.modulus() - 1) + kPieceBits - 1) / kPieceBits);
    const Pieces da(a, std::max<std::size_t>(pieces, 1), sc.xa);
    const Pieces db(square ? std::span<const std::uint64_t>{} : b, std::max<std::size_t>(pieces, 1), sc.xb);
    const std::size_t stride = (len + 15) / 16 * 16;  // whole blocks of the Garner kernel
    const Primes primes(t, n);
    convolve(has_avx2(), da, db, square, n, len, stride, primes, sc, sc.res);
    // Each entry is sum d_j P_j over its Garner digits (no wrap: M exceeds
    // it), so modulo m it is sum d_j (P_j mod m).
    std::uint64_t Pm[kTablePrimes];
    Pm[0] = 1 % m.modulus();
    for (std::size_t j = 1; j < t; ++j) Pm[j] = m.mul(Pm[j - 1], m.reduce(primes.p[j - 1]));
    const double* d = sc.res.data();
    out.resize(len);
    for (std::size_t k0 = 0; k0 < len; k0 += 4096) {
        zelk_core::interrupt::poll(64);
        const std::size_t end = std::min(len, k0 + 4096);
        if (t == 1) {
            for (std::size_t k = k0; k < end; ++k) out[k] = m.reduce(static_cast<std::uint64_t>(d[k]));
            continue;
        }
        for (std::size_t k = k0; k < end; ++k) {
            // Digits below 2^50 and at most 48 of them: the sum fits 128 bits.
            u128 acc = 0;
            for (std::size_t j = 0; j < t; ++j) acc += u128{static_cast<std::uint64_t>(d[j * stride + k])} * Pm[j];
            out[k] = m.reduce_wide(acc);
        }
    }
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

bool has_ifma() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512ifma");
    return yes;
}

// Against GMP's product of n by n limbs (time ratio GMP / ours, AVX2): 0.8-1.1
// at 500-600, 1.0-2.0 at 800-1600, 2.0 at 3200, 2.0-3.3 from 6400 to
// 320000; unbalanced, 5000-100000 by 800-2000 limbs 1.8-2.1, 400000 by
// 1000 1.5, 10^6 by 800 0.93 (GMP's pieces of the short length cost less
// than transforms of the whole), so past a ratio of 512 GMP's product. Past 2^24 limbs in all
// GMP's product takes over too: it needs less memory, and ours would hold
// more than a GiB.
bool worthwhile(std::size_t an, std::size_t bn) {
    const std::size_t shorter = std::min(an, bn), longer = std::max(an, bn);
    return has_avx2() && shorter >= 800 && longer <= 512 * shorter && an + bn <= (std::size_t{1} << 24);
}

void mul(std::uint64_t* r, const std::uint64_t* a, std::size_t an, const std::uint64_t* b, std::size_t bn) {
    run(Kernel::Auto, r, a, an, b, bn);
}

void mul_with(Kernel kernel, std::uint64_t* r, const std::uint64_t* a, std::size_t an, const std::uint64_t* b,
              std::size_t bn) {
    ZELK_ASSERT(kernel != Kernel::Avx2 || has_avx2(), "AVX2 kernel on a processor without it");
    run(kernel, r, a, an, b, bn);
}


std::size_t coefficient_primes(std::size_t an, std::size_t bn, std::uint64_t bits) {
    // |c_k| < min(an, bn) 2^bits, and M > 2^(49 t) must exceed twice that.
    const std::uint64_t need = bits + static_cast<std::uint64_t>(std::bit_width(std::min(an, bn))) + 1;
    return static_cast<std::size_t>((need + 48) / 49);
}

void coefficient_product(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out) {
    coefficient_run(Kernel::Auto, a, b, out);
}

void coefficient_product_with(Kernel kernel, std::span<const Integer> a, std::span<const Integer> b,
                              std::vector<Integer>& out) {
    coefficient_run(kernel, a, b, out);
}

}  // namespace zelk_domain::modular::limb_product
