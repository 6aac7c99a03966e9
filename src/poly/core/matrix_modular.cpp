// Integer systems by primes and by p-adic lifting: Cramer numerators,
// determinants and ranks over Z from eliminations modulo word primes.
#include "poly/core/matrix_modular.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <span>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/garner.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/matrix_modular/internal.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::matrix::modular {

using detail::gauss_jordan32;
using detail::gauss_jordan64;
using detail::IntegerTable;
using detail::poll_work;
using detail::word_primes;
using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::WordField32;
using zelk_domain::modular::u128;

// The primes below 2^28 (or, wide, below 2^62), largest first, found once and shared.
std::vector<std::uint64_t> detail::word_primes(bool wide, std::size_t count) {
    static std::mutex lock;
    static std::vector<std::uint64_t> found[2];
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::uint64_t>& list = found[wide];
    if (list.size() < count) {
        const std::uint64_t limit = wide ? kWordModulusLimit : kCramerPrimeLimit;
        PrimeStream more = PrimeStream::descending(list.empty() ? limit : list.back());
        while (list.size() < count) list.push_back(*more.next());
    }
    return std::vector<std::uint64_t>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
}

namespace {

// x = M r modulo p for an n x n table M of residues below p < 2^28: products
// stay below 2^56, so 256 of them add in a word before one reduction.
constexpr std::size_t kResidueRun = 256;

void residue_matvec_plain(const WordField32& f, std::size_t n, const std::uint32_t* m, const std::uint32_t* r,
                          std::uint32_t* x) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* row = m + i * n;
        std::uint32_t acc = 0;
        for (std::size_t j0 = 0; j0 < n; j0 += kResidueRun) {
            std::uint64_t part = 0;
            const std::size_t end = std::min(n, j0 + kResidueRun);
            for (std::size_t j = j0; j < end; ++j) part += std::uint64_t{row[j]} * r[j];
            acc = f.add(acc, f.reduce(part));
        }
        x[i] = acc;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void residue_matvec_avx2(const WordField32& f, std::size_t n, const std::uint32_t* m,
                                                         const std::uint32_t* r, std::uint32_t* x) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* row = m + i * n;
        std::uint32_t acc = 0;
        for (std::size_t j0 = 0; j0 < n; j0 += kResidueRun) {
            const std::size_t end = std::min(n, j0 + kResidueRun);
            // Even and odd 32-bit lanes multiplied apart; the lane sums wrap
            // nowhere since the whole run stays below 2^64.
            __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
            std::size_t j = j0;
            for (; j + 8 <= end; j += 8) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + j));
                even = _mm256_add_epi64(even, _mm256_mul_epu32(a, b));
                odd = _mm256_add_epi64(odd, _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
            }
            alignas(32) std::uint64_t lanes[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(even, odd));
            std::uint64_t part = lanes[0] + lanes[1] + lanes[2] + lanes[3];
            for (; j < end; ++j) part += std::uint64_t{row[j]} * r[j];
            acc = f.add(acc, f.reduce(part));
        }
        x[i] = acc;
    }
}
#endif

// sum_j a_j x_j for a_j = hi_j 2^31 + lo_j (|a_j| < 2^62, 0 <= lo_j < 2^31)
// and 0 <= x_j < 2^28: both halves' products stay below 2^59 in size, so
// 16 of them add exactly in a 64-bit lane.
__int128 split_dot_plain(std::size_t n, const std::int32_t* hi, const std::uint32_t* lo, const std::uint32_t* x) {
    __int128 s = 0;
    for (std::size_t j = 0; j < n; ++j) {
        s += (static_cast<__int128>(hi[j]) * (std::int64_t{1} << 31) + lo[j]) * x[j];
    }
    return s;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) __int128 split_dot_avx2(std::size_t n, const std::int32_t* hi, const std::uint32_t* lo,
                                                        const std::uint32_t* x) {
    __int128 high = 0, low = 0;
    alignas(32) std::int64_t lanes[8];
    std::size_t j = 0;
    while (j + 4 <= n) {
        __m256i sh = _mm256_setzero_si256(), sl = _mm256_setzero_si256();
        for (std::size_t t = 0; t < 16 && j + 4 <= n; ++t, j += 4) {
            const __m256i xv = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)));
            const __m256i hv = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + j)));
            const __m256i lv = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + j)));
            sh = _mm256_add_epi64(sh, _mm256_mul_epi32(hv, xv));
            sl = _mm256_add_epi64(sl, _mm256_mul_epu32(lv, xv));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sh);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 4), sl);
        high += static_cast<__int128>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        low += static_cast<__int128>(lanes[4]) + lanes[5] + lanes[6] + lanes[7];
    }
    __int128 s = high * (std::int64_t{1} << 31) + low;
    for (; j < n; ++j) s += (static_cast<__int128>(hi[j]) * (std::int64_t{1} << 31) + lo[j]) * x[j];
    return s;
}
#endif

