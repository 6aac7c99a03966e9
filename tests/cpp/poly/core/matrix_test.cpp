/*
 * Checks the generic Matrix over integers, rationals and prime fields, mostly by rendering each
 * result as text and comparing it with an expected string. Helpers turn int64 tables into elements
 * of a chosen domain (elem, vec, mat), print matrices, vectors and results (text), and dispatch a
 * case to its domain (in_domain), so one table of cases runs the same generic lambda over Z, Q or
 * GF(p). Table tests pin down echelon form, solving, determinants, products and inverses, with
 * their exact error messages. Seeded random tests then compare solve, inverse, determinant and
 * product against known solutions, the Leibniz formula and a plain triple loop, including sizes
 * large enough for the modular routes.
 */
#include "poly/core/matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::matrix::Matrix;
using zelk_poly::matrix::MatrixError;
using zelk_poly::matrix::MatrixResult;

using Rows = std::vector<std::vector<std::int64_t>>;
using Ints = std::vector<std::int64_t>;

// A domain as the tables name it: "Z", "Q" or a prime p for GF(p).
struct Dom {
    // Encodes the domain in one number: 0 selects Z, -1 selects Q, and in_domain hands any other
    // value to FiniteField as its modulus.
    std::int64_t p = 0;  // 0 for Z, -1 for Q
};
const Dom Z{0}, Q{-1};
Dom gf(std::int64_t p) { return Dom{p}; }

// Overloads chosen by the domain's type, so the generic vec can build elements for any domain;
// GF(p) goes through element_i64, which reduces the input, e.g. -1 and 9 in GF(7) print as 6 and
// 2.
Integer elem(const IntegerDomain&, std::int64_t v) { return Integer(v); }
Rational elem(const RationalDomain&, std::int64_t v) { return Rational(v); }
FiniteFieldElement elem(const FiniteField& f, std::int64_t v) { return f.element_i64(v); }

// A field element prints its stored value, which the expected strings in the tables give as the
// residue in 0..p-1.
std::string text(const Integer& a) { return a.to_string(); }
std::string text(const Rational& a) { return a.to_string(); }
std::string text(const FiniteFieldElement& a) { return a.value.to_string(); }

template <class D>
std::vector<typename D::Element> vec(const D& d, const Ints& xs) {
    std::vector<typename D::Element> out;
    for (std::int64_t x : xs) out.push_back(elem(d, x));
    return out;
}

template <class D>
Matrix<D> mat(const D& d, const Rows& rows) {
    std::vector<std::vector<typename D::Element>> out;
    for (const Ints& r : rows) out.push_back(vec(d, r));
    // from_rows, not mat, checks that the rows have equal length; ragged input is rejected there
    // with a UserError.
    return Matrix<D>::from_rows(out, d);
}

template <class E>
std::string text(const std::vector<E>& xs) {
    std::string s;
    // Entries are joined by single spaces with no leading separator, so an empty solution prints
    // as "", which the no-column solve cases expect.
    for (const E& x : xs) s += (s.empty() ? "" : " ") + text(x);
    return s;
}

// "[1 2; 3 4]", with the shape for matrices without entries ("[0x3]").
template <class D>
std::string text(const Matrix<D>& m) {
    // Without entries, "[]" could not tell 0x3 from 3x0, so the shape is printed instead.
    if (m.rows() == 0 || m.cols() == 0) return "[" + std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + "]";
    std::string s = "[";
    for (std::size_t i = 0; i < m.rows(); ++i) {
        // The separator is " " inside a row, "; " before the first entry of each later row and
        // nothing before the very first, e.g. [[1,2],[3,4]] gives "[1 2; 3 4]".
        for (std::size_t j = 0; j < m.cols(); ++j) s += (j ? " " : (i ? "; " : "")) + text(m.at(i, j));
    }
    return s + "]";
}

template <class T>
std::string text(const MatrixResult<T>& r) {
    // A result prints as its value or as its error message, so one expected string covers both
    // outcomes of a case.
    return r ? text(r.value()) : r.error().message();
}

// Runs f with the domain the case names.
template <class F>
std::string in_domain(Dom d, F f) {
    // f is a generic lambda instantiated once per domain type; every instantiation must return
    // std::string for the three branches to agree.
    if (d.p == 0) return f(IntegerDomain{});
    if (d.p == -1) return f(RationalDomain{});
    return f(FiniteField(Integer(d.p)));
}

// The messages are compared literally throughout this file; the underdetermined error carries its
// rank, and equality takes that rank into account.
TEST(MatrixError, MessagesAreFixed) {
    EXPECT_EQ(MatrixError::shape_mismatch().message(), "matrix shape mismatch");
    EXPECT_EQ(MatrixError::rhs_not_column().message(), "right-hand side must be a column vector");
    EXPECT_EQ(MatrixError::inconsistent().message(), "inconsistent linear system");
    EXPECT_EQ(MatrixError::underdetermined(17).message(), "underdetermined system (rank 17)");
    EXPECT_EQ(MatrixError::not_in_domain().message(), "solution does not lie in the expected domain");
    EXPECT_EQ(MatrixError::underdetermined(1), MatrixError::underdetermined(1));
    EXPECT_NE(MatrixError::underdetermined(1), MatrixError::underdetermined(2));
}

