#pragma once
// Rank-deficient integer systems at the cost of full-rank ones. The rank
// profile modulo one word prime (rank r, r independent rows R and columns C)
// gives a minor A[R, C] that is nonsingular modulo p, so over Q; p-adic
// lifting on it writes every other column (and b) in terms of the columns
// C, and an exact product checks each on all rows. A column that checks lies
// in their span for certain; once every column outside C does, the rank is
// r, and b lies in the column space exactly when it checks. A prime that
// divides every larger minor shows a rank too small: a column then fails,
// and a second prime decides. Cost: two eliminations modulo p, one lifting
// on the r x r minor with a right-hand side per column outside C, and the
// check; no fraction-free elimination whose entries grow.
#include <cstddef>
#include <optional>
#include <vector>

#include "domain/integer.hpp"
#include "poly/core/matrix_modular.hpp"

namespace zelk_poly::matrix::modular {

struct Profiled {
    std::size_t rank = 0;           // of A over Q, exact
    bool consistent = true;         // b lies in the column space of A; true without b
    Integer det;                    // a unique solution x = numerators / det,
    std::vector<Integer> numerators;  // filled when consistent and rank == cols
};

// Columns outside C beyond this many (and a quarter of the rank) cost more
// lifting than the multi-modular routes: declined.
inline constexpr std::size_t kProfileMaxNullity = 8;

// A alone (`rhs` false, table rows x cols) or A x = b (table [A | b], rows x
// (cols + 1)) over Q. Nothing when the lifting declines (memory budget), the
// nullity passes max(kProfileMaxNullity, rank / 4), or two primes miss.
std::optional<Profiled> solve_by_profile(std::size_t rows, std::size_t cols, bool rhs,
                                         const std::vector<Integer>& table,
                                         std::size_t padic_budget = kPadicMemoryBudget);

// Whether the n x n table is proved singular by a kernel vector checked
// exactly: one column outside C is enough, whatever the nullity. False when
// no proof was found (the caller then takes another route).
bool proved_singular(std::size_t n, const std::vector<Integer>& table,
                     std::size_t padic_budget = kPadicMemoryBudget);

}  // namespace zelk_poly::matrix::modular
