// The AVX-512 multiply-add kernels of limb_product's coefficient-wise
// products (see limb_product.cpp for the route that calls them).
#include "domain/modular/limb_product_ifma.hpp"

#include <immintrin.h>

namespace zelk_domain::modular::limb_product {

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512ifma")
namespace ifma {

// The values sum_j d_j P_j of 8 entries at once (d_j = digits[j stride +
// lane], below 2^50) in radix-2^52 columns by 52-bit
// multiply-adds: pi[c t + j] is digit c of P_j (c < width), first[c] the
// least j whose P_j has digit c. Column c gathers the low halves of the
// products with digit c and the high halves of those with digit c - 1: at
// most 2t terms below 2^52, exact in 64-bit lanes for t < 2^11. The carries
// are run out along the columns, and the digits of lane i's value go to
// out[c 8 + i] (width + 1 of them; the value is below 2^(52 width)).
void column_values(const std::uint64_t* digits, std::size_t stride, std::size_t t, const std::uint64_t* pi,
                   const std::size_t* first, std::size_t width, std::uint64_t* out) {
    auto dv = [digits, stride](std::size_t j) { return _mm512_loadu_si512(digits + j * stride); };
    const __m512i mask = _mm512_set1_epi64((std::int64_t{1} << 52) - 1);
    __m512i carry = _mm512_setzero_si512();
    for (std::size_t c = 0; c <= width; ++c) {
        // Two sums of each kind, so that no multiply-add waits on the one before.
        __m512i lo0 = _mm512_setzero_si512(), lo1 = lo0, hi0 = lo0, hi1 = lo0;
        if (c < width) {
            const std::uint64_t* row = pi + c * t;
            std::size_t j = first[c];
            for (; j + 1 < t; j += 2) {
                lo0 = _mm512_madd52lo_epu64(lo0, dv(j), _mm512_set1_epi64(static_cast<std::int64_t>(row[j])));
                lo1 = _mm512_madd52lo_epu64(lo1, dv(j + 1), _mm512_set1_epi64(static_cast<std::int64_t>(row[j + 1])));
            }
            if (j < t) lo0 = _mm512_madd52lo_epu64(lo0, dv(j), _mm512_set1_epi64(static_cast<std::int64_t>(row[j])));
        }
        if (c > 0) {
            const std::uint64_t* row = pi + (c - 1) * t;
            std::size_t j = first[c - 1];
            for (; j + 1 < t; j += 2) {
                hi0 = _mm512_madd52hi_epu64(hi0, dv(j), _mm512_set1_epi64(static_cast<std::int64_t>(row[j])));
                hi1 = _mm512_madd52hi_epu64(hi1, dv(j + 1), _mm512_set1_epi64(static_cast<std::int64_t>(row[j + 1])));
            }
            if (j < t) hi0 = _mm512_madd52hi_epu64(hi0, dv(j), _mm512_set1_epi64(static_cast<std::int64_t>(row[j])));
        }
        const __m512i v = _mm512_add_epi64(_mm512_add_epi64(_mm512_add_epi64(lo0, lo1), _mm512_add_epi64(hi0, hi1)),
                                           carry);
        carry = _mm512_maskz_srli_epi64(0xff, v, 52);  // (the unmasked form trips GCC 12's uninitialized check)
        _mm512_storeu_si512(out + c * 8, _mm512_and_si512(v, mask));
    }
}

// (The masked forms below, with every lane kept, spare GCC 12's headers
// their uninitialized-value warnings.)
inline __m512d round(__m512d x) {
    return _mm512_maskz_roundscale_pd(0xff, x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
inline __m512d part(__m512i x) { return _mm512_maskz_cvtepu64_pd(0xff, x); }
// As limb_product_kernels.inc's mulmod, on eight lanes.
inline __m512d mulmod(__m512d a, __m512d x, __m512d p, __m512d pinv) {
    const __m512d h = _mm512_mul_pd(a, x);
    const __m512d l = _mm512_fmsub_pd(a, x, h);
    return _mm512_add_pd(_mm512_fnmadd_pd(round(_mm512_mul_pd(h, pinv)), p, h), l);
}

// (lo + 2^52 hi) mod p within p / 2 + 1 for lo, hi below 2^58: their 26-bit
// parts weighted by c = 2^26, 2^52, 2^78 mod p (signed), each mulmod within
// 0.6 p, so the sum stays below 2^53.
inline __m512d fold(__m512i lo, __m512i hi, const double* c, __m512d p, __m512d pinv) {
    const __m512i mask = _mm512_set1_epi64((std::int64_t{1} << 26) - 1);
    __m512d r = part(_mm512_and_si512(lo, mask));
    r = _mm512_add_pd(r, mulmod(part(_mm512_maskz_srli_epi64(0xff, lo, 26)), _mm512_set1_pd(c[0]), p, pinv));
    r = _mm512_add_pd(r, mulmod(part(_mm512_and_si512(hi, mask)), _mm512_set1_pd(c[1]), p, pinv));
    r = _mm512_add_pd(r, mulmod(part(_mm512_maskz_srli_epi64(0xff, hi, 26)), _mm512_set1_pd(c[2]), p, pinv));
    return _mm512_fnmadd_pd(round(_mm512_mul_pd(r, pinv)), p, r);
}

// out[k] = sign[k] sum_j q[j stride + k] w[j] mod p (signed, within p / 2
// + 1) for k < count, a multiple of 8: the residues of whole coefficients
// given as 52-bit pieces, w[j] = 2^(52 j) mod p. The low and high halves
// of the products gather apart (below 2^58 for up to 64 pieces) and fold
// with the weights c.
void residues(const std::uint64_t* q, std::size_t stride, std::size_t pieces, const std::uint64_t* w,
              const double* sign, std::size_t count, const double* c, double p1, double pinv1, double* out) {
    const __m512d p = _mm512_set1_pd(p1), pinv = _mm512_set1_pd(pinv1);
    for (std::size_t k = 0; k < count; k += 8) {
        __m512i lo = _mm512_setzero_si512(), hi = lo;
        for (std::size_t j = 0; j < pieces; ++j) {
            const __m512i x = _mm512_loadu_si512(q + j * stride + k);
            const __m512i wj = _mm512_set1_epi64(static_cast<std::int64_t>(w[j]));
            lo = _mm512_madd52lo_epu64(lo, x, wj);
            hi = _mm512_madd52hi_epu64(hi, x, wj);
        }
        _mm512_storeu_pd(out + k, _mm512_mul_pd(fold(lo, hi, c, p, pinv), _mm512_loadu_pd(sign + k)));
    }
}

// Garner's digits by sums instead of a chain: d_j = (r_j - sum_(i<j) d_i
// (p_0 .. p_(i-1) mod p_j)) / (p_0 .. p_(j-1)) mod p_j, the sum exact by
// multiply-adds (at most 2^6 terms below 2^52 per half) and folded once.
// r[j stride + k] are the signed residues, digits[j stride + k] gets d_j in
// [0, p_j), for k < count (a multiple of 8); q[i t + j] = p_0 .. p_(i-1) mod
// p_j, qinv[j] its inverse at i = j (signed), c[3 j ..] the fold weights.
void garner_digits(const double* r, std::size_t stride, std::size_t t, const double* p, const double* pinv,
                   const std::uint64_t* q, const double* qinv, const double* c, std::size_t count,
                   std::uint64_t* digits) {
    for (std::size_t k = 0; k < count; k += 8) {
        for (std::size_t j = 0; j < t; ++j) {
            __m512i lo0 = _mm512_setzero_si512(), lo1 = lo0, hi0 = lo0, hi1 = lo0;
            std::size_t i = 0;
            for (; i + 1 < j; i += 2) {
                const __m512i d0 = _mm512_loadu_si512(digits + i * stride + k);
                const __m512i d1 = _mm512_loadu_si512(digits + (i + 1) * stride + k);
                const __m512i q0 = _mm512_set1_epi64(static_cast<std::int64_t>(q[i * t + j]));
                const __m512i q1 = _mm512_set1_epi64(static_cast<std::int64_t>(q[(i + 1) * t + j]));
                lo0 = _mm512_madd52lo_epu64(lo0, d0, q0);
                hi0 = _mm512_madd52hi_epu64(hi0, d0, q0);
                lo1 = _mm512_madd52lo_epu64(lo1, d1, q1);
                hi1 = _mm512_madd52hi_epu64(hi1, d1, q1);
            }
            if (i < j) {
                const __m512i d0 = _mm512_loadu_si512(digits + i * stride + k);
                const __m512i q0 = _mm512_set1_epi64(static_cast<std::int64_t>(q[i * t + j]));
                lo0 = _mm512_madd52lo_epu64(lo0, d0, q0);
                hi0 = _mm512_madd52hi_epu64(hi0, d0, q0);
            }
            const __m512d pj = _mm512_set1_pd(p[j]), pinvj = _mm512_set1_pd(pinv[j]);
            const __m512d sum = fold(_mm512_add_epi64(lo0, lo1), _mm512_add_epi64(hi0, hi1), c + 3 * j, pj, pinvj);
            // |r - sum| <= p + 2, so the product lies within 0.7 p: one lift.
            __m512d x = mulmod(_mm512_sub_pd(_mm512_loadu_pd(r + j * stride + k), sum), _mm512_set1_pd(qinv[j]), pj,
                               pinvj);
            x = _mm512_mask_add_pd(x, _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LT_OQ), x, pj);
            _mm512_storeu_si512(digits + j * stride + k, _mm512_maskz_cvttpd_epi64(0xff, x));
        }
    }
}

}  // namespace ifma
#pragma GCC pop_options

}  // namespace zelk_domain::modular::limb_product
