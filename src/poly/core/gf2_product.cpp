#include "poly/core/gf2_product.hpp"

#include <algorithm>

#include <immintrin.h>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_poly::dense::detail {

namespace {

using u64 = std::uint64_t;

// Below this many words of the shorter operand the columns of carry-less
// products; from it Karatsuba halves (bench/poly/word_poly mul 2 N).
constexpr std::size_t kKaratsubaWords = 16;

// r[0 .. na + nb) = a b by columns: column k holds the 128-bit sum of
// a_i b_(k-i), its low word going to r_k and its high word to r_(k+1).
__attribute__((target("pclmul,sse4.1"))) void columns(const u64* a, std::size_t na, const u64* b, std::size_t nb,
                                                      u64* r) {
    u64 carry = 0;
    for (std::size_t k = 0; k + 1 < na + nb; ++k) {
        const std::size_t i0 = k >= nb ? k - nb + 1 : 0, i1 = std::min(k, na - 1);
        __m128i acc = _mm_setzero_si128();
        for (std::size_t i = i0; i <= i1; ++i) {
            const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(a[i]));
            const __m128i y = _mm_cvtsi64_si128(static_cast<long long>(b[k - i]));
            acc = _mm_xor_si128(acc, _mm_clmulepi64_si128(x, y, 0));
        }
        r[k] = static_cast<u64>(_mm_cvtsi128_si64(acc)) ^ carry;
        carry = static_cast<u64>(_mm_extract_epi64(acc, 1));
    }
    r[na + nb - 1] = carry;
}

// r[0 .. 2n) = a b for n words each; s holds 4n + 64 scratch words.
void karatsuba(const u64* a, const u64* b, std::size_t n, u64* r, u64* s) {
    if (n < kKaratsubaWords) return columns(a, n, b, n, r);
    const std::size_t h = (n + 1) / 2, l = n - h;  // a = a0 + x^(64 h) a1, a1 of l words
    karatsuba(a, b, h, r, s);                        // a0 b0 in r[0, 2h)
    karatsuba(a + h, b + h, l, r + 2 * h, s);        // a1 b1 in r[2h, 2n)
    u64 *sa = s, *sb = s + h, *mid = s + 2 * h;
    for (std::size_t i = 0; i < h; ++i) {
        sa[i] = a[i] ^ (i < l ? a[h + i] : 0);
        sb[i] = b[i] ^ (i < l ? b[h + i] : 0);
    }
    karatsuba(sa, sb, h, mid, s + 4 * h);
    for (std::size_t i = 0; i < 2 * h; ++i) mid[i] ^= r[i] ^ (i < 2 * l ? r[2 * h + i] : 0);
    for (std::size_t i = 0; i < 2 * h; ++i) r[h + i] ^= mid[i];
}

}  // namespace

bool gf2_available() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2");
    return yes;
}

void gf2_mul_words(const u64* a, std::size_t na, const u64* b, std::size_t nb, u64* r) {
    ZELK_ASSERT(na > 0 && nb > 0, "GF(2) product needs nonempty operands");
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb < kKaratsubaWords) return columns(a, na, b, nb, r);
    // The longer operand in blocks of nb words, each a balanced product
    // added in at its offset; a shorter last block the other way round.
    std::vector<u64> block(2 * nb), scratch(4 * nb + 64);
    std::fill(r, r + na + nb, 0);
    for (std::size_t off = 0; off < na; off += nb) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(nb, 4096)));
        const std::size_t len = std::min(nb, na - off);
        if (len == nb) karatsuba(a + off, b, nb, block.data(), scratch.data());
        else gf2_mul_words(b, nb, a + off, len, block.data());
        for (std::size_t i = 0; i < len + nb; ++i) r[off + i] ^= block[i];
    }
}

__attribute__((target("avx2"))) std::vector<u64> gf2_pack(std::span<const u64> a) {
    const std::size_t n = a.size(), full = n / 64;
    std::vector<u64> v((n + 63) / 64, 0);
    for (std::size_t w = 0; w < full; ++w) {
        const u64* p = a.data() + 64 * w;
        u64 x = 0;
        for (unsigned q = 0; q < 16; ++q) {
            // the low bit of each entry to its sign bit, four signs a mask
            const __m256i e = _mm256_slli_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * q)), 63);
            x |= static_cast<u64>(_mm256_movemask_pd(_mm256_castsi256_pd(e))) << (4 * q);
        }
        v[w] = x;
    }
    for (std::size_t i = 64 * full; i < n; ++i) v[i / 64] |= (a[i] & 1) << (i % 64);
    return v;
}

__attribute__((target("avx2"))) void gf2_unpack(const u64* bits, std::size_t n, u64* out) {
    const std::size_t full = n / 64;
    const __m256i one = _mm256_set1_epi64x(1), step = _mm256_set1_epi64x(4);
    for (std::size_t w = 0; w < full; ++w) {
        const __m256i x = _mm256_set1_epi64x(static_cast<long long>(bits[w]));
        __m256i shift = _mm256_setr_epi64x(0, 1, 2, 3);
        for (unsigned q = 0; q < 16; ++q) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * w + 4 * q),
                                _mm256_and_si256(_mm256_srlv_epi64(x, shift), one));
            shift = _mm256_add_epi64(shift, step);
        }
    }
    for (std::size_t i = 64 * full; i < n; ++i) out[i] = bits[i / 64] >> (i % 64) & 1;
}

void gf2_product(std::span<const u64> a, std::span<const u64> b, std::vector<u64>& out) {
    ZELK_ASSERT(!a.empty() && !b.empty(), "GF(2) product needs nonempty operands");
    const std::size_t len = a.size() + b.size() - 1;
    if (a.data() == b.data() && a.size() == b.size()) {
        // Squaring is linear in characteristic 2: the entries spread out.
        out.assign(len, 0);
        for (std::size_t i = 0; i < a.size(); ++i) out[2 * i] = a[i] & 1;
        return;
    }
    const std::vector<u64> pa = gf2_pack(a), pb = gf2_pack(b);
    std::vector<u64> r(pa.size() + pb.size());
    gf2_mul_words(pa.data(), pa.size(), pb.data(), pb.size(), r.data());
    out.resize(len);
    gf2_unpack(r.data(), len, out.data());
}

}  // namespace zelk_poly::dense::detail
