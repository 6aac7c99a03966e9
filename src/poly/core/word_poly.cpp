#include "poly/core/word_poly.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/ntt.hpp"
#include "domain/modular/word_dot.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/word_poly/internal.hpp"

namespace zelk_poly::word_poly {

using namespace detail;
using zelk_domain::modular::u128;
using zelk_domain::modular::WordModulus;

namespace detail {

// The cancellation point, weighted by the word operations about to be done:
// the host is asked about every million of them, so a
// few large steps do not wait for thousands of calls.
void poll_work(std::size_t ops) {
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(ops / 256 + 1, 4096)));
}

Span part(Span a, std::size_t from, std::size_t to) {
    to = std::min(to, a.size());
    from = std::min(from, to);
    return a.subspan(from, to - from);
}

Words reversed(Span a, std::size_t n) {
    Words r(n, 0);
    for (std::size_t i = 0; i < std::min(n, a.size()); ++i) r[n - 1 - i] = a[i];
    return r;
}

Words add(Span a, Span b, const WordField& F) {
    Words r(a.begin(), a.end());
    if (r.size() < b.size()) r.resize(b.size(), 0);
    for (std::size_t i = 0; i < b.size(); ++i) r[i] = F.add(r[i], b[i]);
    trim(r);
    return r;
}

// Mersenne moduli 2^61 - 1 and 2^31 - 1: products fold by shifts (2^k = 1),
// no reduction product. x + t mod p for x < p and t the sum of two products
// of residues (below 2^123, or 2^63 at 2^31 - 1): below 2^64 after the first
// fold, below p + 8 after the second.
template <std::uint64_t P, class T>
inline std::uint64_t fold_mersenne(std::uint64_t x, T t) {
    constexpr int k = std::bit_width(P);
    x += (static_cast<std::uint64_t>(t) & P) + static_cast<std::uint64_t>(t >> k);
    x = (x & P) + (x >> k);
    return x - (P & (std::uint64_t{0} - (x >= P)));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i splat(std::uint64_t x) {
    return _mm256_set1_epi64x(static_cast<long long>(x));
}
// x mod 2^k - 1 lazily: below 2^k + 2^(64 - k).
template <int k>
__attribute__((target("avx2"))) inline __m256i fold_lanes(__m256i x) {
    return _mm256_add_epi64(_mm256_and_si256(x, splat((std::uint64_t{1} << k) - 1)), _mm256_srli_epi64(x, k));
}

// out[i] += in[i] w0 + in[i - 1] w1 mod 2^61 - 1 for 1 <= i < n, four lanes at
// a time on 32-bit halves (the machine's 64-bit multiplier is the bottleneck
// of the scalar loop; bench/poly/word_poly.cpp, the Euclidean remainder
// sequence at 2^61 - 1). With x = xh 2^32 + xl
// and 2^64 = 8, x w = 8 xh wh + (xh wl + xl wh) 2^32 + xl wl, the middle term
// split at bit 29 (2^61 = 1); every sum stays below 2^64 (3 2^62 at most).
// Returns where the scalar loop goes on.
__attribute__((target("avx2"))) std::size_t addmul_linear_mersenne61_avx2(std::uint64_t* out, const std::uint64_t* in,
                                                                          std::size_t n, std::uint64_t w0,
                                                                          std::uint64_t w1) {
    const __m256i w0l = splat(w0 & 0xffffffff), w0h = splat(w0 >> 32), w1l = splat(w1 & 0xffffffff),
                  w1h = splat(w1 >> 32);
    const __m256i p = splat(kMersenne61), top = splat(kMersenne61 - 1), low29 = splat((std::uint64_t{1} << 29) - 1);
    std::size_t i = 1;
    for (; i + 4 <= n; i += 4) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i bp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 1));
        __m256i* d = reinterpret_cast<__m256i*>(out + i);
        const __m256i bh = _mm256_srli_epi64(b, 32), bph = _mm256_srli_epi64(bp, 32);
        const __m256i hh = _mm256_add_epi64(_mm256_mul_epu32(bh, w0h), _mm256_mul_epu32(bph, w1h));
        const __m256i mid = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(b, w0h), _mm256_mul_epu32(bh, w0l)),
                                             _mm256_add_epi64(_mm256_mul_epu32(bp, w1h), _mm256_mul_epu32(bph, w1l)));
        __m256i t = _mm256_add_epi64(_mm256_slli_epi64(hh, 3), _mm256_loadu_si256(d));
        t = _mm256_add_epi64(t, _mm256_add_epi64(_mm256_srli_epi64(mid, 29),
                                                 _mm256_slli_epi64(_mm256_and_si256(mid, low29), 32)));
        t = _mm256_add_epi64(t, _mm256_add_epi64(fold_lanes<61>(_mm256_mul_epu32(b, w0l)),
                                                 fold_lanes<61>(_mm256_mul_epu32(bp, w1l))));
        t = fold_lanes<61>(t);
        _mm256_storeu_si256(d, _mm256_sub_epi64(t, _mm256_and_si256(_mm256_cmpgt_epi64(t, top), p)));
    }
    return i;
}

