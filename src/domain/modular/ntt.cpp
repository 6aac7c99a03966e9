#include "domain/modular/ntt.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <gmp.h>

#include <cmath>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/garner.hpp"
#include "domain/number_theory/primes.hpp"

namespace zelk_domain::modular::ntt {

namespace {

constexpr unsigned kTwoAdicity = 32;  // p - 1 = c 2^32: transforms up to 2^32 points

// Roots of unity of one prime for transforms up to n points: entry m + j
// (m a power of two below n, j < m) is w_2m^j, w_2m a primitive 2m-th root,
// with its Shoup quotient. The inverse transform reads w_2m^-j as
// -w_2m^(m - j), so one table serves both.
struct Roots {
    std::size_t n = 0;
    std::vector<std::uint64_t> w, wq;
};

struct Prime {
    WordModulus m;
    std::uint64_t root;  // of order 2^32
    std::shared_ptr<const Roots> roots;
};

std::mutex table_mutex;
std::vector<Prime> table;  // guarded by table_mutex; entries never move once read (reserved)

constexpr std::size_t kMaxPrimes = 1024;


// The tables of prime i for transforms of at least n points (held by the caller).
std::pair<const WordModulus*, std::shared_ptr<const Roots>> roots_for(std::size_t i, std::size_t n) {
    std::lock_guard<std::mutex> lock(table_mutex);
    if (table.capacity() < kMaxPrimes) table.reserve(kMaxPrimes);
    ZELK_ASSERT(i < kMaxPrimes, "too many transform primes");
    while (table.size() <= i) {
        const std::uint64_t p =
            transform_prime_below(table.empty() ? std::uint64_t{1} << 62 : table.back().m.modulus());
        ZELK_ASSERT(p > (std::uint64_t{1} << 61), "out of transform primes");
        const WordModulus m(p);
        table.push_back(Prime{m, root_of_order_2_32(m), nullptr});
    }
    Prime& pr = table[i];
    if (!pr.roots || pr.roots->n < n) {
        const WordModulus& m = pr.m;
        auto r = std::make_shared<Roots>();
        r->n = std::max<std::size_t>(n, 2);
        r->w.assign(r->n, 0);
        r->wq.assign(r->n, 0);
        level_root_powers(m, pr.root, r->n, [&](std::size_t k, std::uint64_t x) {
            r->w[k] = x;
            r->wq[k] = m.shoup(x);
        });
        pr.roots = std::move(r);
    }
    return {&pr.m, pr.roots};
}

// a * w mod p in [0, 2p) for any word a, wq = shoup(w).
inline std::uint64_t mul_lazy(std::uint64_t a, std::uint64_t w, std::uint64_t wq, std::uint64_t p) {
    const std::uint64_t q = static_cast<std::uint64_t>((u128{a} * wq) >> 64);
    return a * w - q * p;
}

// (x, y) to (x + y, x - y), in [0, 2p) as they came.
inline void unit_butterfly(std::uint64_t& x, std::uint64_t& y, std::uint64_t p2) {
    const std::uint64_t sum = x + y, dif = x - y + p2;
    x = sum >= p2 ? sum - p2 : sum;
    y = dif >= p2 ? dif - p2 : dif;
}

// Natural order in [0, 2p) to bit-reversed order in [0, 2p).
void forward(std::span<std::uint64_t> a, const Roots& r, std::uint64_t p) {
    const std::size_t n = a.size();
    const std::uint64_t p2 = 2 * p;
    for (std::size_t half = n / 2; half >= 1; half /= 2) {
        zelk_core::interrupt::poll();
        const std::uint64_t* __restrict w = r.w.data() + half;
        const std::uint64_t* __restrict wq = r.wq.data() + half;
        for (std::size_t s = 0; s < n; s += 2 * half) {
            std::uint64_t* __restrict x = a.data() + s;
            std::uint64_t* __restrict y = x + half;
            unit_butterfly(x[0], y[0], p2);  // w^0 = 1
            for (std::size_t j = 1; j < half; ++j) {
                const std::uint64_t u = x[j], v = y[j];
                std::uint64_t sum = u + v;
                sum = sum >= p2 ? sum - p2 : sum;
                x[j] = sum;
                y[j] = mul_lazy(u - v + p2, w[j], wq[j], p);
            }
        }
    }
}

// Bit-reversed order in [0, 2p) to natural order in [0, 2p), unscaled.
void inverse(std::span<std::uint64_t> a, const Roots& r, std::uint64_t p) {
    const std::size_t n = a.size();
    const std::uint64_t p2 = 2 * p;
    for (std::size_t half = 1; half < n; half *= 2) {
        zelk_core::interrupt::poll();
        const std::uint64_t* w = r.w.data() + half;
        const std::uint64_t* wq = r.wq.data() + half;
        for (std::size_t s = 0; s < n; s += 2 * half) {
            std::uint64_t* __restrict x = a.data() + s;
            std::uint64_t* __restrict y = x + half;
            unit_butterfly(x[0], y[0], p2);  // w^0 = 1
            for (std::size_t j = 1; j < half; ++j) {
                // t = y w^(half - j) = -y w^-j: the sum and difference trade places.
                const std::uint64_t u = x[j];
                const std::uint64_t t = mul_lazy(y[j], w[half - j], wq[half - j], p);
                const std::uint64_t dif = u + t, sum = u - t + p2;
                x[j] = sum >= p2 ? sum - p2 : sum;
                y[j] = dif >= p2 ? dif - p2 : dif;
            }
        }
    }
}

}  // namespace

// From this length of the shorter operand on, products modulo a word p of
// at least 2^45 may take the transforms: against Kronecker's slots on GMP's
// product they lead from 512 entries on (build/release/bench/word_poly,
// rows mul); on the
// double-prime limb product Kronecker is ahead up to 16384 entries, which
// dense.cpp's word_product takes first. The half-gcd's shared transforms
// start here too.
std::size_t product_length(const WordModulus& m) {
    return m.modulus() >= (std::uint64_t{1} << 45) ? 512 : ~std::size_t{0};
}

std::uint64_t prime(std::size_t i) { return roots_for(i, 2).first->modulus(); }

std::uint64_t transform_prime_below(std::uint64_t below) {
    for (std::uint64_t c = (below - 2) >> kTwoAdicity; c > 0; --c) {
        const std::uint64_t p = (c << kTwoAdicity) + 1;
        if (zelk_domain::number_theory::primes::is_prime_u64(p)) return p;
    }
    zelk_core::panic("no transform prime below the bound");
}

std::uint64_t root_of_order_2_32(const WordModulus& m) {
    const std::uint64_t p = m.modulus();
    for (std::uint64_t g = 3;; ++g) {
        if (m.pow(g, (p - 1) / 2) == p - 1) return m.pow(g, (p - 1) >> kTwoAdicity);
    }
}

std::size_t transform_length(std::size_t la, std::size_t lb) {
    return std::bit_ceil(std::max<std::size_t>(la + lb - 1, 2));
}

namespace {

// Entries of x reduced below q into f, zeros after them.
void load(std::span<const std::uint64_t> x, std::span<std::uint64_t> f, std::uint64_t q) {
    std::size_t k = 0;
    for (; k < x.size(); ++k) f[k] = x[k] < q ? x[k] : x[k] % q;
    std::fill(f.begin() + static_cast<std::ptrdiff_t>(k), f.end(), 0);
}

// How many transform primes cover integer coefficients up to `bound`: one
// for small moduli, where no Garner step is needed at all.
int primes_for(double bound) {
    if (bound < static_cast<double>(prime(0)) * 0.99) return 1;
    return bound < static_cast<double>(u128{prime(0)} * prime(1)) * 0.99 ? 2 : 3;
}

// The coefficients modulo m from the residues modulo the first `primes`
// transform primes (res[i * stride + k]).
void garner(const WordModulus& m, const std::uint64_t* res, std::size_t stride, int primes,
            std::span<std::uint64_t> out) {
    // The transform primes are fixed: one table for 2 primes, one for 3.
    if (primes == 1) {
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = m.reduce(res[k]);
        return;
    }
    static const Garner two(std::vector<std::uint64_t>{prime(0), prime(1)});
    static const Garner three(std::vector<std::uint64_t>{prime(0), prime(1), prime(2)});
    const Garner& g = primes == 2 ? two : three;
    std::uint64_t d[3];
    for (std::size_t k = 0; k < out.size(); ++k) {
        g.digits(res + k, stride, d);
        out[k] = g.reduce(m, d);
    }
}

// Transforms on 32-bit lanes for small moduli: the prime 119 2^23 + 1
// below 2^30 holds the sums of products of residues below about 2^13 (the
// half-gcd's matrices over GF(101) to degree 10^5), and eight lanes of
// AVX2 do a butterfly where the 62-bit primes take one scalar step.
constexpr std::uint32_t kSmallPrime = 998244353;
constexpr std::size_t kSmallMaxLength = std::size_t{1} << 23;

// Entry m + j (m a power of two, j < m): w_2m^j forward, w_2m^-j inverse,
// each with its Shoup quotient floor(w 2^32 / q).
struct SmallRoots {
    std::size_t n = 0;
    std::vector<std::uint32_t> w, wq, iw, iwq;
};

std::uint32_t small_pow(std::uint64_t b, std::uint64_t e) {
    std::uint64_t r = 1;
    for (; e; e >>= 1, b = b * b % kSmallPrime) {
        if (e & 1) r = r * b % kSmallPrime;
    }
    return static_cast<std::uint32_t>(r);
}

std::shared_ptr<const SmallRoots> small_roots(std::size_t n) {
    static std::mutex lock;
    static std::shared_ptr<const SmallRoots> held;
    std::lock_guard<std::mutex> guard(lock);
    if (held && held->n >= n) return held;
    auto r = std::make_shared<SmallRoots>();
    r->n = std::max<std::size_t>(n, 2);
    for (auto* v : {&r->w, &r->wq, &r->iw, &r->iwq}) v->assign(r->n, 0);
    auto shoup = [](std::uint32_t x) {
        return static_cast<std::uint32_t>((std::uint64_t{x} << 32) / kSmallPrime);
    };
    for (std::size_t half = 1; half < r->n; half *= 2) {
        // 3 generates the group; its ((q - 1) / 2 half)-th power has order 2 half.
        const std::uint32_t w = small_pow(3, (kSmallPrime - 1) / (2 * half));
        const std::uint32_t iw = small_pow(w, kSmallPrime - 2);
        std::uint64_t x = 1, y = 1;
        for (std::size_t j = 0; j < half; ++j) {
            r->w[half + j] = static_cast<std::uint32_t>(x);
            r->wq[half + j] = shoup(static_cast<std::uint32_t>(x));
            r->iw[half + j] = static_cast<std::uint32_t>(y);
            r->iwq[half + j] = shoup(static_cast<std::uint32_t>(y));
            x = x * w % kSmallPrime;
            y = y * iw % kSmallPrime;
        }
    }
    held = std::move(r);
    return held;
}

// a w mod q in [0, 2q) for any a < 2^32.
inline std::uint32_t small_mul_lazy(std::uint32_t a, std::uint32_t w, std::uint32_t wq) {
    const auto h = static_cast<std::uint32_t>((std::uint64_t{a} * wq) >> 32);
    return a * w - h * kSmallPrime;
}

inline std::uint32_t small_fold(std::uint32_t x, std::uint32_t bound) { return x >= bound ? x - bound : x; }

// One level of butterflies, half entries apart; forward:
// (u, v) to (u + v, (u - v) w), inverse: (u, v) to (u + v w, u - v w).
// Values stay in [0, 2q).
template <bool Forward>
void small_level_scalar(std::uint32_t* a, std::size_t n, std::size_t half, const std::uint32_t* w,
                        const std::uint32_t* wq) {
    constexpr std::uint32_t q2 = 2 * kSmallPrime;
    for (std::size_t s = 0; s < n; s += 2 * half) {
        std::uint32_t* x = a + s;
        std::uint32_t* y = x + half;
        for (std::size_t j = 0; j < half; ++j) {
            if constexpr (Forward) {
                const std::uint32_t u = x[j], v = y[j];
                x[j] = small_fold(u + v, q2);
                y[j] = small_mul_lazy(u - v + q2, w[j], wq[j]);
            } else {
                const std::uint32_t u = x[j], t = small_mul_lazy(y[j], w[j], wq[j]);
                x[j] = small_fold(u + t, q2);
                y[j] = small_fold(u - t + q2, q2);
            }
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i small_mul_lazy8(__m256i a, __m256i w, __m256i wq, __m256i q) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, wq), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(wq, 32));
    const __m256i h = _mm256_blend_epi32(even, odd, 0xAA);
    return _mm256_sub_epi32(_mm256_mullo_epi32(a, w), _mm256_mullo_epi32(h, q));
}

// x - bound where that does not wrap, else x (the unsigned minimum).
__attribute__((target("avx2"))) inline __m256i small_fold8(__m256i x, __m256i bound) {
    return _mm256_min_epu32(x, _mm256_sub_epi32(x, bound));
}

template <bool Forward>
__attribute__((target("avx2"))) void small_level_avx2(std::uint32_t* a, std::size_t n, std::size_t half,
                                                     const std::uint32_t* w, const std::uint32_t* wq) {
    const __m256i q = _mm256_set1_epi32(static_cast<int>(kSmallPrime));
    const __m256i q2 = _mm256_set1_epi32(static_cast<int>(2 * kSmallPrime));
    for (std::size_t s = 0; s < n; s += 2 * half) {
        std::uint32_t* x = a + s;
        std::uint32_t* y = x + half;
        for (std::size_t j = 0; j < half; j += 8) {
            const auto px = reinterpret_cast<__m256i*>(x + j);
            const auto py = reinterpret_cast<__m256i*>(y + j);
            const __m256i u = _mm256_loadu_si256(px), v = _mm256_loadu_si256(py);
            const __m256i wj = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j));
            const __m256i wqj = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wq + j));
            if constexpr (Forward) {
                _mm256_storeu_si256(px, small_fold8(_mm256_add_epi32(u, v), q2));
                _mm256_storeu_si256(py, small_mul_lazy8(_mm256_add_epi32(_mm256_sub_epi32(u, v), q2), wj, wqj, q));
            } else {
                const __m256i t = small_mul_lazy8(v, wj, wqj, q);
                _mm256_storeu_si256(px, small_fold8(_mm256_add_epi32(u, t), q2));
                _mm256_storeu_si256(py, small_fold8(_mm256_add_epi32(_mm256_sub_epi32(u, t), q2), q2));
            }
        }
    }
}
#endif

