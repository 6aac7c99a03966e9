// F4's matrix steps (the stored-multiple lookup, rows from polynomials, the
// row order, the row operation, symbolic preprocessing with its divisor
// choice, top reduction) and whole runs on small systems.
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

// Every polynomial here is read in two variables, x and y, so fixtures, rows and expected values
// all live in two variables.
QP qp(const std::string& text) { return parse<RationalDomain>(text, 2); }
// ev(a, b) is x^a y^b; ev(1, 2) is x*y^2.
ExponentVector ev(std::uint64_t a, std::uint64_t b) { return ExponentVector{a, b}; }
// Entries stay in the order given and are neither sorted nor merged, so each case writes its
// columns in the order the row functions expect.
QRow qrow(std::initializer_list<std::pair<std::int64_t, std::size_t>> entries) {
    QRow r;
    for (auto [c, col] : entries) r.emplace_back(Rational(Integer(c)), col);
    return r;
}

// Only the basis polynomials are kept, so the cases compare f4's output in its own order and
// scale.
std::vector<QP> run(const std::vector<std::string>& texts) {
    std::vector<QP> in;
    for (const auto& t : texts) in.push_back(qp(t));
    return f4(in).polys;
}

TEST(F4SortRows, OrdersByFirstColumnThenLengthEmptyLast) {
    // Generic over the coefficient: word-size rows use it too.
    std::vector<Row<std::uint64_t>> rows = {{{1, 3}, {1, 4}}, {}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}},
                                            {{1, 1}, {1, 2}, {1, 3}}};
    // First columns are 3, none, 1 and 1. The two rows starting at column 1 go first, shorter
    // first (3 entries before 5), then the row at column 3, then the empty row.
    sort_rows(rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].size(), 3u);
    EXPECT_EQ(rows[1].size(), 5u);
    EXPECT_EQ(rows[2].front().second, 3u);
    EXPECT_TRUE(rows[3].empty());

    // Both empty rows end up last; the others come by first column, 0 before 7.
    std::vector<QRow> q = {{}, qrow({{2, 7}}), {}, qrow({{1, 0}, {1, 9}})};
    sort_rows(q);
    EXPECT_EQ(q[0].front().second, 0u);
    EXPECT_EQ(q[1].front().second, 7u);
    EXPECT_TRUE(q[2].empty() && q[3].empty());
}

// Each case has r and q leading in the same column, with q's lead equal to 1, and expects r minus
// r's lead coefficient times q with the cancelled lead gone. In "merge": 2c0 + c2 - 2(c0 + 3c1 -
// c2) = -6c1 + 3c2.
TEST(F4SubtractRow, CancelsTheLeadAndMergesTails) {
    struct Case {
        const char* name;
        QRow r, q, out;
    };
    const Case cases[] = {
        {"merge", qrow({{2, 0}, {1, 2}}), qrow({{1, 0}, {3, 1}, {-1, 2}}), qrow({{-6, 1}, {3, 2}})},
        {"one-entry r takes q's tail", qrow({{3, 0}}), qrow({{1, 0}, {1, 4}}), qrow({{-3, 4}})},
        {"one-entry q leaves r's tail", qrow({{3, 0}, {5, 2}}), qrow({{1, 0}}), qrow({{5, 2}})},
        {"everything cancels", qrow({{2, 1}, {2, 3}}), qrow({{1, 1}, {1, 3}}), QRow{}},
        {"r's tail after q ends", qrow({{1, 0}, {1, 1}, {4, 5}}), qrow({{1, 0}, {1, 1}}), qrow({{4, 5}})},
    };
    // One scratch row is passed to every call, whatever the previous case left in it.
    QRow scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QRow r = c.r;
        // r is copied because subtract_row rewrites its first argument.
        subtract_row(r, c.q, scratch);
        EXPECT_EQ(r, c.out);
    }
}

// An entry whose monomial divides the target is multiplied by the quotient. In the third case both
// x and y divide x*y, and the later entry wins: x times (y + 3). An exact match returns its
// polynomial unchanged even when a later entry also divides. With no entry, the element itself is
// multiplied: y(x + 1).
TEST(F4GetSimplified, ExactMatchWinsThenLastDivisorThenTheElement) {
    const QP g = qp("x + 1"), p1 = qp("x*y + 2"), p2 = qp("y + 3");
    using Entries = std::vector<std::pair<ExponentVector, QP>>;
    EXPECT_EQ(get_simplified(Entries{{ev(0, 0), g}}, ev(0, 0), g), g);
    EXPECT_EQ(get_simplified(Entries{{ev(0, 0), g}}, ev(1, 2), g), qp("x^2*y^2 + x*y^2"));
    EXPECT_EQ(get_simplified(Entries{{ev(1, 0), p1}, {ev(0, 1), p2}}, ev(1, 1), g), qp("x*y + 3*x"));
    EXPECT_EQ(get_simplified(Entries{{ev(1, 1), p1}, {ev(0, 1), p2}}, ev(1, 1), g), p1);
    EXPECT_EQ(get_simplified(Entries{}, ev(0, 1), g), qp("x*y + y"));
}