// The same at 2^31 - 1, where a product fits a lane: two products per entry
// (two Shoup row updates take six).
__attribute__((target("avx2"))) std::size_t addmul_linear_mersenne31_avx2(std::uint64_t* out, const std::uint64_t* in,
                                                                          std::size_t n, std::uint64_t w0,
                                                                          std::uint64_t w1) {
    const __m256i vw0 = splat(w0), vw1 = splat(w1), p = splat(kMersenne31), top = splat(kMersenne31 - 1);
    std::size_t i = 1;
    for (; i + 4 <= n; i += 4) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i bp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 1));
        __m256i* d = reinterpret_cast<__m256i*>(out + i);
        // Below 2^63 + 2^31.
        __m256i t = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(b, vw0), _mm256_mul_epu32(bp, vw1)),
                                     _mm256_loadu_si256(d));
        t = fold_lanes<31>(fold_lanes<31>(t));
        _mm256_storeu_si256(d, _mm256_sub_epi64(t, _mm256_and_si256(_mm256_cmpgt_epi64(t, top), p)));
    }
    return i;
}
#endif

template <std::uint64_t P>
void submul_linear_mersenne(Words& a, Span b, std::uint64_t q0, std::uint64_t q1, std::size_t len) {
    using Wide = std::conditional_t<P == kMersenne61, u128, std::uint64_t>;
    const std::uint64_t w0 = q0 == 0 ? 0 : P - q0, w1 = q1 == 0 ? 0 : P - q1;
    a.resize(std::max(a.size(), len), 0);
    const std::size_t inner = std::min(len, b.size());
    std::uint64_t* out = a.data();
    const std::uint64_t* in = b.data();
    std::size_t i = 1;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && inner > 1) {
        i = P == kMersenne61 ? addmul_linear_mersenne61_avx2(out, in, inner, w0, w1)
                             : addmul_linear_mersenne31_avx2(out, in, inner, w0, w1);
    }
#endif
    for (; i < inner; ++i) out[i] = fold_mersenne<P>(out[i], Wide{in[i]} * w0 + Wide{in[i - 1]} * w1);
    auto entry = [&](std::size_t j) {
        const std::uint64_t lo = j < b.size() ? b[j] : 0, hi = j > 0 && j - 1 < b.size() ? b[j - 1] : 0;
        a[j] = fold_mersenne<P>(a[j], Wide{lo} * w0 + Wide{hi} * w1);
    };
    if (len > 0) entry(0);
    for (i = std::max<std::size_t>(inner, 1); i < len; ++i) entry(i);
    poll_work(len);
}