// Forward: natural order to bit-reversed; inverse: back, unscaled. Values
// in [0, 2q) in and out.
template <bool Forward>
void small_transform(std::uint32_t* a, std::size_t n, const SmallRoots& r) {
    zelk_core::interrupt::poll();
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    auto level = [&](std::size_t half) {
        const std::uint32_t* w = (Forward ? r.w.data() : r.iw.data()) + half;
        const std::uint32_t* wq = (Forward ? r.wq.data() : r.iwq.data()) + half;
#if defined(__x86_64__)
        if (avx2 && half >= 8) return small_level_avx2<Forward>(a, n, half, w, wq);
#endif
        small_level_scalar<Forward>(a, n, half, w, wq);
    };
    if constexpr (Forward) {
        for (std::size_t half = n / 2; half >= 1; half /= 2) level(half);
    } else {
        for (std::size_t half = 1; half < n; half *= 2) level(half);
    }
}

// word_matrix_product when every coefficient of the sums, folded, stays
// below the small prime (bound) and the moduli's residues lie below it: the
// same steps on 32-bit lanes. False when it does not apply.
bool small_matrix_product(const WordModulus& m, std::span<const std::span<const std::uint64_t>> s,
                          std::span<const std::span<const std::uint64_t>> cols, const std::vector<std::size_t>& lens,
                          std::size_t n, double bound, std::vector<std::vector<std::uint64_t>>& out) {
    if (bound >= kSmallPrime * 0.99 || m.modulus() >= kSmallPrime || n > kSmallMaxLength) return false;
    const std::size_t k = cols.size() / 2;
    const std::shared_ptr<const SmallRoots> roots = small_roots(n);
    std::vector<std::uint32_t> fs(4 * n), fc(2 * k * n), f(n);
    auto transform = [&](std::span<const std::uint64_t> x, std::uint32_t* fx) {
        if (x.empty()) return;
        std::fill(fx, fx + n, 0);
        for (std::size_t e = 0; e < x.size(); ++e) {
            const std::size_t t = e & (n - 1);
            fx[t] = small_fold(fx[t] + static_cast<std::uint32_t>(x[e]), kSmallPrime);
        }
        small_transform<true>(fx, n, *roots);
    };
    for (std::size_t e = 0; e < 4; ++e) transform(s[e], fs.data() + e * n);
    for (std::size_t e = 0; e < 2 * k; ++e) transform(cols[e], fc.data() + e * n);
    const std::uint64_t ninv = kSmallPrime - (kSmallPrime - 1) / n;
    out.assign(2 * k, {});
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t r = 0; r < 2; ++r) {
            const std::size_t e = 2 * c + r;
            if (lens[e] == 0) continue;
            std::fill(f.begin(), f.end(), 0);
            for (std::size_t j = 0; j < 2; ++j) {
                if (s[2 * r + j].empty() || cols[2 * c + j].empty()) continue;
                const std::uint32_t* x = fs.data() + (2 * r + j) * n;
                const std::uint32_t* y = fc.data() + (2 * c + j) * n;
                for (std::size_t t = 0; t < n; ++t) {
                    const std::uint64_t v = std::uint64_t{x[t]} * y[t] % kSmallPrime;
                    f[t] = small_fold(f[t] + static_cast<std::uint32_t>(v), kSmallPrime);
                }
            }
            for (std::uint32_t& v : f) v = static_cast<std::uint32_t>(v * ninv % kSmallPrime);
            small_transform<false>(f.data(), n, *roots);
            out[e].resize(lens[e]);
            for (std::size_t t = 0; t < lens[e]; ++t) out[e][t] = m.reduce(small_fold(f[t], kSmallPrime));
        }
    }
    return true;
}

}  // namespace

