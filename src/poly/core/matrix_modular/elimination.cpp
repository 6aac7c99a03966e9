// Gaussian elimination over GF(p) on word tables: GF(2) on packed rows,
// GF(3) on 8-bit entries, p <= 16 on 16-bit entries, below 2^31 on unreduced 64-bit rows, above by
// Shoup's products or a panel of columns at a time; back substitution.
#include "poly/core/matrix_modular.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/interrupt.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/matrix_modular/internal.hpp"

namespace zelk_poly::matrix::modular::detail {

void poll_work(std::size_t ops) {
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(ops / 1024 + 1, 4096)));
}

namespace {

VectorRoute machine_route() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return VectorRoute::avx512;
    if (__builtin_cpu_supports("avx2")) return VectorRoute::avx2;
#endif
    return VectorRoute::scalar;
}

VectorRoute route_from_environment() {
    const char* v = std::getenv("ZELK_VECTOR_ROUTE");
    if (v == nullptr) return VectorRoute::avx512;
    const std::string_view s(v);
    if (s == "scalar") return VectorRoute::scalar;
    if (s == "avx2") return VectorRoute::avx2;
    return VectorRoute::avx512;
}

std::atomic<int>& route_cap() {
    static std::atomic<int> cap{static_cast<int>(route_from_environment())};
    return cap;
}

}  // namespace

VectorRoute vector_route() {
    static const VectorRoute machine = machine_route();
    return std::min(machine, static_cast<VectorRoute>(route_cap().load(std::memory_order_relaxed)));
}

VectorRoute cap_vector_route(VectorRoute cap) {
    return static_cast<VectorRoute>(route_cap().exchange(static_cast<int>(cap)));
}

namespace {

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

}  // namespace

void update_rows2(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate2* updates, std::size_t count,
                  const std::uint32_t* first, const std::uint32_t* second) {
#if defined(__x86_64__)
    if (vector_route() >= VectorRoute::avx2) return update_rows2_avx2(m, width, from, updates, count, first, second);
#endif
    update_rows2_plain(m, width, from, updates, count, first, second);
}

void update_rows(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate* updates, std::size_t count,
                 const std::uint32_t* pivot) {
#if defined(__x86_64__)
    if (vector_route() >= VectorRoute::avx2) return update_rows_avx2(m, width, from, updates, count, pivot);
#endif
    update_rows_plain(m, width, from, updates, count, pivot);
}

}  // namespace zelk_poly::matrix::modular::detail