// a -= (q1 x + q0) b below x^len in one pass (a grows to len), for the
// quotients of degree one that nearly every Euclid step has. Each entry is
// a + REDC(b_i w0 + b_(i-1) w1) with the factors -q taken times 2^64 mod p
// (Montgomery's reduction of the 128-bit sum, below 2 p^2 < p 2^64): four
// word products in place of two Shoup updates' six. p odd.
void submul_linear(Words& a, Span b, std::uint64_t q0, std::uint64_t q1, std::size_t len, const WordField& F) {
    if (F.modulus() == kMersenne61) return submul_linear_mersenne<kMersenne61>(a, b, q0, q1, len);
    if (F.modulus() == kMersenne31) return submul_linear_mersenne<kMersenne31>(a, b, q0, q1, len);
    const WordModulus& M = F.engine();
    const std::uint64_t p = F.modulus();
    const std::uint64_t w0 = M.mul(M.neg(q0), M.two_64()), w1 = M.mul(M.neg(q1), M.two_64());
    const std::uint64_t minus_inv = std::uint64_t{0} - M.inv_2_64();  // -1/p mod 2^64
    // Masks rather than branches: the comparisons go either way at random.
    auto below = [](std::uint64_t x, std::uint64_t m) { return x - (m & (std::uint64_t{0} - (x >= m))); };
    auto redc = [p, minus_inv](u128 t) {  // t / 2^64 mod p, in [0, 2p)
        const auto lo = static_cast<std::uint64_t>(t);
        const std::uint64_t m = lo * minus_inv;
        return static_cast<std::uint64_t>(t >> 64) + static_cast<std::uint64_t>((u128{m} * p) >> 64) + (lo != 0);
    };
    a.resize(std::max(a.size(), len), 0);
    auto entry = [&](std::size_t i) {
        const std::uint64_t lo = i < b.size() ? b[i] : 0, hi = i > 0 && i - 1 < b.size() ? b[i - 1] : 0;
        a[i] = below(a[i] + below(redc(u128{lo} * w0 + u128{hi} * w1), p), p);
    };
    const std::size_t inner = std::min(len, b.size());
    for (std::size_t i = 1; i < inner; ++i) {
        a[i] = below(a[i] + below(redc(u128{b[i]} * w0 + u128{b[i - 1]} * w1), p), p);
    }
    if (len > 0) entry(0);
    for (std::size_t i = std::max<std::size_t>(inner, 1); i < len; ++i) entry(i);
    poll_work(2 * len);
}

// The Euclid step a mod b by submul_linear when the quotient is linear,
// above 2^31 and at 2^31 - 1 (below, the row updates run four lanes at a time).
bool linear_quotient_step(Words& a, Span b, const WordField& F, std::uint64_t lc_inv, Words* q) {
    const std::uint64_t p = F.modulus();
    const std::size_t db = b.size() - 1;
    if (a.size() != db + 2 || db == 0 || (p < zelk_domain::modular::kWordField32Limit && p != kMersenne31)) return false;
    const WordModulus& M = F.engine();
    const std::uint64_t q1 = M.mul(a[db + 1], lc_inv);
    const std::uint64_t q0 = M.mul(M.sub(a[db], M.mul(q1, b[db - 1])), lc_inv);
    submul_linear(a, b, q0, q1, db, F);
    a.resize(db);
    trim(a);
    if (q) *q = {q0, q1};
    return true;
}

// a mod b and (q) the quotient by long division, for deg b >= 0 and a unit lc(b):
// one Shoup row update per quotient term.
void long_division(Words& a, Span b, const WordField& F, Words* q) {
    const std::size_t db = b.size() - 1;
    if (a.size() <= db) {
        if (q) q->clear();
        return;
    }
    const std::uint64_t lc_inv = *F.inv(b.back());
    if (linear_quotient_step(a, b, F, lc_inv, q)) return;
    if (q) q->assign(a.size() - db, 0);
    for (std::size_t k = a.size(); k-- > db;) {
        poll_work(db);
        if (a[k] == 0) continue;
        const std::uint64_t c = F.mul(a[k], lc_inv);
        F.row_submul(std::span(a.data() + (k - db), db), c, b.first(db));
        a[k] = 0;
        if (q) (*q)[k - db] = c;
    }
    a.resize(db);
    trim(a);
    if (q) trim(*q);
}

// Entries [from, to) of a b, untrimmed (fewer where the product ends).
Words product_part(Span a, Span b, std::size_t from, std::size_t to, const WordField& F) {
    Words out;
    if (a.empty() || b.empty()) return out;
    poll_work(16 * (a.size() + b.size()));
    zelk_poly::dense::detail::word_product_range(F.engine(), a, b, from, to, out);
    return out;
}

// a - (b * c restricted to its low n coefficients), for the remainder of a
// Newton division; a has at least n entries.
Words low_difference(Span a, Span b, Span c, std::size_t n, const WordField& F) {
    Words r(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
    if (!b.empty() && !c.empty()) {
        const Words bc = product_part(part(b, 0, n), part(c, 0, n), 0, n, F);
        for (std::size_t i = 0; i < n && i < bc.size(); ++i) r[i] = F.sub(r[i], bc[i]);
    }
    trim(r);
    return r;
}

}  // namespace detail