void cyclic_product(std::size_t i, std::span<std::uint64_t> fa, std::span<std::uint64_t> fb) {
    const std::size_t n = fa.size();
    ZELK_ASSERT(std::has_single_bit(n) && n >= 2 && (fb.empty() || fb.size() == n), "transform length");
    auto [m, roots] = roots_for(i, n);
    const std::uint64_t p = m->modulus();
    forward(fa, *roots, p);
    if (!fb.empty()) forward(fb, *roots, p);
    // 1/n = (p - 1) / n mod p... as -(p - 1)/n, since n divides p - 1.
    const std::uint64_t ninv = p - (p - 1) / n;
    const std::uint64_t ninvq = m->shoup(ninv);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t x = fa[k] >= p ? fa[k] - p : fa[k];
        std::uint64_t y = x;
        if (!fb.empty()) y = fb[k] >= p ? fb[k] - p : fb[k];
        fa[k] = m->mul_shoup(m->mul(x, y), ninv, ninvq);
    }
    inverse(fa, *roots, p);
    for (std::uint64_t& x : fa) x = x >= p ? x - p : x;
}

void word_product(const WordModulus& m, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                  std::vector<std::uint64_t>& out, std::size_t cyclic) {
    ZELK_ASSERT(!a.empty() && !b.empty(), "transform product needs nonempty operands");
    const std::size_t n = cyclic ? cyclic : transform_length(a.size(), b.size());
    ZELK_ASSERT(std::has_single_bit(n) && n >= std::max(a.size(), b.size()), "cyclic length");
    const std::size_t len = std::min(a.size() + b.size() - 1, n);
    const bool square = a.data() == b.data() && a.size() == b.size();
    // Every coefficient of the integer product is at most min(len) (m - 1)^2, a
    // wrapped one (cyclic) at most twice that.
    const u128 top = u128{m.modulus() - 1} * (m.modulus() - 1);
    const int primes = primes_for(static_cast<double>(top) * static_cast<double>(std::min(a.size(), b.size())) * 2);
    std::vector<std::uint64_t> res(primes * n), fb(square ? 0 : n);
    for (int i = 0; i < primes; ++i) {
        const std::uint64_t q = prime(i);
        std::span<std::uint64_t> fa(res.data() + i * n, n);
        load(a, fa, q);
        if (!square) load(b, fb, q);
        cyclic_product(static_cast<std::size_t>(i), fa, fb);
    }
    out.resize(len);
    garner(m, res.data(), n, primes, out);
}

