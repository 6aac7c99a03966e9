/*
 * Solves square linear systems given as 64-bit integer lists exactly over Z or Q, and solves
 * two-variable linear Diophantine equations with big integers. Both public linear solvers go
 * through solve_square, which runs check_square, copies every entry into the domain's element
 * type, builds a Matrix and solves it, translating any MatrixError through from_matrix_error.
 * solve_diophantine builds its answer from the Bézout coefficients that extended_gcd_i64 returns.
 */
#include "calc/base/solve.hpp"

#include "core/error.hpp"

namespace zelk_calc::solve {

namespace {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_poly::matrix::Matrix;

// The checks shared by both functions; nothing when the system is square.
std::optional<SolveError> check_square(const std::vector<std::vector<std::int64_t>>& a,
                                       const std::vector<std::int64_t>& b) {
    // Emptiness is tested before any size comparison, so a non-empty a with an empty b reports
    // Empty, not CountMismatch.
    if (a.empty() || b.empty()) return SolveError::empty();
    if (b.size() != a.size()) return SolveError::count_mismatch();
    for (const auto& row : a) {
        // Every row needs exactly n entries to make the system n x n: {{1,2},{3}} with b of length
        // 2 fails here at the second row.
        if (row.size() != a.size()) return SolveError::count_mismatch();
    }
    return std::nullopt;
}

template <class D>
SolveResult<typename D::Element> solve_square(const std::vector<std::vector<std::int64_t>>& a,
                                              const std::vector<std::int64_t>& b) {
    using Element = typename D::Element;
    if (auto error = check_square(a, b)) return *error;
    std::vector<std::vector<Element>> rows;
    rows.reserve(a.size());
    for (const auto& row : a) rows.emplace_back(row.begin(), row.end());
    const std::vector<Element> rhs(b.begin(), b.end());
    auto x = Matrix<D>::from_rows(rows, D{}).solve(rhs);
    // The solver's error kinds map one to one onto SolveError kinds, apart from RhsNotColumn,
    // which becomes a Message.
    if (!x) return SolveError::from_matrix_error(x.error());
    return std::move(x).value();
}

}  // namespace

SolveError SolveError::from_matrix_error(const zelk_poly::matrix::MatrixError& e) {
    using K = zelk_poly::matrix::MatrixError::Kind;
    switch (e.kind()) {
        case K::ShapeMismatch: return count_mismatch();
        case K::RhsNotColumn: return message_text("right-hand side is not a vector");
        case K::Inconsistent: return inconsistent();
        case K::Underdetermined: return underdetermined(e.rank());
        case K::NotInDomain: return not_in_domain();
    }
    // Reached only when kind() holds a value outside the cases listed above.
    zelk_core::panic("unknown matrix error kind");
}

std::string SolveError::message() const {
    switch (kind_) {
        case Kind::Empty: return "empty system";
        case Kind::CountMismatch: return "number of equations must match number of unknowns";
        case Kind::Inconsistent: return "inconsistent system";
        case Kind::Underdetermined: return "underdetermined system (rank " + std::to_string(rank_) + ")";
        case Kind::NotInDomain: return "solution does not lie in the expected domain";
        case Kind::Message: return text_;
    }
    zelk_core::panic("unknown solve error kind");
}

SolveResult<Integer> solve_linear_integer(const std::vector<std::vector<std::int64_t>>& a,
                                          const std::vector<std::int64_t>& b) {
    return solve_square<IntegerDomain>(a, b);
}

SolveResult<Rational> solve_linear_rational(const std::vector<std::vector<std::int64_t>>& a,
                                            const std::vector<std::int64_t>& b) {
    return solve_square<RationalDomain>(a, b);
}

ExtendedGcd extended_gcd_i64(std::int64_t a, std::int64_t b) {
    ZELK_ASSERT(a != 0 || b != 0, "extended gcd of 0 and 0");
    // Big integers: the quotient -2^63 / -1 has no 64-bit value.
    Integer r0(a), r1(b), s0(1), s1(0), t0(0), t1(1);
    // Keeps r = a*s + b*t for both pairs of rows. For (4, -6), truncated quotients 0, -1 and -2
    // end with r0 = -2, s0 = 1 and t0 = 1, and 4*1 - 6*1 = -2.
    while (!r1.is_zero()) {
        auto [q, r] = r0.div_rem(r1);
        Integer s = s0 - q * s1;
        Integer t = t0 - q * t1;
        r0 = std::move(r1);
        r1 = std::move(r);
        s0 = std::move(s1);
        s1 = std::move(s);
        t0 = std::move(t1);
        t1 = std::move(t);
    }
    return {std::move(r0), std::move(s0), std::move(t0)};
}

std::optional<DiophantineSolution> solve_diophantine(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (a == 0 && b == 0) {
        // With both coefficients zero, the left side is 0 for every pair, so only c = 0 has
        // solutions.
        if (c != 0) return std::nullopt;
        return DiophantineSolution{{Integer(0), Integer(0)}, {Integer(1), Integer(0)}};
    }
    auto [g, x0, y0] = extended_gcd_i64(a, b);
    auto [k, rem] = Integer(c).div_rem(g);
    // A nonzero remainder means g does not divide c, so no integer pair can reach c.
    if (!rem.is_zero()) return std::nullopt;
    // For 4x - 6y = 10: g = -2 and k = -5 give (-5, -5), and the direction (3, 2) satisfies 4*3 -
    // 6*2 = 0.
    return DiophantineSolution{{x0 * k, y0 * k}, {Integer(b) / g, -(Integer(a) / g)}};
}

}  // namespace zelk_calc::solve