namespace zelk_poly::matrix::modular {

using detail::gauss_jordan32;
using detail::gauss_jordan64;
using detail::mul_wide;
using detail::poll_work;
using detail::RowUpdate;
using detail::RowUpdate2;
using detail::update_rows;
using detail::update_rows2;
using zelk_domain::modular::WordField32;

namespace {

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
    // det GF(2^61-1) at n = 50-200); from 320 columns 64 a panel halve the
    // product's reductions per entry (the same rows at n = 400).
    const std::size_t kPanel = width < 160 ? 16 : width < 320 ? 32 : 64, kBand = 64;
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

// x.y0 and x.y1 modulo p over len terms: two 128-bit sums side by side (so
// their add-with-carry chains overlap), each reduced once every `run` terms,
// `run` products fitting in 128 bits.
void dot2_wide(const zelk_domain::modular::WordModulus& mod, std::size_t run, const std::uint64_t* x,
               const std::uint64_t* y0, const std::uint64_t* y1, std::size_t len, std::uint64_t& r0,
               std::uint64_t& r1) {
    using zelk_domain::modular::u128;
    r0 = r1 = 0;
    for (std::size_t t0 = 0; t0 < len; t0 += run) {
        const std::size_t t1 = std::min(len, t0 + run);
        u128 a0 = 0, a1 = 0;
        for (std::size_t t = t0; t < t1; ++t) {
            a0 += u128{x[t]} * y0[t];
            a1 += u128{x[t]} * y1[t];
        }
        const std::uint64_t s0 = mod.reduce_wide(a0), s1 = mod.reduce_wide(a1);
        r0 = t0 == 0 ? s0 : mod.add(r0, s0);
        r1 = t0 == 0 ? s1 : mod.add(r1, s1);
    }
}

// gauss_jordan64 without reduce_above on small tables, left-looking: an
// entry is final once, as its value less one dot product of the row's
// multipliers with the pivot rows' entries above it, summed in 128 bits and
// reduced once, where the row updates reduce it once per pivot (det and rank
// GF(2^61-1) at n = 50-100, bench/poly/matrix_sweep.py). The pivots are
// found in the same rows at the same steps, so the table ends the same.
// Memory: the multipliers (rows x min(rows, cols)) and the pivot rows
// transposed (width x min(rows, cols)). From about 300 columns the panels'
// products take over (det GF(2^61-1): n = 50 67 -> 50 us, 200 2.9 -> 2.4 ms,
// 400 17 -> 18 ms, 600 55 -> 61 ms).
// Taller tables keep the row updates: the multipliers would add up to
// another table beside them.
constexpr std::size_t kCroutWidth = 256, kCroutRows = 1024;
std::size_t gauss_jordan64_crout(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                                 std::uint64_t* m, std::uint64_t* det) {
    const zelk_domain::modular::WordModulus& mod = f.engine();
    const std::size_t kmax = std::min(rows, cols);
    // lm[i kmax + t]: row i's multiplier of pivot t; ut[j kmax + t]: pivot t's entry in column j
    std::vector<std::uint64_t> lm(rows * kmax), ut(width * kmax), v(rows);
    // products of residues summed without overflow: at least 4 below 2^63, 64 below 2^61
    using zelk_domain::modular::u128;
    const u128 top = std::max<u128>(u128{f.modulus() - 1} * (f.modulus() - 1), 1);
    const auto run = static_cast<std::size_t>(std::min<u128>(~u128{0} / top, 1 << 20));
    std::size_t rank = 0;
    std::uint64_t d = f.one() % f.modulus();
    bool negate = false;
    // v[i] = m[i][j] less row i's multipliers times column j of the pivots, rows [from, rows)
    auto column = [&](std::size_t j, std::size_t from) {
        const std::uint64_t* u = ut.data() + j * kmax;
        std::size_t i = from;
        for (; i + 1 < rows; i += 2) {
            std::uint64_t s0, s1;
            dot2_wide(mod, run, u, lm.data() + i * kmax, lm.data() + (i + 1) * kmax, rank, s0, s1);
            v[i] = f.sub(m[i * width + j], s0);
            v[i + 1] = f.sub(m[(i + 1) * width + j], s1);
        }
        if (i < rows) v[i] = f.sub(m[i * width + j], mod.dot(u, lm.data() + i * kmax, rank));
    };
    for (std::size_t col = 0; col < cols && rank < rows; ++col) {
        poll_work(2 * (rows - rank + width - col) * (rank + 1));
        column(col, rank);
        std::size_t r = rank;
        while (r < rows && v[r] == 0) ++r;
        if (r == rows) {
            for (std::size_t i = rank; i < rows; ++i) m[i * width + col] = 0;
            continue;
        }
        std::uint64_t* pivot = m + rank * width;
        if (r != rank) {
            // Left of col both rows hold zeros.
            std::swap_ranges(pivot + col, pivot + width, m + r * width + col);
            std::swap_ranges(lm.data() + rank * kmax, lm.data() + rank * kmax + rank, lm.data() + r * kmax);
            std::swap(v[r], v[rank]);
            negate = !negate;
        }
        d = f.mul(d, v[rank]);
        const std::uint64_t scale = *f.inv(v[rank]);
        const std::uint64_t scale_q = mod.shoup(scale);
        for (std::size_t i = rank + 1; i < rows; ++i) {
            lm[i * kmax + rank] = v[i];
            m[i * width + col] = 0;
        }
        // The pivot row right of col, scaled.
        pivot[col] = 1;
        const std::uint64_t* l = lm.data() + rank * kmax;
        auto put = [&](std::size_t j, std::uint64_t s) {
            const std::uint64_t u = mod.mul_shoup(f.sub(pivot[j], s), scale, scale_q);
            pivot[j] = u;
            ut[j * kmax + rank] = u;
        };
        std::size_t j = col + 1;
        for (; j + 1 < width; j += 2) {
            std::uint64_t s0, s1;
            dot2_wide(mod, run, l, ut.data() + j * kmax, ut.data() + (j + 1) * kmax, rank, s0, s1);
            put(j, s0);
            put(j + 1, s1);
        }
        if (j < width) put(j, mod.dot(l, ut.data() + j * kmax, rank));
        ++rank;
    }
    // The rows left without a pivot: their entries right of the columns.
    for (std::size_t j = cols; j < width && rank < rows; ++j) {
        poll_work(2 * (rows - rank) * rank);
        column(j, rank);
        for (std::size_t i = rank; i < rows; ++i) m[i * width + j] = v[i];
    }
    if (det) *det = (rows == cols && rank == cols) ? (negate ? f.neg(d) : d) : 0;
    return rank;
}

}  // namespace

std::size_t detail::gauss_jordan64(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                           std::uint64_t* m, bool reduce_above, std::uint64_t* det) {
    if (!reduce_above && width <= kCroutWidth && rows <= kCroutRows) {
        return gauss_jordan64_crout(f, rows, cols, width, m, det);
    }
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


std::size_t detail::gauss_jordan32(const WordField32& f, std::size_t rows, std::size_t cols, std::size_t width,
                           std::uint64_t* m, bool reduce_above, std::uint64_t* det, bool reduce_result) {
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

// row[0..n) += c * pivot[0..n) on 16-bit entries, unreduced. The vector
// routes end on a short step or a masked one: rows of 50 entries, one vector
// or less, ran one entry at a time before (det GF(3) at n = 50,
// bench/poly/matrix_sweep.py).
void add_scaled_plain(std::uint16_t* row, const std::uint16_t* pivot, std::size_t n, std::uint16_t c) {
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
    if (j + 8 <= n) {
        auto* r = reinterpret_cast<__m128i*>(row + j);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pivot + j));
        _mm_storeu_si128(r, _mm_add_epi16(_mm_loadu_si128(r), _mm_mullo_epi16(_mm256_castsi256_si128(vc), x)));
        j += 8;
    }
    add_scaled_plain(row + j, pivot + j, n - j, c);
}

__attribute__((target("avx512f,avx512bw"))) void add_scaled16_avx512(std::uint16_t* row, const std::uint16_t* pivot,
                                                                    std::size_t n, std::uint16_t c) {
    const __m512i vc = _mm512_set1_epi16(static_cast<short>(c));
    std::size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const __m512i x = _mm512_loadu_si512(pivot + j);
        _mm512_storeu_si512(row + j, _mm512_add_epi16(_mm512_loadu_si512(row + j), _mm512_mullo_epi16(vc, x)));
    }
    if (j < n) {
        const __mmask32 k = (__mmask32{1} << (n - j)) - 1;
        const __m512i x = _mm512_maskz_loadu_epi16(k, pivot + j);
        _mm512_mask_storeu_epi16(row + j, k, _mm512_add_epi16(_mm512_maskz_loadu_epi16(k, row + j),
                                                              _mm512_mullo_epi16(vc, x)));
    }
}