void word_matrix_product(const WordModulus& m, std::span<const std::span<const std::uint64_t>> s,
                         std::span<const std::span<const std::uint64_t>> cols,
                         std::vector<std::vector<std::uint64_t>>& out, std::size_t cyclic) {
    ZELK_ASSERT(s.size() == 4 && cols.size() % 2 == 0, "2 x 2 matrix times columns");
    ZELK_ASSERT(cyclic == 0 || (std::has_single_bit(cyclic) && cyclic >= 2), "cyclic length");
    const std::size_t k = cols.size() / 2;
    // Output lengths and the largest coefficient: a sum of two products. An
    // operand folded modulo x^n - 1 holds up to ceil(len / n) entries per slot.
    std::vector<std::size_t> lens(2 * k, 0);
    std::size_t n = 2;
    double weight = 0;
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t r = 0; r < 2; ++r) {
            for (std::size_t j = 0; j < 2; ++j) {
                const std::span<const std::uint64_t> x = s[2 * r + j], y = cols[2 * c + j];
                if (x.empty() || y.empty()) continue;
                lens[2 * c + r] = std::max(lens[2 * c + r], x.size() + y.size() - 1);
                if (cyclic == 0) {
                    weight = std::max(weight, static_cast<double>(std::min(x.size(), y.size())));
                } else {
                    const auto folds = [cyclic](std::size_t len) {
                        return static_cast<double>((len + cyclic - 1) / cyclic);
                    };
                    weight = std::max(weight, static_cast<double>(std::min({x.size(), y.size(), cyclic})) *
                                                  folds(x.size()) * folds(y.size()));
                }
            }
            n = std::max(n, std::bit_ceil(std::max<std::size_t>(lens[2 * c + r], 2)));
        }
    }
    if (cyclic) {
        n = cyclic;
        for (std::size_t& len : lens) len = std::min(len, n);
    }
    const u128 top = u128{m.modulus() - 1} * (m.modulus() - 1);
    if (small_matrix_product(m, s, cols, lens, n, static_cast<double>(top) * weight * 2, out)) return;
    const int primes = primes_for(static_cast<double>(top) * weight * 2);
    std::vector<std::uint64_t> fs(4 * n), fc(2 * k * n), res(primes * 2 * k * n);
    for (int i = 0; i < primes; ++i) {
        auto [mi, roots] = roots_for(static_cast<std::size_t>(i), n);
        const std::uint64_t q = mi->modulus();
        auto transform = [&](std::span<const std::uint64_t> x, std::uint64_t* f) {
            if (x.empty()) return;
            std::span<std::uint64_t> fx(f, n);
            load(x.first(std::min(x.size(), n)), fx, q);
            for (std::size_t e = n; e < x.size(); ++e) {
                fx[e % n] = mi->add(fx[e % n], x[e] < q ? x[e] : x[e] % q);
            }
            forward(fx, *roots, q);
            for (std::uint64_t& v : fx) v = v >= q ? v - q : v;
        };
        for (std::size_t e = 0; e < 4; ++e) transform(s[e], fs.data() + e * n);
        for (std::size_t e = 0; e < 2 * k; ++e) transform(cols[e], fc.data() + e * n);
        const std::uint64_t ninv = q - (q - 1) / n, ninvq = mi->shoup(ninv);
        for (std::size_t c = 0; c < k; ++c) {
            for (std::size_t r = 0; r < 2; ++r) {
                std::uint64_t* f = res.data() + (i * 2 * k + 2 * c + r) * n;
                if (lens[2 * c + r] == 0) continue;
                std::fill(f, f + n, 0);
                for (std::size_t j = 0; j < 2; ++j) {
                    if (s[2 * r + j].empty() || cols[2 * c + j].empty()) continue;
                    const std::uint64_t* x = fs.data() + (2 * r + j) * n;
                    const std::uint64_t* y = fc.data() + (2 * c + j) * n;
                    for (std::size_t t = 0; t < n; ++t) f[t] = mi->add(f[t], mi->mul(x[t], y[t]));
                }
                std::span<std::uint64_t> fr(f, n);
                for (std::uint64_t& v : fr) v = mi->mul_shoup(v, ninv, ninvq);
                inverse(fr, *roots, q);
                for (std::uint64_t& v : fr) v = v >= q ? v - q : v;
            }
        }
    }
    out.assign(2 * k, {});
    for (std::size_t e = 0; e < 2 * k; ++e) {
        if (lens[e] == 0) continue;
        out[e].resize(lens[e]);
        garner(m, res.data() + e * n, 2 * k * n, primes, out[e]);  // entry e, prime i at e*n + i*2kn
    }
}

