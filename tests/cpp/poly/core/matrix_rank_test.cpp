// Rank-deficient integer and rational systems by the rank profile: the
// answers must be those of the fraction-free elimination (its rank, which
// failure, which solution), also when the profile prime divides a minor.
#include "poly/core/matrix_rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/matrix.hpp"

namespace {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::matrix::Matrix;
using zelk_poly::matrix::MatrixError;
namespace modular = zelk_poly::matrix::modular;

Matrix<IntegerDomain> as_matrix(std::size_t rows, std::size_t cols, std::vector<Integer> t) {
    return Matrix<IntegerDomain>(rows, cols, std::move(t), {});
}

// A x for a column of integers.
std::vector<Integer> times(const Matrix<IntegerDomain>& a, const std::vector<Integer>& x) {
    std::vector<Integer> b(a.rows());
    for (std::size_t i = 0; i < a.rows(); ++i)
        for (std::size_t j = 0; j < a.cols(); ++j) b[i] += a.at(i, j) * x[j];
    return b;
}

TEST(MatrixRank, RankDeficientSystemsAnswerAsElimination) {
    std::mt19937 rng(91);
    struct Shape {
        std::size_t rows, cols, rank;
    };
    const Shape shapes[] = {{40, 40, 40}, {40, 40, 39}, {40, 40, 35}, {60, 60, 59}, {50, 30, 30},
                            {50, 30, 27}, {30, 50, 30}, {30, 50, 24}, {12, 12, 0}, {20, 20, 1}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << " rank " << s.rank);
        // Rank r from r independent rows and combinations of them.
        std::uniform_int_distribution<int> top(-100, 100), mix(-3, 3);
        std::vector<Integer> t(s.rows * s.cols);
        std::vector<std::size_t> order(s.rows);
        for (std::size_t i = 0; i < s.rows; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i = 0; i < s.rows; ++i) {
            const std::size_t row = order[i];
            if (i < s.rank) {
                for (std::size_t j = 0; j < s.cols; ++j) t[row * s.cols + j] = Integer(top(rng));
                continue;
            }
            for (std::size_t u = 0; u < s.rank; ++u) {
                const Integer c(mix(rng));
                for (std::size_t j = 0; j < s.cols; ++j) t[row * s.cols + j] += c * t[order[u] * s.cols + j];
            }
        }
        const auto a = as_matrix(s.rows, s.cols, t);
        ASSERT_EQ(a.rank(), s.rank);
        EXPECT_EQ(modular::rank(s.rows, s.cols, t), s.rank);
        if (s.rows == s.cols) {
            EXPECT_EQ(a.determinant().value().is_zero(), s.rank < s.rows);
        }

        std::uniform_int_distribution<int> small(-20, 20);
        std::vector<Integer> x(s.cols);
        for (Integer& v : x) v = Integer(small(rng));
        std::vector<Integer> b = times(a, x);
        auto solved = a.solve(b);
        if (s.rank < s.cols) {
            EXPECT_EQ(solved.error(), MatrixError::underdetermined(s.rank));
        } else {
            EXPECT_EQ(solved.value(), x);
        }
        if (s.rank < s.rows) {
            // Off the column space: only some row combinations see it.
            b[order[s.rows - 1]] += Integer(1);
            EXPECT_EQ(a.solve(b).error(), MatrixError::inconsistent());
        }
        // The same over Q with rows scaled by fractions.
        std::vector<Rational> q(t.size());
        for (std::size_t i = 0; i < s.rows; ++i)
            for (std::size_t j = 0; j < s.cols; ++j) q[i * s.cols + j] = Rational(t[i * s.cols + j], Integer(i % 7 + 1));
        const Matrix<RationalDomain> aq(s.rows, s.cols, q, {});
        EXPECT_EQ(aq.rank(), s.rank);
        if (s.rows == s.cols) {
            EXPECT_EQ(aq.determinant().value().is_zero(), s.rank < s.rows);
            if (s.rank < s.rows) {
                EXPECT_FALSE(aq.inverse().ok());
            }
        }
    }
}

// The profile primes are the largest below 2^31; a corner that is one of
// them, or the product of the first two, hides a pivot modulo that prime.
TEST(MatrixRank, PrimeDividingAMinorIsPassedOver) {
    auto primes = zelk_domain::modular::PrimeStream::descending(zelk_domain::modular::kWordField32Limit);
    const std::int64_t p1 = static_cast<std::int64_t>(*primes.next());
    const std::int64_t p2 = static_cast<std::int64_t>(*primes.next());
    for (std::int64_t corner : {p1, p1 * p2}) {
        SCOPED_TRACE(corner);
        const std::size_t n = 12;
        std::vector<Integer> t(n * n);
        for (std::size_t i = 0; i < n; ++i) t[i * n + i] = Integer(1);
        t[0] = Integer(corner);
        t[1 * n + 0] = Integer(3);  // below the corner: rows stay independent
        const auto a = as_matrix(n, n, t);
        EXPECT_EQ(a.rank(), n);
        std::vector<Integer> x(n);
        for (std::size_t j = 0; j < n; ++j) x[j] = Integer(static_cast<std::int64_t>(j) - 5);
        // A tall system (a zero row appended) takes the profile route.
        std::vector<Integer> tall = t;
        tall.resize((n + 1) * n);
        const auto at = as_matrix(n + 1, n, tall);
        EXPECT_EQ(at.rank(), n);
        EXPECT_EQ(at.solve(times(at, x)).value(), x);
        std::optional<modular::Profiled> p = modular::solve_by_profile(n, n, false, t);
        if (p) {
            EXPECT_EQ(p->rank, n);  // declined is fine too: then the caller certifies
        }
    }
}

TEST(MatrixRank, LiftingPastItsBudgetDeclines) {
    std::mt19937 rng(92);
    const std::size_t n = 20;
    std::uniform_int_distribution<int> top(-100, 100);
    std::vector<Integer> t(n * n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        for (std::size_t j = 0; j < n; ++j) t[i * n + j] = Integer(top(rng));
    for (std::size_t j = 0; j < n; ++j) t[(n - 1) * n + j] = t[j] + t[n + j];  // rank n - 1
    EXPECT_FALSE(modular::solve_by_profile(n, n, false, t, 1024).has_value());
    EXPECT_FALSE(modular::proved_singular(n, t, 1024));
    std::optional<modular::Profiled> p = modular::solve_by_profile(n, n, false, t);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->rank, n - 1);
    EXPECT_TRUE(modular::proved_singular(n, t));
}

}  // namespace
