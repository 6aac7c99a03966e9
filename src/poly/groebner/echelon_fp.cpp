/*
 * Brings a sparse GF(p) matrix to echelon form in two passes. After sorting, the first row leading
 * each column becomes that column's pivot and is made monic. Every other row is then top-reduced
 * by pivots until it empties or leads an unclaimed column, which it claims. Empty rows are dropped
 * at the end.
 */
#include "poly/groebner/echelon_fp.hpp"

#include <algorithm>
#include <limits>

namespace zelk_poly::groebner::f4 {

void sort_rows(std::vector<FpRow>& rows) {
    std::sort(rows.begin(), rows.end(), [](const FpRow& a, const FpRow& b) {
        // Empty rows sort last. Ties on the leading column go to the row with fewer entries, so
        // the sparsest row becomes the pivot.
        if (a.empty() || b.empty()) return !a.empty() && b.empty();
        if (a.front().second != b.front().second) return a.front().second < b.front().second;
        return a.size() < b.size();
    });
}

void echelonize_fp(std::vector<FpRow>& rows, std::size_t ncols, std::int64_t p) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    if (rows.size() > 1) sort_rows(rows);
    std::vector<std::size_t> pivot(ncols, none);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FpRow& r = rows[i];
        if (r.empty()) continue;
        const std::size_t c = r.front().second;
        ZELK_ASSERT(c < ncols, "index out of range");
        // A later row with a taken column waits for the second pass.
        if (pivot[c] != none) continue;
        pivot[c] = i;
        make_row_monic(r, p);
    }
    FpRow scratch;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].empty() || pivot[rows[i].front().second] == i) continue;
        FpRow row = std::move(rows[i]);
        while (!row.empty()) {
            const std::size_t c = row.front().second;
            ZELK_ASSERT(c < ncols, "index out of range");
            if (pivot[c] == none) {
                make_row_monic(row, p);
                pivot[c] = i;
                break;
            }
            // The leading entries cancel and the next column leads. A row that claims a column
            // here becomes the pivot for the rows after it.
            sub_scaled_fp(row, rows[pivot[c]], row.front().first, p, scratch);
        }
        rows[i] = std::move(row);
    }
    std::erase_if(rows, [](const FpRow& r) { return r.empty(); });
}

}  // namespace zelk_poly::groebner::f4