void add_scaled(detail::VectorRoute route, std::uint16_t* row, const std::uint16_t* pivot, std::size_t n,
                std::uint16_t c) {
    if (route == detail::VectorRoute::avx512) add_scaled16_avx512(row, pivot, n, c);
    else if (route == detail::VectorRoute::avx2) add_scaled16_avx2(row, pivot, n, c);
    else add_scaled_plain(row, pivot, n, c);
}

// The same on 8-bit entries, taken over GF(3) alone, where c is 1 or 2: a
// doubling instead of a product (there is no 8-bit vector product).
void add_scaled_plain(std::uint8_t* row, const std::uint8_t* pivot, std::size_t n, std::uint8_t c) {
    for (std::size_t j = 0; j < n; ++j) row[j] = static_cast<std::uint8_t>(row[j] + c * pivot[j]);
}

__attribute__((target("avx2"))) void add_scaled8_avx2(std::uint8_t* row, const std::uint8_t* pivot, std::size_t n,
                                                      std::uint8_t c) {
    std::size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        auto* r = reinterpret_cast<__m256i*>(row + j);
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pivot + j));
        if (c == 2) x = _mm256_add_epi8(x, x);
        _mm256_storeu_si256(r, _mm256_add_epi8(_mm256_loadu_si256(r), x));
    }
    if (j + 16 <= n) {
        auto* r = reinterpret_cast<__m128i*>(row + j);
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pivot + j));
        if (c == 2) x = _mm_add_epi8(x, x);
        _mm_storeu_si128(r, _mm_add_epi8(_mm_loadu_si128(r), x));
        j += 16;
    }
    add_scaled_plain(row + j, pivot + j, n - j, c);
}

__attribute__((target("avx512f,avx512bw"))) void add_scaled8_avx512(std::uint8_t* row, const std::uint8_t* pivot,
                                                                   std::size_t n, std::uint8_t c) {
    std::size_t j = 0;
    for (; j + 64 <= n; j += 64) {
        __m512i x = _mm512_loadu_si512(pivot + j);
        if (c == 2) x = _mm512_add_epi8(x, x);
        _mm512_storeu_si512(row + j, _mm512_add_epi8(_mm512_loadu_si512(row + j), x));
    }
    if (j < n) {
        const __mmask64 k = (n - j == 64) ? ~__mmask64{0} : (__mmask64{1} << (n - j)) - 1;
        __m512i x = _mm512_maskz_loadu_epi8(k, pivot + j);
        if (c == 2) x = _mm512_add_epi8(x, x);
        _mm512_mask_storeu_epi8(row + j, k, _mm512_add_epi8(_mm512_maskz_loadu_epi8(k, row + j), x));
    }
}

