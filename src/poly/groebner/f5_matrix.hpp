#pragma once
// Matrix pieces of the F5 engines on exponent vectors: the column map, the
// done set, cofactors, opening columns for new monomials, building a row from
// shifted terms whatever the coefficients, and the column and row orderings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/groebner/signature.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;

using ColumnMap = boost::unordered_flat_map<ExponentVector, std::size_t, zelk_poly::sparse::ExponentHash>;
using MonomialSet = boost::unordered_flat_set<ExponentVector, zelk_poly::sparse::ExponentHash>;

// a - b entry-wise over the shorter length (b divides a there).
inline ExponentVector cofactor(const ExponentVector& a, const ExponentVector& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    ExponentVector q(n);
    for (std::size_t k = 0; k < n; ++k) q[k] = a[k] - b[k];
    return q;
}

// The column of monomial e; a monomial met for the first time gets the next
// column and is appended to columns and pushed on pending.
template <class Mono, class Map>
std::size_t column_of(const Mono& e, Map& column_map, std::vector<Mono>& columns, std::vector<Mono>& pending) {
    auto [it, fresh] = column_map.try_emplace(e, columns.size());
    if (fresh) {
        ZELK_ASSERT(columns.size() < (std::size_t{1} << 32), "matrix has more than 2^32 columns");
        columns.push_back(e);
        pending.push_back(e);
    }
    return it->second;
}

// The row m * terms (terms in descending Lex) labelled sig, entries in term
// order, terms with a zero coefficient left out; no row when none is left.
// coeff(c) gives the entry's coefficient, is_zero(c) tells a zero. Exponent
// sums past 2^64 - 1 throw OverflowError "monomial exponent overflow".
template <class Row, class Term, class Coeff, class IsZero>
void add_shifted_terms_as_row(std::span<const Term> terms, std::span<const std::uint64_t> m, Signature sig,
                              std::vector<Row>& rows, ColumnMap& column_map, std::vector<ExponentVector>& columns,
                              std::vector<ExponentVector>& pending, Coeff&& coeff, IsZero&& is_zero) {
    decltype(Row::entries) entries;
    entries.reserve(terms.size());
    // One product vector reused from term to term; the matrix copies it only
    // for a new column.
    ExponentVector t(m.size(), 0);
    for (const auto& [e, a] : terms) {
        if (is_zero(a)) continue;
        for (std::size_t k = 0; k < m.size(); ++k)
            t[k] = k < e.size() ? zelk_poly::sparse::add_exponents(m[k], e[k]) : m[k];
        entries.emplace_back(coeff(a), column_of(t, column_map, columns, pending));
    }
    if (!entries.empty()) rows.push_back(Row{std::move(sig), std::move(entries)});
}

namespace detail {

// A comparison that polls Ctrl-C every 1024 calls from a count of its own
// (the thread-local countdown costs a lookup per call in a shared library).
template <class Less>
struct PolledLess {
    Less less;
    std::uint32_t count = 0;
    template <class T>
    bool operator()(const T& a, const T& b) {
        if (++count == 1024) [[unlikely]] {
            count = 0;
            zelk_core::interrupt::poll(1024);
        }
        return less(a, b);
    }
};

// Sorts v by less, distinct elements (so the order is one whatever the
// slices): large sorts go in slices on the pool, merged pairwise (the
// serial sort was a tenth of the serial share, and the sorts of the many
// matrices below 2^14 columns a sixth of what was left,
// bench/groebner/groebner_fp.py --phases, row cyclic8).
template <class T, class Less>
void sort_distinct(std::vector<T>& v, Less less) {
    constexpr std::size_t kParallelColumns = std::size_t{1} << 12, kSlices = 16;
    if (v.size() < kParallelColumns || zelk_poly::pool::thread_count() < 2) {
        std::sort(v.begin(), v.end(), PolledLess<Less>{less});
        return;
    }
    const std::size_t n = v.size();
    auto bound = [&](std::size_t k) { return static_cast<std::ptrdiff_t>(std::min(n, k * ((n + kSlices - 1) / kSlices))); };
    zelk_poly::pool::parallel_for_index(kSlices, [&](std::size_t k) {
        std::sort(v.begin() + bound(k), v.begin() + bound(k + 1), PolledLess<Less>{less});
    });
    std::vector<T> merged(n);
    for (std::size_t width = 1; width < kSlices; width *= 2) {
        zelk_poly::pool::parallel_for_index(kSlices / (2 * width), [&](std::size_t m) {
            const std::size_t lo = 2 * width * m;
            std::merge(v.begin() + bound(lo), v.begin() + bound(lo + width), v.begin() + bound(lo + width),
                       v.begin() + bound(lo + 2 * width), merged.begin() + bound(lo), PolledLess<Less>{less});
        });
        v.swap(merged);
    }
}

// f(lo, hi) over [0, n) in kSlices slices on the pool for large n, else
// at once (the column loops of order_matrix were the calling thread's,
// bench/groebner/groebner_fp.py --phases, row cyclic8).
template <class F>
void in_slices(std::size_t n, F&& f) {
    constexpr std::size_t kParallelColumns = std::size_t{1} << 12, kSlices = 16;
    if (n < kParallelColumns || zelk_poly::pool::thread_count() < 2) {
        f(std::size_t{0}, n);
        return;
    }
    zelk_poly::pool::parallel_for_index(kSlices, [&](std::size_t k) { f(k * n / kSlices, (k + 1) * n / kSlices); });
}

}  // namespace detail

