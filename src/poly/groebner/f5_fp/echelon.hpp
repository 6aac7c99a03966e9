#pragma once
// The row kernels of the machine-word engines over GF(p): dense and
// lane-interleaved reduction of rows by pivots, and the plain and the
// signature-safe elimination of a matrix.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/interrupt.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/memory.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::groebner::f4::FpSparse;

// A pivot row as the row kernels read it: interleaved entries (coefficient,
// column), or its columns beside coefficients held elsewhere. A reducer row
// of a full reduction (a basis element times a monomial) has the element's
// coefficients, so it keeps its columns alone: half the bytes of a row
// (bench/groebner/groebner_fp.py, cyc6-2, whose reducer rows were most of
// its peak). Null when n is 0; a pivot is never empty.
template <class C>
struct PivotRef {
    const std::pair<C, std::uint32_t>* entries = nullptr;
    const C* coeff = nullptr;
    const std::uint32_t* column = nullptr;
    std::size_t n = 0;

    explicit operator bool() const { return n != 0; }
    std::size_t size() const { return n; }
    std::uint32_t last_column() const { return entries != nullptr ? entries[n - 1].second : column[n - 1]; }
    struct Pairs {
        const std::pair<C, std::uint32_t>* e;
        C a(std::size_t j) const { return e[j].first; }
        std::uint32_t k(std::size_t j) const { return e[j].second; }
    };
    struct Split {
        const C* c;
        const std::uint32_t* col;
        C a(std::size_t j) const { return c[j]; }
        std::uint32_t k(std::size_t j) const { return col[j]; }
    };
    // f(reader) with reader.a(j), reader.k(j) the coefficient and column of entry j.
    template <class F>
    [[gnu::always_inline]] void visit(F&& f) const {
        if (entries != nullptr) {
            f(Pairs{entries});
        } else {
            f(Split{coeff, column});
        }
    }
};
template <class C>
PivotRef<C> as_pivot(const std::vector<std::pair<C, std::uint32_t>>* e) {
    if (e == nullptr || e->empty()) return {};
    return PivotRef<C>{e->data(), nullptr, nullptr, e->size()};
}
template <class C>
PivotRef<C> as_pivot(const PivotRef<C>& p) {
    return p;
}

// A bit per column of a dense accumulator marking the touched ones, so a
// scan skips 64 untouched columns a word; words past last_word are clear.
struct TouchedColumns {
    static constexpr std::size_t end = std::numeric_limits<std::size_t>::max();
    std::uint64_t* bits;
    std::size_t last_word;

    [[gnu::always_inline]] void mark(std::size_t k) { bits[k / 64] |= std::uint64_t{1} << (k % 64); }
    [[gnu::always_inline]] void unmark(std::size_t k) { bits[k / 64] &= ~(std::uint64_t{1} << (k % 64)); }
    // The first touched column at or after c, or end.
    [[gnu::always_inline]] std::size_t next(std::size_t c) const {
        std::size_t w = c / 64;
        if (w > last_word) return end;
        std::uint64_t m = bits[w] & (~std::uint64_t{0} << (c % 64));
        while (m == 0) {
            if (++w > last_word) return end;
            m = bits[w];
        }
        return w * 64 + static_cast<std::size_t>(std::countr_zero(m));
    }
    // The columns of the pivot leading at c after its lead.
    template <class C>
    [[gnu::always_inline]] void mark_pivot(const PivotRef<C>& piv, std::size_t c) {
        const std::size_t n = piv.size(), piv_last = piv.last_column() / 64;
        if (n >= 2 * (piv_last - c / 64 + 1)) {
            // A pivot this dense marks its whole range: cheaper than a bit per entry.
            bits[c / 64] |= ~std::uint64_t{0} << (c % 64);
            for (std::size_t w = c / 64 + 1; w <= piv_last; ++w) bits[w] = ~std::uint64_t{0};
        } else {
            piv.visit([&](const auto& r) {
                for (std::size_t j = 1; j < n; ++j) mark(r.k(j));
            });
        }
        last_word = std::max(last_word, piv_last);
    }
    void clear(std::size_t first_word) {
        for (std::size_t w = first_word; w <= last_word; ++w) bits[w] = 0;
    }
};