__int128 split_dot(std::size_t n, const std::int32_t* hi, const std::uint32_t* lo, const std::uint32_t* x) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return split_dot_avx2(n, hi, lo, x);
#endif
    return split_dot_plain(n, hi, lo, x);
}

void residue_matvec(const WordField32& f, std::size_t n, const std::uint32_t* m, const std::uint32_t* r,
                    std::uint32_t* x) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return residue_matvec_avx2(f, n, m, r, x);
#endif
    residue_matvec_plain(f, n, m, r, x);
}

// Chinese remaindering modulo M = p_0 ... p_(t-1): the x in [0, M) with
// x = residues[i * stride + e] modulo primes[i], for an entry e, is the sum of
// r_i * c_i reduced modulo M, with c_i = (M / p_i) * ((M / p_i)^-1 mod p_i).
// Each entry costs t multiplications of a big number by a word and one reduction.
class Crt {
public:
    explicit Crt(const std::vector<std::uint64_t>& primes) : modulus_(1), basis_(primes.size()) {
        for (std::uint64_t p : primes) modulus_ *= Integer(p);
        for (std::size_t i = 0; i < primes.size(); ++i) {
            const WordField f(primes[i]);
            Integer cofactor = modulus_ / Integer(primes[i]);
            const std::uint64_t rest = *cofactor.mod_floor(Integer(primes[i])).to_u64();
            basis_[i] = cofactor * Integer(*f.inv(rest));
        }
    }

    const Integer& modulus() const { return modulus_; }

    Integer operator()(const std::vector<std::uint64_t>& residues, std::size_t stride, std::size_t e) const {
        Integer x;
        for (std::size_t i = 0; i < basis_.size(); ++i) {
            const std::uint64_t r = residues[i * stride + e];
            if (r != 0) x.add_mul(basis_[i], Integer(r));
        }
        return x.mod_floor(modulus_);
    }

private:
    Integer modulus_;
    std::vector<Integer> basis_;
};

void to_symmetric(Integer& x, const Integer& modulus) {
    Integer twice = x + x;
    if (twice > modulus) x -= modulus;
}

// Whether A N = d B in columns [from, to) of B, for the n x (n + k) table
// [A | B] and the n x k numerators N, exactly. A wrong N fails at its first
// entry almost always, so a failed check is cheap.
bool solves(const std::vector<Integer>& table, std::size_t n, std::size_t k, const Integer& d,
            const std::vector<Integer>& num, std::size_t from, std::size_t to) {
    const std::size_t width = n + k;
    for (std::size_t c = from; c < to; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            poll_work(4 * n);
            Integer lhs;
            for (std::size_t j = 0; j < n; ++j) {
                const Integer& a = table[i * width + j];
                if (!a.is_zero()) lhs.add_mul(a, num[j * k + c]);
            }
            if (lhs != d * table[i * width + n + c]) return false;
        }
    }
    return true;
}

// The numerators from the primes so far, accepted only when they solve the
// system exactly: with A nonsingular, A N = d B for d != 0 means N = d X.
// Most systems need far fewer primes than the Hadamard bound allows for.
std::optional<Cramer> accept_early(const std::vector<Integer>& table, std::size_t n, std::size_t k,
                                   const std::vector<std::uint64_t>& used,
                                   const std::vector<std::uint64_t>& residues) {
    const Crt crt(used);
    const std::size_t stride = n * k + 1;
    auto value = [&](std::size_t e) {
        Integer x = crt(residues, stride, e);
        to_symmetric(x, crt.modulus());
        return x;
    };
    Cramer out{value(0), std::vector<Integer>(n * k)};
    if (out.det.is_zero()) return std::nullopt;
    // The first column first: a wrong candidate is refused before the rest is built.
    for (std::size_t i = 0; i < n; ++i) out.numerators[i * k] = value(1 + i * k);
    if (!solves(table, n, k, out.det, out.numerators, 0, 1)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 1; c < k; ++c) out.numerators[i * k + c] = value(1 + i * k + c);
    }
    if (!solves(table, n, k, out.det, out.numerators, 1, k)) return std::nullopt;
    return out;
}

}  // namespace