// Renumbers the columns by descending order (column 0 the largest monomial
// by greater), sorts every row's entries by column and the rows stably by
// signature: equal signatures keep their creation order, which decides the
// pivots.
// more(rank) is called with the new number of each old column, for rows
// held elsewhere.
template <class Row, class Mono, class Greater, class More>
void order_matrix(std::vector<Mono>& columns, std::vector<Row>& rows, Greater&& greater, More&& more) {
    const std::size_t n_columns = columns.size();
    std::vector<std::size_t> rank(n_columns);
    if constexpr (std::is_trivially_copyable_v<Mono>) {
        // Word monomials are sorted with their column beside them, not
        // through an index: no lookup per comparison, and no second copy
        // of the columns (eco6 of bench/groebner/groebner_f5_packed.py,
        // route row).
        struct Keyed {
            Mono m;
            std::size_t column;
        };
        std::vector<Keyed> keyed(n_columns);
        detail::in_slices(n_columns, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) keyed[k] = Keyed{columns[k], k};
        });
        detail::sort_distinct(keyed, [&](const Keyed& a, const Keyed& b) { return greater(a.m, b.m); });
        detail::in_slices(n_columns, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                rank[keyed[k].column] = k;
                columns[k] = keyed[k].m;
            }
        });
    } else {
        std::vector<std::size_t> order(n_columns);
        std::iota(order.begin(), order.end(), std::size_t{0});
        detail::sort_distinct(order, [&](std::size_t a, std::size_t b) { return greater(columns[a], columns[b]); });
        std::vector<Mono> sorted(n_columns);
        auto permute = [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                rank[order[k]] = k;
                sorted[k] = std::move(columns[order[k]]);
            }
        };
        detail::in_slices(n_columns, permute);
        columns = std::move(sorted);
    }
    auto renumber = [&](Row& row) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(row.entries.size() >> 6) + 1);
        for (auto& e : row.entries) e.second = rank[e.second];
        // Rows copied from a polynomial come out sorted already.
        auto by_column = [](const auto& x, const auto& y) { return x.second < y.second; };
        if (!std::is_sorted(row.entries.begin(), row.entries.end(), by_column))
            std::sort(row.entries.begin(), row.entries.end(), by_column);
    };
    // A small matrix is renumbered sooner than the workers wake (cyclic6 on the Lex road).
    constexpr std::size_t kParallelEntries = std::size_t{1} << 16;
    std::size_t entries = 0;
    for (const Row& row : rows) entries += row.entries.size();
    if (entries < kParallelEntries) {
        for (Row& row : rows) renumber(row);
    } else {
        zelk_poly::pool::parallel_for_each(std::span<Row>(rows), renumber);
    }
    more(static_cast<const std::vector<std::size_t>&>(rank));
    // Rows that come in order already (F4's) are not sorted again.
    auto by_sig = [](const Row& x, const Row& y) { return x.sig < y.sig; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_sig))
        std::stable_sort(rows.begin(), rows.end(), detail::PolledLess{by_sig});
}
template <class Row, class Mono, class Greater>
void order_matrix(std::vector<Mono>& columns, std::vector<Row>& rows, Greater&& greater) {
    order_matrix(columns, rows, greater, [](const std::vector<std::size_t>&) {});
}

template <class Row>
void order_matrix(std::vector<ExponentVector>& columns, std::vector<Row>& rows) {
    order_matrix(columns, rows, [](const ExponentVector& a, const ExponentVector& b) {
        return zelk_poly::sparse::Lex::compare(a, b) > 0;
    });
}

}  // namespace zelk_poly::groebner::f5
