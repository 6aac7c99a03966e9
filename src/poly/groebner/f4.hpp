#pragma once
// F4 over the rationals: the reduced Lex basis, growing the basis one matrix
// per iteration from all pending pairs of the smallest degree. Each matrix
// holds the pair products and their reducers (symbolic preprocessing through
// the divisor index, fewest terms first), columns by descending Lex, and is
// top-reduced only; a reduced row joins the basis when its leading monomial
// is neither that of a row as built (the done set) nor a basis leading
// monomial. Exact rationals throughout, no caps, single-threaded.
#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "poly/groebner/basis.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/sparse.hpp"

namespace zelk_poly::groebner::f4 {

using zelk_poly::sparse::ExponentHash;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::Rational;

// (coefficient, column), columns strictly ascending once the matrix is ordered.
template <class C>
using Row = std::vector<std::pair<C, std::size_t>>;

// Unstable: non-empty rows by (first column, entry count), empty rows last.
// Shared with the word-size echelon forms, hence generic over C.
template <class C>
void sort_rows(std::vector<Row<C>>& rows) {
    std::sort(rows.begin(), rows.end(), [](const Row<C>& a, const Row<C>& b) {
        if (a.empty()) return false;
        if (b.empty()) return true;
        if (a.front().second != b.front().second) return a.front().second < b.front().second;
        return a.size() < b.size();
    });
}

// t times g, taken from the stored multiples where possible: an exact
// multiplier match (last first) wins, then the last divisor u of t gives
// (t - u) * p, else t * g.
template <class P>
P get_simplified(const std::vector<std::pair<ExponentVector, P>>& entries, const ExponentVector& t, const P& g) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->first == t) return it->second;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (zelk_poly::sparse::monomial_divides(it->first, t)) {
            ExponentVector d(t.size() < it->first.size() ? t.size() : it->first.size());
            for (std::size_t k = 0; k < d.size(); ++k) d[k] = t[k] - it->first[k];
            return it->second.mul_monomial(d);
        }
    }
    return g.mul_monomial(t);
}

using ColumnMap = boost::unordered_flat_map<ExponentVector, std::size_t, ExponentHash>;
using MonomialSet = boost::unordered_flat_set<ExponentVector, ExponentHash>;

// p as one row, terms in descending Lex; a monomial without a column gets the
// next number and is pushed onto pending. A zero p adds nothing.
void add_poly_to_matrix(const QPolynomial& p, std::vector<Row<Rational>>& rows, ColumnMap& column_map,
                        std::vector<ExponentVector>& columns, std::vector<ExponentVector>& pending);

// r - f*q with f the first coefficient of r and q monic with r's first column:
// the leading entries cancel; scratch is swapped into r.
void subtract_row(Row<Rational>& r, const Row<Rational>& q, Row<Rational>& scratch);

// The matrix of one iteration and its work structures, kept between
// iterations for their storage.
struct Matrix {
    struct KeyHash {
        using is_avalanching = std::true_type;
        ExponentHash h;
        std::size_t operator()(const std::pair<std::size_t, ExponentVector>& k) const {
            return h(k.second) ^ (k.first * 0x9e3779b97f4a7c15ULL);
        }
    };

    std::vector<Row<Rational>> rows;
    std::vector<ExponentVector> columns;  // first-numbered order
    ColumnMap column_map;
    std::vector<ExponentVector> pending;
    MonomialSet done;
    boost::unordered_flat_set<std::pair<std::size_t, ExponentVector>, KeyHash> row_keys;
    std::vector<ExponentVector> sorted_monomials;  // after the column order
    Row<Rational> scratch;

    // Empties everything, keeping the storage.
    void reset();
    // The pair rows of the selected pairs, each product once.
    void add_pair_rows(std::span<const CriticalPair> selected, const std::vector<QPolynomial>& basis,
                       const std::vector<ExponentVector>& lead, const StoredMultiples<QPolynomial>& multiples);
    // Reducer rows for every monomial on the pending stack, last in first out.
    void symbolic_preprocessing(const std::vector<QPolynomial>& basis, const std::vector<ExponentVector>& lead,
                                const StoredMultiples<QPolynomial>& multiples, const DivisorIndex& index);
    // Columns renumbered by descending Lex, then sort_rows.
    void order();
    // Top reduction to monic rows with distinct first columns; empty rows go.
    void eliminate();
};

GroebnerBasis<RationalDomain, Lex> f4(std::span<const QPolynomial> polys);

}  // namespace zelk_poly::groebner::f4