TEST(Matrix, ConstructionAndEquality) {
    IntegerDomain z;
    // An empty row list gives 0x0, while two empty rows keep their row count and give 2x0.
    EXPECT_EQ(text(mat(z, {})), "[0x0]");
    EXPECT_EQ(text(mat(z, {{}, {}})), "[2x0]");
    // Same entries, different shape: unequal; also for matrices without entries.
    EXPECT_NE(Matrix<IntegerDomain>(2, 3, vec(z, {1, 2, 3, 4, 5, 6}), z),
              Matrix<IntegerDomain>(3, 2, vec(z, {1, 2, 3, 4, 5, 6}), z));
    // Equality compares shapes even when neither matrix has data.
    EXPECT_NE(Matrix<IntegerDomain>(0, 3, {}, z), Matrix<IntegerDomain>(0, 5, {}, z));
    // Identity matrices of the same size over GF(7) and GF(11) differ, so equality takes the field
    // into account as well as the entries.
    EXPECT_NE(Matrix<FiniteField>::identity(2, FiniteField(Integer(7))),
              Matrix<FiniteField>::identity(2, FiniteField(Integer(11))));
    EXPECT_EQ(text(Matrix<RationalDomain>::identity(3, {})), "[1 0 0; 0 1 0; 0 0 1]");
    EXPECT_EQ(text(mat(FiniteField(Integer(7)), {{-1, 9}})), "[6 2]");
}

TEST(Matrix, WrongDataLengthIsABrokenInvariant) {
    IntegerDomain z;
    // Three entries for a 2x2 shape must panic with the exact length message rather than build a
    // matrix.
    try {
        Matrix<IntegerDomain>(2, 2, vec(z, {1, 2, 3}), z);
        FAIL() << "no panic";
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "data length 3 != 2 * 2");
    }
    // rows * cols wraps around to 0 here; an empty vector must still be refused.
    EXPECT_THROW(Matrix<IntegerDomain>(std::size_t{1} << 32, std::size_t{1} << 32, {}, z), zelk_core::Panic);
}

