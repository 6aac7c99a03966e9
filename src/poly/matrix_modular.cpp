#include "poly/matrix_modular.hpp"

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
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::matrix::modular {

namespace {

using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::WordField32;
using zelk_domain::modular::u128;

// A poll worth `ops` word operations: the interrupt check comes every few
// thousand of them, so one elimination step over a wide table checks at once.
void poll_work(std::size_t ops) {
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(ops / 1024 + 1, 4096)));
}

// One pivot's updates without reduction (the caller bounds how many updates
// a row takes between reductions): row[from..width) += c * pivot[from..width)
// for each (row index, c). The elimination's inner loop; with AVX2 four
// 32 x 32-bit products at a time.
struct RowUpdate {
    std::size_t row;
    std::uint32_t c;
};

void update_rows_plain(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate* updates,
                       std::size_t count, const std::uint32_t* pivot) {
    for (std::size_t u = 0; u < count; ++u) {
        std::uint64_t* acc = m + updates[u].row * width;
        const std::uint64_t c = updates[u].c;
        for (std::size_t j = from; j < width; ++j) acc[j] += c * pivot[j];
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void update_rows_avx2(std::uint64_t* m, std::size_t width, std::size_t from,
                                                      const RowUpdate* updates, std::size_t count,
                                                      const std::uint32_t* pivot) {
    for (std::size_t u = 0; u < count; ++u) {
        std::uint64_t* acc = m + updates[u].row * width;
        const __m256i c = _mm256_set1_epi64x(updates[u].c);
        std::size_t j = from;
        for (; j + 4 <= width; j += 4) {
            const __m256i p = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pivot + j)));
            __m256i* a = reinterpret_cast<__m256i*>(acc + j);
            _mm256_storeu_si256(a, _mm256_add_epi64(_mm256_loadu_si256(a), _mm256_mul_epu32(p, c)));
        }
        for (; j < width; ++j) acc[j] += std::uint64_t{updates[u].c} * pivot[j];
    }
}
#endif

// Two pivots at once: row[from..width) += c1 * first[..] + c2 * second[..],
// so each row is read and written once for both.
struct RowUpdate2 {
    std::size_t row;
    std::uint32_t c1, c2;
};

void update_rows2_plain(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate2* updates,
                        std::size_t count, const std::uint32_t* first, const std::uint32_t* second) {
    for (std::size_t u = 0; u < count; ++u) {
        std::uint64_t* acc = m + updates[u].row * width;
        const std::uint64_t c1 = updates[u].c1, c2 = updates[u].c2;
        for (std::size_t j = from; j < width; ++j) acc[j] += c1 * first[j] + c2 * second[j];
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void update_rows2_avx2(std::uint64_t* m, std::size_t width, std::size_t from,
                                                       const RowUpdate2* updates, std::size_t count,
                                                       const std::uint32_t* first, const std::uint32_t* second) {
    for (std::size_t u = 0; u < count; ++u) {
        std::uint64_t* acc = m + updates[u].row * width;
        const __m256i c1 = _mm256_set1_epi64x(updates[u].c1), c2 = _mm256_set1_epi64x(updates[u].c2);
        std::size_t j = from;
        for (; j + 4 <= width; j += 4) {
            const __m256i a = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + j)));
            const __m256i b = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + j)));
            __m256i* x = reinterpret_cast<__m256i*>(acc + j);
            const __m256i sum = _mm256_add_epi64(_mm256_mul_epu32(a, c1), _mm256_mul_epu32(b, c2));
            _mm256_storeu_si256(x, _mm256_add_epi64(_mm256_loadu_si256(x), sum));
        }
        for (; j < width; ++j) {
            acc[j] += std::uint64_t{updates[u].c1} * first[j] + std::uint64_t{updates[u].c2} * second[j];
        }
    }
}
#endif

void update_rows2(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate2* updates, std::size_t count,
                  const std::uint32_t* first, const std::uint32_t* second) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return update_rows2_avx2(m, width, from, updates, count, first, second);
#endif
    update_rows2_plain(m, width, from, updates, count, first, second);
}

void update_rows(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate* updates, std::size_t count,
                 const std::uint32_t* pivot) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return update_rows_avx2(m, width, from, updates, count, pivot);
#endif
    update_rows_plain(m, width, from, updates, count, pivot);
}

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

