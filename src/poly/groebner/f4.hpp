#pragma once
// F4 over the rationals: the reduced Lex basis, growing the basis one matrix
// per iteration from all pending pairs of the smallest sugar (the degree the
// pair's S-polynomial would have if the inputs were homogenised; a new
// element takes the sugar of its iteration). Each matrix
// holds the pair products and their reducers (symbolic preprocessing through
// the divisor index, fewest terms first), columns by descending Lex; the
// first row of each leading column is its pivot, every other row is reduced
// completely by the pivots, and the rows that keep a nonzero entry are
// reduced among themselves. Those rows join the basis. Exact integers
// throughout (rows are fraction-free and primitive; monic only at the end),
// no caps but the memory budget (QMemory), single-threaded.
//
// Why complete reduction: a row reduced only at its leading term keeps a tail
// that the later matrices multiply and carry along, and on katsura-4 its
// coefficients pass 70000 bits before the basis is complete. The result is
// the unique reduced basis either way.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/hashing.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::f4 {

using zelk_poly::sparse::ExponentHash;
using zelk_poly::sparse::Integer;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::Rational;

// (coefficient, column), columns strictly ascending once the matrix is ordered.
template <class C>
using Row = std::vector<std::pair<C, std::size_t>>;

template <class C>
std::size_t first_column(const Row<C>& r) {
    return r.front().second;
}

// Unstable: non-empty rows by (first column, entry count), empty rows last.
// Generic over the row type: the word-size echelon forms use it too.
template <class R>
void sort_rows(std::vector<R>& rows) {
    std::sort(rows.begin(), rows.end(), [](const R& a, const R& b) {
        if (a.empty()) return false;
        if (b.empty()) return true;
        if (first_column(a) != first_column(b)) return first_column(a) < first_column(b);
        return a.size() < b.size();
    });
}

// Where t times g comes from in the stored multiples: the product p of the
// chosen entry and the monomial d still to apply, t·g = d·p. An exact
// multiplier match (last first) wins with d = 1, then the last divisor u of t
// gives d = t - u, else p = g and d = t.
template <class P>
std::pair<const P*, ExponentVector> find_simplified(const std::vector<std::pair<ExponentVector, P>>& entries,
                                                    const ExponentVector& t, const P& g) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->first == t) return {&it->second, ExponentVector(t.size(), std::uint64_t{0})};
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (zelk_poly::sparse::monomial_divides(it->first, t)) {
            ExponentVector d(t.size() < it->first.size() ? t.size() : it->first.size());
            for (std::size_t k = 0; k < d.size(); ++k) d[k] = t[k] - it->first[k];
            return {&it->second, std::move(d)};
        }
    }
    return {&g, t};
}

// t times g as a polynomial, through find_simplified.
template <class P>
P get_simplified(const std::vector<std::pair<ExponentVector, P>>& entries, const ExponentVector& t, const P& g) {
    auto [p, d] = find_simplified(entries, t, g);
    return p->mul_monomial(d);
}

// A basis element as the matrix reads it: its terms by descending Lex, the
// coefficients a primitive integer vector with a positive first entry (the
// element up to a rational factor). Every product row refers to these
// coefficients instead of holding its own.
struct Element {
    std::vector<ExponentVector> monomials;
    std::vector<Integer> coeffs;
    std::uint64_t n_vars = 0;

    std::size_t size() const { return monomials.size(); }
    bool is_zero() const { return monomials.empty(); }
};

template <>
struct PolyKind<Element> {
    static const ExponentVector* leading_monomial(const Element& p) {
        return p.is_zero() ? nullptr : &p.monomials.front();
    }
    static std::uint64_t n_vars(const Element& p) { return p.n_vars; }
    static Element copy(const Element& p) { return p; }
};

// What a run over Q holds against the memory budget in force
// (set_f4_memory_budget, 4 GiB by default): its basis (exponents and
// coefficient limbs) and, while a step's matrix is reduced, that matrix's
// columns, rows and the rows reduced so far. Past it the run is declined
// with MemoryBudgetError "{engine} over Q needs more than its memory budget
// of {budget} bytes": over Q a step's rows can swell without end where the
// images modulo primes stay within theirs.
struct QMemory {
    std::uint64_t budget;
    const char* engine = "F4";
    std::uint64_t basis = 0;

    explicit QMemory(const char* engine_name = "F4");
    // Declines when the basis and `step` bytes besides pass the budget.
    void require(std::uint64_t step = 0) const;
    [[noreturn]] void decline() const;
    void add(const Element& e);
    static std::uint64_t bytes(const Integer& c) { return sizeof(Integer) + 8 * ((c.bits() + 63) / 64); }
    static std::uint64_t bytes(const Element& e);
};

// p scaled to primitive integer coefficients, leading coefficient positive.
Element to_element(const QPolynomial& p);
// Divides by the gcd of the entries and makes the first one positive.
void make_primitive(std::vector<Integer>& c);
// The element as a polynomial, made monic.
QPolynomial to_monic(const Element& e);

using MonomialSet = boost::unordered_flat_set<ExponentVector, ExponentHash>;

// u times a basis element: its columns, one per term of the element and in
// the element's term order (ascending once the columns are renumbered).
struct ProductRow {
    const Element* element = nullptr;
    std::vector<std::size_t> columns;

    std::size_t size() const { return columns.size(); }
    bool empty() const { return columns.empty(); }
};

inline std::size_t first_column(const ProductRow& r) { return r.columns.front(); }

// A pivot as the reduction reads it: coefficients and ascending columns, the
// first entry leading. size 0 marks a column without pivot.
struct PivotRef {
    const Integer* coeffs = nullptr;
    const std::size_t* columns = nullptr;
    std::size_t size = 0;
};

