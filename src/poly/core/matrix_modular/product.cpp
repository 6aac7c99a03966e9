// Matrix products: over GF(p) in floats or doubles while the sums stay
// exact, by unreduced rows below 2^31 and by 128-bit dot products above;
// over Z by signed digits in doubles or modulo primes, then Chinese remaindering.
#include "poly/core/matrix_modular.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/garner.hpp"
#include "poly/core/matrix_modular/internal.hpp"

namespace zelk_poly::matrix::modular {

using detail::IntegerTable;
using detail::poll_work;
using detail::RowUpdate;
using detail::RowUpdate2;
using detail::update_rows;
using detail::update_rows2;
using detail::word_primes;
using zelk_domain::modular::u128;
using zelk_domain::modular::WordField32;

namespace {

// C = A B modulo p >= 2^31 by dot products along rows of B^T, 2 x 2 entries
// of C at a time: four independent chains of 128-bit sums. Below 2^62 a
// product stays under 2^124, so eight of them add without overflow before
// folding into a sum that counts its carries past 2^128; below 2^63, four.
struct WideSum {
    u128 sum = 0;
    std::uint64_t carries = 0;
    void fold(u128 x) {
        const u128 s = sum + x;
        carries += s < sum;
        sum = s;
    }
    std::uint64_t value(const WordField& f) const {
        const std::uint64_t r = f.engine().reduce_wide(sum);
        return carries ? f.engine().muladd(f.engine().reduce(carries), f.engine().two_128(), r) : r;
    }
};

void mul_wide_blocks(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
              const std::uint64_t* b, std::uint64_t* c) {
    std::vector<std::uint64_t> bt(n * k);
    for (std::size_t t = 0; t < k; ++t) {
        for (std::size_t j = 0; j < n; ++j) bt[j * k + t] = b[t * n + j];
    }
    const std::size_t chunk = f.modulus() < (std::uint64_t{1} << 62) ? 8 : 4;
    // Columns of C in panels whose rows of B^T stay in the cache across all rows of A.
    const std::size_t panel = std::max<std::size_t>(2, ((std::size_t{1} << 15) / std::max<std::size_t>(1, k)) & ~std::size_t{1});
    for (std::size_t j0 = 0; j0 < n; j0 += panel) {
        const std::size_t j1 = std::min(n, j0 + panel);
        for (std::size_t i = 0; i < m; i += 2) {
            poll_work(8 * k * (j1 - j0));
            const bool two_rows = i + 1 < m;
            const std::uint64_t* x0 = a + i * k;
            const std::uint64_t* x1 = two_rows ? x0 + k : x0;
            for (std::size_t j = j0; j < j1; j += 2) {
                const bool two_cols = j + 1 < j1;
                const std::uint64_t* y0 = bt.data() + j * k;
                const std::uint64_t* y1 = two_cols ? y0 + k : y0;
                WideSum s00, s01, s10, s11;
                for (std::size_t t0 = 0; t0 < k; t0 += chunk) {
                    u128 c00 = 0, c01 = 0, c10 = 0, c11 = 0;
                    const std::size_t t1 = std::min(k, t0 + chunk);
                    for (std::size_t t = t0; t < t1; ++t) {
                        const u128 u0 = x0[t], u1 = x1[t];
                        c00 += u0 * y0[t];
                        c01 += u0 * y1[t];
                        c10 += u1 * y0[t];
                        c11 += u1 * y1[t];
                    }
                    s00.fold(c00);
                    s01.fold(c01);
                    s10.fold(c10);
                    s11.fold(c11);
                }
                c[i * n + j] = s00.value(f);
                if (two_cols) c[i * n + j + 1] = s01.value(f);
                if (two_rows) {
                    c[(i + 1) * n + j] = s10.value(f);
                    if (two_cols) c[(i + 1) * n + j + 1] = s11.value(f);
                }
            }
        }
    }
}

// C = A B modulo p < 2^31 by row updates of C in 64 bits, reduced when the
// next could overflow.
void mul_by_rows(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
                 const std::uint64_t* b, std::uint64_t* c) {
    const WordField32 f32(static_cast<std::uint32_t>(f.modulus()));
    const std::uint64_t p = f.modulus();
    // Accumulators start below p and gain less than (p - 1)^2 per product.
    const std::uint64_t square = (p - 1) * (p - 1);
    const std::uint64_t room = square == 0 ? ~std::uint64_t{0} : (~std::uint64_t{0} - p) / square;
    std::vector<std::uint32_t> b32(k * n);
    for (std::size_t t = 0; t < k * n; ++t) b32[t] = static_cast<std::uint32_t>(b[t]);
    std::fill(c, c + m * n, 0);
    // A band of C rows stays in the cache while all of B streams past it.
    const std::size_t band = std::max<std::size_t>(4, (std::size_t{1} << 14) / n);
    std::vector<RowUpdate> updates;
    std::vector<RowUpdate2> updates2;
    for (std::size_t i0 = 0; i0 < m; i0 += band) {
        const std::size_t i1 = std::min(m, i0 + band);
        std::uint64_t pending = 0;
        auto make_room = [&](std::uint64_t more) {
            if (pending + more <= room) return;
            for (std::size_t t = i0 * n; t < i1 * n; ++t) c[t] = f32.reduce(c[t]);
            pending = 0;
        };
        std::size_t t = 0;
        for (; t + 2 <= k && room >= 2; t += 2) {
            poll_work(2 * (i1 - i0) * n);
            make_room(2);
            pending += 2;
            updates2.clear();
            for (std::size_t i = i0; i < i1; ++i) {
                const auto c1 = static_cast<std::uint32_t>(a[i * k + t]), c2 = static_cast<std::uint32_t>(a[i * k + t + 1]);
                if (c1 != 0 || c2 != 0) updates2.push_back({i, c1, c2});
            }
            update_rows2(c, n, 0, updates2.data(), updates2.size(), b32.data() + t * n, b32.data() + (t + 1) * n);
        }
        for (; t < k; ++t) {
            poll_work((i1 - i0) * n);
            make_room(1);
            ++pending;
            updates.clear();
            for (std::size_t i = i0; i < i1; ++i) {
                const auto c1 = static_cast<std::uint32_t>(a[i * k + t]);
                if (c1 != 0) updates.push_back({i, c1});
            }
            update_rows(c, n, 0, updates.data(), updates.size(), b32.data() + t * n);
        }
        for (std::size_t e = i0 * n; e < i1 * n; ++e) c[e] = f32.reduce(c[e]);
    }
}

// Exact products of integer tables in floating point: every product and
// partial sum an integer below 2^53 in size (doubles) or 2^24 (floats, twice
// the lanes per register). C (rows padded to 4, columns to a panel of W)
// gathers A B; B comes packed in panels of W columns, each panel's row t
// contiguous, so a 4 x W block of C stays in registers over all of k.
template <class T>
struct PanelProduct {
    static constexpr std::size_t W = 64 / sizeof(T);  // two 256-bit registers
    std::size_t m, k, n, m4, nw;
    std::vector<T> b;  // panels: [(j0 / W) * k + t] * W + (j - j0)