// Primes for the multi-modular routes: below 2^28 a row takes 256 updates
// before its entries must be reduced.
constexpr std::uint64_t kCramerPrimeLimit = std::uint64_t{1} << 28;
// Every such prime used exceeds this (there are millions between the two).
constexpr std::int64_t kSmallEntry = std::int64_t{1} << 27;

// The primes below 2^28 (or, wide, below 2^62), largest first, found once and shared.
std::vector<std::uint64_t> word_primes(bool wide, std::size_t count) {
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

// Below 2^31 rows are accumulated in 64 bits and reduced only where a pivot
// or the result reads them, or before a row's next update could pass 2^64.
// Without reduce_result only the rank and det are meaningful afterwards.
std::size_t gauss_jordan32(const WordField32& f, std::size_t rows, std::size_t cols, std::size_t width,
                           std::uint64_t* m, bool reduce_above, std::uint64_t* det, bool reduce_result = true) {
    const std::uint32_t p = f.modulus();
    // Entries start below p; each update adds less than (p - 1)^2.
    const std::uint64_t square = std::uint64_t{p - 1} * (p - 1);
    const std::uint64_t room = square == 0 ? ~std::uint64_t{0} : (~std::uint64_t{0} - p) / square;
    std::vector<std::uint64_t> pending(rows, 0);
    std::vector<std::uint32_t> pivot_row(width), pivot_row2(width), first(rows), second(rows);
    std::vector<RowUpdate> updates;
    std::vector<RowUpdate2> updates2;
    updates.reserve(rows);
    updates2.reserve(rows);
    std::size_t rank = 0;
    std::uint32_t d = 1 % p;
    bool negate = false;
    for (std::size_t col = 0; col < cols && rank < rows; ++col) {
        poll_work((reduce_above ? rows : rows - rank) * (width - col));
        std::size_t r = rank;
        for (; r < rows; ++r) {
            std::uint64_t& x = m[r * width + col];
            x = f.reduce(x);
            if (x != 0) break;
        }
        if (r == rows) continue;
        std::uint64_t* pivot = m + rank * width;
        if (r != rank) {
            // Left of col both rows are zero.
            std::uint64_t* other = m + r * width;
            for (std::size_t j = col; j < width; ++j) std::swap(pivot[j], other[j]);
            std::swap(pending[r], pending[rank]);
            negate = !negate;
        }
        const auto lead = static_cast<std::uint32_t>(pivot[col]);
        d = f.mul(d, lead);
        const std::uint32_t scale = *f.inv(lead);
        pivot[col] = 1;
        for (std::size_t j = col + 1; j < width; ++j) {
            pivot_row[j] = f.mul(f.reduce(pivot[j]), scale);
            pivot[j] = pivot_row[j];
        }
        // The next column's pivot, when there is one below, joins this pass.
        if (!reduce_above && col + 1 < cols && rank + 1 < rows) {
            const std::size_t col2 = col + 1;
            const std::uint32_t a2 = pivot_row[col2];
            std::size_t r2 = rows;
            for (std::size_t i = rank + 1; i < rows; ++i) {
                const std::uint64_t* row = m + i * width;
                first[i] = f.reduce(row[col]);
                second[i] = f.sub(f.reduce(row[col2]), f.mul(first[i], a2));  // after this pivot's update
                if (r2 == rows && second[i] != 0) r2 = i;
            }
            if (r2 != rows) {
                std::uint64_t* pivot2 = m + (rank + 1) * width;
                if (r2 != rank + 1) {
                    std::uint64_t* other = m + r2 * width;
                    for (std::size_t j = col; j < width; ++j) std::swap(pivot2[j], other[j]);
                    std::swap(pending[r2], pending[rank + 1]);
                    std::swap(first[r2], first[rank + 1]);
                    std::swap(second[r2], second[rank + 1]);
                    negate = !negate;
                }
                const std::uint32_t lead2 = second[rank + 1], c = first[rank + 1];
                d = f.mul(d, lead2);
                const std::uint32_t scale2 = *f.inv(lead2);
                pivot2[col] = 0;
                pivot2[col2] = 1;
                for (std::size_t j = col2 + 1; j < width; ++j) {
                    pivot_row2[j] = f.mul(f.sub(f.reduce(pivot2[j]), f.mul(c, pivot_row[j])), scale2);
                    pivot2[j] = pivot_row2[j];
                }
                updates2.clear();
                for (std::size_t i = rank + 2; i < rows; ++i) {
                    std::uint64_t* row = m + i * width;
                    row[col] = 0;
                    row[col2] = 0;
                    if (first[i] == 0 && second[i] == 0) continue;
                    if (pending[i] + 2 > room) {
                        for (std::size_t j = col2 + 1; j < width; ++j) row[j] = f.reduce(row[j]);
                        pending[i] = 0;
                    }
                    pending[i] += 2;
                    updates2.push_back({i, f.neg(first[i]), f.neg(second[i])});
                }
                update_rows2(m, width, col2 + 1, updates2.data(), updates2.size(), pivot_row.data(),
                             pivot_row2.data());
                rank += 2;
                ++col;
                continue;
            }
        }
        updates.clear();
        for (std::size_t i = reduce_above ? 0 : rank + 1; i < rows; ++i) {
            std::uint64_t* row = m + i * width;
            if (i == rank) continue;
            const std::uint32_t c = f.reduce(row[col]);
            row[col] = 0;
            if (c == 0) continue;
            if (pending[i] == room) {
                for (std::size_t j = col + 1; j < width; ++j) row[j] = f.reduce(row[j]);
                pending[i] = 0;
            }
            ++pending[i];
            updates.push_back({i, p - c});
        }
        update_rows(m, width, col + 1, updates.data(), updates.size(), pivot_row.data());
        ++rank;
    }
    if (reduce_result) {
        for (std::size_t t = 0; t < rows * width; ++t) m[t] = f.reduce(m[t]);
    }
    if (det) *det = (rows == cols && rank == cols) ? (negate ? f.neg(d) : d) : 0;
    return rank;
}

// The first row from `rank` on with a nonzero entry in `col`, moved to row
// `rank` (entries from `from` on swapped) and scaled to one over [col, end);
// d takes the entry, `negate` the swap. Nothing when the column has none.
struct Pivot64 {
    std::size_t row;  // where it came from
    std::uint64_t scale;
};

std::optional<Pivot64> take_pivot64(const WordField& f, std::uint64_t* m, std::size_t rows, std::size_t width,
                                    std::size_t rank, std::size_t col, std::size_t from, std::size_t end,
                                    std::uint64_t& d, bool& negate) {
    std::size_t r = rank;
    while (r < rows && m[r * width + col] == 0) ++r;
    if (r == rows) return std::nullopt;
    std::uint64_t* pivot = m + rank * width;
    if (r != rank) {
        std::uint64_t* other = m + r * width;
        for (std::size_t j = from; j < width; ++j) std::swap(pivot[j], other[j]);
        negate = !negate;
    }
    d = f.mul(d, pivot[col]);
    const std::uint64_t scale = *f.inv(pivot[col]);
    const std::uint64_t scale_q = f.engine().shoup(scale);
    pivot[col] = 1;
    for (std::size_t j = col + 1; j < end; ++j) pivot[j] = f.engine().mul_shoup(pivot[j], scale, scale_q);
    return Pivot64{r, scale};
}

void mul_wide(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
              const std::uint64_t* b, std::uint64_t* c);

// gauss_jordan64 without reduce_above, the same row operations in another
// order: a panel of kPanel columns is eliminated alone, the multipliers kept
// aside, then the rows below take the panel's updates of the columns right of
// it as one product with 128-bit sums, a reduction per entry where the row
// updates paid one per pivot. Memory: the multipliers (rows x kPanel) and a
// band of the product.
std::size_t gauss_jordan64_blocked(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                                   std::uint64_t* m, std::uint64_t* det) {
    // Narrow tables gain more from moving work out of the panel's row updates
    // into the product than they lose to its shorter sums (bench/poly/matrix_sweep.py,
    // det GF(2^61-1) at n = 50-200).
    const std::size_t kPanel = width < 160 ? 16 : 32, kBand = 64;
    std::size_t rank = 0;
    std::uint64_t d = f.one() % f.modulus();
    bool negate = false;
    std::vector<std::uint64_t> mult(rows * kPanel), scales(kPanel), top, product;
    for (std::size_t c0 = 0; c0 < cols && rank < rows; c0 += kPanel) {
        const std::size_t c1 = std::min(cols, c0 + kPanel), r0 = rank;
        std::fill(mult.begin() + static_cast<std::ptrdiff_t>(r0 * kPanel), mult.end(), 0);
        std::size_t k = 0;
        for (std::size_t col = c0; col < c1 && rank < rows; ++col) {
            poll_work(4 * (rows - rank) * (c1 - col));
            const std::optional<Pivot64> pick = take_pivot64(f, m, rows, width, rank, col, c0, c1, d, negate);
            if (!pick) continue;
            if (pick->row != rank) {
                for (std::size_t s = 0; s < k; ++s) std::swap(mult[rank * kPanel + s], mult[pick->row * kPanel + s]);
            }
            std::uint64_t* pivot = m + rank * width;
            scales[k] = pick->scale;
            const std::span<const std::uint64_t> tail(pivot + col + 1, c1 - col - 1);
            for (std::size_t i = rank + 1; i < rows; ++i) {
                std::uint64_t* row = m + i * width;
                if (row[col] == 0) continue;
                f.row_submul(std::span(row + col + 1, c1 - col - 1), row[col], tail);
                mult[i * kPanel + k] = row[col];
                row[col] = 0;
            }
            ++k;
            ++rank;
        }
        if (k == 0 || c1 == width) continue;
        // The pivot rows right of the panel: earlier pivots' updates, then the scale.
        const std::size_t w = width - c1;
        top.assign(kPanel * w, 0);
        for (std::size_t t = 0; t < k; ++t) {
            std::uint64_t* row = m + (r0 + t) * width + c1;
            for (std::size_t s = 0; s < t; ++s) {
                const std::uint64_t c = mult[(r0 + t) * kPanel + s];
                if (c != 0) f.row_submul(std::span(row, w), c, std::span<const std::uint64_t>(top.data() + s * w, w));
            }
            const std::uint64_t scale_q = f.engine().shoup(scales[t]);
            for (std::size_t j = 0; j < w; ++j) row[j] = f.engine().mul_shoup(row[j], scales[t], scale_q);
            std::copy(row, row + w, top.data() + t * w);
        }
        // The rows below: minus their multipliers times those rows.
        for (std::size_t i0 = r0 + k; i0 < rows; i0 += kBand) {
            const std::size_t i1 = std::min(rows, i0 + kBand);
            product.resize((i1 - i0) * w);
            mul_wide(f, i1 - i0, kPanel, w, mult.data() + i0 * kPanel, top.data(), product.data());
            for (std::size_t i = i0; i < i1; ++i) {
                std::uint64_t* row = m + i * width + c1;
                const std::uint64_t* sub = product.data() + (i - i0) * w;
                for (std::size_t j = 0; j < w; ++j) row[j] = f.sub(row[j], sub[j]);
            }
        }
    }
    if (det) *det = (rows == cols && rank == cols) ? (negate ? f.neg(d) : d) : 0;
    return rank;
}

std::size_t gauss_jordan64(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                           std::uint64_t* m, bool reduce_above, std::uint64_t* det) {
    if (!reduce_above && rows >= 32 && width >= 48) return gauss_jordan64_blocked(f, rows, cols, width, m, det);
    std::size_t rank = 0;
    std::uint64_t d = f.one() % f.modulus();
    bool negate = false;
    for (std::size_t col = 0; col < cols && rank < rows; ++col) {
        poll_work(4 * (reduce_above ? rows : rows - rank) * (width - col));
        if (!take_pivot64(f, m, rows, width, rank, col, col, width, d, negate)) continue;
        std::uint64_t* pivot = m + rank * width;
        const std::span<const std::uint64_t> tail(pivot + col + 1, width - col - 1);
        for (std::size_t i = reduce_above ? 0 : rank + 1; i < rows; ++i) {
            std::uint64_t* row = m + i * width;
            if (i == rank || row[col] == 0) continue;
            f.row_submul(std::span(row + col + 1, width - col - 1), row[col], tail);
            row[col] = 0;
        }
        ++rank;
    }
    if (det) *det = (rows == cols && rank == cols) ? (negate ? f.neg(d) : d) : 0;
    return rank;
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

// An integer table read once and reduced modulo many primes: entries below
// 2^27 in size as machine words, the others by their limbs.
class IntegerTable {
public:
    explicit IntegerTable(const std::vector<Integer>& table) : table_(table) {
        small_.reserve(table.size());
        for (const Integer& x : table) {
            std::optional<std::int64_t> v = x.to_i64();
            if (!v || *v <= -kSmallEntry || *v >= kSmallEntry) break;
            small_.push_back(*v);
        }
        if (small()) return;
        starts_.reserve(table.size() + 1);
        std::vector<std::uint64_t> buffer;
        for (const Integer& x : table) {
            starts_.push_back(limbs_.size());
            x.limbs_into(buffer);
            limbs_.insert(limbs_.end(), buffer.begin(), buffer.end());
        }
        starts_.push_back(limbs_.size());
    }

    // Every entry lies below every Cramer prime in size.
    bool small() const { return small_.size() == table_.size(); }

    // The residues in [0, p) into m (table size entries); small entries need
    // p above 2^27.
    void reduce(const WordField& f, std::uint64_t* m) const {
        if (small()) {
            const auto p = static_cast<std::int64_t>(f.modulus());
            for (std::size_t t = 0; t < small_.size(); ++t)
                m[t] = static_cast<std::uint64_t>(small_[t] + (small_[t] < 0 ? p : 0));
            return;
        }
        for (std::size_t t = 0; t < table_.size(); ++t) {
            std::uint64_t r = 0;
            for (std::size_t w = starts_[t + 1]; w-- > starts_[t];) r = f.engine().reduce_below(r, limbs_[w]);
            m[t] = table_[t].is_negative() ? f.neg(r) : r;
        }
    }

private:
    const std::vector<Integer>& table_;
    std::vector<std::int64_t> small_;
    std::vector<std::uint64_t> limbs_;  // each magnitude's words, least significant first
    std::vector<std::size_t> starts_;
};

}  // namespace

void back_substitute(const WordField& f, std::size_t n, std::size_t width, std::uint64_t* m) {
    for (std::size_t i = n; i-- > 0;) {
        poll_work(4 * (n - i) * (width - n));
        std::uint64_t* row = m + i * width;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (row[j] != 0) {
                f.row_submul(std::span(row + n, width - n), row[j],
                             std::span<const std::uint64_t>(m + j * width + n, width - n));
            }
        }
    }
}