namespace {
std::optional<Cramer> solve_padic(std::size_t n, const std::vector<Integer>& table, std::size_t budget);

// b with the product of the row norms of an n x width integer table at most
// 2^b: the Hadamard bound of every n x n minor. Logarithms in doubles rather
// than each norm rounded up to a power of two, which overshoots by half a bit
// a row on average, and every extra bit costs primes or lifting steps.
std::uint64_t hadamard_bits(std::size_t n, std::size_t width, const std::vector<Integer>& table) {
    double log2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        Integer norm2;
        for (std::size_t j = 0; j < width; ++j) norm2.add_mul(table[i * width + j], table[i * width + j]);
        if (norm2.is_zero()) continue;  // a factor 0, bounded by 1
        // norm2 = m 2^e with m rounded toward zero: below (m + 2^-53) 2^e.
        std::int64_t e = 0;
        const double m = norm2.to_double_2exp(e);
        log2 += 0.5 * (static_cast<double>(e) + std::log2(m + 0x1p-53));
    }
    // The doubles' rounding stays far below this margin for n < 2^32.
    return static_cast<std::uint64_t>(std::ceil(log2 + 1e-6 * static_cast<double>(n) + 1.0));
}

}  // namespace

std::optional<Cramer> cramer(std::size_t n, std::size_t k, const std::vector<Integer>& table,
                             std::size_t padic_budget) {
    const std::size_t width = n + k;
    ZELK_ASSERT(table.size() == n * width, "cramer table shape");
    // One right-hand side: p-adic lifting costs one inverse modulo p, not
    // one elimination per prime.
    if (k == 1) {
        if (std::optional<Cramer> x = solve_padic(n, table, padic_budget)) return x;
    }

    // Hadamard: |det| and every Cramer numerator are at most the product of
    // the row norms of [A | B]; the primes must multiply past twice that.
    const std::uint64_t bound_bits = hadamard_bits(n, width, table) + 2;
    const IntegerTable residues_of(table);
    const bool words = residues_of.small();
    // Small entries and no right-hand side: elimination is the whole cost, so
    // primes below 2^28 and unreduced rows. Otherwise wide primes keep the
    // Chinese remaindering of many numerators, or of large entries, short.
    const bool wide = k > 0 || !words;
    const std::uint64_t prime_bits = wide ? 61 : 27;

    Integer modulus(1);
    Cramer out{Integer(), std::vector<Integer>(n * k)};
    std::vector<std::uint64_t> m(n * width);
    std::size_t singular = 0;
    std::vector<std::uint64_t> primes, used;
    std::vector<std::uint64_t> residues;  // per prime used: det(A), then det(A) X row by row
    std::size_t checkpoint = 4;           // primes used at the next early check
    for (std::size_t next = 0; modulus.bits() <= bound_bits; ++next) {
        if (next == primes.size()) primes = word_primes(wide, next + bound_bits / prime_bits + 4);
        const WordField f(primes[next]);
        residues_of.reduce(f, m.data());
        std::uint64_t det = 0;
        const std::size_t rank = wide ? gauss_jordan64(f, n, n, width, m.data(), false, &det)
                                      : gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), n, n,
                                                       width, m.data(), false, &det, k > 0);
        if (rank < n) {
            // Singular modulo p: A is singular or p divides det(A). Give the
            // general route the first kind quickly and the rare second kind late.
            ++singular;
            if ((used.empty() && singular >= 3) || singular >= 16) return std::nullopt;
            continue;
        }
        if (k > 0) back_substitute(f, n, width, m.data());
        residues.push_back(det);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < k; ++c) residues.push_back(f.mul(det, m[i * width + n + c]));
        }
        used.push_back(f.modulus());
        modulus *= Integer(f.modulus());
        if (k > 0 && used.size() == checkpoint && modulus.bits() <= bound_bits) {
            checkpoint *= 2;
            if (auto early = accept_early(table, n, k, used, residues)) return early;
        }
    }
    const Crt crt(used);
    out.det = crt(residues, n * k + 1, 0);
    for (std::size_t e = 0; e < n * k; ++e) out.numerators[e] = crt(residues, n * k + 1, e + 1);
    to_symmetric(out.det, modulus);
    for (Integer& x : out.numerators) to_symmetric(x, modulus);
    return out;
}

