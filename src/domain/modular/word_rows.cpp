// Row updates over WordField: below 2^31 by Shoup quotients at 32 bits, four
// lanes at a time where the machine has AVX2 (division and the Euclidean and
// subresultant sequences over GF(p) spend their time here), eight with AVX-512,
// which also takes larger primes eight at a time; and the unreduced 32-bit
// dot products of word_dot.hpp.
#include <algorithm>
#include <cstdint>
#include <span>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "domain/modular/word_dot.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"

namespace zelk_domain::modular {

namespace {

// dst[0..n) -= c * src[0..n) modulo p < 2^31 on residues held in words, by
// Shoup's quotient at 32 bits, four lanes at a time with AVX2.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void submul_small_avx2(std::uint64_t* dst, const std::uint64_t* src, std::size_t n,
                                                       std::uint64_t c, std::uint64_t p) {
    const std::uint64_t w = c == 0 ? 0 : p - c;
    const std::uint64_t wq = (w << 32) / p;
    const __m256i vw = _mm256_set1_epi64x(static_cast<long long>(w)), vq = _mm256_set1_epi64x(static_cast<long long>(wq));
    const __m256i vp = _mm256_set1_epi64x(static_cast<long long>(p)), top = _mm256_set1_epi64x(static_cast<long long>(p - 1));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i q = _mm256_srli_epi64(_mm256_mul_epu32(x, vq), 32);
        __m256i r = _mm256_sub_epi64(_mm256_mul_epu32(x, vw), _mm256_mul_epu32(q, vp));  // in [0, 2p)
        r = _mm256_sub_epi64(r, _mm256_and_si256(_mm256_cmpgt_epi64(r, top), vp));
        __m256i* d = reinterpret_cast<__m256i*>(dst + i);
        __m256i sum = _mm256_add_epi64(_mm256_loadu_si256(d), r);
        sum = _mm256_sub_epi64(sum, _mm256_and_si256(_mm256_cmpgt_epi64(sum, top), vp));
        _mm256_storeu_si256(d, sum);
    }
    for (; i < n; ++i) {
        const std::uint64_t q = (src[i] * wq) >> 32;
        std::uint64_t r = src[i] * w - q * p;
        r = r >= p ? r - p : r;
        const std::uint64_t sum = dst[i] + r;
        dst[i] = sum >= p ? sum - p : sum;
    }
}

// The same with eight lanes, where the machine has AVX-512 (its unsigned
// minimum takes the conditional subtractions). GCC 12 takes the intrinsics'
// undefined pass-through operand for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target("avx512f"))) void submul_small_avx512(std::uint64_t* dst, const std::uint64_t* src,
                                                            std::size_t n, std::uint64_t c, std::uint64_t p) {
    const std::uint64_t w = c == 0 ? 0 : p - c;
    const std::uint64_t wq = (w << 32) / p;
    const __m512i vw = _mm512_set1_epi64(static_cast<long long>(w)), vq = _mm512_set1_epi64(static_cast<long long>(wq));
    const __m512i vp = _mm512_set1_epi64(static_cast<long long>(p));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512i x = _mm512_loadu_si512(src + i);
        const __m512i q = _mm512_srli_epi64(_mm512_mul_epu32(x, vq), 32);
        __m512i r = _mm512_sub_epi64(_mm512_mul_epu32(x, vw), _mm512_mul_epu32(q, vp));  // in [0, 2p)
        r = _mm512_min_epu64(r, _mm512_sub_epi64(r, vp));
        __m512i sum = _mm512_add_epi64(_mm512_loadu_si512(dst + i), r);
        sum = _mm512_min_epu64(sum, _mm512_sub_epi64(sum, vp));
        _mm512_storeu_si512(dst + i, sum);
    }
    if (i < n) submul_small_avx2(dst + i, src + i, n - i, c, p);
}

// d + w x modulo p for the lanes of x (any words) and d (below p), by the
// Shoup quotient of w: q = hi(x wq) from four 32-bit products.
__attribute__((target("avx512f,avx512dq"), always_inline)) inline __m512i wide_step(
    __m512i vw, __m512i vq, __m512i vqh, __m512i vp, __m512i low, __m512i x, __m512i d) {
    const __m512i xh = _mm512_srli_epi64(x, 32);
    const __m512i ll = _mm512_mul_epu32(x, vq), lh = _mm512_mul_epu32(x, vqh);
    const __m512i hl = _mm512_mul_epu32(xh, vq), hh = _mm512_mul_epu32(xh, vqh);
    __m512i mid = _mm512_add_epi64(_mm512_srli_epi64(ll, 32), _mm512_and_si512(lh, low));
    mid = _mm512_add_epi64(mid, _mm512_and_si512(hl, low));
    __m512i q = _mm512_add_epi64(hh, _mm512_srli_epi64(lh, 32));
    q = _mm512_add_epi64(q, _mm512_add_epi64(_mm512_srli_epi64(hl, 32), _mm512_srli_epi64(mid, 32)));
    __m512i r = _mm512_sub_epi64(_mm512_mullo_epi64(x, vw), _mm512_mullo_epi64(q, vp));  // in [0, 2p)
    r = _mm512_min_epu64(r, _mm512_sub_epi64(r, vp));
    const __m512i sum = _mm512_add_epi64(d, r);
    return _mm512_min_epu64(sum, _mm512_sub_epi64(sum, vp));
}

