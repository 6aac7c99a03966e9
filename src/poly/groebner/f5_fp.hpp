#pragma once
// F5 over GF(p) for primes p < 2^31 on machine words: the reduced Lex basis,
// a degree of pairs per matrix. The matrix step builds its pair rows and
// reduces its rows on the worker pool; every order-dependent choice is made
// on the calling thread, so the result does not depend on the thread count.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/pool.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::groebner::f4::FpSparse;

// The smallest basis position whose leading monomial divides m, with the
// cofactor m - lm over the shorter length; nothing when none divides.
std::optional<std::pair<std::size_t, ExponentVector>> find_reducer_fp(const DivisorIndex& index,
                                                                      const std::vector<LabeledFpPoly>& basis,
                                                                      const ExponentVector& m);

// Reduces row by the pivots while its leading column has one (pivot_of(c):
// the monic pivot of column c or null); the same steps as repeated
// sub_scaled_fp_labeled, on a dense accumulator so that a row reduced many
// times is not merged and copied each time. Only touched columns are read
// back, and the thread's accumulator is left all zero.
template <class PivotOf>
void reduce_row_dense(FpEntries& row, std::int64_t p, std::size_t ncols, PivotOf&& pivot_of) {
    if (row.empty() || pivot_of(row.front().second) == nullptr) return;
    thread_local std::vector<std::int64_t> dense;
    if (dense.size() < ncols) dense.resize(ncols, 0);
    std::size_t c = row.front().second, last = row.back().second;
    for (const auto& [a, k] : row) dense[k] = a;
    for (; c <= last; ++c) {
        const std::int64_t a = dense[c];
        if (a == 0) continue;
        const FpEntries* piv = pivot_of(c);
        if (piv == nullptr) break;
        dense[c] = 0;
        const std::int64_t m = p - a;
        for (std::size_t j = 1; j < piv->size(); ++j) {
            const auto& [b, v] = (*piv)[j];
            dense[v] = (dense[v] + m * b) % p;
        }
        if (piv->back().second > last) last = piv->back().second;
    }
    row.clear();
    for (; c <= last && c < ncols; ++c) {
        if (dense[c] != 0) {
            row.emplace_back(static_cast<std::int32_t>(dense[c]), c);
            dense[c] = 0;
        }
    }
}

// Rows in ascending signature order, entries sorted by column. Afterwards
// every nonzero row is monic and the pivot of its leading column, the other
// rows are empty; positions and signatures stay. Pivots are the first row in
// order leading in a column; rows are reduced by them in parallel, then
// sequentially by the pivots that this pass creates.
template <class Sig>
void echelonize_fp_labeled(std::vector<LabeledFpRow<Sig>>& rows, std::size_t ncols, std::uint64_t p) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    const std::int64_t sp = static_cast<std::int64_t>(p);
    std::vector<std::size_t> pivot(ncols, none);
    std::vector<char> stored(ncols, 0);  // pivot[c] names a store entry, not a row
    for (std::size_t r = 0; r < rows.size(); ++r) {
        FpEntries& e = rows[r].entries;
        if (e.empty()) continue;
        const std::size_t c = e.front().second;
        ZELK_ASSERT(c < ncols, "index out of range");
        if (pivot[c] != none) continue;
        zelk_poly::groebner::f4::make_row_monic(e, sp);
        pivot[c] = r;
    }
    // Pivots leave their rows so the parallel tasks can write rows while reading them.
    std::vector<FpEntries> store;
    std::vector<std::size_t> owner;
    for (std::size_t c = 0; c < ncols; ++c) {
        if (pivot[c] == none) continue;
        owner.push_back(pivot[c]);
        store.push_back(std::move(rows[pivot[c]].entries));
        rows[pivot[c]].entries.clear();
        pivot[c] = store.size() - 1;
        stored[c] = 1;
    }
    zelk_poly::pool::parallel_for_each(std::span<LabeledFpRow<Sig>>(rows), [&](LabeledFpRow<Sig>& row) {
        reduce_row_dense(row.entries, sp, ncols, [&](std::size_t c) -> const FpEntries* {
            return pivot[c] == none ? nullptr : &store[pivot[c]];
        });
    });
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].entries.empty()) continue;
        FpEntries e = std::move(rows[r].entries);
        reduce_row_dense(e, sp, ncols, [&](std::size_t c) -> const FpEntries* {
            if (pivot[c] == none) return nullptr;
            return stored[c] ? &store[pivot[c]] : &rows[pivot[c]].entries;
        });
        if (!e.empty()) {
            zelk_poly::groebner::f4::make_row_monic(e, sp);
            pivot[e.front().second] = r;
            stored[e.front().second] = 0;
        }
        rows[r].entries = std::move(e);
    }
    for (std::size_t s = 0; s < store.size(); ++s) rows[owner[s]].entries = std::move(store[s]);
}

// The matrix step for the pairs of one degree: new basis elements in
// ascending signature order, monic, with leading monomials that no basis
// leading monomial divides. Reads basis and index only.
std::vector<LabeledFpPoly> build_and_reduce_fp(std::span<const CriticalPair> selected,
                                               const std::vector<LabeledFpPoly>& basis, const DivisorIndex& index,
                                               std::int64_t p);

// The reduced Lex basis of the ideal of polys (all over GF(p), p < 2^31),
// ascending by leading monomial; empty when every input is zero.
std::vector<FpSparse> f5_fp(const std::vector<FpSparse>& polys, std::int64_t p);

}  // namespace zelk_poly::groebner::f5
