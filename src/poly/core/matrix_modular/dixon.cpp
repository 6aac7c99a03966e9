// Integer systems by Dixon's p-adic lifting modulo one word prime: the
// lifting's phases and the word kernels of its steps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/error.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_dot.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"
#include "domain/rational.hpp"
#include "poly/core/matrix_modular/internal.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::matrix::modular::detail {

using zelk_domain::rational::Rational;

namespace {

// x = M r modulo p for an n x n table M of residues below p < 2^28: products
// stay below 2^56, so 256 of them add in a word before one reduction.
constexpr std::size_t kResidueRun = 256;

void residue_matvec(const WordField32& f, std::size_t n, const std::uint32_t* m, const std::uint32_t* r,
                    std::uint32_t* x) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* row = m + i * n;
        std::uint32_t acc = 0;
        for (std::size_t j0 = 0; j0 < n; j0 += kResidueRun) {
            const std::size_t len = std::min(n - j0, kResidueRun);
            acc = f.add(acc, f.reduce(zelk_domain::modular::dot32(row + j0, r + j0, len)));
        }
        x[i] = acc;
    }
}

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

// Dixon's lifting in its phases: the sizes and the budget, the table as
// planes of word digits and the residuals, A^-1 modulo a prime, the p-adic
// digits of X, and X read as fractions.
class Lifting {
public:
    Lifting(std::size_t n, std::size_t k, const std::vector<Integer>& ab) : n_(n), k_(k), width_(n + k), ab_(ab) {
        // A = sum_l 2^(62 l) A_l with entries of A_l below 2^62 in size, all
        // of an entry's digits carrying its sign.
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) a_bits_ = std::max<std::uint64_t>(a_bits_, ab[i * width_ + j].bits());
            for (std::size_t c = 0; c < k; ++c) b_bits_ = std::max<std::uint64_t>(b_bits_, ab[i * width_ + n + c].bits());
        }
        planes_ = std::max<std::size_t>(1, (a_bits_ + 61) / 62);
        wide_ = a_bits_ > 27;
        // The residuals in 128 bits while A has one plane and B fits words
        // (they stay below 2n max|A| + |r| / p, so below 2^76 for n < 2^12),
        // else as integers.
        big_ = planes_ > 1 || b_bits_ > 62;
        need_bits_ = 2 * hadamard_bits(n, width_, ab) + 4;
    }

    // 27 bits a digit row of n k words of 4 bytes, the inverse (4 bytes an
    // entry), its elimination table (2n x n words) and the planes of A.
    bool fits(std::size_t budget) const {
        const double nn = static_cast<double>(n_) * static_cast<double>(n_);
        const double bytes = static_cast<double>(need_bits_ / 27 + 1) * static_cast<double>(n_ * k_) * 4.0 +
                             nn * 4.0 + nn * 16.0 + static_cast<double>(planes_) * nn * 8.0 + (wide_ ? nn * 8.0 : 0.0);
        return bytes <= static_cast<double>(budget);
    }

    void split();
    bool invert(std::size_t tries);
    void lift();
    std::optional<PAdic> read(bool numerators) const;

private:
    void next_big(Integer* rc, const std::uint32_t* x);
    void next_words(__int128* rc, const std::uint32_t* x) const;

    std::size_t n_, k_, width_;
    const std::vector<Integer>& ab_;
    std::uint64_t a_bits_ = 0, b_bits_ = 0, need_bits_ = 0;
    std::size_t planes_ = 1;
    bool wide_ = false, big_ = false;
    std::vector<std::int64_t> a_;  // the planes of A
    // One plane of wide entries: each split as hi 2^31 + lo for products in lanes.
    std::vector<std::int32_t> a_hi_;
    std::vector<std::uint32_t> a_lo_;
    // The residuals, column c at c n.
    std::vector<__int128> r_;
    std::vector<Integer> big_r_;
    std::uint64_t p_ = 0, det_ = 0;
    std::vector<std::uint32_t> inverse_;  // A^-1 mod p
    // Digit s of component (j, c) at (s k + c) n + j.
    std::vector<std::uint32_t> digits_;
    std::size_t steps_ = 0;
};

void Lifting::split() {
    const std::size_t n = n_;
    a_.resize(planes_ * n * n);
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const Integer& x = ab_[i * width_ + j];
            x.limbs_into(words);
            std::uint64_t bit = 0;
            for (std::size_t l = 0; l < planes_; ++l, bit += 62) {
                // Bits [bit, bit + 62) of |x|.
                const std::size_t w = bit / 64, shift = bit % 64;
                std::uint64_t digit = w < words.size() ? words[w] >> shift : 0;
                if (shift > 2 && w + 1 < words.size()) digit |= words[w + 1] << (64 - shift);
                digit &= (std::uint64_t{1} << 62) - 1;
                const auto sd = static_cast<std::int64_t>(digit);
                a_[(l * n + i) * n + j] = x.is_negative() ? -sd : sd;
            }
        }
    }
    r_.resize(big_ ? 0 : n * k_);
    big_r_.resize(big_ ? n * k_ : 0);
    for (std::size_t c = 0; c < k_; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            const Integer& b = ab_[i * width_ + n + c];
            if (big_) {
                big_r_[c * n + i] = b;
            } else {
                r_[c * n + i] = *b.to_i64();
            }
        }
    }
    if (wide_ && !big_) {
        a_hi_.resize(n * n);
        a_lo_.resize(n * n);
        for (std::size_t e = 0; e < n * n; ++e) {
            a_hi_[e] = static_cast<std::int32_t>(a_[e] >> 31);  // arithmetic shift: floor
            a_lo_[e] = static_cast<std::uint32_t>(a_[e] & ((std::int64_t{1} << 31) - 1));
        }
    }
}