void trim(Words& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

std::ptrdiff_t degree(Span a) { return static_cast<std::ptrdiff_t>(a.size()) - 1; }

Words mul(Span a, Span b, const WordField& F) {
    Words out;
    if (a.empty() || b.empty()) return out;
    poll_work(16 * (a.size() + b.size()));
    zelk_poly::dense::detail::word_product(F.engine(), a, b, out, true);
    trim(out);
    return out;
}

Words series_inverse(Span h, std::size_t k, const WordField& F) {
    ZELK_ASSERT(!h.empty() && h[0] != 0, "series inverse of a unit");
    Words g{*F.inv(h[0])};
    // Precisions k, ceil(k / 2), ceil(k / 4), ... taken from the bottom: each
    // step at most doubles, and none overshoots k (doubling from 1 would make
    // the last step as dear as a full one for k just past a power of two).
    std::vector<std::size_t> steps;
    for (std::size_t t = k; t > 1; t = (t + 1) / 2) steps.push_back(t);
    std::size_t have = 1;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        zelk_core::interrupt::poll();
        const std::size_t next = *it;
        // g <- g - g (h g - 1), where h g - 1 vanishes below x^have; only
        // its low next - have terms move g, so g's own low terms suffice.
        const Words e = detail::product_part(part(h, 0, next), g, have, next, F);
        Words c = detail::product_part(part(g, 0, next - have), e, 0, next - have, F);
        g.resize(next, 0);
        for (std::size_t i = 0; i < next - have && i < c.size(); ++i) g[have + i] = F.sub(g[have + i], c[i]);
        have = next;
    }
    trim(g);
    return g;
}

Words series_quotient(Span a, Span h, std::size_t k, const WordField& F) {
    ZELK_ASSERT(!h.empty() && h[0] != 0, "series quotient by a unit");
    Words hh(h.begin(), h.end());
    trim(hh);
    ZELK_ASSERT(a.size() <= hh.size(), "series quotient of a numerator of degree at most the denominator's");
    const std::size_t n = std::max<std::size_t>(hh.size() - 1, 1);
    if (k <= 2 * n) {
        Words out = mul(part(a, 0, k), series_inverse(hh, k, F), F);
        if (out.size() > k) out.resize(k);
        trim(out);
        return out;
    }
    // r is what is left to divide, over x^at: a - h out = x^at r, deg r < n
    // after the first block (deg r <= n before it).
    const Words inv = series_inverse(hh, n, F);
    Words r(a.begin(), a.end()), out;
    out.reserve(k);
    for (std::size_t at = 0; at < k;) {
        zelk_core::interrupt::poll();
        const std::size_t m = std::min(n, k - at);
        Words c = mul(part(r, 0, m), part(inv, 0, m), F);
        c.resize(m, 0);
        const Words hc = mul(hh, c, F);
        Words next(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t ri = i + m < r.size() ? r[i + m] : 0, ci = i + m < hc.size() ? hc[i + m] : 0;
            next[i] = F.sub(ri, ci);
        }
        trim(next);
        r = std::move(next);
        out.insert(out.end(), c.begin(), c.end());
        at += m;
    }
    trim(out);
    return out;
}

std::pair<Words, Words> div_rem(Span a, Span b, const WordField& F) {
    ZELK_ASSERT(!b.empty() && b.back() != 0, "division by a nonzero polynomial");
    const std::size_t db = b.size() - 1;
    if (a.size() <= db) return {Words{}, Words(a.begin(), a.end())};
    const std::size_t k = a.size() - db;  // quotient length
    if (!newton_division_range(a.size(), b.size(), F)) {
        Words r(a.begin(), a.end()), q;
        long_division(r, b, F, &q);
        return {std::move(q), std::move(r)};
    }
    // rev(q) = rev(a) / rev(b) mod x^k.
    const std::size_t top = std::min(b.size(), k);
    const Words inv = series_inverse(reversed(part(b, b.size() - top, b.size()), top), k, F);
    const Words qrev = detail::product_part(reversed(part(a, db, a.size()), k), inv, 0, k, F);
    Words q = reversed(part(qrev, 0, k), k);
    trim(q);
    Words r = low_difference(a, q, b, db, F);
    return {std::move(q), std::move(r)};
}

// ---------------------------------------------------------------------------
// Remainders modulo a fixed polynomial

