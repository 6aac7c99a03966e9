// F4's matrix steps (the stored-multiple lookup, elements and rows, the row
// order, the fraction-free reduction, symbolic preprocessing with its divisor
// choice, the elimination) and whole runs on small systems.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groebner_test_util.hpp"
#include "poly/groebner/f4.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::GroebnerBasis;
using namespace zelk_poly::groebner::f4;

using QP = Poly<RationalDomain>;
using QRow = Row<Rational>;
using zelk_domain::integer::Integer;

QP qp(const std::string& text) { return parse<RationalDomain>(text, 2); }
ExponentVector ev(std::uint64_t a, std::uint64_t b) { return ExponentVector{a, b}; }
QRow qrow(std::initializer_list<std::pair<std::int64_t, std::size_t>> entries) {
    QRow r;
    for (auto [c, col] : entries) r.emplace_back(Rational(Integer(c)), col);
    return r;
}

std::vector<QP> run(const std::vector<std::string>& texts) {
    std::vector<QP> in;
    for (const auto& t : texts) in.push_back(qp(t));
    return f4(in).polys;
}

TEST(F4SortRows, OrdersByFirstColumnThenLengthEmptyLast) {
    // Generic over the coefficient: word-size rows use it too.
    std::vector<Row<std::uint64_t>> rows = {{{1, 3}, {1, 4}}, {}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}},
                                            {{1, 1}, {1, 2}, {1, 3}}};
    sort_rows(rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].size(), 3u);
    EXPECT_EQ(rows[1].size(), 5u);
    EXPECT_EQ(rows[2].front().second, 3u);
    EXPECT_TRUE(rows[3].empty());

    std::vector<QRow> q = {{}, qrow({{2, 7}}), {}, qrow({{1, 0}, {1, 9}})};
    sort_rows(q);
    EXPECT_EQ(q[0].front().second, 0u);
    EXPECT_EQ(q[1].front().second, 7u);
    EXPECT_TRUE(q[2].empty() && q[3].empty());
}

// Dense row from (coefficient, column) pairs over n columns.
std::vector<Integer> dense(std::initializer_list<std::pair<std::int64_t, std::size_t>> entries, std::size_t n) {
    std::vector<Integer> acc(n);
    for (auto [c, col] : entries) acc[col] = Integer(c);
    return acc;
}

IntRow irow(std::initializer_list<std::pair<std::int64_t, std::size_t>> entries) {
    IntRow r;
    for (auto [c, col] : entries) {
        r.coeffs.emplace_back(c);
        r.columns.push_back(col);
    }
    return r;
}

TEST(F4ReduceDense, EliminatesEveryPivotColumnFractionFree) {
    struct Case {
        const char* name;
        std::vector<IntRow> pivots;  // each filed under its first column
        std::vector<Integer> row;
        std::size_t start, from;
        IntRow out;
    };
    const Case cases[] = {
        // r - 2q = -6 c1 + 3 c2, made primitive with a positive first entry.
        {"monic pivot", {irow({{1, 0}, {3, 1}, {-1, 2}})}, dense({{2, 0}, {1, 2}}, 4), 0, 0, irow({{2, 1}, {-1, 2}})},
        // 2r - 3q: the pivot's first coefficient does not divide the entry.
        {"scaled", {irow({{2, 0}, {1, 1}})}, dense({{3, 0}, {1, 1}, {1, 3}}, 4), 0, 0, irow({{1, 1}, {-2, 3}})},
        {"everything cancels", {irow({{1, 1}, {1, 3}})}, dense({{2, 1}, {2, 3}}, 4), 1, 1, IntRow{}},
        // The tail too: q1 brings c2 in, and q2 clears it again.
        {"chained",
         {irow({{1, 0}, {1, 2}}), irow({{3, 2}, {1, 3}})},
         dense({{1, 0}, {1, 1}}, 4),
         0,
         0,
         irow({{3, 1}, {1, 3}})},
        // Entries before `from` stay, the pivot of the first column is not applied.
        {"from past the lead", {irow({{1, 0}, {1, 1}}), irow({{1, 2}, {1, 3}})}, dense({{4, 0}, {2, 2}}, 4), 0, 1,
         irow({{2, 0}, {-1, 3}})},
        // 2r - 3q, the common 3 left to the end.
        {"common factor", {irow({{2, 0}, {1, 1}})}, dense({{3, 0}, {3, 1}, {3, 2}}, 4), 0, 0,
         irow({{1, 1}, {2, 2}})},
    };
    {
        // A scaling past 8192 bits takes the common 3 at once: a*r - 3q.
        Integer a(1);
        a <<= 8200;
        a += Integer(1);
        IntRow pivot;
        pivot.coeffs = {a, Integer(1)};
        pivot.columns = {0, 1};
        std::vector<PivotRef> pivots(3);
        pivots[0] = pivot.ref();
        std::vector<Integer> acc = dense({{3, 0}, {3, 1}, {3, 2}}, 3);
        IntRow want;
        want.coeffs = {a - Integer(1), a};
        want.columns = {1, 2};
        EXPECT_EQ(reduce_dense(acc, 0, 0, pivots), want);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PivotRef> pivots(c.row.size());
        for (const IntRow& p : c.pivots) pivots[p.columns.front()] = p.ref();
        std::vector<Integer> acc = c.row;
        EXPECT_EQ(reduce_dense(acc, c.start, c.from, pivots), c.out);
        for (const Integer& x : acc) EXPECT_TRUE(x.is_zero());
    }
}