// Reduces row by the pivots while its leading column has one (pivot_of(c):
// the monic pivot of column c or null); the same steps as repeated
// sub_scaled_fp_labeled, on a dense accumulator so that a row reduced many
// times is not merged and copied each time. The accumulator holds values
// below p^2 (< 2^62) and is reduced mod p only where a coefficient is read,
// so an update costs a multiply, an add and a compare; a bit per column
// marks the touched ones, so the scan skips 64 empty columns a word. Both
// are left all zero for the thread's next row.
//
// With full set the row is reduced at every column that has a pivot, not
// only at its leading ones (tail reduction), and keeps its other entries.
// Rows of 64-bit coefficients (p < 2^63) keep the same sums in 128 bits.
// The arithmetic of rows of coefficient type C modulo p, made once per
// thread and prime.
template <class C>
const zelk_poly::groebner::f4::FpArith<C>& fp_arith_for(std::int64_t p) {
    thread_local std::optional<zelk_poly::groebner::f4::FpArith<C>> made;
    if (!made || made->p != static_cast<std::uint64_t>(p)) made.emplace(static_cast<std::uint64_t>(p));
    return *made;
}

// The cancellation point, out of line: inlined beside reduce_row_dense's
// thread-local scratch, gcc's null-pointer check misreads the countdown's
// thread-local address in the sanitizer build.
[[gnu::noinline]] inline void poll_steps(std::uint32_t steps) { zelk_core::interrupt::poll(steps); }

template <class Entries, class PivotOf>
void reduce_row_dense(Entries& row, std::int64_t p, std::size_t ncols, PivotOf&& pivot_of, bool full = false) {
    using C = typename Entries::value_type::first_type;
    using Arith = zelk_poly::groebner::f4::FpArith<C>;
    using Acc = typename Arith::Acc;
    if (row.empty() || (!full && !as_pivot(pivot_of(row.front().second)))) return;
    thread_local std::vector<Acc> dense;
    thread_local std::vector<std::uint64_t> touched;
    if (dense.size() < ncols) {
        touched.resize((ncols + 63) / 64, 0);
        dense.resize(touched.size() * 64, 0);
    }
    const Arith* const arith = &fp_arith_for<C>(p);
    const std::uint64_t up = arith->p;
    Acc* acc = dense.data();
    constexpr std::size_t end = TouchedColumns::end;
    TouchedColumns bits{touched.data(), row.back().second / 64};
    for (const auto& [a, k] : row) {
        acc[k] = static_cast<std::uint64_t>(a);
        bits.mark(k);
    }
    std::size_t c = row.front().second;
    const std::size_t first = c, first_word = c / 64;
    try {
        for (; c != end; c = bits.next(c + 1)) {
            if (acc[c] == 0) {
                bits.unmark(c);
                continue;
            }
            const std::uint64_t a = arith->reduce(acc[c]);
            if (a == 0) {
                acc[c] = 0;
                bits.unmark(c);
                continue;
            }
            const PivotRef<C> piv = as_pivot(pivot_of(c));
            if (!piv) {
                acc[c] = a;
                if (full) continue;
                break;
            }
            acc[c] = 0;
            bits.unmark(c);
            const std::uint64_t m = up - a;
            piv.visit([&](const auto& r) {
                for (std::size_t j = 1, n = piv.size(); j < n; ++j) {
                    const std::size_t k = r.k(j);
                    Acc x = arith->add_product(acc[k], m, static_cast<std::uint64_t>(r.a(j)));
                    acc[k] = x;
                }
            });
            bits.mark_pivot(piv, c);
            // A step per 1024 updates: one dense row of a large matrix may take a
            // tenth of a second (binomial ideals in forty variables).
            poll_steps(static_cast<std::uint32_t>(piv.size() >> 10) + 1);
        }
    } catch (...) {
        // A stop between pivots leaves the thread's accumulator dirty; its
        // next row, maybe of another image, expects it all zero.
        for (std::size_t k = bits.next(first); k != end; k = bits.next(k + 1)) acc[k] = 0;
        bits.clear(first_word);
        throw;
    }
    row.clear();
    for (c = full ? bits.next(first) : c; c != end; c = bits.next(c + 1)) {
        const std::uint64_t v = arith->reduce(acc[c]);
        if (v != 0) row.emplace_back(static_cast<C>(v), c);
        acc[c] = 0;
    }
    bits.clear(first_word);
}