namespace {

// sum_(i < count) x[i stride] p^i for a prime p below 2^28, by halves: one
// product with a cached power of p per split, where a Horner pass per digit
// over the whole number is quadratic in the count (it was most of the time
// of a determinant past a thousand lifting steps).
class DigitValue {
public:
    explicit DigitValue(std::uint64_t p) : p_(p) { ZELK_ASSERT(p < (std::uint64_t{1} << 28), "digit base below 2^28"); }

    Integer operator()(const std::uint32_t* x, std::size_t stride, std::size_t count) {
        if (count <= kLeaf) {
            std::vector<std::uint64_t> w(kLeaf * 28 / 64 + 2, 0);
            for (std::size_t i = count; i-- > 0;) zelk_domain::integer::limbs::mul_add_1(w.data(), w.size(), p_, x[i * stride]);
            return Integer::from_words(w, false);
        }
        std::size_t k = 0;
        while ((kLeaf << (k + 1)) < count) ++k;
        const std::size_t half = kLeaf << k;
        Integer high = (*this)(x + half * stride, stride, count - half);
        high *= power(k);
        high += (*this)(x, stride, half);
        return high;
    }

private:
    static constexpr std::size_t kLeaf = 32;

    // p^(kLeaf 2^k)
    const Integer& power(std::size_t k) {
        while (powers_.size() <= k) {
            powers_.push_back(powers_.empty() ? Integer(p_).pow_u32(kLeaf) : powers_.back() * powers_.back());
        }
        return powers_[k];
    }

