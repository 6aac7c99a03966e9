/*
 * Solves a sparse linear system modulo p by Gauss-Jordan elimination on rows of (value, column)
 * pairs. Rows that open a new leading column become monic pivots, and the other rows are reduced
 * until they vanish or open a column of their own. A pivot in the right-hand-side column n means 0
 * equals a nonzero value, so there is no solution. merge_full then clears every pivot column from
 * all other rows.
 */
#include "poly/groebner/multi_modular/solve_fp.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "poly/groebner/fp_poly.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::groebner::f4::reduce_fp;

namespace {

constexpr std::size_t kNoPivot = std::numeric_limits<std::size_t>::max();

// row := row - g * pivot over every column, the pivot's leading one included.
void merge_full(FpRow& row, const FpRow& pivot, std::int64_t g, std::int64_t p, FpRow& scratch) {
    scratch.clear();
    scratch.reserve(row.size() + pivot.size());
    std::size_t i = 0, j = 0;
    while (i < row.size() || j < pivot.size()) {
        if (j == pivot.size() || (i < row.size() && row[i].second < pivot[j].second)) {
            scratch.push_back(row[i++]);
            continue;
        }
        const std::size_t col = pivot[j].second;
        std::int64_t d = -g * pivot[j].first;
        if (i < row.size() && row[i].second == col) d += row[i++].first;
        ++j;
        d = reduce_fp(d, p);
        if (d != 0) scratch.emplace_back(d, col);
    }
    std::swap(row, scratch);
}

}  // namespace

std::optional<std::vector<std::int64_t>> solve_fp(std::vector<FpRow> rows, std::size_t n, std::int64_t p) {
    zelk_poly::groebner::f4::sort_rows(rows);
    std::vector<std::size_t> pivot(n + 1, kNoPivot);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        FpRow& row = rows[r];
        if (row.empty() || pivot[row.front().second] != kNoPivot) continue;
        pivot[row.front().second] = r;
        zelk_poly::groebner::f4::make_row_monic(row, p);
    }
    FpRow scratch;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        FpRow& row = rows[r];
        if (row.empty() || pivot[row.front().second] == r) continue;
        while (!row.empty()) {
            const std::size_t c = row.front().second;
            // An unclaimed leading column makes this row its pivot; otherwise a multiple of the
            // pivot is subtracted and the new front is read.
            if (pivot[c] == kNoPivot) {
                zelk_poly::groebner::f4::make_row_monic(row, p);
                pivot[c] = r;
                break;
            }
            zelk_poly::groebner::f4::sub_scaled_row(row, rows[pivot[c]], row.front().first, p, scratch);
        }
    }
    std::erase_if(rows, [](const FpRow& row) { return row.empty(); });

    std::fill(pivot.begin(), pivot.end(), kNoPivot);
    for (std::size_t r = 0; r < rows.size(); ++r) pivot[rows[r].front().second] = r;
    if (pivot[n] != kNoPivot) return std::nullopt;

    for (std::size_t i = 0; i < n; ++i) {
        if (pivot[i] == kNoPivot) continue;
        const FpRow pi = rows[pivot[i]];
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r == pivot[i]) continue;
            for (const auto& [h, col] : rows[r]) {
                if (col == i) {
                    merge_full(rows[r], pi, h, p, scratch);
                    break;
                }
                // Columns ascend, so past i the row has no entry in column i.
                if (col > i) break;
            }
        }
    }

    std::vector<std::int64_t> x(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (pivot[i] == kNoPivot) continue;
        const FpRow& row = rows[pivot[i]];
        // With free columns set to 0, x_i is the row's right-hand-side entry, or 0 when the row
        // has none.
        if (row.back().second == n) x[i] = row.back().first;
    }
    return x;
}

}  // namespace zelk_poly::groebner::multi_modular
