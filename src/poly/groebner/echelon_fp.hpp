#pragma once
// Row echelon form of a sparse matrix over GF(p), p < 2^31, in place: rows
// monic, leading columns distinct, zero rows removed; top reduction only.
#include <cstdint>
#include <utility>
#include <vector>

#include "poly/groebner/fp_poly.hpp"

namespace zelk_poly::groebner::f4 {

// (coefficient, column), strictly ascending by column.
using FpRow = std::vector<std::pair<std::int64_t, std::size_t>>;

// Nonzero rows first, by leading column, then by entry count; not stable.
void sort_rows(std::vector<FpRow>& rows);

// row := row - c * pivot with both leading entries left out (they cancel).
inline void sub_scaled_fp(FpRow& row, const FpRow& pivot, std::int64_t c, std::int64_t p, FpRow& scratch) {
    sub_scaled_row(row, pivot, c, p, scratch);
}

// Every column index is below ncols; the row space is unchanged.
void echelonize_fp(std::vector<FpRow>& rows, std::size_t ncols, std::int64_t p);

}  // namespace zelk_poly::groebner::f4