// A ragged list of rows is the caller's mistake (it arrives straight from Python):
// a UserError with the row-length message, never a crash.
TEST(Matrix, RaggedRowsAreAUserError) {
    // The first row fixes the expected length even when it is empty, as the {{}, {5}} case shows.
    struct Case { Rows rows; const char* message; };
    const Case cases[] = {
        {{{1, 2}, {3}}, "inconsistent row lengths: expected 2, got 1"},
        {{{1}, {2, 3}}, "inconsistent row lengths: expected 1, got 2"},
        {{{1, 2}, {3, 4}, {}}, "inconsistent row lengths: expected 2, got 0"},
        {{{}, {5}}, "inconsistent row lengths: expected 0, got 1"},
    };
    for (const Case& c : cases) {
        try {
            mat(RationalDomain{}, c.rows);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const zelk_core::UserError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// limit bounds how many columns are searched for pivots; rank is what row_echelon returns and
// after is the matrix text once it has been reduced in place.
struct EchelonCase {
    const char* name;
    Dom dom;
    Rows a;
    std::size_t limit;
    std::size_t rank;
    const char* after;
};

// Per the cases, integer rows are divided by a content whose sign may be negative, rational rows
// are scaled by the last entry met, and entries above a pivot are left alone.
TEST(Matrix, RowEchelon) {
    const EchelonCase cases[] = {
        {"limit 0 changes nothing", Z, {{2, 4}, {1, 3}}, 0, 0, "[2 4; 1 3]"},
        {"no rows", Z, {}, 5, 0, "[0x0]"},
        {"no columns", Q, {{}, {}}, 5, 0, "[2x0]"},
        {"integer content may be negative", Z, {{4, -6}}, 2, 1, "[-2 3]"},
        {"integer content -3", Z, {{-3, 6}}, 2, 1, "[1 -2]"},
        {"rational content is the last entry met", Q, {{2, 3, 5}}, 3, 1, "[2/5 3/5 1]"},
        {"rational content one", Q, {{2, 1, 3}}, 3, 1, "[2 1 3]"},
        {"field pivot in last column becomes one", gf(7), {{0, 3}}, 2, 1, "[0 1]"},
        {"field pivot elsewhere stays", gf(7), {{3, 2}}, 2, 1, "[3 2]"},
        {"fraction-free elimination", Z, {{2, 1}, {1, 1}}, 2, 2, "[2 1; 0 1]"},
        {"swap then contents", Z, {{0, 2, 4}, {3, 6, 9}}, 3, 2, "[1 2 3; 0 1 2]"},
        {"limit keeps later columns pivot-free", Z, {{0, 2, 4}, {3, 6, 9}}, 1, 1, "[1 2 3; 0 2 4]"},
        {"zero column skipped", Z, {{0, 1}, {0, 2}}, 2, 1, "[0 1; 0 0]"},
        {"field cross-multiplication", gf(7), {{3, 1}, {2, 5}}, 2, 2, "[3 1; 0 1]"},
        {"nothing cleared above pivots", Q, {{1, 2}, {0, 3}}, 2, 2, "[1 2; 0 1]"},
    };
    for (const EchelonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda reduces in place and checks the rank inside, then returns the text, so one
        // comparison outside covers every domain under the case's trace.
        std::string got = in_domain(c.dom, [&](auto d) {
            auto m = mat(d, c.a);
            std::size_t rank = m.row_echelon(c.limit);
            EXPECT_EQ(rank, c.rank);
            return text(m);
        });
        EXPECT_EQ(got, c.after);
    }
}

// expected is empty for an empty solution, e.g. a system with no columns and a zero right-hand
// side.
struct SolveCase {
    const char* name;
    Dom dom;
    Rows a;
    Ints b;
    const char* expected;  // the solution, or the error message
};

// In "dependent mod p only", det [[1,2],[3,13]] = 13 - 6 = 7, which is 0 in GF(7), so that system
// has rank 1 there although it is nonsingular over Z.
TEST(Matrix, Solve) {
    const SolveCase cases[] = {
        {"integer unique", Z, {{2, 1}, {1, 1}}, {3, 2}, "1 1"},
        {"integer, rational solution", Z, {{2, 0}, {0, 2}}, {1, 1}, "solution does not lie in the expected domain"},
        {"rational same system", Q, {{2, 0}, {0, 2}}, {1, 1}, "1/2 1/2"},
        {"later component not integral", Z, {{1, 0}, {0, 2}}, {1, 1}, "solution does not lie in the expected domain"},
        {"inconsistent before rank", Z, {{1, 1}, {1, 1}}, {1, 2}, "inconsistent linear system"},
        {"underdetermined", Z, {{1, 1}, {1, 1}}, {1, 1}, "underdetermined system (rank 1)"},
        {"underdetermined, dependent rows", Z, {{1, 1}, {2, 2}}, {1, 2}, "underdetermined system (rank 1)"},
        {"rhs length", Z, {{1, 2}}, {1, 2}, "matrix shape mismatch"},
        {"empty rhs for a row", Q, {{1}}, {}, "matrix shape mismatch"},
        {"prime field", gf(7), {{3}}, {1}, "5"},
        {"prime field 2x2", gf(7), {{3, 1}, {2, 5}}, {1, 0}, "2 2"},
        {"surplus consistent equation", Z, {{1, 0}, {0, 1}, {1, 1}}, {2, 3, 5}, "2 3"},
        {"surplus inconsistent equation", Z, {{1, 0}, {0, 1}, {1, 1}}, {2, 3, 6}, "inconsistent linear system"},
        {"no columns, zero rhs", Z, {{}, {}}, {0, 0}, ""},
        {"no columns, nonzero rhs", Q, {{}, {}}, {0, 1}, "inconsistent linear system"},
        {"no rows", Z, {}, {}, ""},
        {"back-substitution with negative content", Z, {{2, 3, 1}, {4, 1, -2}, {-2, 5, 3}}, {7, 1, 9}, "1 1 2"},
        {"pivot swap needed", Q, {{0, 1}, {1, 0}}, {5, 7}, "7 5"},
        {"GF(2)", gf(2), {{1, 1}, {0, 1}}, {1, 0}, "1 0"},
        {"prime field surplus equation", gf(7), {{1, 0}, {0, 1}, {1, 1}}, {2, 3, 5}, "2 3"},
        {"prime field inconsistent", gf(7), {{1, 0}, {0, 1}, {1, 1}}, {2, 3, 6}, "inconsistent linear system"},
        {"prime field underdetermined", gf(7), {{1, 1}, {2, 2}}, {1, 2}, "underdetermined system (rank 1)"},
        {"prime field, dependent mod p only", gf(7), {{1, 2}, {3, 13}}, {1, 3}, "underdetermined system (rank 1)"},
        {"prime field no columns", gf(7), {{}, {}}, {0, 7}, ""},
        {"prime field no rows", gf(7), {}, {}, ""},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = in_domain(c.dom, [&](auto d) {
            auto m = mat(d, c.a);
            // Solving must leave the matrix unchanged, so a copy taken before the call is compared
            // afterwards.
            auto before = m;
            auto x = m.solve(vec(d, c.b));
            EXPECT_EQ(m, before);
            return text(x);
        });
        EXPECT_EQ(got, c.expected);
    }
}

// No rows but three unknowns gives rank 0 < 3, unlike the 0x0 case in the table, which succeeds
// with an empty solution.
TEST(Matrix, SolveWithoutRowsIsUnderdetermined) {
    IntegerDomain z;
    Matrix<IntegerDomain> m(0, 3, {}, z);
    EXPECT_EQ(text(m.solve({})), "underdetermined system (rank 0)");
}

// Random systems with a known solution: the solver must give it back, and the
// rank-deficient ones must be reported, over every domain.
template <class D>
void check_random_systems(const D& d, std::uint32_t seed) {
    // A draw of 0 from sparse (one value in four) forces a zero entry, so singular matrices turn
    // up among these small sizes.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> entry(-9, 9), size(1, 7), sparse(0, 3);
    for (int round = 0; round < 60; ++round) {
        const std::size_t n = size(rng);
        std::vector<typename D::Element> data, x;
        for (std::size_t k = 0; k < n * n; ++k) data.push_back(elem(d, sparse(rng) == 0 ? 0 : entry(rng)));
        for (std::size_t k = 0; k < n; ++k) x.push_back(elem(d, entry(rng)));
        Matrix<D> a(n, n, data, d);
        Matrix<D> col(n, 1, x, d);
        // b is A·x, taken from the n x 1 product's data, so b always lies in the column space and
        // inconsistent is never the right answer here.
        auto b = a.mul(col).value();
        auto got = a.solve(b.data());
        // The expected outcome follows the rank: at full rank x must come back exactly with a
        // nonzero determinant; otherwise the error names that rank and the determinant is zero.
        if (a.rank() == n) {
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got.value(), x);
            EXPECT_FALSE(d.is_zero(a.determinant().value()));
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), MatrixError::underdetermined(a.rank()));
            EXPECT_TRUE(d.is_zero(a.determinant().value()));
        }
    }
}