// A reduced row: primitive integer coefficients, the first one positive,
// columns strictly ascending.
struct IntRow {
    std::vector<Integer> coeffs;
    std::vector<std::size_t> columns;

    bool empty() const { return columns.empty(); }
    PivotRef ref() const { return {coeffs.data(), columns.data(), columns.size()}; }
    friend bool operator==(const IntRow&, const IntRow&) = default;
};

// The row held densely in acc (nonzero entries only at columns >= start) with
// every column >= from that has a pivot eliminated, fraction-free: a pivot
// with first coefficient a clears an entry b by acc := (a/g)·acc - (b/g)·pivot,
// g = gcd(a, b). The result is made primitive with a positive first entry and
// acc is left all zero.
IntRow reduce_dense(std::vector<Integer>& acc, std::size_t start, std::size_t from, std::span<const PivotRef> pivots);

// The matrix of one iteration and its work structures, kept between
// iterations for their storage.
//
// Monomials live in one flat array, a column's exponents at a fixed stride,
// found through their hash: a matrix of a few rows in 40 variables spent most
// of its time allocating and hashing exponent vectors
// (bench/groebner/groebner_q.py binomial rows).
struct Matrix {
    std::vector<ProductRow> rows;
    std::uint64_t n_vars = 0;
    std::vector<std::uint64_t> exponents;  // column c at [c·n_vars, (c + 1)·n_vars), first-numbered
    std::vector<std::size_t> pending;      // columns still to look for a reducer, a stack
    std::vector<char> done;                // per first-numbered column: a pair's lcm or a reducer's lead
    std::vector<std::size_t> sorted;       // after order(): the first-numbered column of each rank
    std::vector<IntRow> reduced;                   // the rows that survive elimination, in the order found
    std::vector<PivotRef> pivots;
    std::vector<Integer> acc;

    // Empties everything, keeping the storage.
    void reset();
    std::size_t n_columns() const { return done.size(); }
    // A first-numbered column's monomial.
    std::span<const std::uint64_t> column(std::size_t c) const {
        return {exponents.data() + c * n_vars, static_cast<std::size_t>(n_vars)};
    }
    // After order(): the monomial of rank r, whether it was done.
    std::span<const std::uint64_t> monomial(std::size_t r) const { return column(sorted[r]); }
    bool is_done(std::size_t r) const { return done[sorted[r]] != 0; }
    // The column of m, if it has one.
    std::optional<std::size_t> find_column(std::span<const std::uint64_t> m) const;
    // u·g as one row; a monomial without a column gets the next number and is
    // pushed onto pending. A zero g adds nothing.
    void add_product(const Element& g, std::span<const std::uint64_t> u);
    // u·basis[k] with g = basis[k] (or the stored multiple it stands for),
    // filed so that the same product of basis[k] is not added twice.
    void add_product_of(std::size_t k, const Element& g, std::span<const std::uint64_t> u);
    // The pair rows of the selected pairs, each product once.
    void add_pair_rows(std::span<const CriticalPair> selected, const std::vector<Element>& basis,
                       const StoredMultiples<Element>& multiples);
    // Which divisor gives a monomial its reducer row.
    enum class Reducer { FewestTerms, Smallest };
    // Reducer rows for every monomial on the pending stack, last in first out;
    // a product already in the matrix is not added twice.
    void symbolic_preprocessing(const std::vector<Element>& basis, const StoredMultiples<Element>& multiples,
                                const DivisorIndex& index, Reducer choice = Reducer::FewestTerms);
    // Columns renumbered by descending Lex, rows by (first column, length).
    void order();
    // The first row of each leading column becomes its pivot; every other row
    // is reduced completely, each nonzero result becoming the pivot of its
    // new leading column, and then the results are reduced among themselves.
    // With a memory account, each reduced row is charged to it.
    void eliminate(const QMemory* memory = nullptr);

private:
    std::size_t new_column(std::uint64_t h);
    std::uint64_t hash(std::span<const std::uint64_t> m) const;
    bool has_row(std::size_t k, std::size_t lead) const { return row_keys_.contains({k, lead}); }

    struct PairHash {
        using is_avalanching = std::true_type;
        std::size_t operator()(const std::pair<std::size_t, std::size_t>& k) const {
            return zelk_core::hashing::SeededHash<std::uint64_t>{}(
                zelk_core::hashing::combine(k.first, k.second));
        }
    };
    // Columns by hash, equal hashes chained through next_.
    boost::unordered_flat_map<std::uint64_t, std::size_t, zelk_core::hashing::SeededHash<std::uint64_t>> heads_;
    std::vector<std::size_t> next_;
    // (element, leading column) of every product row.
    boost::unordered_flat_set<std::pair<std::size_t, std::size_t>, PairHash> row_keys_;
    std::vector<std::uint64_t> u_;  // a multiplier being built
};

// As groebner::minimize, on nonzero elements.
std::vector<Element> minimize(std::vector<Element> g);

// A minimal basis (no leading monomial divides another) with every tail
// reduced by all elements and made monic, on integers through one matrix of
// the elements and their reducers, ascending by leading monomial: what
// auto_reduce would make of it.
GroebnerBasis<RationalDomain, Lex> interreduce(std::vector<Element> elements, const QMemory* memory = nullptr);
GroebnerBasis<RationalDomain, Lex> interreduce(const GroebnerBasis<RationalDomain, Lex>& g);

GroebnerBasis<RationalDomain, Lex> f4(std::span<const QPolynomial> polys);

}  // namespace zelk_poly::groebner::f4
