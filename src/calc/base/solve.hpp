#pragma once
// Square linear systems given as machine integers, solved exactly over Z or Q,
// and linear Diophantine equations a*x + b*y = c. Results are exact at any
// size: a solution of a 64-bit system need not fit in 64 bits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/core/matrix.hpp"

namespace zelk_calc::solve {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// Why a system given as lists has no unique solution. The message is the
// whole text shown to the user.
class SolveError {
public:
    enum class Kind : std::uint8_t {
        Empty,            // "empty system"
        CountMismatch,    // "number of equations must match number of unknowns"
        Inconsistent,     // "inconsistent system"
        Underdetermined,  // "underdetermined system (rank {})"
        NotInDomain,      // "solution does not lie in the expected domain"
        Message,          // a text of its own
    };

    static SolveError empty() { return SolveError(Kind::Empty); }
    static SolveError count_mismatch() { return SolveError(Kind::CountMismatch); }
    static SolveError inconsistent() { return SolveError(Kind::Inconsistent); }
    static SolveError underdetermined(std::size_t rank) { return SolveError(Kind::Underdetermined, rank); }
    static SolveError not_in_domain() { return SolveError(Kind::NotInDomain); }
    static SolveError message_text(std::string text) { return SolveError(Kind::Message, 0, std::move(text)); }
    // The solver's failure in the terms of these functions.
    static SolveError from_matrix_error(const zelk_poly::matrix::MatrixError& e);

    Kind kind() const { return kind_; }
    std::size_t rank() const { return rank_; }
    std::string message() const;

    friend bool operator==(const SolveError&, const SolveError&) = default;

private:
    explicit SolveError(Kind kind, std::size_t rank = 0, std::string text = {})
        : kind_(kind), rank_(rank), text_(std::move(text)) {}
    Kind kind_;
    std::size_t rank_;
    std::string text_;
};

template <class T>
using SolveResult = std::variant<std::vector<T>, SolveError>;

// x with a x = b for the n x n system a (n = len(a) >= 1). Checks in order:
// Empty (a, then b), CountMismatch (len b, then each row's length), then the
// solver's failures. Over Z a non-integral solution is NotInDomain.
SolveResult<Integer> solve_linear_integer(const std::vector<std::vector<std::int64_t>>& a,
                                          const std::vector<std::int64_t>& b);
SolveResult<Rational> solve_linear_rational(const std::vector<std::vector<std::int64_t>>& a,
                                            const std::vector<std::int64_t>& b);

// (g, x, y) with a*x + b*y = g, |g| = gcd(|a|, |b|), by the plain Euclidean
// recurrence with truncated quotients. The sign of g is the recurrence's, not
// normalised: (4, -6) gives g = -2. a and b not both zero.
struct ExtendedGcd {
    Integer g, x, y;
};
ExtendedGcd extended_gcd_i64(std::int64_t a, std::int64_t b);

// One solution and the homogeneous direction: every solution is
// particular + k * direction.
struct DiophantineSolution {
    std::pair<Integer, Integer> particular;
    std::pair<Integer, Integer> direction;
};

// a*x + b*y = c in integers; nothing when there is none. a = b = 0 with c = 0
// gives (0, 0) and the direction (1, 0). Otherwise, with (g, x0, y0) from
// extended_gcd_i64 and k = c / g: (x0 k, y0 k) and (b / g, -(a / g)), exact.
std::optional<DiophantineSolution> solve_diophantine(std::int64_t a, std::int64_t b, std::int64_t c);

}  // namespace zelk_calc::solve