std::size_t newton_division_degree(const WordField& F) {
    // bench/poly/word_poly: the crossover is near 128 for p = 101, 256 for
    // 65537, 768 for 10^9 + 7 and 2^31 - 1 (the row updates run four lanes at
    // a time; the products pack wider) and 224 for 2^61 - 1.
    const std::uint64_t p = F.modulus();
    return p < (std::uint64_t{1} << 16)   ? 128
           : p < (std::uint64_t{1} << 20) ? 256
           : p < (std::uint64_t{1} << 31) ? 768
                                          : 224;
}

bool newton_division_range(std::size_t la, std::size_t lb, const WordField& F) {
    const std::size_t t = newton_division_degree(F);
    return lb > 2 * t && la - lb + 1 >= t;
}

Modulus::Modulus(Span f, const WordField& F, std::size_t newton_from) : f_(f.begin(), f.end()), F_(&F) {
    trim(f_);
    ZELK_ASSERT(f_.size() >= 2, "modulus of degree at least one");
    if (f_.back() != 1) {
        const std::uint64_t inv = *F.inv(f_.back());
        for (std::uint64_t& c : f_) c = F.mul(c, inv);
    }
    const std::size_t n = degree();
    if (n >= std::max<std::size_t>(2, newton_from ? newton_from : newton_division_degree(F))) inv_ = series_inverse(reversed(f_, n + 1), n - 1, F);
}

Words Modulus::reduce(Words a) const {
    const std::size_t n = degree();
    trim(a);
    if (a.size() <= n) return a;
    if (inv_.empty()) {
        long_division(a, f_, *F_, nullptr);
        return a;
    }
    // Windows of 2n - 1 coefficients from the top, each a quotient of at
    // most n - 1 terms: rev(q) = rev(top) * inv mod x^k.
    while (a.size() > n) {
        zelk_core::interrupt::poll();
        const std::size_t len = std::min(a.size(), 2 * n - 1);
        const std::size_t base = a.size() - len;
        const std::size_t k = len - n;
        const Span window = Span(a).subspan(base, len);
        const Words qrev = product_part(reversed(window.subspan(n), k), part(inv_, 0, k), 0, k, *F_);
        Words q = reversed(part(qrev, 0, k), k);
        trim(q);
        Words r = low_difference(window, q, f_, n, *F_);
        a.resize(base + n);
        std::copy(r.begin(), r.end(), a.begin() + static_cast<std::ptrdiff_t>(base));
        std::fill(a.begin() + static_cast<std::ptrdiff_t>(base + r.size()), a.end(), 0);
        trim(a);
    }
    return a;
}

Words Modulus::mul(Span a, Span b) const { return reduce(word_poly::mul(a, b, *F_)); }

// Exponents of at least this many bits are raised by windows of kPowWindow
// bits (the table costs 2^(kPowWindow - 1) products).
constexpr std::uint64_t kPowWindowFrom = 64;
constexpr std::uint64_t kPowWindow = 4;