// dst[0..n) += w * src[0..n) modulo 2^31 <= p < 2^63, wq = shoup(w), eight
// lanes by Shoup's quotient: its high word from four 32-bit products, its
// low words by AVX-512DQ. The scalar loop pays a 128-bit product per entry
// (bench/poly/matrix_sweep.py, det and rank GF(2^61-1) at n = 50-100).
__attribute__((target("avx512f,avx512dq"))) void addmul_wide_avx512(std::uint64_t* dst, const std::uint64_t* src,
                                                                     std::size_t n, std::uint64_t w,
                                                                     std::uint64_t wq, std::uint64_t p) {
    const __m512i vw = _mm512_set1_epi64(static_cast<long long>(w));
    const __m512i vq = _mm512_set1_epi64(static_cast<long long>(wq));
    const __m512i vqh = _mm512_set1_epi64(static_cast<long long>(wq >> 32));
    const __m512i vp = _mm512_set1_epi64(static_cast<long long>(p));
    const __m512i low = _mm512_set1_epi64(0xffffffffLL);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512i x = _mm512_loadu_si512(src + i), d = _mm512_loadu_si512(dst + i);
        _mm512_storeu_si512(dst + i, wide_step(vw, vq, vqh, vp, low, x, d));
    }
    if (i < n) {
        // the last entries under a mask: lanes past n read and write nothing
        const auto mask = static_cast<__mmask8>((1u << (n - i)) - 1);
        const __m512i x = _mm512_maskz_loadu_epi64(mask, src + i), d = _mm512_maskz_loadu_epi64(mask, dst + i);
        _mm512_mask_storeu_epi64(dst + i, mask, wide_step(vw, vq, vqh, vp, low, x, d));
    }
}

// Shorter rows stay on the scalar loop: the vector products' latency is
// not hidden there (det GF(2^61-1) at n = 50 in bench/poly/matrix_sweep.py).
constexpr std::size_t kWideVectorRow = 16;
#pragma GCC diagnostic pop
#endif

std::uint64_t dot32_plain(const std::uint32_t* x, const std::uint32_t* y, std::size_t len) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < len; ++i) total += std::uint64_t{x[i]} * y[i];
    return total;
}

#if defined(__x86_64__)
// vpmuludq on the even and the odd 32-bit lanes, eight entries a step.
__attribute__((target("avx2"))) std::uint64_t dot32_avx2(const std::uint32_t* x, const std::uint32_t* y,
                                                         std::size_t len) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
        even = _mm256_add_epi64(even, _mm256_mul_epu32(a, b));
        odd = _mm256_add_epi64(odd, _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(even, odd));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + dot32_plain(x + i, y + i, len - i);
}
#endif

}  // namespace

std::uint64_t dot32(const std::uint32_t* x, const std::uint32_t* y, std::size_t len) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return dot32_avx2(x, y, len);
#endif
    return dot32_plain(x, y, len);
}

void WordField::row_submul(std::span<Element> dst, Element c, std::span<const Element> src) const {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2"), avx512 = __builtin_cpu_supports("avx512f");
    if (avx512 && modulus() < kWordField32Limit) {
        return submul_small_avx512(dst.data(), src.data(), std::min(dst.size(), src.size()), c, modulus());
    }
    if (avx2 && modulus() < kWordField32Limit) {
        return submul_small_avx2(dst.data(), src.data(), std::min(dst.size(), src.size()), c, modulus());
    }
    const std::size_t n = std::min(dst.size(), src.size());
    static const bool avx512dq = avx512 && __builtin_cpu_supports("avx512dq");
    if (avx512dq && c != 0 && n >= kWideVectorRow) {
        const std::uint64_t w = m_.neg(c);
        return addmul_wide_avx512(dst.data(), src.data(), n, w, m_.shoup(w), modulus());
    }
#endif
    row_addmul(dst, m_.neg(c), src);
}

}  // namespace zelk_domain::modular