// Each domain gets its own seed, so the four runs draw different systems.
TEST(Matrix, SolveRecoversKnownSolutions) {
    check_random_systems(IntegerDomain{}, 1);
    check_random_systems(RationalDomain{}, 2);
    check_random_systems(FiniteField(Integer(7)), 3);
    check_random_systems(FiniteField(Integer(2147483647)), 4);
    // A prime beyond the machine-word path.
    check_random_systems(FiniteField(*Integer::from_decimal("340282366920938463463374607431768211507")), 5);
}

// expected holds the printed value or the error message.
struct ResultCase {
    const char* name;
    Dom dom;
    Rows a;
    const char* expected;
};

// Worked values: the GF(7) case gives 3·5 - 1·2 = 13 ≡ 6, -7 in GF(5) is 3, 0x0 gives the empty
// product 1, and a 2x0 matrix is not square.
TEST(Matrix, Determinant) {
    const ResultCase cases[] = {
        {"2x2", Z, {{1, 2}, {3, 4}}, "-2"},
        {"one exchange", Z, {{0, 1}, {1, 0}}, "-1"},
        {"singular", Z, {{1, 2}, {2, 4}}, "0"},
        {"no pivot in column 0", Z, {{0, 1}, {0, 2}}, "0"},
        {"exact division by previous pivot", Z, {{2, 1, 1}, {1, 3, 2}, {1, 0, 0}}, "-1"},
        {"two exchanges", Z, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, "1"},
        {"prime field", gf(7), {{3, 1}, {2, 5}}, "6"},
        {"prime field, singular mod p", gf(7), {{1, 2}, {3, 13}}, "0"},
        {"GF(2)", gf(2), {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, "0"},
        {"GF(2) unit", gf(2), {{0, 1, 0}, {1, 1, 0}, {1, 0, 1}}, "1"},
        {"rational", Q, {{1, 2}, {3, 4}}, "-2"},
        {"0x0", Z, {}, "1"},
        {"1x1", Z, {{-7}}, "-7"},
        {"1x1 prime field", gf(5), {{-7}}, "3"},
        {"not square", Z, {{1, 2, 3}, {4, 5, 6}}, "matrix shape mismatch"},
        {"no columns", Q, {{}, {}}, "matrix shape mismatch"},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_domain(c.dom, [&](auto d) { return text(mat(d, c.a).determinant()); }), c.expected);
    }
}

// Bareiss against the Leibniz formula, and the integer determinant reduced
// modulo p against the one computed in GF(p).
TEST(Matrix, DeterminantAgreesAcrossMethodsAndDomains) {
    // Sizes stay between 2 and 5, so the Leibniz sum has at most 5! = 120 terms.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> entry(-20, 20), size(2, 5), sparse(0, 2);
    FiniteField f(Integer(101));
    for (int round = 0; round < 80; ++round) {
        const int n = size(rng);
        Rows rows(n, Ints(n));
        for (auto& r : rows)
            for (auto& v : r) v = sparse(rng) == 0 ? 0 : entry(rng);
        // perm starts sorted, so the next_permutation loop visits each of the n! permutations
        // exactly once.
        std::vector<int> perm(n);
        for (int i = 0; i < n; ++i) perm[i] = i;
        Integer leibniz;
        do {
            int inversions = 0;
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j) inversions += perm[i] > perm[j];
            // An odd number of inversions marks an odd permutation and gives the term a minus
            // sign.
            Integer term(inversions % 2 ? -1 : 1);
            for (int i = 0; i < n; ++i) term *= Integer(rows[i][perm[i]]);
            leibniz += term;
        } while (std::next_permutation(perm.begin(), perm.end()));
        Integer det = mat(IntegerDomain{}, rows).determinant().value();
        EXPECT_EQ(det, leibniz);
        EXPECT_EQ(mat(RationalDomain{}, rows).determinant().value(), Rational(det));
        // A determinant is a polynomial in the entries, so the GF(101) determinant must equal the
        // integer determinant reduced mod 101.
        EXPECT_EQ(mat(f, rows).determinant().value(), f.element(det));
    }
}

// In GF(7) the square of [[1,2],[3,4]] is [[7,10],[15,22]] reduced, i.e. [[0,3],[1,1]].
TEST(Matrix, ProductTraceRankTranspose) {
    const ResultCase products[] = {
        {"square", Z, {{1, 2}, {3, 4}}, "[7 10; 15 22]"},
        {"prime field", gf(7), {{1, 2}, {3, 4}}, "[0 3; 1 1]"},
    };
    for (const ResultCase& c : products) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_domain(c.dom, [&](auto d) { return text(mat(d, c.a).mul(mat(d, c.a))); }), c.expected);
    }
    IntegerDomain z;
    auto m23 = mat(z, {{1, 2, 3}, {4, 5, 6}});
    // Unlike add and sub, a product with mismatched shapes returns an error result instead of
    // throwing.
    EXPECT_EQ(text(m23.mul(m23)), "matrix shape mismatch");
    EXPECT_EQ(text(m23.mul(m23.transpose())), "[14 32; 32 77]");
    // Multiplying 2x0 by 0x3 gives a 2x3 matrix of empty sums, that is zeros.
    EXPECT_EQ(text(Matrix<IntegerDomain>(2, 0, {}, z).mul(Matrix<IntegerDomain>(0, 3, {}, z))), "[0 0 0; 0 0 0]");
    EXPECT_EQ(text(Matrix<IntegerDomain>(0, 2, {}, z).mul(m23)), "[0x3]");
    EXPECT_EQ(text(m23.mul(Matrix<IntegerDomain>(3, 0, {}, z))), "[2x0]");

    EXPECT_EQ(text(mat(z, {{1, 2}, {3, 4}}).trace()), "5");
    EXPECT_EQ(text(m23.trace()), "matrix shape mismatch");
    // The trace of a 0x0 matrix is the empty sum 0.
    EXPECT_EQ(text(mat(z, {}).trace()), "0");

    // Each rank is checked over Z, Q and GF(7), and rank must not change the matrix it reads.
    const std::pair<Rows, std::size_t> ranks[] = {
        {{{1, 2}, {2, 4}}, 1}, {{}, 0}, {{{0, 0}, {0, 3}}, 1}, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 2}, {{{}, {}}, 0}};
    for (const auto& [rows, rank] : ranks) {
        for (Dom dom : {Z, Q, gf(7)}) {
            in_domain(dom, [&](auto d) {
                auto m = mat(d, rows);
                auto before = m;
                EXPECT_EQ(m.rank(), rank) << d.name();
                EXPECT_EQ(m, before);
                // The empty string only satisfies in_domain's return type; the checks happen
                // inside the lambda.
                return std::string();
            });
        }
    }

    EXPECT_EQ(text(m23.transpose()), "[1 4; 2 5; 3 6]");
    EXPECT_EQ(text(Matrix<IntegerDomain>(0, 3, {}, z).transpose()), "[3x0]");
}