namespace {

// C = A B modulo p >= 2^31 by dot products along rows of B^T, 2 x 2 entries
// of C at a time: four independent chains of 128-bit sums. Below 2^62 a
// product stays under 2^124, so eight of them add without overflow before
// folding into a sum that counts its carries past 2^128.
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

void mul_wide(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
              const std::uint64_t* b, std::uint64_t* c) {
    std::vector<std::uint64_t> bt(n * k);
    for (std::size_t t = 0; t < k; ++t) {
        for (std::size_t j = 0; j < n; ++j) bt[j * k + t] = b[t * n + j];
    }
    constexpr std::size_t kChunk = 8;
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
                for (std::size_t t0 = 0; t0 < k; t0 += kChunk) {
                    u128 c00 = 0, c01 = 0, c10 = 0, c11 = 0;
                    const std::size_t t1 = std::min(k, t0 + kChunk);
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
                panel[t * W + q] = static_cast<T>(static_cast<std::int64_t>(b[t * n + j0 + q]));
            }
        }
    }
    std::vector<T> left(d.m4 * k), out(d.m4 * d.nw, T(0));
    for (std::size_t t = 0; t < m * k; ++t) left[t] = static_cast<T>(static_cast<std::int64_t>(a[t]));
    panel_product(d, left.data(), out.data());
    // Every sum is an integer below 2^53: the quotient by p in doubles is
    // off by at most one, which the two corrections mend.
    const double inv = 1.0 / static_cast<double>(p);
    const auto sp = static_cast<std::int64_t>(p);
    for (std::size_t i = 0; i < m; ++i) {
        const T* row = out.data() + i * d.nw;
        std::uint64_t* to = c + i * n;
        for (std::size_t j = 0; j < n; ++j) {
            const auto v = static_cast<std::int64_t>(row[j]);
            std::int64_t r = v - static_cast<std::int64_t>(static_cast<double>(row[j]) * inv) * sp;
            r += (r >> 63) & sp;
            r -= sp;
            r += (r >> 63) & sp;
            to[j] = static_cast<std::uint64_t>(r);
        }
    }
}

}  // namespace

