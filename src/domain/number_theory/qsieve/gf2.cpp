// Dependencies over GF(2) among the quadratic sieve's relations: the dense
// elimination on bit rows, and the structured elimination that shrinks a
// large sparse matrix before it.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/number_theory/qsieve.hpp"

namespace zelk_domain::number_theory::factor {

namespace qs {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

bool for_each_dependency(const std::vector<std::vector<u32>>& rows, u32 ncols,
                         const std::function<bool(const std::vector<u32>&)>& found) {
    // Rows are added one at a time, each reduced by the pivot rows before it
    // at its lowest column, a word scan and a count of trailing zeros per
    // step: a row left without columns is a dependency, its history the set.
    // A row's history only holds rows up to itself, so a pivot's is XORed
    // up to its own word. (Column by column, a scan of every row per pivot
    // was costly even on a 170 x 110 matrix of the sieve's smallest sizes.)
    const std::size_t n = rows.size();
    const std::size_t cw = (ncols + 63) / 64, rw = (n + 63) / 64, w = cw + rw;
    std::vector<u64> mat(n * w, 0);
    std::vector<u32> pivot(ncols, UINT32_MAX);
    std::vector<u32> dep;
    for (std::size_t r = 0; r < n; ++r) {
        u64* row = &mat[r * w];
        for (u32 c : rows[r]) row[c / 64] ^= u64{1} << (c % 64);
        row[cw + r / 64] |= u64{1} << (r % 64);
        std::size_t k = 0;
        for (;;) {
            while (k < cw && row[k] == 0) ++k;
            if (k == cw) break;
            const std::size_t c = 64 * k + static_cast<std::size_t>(__builtin_ctzll(row[k]));
            const u32 p = pivot[c];
            if (p == UINT32_MAX) {
                pivot[c] = static_cast<u32>(r);
                break;
            }
            const u64* prow = &mat[p * w];
            for (std::size_t j = k; j < cw; ++j) row[j] ^= prow[j];
            for (std::size_t j = cw; j <= cw + p / 64; ++j) row[j] ^= prow[j];
        }
        if (k == cw) {
            dep.clear();
            for (std::size_t j = 0; j <= r / 64; ++j)
                for (u64 bits = row[cw + j]; bits != 0; bits &= bits - 1)
                    dep.push_back(static_cast<u32>(64 * j + static_cast<std::size_t>(__builtin_ctzll(bits))));
            if (found(dep)) return true;
        }
        if (r % 64 == 63) zelk_core::interrupt::poll_now();
    }
    return false;
}

std::vector<std::vector<u32>> dependencies_dense(const std::vector<std::vector<u32>>& rows, u32 ncols) {
    std::vector<std::vector<u32>> deps;
    for_each_dependency(rows, ncols, [&](const std::vector<u32>& d) {
        deps.push_back(d);
        return false;
    });
    return deps;
}

namespace {

// Rows of the structured elimination: the current columns of each row and
// the input rows it is the sum of, both sorted; the rows of each column
// (with stale entries, filtered when the column is eliminated).
class Structured {
public:
    Structured(const std::vector<std::vector<u32>>& rows, u32 ncols)
        : cols_(rows), hist_(rows.size()), alive_(rows.size(), 1), weight_(ncols, 0), col_rows_(ncols) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            hist_[r] = {static_cast<u32>(r)};
            for (u32 c : rows[r]) {
                ++weight_[c];
                col_rows_[c].push_back(static_cast<u32>(r));
            }
        }
    }

    // Eliminates the columns of at most max_weight rows, lightest first,
    // while the row that clears a column stays short.
    void reduce() {
        for (u32 w = 1; w <= kMaxWeight; ++w) {
            for (bool changed = true; changed;) {
                changed = false;
                for (u32 c = 0; c < weight_.size(); ++c) {
                    if (weight_[c] == 0 || weight_[c] > w) continue;
                    if (eliminate(c)) changed = true;
                }
                zelk_core::interrupt::poll_now();
            }
        }
    }

