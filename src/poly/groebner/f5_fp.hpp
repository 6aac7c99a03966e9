#pragma once
// F5 over GF(p) for primes p < 2^31 on machine words: the reduced Lex basis,
// a degree of pairs per matrix. The matrix step builds its pair rows and
// reduces its rows on the worker pool; every order-dependent choice is made
// on the calling thread, so the result does not depend on the thread count.
#include <algorithm>
#include <bit>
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

// The smallest basis position whose leading monomial divides m, with the
// cofactor m - lm over the shorter length; nothing when none divides.
std::optional<std::pair<std::size_t, ExponentVector>> find_reducer_fp(const DivisorIndex& index,
                                                                      const std::vector<LabeledFpPoly>& basis,
                                                                      const ExponentVector& m);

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
    template <class Entries>
    [[gnu::always_inline]] void mark_pivot(const Entries& piv, std::size_t c) {
        const std::size_t n = piv.size(), piv_last = piv.back().second / 64;
        if (n >= 2 * (piv_last - c / 64 + 1)) {
            // A pivot this dense marks its whole range: cheaper than a bit per entry.
            bits[c / 64] |= ~std::uint64_t{0} << (c % 64);
            for (std::size_t w = c / 64 + 1; w <= piv_last; ++w) bits[w] = ~std::uint64_t{0};
        } else {
            for (std::size_t j = 1; j < n; ++j) mark(piv[j].second);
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
// Rows of 64-bit coefficients (p < 2^62) keep the same sums in 128 bits.
// The arithmetic of rows of coefficient type C modulo p, made once per
// thread and prime.
template <class C>
const zelk_poly::groebner::f4::FpArith<C>& fp_arith_for(std::int64_t p) {
    thread_local std::optional<zelk_poly::groebner::f4::FpArith<C>> made;
    if (!made || made->p != static_cast<std::uint64_t>(p)) made.emplace(static_cast<std::uint64_t>(p));
    return *made;
}

template <class Entries, class PivotOf>
void reduce_row_dense(Entries& row, std::int64_t p, std::size_t ncols, PivotOf&& pivot_of, bool full = false) {
    using C = typename Entries::value_type::first_type;
    using Arith = zelk_poly::groebner::f4::FpArith<C>;
    using Acc = typename Arith::Acc;
    if (row.empty() || (!full && pivot_of(row.front().second) == nullptr)) return;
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
        const Entries* piv = pivot_of(c);
        if (piv == nullptr) {
            acc[c] = a;
            if (full) continue;
            break;
        }
        acc[c] = 0;
        bits.unmark(c);
        const std::uint64_t m = up - a;
        const auto* e = piv->data();
        for (std::size_t j = 1, n = piv->size(); j < n; ++j) {
            const std::size_t k = e[j].second;
            Acc x = arith->add_product(acc[k], m, static_cast<std::uint64_t>(e[j].first));
            acc[k] = x;
        }
        bits.mark_pivot(*piv, c);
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

// Reduces each of the (at most kLanes) rows of group at every column where
// pivot_of gives a pivot, keeping its other entries: what
// reduce_row_dense(row, p, ncols, pivot_of, true) gives row by row, since
// that is the one element of row + span(pivots) that is zero at every pivot
// column. A pivot is applied to all rows of the group at once, with a zero
// multiplier for those that are zero at its column. Rows of 64-bit
// coefficients (p < 2^62) keep 128-bit sums, updated lane by lane.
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
        const Entries* piv = pivot_of(c);
        if (piv == nullptr) continue;  // kept, reduced below p
        for (std::size_t r = 0; r < kLanes; ++r) {
            mult[r] = lane[r] == 0 ? 0 : up - static_cast<std::uint64_t>(lane[r]);
            lane[r] = 0;
        }
        bits.unmark(c);
        if constexpr (std::is_same_v<C, std::int32_t>) {
            accumulate_lanes(acc, piv->data() + 1, piv->size() - 1, mult, arith.p2, kernel);
        } else {
            const auto* e = piv->data();
            for (std::size_t j = 1, n = piv->size(); j < n; ++j) {
                Acc* to = acc + kLanes * e[j].second;
                const std::uint64_t a = static_cast<std::uint64_t>(e[j].first);
                for (std::size_t r = 0; r < kLanes; ++r) to[r] = arith.add_product(to[r], mult[r], a);
            }
        }
        bits.mark_pivot(*piv, c);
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

// The sequential pass over rows, a block at a time: each block is first
// reduced in parallel (prefix(row)) by the pivots that exist when it starts,
// which is a prefix of the reduction its rows then get in order (step(r);
// pivots never change once recorded), so the outcome is that of the plain
// pass whatever the thread count. The calling thread polls the cancellation
// point between blocks (pool workers do not).
template <class Row, class Prefix, class Step>
void blocked_sequential_pass(std::vector<Row>& rows, std::size_t block, Prefix&& prefix, Step&& step,
                             bool parallel = true) {
    for (std::size_t start = 0; start < rows.size(); start += block) {
        const std::size_t end = std::min(rows.size(), start + block);
        zelk_core::interrupt::poll_now();
        if (start > 0) for_each_row(std::span<Row>(rows.data() + start, end - start), parallel, prefix);
        for (std::size_t r = start; r < end; ++r) step(r);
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
    // between them (pool workers do not).
    const std::size_t block = std::max<std::size_t>(64, rows.size() / 32);
    for (std::size_t start = 0; start < rows.size(); start += block) {
        const std::size_t n = std::min(rows.size() - start, block);
        for_each_row(std::span<LabeledFpRow<Sig, C>>(rows.data() + start, n), parallel,
                                           [&](LabeledFpRow<Sig, C>& row) {
                                               reduce_row_dense(row.entries, sp, ncols,
                                                                [&](std::size_t c) -> const RowEntries* {
                                                                    return pivot[c] == none ? nullptr
                                                                                            : &store[pivot[c]];
                                                                });
                                           });
        zelk_core::interrupt::poll_now();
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

namespace detail {

// The matrix step of both machine-word engines, written once over the
// monomial representation M (exponent vectors or packed words). M gives:
//   Mono, Sig, Elem, Hash                          the types
//   terms(e), sig(e), n_vars(e), leading(e)         element access (leading: null for zero)
//   from_lcm(lcm)                                   a pair lcm as a Mono
//   quotient(t, s)                                  t / s for s dividing t
//   sig_times(e, u)                                 e's signature times u
//   product(e, u, out)                              the nonzero terms of u*e into out
//   find_reducer(index, basis, m)                   smallest dividing position and quotient
//   add_row(terms, u, sig, rows, map, columns, pending)
//   greater(a, b)                                   a Lex-greater than b
//   make(sig, terms, n_vars)                        a new element
// M is passed as an object so that it may keep lookup state for one call;
// only product and quotient run on pool threads.
template <class M>
std::vector<typename M::Elem> build_and_reduce(M& mono, std::span<const CriticalPair> selected,
                                               const std::vector<typename M::Elem>& basis, const DivisorIndex& index,
                                               std::int64_t p, const zelk_poly::groebner::f4::Memory& memory) {
    using Mono = typename M::Mono;
    using Sig = typename M::Sig;
    using Elem = typename M::Elem;
    using Terms = std::vector<std::pair<Mono, std::int64_t>>;
    using Row = LabeledFpRow<Sig>;
    using Half = std::pair<Sig, Terms>;
    using Map = boost::unordered_flat_map<Mono, std::size_t, typename M::Hash>;
    using Set = boost::unordered_flat_set<Mono, typename M::Hash>;

    // Pair rows: the two halves of every pair, built in parallel, kept in pair order.
    const auto halves = zelk_poly::pool::parallel_map(selected, [&](const CriticalPair& pair) {
        std::vector<Half> out;
        const Mono lcm = mono.from_lcm(pair.lcm);
        for (std::size_t h : {pair.i, pair.j}) {
            const Elem& g = basis.at(h);
            const Mono* lm = mono.leading(g);
            ZELK_ASSERT(lm != nullptr, "critical pair refers to a zero basis element");
            const Mono u = mono.quotient(lcm, *lm);
            Terms terms;
            mono.product(g, u, terms);
            if (!terms.empty()) out.emplace_back(mono.sig_times(g, u), std::move(terms));
        }
        return out;
    });

    Map column_map;
    std::vector<Mono> columns, pending;
    std::vector<Row> rows;
    Set done;
    // The pair rows' terms bound their columns from below; reserving for
    // twice that saves most rehashes of the column map during preprocessing.
    std::size_t n_terms = 0;
    for (const auto& pair_halves : halves)
        for (const auto& half : pair_halves) n_terms += half.second.size();
    column_map.reserve(std::max(4 * selected.size(), 2 * n_terms));
    columns.reserve(std::max(4 * selected.size(), 2 * n_terms));
    rows.reserve(2 * selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        done.insert(mono.from_lcm(selected[k].lcm));
        for (const auto& [sig, terms] : halves[k]) {
            FpEntries entries;
            entries.reserve(terms.size());
            for (const auto& [e, c] : terms)
                entries.emplace_back(static_cast<std::int32_t>(c), column_of(e, column_map, columns, pending));
            rows.push_back(Row{sig, std::move(entries)});
        }
    }
    if (rows.empty()) return {};

    // Symbolic preprocessing: a reducer row for every divisible monomial, newest first.
    memory.require(memory.matrix_bytes(n_terms, rows.size(), columns.size()));
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        const Mono m = std::move(pending.back());
        pending.pop_back();
        auto r = mono.find_reducer(index, basis, m);
        if (!r) continue;
        const Elem& g = basis[r->first];
        done.insert(m);
        mono.add_row(mono.terms(g), r->second, mono.sig_times(g, r->second), rows, column_map, columns, pending);
        n_terms += rows.back().entries.size();
        memory.require(memory.matrix_bytes(n_terms, rows.size(), columns.size()));
    }
    // The pair rows may fill every column.
    memory.require(memory.matrix_bytes(n_terms, rows.size(), columns.size()) +
                   2 * selected.size() * columns.size() * memory.entry_bytes);

    order_matrix(columns, rows, [&](const Mono& a, const Mono& b) { return mono.greater(a, b); });

    echelonize_fp_labeled(rows, columns.size(), static_cast<std::uint64_t>(p));
    std::erase_if(rows, [](const Row& r) { return r.entries.empty(); });

    Set basis_leads;
    for (const Elem& g : basis) {
        if (const Mono* lm = mono.leading(g)) basis_leads.insert(*lm);
    }
    const std::uint64_t n_vars = mono.n_vars(basis.at(0));
    std::vector<Elem> out;
    for (const Row& row : rows) {
        const Mono& lm = columns[row.entries.front().second];
        if (done.contains(lm) || basis_leads.contains(lm)) continue;
        Terms terms;
        terms.reserve(row.entries.size());
        for (const auto& [c, col] : row.entries) {
            const std::int64_t v = zelk_poly::groebner::f4::reduce_fp(c, p);
            if (v != 0) terms.emplace_back(columns[col], v);
        }
        if (!terms.empty()) out.push_back(mono.make(row.sig, std::move(terms), n_vars));
    }
    return out;
}

// The incremental loop of every F5 engine: each generator joins
// the basis, then the pairs are worked off a degree at a time by step
// (selected pairs, basis, index) -> new elements. Returns the whole basis.
template <class Elem, class Step>
std::vector<Elem> run_incremental(std::vector<Elem> generators, Step&& step) {
    using K = zelk_poly::groebner::f4::PolyKind<Elem>;
    std::vector<Elem> basis;
    std::vector<CriticalPair> pairs;
    zelk_poly::groebner::f4::StoredMultiples<Elem> multiples;
    DivisorIndex index;
    auto add = [&](Elem e) {
        zelk_poly::groebner::f4::update_pairs(basis, pairs, multiples, std::move(e));
        if (const ExponentVector* lm = K::leading_monomial(basis.back())) index.push(*lm, basis.size() - 1);
    };
    for (Elem& f : generators) {
        add(std::move(f));
        while (!pairs.empty()) {
            const std::vector<CriticalPair> selected = zelk_poly::groebner::f4::take_lowest_degree(pairs);
            for (Elem& e : step(std::span<const CriticalPair>(selected), basis, index)) add(std::move(e));
        }
    }
    return basis;
}

// ---- The signature engine ----
//
// Beyond the operations above the signature engine asks of M:
//   sig(e)                  e's signature (fields monomial and index)
//   mask(m)                 the support mask of m (bit k: variable k occurs)
//   divides(a, b)           a divides b
//   product_below(t, s, l)  t * s is Lex-smaller than l (false when unsure)

// A pair waiting for its degree: the multiple u * basis[elem] of the larger
// signature, sig = u * sig(basis[elem]), leading monomial lcm.
template <class M>
struct SigPair {
    typename M::Sig sig;
    typename M::Mono lcm;
    typename M::Mono u;
    std::size_t elem = 0;
    std::uint64_t degree = 0;
};

template <class M>
struct SigStep {
    std::vector<typename M::Elem> elements;  // ascending signature
    std::vector<typename M::Sig> syzygies;   // signatures of the rows that reduced to zero
};

// The reducer of a column monomial m in a signature matrix: the multiple
// u * basis[elem] of smallest signature among the elements whose leading
// monomial divides m (the one most rows may use). The candidates of each
// support mask are gathered once per matrix.
template <class M>
struct SignatureReducers {
    struct Found {
        std::size_t elem = 0;
        typename M::Mono u;
        typename M::Sig sig;
    };
    boost::unordered_flat_map<std::uint64_t, std::vector<std::size_t>> candidates;

    std::optional<Found> find(M& mono, const DivisorIndex& index, const std::vector<typename M::Elem>& basis,
                              const typename M::Mono& m) {
        const std::uint64_t mask = mono.mask(m);
        auto found = candidates.find(mask);
        if (found == candidates.end()) {
            std::vector<std::size_t> list;
            index.for_each_candidate(mask, [&](std::size_t k) { list.push_back(k); });
            std::sort(list.begin(), list.end());
            found = candidates.emplace(mask, std::move(list)).first;
        }
        std::optional<Found> best;
        for (std::size_t k : found->second) {
            const typename M::Mono* lm = mono.leading(basis.at(k));
            if (lm == nullptr || !mono.divides(*lm, m)) continue;
            typename M::Mono u = mono.quotient(m, *lm);
            typename M::Sig s = mono.sig_times(basis[k], u);
            if (!best || s < best->sig) best = Found{k, std::move(u), std::move(s)};
        }
        return best;
    }
};

// One signature matrix step: a row per selected pair, then for every column
// monomial a reducer row, the multiple of smallest signature among the basis
// elements whose leading monomial divides it (the one most rows may use);
// the signature-safe elimination; the rows whose leading monomial moved are
// the new elements, valid for their signatures.
template <class M>
SigStep<M> build_and_reduce_sig(M& mono, std::span<const SigPair<M>> selected,
                                const std::vector<typename M::Elem>& basis, const DivisorIndex& index,
                                std::int64_t p, const zelk_poly::groebner::f4::Memory& memory) {
    using Mono = typename M::Mono;
    using Sig = typename M::Sig;
    using Terms = std::vector<std::pair<Mono, std::int64_t>>;
    using Row = LabeledFpRow<Sig>;
    using Map = boost::unordered_flat_map<Mono, std::size_t, typename M::Hash>;

    const auto made = zelk_poly::pool::parallel_map(selected, [&](const SigPair<M>& q) {
        Terms terms;
        mono.product(basis.at(q.elem), q.u, terms);
        return terms;
    });
    Map column_map;
    std::vector<Mono> columns, pending;
    std::vector<Row> rows;
    std::size_t n_terms = 0;
    for (const Terms& t : made) n_terms += t.size();
    column_map.reserve(2 * n_terms);
    columns.reserve(2 * n_terms);
    rows.reserve(2 * selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        if (made[k].empty()) continue;
        FpEntries entries;
        entries.reserve(made[k].size());
        for (const auto& [e, c] : made[k])
            entries.emplace_back(static_cast<std::int32_t>(c), column_of(e, column_map, columns, pending));
        rows.push_back(Row{selected[k].sig, std::move(entries)});
    }
    SigStep<M> out;
    if (rows.empty()) return out;

    SignatureReducers<M> reducers;
    memory.require(memory.matrix_bytes(n_terms, rows.size(), columns.size()));
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        const Mono m = std::move(pending.back());
        pending.pop_back();
        if (auto r = reducers.find(mono, index, basis, m)) {
            mono.add_row(mono.terms(basis[r->elem]), r->u, std::move(r->sig), rows, column_map, columns, pending);
            n_terms += rows.back().entries.size();
            memory.require(memory.matrix_bytes(n_terms, rows.size(), columns.size()));
        }
    }
    // The pair rows may fill every column.
    memory.require(memory.matrix_bytes(n_terms, rows.size(), columns.size()) +
                   selected.size() * columns.size() * memory.entry_bytes);

    order_matrix(columns, rows, [&](const Mono& a, const Mono& b) { return mono.greater(a, b); });
    const std::vector<RowFate> fate = echelonize_fp_signature(rows, columns.size(), static_cast<std::uint64_t>(p));

    const std::uint64_t n_vars = mono.n_vars(basis.at(0));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (fate[r] == RowFate::Zero) out.syzygies.push_back(rows[r].sig);
        if (fate[r] != RowFate::New) continue;
        Terms terms;
        terms.reserve(rows[r].entries.size());
        for (const auto& [c, col] : rows[r].entries) terms.emplace_back(columns[col], zelk_poly::groebner::f4::reduce_fp(c, p));
        out.elements.push_back(mono.make(rows[r].sig, std::move(terms), n_vars));
    }
    return out;
}

// The signature-based loop of the machine-word engines: generators join one
// at a time (generator i has signature 1 * e_i) and pairs are worked off a
// degree at a time, as in run_incremental, but a pair is kept only as the
// multiple of its larger signature and is dropped when that signature is
//  - equal to the other half's (the pair is singular);
//  - a Koszul syzygy's: the leading monomials are coprime;
//  - divisible by a known syzygy signature of its index: lm(g) * e_i for
//    every element g of a smaller index (principal syzygies), and the
//    signatures of rows that reduced to zero;
//  - rewritable: some element g of the same index has sig(g) dividing it
//    with (sig / sig(g)) * lm(g) Lex-smaller than the pair's lcm, so the
//    pair's multiple is the same signature as a smaller multiple of g;
//    among pairs of one signature only the one of smallest lcm stays.
// Every dropped pair is thus covered by an element or a syzygy of the
// final basis, and every processed one is covered by what its row becomes
// (rows are reduced only by smaller signatures), which makes the final
// basis a Groebner basis whatever order the degrees come in. Once a stage
// is done its elements are replaced by their reduced basis
// (mono.interreduce(elements, index) -> elements of signature 1 * e_index),
// since from then on they only reduce rows and give principal syzygies.
// step(selected pairs, basis, leading-monomial index) -> SigStep<M> is the
// matrix step of the engine's coefficients. With memory given, what the
// loop holds between steps (elements, pending pairs, syzygy monomials) is
// kept in memory->basis and held to its budget. Returns every element made;
// the caller reduces them.
template <class M, class Step>
std::vector<typename M::Elem> run_signature(M& mono, std::vector<typename M::Elem> generators, Step&& step,
                                            zelk_poly::groebner::f4::Memory* memory = nullptr) {
    using Mono = typename M::Mono;
    using Sig = typename M::Sig;
    using Elem = typename M::Elem;
    using K = zelk_poly::groebner::f4::PolyKind<Elem>;
    struct Syzygies {
        std::vector<Mono> monomials;
        DivisorIndex index;
    };
    std::vector<Elem> basis;
    DivisorIndex leads, sigs;
    std::vector<Syzygies> syzygies;  // by generator index
    // Pending pairs by degree, each degree's in the order they were made
    // (a scan of one list per step dominated cyclic-6;
    // bench/groebner/groebner_f5_packed.py, row cyclic6).
    std::map<std::uint64_t, std::vector<SigPair<M>>> pairs;
    // What the run holds from step to step, against the budget if one is given.
    std::uint64_t n_terms = 0, n_pairs = 0, n_syzygies = 0;
    auto account = [&] {
        if (memory == nullptr) return;
        memory->basis = n_terms * memory->term_bytes() + basis.size() * (sizeof(Elem) + memory->mono_bytes) +
                        n_pairs * (sizeof(SigPair<M>) + 3 * memory->mono_bytes) + n_syzygies * memory->mono_bytes;
        memory->require(0);
    };

    auto divisible = [&](std::uint64_t i, const Mono& m) {
        const Syzygies& z = syzygies.at(i);
        return z.index.any_candidate(mono.mask(m), [&](std::size_t k) { return mono.divides(z.monomials[k], m); });
    };
    // Only monomials that no stored one divides are stored.
    auto add_syzygy = [&](std::uint64_t i, const Mono& m) {
        if (divisible(i, m)) return;
        Syzygies& z = syzygies.at(i);
        z.index.push_mask(mono.mask(m), z.monomials.size());
        z.monomials.push_back(m);
        ++n_syzygies;
    };
    auto is_syzygy = [&](const Sig& s) { return divisible(s.index, s.monomial); };
    // The signature monomial and leading monomial of every element filed in
    // sigs, side by side: the rewrite check reads little else.
    std::vector<std::pair<Mono, Mono>> sig_lead;
    auto rewritable = [&](const SigPair<M>& q) {
        return sigs.any_candidate(mono.mask(q.sig.monomial), [&](std::size_t k) {
            const auto& [s, lead] = sig_lead[k];
            return mono.divides(s, q.sig.monomial) &&
                   mono.product_below(mono.quotient(q.sig.monomial, s), lead, q.lcm);
        });
    };
    auto add = [&](Elem e) {
        const std::size_t k = basis.size();
        basis.push_back(std::move(e));
        const Elem& h = basis.back();
        n_terms += mono.terms(h).size();
        const ExponentVector* lh = K::leading_monomial(h);
        ZELK_ASSERT(lh != nullptr, "a zero element joins the signature basis");
        leads.push(*lh, k);
        // Only elements of the running stage's index are filed, so the
        // rewrite check needs no index test.
        ZELK_ASSERT(mono.sig(h).index + 1 == syzygies.size(), "an element of another stage joins the rewriters");
        sigs.push_mask(mono.mask(mono.sig(h).monomial), k);
        if (sig_lead.size() <= k) sig_lead.resize(k + 1);
        sig_lead[k] = {mono.sig(h).monomial, *mono.leading(h)};
        const std::size_t n = lh->size();
        ExponentVector lcm(n), uh(n), ug(n);
        for (std::size_t j = 0; j < k; ++j) {
            if ((j & 255) == 0) zelk_core::interrupt::poll();
            const ExponentVector& lg = *K::leading_monomial(basis[j]);
            bool coprime = true;
            std::uint64_t degree = 0;
            for (std::size_t v = 0; v < n; ++v) {
                lcm[v] = std::max((*lh)[v], lg[v]);
                uh[v] = lcm[v] - (*lh)[v];
                ug[v] = lcm[v] - lg[v];
                coprime = coprime && ((*lh)[v] == 0 || lg[v] == 0);
                degree += lcm[v];
            }
            if (coprime) continue;
            Mono mh = mono.from_lcm(uh), mg = mono.from_lcm(ug);
            Sig sh = mono.sig_times(h, mh), sg = mono.sig_times(basis[j], mg);
            if (sh == sg) continue;
            SigPair<M> q = sg < sh ? SigPair<M>{std::move(sh), mono.from_lcm(lcm), std::move(mh), k, degree}
                                   : SigPair<M>{std::move(sg), mono.from_lcm(lcm), std::move(mg), j, degree};
            if (is_syzygy(q.sig)) continue;
            pairs[degree].push_back(std::move(q));
            ++n_pairs;
        }
        account();
    };

    for (std::uint64_t i = 0; i < generators.size(); ++i) {
        syzygies.emplace_back();
        if (i > 0) {
            // The finished stages' elements only reduce from now on: their
            // reduced basis does that with far fewer and shorter rows. Its
            // elements all get signature 1 * e_(i-1), below every signature
            // to come.
            basis = mono.interreduce(std::move(basis), i - 1);
            leads = DivisorIndex();
            sigs = DivisorIndex();
            n_terms = 0;
            for (std::size_t k = 0; k < basis.size(); ++k) {
                leads.push(*K::leading_monomial(basis[k]), k);
                add_syzygy(i, mono.from_lcm(*K::leading_monomial(basis[k])));
                n_terms += mono.terms(basis[k]).size();
            }
            account();
        }
        add(std::move(generators[i]));
        while (!pairs.empty()) {
            zelk_core::interrupt::poll_now();
            std::vector<SigPair<M>> selected = std::move(pairs.begin()->second);
            pairs.erase(pairs.begin());
            n_pairs -= selected.size();
            // One pair per signature, the one of smallest lcm, before the
            // criteria: both depend on the signature and the lcm only, and a
            // larger lcm of the same signature is rewritable whenever the
            // smallest is, so the outcome is that of filtering first.
            std::stable_sort(selected.begin(), selected.end(), [&](const SigPair<M>& a, const SigPair<M>& b) {
                if (a.sig != b.sig) return a.sig < b.sig;
                return mono.greater(b.lcm, a.lcm);
            });
            selected.erase(std::unique(selected.begin(), selected.end(),
                                       [](const SigPair<M>& a, const SigPair<M>& b) { return a.sig == b.sig; }),
                           selected.end());
            std::erase_if(selected, [&](const SigPair<M>& q) { return is_syzygy(q.sig) || rewritable(q); });
            if (selected.empty()) continue;
            SigStep<M> made = step(std::span<const SigPair<M>>(selected), basis, leads);
            for (const Sig& s : made.syzygies)
                if (s.index == i) add_syzygy(i, s.monomial);
            // Rows of an earlier stage's signature that moved are members
            // of its ideal, which the reduced basis above already reduces.
            for (Elem& e : made.elements)
                if (mono.sig(e).index == i) add(std::move(e));
        }
    }
    return basis;
}

// The monomial operations of the signature loop on exponent vectors under
// Lex, whatever the coefficients: the word-size and the generic engine
// derive their M from this.
struct ExponentSigMonos {
    using Mono = ExponentVector;
    using Sig = Signature;
    using Hash = zelk_poly::sparse::ExponentHash;

    static const Mono& from_lcm(const ExponentVector& lcm) { return lcm; }
    static Mono quotient(const Mono& t, const Mono& s) { return cofactor(t, s); }
    template <class Elem>
    static Sig sig_times(const Elem& e, const Mono& u) {
        return e.sig.mul_monomial(u);
    }
    template <class Elem>
    static const Sig& sig(const Elem& e) {
        return e.sig;
    }
    static bool greater(const Mono& a, const Mono& b) { return zelk_poly::sparse::Lex::compare(a, b) > 0; }
    static std::uint64_t mask(const Mono& m) { return DivisorIndex::support_mask(m); }
    static bool divides(const Mono& a, const Mono& b) { return zelk_poly::sparse::monomial_divides(a, b); }
    static bool product_below(const Mono& t, const Mono& s, const Mono& l) {
        for (std::size_t k = 0; k < l.size(); ++k) {
            const std::uint64_t a = k < t.size() ? t[k] : 0, b = k < s.size() ? s[k] : 0;
            if (a + b < a) return false;
            if (a + b != l[k]) return a + b < l[k];
        }
        return false;
    }
};

}  // namespace detail

// The matrix step for the pairs of one degree: new basis elements in
// ascending signature order, monic, with leading monomials that no basis
// leading monomial divides. Reads basis and index only.
std::vector<LabeledFpPoly> build_and_reduce_fp(std::span<const CriticalPair> selected,
                                               const std::vector<LabeledFpPoly>& basis, const DivisorIndex& index,
                                               std::int64_t p);

// The reduced Lex basis of the ideal of polys (all over GF(p), p < 2^31),
// ascending by leading monomial; empty when every input is zero.
std::vector<FpSparse> f5_fp(const std::vector<FpSparse>& polys, std::int64_t p);

// The same basis by the signature engine (detail::run_signature) on the
// homogenised ideal. Slower than f5_fp on katsura-4, cyclic-5 and cyclic-6
// (its signature basis holds hundreds to thousands of elements in Lex, and
// its cost swings with the generator order); katsura-5 gets no answer from
// either (the signature engines now decline it at the memory budget); eco-6
// and noon-4 are the exceptions. A degree-first signature order changed
// nothing: on homogeneous input each step's signatures of one index share a
// degree. So the entries keep f5_fp, and grevlex F4 with a conversion stays
// far ahead of both (bench/groebner/groebner_f5_packed.py, rows katsura4,
// cyclic5, cyclic6, eco6, noon4 and katsura5).
std::vector<FpSparse> f5_fp_signature(const std::vector<FpSparse>& polys, std::int64_t p);

}  // namespace zelk_poly::groebner::f5