    std::uint64_t p_;
    std::vector<Integer> powers_;
};

// X = A^-1 B for nonsingular A, given as the n x (n + k) table [A | B]
// (entries of B below 2^62 in size when those of A are, else the residuals
// are kept as integers), by p-adic lifting modulo one prime p below 2^28:
// X_i = A^-1 R_i mod p, R_(i+1) = (R_i - A X_i) / p, until p^steps passes
// twice the square of the Hadamard bound of [A | B] (so every component's
// fraction is the only one within Wang's bound). Each component is then read
// as a fraction over the denominator found so far, or by rational
// reconstruction when it is not yet one. With `numerators`, the common
// denominator d and d X (row-major, n x k); without (k = 1), the lcm of the
// denominators of the components read, which divides det(A) all the same.
// Also det(A) mod p. Nothing when A is singular modulo the first primes or
// the working memory would pass `budget` bytes.
struct PAdic {
    Integer denominator;
    std::vector<Integer> numerators;
    std::uint64_t prime, det;
};

std::optional<PAdic> dixon(std::size_t n, std::size_t k, const std::vector<Integer>& ab, bool numerators,
                           std::size_t budget, std::size_t tries = 3) {
    if (n == 0 || k == 0 || n >= 4096) return std::nullopt;
    const std::size_t width = n + k;
    // A = sum_l 2^(62 l) A_l with entries of A_l below 2^62 in size, all of
    // an entry's digits carrying its sign.
    std::uint64_t a_bits = 0, b_bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) a_bits = std::max<std::uint64_t>(a_bits, ab[i * width + j].bits());
        for (std::size_t c = 0; c < k; ++c) b_bits = std::max<std::uint64_t>(b_bits, ab[i * width + n + c].bits());
    }
    const std::size_t planes = std::max<std::size_t>(1, (a_bits + 61) / 62);
    const bool wide = a_bits > 27;
    const std::uint64_t need_bits = 2 * hadamard_bits(n, width, ab) + 4;
    // 27 bits a digit row of n k words of 4 bytes, the inverse (4 bytes an
    // entry), its elimination table (2n x n words) and the planes of A.
    const double nn = static_cast<double>(n) * static_cast<double>(n);
    const double bytes = static_cast<double>(need_bits / 27 + 1) * static_cast<double>(n * k) * 4.0 + nn * 4.0 +
                         nn * 16.0 + static_cast<double>(planes) * nn * 8.0 + (a_bits > 27 ? nn * 8.0 : 0.0);
    if (bytes > static_cast<double>(budget)) return std::nullopt;
    std::vector<std::int64_t> a(planes * n * n);
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const Integer& x = ab[i * width + j];
            x.limbs_into(words);
            std::uint64_t bit = 0;
            for (std::size_t l = 0; l < planes; ++l, bit += 62) {
                // Bits [bit, bit + 62) of |x|.
                const std::size_t w = bit / 64, shift = bit % 64;
                std::uint64_t digit = w < words.size() ? words[w] >> shift : 0;
                if (shift > 2 && w + 1 < words.size()) digit |= words[w + 1] << (64 - shift);
                digit &= (std::uint64_t{1} << 62) - 1;
                const auto sd = static_cast<std::int64_t>(digit);
                a[(l * n + i) * n + j] = x.is_negative() ? -sd : sd;
            }
        }
    }
    // The residuals, column c at c n: in 128 bits while A has one plane and
    // B fits words (they stay below 2n max|A| + |r| / p, so below 2^76 for
    // n < 2^12), else as integers.
    const bool big = planes > 1 || b_bits > 62;
    std::vector<__int128> r(big ? 0 : n * k);
    std::vector<Integer> big_r(big ? n * k : 0);
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            const Integer& b = ab[i * width + n + c];
            if (big) {
                big_r[c * n + i] = b;
            } else {
                r[c * n + i] = *b.to_i64();
            }
        }
    }

    // One plane of wide entries: each split as hi 2^31 + lo for products in lanes.
    std::vector<std::int32_t> a_hi;
    std::vector<std::uint32_t> a_lo;
    if (wide && !big) {
        a_hi.resize(n * n);
        a_lo.resize(n * n);
        for (std::size_t e = 0; e < n * n; ++e) {
            a_hi[e] = static_cast<std::int32_t>(a[e] >> 31);  // arithmetic shift: floor
            a_lo[e] = static_cast<std::uint32_t>(a[e] & ((std::int64_t{1} << 31) - 1));
        }
    }

    // A^-1 modulo the first prime that does not divide det(A).
    const std::vector<std::uint64_t> primes = word_primes(false, tries);
    std::vector<std::uint64_t> m(2 * n * n);
    std::uint64_t p = 0, det = 0;
    for (std::uint64_t q : primes) {
        const auto sq = static_cast<std::int64_t>(q);
        std::fill(m.begin(), m.end(), 0);
        const WordField fq(q);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                if (big) {
                    m[i * 2 * n + j] = fq.from_integer(ab[i * width + j]);
                } else {
                    const std::int64_t x = a[i * n + j] % sq;
                    m[i * 2 * n + j] = static_cast<std::uint64_t>(x < 0 ? x + sq : x);
                }
            }
            m[i * 2 * n + n + i] = 1;
        }
        if (gauss_jordan32(WordField32(static_cast<std::uint32_t>(q)), n, n, 2 * n, m.data(), true, &det) == n) {
            p = q;
            break;
        }
    }
    if (p == 0) return std::nullopt;
    const WordField32 f(static_cast<std::uint32_t>(p));
    const WordField fp(p);
    std::vector<std::uint32_t> inverse(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) inverse[i * n + j] = static_cast<std::uint32_t>(m[i * 2 * n + n + j]);
    }

    // Products of two residues below 2^28 stay below 2^56: 256 of them fit a word.
    constexpr std::size_t kRun = 256;
    const auto sp = static_cast<std::int64_t>(p);
    std::vector<std::uint32_t> rm(n), digits;
    std::size_t steps = 0;
    for (; steps * 27 < need_bits; ++steps) {
        for (std::size_t c = 0; c < k; ++c) {
            poll_work(planes * n * n);
            __int128* rc = big ? nullptr : r.data() + c * n;
            Integer* big_rc = big ? big_r.data() + c * n : nullptr;
            for (std::size_t j = 0; j < n; ++j) {
                if (big) {
                    rm[j] = static_cast<std::uint32_t>(fp.from_integer(big_rc[j]));
                    continue;
                }
                const auto x = static_cast<std::int64_t>(rc[j] % sp);
                rm[j] = static_cast<std::uint32_t>(x < 0 ? x + sp : x);
            }
            const std::size_t base = digits.size();
            digits.resize(base + n);
            std::uint32_t* x = digits.data() + base;
            residue_matvec(f, n, inverse.data(), rm.data(), x);
            if (big) {
                const Integer divisor(p);
                for (std::size_t i = 0; i < n; ++i) {
                    Integer s;
                    for (std::size_t l = planes; l-- > 0;) {
                        const std::int64_t* row = a.data() + (l * n + i) * n;
                        __int128 part = 0;
                        for (std::size_t j = 0; j < n; ++j) part += static_cast<__int128>(row[j]) * x[j];
                        s <<= 62;
                        const bool negative = part < 0;
                        const auto magnitude = static_cast<unsigned __int128>(negative ? -part : part);
                        const Integer term = Integer::from_words(
                            {static_cast<std::uint64_t>(magnitude), static_cast<std::uint64_t>(magnitude >> 64)},
                            negative);
                        s += term;
                    }
                    big_rc[i] = Integer::divexact(big_rc[i] - s, divisor);
                }
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::int64_t* row = a.data() + i * n;
                __int128 s = rc[i];
                if (wide) {
                    s -= split_dot(n, a_hi.data() + i * n, a_lo.data() + i * n, x);
                } else {
                    for (std::size_t j0 = 0; j0 < n; j0 += kRun) {
                        std::int64_t part = 0;  // products below 2^55
                        for (std::size_t j = j0; j < std::min(n, j0 + kRun); ++j) part += row[j] * std::int64_t{x[j]};
                        s -= part;
                    }
                }
                ZELK_ASSERT(s % sp == 0, "p-adic residual divisible by p");
                rc[i] = s / sp;
            }
        }
    }

    const Integer modulus = Integer(p).pow_u32(static_cast<std::uint32_t>(steps));
    const Integer limit = (modulus / Integer(2)).sqrt();  // Wang's bound on numerators and denominators
    DigitValue value_of(p);
    PAdic out{Integer(1), {}, p, det};
    Integer& d = out.denominator;
    std::vector<Integer> scale_at;  // d when each numerator was read
    // Without numerators any divisor of det(A) will do: stop once a few
    // components in a row add nothing to d (usually from the first on, d is
    // then the largest invariant factor), each read a product of numbers of
    // the whole lifting's size.
    constexpr std::size_t kSettled = 4;
    std::size_t settled = 0;
    if (numerators) {
        out.numerators.resize(n * k);
        scale_at.resize(n * k);
    }
    // Digit s of component (j, c) sits at (s k + c) n + j.
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t j = 0; j < n && (numerators || settled < kSettled); ++j) {
            poll_work(steps * steps);
            Integer y = (value_of(digits.data() + c * n + j, n * k, steps) * d).mod_floor(modulus);
            to_symmetric(y, modulus);
            if (y.abs() > limit) {
                std::optional<Rational> q = rational_reconstruction(y, modulus);
                if (!q) return std::nullopt;
                d *= q->denom();
                if (d > limit) return std::nullopt;
                y = q->numer();
                settled = q->denom() == Integer(1) ? settled + 1 : 0;
            } else {
                ++settled;
            }
            if (numerators) {
                out.numerators[j * k + c] = std::move(y);
                scale_at[j * k + c] = d;
            }
        }
    }
    for (std::size_t e = 0; e < out.numerators.size(); ++e) {
        if (scale_at[e] != d) out.numerators[e] *= Integer::divexact(d, scale_at[e]);
    }
    return out;
}