// A^-1 modulo the first prime that does not divide det(A); false when every
// one tried does.
bool Lifting::invert(std::size_t tries) {
    const std::size_t n = n_;
    const std::vector<std::uint64_t> primes = word_primes(false, tries);
    std::vector<std::uint64_t> m(2 * n * n);
    for (std::uint64_t q : primes) {
        const auto sq = static_cast<std::int64_t>(q);
        std::fill(m.begin(), m.end(), 0);
        const WordField fq(q);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                if (big_) {
                    m[i * 2 * n + j] = fq.from_integer(ab_[i * width_ + j]);
                } else {
                    const std::int64_t x = a_[i * n + j] % sq;
                    m[i * 2 * n + j] = static_cast<std::uint64_t>(x < 0 ? x + sq : x);
                }
            }
            m[i * 2 * n + n + i] = 1;
        }
        if (gauss_jordan32(WordField32(static_cast<std::uint32_t>(q)), n, n, 2 * n, m.data(), true, &det_) == n) {
            p_ = q;
            break;
        }
    }
    if (p_ == 0) return false;
    inverse_.resize(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) inverse_[i * n + j] = static_cast<std::uint32_t>(m[i * 2 * n + n + j]);
    }
    return true;
}

// X_i = A^-1 R_i mod p, R_(i+1) = (R_i - A X_i) / p until p^steps passes
// the bound.
void Lifting::lift() {
    const std::size_t n = n_;
    const WordField32 f(static_cast<std::uint32_t>(p_));
    const WordField fp(p_);
    const auto sp = static_cast<std::int64_t>(p_);
    std::vector<std::uint32_t> rm(n);
    for (steps_ = 0; steps_ * 27 < need_bits_; ++steps_) {
        for (std::size_t c = 0; c < k_; ++c) {
            poll_work(planes_ * n * n);
            __int128* rc = big_ ? nullptr : r_.data() + c * n;
            Integer* big_rc = big_ ? big_r_.data() + c * n : nullptr;
            for (std::size_t j = 0; j < n; ++j) {
                if (big_) {
                    rm[j] = static_cast<std::uint32_t>(fp.from_integer(big_rc[j]));
                    continue;
                }
                const auto x = static_cast<std::int64_t>(rc[j] % sp);
                rm[j] = static_cast<std::uint32_t>(x < 0 ? x + sp : x);
            }
            const std::size_t base = digits_.size();
            digits_.resize(base + n);
            std::uint32_t* x = digits_.data() + base;
            residue_matvec(f, n, inverse_.data(), rm.data(), x);
            if (big_) {
                next_big(big_rc, x);
            } else {
                next_words(rc, x);
            }
        }
    }
}

// R <- (R - A x) / p on integers, the planes' dot products in 128 bits.
void Lifting::next_big(Integer* rc, const std::uint32_t* x) {
    const std::size_t n = n_;
    const Integer divisor(p_);
    for (std::size_t i = 0; i < n; ++i) {
        Integer s;
        for (std::size_t l = planes_; l-- > 0;) {
            const std::int64_t* row = a_.data() + (l * n + i) * n;
            __int128 part = 0;
            for (std::size_t j = 0; j < n; ++j) part += static_cast<__int128>(row[j]) * x[j];
            s <<= 62;
            const bool negative = part < 0;
            const auto magnitude = static_cast<unsigned __int128>(negative ? -part : part);
            const Integer term = Integer::from_words(
                {static_cast<std::uint64_t>(magnitude), static_cast<std::uint64_t>(magnitude >> 64)}, negative);
            s += term;
        }
        rc[i] = Integer::divexact(rc[i] - s, divisor);
    }
}

// R <- (R - A x) / p in 128 bits.
void Lifting::next_words(__int128* rc, const std::uint32_t* x) const {
    // Products of two residues below 2^28 stay below 2^56: 256 of them fit a word.
    constexpr std::size_t kRun = 256;
    const std::size_t n = n_;
    const auto sp = static_cast<std::int64_t>(p_);
    const std::int64_t* a = a_.data();
    const std::int32_t* hi = a_hi_.data();
    const std::uint32_t* lo = a_lo_.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t* row = a + i * n;
        __int128 s = rc[i];
        if (wide_) {
            s -= split_dot(n, hi + i * n, lo + i * n, x);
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

// Each component of X as a fraction over the denominator found so far, or
// by rational reconstruction when it is not yet one.
std::optional<PAdic> Lifting::read(bool numerators) const {
    const std::size_t n = n_, k = k_;
    const Integer modulus = Integer(p_).pow_u32(static_cast<std::uint32_t>(steps_));
    const Integer limit = (modulus / Integer(2)).sqrt();  // Wang's bound on numerators and denominators
    DigitValue value_of(p_);
    PAdic out{Integer(1), {}, p_, det_};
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
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t j = 0; j < n && (numerators || settled < kSettled); ++j) {
            poll_work(steps_ * steps_);
            Integer y = (value_of(digits_.data() + c * n + j, n * k, steps_) * d).mod_floor(modulus);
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

}  // namespace

std::optional<PAdic> dixon(std::size_t n, std::size_t k, const std::vector<Integer>& ab, bool numerators,
                           std::size_t budget, std::size_t tries, bool* singular) {
    if (n == 0 || k == 0 || n >= 4096) return std::nullopt;
    Lifting lifting(n, k, ab);
    if (!lifting.fits(budget)) return std::nullopt;
    lifting.split();
    if (!lifting.invert(tries)) {
        if (singular) *singular = true;
        return std::nullopt;
    }
    lifting.lift();
    return lifting.read(numerators);
}

}  // namespace zelk_poly::matrix::modular::detail