void add_scaled(detail::VectorRoute route, std::uint8_t* row, const std::uint8_t* pivot, std::size_t n,
                std::uint8_t c) {
    if (route == detail::VectorRoute::avx512) add_scaled8_avx512(row, pivot, n, c);
    else if (route == detail::VectorRoute::avx2) add_scaled8_avx2(row, pivot, n, c);
    else add_scaled_plain(row, pivot, n, c);
}

// The same elimination for p <= kSmallEliminationPrime on 16-bit entries
// (T), sixteen to a vector, or over GF(3) on 8-bit ones (bench/factor/
// factor_finite_field.py, GF(3) rows: Berlekamp's elimination is most of
// their time): a row takes (max T - p) / (p - 1)^2 updates (at least 290
// for 16 bits, 63 for 8) before its entries must be reduced.
constexpr std::uint64_t kSmallEliminationPrime = 16;

template <class T>
std::size_t gauss_jordan_small(std::uint32_t p, std::size_t rows, std::size_t cols, std::size_t width,
                               std::uint64_t* m, bool reduce_above, std::uint64_t* det) {
    const std::uint32_t room = (T(~T{0}) - p) / ((p - 1) * (p - 1));
    std::vector<T> t(rows * width);
    for (std::size_t e = 0; e < rows * width; ++e) t[e] = static_cast<T>(m[e] % p);
    std::vector<std::uint32_t> pending(rows, 0);
    const detail::VectorRoute route = detail::vector_route();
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
            T& x = t[r * width + col];
            x = static_cast<T>(x % p);
            if (x != 0) break;
        }
        if (r == rows) continue;
        T* pivot = t.data() + rank * width;
        if (r != rank) {
            std::swap_ranges(pivot + col, pivot + width, t.data() + r * width + col);
            std::swap(pending[r], pending[rank]);
            negate = !negate;
        }
        const std::uint32_t lead = pivot[col];
        d = d * lead % p;
        const std::uint32_t scale = inverse(lead);
        for (std::size_t j = col; j < width; ++j) pivot[j] = static_cast<T>(pivot[j] % p * scale % p);
        for (std::size_t i = reduce_above ? 0 : rank + 1; i < rows; ++i) {
            T* row = t.data() + i * width;
            if (i == rank) continue;
            const std::uint32_t c = row[col] % p;
            row[col] = 0;
            if (c == 0) continue;
            if (pending[i] == room) {
                for (std::size_t j = col + 1; j < width; ++j) row[j] = static_cast<T>(row[j] % p);
                pending[i] = 0;
            }
            ++pending[i];
            add_scaled(route, row + col + 1, pivot + col + 1, width - col - 1, static_cast<T>(p - c));
        }
        ++rank;
    }
    for (std::size_t e = 0; e < rows * width; ++e) m[e] = t[e] % p;
    if (det) *det = (rows == cols && rank == cols) ? (negate ? (p - d) % p : d) : 0;
    return rank;
}

}  // namespace

void back_substitute(const WordField& f, std::size_t n, std::size_t width, std::uint64_t* m) {
    if (width == n + 1) {
        // One right-hand side: x_i = b_i minus a dot product with the x below,
        // not a row update of one entry per term (those calls were a third of
        // a solve over GF(2^61-1) at n = 50, bench/poly/matrix_sweep.py).
        for (std::size_t i = n; i-- > 0;) {
            poll_work(4 * (n - i));
            std::uint64_t* row = m + i * width;
            const std::uint64_t* below = m + (i + 1) * width + n;
            const std::uint64_t s = f.dot_of(n - i - 1, [&](std::size_t j) { return row[i + 1 + j]; },
                                             [&](std::size_t j) { return below[j * width]; });
            row[n] = f.sub(row[n], s);
        }
        return;
    }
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

std::size_t gauss_jordan(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                         std::uint64_t* m, bool reduce_above, std::uint64_t* det) {
    if (f.modulus() == 2) return gauss_jordan2(rows, cols, width, m, reduce_above, det);
    if (f.modulus() == 3) return gauss_jordan_small<std::uint8_t>(3, rows, cols, width, m, reduce_above, det);
    if (f.modulus() <= kSmallEliminationPrime) {
        return gauss_jordan_small<std::uint16_t>(static_cast<std::uint32_t>(f.modulus()), rows, cols, width, m,
                                                 reduce_above, det);
    }
    if (f.modulus() < zelk_domain::modular::kWordField32Limit) {
        return gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), rows, cols, width, m,
                              reduce_above, det);
    }
    return gauss_jordan64(f, rows, cols, width, m, reduce_above, det);
}

}  // namespace zelk_poly::matrix::modular