    PanelProduct(std::size_t m_, std::size_t k_, std::size_t n_)
        : m(m_), k(k_), n(n_), m4((m_ + 3) / 4 * 4), nw((n_ + W - 1) / W * W), b(nw * k_, T(0)) {}

    template <class S>
    void pack_b(const S* rows) {
        for (std::size_t t = 0; t < k; ++t) {
            for (std::size_t j = 0; j < n; ++j) b[((j / W) * k + t) * W + j % W] = static_cast<T>(rows[t * n + j]);
        }
    }
};
using DoubleProduct = PanelProduct<double>;

// c (m4 x nw) += a (m4 x k, padded rows zero) times the packed b, over
// rows [i0, i1) and products t in [t0, t1): panel by panel, so the panel's
// slice stays in the first-level cache across the rows.
template <class T>
void panel_blocks_plain(const PanelProduct<T>& d, const T* a, T* c, std::size_t i0, std::size_t i1, std::size_t t0,
                        std::size_t t1) {
    constexpr std::size_t W = PanelProduct<T>::W;
    for (std::size_t j0 = 0; j0 < d.nw; j0 += W) {
        const T* panel = d.b.data() + (j0 / W) * d.k * W;
        for (std::size_t i = i0; i < i1; ++i) {
            T acc[W];
            for (std::size_t q = 0; q < W; ++q) acc[q] = c[i * d.nw + j0 + q];
            for (std::size_t t = t0; t < t1; ++t) {
                const T x = a[i * d.k + t];
                for (std::size_t q = 0; q < W; ++q) acc[q] += x * panel[t * W + q];
            }
            for (std::size_t q = 0; q < W; ++q) c[i * d.nw + j0 + q] = acc[q];
        }
    }
}

// The 4 x W block kernel on 256-bit registers; V wraps the lane type.
template <class T, class V>
__attribute__((target("avx2,fma"), always_inline)) inline void panel_blocks_avx2(const PanelProduct<T>& d, const T* a,
                                                                                 T* c, std::size_t i0, std::size_t i1,
                                                                                 std::size_t t0, std::size_t t1) {
    constexpr std::size_t W = PanelProduct<T>::W, H = W / 2;
    const std::size_t k = d.k, nw = d.nw;
    for (std::size_t j0 = 0; j0 < nw; j0 += W) {
        const T* panel = d.b.data() + (j0 / W) * k * W;
        for (std::size_t i = i0; i < i1; i += 4) {
            const T *a0 = a + i * k, *a1 = a0 + k, *a2 = a1 + k, *a3 = a2 + k;
            T* c0 = c + i * nw + j0;
            // Named registers: an array of them would live in memory.
            typename V::reg s00 = V::load(c0), s01 = V::load(c0 + H);
            typename V::reg s10 = V::load(c0 + nw), s11 = V::load(c0 + nw + H);
            typename V::reg s20 = V::load(c0 + 2 * nw), s21 = V::load(c0 + 2 * nw + H);
            typename V::reg s30 = V::load(c0 + 3 * nw), s31 = V::load(c0 + 3 * nw + H);
            for (std::size_t t = t0; t < t1; ++t) {
                const typename V::reg b0 = V::load(panel + t * W), b1 = V::load(panel + t * W + H);
                typename V::reg x = V::broadcast(a0 + t);
                s00 = V::fma(x, b0, s00);
                s01 = V::fma(x, b1, s01);
                x = V::broadcast(a1 + t);
                s10 = V::fma(x, b0, s10);
                s11 = V::fma(x, b1, s11);
                x = V::broadcast(a2 + t);
                s20 = V::fma(x, b0, s20);
                s21 = V::fma(x, b1, s21);
                x = V::broadcast(a3 + t);
                s30 = V::fma(x, b0, s30);
                s31 = V::fma(x, b1, s31);
            }
            V::store(c0, s00);
            V::store(c0 + H, s01);
            V::store(c0 + nw, s10);
            V::store(c0 + nw + H, s11);
            V::store(c0 + 2 * nw, s20);
            V::store(c0 + 2 * nw + H, s21);
            V::store(c0 + 3 * nw, s30);
            V::store(c0 + 3 * nw + H, s31);
        }
    }
}

struct DoubleLanes {
    using reg = __m256d;
    __attribute__((target("avx2,fma"), always_inline)) static reg load(const double* p) { return _mm256_loadu_pd(p); }
    __attribute__((target("avx2,fma"), always_inline)) static void store(double* p, reg x) { _mm256_storeu_pd(p, x); }
    __attribute__((target("avx2,fma"), always_inline)) static reg broadcast(const double* p) {
        return _mm256_broadcast_sd(p);
    }
    __attribute__((target("avx2,fma"), always_inline)) static reg fma(reg x, reg y, reg z) {
        return _mm256_fmadd_pd(x, y, z);
    }
};

struct FloatLanes {
    using reg = __m256;
    __attribute__((target("avx2,fma"), always_inline)) static reg load(const float* p) { return _mm256_loadu_ps(p); }
    __attribute__((target("avx2,fma"), always_inline)) static void store(float* p, reg x) { _mm256_storeu_ps(p, x); }
    __attribute__((target("avx2,fma"), always_inline)) static reg broadcast(const float* p) {
        return _mm256_broadcast_ss(p);
    }
    __attribute__((target("avx2,fma"), always_inline)) static reg fma(reg x, reg y, reg z) {
        return _mm256_fmadd_ps(x, y, z);
    }
};

__attribute__((target("avx2,fma"))) void panel_blocks_avx2(const PanelProduct<double>& d, const double* a, double* c,
                                                             std::size_t i0, std::size_t i1, std::size_t t0,
                                                             std::size_t t1) {
    panel_blocks_avx2<double, DoubleLanes>(d, a, c, i0, i1, t0, t1);
}

__attribute__((target("avx2,fma"))) void panel_blocks_avx2(const PanelProduct<float>& d, const float* a, float* c,
                                                             std::size_t i0, std::size_t i1, std::size_t t0,
                                                             std::size_t t1) {
    panel_blocks_avx2<float, FloatLanes>(d, a, c, i0, i1, t0, t1);
}

// c += a b for the packed b, in blocks of 64 rows by 256 products: the
// rows' slice of a stays in the second-level cache while every panel passes.
template <class T>
void panel_product(const PanelProduct<T>& d, const T* a, T* c) {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    constexpr std::size_t kRows = 64, kDepth = 256;
    for (std::size_t t0 = 0; t0 < d.k; t0 += kDepth) {
        const std::size_t t1 = std::min(d.k, t0 + kDepth);
        for (std::size_t i0 = 0; i0 < d.m4; i0 += kRows) {
            const std::size_t i1 = std::min(d.m4, i0 + kRows);
            poll_work((i1 - i0) * (t1 - t0) * d.nw / 4);
            if (avx2) panel_blocks_avx2(d, a, c, i0, i1, t0, t1);
            else panel_blocks_plain(d, a, c, i0, i1, t0, t1);
        }
    }
}

void double_product(const DoubleProduct& d, const double* a, double* c) { panel_product(d, a, c); }

// C = A B modulo p in floating point when k (p - 1)^2 < 2^53 (in floats
// below 2^24): every sum is exact, and the product kernel keeps a 4 x W
// block of C in registers where the row updates read and write C once per
// product.
template <class T>
void mul_in_floats(std::uint64_t p, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
                   const std::uint64_t* b, std::uint64_t* c) {
    constexpr std::size_t W = PanelProduct<T>::W;
    PanelProduct<T> d(m, k, n);
    for (std::size_t j0 = 0; j0 < n; j0 += W) {
        T* panel = d.b.data() + (j0 / W) * k * W;
        const std::size_t width = std::min(W, n - j0);
        for (std::size_t t = 0; t < k; ++t) {
            for (std::size_t q = 0; q < width; ++q) {
                panel[t * W + q] = static_cast<T>(static_cast<std::int32_t>(b[t * n + j0 + q]));
            }
        }
    }
    std::vector<T> left(d.m4 * k), out(d.m4 * d.nw, T(0));
    // Residues below 2^26 convert through 32 bits, which vector code does
    // (from 64 bits it needs AVX-512): small products over GF(3) spent a
    // third of their time converting.
    for (std::size_t t = 0; t < m * k; ++t) left[t] = static_cast<T>(static_cast<std::int32_t>(a[t]));
    panel_product(d, left.data(), out.data());
    // Every sum is an integer below 2^53 (in floats 2^24, then held in 32
    // bits): the quotient by p in T is off by at most one, which the two
    // corrections mend.
    using I = std::conditional_t<std::is_same_v<T, float>, std::int32_t, std::int64_t>;
    constexpr int kSignShift = static_cast<int>(8 * sizeof(I)) - 1;
    const T inv = T(1) / static_cast<T>(p);
    const auto sp = static_cast<I>(p);
    for (std::size_t i = 0; i < m; ++i) {
        const T* row = out.data() + i * d.nw;
        std::uint64_t* to = c + i * n;
        for (std::size_t j = 0; j < n; ++j) {
            const auto v = static_cast<I>(row[j]);
            I r = v - static_cast<I>(row[j] * inv) * sp;
            r += (r >> kSignShift) & sp;
            r -= sp;
            r += (r >> kSignShift) & sp;
            to[j] = static_cast<std::uint64_t>(r);
        }
    }
}

}  // namespace

void detail::mul_wide(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
                      const std::uint64_t* b, std::uint64_t* c) {
    mul_wide_blocks(f, m, k, n, a, b, c);
}

namespace {

enum class Kernel { floats, doubles, rows, wide };

Kernel kernel_for(std::uint64_t p, std::size_t k) {
    const double square = static_cast<double>(p - 1) * static_cast<double>(p - 1);
    if (static_cast<double>(k) * square < 0x1p24) return Kernel::floats;
    if (p < (std::uint64_t{1} << 26) && static_cast<double>(k) * square < 0x1p53) return Kernel::doubles;
    return p >= zelk_domain::modular::kWordField32Limit ? Kernel::wide : Kernel::rows;
}

// The smallest of m, k, n at which one Winograd level (seven half-size
// products, fifteen half-size sums of residues) beats the kernel itself.
// Measured (instructions by callgrind, CPU time least of 5 interleaved, one
// level against none): p < 2^31 by rows, n = 400/800: 345M -> 320M and
// 2694M -> 2430M instructions, time 0.96-0.98 at n = 256-384, 1.03-1.05 at
// 512-800; p >= 2^31: time 0.95-1.0 at 384-512, 1.04 at 800. The float and
// double kernels lose at every size to n = 800 (GF(2): 260M -> 306M, GF(65537):
// 372M -> 410M): their products are cheap beside the sums and the
// conversions each half-size product repeats.
std::size_t winograd_threshold(Kernel kernel) {
    switch (kernel) {
    case Kernel::floats:
    case Kernel::doubles: return SIZE_MAX;
    case Kernel::rows:
    case Kernel::wide: return 512;
    }
    return SIZE_MAX;
}

void mul_kernel(Kernel kernel, const WordField& f, std::size_t m, std::size_t k, std::size_t n,
                const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* c) {
    const std::uint64_t p = f.modulus();
    switch (kernel) {
    case Kernel::floats: return mul_in_floats<float>(p, m, k, n, a, b, c);
    case Kernel::doubles: return mul_in_floats<double>(p, m, k, n, a, b, c);
    case Kernel::wide: return mul_wide_blocks(f, m, k, n, a, b, c);
    case Kernel::rows: return mul_by_rows(f, m, k, n, a, b, c);
    }
}

// A quadrant of a row-major table as its own h x w table, zero past the
// table's edge (odd sizes pad; the zeros change no entry of C).
struct Quadrants {
    std::size_t h, w;
    std::vector<std::uint64_t> q[4];  // 11, 12, 21, 22
    Quadrants(const std::uint64_t* x, std::size_t rows, std::size_t cols)
        : h((rows + 1) / 2), w((cols + 1) / 2) {
        for (std::size_t s = 0; s < 4; ++s) {
            q[s].assign(h * w, 0);
            const std::size_t r0 = (s / 2) * h, c0 = (s % 2) * w;
            const std::size_t r1 = std::min(rows, r0 + h), c1 = std::min(cols, c0 + w);
            for (std::size_t r = r0; r < r1; ++r) std::copy(x + r * cols + c0, x + r * cols + c1, q[s].data() + (r - r0) * w);
        }
    }
};

void add_mod(std::uint64_t p, const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y,
             std::vector<std::uint64_t>& z) {
    for (std::size_t t = 0; t < z.size(); ++t) {
        const std::uint64_t s = x[t] + y[t];
        z[t] = s >= p ? s - p : s;
    }
}

void sub_mod(std::uint64_t p, const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y,
             std::vector<std::uint64_t>& z) {
    for (std::size_t t = 0; t < z.size(); ++t) z[t] = x[t] >= y[t] ? x[t] - y[t] : x[t] + (p - y[t]);
}

// One Winograd level: C = A B from seven products of half-size tables of
// residues, each by mul() again (so it recurses while the halves pass the
// threshold). Exact modulo p: the same entries as the kernel's. Beyond A, B
// and C it holds about 3 (m k + k n + m n) / 4 words.
void winograd_level(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
                    const std::uint64_t* b, std::uint64_t* c) {
    const std::uint64_t p = f.modulus();
    Quadrants qa(a, m, k), qb(b, k, n);
    const std::size_t mh = qa.h, kh = qa.w, nh = qb.w;
    auto& [a11, a12, a21, a22] = qa.q;
    auto& [b11, b12, b21, b22] = qb.q;
    std::vector<std::uint64_t> s(mh * kh), t(kh * nh), p1(mh * nh), u(mh * nh), v(mh * nh);
    auto product = [&](const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y,
                       std::vector<std::uint64_t>& z) { mul(f, mh, kh, nh, x.data(), y.data(), z.data()); };
    // The sums overwrite quadrants once their last use has passed.
    product(a11, b11, p1);                          // P1 = A11 B11
    product(a12, b21, u);                           // P2 = A12 B21
    std::vector<std::uint64_t> c11(mh * nh);
    add_mod(p, p1, u, c11);                         // C11 = P1 + P2
    sub_mod(p, a11, a21, s);                        // S3 = A11 - A21
    sub_mod(p, b22, b12, t);                        // T3 = B22 - B12
    product(s, t, v);                               // P7 = S3 T3
    add_mod(p, a21, a22, a21);                      // S1 = A21 + A22
    sub_mod(p, b12, b11, b12);                      // T1 = B12 - B11
    sub_mod(p, a21, a11, a11);                      // S2 = S1 - A11
    sub_mod(p, b22, b12, b11);                      // T2 = B22 - T1
    product(a11, b11, u);                           // P6 = S2 T2
    add_mod(p, p1, u, p1);                          // U2 = P1 + P6
    add_mod(p, p1, v, v);                           // U3 = U2 + P7
    product(a21, b12, u);                           // P5 = S1 T1
    add_mod(p, p1, u, p1);                          // U4 = U2 + P5
    add_mod(p, v, u, u);                            // C22 = U3 + P5
    sub_mod(p, a12, a11, a12);                      // S4 = A12 - S2
    sub_mod(p, b11, b21, b21);                      // T4 = T2 - B21
    s = {};
    t = {};
    std::vector<std::uint64_t> w(mh * nh);
    product(a12, b22, w);                           // P3 = S4 B22
    add_mod(p, p1, w, p1);                          // C12 = U4 + P3
    product(a22, b21, w);                           // P4 = A22 T4
    sub_mod(p, v, w, v);                            // C21 = U3 - P4
    const std::vector<std::uint64_t>* parts[4] = {&c11, &p1, &v, &u};
    for (std::size_t q = 0; q < 4; ++q) {
        const std::size_t r0 = (q / 2) * mh, c0 = (q % 2) * nh;
        const std::size_t r1 = std::min(m, r0 + mh), c1 = std::min(n, c0 + nh);
        for (std::size_t r = r0; r < r1; ++r) {
            const std::uint64_t* from = parts[q]->data() + (r - r0) * nh;
            std::copy(from, from + (c1 - c0), c + r * n + c0);
        }
    }
}

}  // namespace

void mul(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
         const std::uint64_t* b, std::uint64_t* c) {
    if (m == 0 || n == 0) return;
    if (k == 0) return std::fill(c, c + m * n, 0);
    const Kernel kernel = kernel_for(f.modulus(), k);
    if (std::min({m, k, n}) >= winograd_threshold(kernel)) return winograd_level(f, m, k, n, a, b, c);
    mul_kernel(kernel, f, m, k, n, a, b, c);
}

void detail::mul_winograd(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
                          const std::uint64_t* b, std::uint64_t* c) {
    if (m == 0 || n == 0) return;
    if (k == 0) return std::fill(c, c + m * n, 0);
    winograd_level(f, m, k, n, a, b, c);
}

namespace {

// The entries when every one is held inline (below 2^62 in size), with the
// bit length of the largest magnitude.
std::optional<std::vector<std::int64_t>> inline_entries(const std::vector<Integer>& table, std::uint64_t& bits) {
    std::vector<std::int64_t> out(table.size());
    std::uint64_t top = 0;
    for (std::size_t t = 0; t < table.size(); ++t) {
        const std::optional<std::int64_t> v = table[t].inline_value();
        if (!v) return std::nullopt;
        top |= static_cast<std::uint64_t>(*v < 0 ? -*v : *v);
        out[t] = *v;
    }
    bits = std::bit_width(top);
    return out;
}

// Signed digits of w bits: x = sum_l x_l 2^(w l), each x_l carrying x's sign;
// digit l of every entry into out[l] (rows padded to `rows_to`, zero).
std::vector<std::vector<double>> digit_tables(const std::vector<std::int64_t>& x, std::size_t rows, std::size_t cols,
                                              std::size_t rows_to, unsigned w, std::size_t count) {
    std::vector<std::vector<double>> out(count, std::vector<double>(rows_to * cols, 0.0));
    const std::uint64_t mask = (std::uint64_t{1} << w) - 1;
    // One digit table at a time, the sign applied without a branch: random
    // signs mispredicted half the time (mul Z 60-bit, n = 50: 11% of the
    // product in this loop).
    for (std::size_t l = 0; l < count; ++l) {
        double* o = out[l].data();
        const unsigned shift = static_cast<unsigned>(w * l);
        for (std::size_t e = 0; e < rows * cols; ++e) {
            const std::int64_t sign = x[e] >> 63;  // 0 or -1
            const std::uint64_t mag = (static_cast<std::uint64_t>(x[e]) ^ static_cast<std::uint64_t>(sign)) -
                                      static_cast<std::uint64_t>(sign);
            const auto digit = static_cast<std::int64_t>(shift < 64 ? (mag >> shift) & mask : 0);
            o[e] = static_cast<double>((digit ^ sign) - sign);
        }
    }
    return out;
}

// x = x 2^w + v on a two's complement number of three words (0 < w < 64):
// one step of Horner's rule over the digit sums.
void horner_step(std::uint64_t (&x)[3], unsigned w, std::int64_t v) {
    x[2] = x[2] << w | x[1] >> (64 - w);
    x[1] = x[1] << w | x[0] >> (64 - w);
    x[0] <<= w;
    const std::uint64_t fill = v < 0 ? ~std::uint64_t{0} : 0;
    unsigned __int128 t = static_cast<unsigned __int128>(x[0]) + static_cast<std::uint64_t>(v);
    x[0] = static_cast<std::uint64_t>(t);
    t = static_cast<unsigned __int128>(x[1]) + fill + static_cast<std::uint64_t>(t >> 64);
    x[1] = static_cast<std::uint64_t>(t);
    x[2] += fill + static_cast<std::uint64_t>(t >> 64);
}

// A B for inline tables by digits of w bits, w chosen so that each digit
// product's entries stay below 2^51: the products of digits (i, j) with the
// same i + j, at most three of them, sum exactly in one table of doubles,
// and the tables combine shifted into the entries. Nothing when more than
// nine digit products would be needed (the primes then cost less).
std::optional<std::vector<Integer>> mul_by_digits(std::size_t m, std::size_t k, std::size_t n,
                                                  const std::vector<std::int64_t>& a, std::uint64_t bits_a,
                                                  const std::vector<std::int64_t>& b, std::uint64_t bits_b) {
    const unsigned kb = static_cast<unsigned>(std::bit_width(k));
    if (kb + 2 >= 53) return std::nullopt;
    // Exactly one table when the whole product already fits.
    const bool whole = bits_a + bits_b + kb <= 53;
    const unsigned w = whole ? 62 : (51 - kb) / 2;
    const std::size_t da = whole ? 1 : (bits_a + w - 1) / w, db = whole ? 1 : (bits_b + w - 1) / w;
    if (da * db > 9 || (!whole && std::min(da, db) > 3)) return std::nullopt;
    DoubleProduct d(m, k, n);
    const std::vector<std::vector<double>> at = digit_tables(a, m, k, d.m4, w, da);
    const std::vector<std::vector<double>> bt = digit_tables(b, k, n, k, w, db);
    std::vector<std::vector<double>> sums(da + db - 1, std::vector<double>(d.m4 * d.nw, 0.0));
    for (std::size_t j = 0; j < db; ++j) {
        d.pack_b(bt[j].data());
        for (std::size_t i = 0; i < da; ++i) double_product(d, at[i].data(), sums[i + j].data());
    }
    std::vector<Integer> out;
    out.reserve(m * n);
    // Every entry below 2^128 in size takes the two-word path.
    const bool fits128 = bits_a + bits_b + kb <= 128;
    const double scale = std::ldexp(1.0, static_cast<int>(w));
    for (std::size_t i = 0; i < m; ++i) {
        if ((i & 15) == 0) zelk_core::interrupt::poll();
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t e = i * d.nw + j;
            if (sums.size() == 1) {
                out.emplace_back(static_cast<std::int64_t>(sums[0][e]));
                continue;
            }
            if (fits128) {
                // x modulo 2^128 by Horner's rule, its sign from an estimate in
                // doubles (exact enough: below 2^126 the wrapped value is x).
                unsigned __int128 u = 0;
                double estimate = 0;
                for (std::size_t s = sums.size(); s-- > 0;) {
                    const double v = sums[s][e];
                    u = (u << w) + static_cast<unsigned __int128>(static_cast<__int128>(static_cast<std::int64_t>(v)));
                    estimate = estimate * scale + v;
                }
                const bool negative = std::abs(estimate) < 0x1p126 ? static_cast<__int128>(u) < 0 : estimate < 0;
                if (negative) u = -u;
                if (u < (static_cast<unsigned __int128>(1) << 62)) {
                    const auto small = static_cast<std::int64_t>(u);
                    out.emplace_back(negative ? -small : small);
                    continue;
                }
                const std::uint64_t two[2] = {static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(u >> 64)};
                out.push_back(Integer::from_words(std::span<const std::uint64_t>(two), negative));
                continue;
            }
            std::uint64_t x[3] = {0, 0, 0};
            // |x| < 2^(bits_a + bits_b + kb) <= 2^176: exact in three words.
            for (std::size_t s = sums.size(); s-- > 0;) horner_step(x, w, static_cast<std::int64_t>(sums[s][e]));
            const bool negative = x[2] >> 63;
            if (negative) {
                // two's complement negation
                unsigned carry = 1;
                for (std::uint64_t& l : x) {
                    const unsigned __int128 v = static_cast<unsigned __int128>(~l) + carry;
                    l = static_cast<std::uint64_t>(v);
                    carry = static_cast<unsigned>(v >> 64);
                }
            }
            out.push_back(Integer::from_words(std::span<const std::uint64_t>(x), negative));
        }
    }
    return out;
}

}  // namespace

