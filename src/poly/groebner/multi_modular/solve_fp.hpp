#pragma once
// A sparse linear system modulo a word prime in reduced row echelon form:
// the solution with every free column 0, or nothing when it is inconsistent.
// The correction solve of the p-adic lifting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "poly/groebner/echelon_fp.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::groebner::f4::FpRow;

// Row entries (value in [1, p-1], column), columns strictly ascending;
// columns 0..n-1 are the unknowns, column n the right-hand side. p < 2^31.
// The rows are consumed. The result depends only on the row space.
std::optional<std::vector<std::int64_t>> solve_fp(std::vector<FpRow> rows, std::size_t n, std::int64_t p);

}  // namespace zelk_poly::groebner::multi_modular