Words Modulus::pow(Span b, const Integer& e) const {
    if (e.is_zero()) return Words{1};
    const Words base = reduce(Words(b.begin(), b.end()));
    const bool is_x = base == Words{0, 1};
    std::vector<std::uint64_t> limbs;
    e.limbs_into(limbs);
    auto bit_of = [&](std::uint64_t i) { return (limbs[i / 64] >> (i % 64)) & 1; };
    std::uint64_t set_bits = 0;
    for (std::uint64_t w : limbs) set_bits += static_cast<std::uint64_t>(std::popcount(w));
    // The table pays when the windows save more products than it costs
    // (about one product per kPowWindow + 1 bits against one per set bit).
    const bool windows = e.bits() >= kPowWindowFrom && set_bits > (1u << (kPowWindow - 1)) + e.bits() / (kPowWindow + 1);
    if (is_x || !windows) {
        Words result = base;
        for (std::uint64_t bit = e.bits() - 1; bit-- > 0;) {
            zelk_core::interrupt::poll();
            result = mul(result, result);
            if (bit_of(bit)) {
                if (is_x) {
                    result.insert(result.begin(), 0);
                    result = reduce(std::move(result));
                } else {
                    result = mul(result, base);
                }
            }
        }
        return result;
    }
    // Sliding windows of up to kPowWindow bits over the odd powers
    // base^1, base^3, ..., base^(2^kPowWindow - 1): a product per window
    // instead of one per set bit.
    std::vector<Words> odd(std::size_t{1} << (kPowWindow - 1));
    odd[0] = base;
    const Words square = mul(base, base);
    for (std::size_t i = 1; i < odd.size(); ++i) odd[i] = mul(odd[i - 1], square);
    Words result;
    bool started = false;
    for (std::int64_t bit = static_cast<std::int64_t>(e.bits()) - 1; bit >= 0;) {
        zelk_core::interrupt::poll();
        if (!bit_of(static_cast<std::uint64_t>(bit))) {
            result = mul(result, result);
            --bit;
            continue;
        }
        // the longest window [low, bit] of at most kPowWindow bits ending in a set bit
        std::int64_t low = std::max<std::int64_t>(bit - static_cast<std::int64_t>(kPowWindow) + 1, 0);
        while (!bit_of(static_cast<std::uint64_t>(low))) ++low;
        std::uint64_t value = 0;
        for (std::int64_t i = bit; i >= low; --i) value = (value << 1) | bit_of(static_cast<std::uint64_t>(i));
        if (started) {
            for (std::int64_t i = bit; i >= low; --i) result = mul(result, result);
            result = mul(result, odd[value >> 1]);
        } else {
            result = odd[value >> 1];
            started = true;
        }
        bit = low - 1;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Composition

namespace {

// Residues below 2^15 fit a signed 16-bit lane, so the table's rows hold
// them in 16 bits and the passes multiply 16 pairs at a time.
bool sixteen_bits(const WordField& F) { return F.modulus() <= (std::uint64_t{1} << 15); }
constexpr std::size_t kLanes16 = 16;

// How many 16-entry steps of pair sums (2 (p - 1)^2 each) a 32-bit lane
// holds before it is widened.
std::size_t steps_per_flush(std::uint64_t p) {
    const std::uint64_t pair = 2 * (p - 1) * (p - 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(0xffffffffu / pair, std::uint64_t{1} << 40));
}

// sum of x[i] y[i], i < steps * 16, for residues below 2^15 (both padded).
std::uint64_t dot16_plain(const std::int16_t* x, const std::int16_t* y, std::size_t steps) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < steps * kLanes16; ++i) {
        total += static_cast<std::uint64_t>(x[i]) * static_cast<std::uint64_t>(y[i]);
    }
    return total;
}

#if defined(__x86_64__)
// The same by vpmaddwd: eight 32-bit lanes of pair sums, widened to four
// 64-bit lanes every `flush` steps.
__attribute__((target("avx2"))) std::uint64_t dot16_avx2(const std::int16_t* x, const std::int16_t* y,
                                                         std::size_t steps, std::size_t flush) {
    const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
    __m256i wide = _mm256_setzero_si256();
    for (std::size_t s = 0; s < steps;) {
        const std::size_t end = std::min(steps, s + flush);
        __m256i acc = _mm256_setzero_si256();
        for (; s < end; ++s) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + s * kLanes16));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + s * kLanes16));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(a, b));
        }
        wide = _mm256_add_epi64(wide, _mm256_add_epi64(_mm256_and_si256(acc, low32), _mm256_srli_epi64(acc, 32)));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), wide);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

}  // namespace

void Composition::shape(std::size_t n, std::size_t k) {
    k_ = k;
    if (sixteen_bits(f_->field())) {
        stride_ = (k_ + kLanes16 - 1) / kLanes16 * kLanes16;
        table16_.assign(n * stride_, 0);
        return;
    }
    stride_ = k_;
    if (f_->field().modulus() < (std::uint64_t{1} << 32)) {
        table32_.assign(n * k_, 0);
    } else {
        table_.assign(n * k_, 0);
    }
}

std::uint64_t Composition::entry(std::size_t c, std::size_t i) const {
    if (!table16_.empty()) return static_cast<std::uint64_t>(table16_[c * stride_ + i]);
    if (!table32_.empty()) return table32_[c * stride_ + i];
    return table_[c * stride_ + i];
}

void Composition::set_column(std::size_t i, Span power) {
    if (!table16_.empty()) {
        for (std::size_t c = 0; c < power.size(); ++c) table16_[c * stride_ + i] = static_cast<std::int16_t>(power[c]);
    } else if (!table32_.empty()) {
        for (std::size_t c = 0; c < power.size(); ++c) table32_[c * stride_ + i] = static_cast<std::uint32_t>(power[c]);
    } else {
        for (std::size_t c = 0; c < power.size(); ++c) table_[c * stride_ + i] = power[c];
    }
}