TEST(F4AddPolyToMatrix, NumbersNewMonomialsAndPushesThemOnce) {
    std::vector<QRow> rows;
    ColumnMap map;
    std::vector<ExponentVector> columns, pending;
    // The zero polynomial adds no row, not even an empty one.
    add_poly_to_matrix(qp("0"), rows, map, columns, pending);
    EXPECT_TRUE(rows.empty() && columns.empty() && pending.empty());

    add_poly_to_matrix(qp("2*x*y - y + 3"), rows, map, columns, pending);
    // Columns are numbered in the order the terms appear.
    EXPECT_EQ(columns, (std::vector<ExponentVector>{ev(1, 1), ev(0, 1), ev(0, 0)}));
    EXPECT_EQ(pending, columns);
    EXPECT_EQ(rows, (std::vector<QRow>{qrow({{2, 0}, {-1, 1}, {3, 2}})}));

    // Both monomials are numbered already, so the row reuses columns 1 and 2 and pending stays at
    // three.
    add_poly_to_matrix(qp("y - 1"), rows, map, columns, pending);
    EXPECT_EQ(pending.size(), 3u);  // nothing new
    EXPECT_EQ(rows.back(), qrow({{1, 1}, {-1, 2}}));
}

// A basis fed the way F4 feeds it, with its leading monomials and index.
struct Fixture {
    std::vector<QP> basis;
    std::vector<ExponentVector> lead;
    std::vector<CriticalPair> pairs;
    StoredMultiples<QP> multiples;
    DivisorIndex index;

    // Each text goes through update_pairs, which leaves it as basis.back(). Its leading monomial
    // is then recorded and pushed into the index under its position.
    explicit Fixture(const std::vector<std::string>& texts) {
        for (const auto& t : texts) {
            update_pairs(basis, pairs, multiples, qp(t));
            lead.push_back(basis.back().leading_term()->first);
            index.push(lead.back(), basis.size() - 1);
        }
    }
    // Column numbers are read through m.columns before order(), and through m.sorted_monomials
    // after it.
    QP row_poly(const Matrix& m, const QRow& r, bool sorted) const {
        QP p(2);
        for (auto& [c, col] : r) p.append_monomial(c, sorted ? m.sorted_monomials[col] : m.columns[col]);
        return p;
    }
};

// The lcm of x*y and y^2 is x*y^2, so the pair gives y(xy - 1) and x(y^2 - 1). These bring the new
// monomials x*y^2, y and x in that order.
TEST(F4Matrix, PairOfXyMinusOneAndYSquaredMinusOne) {
    Fixture f({"x*y - 1", "y^2 - 1"});
    ASSERT_EQ(f.pairs.size(), 1u);
    Matrix m;
    m.reset();
    m.add_pair_rows(f.pairs, f.basis, f.lead, f.multiples);
    EXPECT_EQ(m.pending, (std::vector<ExponentVector>{ev(1, 2), ev(0, 1), ev(1, 0)}));
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(f.row_poly(m, m.rows[0], false), qp("x*y^2 - y"));
    EXPECT_EQ(f.row_poly(m, m.rows[1], false), qp("x*y^2 - x"));

    // x and y have no divisor; x*y^2 takes x*y - 1 (met first, same length).
    m.symbolic_preprocessing(f.basis, f.lead, f.multiples, f.index);
    // done holds x*y^2 alone, though x and y were pending as well.
    ASSERT_EQ(m.rows.size(), 3u);
    EXPECT_EQ(f.row_poly(m, m.rows[2], false), qp("x*y^2 - y"));
    EXPECT_EQ(m.done, (MonomialSet{ev(1, 2)}));

    m.order();
    // Lex with x > y ranks x*y^2, then x, then y.
    EXPECT_EQ(m.sorted_monomials, (std::vector<ExponentVector>{ev(1, 2), ev(1, 0), ev(0, 1)}));
    m.eliminate();
    // The duplicate of xy^2 - y falls away. (xy^2 - y) - (xy^2 - x) = x - y.
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(m.rows[0].front().second, 0u);
    EXPECT_EQ(f.row_poly(m, m.rows[1], true), qp("x - y"));
}

TEST(F4Matrix, ReducerWithFewestTermsFirstMetInWalkOrder) {
    // x*y + 1 (mask 0b11) is met before x^2 + 1 (mask 0b01), index aside.
    Fixture f({"x^2 + 1", "x*y + 1"});
    Matrix m;
    m.reset();
    // The row is added through add_poly_to_matrix so that x^2*y is pending for symbolic
    // preprocessing.
    add_poly_to_matrix(qp("x^2*y"), m.rows, m.column_map, m.columns, m.pending);
    m.symbolic_preprocessing(f.basis, f.lead, f.multiples, f.index);
    // Row 0 is x^2*y itself and row 1 the chosen reducer: x times (x*y + 1).
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(f.row_poly(m, m.rows[1], false), qp("x^2*y + x"));
    // Strictly fewer terms beats walk order.
    Fixture g({"x^2", "x*y + 1"});
    Matrix n;
    n.reset();
    add_poly_to_matrix(qp("x^2*y"), n.rows, n.column_map, n.columns, n.pending);
    n.symbolic_preprocessing(g.basis, g.lead, g.multiples, g.index);
    ASSERT_EQ(n.rows.size(), 2u);
    EXPECT_EQ(g.row_poly(n, n.rows[1], false), qp("x^2*y"));
}

// Rows 2x + 4 twice and 3. One copy reduces to nothing and is dropped. The survivors are divided
// by their leads, giving x + 2 and 1.
TEST(F4Matrix, EqualRowsLeaveOneMonicPivot) {
    Matrix m;
    m.sorted_monomials = {ev(1, 0), ev(0, 0)};
    m.rows = {qrow({{2, 0}, {4, 1}}), qrow({{2, 0}, {4, 1}}), qrow({{3, 1}})};
    m.eliminate();
    EXPECT_EQ(m.rows, (std::vector<QRow>{qrow({{1, 0}, {2, 1}}), qrow({{1, 1}})}));
}

TEST(F4Run, SmallSystems) {
    struct Case {
        const char* name;
        std::vector<std::string> in, out;
    };
    // Expected bases are monic and ascend by leading monomial under Lex (y^2 before x, x*y before
    // x^2), because the vectors are compared whole.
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