TEST(F4Element, PrimitiveIntegerFormAndBack) {
    QP p(2);
    p.append_monomial(Rational(-1, 2), ev(1, 0));
    p.append_monomial(Rational(1, 3), ev(0, 1));
    p.append_monomial(Rational(5), ev(0, 0));
    const Element e = to_element(p);
    EXPECT_EQ(e.monomials, (std::vector<ExponentVector>{ev(1, 0), ev(0, 1), ev(0, 0)}));
    EXPECT_EQ(e.coeffs, (std::vector<Integer>{Integer(3), Integer(-2), Integer(-30)}));
    QP monic(2);
    monic.append_monomial(Rational(1), ev(1, 0));
    monic.append_monomial(Rational(-2, 3), ev(0, 1));
    monic.append_monomial(Rational(-10), ev(0, 0));
    EXPECT_EQ(to_monic(e), monic);
    EXPECT_TRUE(to_element(qp("0")).is_zero());
}

TEST(F4GetSimplified, ExactMatchWinsThenLastDivisorThenTheElement) {
    const QP g = qp("x + 1"), p1 = qp("x*y + 2"), p2 = qp("y + 3");
    using Entries = std::vector<std::pair<ExponentVector, QP>>;
    EXPECT_EQ(get_simplified(Entries{{ev(0, 0), g}}, ev(0, 0), g), g);
    EXPECT_EQ(get_simplified(Entries{{ev(0, 0), g}}, ev(1, 2), g), qp("x^2*y^2 + x*y^2"));
    EXPECT_EQ(get_simplified(Entries{{ev(1, 0), p1}, {ev(0, 1), p2}}, ev(1, 1), g), qp("x*y + 3*x"));
    EXPECT_EQ(get_simplified(Entries{{ev(1, 1), p1}, {ev(0, 1), p2}}, ev(1, 1), g), p1);
    EXPECT_EQ(get_simplified(Entries{}, ev(0, 1), g), qp("x*y + y"));
}

// The monomials of some columns of m, first-numbered or by rank.
std::vector<ExponentVector> monomials(const Matrix& m, const std::vector<std::size_t>& cs, bool sorted = false) {
    std::vector<ExponentVector> r;
    for (std::size_t c : cs) {
        const auto e = sorted ? m.monomial(c) : m.column(c);
        r.emplace_back(e.begin(), e.end());
    }
    return r;
}

TEST(F4AddProduct, NumbersNewMonomialsAndPushesThemOnce) {
    Matrix m;
    const Element zero = to_element(qp("0")), g = to_element(qp("2*x*y - y + 3")), h = to_element(qp("x - 1"));
    m.add_product(zero, ev(1, 0));
    EXPECT_TRUE(m.rows.empty() && m.n_columns() == 0 && m.pending.empty());

    m.add_product(g, ev(0, 0));
    EXPECT_EQ(monomials(m, {0, 1, 2}), (std::vector<ExponentVector>{ev(1, 1), ev(0, 1), ev(0, 0)}));
    EXPECT_EQ(m.pending, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0].element, &g);
    EXPECT_EQ(m.rows[0].columns, (std::vector<std::size_t>{0, 1, 2}));

    // y·(x - 1): both monomials have columns already.
    m.add_product(h, ev(0, 1));
    EXPECT_EQ(m.n_columns(), 3u);
    EXPECT_EQ(m.pending.size(), 3u);
    EXPECT_EQ(m.rows.back().columns, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(m.find_column(ev(0, 1)), 1u);
    EXPECT_FALSE(m.find_column(ev(1, 0)));
}

// A basis fed the way F4 feeds it, with its divisor index.
struct Fixture {
    std::vector<Element> basis;
    std::vector<CriticalPair> pairs;
    StoredMultiples<Element> multiples;
    DivisorIndex index;

    explicit Fixture(const std::vector<std::string>& texts) {
        for (const auto& t : texts) {
            update_pairs(basis, pairs, multiples, to_element(qp(t)));
            index.push(basis.back().monomials.front(), basis.size() - 1);
        }
    }
};

// A product row as a polynomial, through the first-numbered or the sorted columns.
QP row_poly(const Matrix& m, const ProductRow& r, bool sorted) {
    QP p(2);
    for (std::size_t k = 0; k < r.size(); ++k) {
        p.append_monomial(Rational(r.element->coeffs[k]), monomials(m, {r.columns[k]}, sorted).front());
    }
    return p;
}