TEST(Matrix, SumAndDifference) {
    IntegerDomain z;
    auto a = mat(z, {{1, 2}, {3, 4}});
    auto b = mat(z, {{10, 20}, {30, 40}});
    EXPECT_EQ(text(a.add(b)), "[11 22; 33 44]");
    EXPECT_EQ(text(a.sub(b)), "[-9 -18; -27 -36]");
    FiniteField f7(Integer(7));
    // In GF(7), 1 - 3 = -2 ≡ 5.
    EXPECT_EQ(text(mat(f7, {{1, 2}}).sub(mat(f7, {{3, 2}}))), "[5 0]");

    // A shape mismatch in add or sub throws a UserError naming both shapes as rows x columns.
    try {
        a.add(mat(z, {{1, 2, 3}, {4, 5, 6}}));
        FAIL() << "no error";
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "shape mismatch: 2x2 vs 2x3");
    }
    try {
        mat(z, {{1, 2, 3}}).sub(mat(z, {{1}, {2}, {3}}));
        FAIL() << "no error";
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "shape mismatch: 1x3 vs 3x1");
    }
}

// Data of GF(7) and GF(11) must not be combined in the receiver's field.
TEST(Matrix, DifferentPrimeFieldsDoNotMix) {
    // The shapes match, so each UserError here comes from the different fields alone.
    FiniteField f7(Integer(7)), f11(Integer(11));
    auto a = mat(f7, {{1, 2}, {3, 4}});
    auto b = mat(f11, {{1, 2}, {3, 4}});
    EXPECT_THROW(a.add(b), zelk_core::UserError);
    EXPECT_THROW(a.sub(b), zelk_core::UserError);
    EXPECT_THROW(a.mul(b), zelk_core::UserError);
}

// The singular cases fail with the error of solving against the first unit vector e1: (1,0) lies
// outside the column space of [[1,1],[1,1]] but inside that of [[1,0],[0,0]].
TEST(Matrix, Inverse) {
    const ResultCase cases[] = {
        {"integral inverse", Z, {{2, 1}, {1, 1}}, "[1 -1; -1 2]"},
        {"inverse not integral", Z, {{2, 0}, {0, 1}}, "solution does not lie in the expected domain"},
        {"rational inverse", Q, {{2, 0}, {0, 1}}, "[1/2 0; 0 1]"},
        {"prime field inverse", gf(7), {{3, 1}, {2, 5}}, "[2 1; 2 4]"},
        {"singular, e1 outside the column space", Z, {{1, 1}, {1, 1}}, "inconsistent linear system"},
        {"singular, e1 inside the column space", Z, {{1, 0}, {0, 0}}, "underdetermined system (rank 1)"},
        {"0x0", Q, {}, "[0x0]"},
        {"not square", Q, {{1, 2}}, "matrix shape mismatch"},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_domain(c.dom, [&](auto d) { return text(mat(d, c.a).inverse()); }), c.expected);
    }
}

template <class D>
void check_random_inverses(const D& d, std::uint32_t seed) {
    // There is no sparse zeroing here; singular draws are recognized by their zero determinant and
    // must make inverse fail.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> entry(-9, 9), size(1, 6);
    for (int round = 0; round < 30; ++round) {
        const std::size_t n = size(rng);
        std::vector<typename D::Element> data;
        for (std::size_t k = 0; k < n * n; ++k) data.push_back(elem(d, entry(rng)));
        Matrix<D> a(n, n, data, d);
        auto inv = a.inverse();
        if (d.is_zero(a.determinant().value())) {
            EXPECT_FALSE(inv.ok());
            continue;
        }
        ASSERT_TRUE(inv.ok()) << inv.error().message();
        // A nonsingular draw must succeed, and A times its inverse must be exactly the identity.
        EXPECT_EQ(a.mul(inv.value()).value(), Matrix<D>::identity(n, d));
    }
}

TEST(Matrix, InverseTimesMatrixIsIdentity) {
    check_random_inverses(RationalDomain{}, 21);
    check_random_inverses(FiniteField(Integer(13)), 22);
}

}  // namespace