    // Dependencies of the rows left, by the dense elimination, as sets of input rows.
    std::vector<std::vector<u32>> solve() const {
        std::vector<u32> col_id(weight_.size(), UINT32_MAX);
        u32 ncols = 0;
        for (u32 c = 0; c < weight_.size(); ++c)
            if (weight_[c] > 0) col_id[c] = ncols++;
        std::vector<u32> live;
        std::vector<std::vector<u32>> small;
        for (u32 r = 0; r < cols_.size(); ++r) {
            if (!alive_[r]) continue;
            live.push_back(r);
            std::vector<u32>& row = small.emplace_back();
            for (u32 c : cols_[r]) row.push_back(col_id[c]);
        }
        std::vector<std::vector<u32>> deps;
        std::vector<char> in(cols_.size(), 0);
        for (const auto& d : dependencies_dense(small, ncols)) {
            for (u32 k : d)
                for (u32 r : hist_[live[k]]) in[r] ^= 1;
            std::vector<u32>& out = deps.emplace_back();
            for (u32 r = 0; r < in.size(); ++r)
                if (in[r]) {
                    out.push_back(r);
                    in[r] = 0;
                }
        }
        return deps;
    }

private:
    // Weights up to this are eliminated, with pivot rows of at most kMaxPivot
    // columns; beyond, merging fills the rows faster than it shrinks the
    // dense remainder (bench/numbers/ntheory.py, semiprime rows from 60
    // digits).
    static constexpr u32 kMaxWeight = 20;
    static constexpr std::size_t kMaxPivot = 64;

    bool eliminate(u32 c) {
        std::vector<u32>& list = col_rows_[c];
        // A row that lost c and gained it back is listed twice.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        std::erase_if(list, [&](u32 r) { return !alive_[r] || !std::binary_search(cols_[r].begin(), cols_[r].end(), c); });
        // A row alone in its column is in no dependency.
        if (list.size() == 1) {
            kill(list[0]);
            list.clear();
            return true;
        }
        u32 piv = list[0];
        for (u32 r : list)
            if (cols_[r].size() < cols_[piv].size()) piv = r;
        if (list.size() > 2 && cols_[piv].size() > kMaxPivot) return false;
        // Adding the pivot row to the others clears c there; the pivot row
        // itself then holds c alone and is in no dependency.
        const std::vector<u32> rows = list;
        for (u32 r : rows)
            if (r != piv) add_row(r, piv);
        kill(piv);
        list.clear();
        return true;
    }

    void kill(u32 r) {
        alive_[r] = 0;
        for (u32 c : cols_[r]) --weight_[c];
        cols_[r] = {};
        hist_[r] = {};
    }

    // Row r += row p: symmetric differences of the columns and the histories.
    void add_row(u32 r, u32 p) {
        const std::vector<u32>& a = cols_[r];
        const std::vector<u32>& b = cols_[p];
        std::vector<u32> out;
        out.reserve(a.size() + b.size());
        std::size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
            if (j == b.size() || (i < a.size() && a[i] < b[j])) {
                out.push_back(a[i++]);
            } else if (i == a.size() || b[j] < a[i]) {
                ++weight_[b[j]];
                col_rows_[b[j]].push_back(r);
                out.push_back(b[j++]);
            } else {
                --weight_[a[i]];
                ++i;
                ++j;
            }
        }
        cols_[r] = std::move(out);
        std::vector<u32> h;
        std::set_symmetric_difference(hist_[r].begin(), hist_[r].end(), hist_[p].begin(), hist_[p].end(),
                                      std::back_inserter(h));
        hist_[r] = std::move(h);
    }

    std::vector<std::vector<u32>> cols_, hist_;
    std::vector<char> alive_;
    std::vector<u32> weight_;
    std::vector<std::vector<u32>> col_rows_;
};

}  // namespace

std::vector<std::vector<u32>> dependencies(const std::vector<std::vector<u32>>& rows, u32 ncols) {
    Structured m(rows, ncols);
    m.reduce();
    return m.solve();
}

}  // namespace qs

}  // namespace zelk_domain::number_theory::factor