TEST(F4Matrix, PairOfXyMinusOneAndYSquaredMinusOne) {
    Fixture f({"x*y - 1", "y^2 - 1"});
    ASSERT_EQ(f.pairs.size(), 1u);
    Matrix m;
    m.reset();
    m.add_pair_rows(f.pairs, f.basis, f.multiples);
    EXPECT_EQ(monomials(m, m.pending), (std::vector<ExponentVector>{ev(1, 2), ev(0, 1), ev(1, 0)}));
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(row_poly(m, m.rows[0], false), qp("x*y^2 - y"));
    EXPECT_EQ(row_poly(m, m.rows[1], false), qp("x*y^2 - x"));

    // x and y have no divisor; x*y^2 takes x*y - 1 (met first, same length),
    // which is the first pair row again and is not added twice.
    m.symbolic_preprocessing(f.basis, f.multiples, f.index);
    EXPECT_EQ(m.rows.size(), 2u);
    std::vector<std::size_t> done;
    for (std::size_t c = 0; c < m.n_columns(); ++c) {
        if (m.done[c]) done.push_back(c);
    }
    EXPECT_EQ(monomials(m, done), (std::vector<ExponentVector>{ev(1, 2)}));

    m.order();
    EXPECT_EQ(monomials(m, {0, 1, 2}, true), (std::vector<ExponentVector>{ev(1, 2), ev(1, 0), ev(0, 1)}));
    m.eliminate();
    EXPECT_EQ(m.reduced, (std::vector<IntRow>{irow({{1, 1}, {-1, 2}})}));  // x - y
}

TEST(F4Matrix, ReducerWithFewestTermsFirstMetInWalkOrder) {
    // x*y + 1 (mask 0b11) is met before x^2 + 1 (mask 0b01), index aside.
    Fixture f({"x^2 + 1", "x*y + 1"});
    Matrix m;
    m.reset();
    const Element top = to_element(qp("x^2*y"));
    m.add_product(top, ev(0, 0));
    m.symbolic_preprocessing(f.basis, f.multiples, f.index);
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(row_poly(m, m.rows[1], false), qp("x^2*y + x"));
    // Strictly fewer terms beats walk order.
    Fixture g({"x^2", "x*y + 1"});
    Matrix n;
    n.reset();
    n.add_product(top, ev(0, 0));
    n.symbolic_preprocessing(g.basis, g.multiples, g.index);
    ASSERT_EQ(n.rows.size(), 2u);
    EXPECT_EQ(row_poly(n, n.rows[1], false), qp("x^2*y"));
}

TEST(F4Matrix, NewRowsAreReducedCompletelyAndAmongThemselves) {
    // Columns 0..4. A (or its copy) is the pivot of column 0; the copy
    // vanishes, B becomes c1 - c2 + c3 and C then c2 + c3 + c4, a pivot
    // that B's c2 entry meets only afterwards.
    const Element a{{}, {Integer(1), Integer(1)}, 0}, b{{}, {Integer(1), Integer(1), Integer(1)}, 0},
        c{{}, {Integer(1), Integer(2), Integer(1), Integer(1)}, 0}, dup = a;
    Matrix m;
    m.sorted.resize(5);
    m.rows = {ProductRow{&c, {0, 2, 3, 4}}, ProductRow{&a, {0, 2}}, ProductRow{&b, {0, 1, 3}},
              ProductRow{&dup, {0, 2}}};
    sort_rows(m.rows);
    m.eliminate();
    EXPECT_EQ(m.reduced, (std::vector<IntRow>{irow({{1, 1}, {2, 3}, {1, 4}}), irow({{1, 2}, {1, 3}, {1, 4}})}));
}

TEST(F4Interreduce, IsAutoReduceOnMinimalBases) {
    using zelk_poly::groebner::auto_reduce;
    const std::vector<std::vector<std::string>> cases = {
        // Tails reach the other leading monomials, some through a chain.
        {"y^2 - 1", "2*x*y + 3*y^2 + 1", "x^2 + x*y - 5*y^2 + y"},
        {"x^2 + 3*x*y^3 - y^6", "2*x*y^2 - 2*y^5 + 1", "y^5 - 7*y^2 + 4"},
        {"y - 1"},
        // Tails reduced already, leading monomials descending: monic and sorted only.
        {"2*x^2 - 2*y", "x*y^2 - 5*x", "2*y^3 + 3"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        GroebnerBasis<RationalDomain, Lex> g;
        for (const auto& t : cases[k]) g.polys.push_back(qp(t));
        const GroebnerBasis<RationalDomain, Lex> want = auto_reduce(g);
        EXPECT_EQ(interreduce(g), want);
    }
}

TEST(F4Run, SmallSystems) {
    struct Case {
        const char* name;
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"zeros only", {"0", "0"}, {}},
        {"made monic", {"2*x + 4"}, {"x + 2"}},
        {"a constant", {"x", "3"}, {"1"}},
        {"equal up to a factor", {"x + 1", "2*x + 2"}, {"x + 1"}},
        {"two iterations", {"x*y - 1", "y^2 - 1"}, {"y^2 - 1", "x - y"}},
        {"monomials", {"x^2", "x*y"}, {"x*y", "x^2"}},
        {"unit ideal", {"x", "x + 1"}, {"1"}},
        {"zero generator dropped", {"0", "x + y", "x - y"}, {"y", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QP> want;
        for (const auto& t : c.out) want.push_back(qp(t));
        EXPECT_EQ(run(c.in), want);
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