namespace {

// Square systems of eight or more unknowns over Z and Q take the modular
// Cramer route; its answers must be those of elimination.
template <class D>
Matrix<D> random_matrix(const D& d, std::size_t rows, std::size_t cols, std::mt19937& rng, int range = 30) {
    // Over Q each entry gets a denominator from 1 to 12, so the matrices hold true fractions;
    // every other domain takes integers in [-range, range].
    std::uniform_int_distribution<int> entry(-range, range), denom(1, 12);
    std::vector<typename D::Element> data;
    for (std::size_t k = 0; k < rows * cols; ++k) {
        if constexpr (std::is_same_v<D, RationalDomain>) {
            data.push_back(Rational(entry(rng), denom(rng)));
        } else {
            data.push_back(elem(d, entry(rng)));
        }
    }
    return Matrix<D>(rows, cols, std::move(data), d);
}

template <class D>
std::vector<typename D::Element> column(const Matrix<D>& m) {
    // An n x 1 matrix stores just its column, so its data doubles as the vector.
    return std::vector<typename D::Element>(m.data().begin(), m.data().end());
}

TEST(Matrix, LargeSystemsRecoverKnownSolutions) {
    std::mt19937 rng(31);
    // Every size is eight or more, so these square systems take the modular route described above.
    for (std::size_t n : {8, 9, 13, 21}) {
        SCOPED_TRACE(n);
        auto aq = random_matrix(RationalDomain{}, n, n, rng);
        auto xq = random_matrix(RationalDomain{}, n, 1, rng);
        EXPECT_EQ(aq.solve(column(aq.mul(xq).value())).value(), column(xq));

        auto az = random_matrix(IntegerDomain{}, n, n, rng);
        auto xz = random_matrix(IntegerDomain{}, n, 1, rng, 1000);
        EXPECT_EQ(az.solve(column(az.mul(xz).value())).value(), column(xz));
    }
}

// Over Z a random right-hand side almost never gives an integral solution;
// the answer must agree with the rational one either way.
TEST(Matrix, LargeIntegerSystemsAgreeWithRationalOnes) {
    std::mt19937 rng(32);
    for (int round = 0; round < 6; ++round) {
        const std::size_t n = 8 + round;
        // Entry ranges alternate between 3 and 30 from round to round.
        auto a = random_matrix(IntegerDomain{}, n, n, rng, round % 2 ? 3 : 30);
        auto b = random_matrix(IntegerDomain{}, n, 1, rng);
        std::vector<std::vector<Rational>> rows(n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) rows[i].push_back(Rational(a.at(i, j)));
        auto aq = Matrix<RationalDomain>::from_rows(rows, {});
        std::vector<Rational> bq;
        for (const Integer& v : b.data()) bq.push_back(Rational(v));
        auto xq = aq.solve(bq).value();
        auto xz = a.solve(column(b));
        bool integral = std::all_of(xq.begin(), xq.end(), [](const Rational& v) { return v.is_integer(); });
        // Whether the rational solution is integral decides the integer outcome: success with the
        // same values, or not_in_domain.
        ASSERT_EQ(xz.ok(), integral);
        if (integral) {
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(Rational(xz.value()[i]), xq[i]);
        } else {
            EXPECT_EQ(xz.error(), MatrixError::not_in_domain());
        }
    }
}

// Rank-deficient square systems above the modular size: the failure is named
// exactly as elimination names it.
TEST(Matrix, LargeSingularSystems) {
    std::mt19937 rng(33);
    auto check = [&](auto d) {
        using D = decltype(d);
        // mix (10x7) times top (7x10) yields a 10x10 matrix of rank at most 7.
        const std::size_t n = 10, rank = 7;
        auto top = random_matrix(d, rank, n, rng);
        auto mix = random_matrix(d, n, rank, rng, 3);
        auto a = mix.mul(top).value();  // n x n of rank 7 (almost surely)
        ASSERT_EQ(a.rank(), rank);
        auto in_span = a.mul(random_matrix(d, n, 1, rng)).value();
        EXPECT_EQ(a.solve(column(in_span)).error(), MatrixError::underdetermined(rank));
        std::vector<typename D::Element> off = column(in_span);
        // Adding one to the first component moves b off the column space.
        off[0] = d.add(off[0], d.one());
        // b off the column space of a rank-7 matrix (almost surely).
        EXPECT_EQ(a.solve(off).error(), MatrixError::inconsistent());
        EXPECT_FALSE(a.inverse().ok());
        EXPECT_TRUE(d.is_zero(a.determinant().value()));
    };
    check(IntegerDomain{});
    check(RationalDomain{});
    check(FiniteField(Integer(1000003)));
}

// Determinants divisible by the word primes the modular route starts with
// (the largest primes below 2^62): it must skip them, or give way to
// elimination when the matrix looks singular, and still answer exactly.
TEST(Matrix, DeterminantDivisibleByTheFirstWordPrimes) {
    const Integer p1 = *Integer::from_decimal("4611686018427387847");
    const Integer p2 = *Integer::from_decimal("4611686018427387817");
    const Integer p3 = *Integer::from_decimal("4611686018427387787");
    IntegerDomain z;
    // The corners are p1, p1·p2·p3 and 2·p2·p3.
    for (const Integer& corner : {p1, p1 * p2 * p3, p2 * p3 * Integer(2)}) {
        auto a = Matrix<IntegerDomain>::identity(9, z);
        a.at(0, 0) = corner;
        // Extra entries off the diagonal keep the matrix from being diagonal; the assertion below
        // confirms its determinant is still the corner.
        a.at(3, 0) = Integer(5);
        a.at(0, 4) = Integer(-7);
        a.at(8, 2) = Integer(11);
        ASSERT_EQ(a.determinant().value(), corner);
        // Reseeding for every corner gives the same x each time.
        std::mt19937 rng(34);
        auto x = random_matrix(z, 9, 1, rng, 1000);
        EXPECT_EQ(a.solve(column(a.mul(x).value())).value(), column(x));
        // No corner is ±1, so the integer inverse cannot be integral and must fail with
        // not_in_domain, while the rational inverse below must exist.
        EXPECT_EQ(a.inverse().error(), MatrixError::not_in_domain());
        std::vector<std::vector<Rational>> rows(9);
        for (std::size_t i = 0; i < 9; ++i)
            for (std::size_t j = 0; j < 9; ++j) rows[i].push_back(Rational(a.at(i, j)));
        auto aq = Matrix<RationalDomain>::from_rows(rows, {});
        EXPECT_EQ(aq.mul(aq.inverse().value()).value(), Matrix<RationalDomain>::identity(9, {}));
    }
}

TEST(Matrix, LargeInverses) {
    std::mt19937 rng(35);
    for (std::size_t n : {8, 12}) {
        SCOPED_TRACE(n);
        auto aq = random_matrix(RationalDomain{}, n, n, rng);
        EXPECT_EQ(aq.mul(aq.inverse().value()).value(), Matrix<RationalDomain>::identity(n, {}));

        FiniteField f(Integer(2147483647));
        auto af = random_matrix(f, n, n, rng);
        EXPECT_EQ(af.mul(af.inverse().value()).value(), Matrix<FiniteField>::identity(n, f));

        // Unimodular: a product of unit triangular matrices has an integral inverse.
        IntegerDomain z;
        // Both factors have unit diagonals, so det(lower·upper) = 1 and the inverse is integral.
        auto lower = Matrix<IntegerDomain>::identity(n, z), upper = lower;
        std::uniform_int_distribution<int> entry(-3, 3);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) {
                lower.at(i, j) = Integer(entry(rng));
                upper.at(j, i) = Integer(entry(rng));
            }
        auto u = lower.mul(upper).value();
        auto inv = u.inverse();
        ASSERT_TRUE(inv.ok()) << inv.error().message();
        EXPECT_EQ(u.mul(inv.value()).value(), Matrix<IntegerDomain>::identity(n, z));
        u.at(0, 0) = u.at(0, 0) + Integer(1);  // determinant moves off +-1 (or to 0)
        // Once the determinant is no longer ±1, inverse over Z must fail.
        EXPECT_FALSE(u.inverse().ok());
    }
}

}  // namespace