// Rows reduced together: their accumulators interleave, eight per column,
// so a pivot that any of them needs is read once and applied to all eight
// (as one vector update for 32-bit rows).
inline constexpr std::size_t kLanes = 8;

// The kernels of accumulate_lanes: the widest the machine has, at most
// AVX2, or plain words (the tests run each).
enum class LaneKernel : std::uint8_t { Best, UpToAvx2, Words };

// acc[kLanes * k + r] += m[r] * a for each entry (a, k) of e[0, n), every sum
// brought back below p2 = p^2 (acc below p2 before, m[r] < p). AVX-512 or
// AVX2 where the machine has it and kernel allows, plain words otherwise:
// the same values either way.
void accumulate_lanes(std::uint64_t* acc, const FpEntry* e, std::size_t n, const std::uint64_t* m, std::uint64_t p2,
                      LaneKernel kernel = LaneKernel::Best);
// The same for entries held as coefficients a[0, n) at columns k[0, n).
void accumulate_lanes(std::uint64_t* acc, const std::int32_t* a, const std::uint32_t* k, std::size_t n,
                      const std::uint64_t* m, std::uint64_t p2, LaneKernel kernel = LaneKernel::Best);

// Reduces each of the (at most kLanes) rows of group at every column where
// pivot_of gives a pivot, keeping its other entries: what
// reduce_row_dense(row, p, ncols, pivot_of, true) gives row by row, since
// that is the one element of row + span(pivots) that is zero at every pivot
// column. A pivot is applied to all rows of the group at once, with a zero
// multiplier for those that are zero at its column. Rows of 64-bit
// coefficients (p < 2^63) keep 128-bit sums, updated lane by lane.
template <class Entries, class PivotOf>
void reduce_rows_together(std::span<Entries* const> group, std::int64_t p, std::size_t ncols, PivotOf&& pivot_of,
                          LaneKernel kernel = LaneKernel::Best) {
    using C = typename Entries::value_type::first_type;
    using Arith = zelk_poly::groebner::f4::FpArith<C>;
    using Acc = typename Arith::Acc;
    ZELK_ASSERT(group.size() <= kLanes, "more rows than lanes");
    thread_local std::vector<Acc> dense;
    thread_local std::vector<std::uint64_t> touched;
    const std::size_t words = (ncols + 63) / 64;
    if (touched.size() < words) {
        touched.resize(words, 0);
        dense.resize(words * 64 * kLanes + 64 / sizeof(Acc), 0);
    }
    // Each column's lanes on whole cache lines.
    Acc* const acc =
        reinterpret_cast<Acc*>((reinterpret_cast<std::uintptr_t>(dense.data()) + 63) & ~std::uintptr_t{63});
    const Arith arith = fp_arith_for<C>(p);  // a local copy: no thread-local lookups in the loop
    const std::uint64_t up = arith.p;
    constexpr std::size_t end = TouchedColumns::end;
    TouchedColumns bits{touched.data(), 0};
    std::size_t first = end;
    for (std::size_t r = 0; r < group.size(); ++r) {
        const Entries& row = *group[r];
        if (row.empty()) continue;
        first = std::min<std::size_t>(first, row.front().second);
        bits.last_word = std::max<std::size_t>(bits.last_word, row.back().second / 64);
        for (const auto& [a, k] : row) {
            acc[kLanes * k + r] = static_cast<std::uint64_t>(a);
            bits.mark(k);
        }
    }
    if (first == end) return;
    alignas(64) std::uint64_t mult[kLanes];
    for (std::size_t c = first; c != end; c = bits.next(c + 1)) {
        Acc* lane = acc + kLanes * c;
        bool any = false;
        for (std::size_t r = 0; r < kLanes; ++r) {
            if (lane[r] == 0) continue;
            lane[r] = arith.reduce(lane[r]);
            any = any || lane[r] != 0;
        }
        if (!any) {
            bits.unmark(c);
            continue;
        }
        const PivotRef<C> piv = as_pivot(pivot_of(c));
        if (!piv) continue;  // kept, reduced below p
        for (std::size_t r = 0; r < kLanes; ++r) {
            mult[r] = lane[r] == 0 ? 0 : up - static_cast<std::uint64_t>(lane[r]);
            lane[r] = 0;
        }
        bits.unmark(c);
        if constexpr (std::is_same_v<C, std::int32_t>) {
            if (piv.entries != nullptr) {
                accumulate_lanes(acc, piv.entries + 1, piv.size() - 1, mult, arith.p2, kernel);
            } else {
                accumulate_lanes(acc, piv.coeff + 1, piv.column + 1, piv.size() - 1, mult, arith.p2, kernel);
            }
        } else {
            piv.visit([&](const auto& e) {
                for (std::size_t j = 1, n = piv.size(); j < n; ++j) {
                    Acc* to = acc + kLanes * e.k(j);
                    const std::uint64_t a = static_cast<std::uint64_t>(e.a(j));
                    for (std::size_t r = 0; r < kLanes; ++r) to[r] = arith.add_product(to[r], mult[r], a);
                }
            });
        }
        bits.mark_pivot(piv, c);
    }
    for (Entries* row : group) row->clear();
    for (std::size_t c = bits.next(first); c != end; c = bits.next(c + 1)) {
        Acc* lane = acc + kLanes * c;
        for (std::size_t r = 0; r < group.size(); ++r) {
            if (lane[r] != 0) group[r]->emplace_back(static_cast<C>(lane[r]), static_cast<std::uint32_t>(c));
        }
        for (std::size_t r = 0; r < kLanes; ++r) lane[r] = 0;
    }
    bits.clear(first / 64);
}