// d and d x for A x = b by dixon, checked exactly (A (d x) = d b) before
// it is returned.
std::optional<Cramer> solve_padic(std::size_t n, const std::vector<Integer>& table, std::size_t budget) {
    std::optional<PAdic> x = dixon(n, 1, table, true, budget);
    if (!x) return std::nullopt;
    Cramer out{std::move(x->denominator), std::move(x->numerators)};
    if (!solves(table, n, 1, out.det, out.numerators, 0, 1)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Cramer> padic_solve(std::size_t n, std::size_t k, const std::vector<Integer>& table,
                                  std::size_t padic_budget) {
    ZELK_ASSERT(table.size() == n * (n + k), "p-adic table shape");
    std::optional<PAdic> x = dixon(n, k, table, true, padic_budget);
    if (!x) return std::nullopt;
    return Cramer{std::move(x->denominator), std::move(x->numerators)};
}

std::optional<Integer> determinant(std::size_t n, const std::vector<Integer>& table, std::size_t padic_budget,
                                   std::size_t tries) {
    ZELK_ASSERT(table.size() == n * n, "determinant table shape");
    // [A | b] for a fixed small b: the result depends on nothing else.
    std::vector<Integer> ab(n * (n + 1));
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) ab[i * (n + 1) + j] = table[i * n + j];
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        ab[i * (n + 1) + n] = Integer(static_cast<std::int64_t>(seed >> 53) - 1024);  // in [-1024, 1024)
    }
    std::optional<PAdic> d = dixon(n, 1, ab, false, padic_budget, tries);
    if (!d) return std::nullopt;
    const IntegerTable residues_of(table);
    // det = d q with |q| <= H / d: q modulo primes past twice that bound.
    const std::uint64_t hadamard = hadamard_bits(n, n, table);
    const std::uint64_t d_bits = d->denominator.bits() - 1;  // d >= 2^d_bits
    const std::uint64_t need_bits = (hadamard > d_bits ? hadamard - d_bits : 0) + 2;
    std::vector<std::uint64_t> used, residues, m(n * n);
    std::uint64_t bits = 0;
    auto add = [&](std::uint64_t p, std::uint64_t det_p) {
        const WordField f(p);
        const std::uint64_t dp = f.from_integer(d->denominator);
        if (dp == 0) return;  // p divides d: this prime cannot tell q
        used.push_back(p);
        residues.push_back(f.mul(det_p, *f.inv(dp)));
        bits += 27;
    };
    add(d->prime, d->det);
    std::vector<std::uint64_t> primes;
    for (std::size_t next = 0; bits <= need_bits; ++next) {
        if (next == primes.size()) primes = word_primes(false, next + need_bits / 27 + 4);
        if (primes[next] == d->prime) continue;
        const WordField f(primes[next]);
        residues_of.reduce(f, m.data());
        std::uint64_t det_p = 0;
        gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), n, n, n, m.data(), false, &det_p,
                       false);
        add(f.modulus(), det_p);
    }
    zelk_domain::modular::Garner crt(used);
    return d->denominator * crt.symmetric(residues.data(), 1);
}

}  // namespace zelk_poly::matrix::modular