namespace {

// det(L·U) is the product of U's diagonal for unit lower triangular L; a row
// exchange negates it and a dependent row makes it zero. Sizes from eight on
// take the modular route (over Q on the row-scaled matrix).
template <class D>
void check_triangular_products(const D& d, std::initializer_list<std::size_t> sizes, std::mt19937& rng) {
    // lower takes the entries below the diagonal on a unit diagonal and upper the entries on and
    // above it, so the expected determinant is the product of upper's diagonal.
    for (std::size_t n : sizes) {
        SCOPED_TRACE(n);
        auto entries = random_matrix(d, n, n, rng, 1000);
        auto lower = Matrix<D>::identity(n, d), upper = Matrix<D>::zeros(n, n, d);
        auto expected = d.one();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) lower.at(i, j) = entries.at(i, j);
            for (std::size_t j = i; j < n; ++j) upper.at(i, j) = entries.at(i, j);
            // A zero diagonal entry is replaced by 13, so the expected determinant is never zero.
            if (d.is_zero(upper.at(i, i))) upper.at(i, i) = d.cast_u64(13);
            expected = d.mul(expected, upper.at(i, i));
        }
        auto a = lower.mul(upper).value();
        EXPECT_EQ(a.determinant().value(), expected);
        // A single row exchange negates the determinant.
        a.swap_rows(0, n - 1, 0);
        EXPECT_EQ(a.determinant().value(), d.neg(expected));
        // Row 1 becomes 4·row 2 + row 0, a dependent row, so the determinant must be zero; this
        // needs n ≥ 3, which holds for every size used.
        for (std::size_t j = 0; j < n; ++j) a.at(1, j) = d.add(d.mul(a.at(2, j), d.cast_u64(4)), a.at(0, j));
        EXPECT_TRUE(d.is_zero(a.determinant().value()));
    }
}

// The sizes span both sides of eight for each domain, up to 30 over Z.
TEST(Matrix, DeterminantOfTriangularProducts) {
    std::mt19937 rng(36);
    check_triangular_products(RationalDomain{}, {3, 8, 11}, rng);
    check_triangular_products(IntegerDomain{}, {5, 9, 30}, rng);
}

}  // namespace

namespace {

// Small and rectangular rational systems with true fractions (the
// elimination route rather than the modular one).
TEST(Matrix, SmallAndTallRationalSystems) {
    std::mt19937 rng(37);
    // n stays below eight; extra = 3 adds surplus rows for a tall system.
    for (std::size_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        for (std::size_t extra : {0, 3}) {
            auto a = random_matrix(RationalDomain{}, n + extra, n, rng);
            auto x = random_matrix(RationalDomain{}, n, 1, rng);
            auto b = column(a.mul(x).value());
            ASSERT_EQ(a.rank(), n);
            EXPECT_EQ(a.solve(b).value(), column(x));
            // Adding 1/2 to the last entry of b only forces inconsistency when there are surplus
            // rows; a square system of full rank still has a solution.
            b.back() += Rational(1, 2);
            if (extra > 0) {
                EXPECT_EQ(a.solve(b).error(), MatrixError::inconsistent());
            }
        }
        // A random n x (n+1) system is expected to have rank n, leaving one free unknown.
        auto wide = random_matrix(RationalDomain{}, n, n + 1, rng);
        EXPECT_EQ(wide.solve(column(random_matrix(RationalDomain{}, n, 1, rng))).error(),
                  MatrixError::underdetermined(n));
    }
}

}  // namespace