// The products of pivot entries below which reducing rows on the pool costs
// more in waking the workers than it saves (cyclic6 on the Lex road).
inline constexpr std::size_t kParallelRowWork = std::size_t{1} << 16;

// Rows on the pool when `parallel`, else in order on the calling thread
// (which polls the cancellation point); either way each row alone.
template <class Row, class F>
void for_each_row(std::span<Row> rows, bool parallel, F&& f) {
    if (parallel) {
        zelk_poly::pool::parallel_for_each(rows, f);
        return;
    }
    for (Row& row : rows) {
        zelk_core::interrupt::poll();
        f(row);
    }
}

// The sizes of the blocks of rows between which the calling thread polls
// the cancellation point (pool workers do not): up to `most` rows while
// blocks go fast, halved while one takes longer than kSlowBlock, so that
// the polls come within about that time however much a row costs (dense
// rows of binomial ideals in forty variables: a thirty-second block took
// seconds). Every loop that uses them has the same outcome for any sizes.
class PolledBlocks {
public:
    explicit PolledBlocks(std::size_t most)
        : most_(std::max<std::size_t>(most, 1)), size_(std::min<std::size_t>(most_, 8)) {}
    std::size_t size() const { return size_; }
    // Polls, and sizes the next block by the time since the last poll.
    void poll() {
        zelk_core::interrupt::poll_now();
        const auto now = std::chrono::steady_clock::now();
        const auto took = now - last_;
        last_ = now;
        if (took > kSlowBlock) {
            size_ = std::max<std::size_t>(1, size_ / 2);
        } else if (took < kSlowBlock / 4) {
            size_ = std::min(most_, 2 * size_);
        }
    }

private:
    static constexpr std::chrono::milliseconds kSlowBlock{100};
    std::size_t most_, size_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The sequential pass over rows, a block at a time: each block is first
// reduced in parallel (prefix(row)) by the pivots that exist when it starts,
// which is a prefix of the reduction its rows then get in order (step(r);
// pivots never change once recorded), so the outcome is that of the plain
// pass whatever the thread count and the block sizes (at most `most` rows;
// see PolledBlocks).
template <class Row, class Prefix, class Step>
void blocked_sequential_pass(std::vector<Row>& rows, std::size_t most, Prefix&& prefix, Step&& step,
                             bool parallel = true) {
    PolledBlocks blocks(most);
    for (std::size_t start = 0; start < rows.size();) {
        const std::size_t end = std::min(rows.size(), start + blocks.size());
        blocks.poll();
        if (start > 0) for_each_row(std::span<Row>(rows.data() + start, end - start), parallel, prefix);
        for (std::size_t r = start; r < end; ++r) step(r);
        start = end;
    }
}

// Rows in ascending signature order, entries sorted by column. Afterwards
// every nonzero row is monic and the pivot of its leading column, the other
// rows are empty; positions and signatures stay. Pivots are the first row in
// order leading in a column; rows are reduced by them in parallel, then
// sequentially by the pivots that this pass creates.
template <class Sig, class C>
void echelonize_fp_labeled(std::vector<LabeledFpRow<Sig, C>>& rows, std::size_t ncols, std::uint64_t p) {
    using RowEntries = typename LabeledFpRow<Sig, C>::Entries;
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    const std::int64_t sp = static_cast<std::int64_t>(p);
    std::vector<std::size_t> pivot(ncols, none);
    std::vector<char> stored(ncols, 0);  // pivot[c] names a store entry, not a row
    for (std::size_t r = 0; r < rows.size(); ++r) {
        RowEntries& e = rows[r].entries;
        if (e.empty()) continue;
        const std::size_t c = e.front().second;
        ZELK_ASSERT(c < ncols, "index out of range");
        if (pivot[c] != none) continue;
        zelk_poly::groebner::f4::make_row_monic(e, sp);
        pivot[c] = r;
    }
    // Pivots leave their rows so the parallel tasks can write rows while reading them.
    std::vector<RowEntries> store;
    std::vector<std::size_t> owner;
    for (std::size_t c = 0; c < ncols; ++c) {
        if (pivot[c] == none) continue;
        owner.push_back(pivot[c]);
        store.push_back(std::move(rows[pivot[c]].entries));
        rows[pivot[c]].entries.clear();
        pivot[c] = store.size() - 1;
        stored[c] = 1;
    }
    std::size_t work = 0;
    for (std::size_t r = 0; r < rows.size() && work < kParallelRowWork; ++r) {
        for (const auto& entry : rows[r].entries)
            if (pivot[entry.second] != none) work += store[pivot[entry.second]].size();
    }
    const bool parallel = work >= kParallelRowWork && zelk_poly::pool::thread_count() >= 2;
    // In blocks, so that the calling thread polls the cancellation point
    // between them (see PolledBlocks).
    const std::size_t block = std::max<std::size_t>(64, rows.size() / 32);
    PolledBlocks blocks(block);
    for (std::size_t start = 0; start < rows.size();) {
        const std::size_t n = std::min(rows.size() - start, blocks.size());
        for_each_row(std::span<LabeledFpRow<Sig, C>>(rows.data() + start, n), parallel,
                                           [&](LabeledFpRow<Sig, C>& row) {
                                               reduce_row_dense(row.entries, sp, ncols,
                                                                [&](std::size_t c) -> const RowEntries* {
                                                                    return pivot[c] == none ? nullptr
                                                                                            : &store[pivot[c]];
                                                                });
                                           });
        start += n;
        blocks.poll();
    }
    auto pivot_row = [&](std::size_t c) -> const RowEntries* {
        if (pivot[c] == none) return nullptr;
        return stored[c] ? &store[pivot[c]] : &rows[pivot[c]].entries;
    };
    blocked_sequential_pass(
        rows, block,
        [&](LabeledFpRow<Sig, C>& row) {
            if (!row.entries.empty() && pivot_row(row.entries.front().second))
                reduce_row_dense(row.entries, sp, ncols, pivot_row);
        },
        [&](std::size_t r) {
            if (rows[r].entries.empty()) return;
            RowEntries e = std::move(rows[r].entries);
            rows[r].entries.clear();
            reduce_row_dense(e, sp, ncols, pivot_row);
            if (!e.empty()) {
                zelk_poly::groebner::f4::make_row_monic(e, sp);
                pivot[e.front().second] = r;
                stored[e.front().second] = 0;
            }
            rows[r].entries = std::move(e);
        },
        parallel);
    for (std::size_t s = 0; s < store.size(); ++s) rows[owner[s]].entries = std::move(store[s]);
}

// What the signature-safe elimination did to a row.
enum class RowFate : std::uint8_t {
    Kept,      // leads where it started: nothing new
    New,       // leads elsewhere: a new element of the row's signature
    Zero,      // reduced to zero: its signature is a syzygy's
    Singular,  // met a pivot of its own signature: redundant, dropped
};

// Signature-safe elimination. Rows come in ascending signature order and are
// taken one at a time; a row is reduced at its leading columns only by
// pivots of earlier rows with a smaller signature, so it remains its
// signature's multiple plus multiples of smaller signatures, and a zero row
// proves its signature a syzygy's. A row whose leading column has a pivot of
// its own signature is emptied (Singular). Every other row that ends nonzero
// becomes the monic pivot of its leading column. A block of rows is first
// reduced in parallel by the pivots standing at its start, which is a prefix
// of what each row then gets in turn (pivots never change once set), so the
// result does not depend on the thread count.
template <class Sig>
std::vector<RowFate> echelonize_fp_signature(std::vector<LabeledFpRow<Sig>>& rows, std::size_t ncols,
                                             std::uint64_t p) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    const std::int64_t sp = static_cast<std::int64_t>(p);
    std::vector<std::size_t> pivot(ncols, none);
    std::vector<std::size_t> lead(rows.size(), none);
    std::vector<RowFate> fate(rows.size(), RowFate::Zero);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].entries.empty()) continue;
        ZELK_ASSERT(rows[r].entries.back().second < ncols, "index out of range");
        lead[r] = rows[r].entries.front().second;
    }
    // The pivots a row of signature s may use: those of smaller signature.
    auto below = [&](const Sig& s) {
        return [&pivot, &rows, &s](std::size_t c) -> const FpEntries* {
            const std::size_t q = pivot[c];
            return q != none && rows[q].sig < s ? &rows[q].entries : nullptr;
        };
    };
    // The parallel prefix reads pivots of earlier blocks only, which no task writes.
    blocked_sequential_pass(
        rows, std::max<std::size_t>(64, rows.size() / 32),
        [&](LabeledFpRow<Sig>& row) { reduce_row_dense(row.entries, sp, ncols, below(row.sig)); },
        [&](std::size_t r) {
            FpEntries& e = rows[r].entries;
            if (!e.empty()) reduce_row_dense(e, sp, ncols, below(rows[r].sig));
            if (e.empty()) {
                fate[r] = RowFate::Zero;
                return;
            }
            const std::size_t c = e.front().second;
            if (pivot[c] != none) {
                e.clear();
                fate[r] = RowFate::Singular;
                return;
            }
            zelk_poly::groebner::f4::make_row_monic(e, sp);
            pivot[c] = r;
            fate[r] = c == lead[r] ? RowFate::Kept : RowFate::New;
        });
    return fate;
}

}  // namespace zelk_poly::groebner::f5