void mul(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
         const std::uint64_t* b, std::uint64_t* c) {
    if (m == 0 || n == 0) return;
    const std::uint64_t p = f.modulus();
    const double square = static_cast<double>(p - 1) * static_cast<double>(p - 1);
    if (static_cast<double>(k) * square < 0x1p24) return mul_in_floats<float>(p, m, k, n, a, b, c);
    if (p < (std::uint64_t{1} << 26) && static_cast<double>(k) * square < 0x1p53) return mul_in_floats<double>(p, m, k, n, a, b, c);
    if (p >= zelk_domain::modular::kWordField32Limit) return mul_wide(f, m, k, n, a, b, c);
    mul_by_rows(f, m, k, n, a, b, c);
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
    for (std::size_t e = 0; e < rows * cols; ++e) {
        const bool negative = x[e] < 0;
        std::uint64_t mag = static_cast<std::uint64_t>(negative ? -x[e] : x[e]);
        for (std::size_t l = 0; l < count; ++l, mag >>= w) {
            const auto digit = static_cast<double>(mag & mask);
            out[l][e] = negative ? -digit : digit;
        }
    }
    return out;
}

// x += v 2^shift on a two's complement number of three words (shift < 128).
void add_shifted(std::uint64_t (&x)[3], std::int64_t v, unsigned shift) {
    const __int128 wide = static_cast<__int128>(v) * (static_cast<__int128>(1) << (shift % 64));
    const auto lo = static_cast<std::uint64_t>(wide);
    const auto hi = static_cast<std::uint64_t>(static_cast<unsigned __int128>(wide) >> 64);
    const std::uint64_t fill = v < 0 ? ~std::uint64_t{0} : 0;
    const std::uint64_t add[3] = {shift < 64 ? lo : 0, shift < 64 ? hi : lo, shift < 64 ? fill : hi};
    unsigned carry = 0;
    for (int l = 0; l < 3; ++l) {
        const unsigned __int128 sum = static_cast<unsigned __int128>(x[l]) + add[l] + carry;
        x[l] = static_cast<std::uint64_t>(sum);
        carry = static_cast<unsigned>(sum >> 64);
    }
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
    std::vector<std::uint64_t> words(3);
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
                words.assign({static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(u >> 64)});
                out.push_back(Integer::from_words(words, negative));
                continue;
            }
            std::uint64_t x[3] = {0, 0, 0};
            for (std::size_t s = 0; s < sums.size(); ++s) {
                add_shifted(x, static_cast<std::int64_t>(sums[s][e]), static_cast<unsigned>(w * s));
            }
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
            words.assign(x, x + 3);
            out.push_back(Integer::from_words(words, negative));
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
    const std::size_t count = bound_bits / 27 + 1;  // every prime exceeds 2^27
    const std::vector<std::uint64_t> primes = word_primes(false, count);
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