std::vector<Integer> mul(std::size_t m, std::size_t k, std::size_t n, const std::vector<Integer>& a,
                         const std::vector<Integer>& b) {
    ZELK_ASSERT(a.size() == m * k && b.size() == k * n, "product table shapes");
    std::vector<Integer> out(m * n);
    if (m == 0 || n == 0 || k == 0) return out;
    // Entries held inline, the common case, multiply by digits in doubles.
    std::uint64_t small_a = 0, small_b = 0;
    if (std::optional<std::vector<std::int64_t>> ia = inline_entries(a, small_a)) {
        if (std::optional<std::vector<std::int64_t>> ib = inline_entries(b, small_b)) {
            if (small_a == 0 || small_b == 0) return out;
            if (auto c = mul_by_digits(m, k, n, *ia, small_a, *ib, small_b)) return std::move(*c);
        }
    }
    auto max_bits = [](const std::vector<Integer>& xs) {
        std::uint64_t bits = 0;
        for (const Integer& x : xs) bits = std::max<std::uint64_t>(bits, x.bits());
        return bits;
    };
    const std::uint64_t bits_a = max_bits(a), bits_b = max_bits(b);
    if (bits_a == 0 || bits_b == 0) return out;
    // |C_ij| < k 2^(bits_a + bits_b); the primes must pass twice that.
    const std::uint64_t bound_bits = bits_a + bits_b + std::bit_width(k) + 1;
    // Primes below 2^62: half as many residues to take and recombine as
    // below 2^28, which outweighs their dearer products (bench/poly/matrix_sweep.py,
    // rows mul Q, and bench/poly/py_matrix.py, rows mul Q).
    const std::size_t count = bound_bits / 61 + 1;  // every prime exceeds 2^61
    const std::vector<std::uint64_t> primes = word_primes(true, count);
    const IntegerTable residues_a(a), residues_b(b);
    std::vector<std::uint64_t> ra(m * k), rb(k * n), residues(count * m * n);
    for (std::size_t i = 0; i < count; ++i) {
        const WordField f(primes[i]);
        residues_a.reduce(f, ra.data());
        residues_b.reduce(f, rb.data());
        mul(f, m, k, n, ra.data(), rb.data(), residues.data() + i * m * n);
    }
    zelk_domain::modular::Garner crt(primes);
    for (std::size_t e = 0; e < m * n; ++e) {
        if ((e & 1023) == 0) zelk_core::interrupt::poll();
        out[e] = crt.symmetric(residues.data() + e, m * n);
    }
    return out;
}

}  // namespace zelk_poly::matrix::modular