// The plain triple loop, the oracle of the word and multi-modular products.
template <class D>
Matrix<D> plain_product(const Matrix<D>& a, const Matrix<D>& b) {
    // The sums use the domain of a, so both factors are taken to share one domain.
    const D& d = a.domain();
    auto c = Matrix<D>::zeros(a.rows(), b.cols(), d);
    for (std::size_t i = 0; i < a.rows(); ++i)
        for (std::size_t j = 0; j < b.cols(); ++j)
            for (std::size_t k = 0; k < a.cols(); ++k) c.at(i, j) = d.add(c.at(i, j), d.mul(a.at(i, k), b.at(k, j)));
    return c;
}

// Shapes around the switch to the fast routes, one-row and one-column
// factors; entries of a few bits, at the word limits (+-2^63, 2^64 - 1, where
// residues and bounds overflow first) and of 200 bits; fractions with unlike
// denominators per row and column (some of two words); fields below 2^31
// (four unreduced products per reduction near it), the 64-bit word route and
// a large prime.
TEST(Matrix, ProductsAgreeWithThePlainLoop) {
    struct Shape {
        std::size_t m, k, n;
    };
    // The shapes include zero dimensions, a single row or column, and sizes on both sides of the
    // fast routes.
    const Shape shapes[] = {{0, 9, 12}, {12, 9, 0}, {9, 0, 9}, {1, 70, 64}, {64, 70, 1}, {8, 8, 8}, {17, 33, 9}, {40, 40, 40}};
    std::mt19937_64 rng(71);
    // two63 is 2^63; the edge values are 2^63, -2^63, 2^64 - 1 and -(2^63 - 1).
    const Integer two63(std::uint64_t{1} << 63);
    auto pick = [&](int kind) -> Integer {
        const auto small = static_cast<std::int64_t>(rng() % 2001) - 1000;
        switch (kind) {
            case 0: return Integer(small);
            case 1: {
                const Integer edges[] = {two63, -two63, two63 * Integer(2) - Integer(1), -(two63 - Integer(1))};
                return rng() % 3 == 0 ? Integer(small) : edges[rng() % 4];
            }
            default: {
                // The largest kind starts from a 63-bit word and appends three more 64-bit words
                // by multiplying by 2^64, then picks a random sign.
                Integer x(static_cast<std::int64_t>(rng() >> 1));
                for (int w = 0; w < 3; ++w) x = x * (two63 * Integer(2)) + Integer(rng());
                return rng() % 2 ? -x : x;
            }
        }
    };
    for (const Shape& s : shapes) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << s.m << "x" << s.k << "x" << s.n << " kind " << kind);
            std::vector<Integer> a(s.m * s.k), b(s.k * s.n);
            for (Integer& x : a) x = pick(kind);
            for (Integer& x : b) x = pick(kind);
            if (!a.empty()) a[0] = Integer(0);  // zeros skip the updates
            const Matrix<IntegerDomain> za(s.m, s.k, a, {}), zb(s.k, s.n, b, {});
            EXPECT_EQ(za.mul(zb).value(), plain_product(za, zb));

            // With the 200-bit entries, some denominators of two words as well:
            // the scales' lcm and the final gcds then leave one word.
            const Integer wide_den = two63 * Integer(4) + Integer(13);
            // Only for the largest entries, every fourth index (t % 4 == 1) gets a denominator
            // spanning two words.
            auto den = [&](std::size_t t, std::int64_t d) {
                return kind == 2 && t % 4 == 1 ? wide_den * Integer(d) : Integer(d);
            };
            std::vector<Rational> qa, qb;
            for (std::size_t t = 0; t < a.size(); ++t) {
                // a's denominators vary with both the row (t / s.k) and the index (t % 3), b's
                // with the column (t % s.n), so rows and columns scale unlike.
                qa.emplace_back(a[t], den(t, std::int64_t(1 + (t / s.k) % 5 + t % 3)));
            }
            for (std::size_t t = 0; t < b.size(); ++t) qb.emplace_back(b[t], den(t, std::int64_t(1 + (t % s.n) % 7)));
            const Matrix<RationalDomain> ra(s.m, s.k, qa, {}), rb(s.k, s.n, qb, {});
            EXPECT_EQ(ra.mul(rb).value(), plain_product(ra, rb));

            // The same integer entries are reduced into each field, so one draw checks every
            // modulus.
            for (const char* p : {"7", "268435399", "2147483647", "2305843009213693951", "4611686018427388039",
                                  "340282366920938463463374607431768211507"}) {
                SCOPED_TRACE(p);
                const FiniteField f(*Integer::from_decimal(p));
                std::vector<FiniteFieldElement> fa, fb;
                for (const Integer& x : a) fa.push_back(f.element(x));
                for (const Integer& x : b) fb.push_back(f.element(x));
                const Matrix<FiniteField> ma(s.m, s.k, fa, f), mb(s.k, s.n, fb, f);
                EXPECT_EQ(ma.mul(mb).value(), plain_product(ma, mb));
            }
        }
    }
}