namespace {

// The same elimination over GF(2) on rows packed 64 entries to a word: the
// pivot is the first row from `rank` on with a one in the column, and its
// sum into every row with a one there clears the column, as above.
std::size_t gauss_jordan2(std::size_t rows, std::size_t cols, std::size_t width, std::uint64_t* m, bool reduce_above,
                          std::uint64_t* det) {
    const std::size_t words = (width + 63) / 64;
    std::vector<std::uint64_t> bits(rows * words, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < width; ++j) bits[i * words + j / 64] |= (m[i * width + j] & 1) << (j % 64);
    }
    std::size_t rank = 0;
    for (std::size_t col = 0; col < cols && rank < rows; ++col) {
        const std::size_t w = col / 64;
        const std::uint64_t mask = std::uint64_t{1} << (col % 64);
        poll_work((reduce_above ? rows : rows - rank) * (words - w) * 2);
        std::size_t r = rank;
        while (r < rows && (bits[r * words + w] & mask) == 0) ++r;
        if (r == rows) continue;
        std::uint64_t* pivot = bits.data() + rank * words;
        if (r != rank) std::swap_ranges(pivot + w, pivot + words, bits.data() + r * words + w);
        for (std::size_t i = reduce_above ? 0 : rank + 1; i < rows; ++i) {
            std::uint64_t* row = bits.data() + i * words;
            if (i == rank || (row[w] & mask) == 0) continue;
            for (std::size_t k = w; k < words; ++k) row[k] ^= pivot[k];
        }
        ++rank;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < width; ++j) m[i * width + j] = (bits[i * words + j / 64] >> (j % 64)) & 1;
    }
    if (det) *det = (rows == cols && rank == cols) ? 1 : 0;
    return rank;
}