Composition::Composition(const Modulus& f, Span h, std::size_t uses) : f_(&f) {
    const std::size_t n = f.degree();
    const auto balanced = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n) * static_cast<double>(uses))));
    shape(n, std::clamp<std::size_t>(std::min(balanced, (std::size_t{1} << 22) / n), 1, n));
    const Words hr = f.reduce(Words(h.begin(), h.end()));
    Words power{1};
    for (std::size_t i = 0; i < k_; ++i) {
        zelk_core::interrupt::poll();
        set_column(i, power);
        power = f.mul(power, hr);
    }
    giant_ = std::move(power);
}

Composition::Composition(const Modulus& f, const Composition& wider, std::size_t uses) : f_(&f) {
    const std::size_t n = f.degree(), wide_n = wider.f_->degree();
    ZELK_ASSERT(n <= wide_n, "narrowed to a factor of the modulus");
    const auto balanced = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n) * static_cast<double>(uses))));
    shape(n, std::clamp<std::size_t>(std::min({balanced, (std::size_t{1} << 22) / n, wider.k_}), 1, n));
    auto power = [&](std::size_t i) {
        zelk_core::interrupt::poll();
        if (i == wider.k_) return f.reduce(wider.giant_);
        Words w(wide_n, 0);
        for (std::size_t c = 0; c < wide_n; ++c) w[c] = wider.entry(c, i);
        return f.reduce(std::move(w));
    };
    for (std::size_t i = 0; i < k_; ++i) set_column(i, power(i));
    giant_ = power(k_);
}

Words Composition::operator()(Span g) const {
    const WordField& F = f_->field();
    const WordModulus& M = F.engine();
    const std::size_t n = f_->degree();
    ZELK_ASSERT(g.size() <= n, "composed polynomial is reduced");
    if (g.empty()) return Words{};
    const std::size_t blocks = (g.size() + k_ - 1) / k_;
    // Below 2^26 a product is below 2^52 and up to 2^12 of them sum in a
    // word (32 x 32-bit products, which vectorise); below 2^32 a product is
    // below 2^64 and k of them never leave 128 bits; above, the carries out
    // of 128 bits are counted and folded once.
    const bool tiny = F.modulus() < (std::uint64_t{1} << 26) && k_ <= (std::size_t{1} << 12);
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    std::vector<std::int16_t> g16;
    std::vector<std::uint32_t> g32;
    auto block = [&](std::size_t j) {
        const std::size_t from = j * k_, len = std::min(k_, g.size() - from);
        poll_work(n * len);
        const std::uint64_t* gj = g.data() + from;
        Words out(n, 0);
        if (!table16_.empty()) {
            const std::size_t steps = (len + kLanes16 - 1) / kLanes16, flush = steps_per_flush(F.modulus());
            g16.assign(steps * kLanes16, 0);
            for (std::size_t i = 0; i < len; ++i) g16[i] = static_cast<std::int16_t>(gj[i]);
            for (std::size_t c = 0; c < n; ++c) {
                const std::int16_t* row = table16_.data() + c * stride_;
#if defined(__x86_64__)
                const std::uint64_t sum =
                    avx2 ? dot16_avx2(g16.data(), row, steps, flush) : dot16_plain(g16.data(), row, steps);
#else
                const std::uint64_t sum = dot16_plain(g16.data(), row, steps);
#endif
                out[c] = M.reduce(sum);
            }
            trim(out);
            return out;
        }
        if (!table32_.empty()) {
            g32.assign(gj, gj + len);
            for (std::size_t c = 0; c < n; ++c) {
                const std::uint32_t* row = table32_.data() + c * k_;
                if (tiny) {
                    out[c] = M.reduce(zelk_domain::modular::dot32(g32.data(), row, len));
                } else {
                    u128 acc = 0;
                    for (std::size_t i = 0; i < len; ++i) acc += u128{g32[i]} * row[i];
                    out[c] = M.reduce_wide(acc);
                }
            }
            trim(out);
            return out;
        }
        for (std::size_t c = 0; c < n; ++c) out[c] = M.dot(gj, table_.data() + c * k_, len);
        trim(out);
        return out;
    };
    Words result = block(blocks - 1);
    for (std::size_t j = blocks - 1; j-- > 0;) {
        zelk_core::interrupt::poll();
        result = add(f_->mul(result, giant_), block(j), F);
    }
    return result;
}

}  // namespace zelk_poly::word_poly