namespace zelk_poly::matrix::modular {

std::size_t rank(std::size_t rows, std::size_t cols, const std::vector<Integer>& table) {
    ZELK_ASSERT(table.size() == rows * cols, "rank table shape");
    if (rows == 0 || cols == 0) return 0;
    // Bits of the Hadamard bound of a k x k minor: the k largest row norms
    // (or column norms, whichever is smaller) multiplied.
    auto norm_bits = [&](std::size_t count, std::size_t len, std::size_t step, std::size_t stride) {
        std::vector<std::uint64_t> bits(count);
        for (std::size_t i = 0; i < count; ++i) {
            Integer norm2;
            for (std::size_t j = 0; j < len; ++j) {
                const Integer& x = table[i * stride + j * step];
                norm2.add_mul(x, x);
            }
            bits[i] = (norm2.bits() + 1) / 2;
        }
        std::sort(bits.begin(), bits.end(), std::greater<>());
        for (std::size_t i = 1; i < count; ++i) bits[i] += bits[i - 1];
        return bits;
    };
    const std::vector<std::uint64_t> by_rows = norm_bits(rows, cols, 1, cols);
    const std::vector<std::uint64_t> by_cols = norm_bits(cols, rows, cols, 1);
    const std::size_t full = std::min(rows, cols);
    auto minor_bits = [&](std::size_t k) { return std::min(by_rows[k - 1], by_cols[k - 1]); };

    // The rank modulo p never exceeds the rank r over Q, and it falls short
    // only when p divides every r x r minor. So the largest rank seen is a
    // lower bound, and once the primes giving it multiply past every minor
    // one larger, no larger minor can be nonzero: that rank is exact.
    const IntegerTable residues_of(table);
    const bool words = residues_of.small();
    const std::uint64_t prime_bits = words ? 27 : 61;
    std::vector<std::uint64_t> m(rows * cols), primes;
    std::size_t best = 0;
    std::uint64_t certified_bits = 0;  // of the product of the primes that gave `best`
    for (std::size_t next = 0;; ++next) {
        if (best == full || certified_bits > minor_bits(best + 1) + 1) return best;
        if (next == primes.size()) primes = word_primes(!words, next + minor_bits(best + 1) / prime_bits + 4);
        const WordField f(primes[next]);
        residues_of.reduce(f, m.data());
        const std::size_t r =
            words ? gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), rows, cols, cols, m.data(),
                                   false, nullptr, false)
                  : gauss_jordan64(f, rows, cols, cols, m.data(), false, nullptr);
        if (r > best) {
            best = r;
            certified_bits = 0;
        }
        if (r == best) certified_bits += prime_bits;
    }
}

}  // namespace zelk_poly::matrix::modular