// row[0..n) += c * pivot[0..n) on 16-bit entries, unreduced.
void add_scaled16_plain(std::uint16_t* row, const std::uint16_t* pivot, std::size_t n, std::uint16_t c) {
    for (std::size_t j = 0; j < n; ++j) row[j] = static_cast<std::uint16_t>(row[j] + c * pivot[j]);
}

__attribute__((target("avx2"))) void add_scaled16_avx2(std::uint16_t* row, const std::uint16_t* pivot, std::size_t n,
                                                       std::uint16_t c) {
    const __m256i vc = _mm256_set1_epi16(static_cast<short>(c));
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        auto* r = reinterpret_cast<__m256i*>(row + j);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pivot + j));
        _mm256_storeu_si256(r, _mm256_add_epi16(_mm256_loadu_si256(r), _mm256_mullo_epi16(vc, x)));
    }
    add_scaled16_plain(row + j, pivot + j, n - j, c);
}

// The same elimination for p <= kSmallEliminationPrime on 16-bit entries,
// sixteen to a vector: a row takes (2^16 - p) / (p - 1)^2 updates (at least
// 290) before its entries must be reduced.
constexpr std::uint64_t kSmallEliminationPrime = 16;

std::size_t gauss_jordan16(std::uint32_t p, std::size_t rows, std::size_t cols, std::size_t width,
                           std::uint64_t* m, bool reduce_above, std::uint64_t* det) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const std::uint32_t room = (0xffffu - p) / ((p - 1) * (p - 1));
    std::vector<std::uint16_t> t(rows * width);
    for (std::size_t e = 0; e < rows * width; ++e) t[e] = static_cast<std::uint16_t>(m[e] % p);
    std::vector<std::uint32_t> pending(rows, 0);
    auto inverse = [p](std::uint32_t a) {
        std::uint32_t x = 1;
        for (std::uint32_t e = p - 2, b = a; e > 0; e >>= 1, b = b * b % p) {
            if (e & 1) x = x * b % p;
        }
        return x;
    };
    std::size_t rank = 0;
    std::uint32_t d = 1;
    bool negate = false;
    for (std::size_t col = 0; col < cols && rank < rows; ++col) {
        poll_work((reduce_above ? rows : rows - rank) * (width - col) / 4);
        std::size_t r = rank;
        for (; r < rows; ++r) {
            std::uint16_t& x = t[r * width + col];
            x = static_cast<std::uint16_t>(x % p);
            if (x != 0) break;
        }
        if (r == rows) continue;
        std::uint16_t* pivot = t.data() + rank * width;
        if (r != rank) {
            std::swap_ranges(pivot + col, pivot + width, t.data() + r * width + col);
            std::swap(pending[r], pending[rank]);
            negate = !negate;
        }
        const std::uint32_t lead = pivot[col];
        d = d * lead % p;
        const std::uint32_t scale = inverse(lead);
        for (std::size_t j = col; j < width; ++j) pivot[j] = static_cast<std::uint16_t>(pivot[j] % p * scale % p);
        for (std::size_t i = reduce_above ? 0 : rank + 1; i < rows; ++i) {
            std::uint16_t* row = t.data() + i * width;
            if (i == rank) continue;
            const std::uint32_t c = row[col] % p;
            row[col] = 0;
            if (c == 0) continue;
            if (pending[i] == room) {
                for (std::size_t j = col + 1; j < width; ++j) row[j] = static_cast<std::uint16_t>(row[j] % p);
                pending[i] = 0;
            }
            ++pending[i];
            const auto minus_c = static_cast<std::uint16_t>(p - c);
            if (avx2) add_scaled16_avx2(row + col + 1, pivot + col + 1, width - col - 1, minus_c);
            else add_scaled16_plain(row + col + 1, pivot + col + 1, width - col - 1, minus_c);
        }
        ++rank;
    }
    for (std::size_t e = 0; e < rows * width; ++e) m[e] = t[e] % p;
    if (det) *det = (rows == cols && rank == cols) ? (negate ? (p - d) % p : d) : 0;
    return rank;
}

}  // namespace

std::size_t gauss_jordan(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                         std::uint64_t* m, bool reduce_above, std::uint64_t* det) {
    if (f.modulus() == 2) return gauss_jordan2(rows, cols, width, m, reduce_above, det);
    if (f.modulus() <= kSmallEliminationPrime) {
        return gauss_jordan16(static_cast<std::uint32_t>(f.modulus()), rows, cols, width, m, reduce_above, det);
    }
    if (f.modulus() < zelk_domain::modular::kWordField32Limit) {
        return gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), rows, cols, width, m,
                              reduce_above, det);
    }
    return gauss_jordan64(f, rows, cols, width, m, reduce_above, det);
}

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