using zelk_domain::integer::Integer;

std::uint64_t max_bits(std::span<const Integer> c) {
    std::uint64_t m = 0;
    for (const Integer& x : c) m = std::max<std::uint64_t>(m, x.bits());
    return m;
}

namespace {

// The magnitudes' limbs one after another, with offsets and signs.
struct Flat {
    std::vector<std::uint64_t> limbs;
    std::vector<std::size_t> from;  // size + 1 offsets
    std::vector<bool> negative;
    std::size_t widest = 0;

    explicit Flat(std::span<const Integer> c) {
        std::vector<std::uint64_t> v;
        from.push_back(0);
        for (const Integer& x : c) {
            x.limbs_into(v);
            while (!v.empty() && v.back() == 0) v.pop_back();
            limbs.insert(limbs.end(), v.begin(), v.end());
            from.push_back(limbs.size());
            negative.push_back(x.sign() < 0);
            widest = std::max(widest, v.size());
        }
    }

    // Entry e modulo q, given r[j] = 2^(64 j) mod q.
    std::uint64_t residue(std::size_t e, const WordModulus& q, const std::vector<std::uint64_t>& r) const {
        const std::uint64_t v = q.dot(limbs.data() + from[e], r.data(), from[e + 1] - from[e]);
        return negative[e] ? q.neg(v) : v;
    }
};

}  // namespace

