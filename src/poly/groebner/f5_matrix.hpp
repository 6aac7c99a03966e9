#pragma once
// The steps every F5 engine shares whatever its coefficients: the incremental
// driver (one generator at a time, all pairs of the lowest degree per matrix),
// opening columns for new monomials, and the column and row orderings of a
// matrix. The engines differ only in their row arithmetic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/interrupt.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/groebner/signature.hpp"
#include "poly/sparse.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::groebner::f4::take_lowest_degree;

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
    auto it = column_map.find(e);
    if (it != column_map.end()) return it->second;
    const std::size_t c = columns.size();
    columns.push_back(e);
    pending.push_back(e);
    column_map.emplace(e, c);
    return c;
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

// Renumbers the columns by descending monomial (column 0 the largest;
// greater(a, b) tells a above b), sorts every row's entries by column and the
// rows stably by signature: equal signatures keep their creation order,
// which decides the pivots.
template <class Row, class Mono, class Greater>
void order_matrix(std::vector<Mono>& columns, std::vector<Row>& rows, Greater&& greater) {
    std::vector<std::size_t> order(columns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return greater(columns[a], columns[b]); });
    std::vector<std::size_t> rank(columns.size());
    std::vector<Mono> sorted;
    sorted.reserve(columns.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = k;
        sorted.push_back(std::move(columns[order[k]]));
    }
    columns = std::move(sorted);
    for (Row& row : rows) {
        for (auto& e : row.entries) e.second = rank[e.second];
        std::sort(row.entries.begin(), row.entries.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.sig < b.sig; });
}

// Columns of exponent vectors, by descending Lex.
template <class Row>
void order_matrix(std::vector<ExponentVector>& columns, std::vector<Row>& rows) {
    order_matrix(columns, rows, [](const ExponentVector& a, const ExponentVector& b) {
        return zelk_poly::sparse::Lex::compare(a, b) > 0;
    });
}

// The incremental loop: generator k (inputs nonzero and monic, in order) joins
// with signature (1, k), then matrices of the lowest pending degree run until
// no pair is left, before the next generator joins. step(selected, basis,
// index) returns the new elements, which join in the order given. The
// divisor index files every nonzero element under its position. Returns the
// whole basis, inputs included.
template <class LP, class Poly, class Step>
std::vector<LP> run_incremental(std::vector<Poly> inputs, std::uint64_t n_vars, Step&& step) {
    using Kind = zelk_poly::groebner::f4::PolyKind<LP>;
    std::vector<LP> basis;
    std::vector<CriticalPair> pairs;
    zelk_poly::groebner::f4::StoredMultiples<LP> multiples;
    DivisorIndex index;
    auto add = [&](LP e) {
        zelk_poly::groebner::f4::update_pairs(basis, pairs, multiples, std::move(e));
        if (const ExponentVector* lm = Kind::leading_monomial(basis.back())) index.push(*lm, basis.size() - 1);
    };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        add(LP{Signature::unit(k, n_vars), std::move(inputs[k])});
        while (!pairs.empty()) {
            zelk_core::interrupt::poll_now();
            const std::vector<CriticalPair> selected = take_lowest_degree(pairs);
            for (LP& e : step(std::span<const CriticalPair>(selected), std::as_const(basis), std::as_const(index)))
                add(std::move(e));
        }
    }
    return basis;
}

}  // namespace zelk_poly::groebner::f5