std::size_t integer_primes(std::span<const Integer> a, std::span<const Integer> b) {
    // |c| < min(len) 2^(bits a + bits b), twice that wrapped, below M / 2;
    // each prime is above 2^61.
    const std::uint64_t need =
        max_bits(a) + max_bits(b) + static_cast<std::uint64_t>(std::bit_width(std::min(a.size(), b.size()))) + 3;
    return static_cast<std::size_t>((need + 60) / 61);
}

void integer_product(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out,
                     std::size_t cyclic) {
    ZELK_ASSERT(!a.empty() && !b.empty(), "transform product needs nonempty operands");
    const std::size_t k = integer_primes(a, b);
    ZELK_ASSERT(k <= kMaxPrimes, "too many transform primes");
    const std::size_t n = cyclic ? cyclic : transform_length(a.size(), b.size());
    ZELK_ASSERT(std::has_single_bit(n) && n >= std::max(a.size(), b.size()), "cyclic length");
    const std::size_t len = std::min(a.size() + b.size() - 1, n);
    const bool square = a.data() == b.data() && a.size() == b.size();
    const Flat fa(a), fb(b);
    std::vector<std::uint64_t> res(k * len), ta(n), tb(square ? 0 : n), primes(k), r;
    for (std::size_t i = 0; i < k; ++i) {
        const std::uint64_t q = prime(i);
        primes[i] = q;
        const WordModulus mq(q);
        r.assign(std::max(fa.widest, fb.widest) + 1, 1);
        for (std::size_t j = 1; j < r.size(); ++j) r[j] = mq.mul(r[j - 1], mq.two_64());
        for (std::size_t e = 0; e < a.size(); ++e) ta[e] = fa.residue(e, mq, r);
        std::fill(ta.begin() + static_cast<std::ptrdiff_t>(a.size()), ta.end(), 0);
        if (!square) {
            for (std::size_t e = 0; e < b.size(); ++e) tb[e] = fb.residue(e, mq, r);
            std::fill(tb.begin() + static_cast<std::ptrdiff_t>(b.size()), tb.end(), 0);
        }
        cyclic_product(i, ta, tb);
        std::copy(ta.begin(), ta.begin() + static_cast<std::ptrdiff_t>(len), res.begin() + static_cast<std::ptrdiff_t>(i * len));
    }
    // The CRT as a sum of cofactors on limbs rather than Garner's digits:
    // one mpn_addmul_1 per prime against two word products per pair of
    // primes, ahead for 10-66 primes (bench/poly/poly_dense.py, rows "mul Z
    // deg ..." with 300- to 2000-bit coefficients at degrees 300 and 1000).
    // M, M / 2 and each M / p_i on k + 1 limbs; c_i = (M / p_i)^-1 mod p_i.
    const std::size_t w = k + 1;
    std::vector<std::uint64_t> big(w, 0), half(w, 0), cofactors(k * w, 0), inv(k), invq(k);
    big[0] = 1;
    for (std::size_t i = 0; i < k; ++i) big[i + 1] = mpn_mul_1(big.data(), big.data(), static_cast<mp_size_t>(i + 1), primes[i]);
    mpn_rshift(half.data(), big.data(), static_cast<mp_size_t>(w), 1);
    for (std::size_t i = 0; i < k; ++i) {
        zelk_core::interrupt::poll();
        std::uint64_t* c = cofactors.data() + i * w;
        c[0] = 1;
        std::size_t used = 1;
        const WordModulus mi(primes[i]);
        std::uint64_t inverse_of = 1;
        for (std::size_t j = 0; j < k; ++j) {
            if (j == i) continue;
            c[used] = mpn_mul_1(c, c, static_cast<mp_size_t>(used), primes[j]);
            ++used;
            inverse_of = mi.mul(inverse_of, mi.reduce(primes[j]));
        }
        inv[i] = *mi.inv(inverse_of);
        invq[i] = mi.shoup(inv[i]);
    }
    out.clear();
    out.reserve(len);
    std::vector<std::uint64_t> acc(w + 1), qm(w + 1);
    std::vector<WordModulus> mods;
    mods.reserve(k);
    std::vector<double> reciprocal(k);
    for (std::size_t i = 0; i < k; ++i) {
        mods.emplace_back(primes[i]);
        reciprocal[i] = 1.0 / static_cast<double>(primes[i]);
    }
    for (std::size_t e = 0; e < len; ++e) {
        zelk_core::interrupt::poll();
        std::fill(acc.begin(), acc.end(), 0);
        double frac = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const std::uint64_t y = mods[i].mul_shoup(res[i * len + e], inv[i], invq[i]);
            if (y == 0) continue;
            acc[w] += mpn_addmul_1(acc.data(), cofactors.data() + i * w, static_cast<mp_size_t>(w), y);
            frac += static_cast<double>(y) * reciprocal[i];
        }
        // acc = x + t M for the residue x in [0, M); t is floor(frac) up to one either way.
        const auto t = static_cast<std::uint64_t>(std::max(0.0, std::floor(frac) - 1));
        qm[w] = mpn_mul_1(qm.data(), big.data(), static_cast<mp_size_t>(w), t);
        mpn_sub_n(acc.data(), acc.data(), qm.data(), static_cast<mp_size_t>(w + 1));
        while (acc[w] != 0 || mpn_cmp(acc.data(), big.data(), static_cast<mp_size_t>(w)) >= 0) {
            acc[w] -= mpn_sub_n(acc.data(), acc.data(), big.data(), static_cast<mp_size_t>(w));
        }
        bool negative = false;
        if (mpn_cmp(acc.data(), half.data(), static_cast<mp_size_t>(w)) > 0) {
            mpn_sub_n(acc.data(), big.data(), acc.data(), static_cast<mp_size_t>(w));
            negative = true;
        }
        std::vector<std::uint64_t> value(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(w));
        out.push_back(Integer::from_words(value, negative));
    }
}

}  // namespace zelk_domain::modular::ntt
