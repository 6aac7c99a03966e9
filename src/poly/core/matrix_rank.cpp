#include "poly/core/matrix_rank.hpp"

#include <algorithm>
#include <cstdint>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field32.hpp"

namespace zelk_poly::matrix::modular {

namespace {

// Primes just below 2^31 take the elimination's unreduced 32-bit rows and
// almost never divide a minor that is not zero.
std::uint64_t profile_prime(std::size_t index) {
    zelk_domain::modular::PrimeStream primes =
        zelk_domain::modular::PrimeStream::descending(zelk_domain::modular::kWordField32Limit);
    std::uint64_t p = *primes.next();
    for (std::size_t i = 0; i < index; ++i) p = *primes.next();
    return p;
}

struct RankProfile {
    std::size_t rank = 0;
    std::vector<std::size_t> rows, cols;  // increasing
};

// The leading columns of the first `rank` rows of an echelon form.
std::vector<std::size_t> leading_columns(const std::vector<std::uint64_t>& m, std::size_t rank, std::size_t cols) {
    std::vector<std::size_t> out;
    out.reserve(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        std::size_t j = 0;
        while (j < cols && m[i * cols + j] == 0) ++j;
        ZELK_ASSERT(j < cols, "echelon row has a pivot");
        out.push_back(j);
    }
    return out;
}

// The residues modulo p of the first `cols` columns of a rows x width
// table, transposed when `transpose`.
std::vector<std::uint64_t> residues(std::size_t rows, std::size_t cols, std::size_t width,
                                    const std::vector<Integer>& table, const WordField& f, bool transpose) {
    std::vector<std::uint64_t> m(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(cols / 64 + 1, 4096)));
        for (std::size_t j = 0; j < cols; ++j) {
            m[transpose ? j * rows + i : i * cols + j] = f.from_integer(table[i * width + j]);
        }
    }
    return m;
}

// Rank and independent columns of A modulo p (the pivot columns of A).
RankProfile rank_profile(std::size_t rows, std::size_t cols, std::size_t width, const std::vector<Integer>& table,
                         std::uint64_t p) {
    const WordField f(p);
    std::vector<std::uint64_t> m = residues(rows, cols, width, table, f, false);
    RankProfile out;
    out.rank = gauss_jordan(f, rows, cols, cols, m.data(), false);
    out.cols = leading_columns(m, out.rank, cols);
    return out;
}

// Independent rows of A modulo p (the pivot columns of A^T); a full column
// rank needs none, so they come apart.
void add_rows(RankProfile& pr, std::size_t rows, std::size_t cols, std::size_t width,
              const std::vector<Integer>& table, std::uint64_t p) {
    const WordField f(p);
    std::vector<std::uint64_t> t = residues(rows, cols, width, table, f, true);
    const std::size_t rank_t = gauss_jordan(f, cols, rows, rows, t.data(), false);
    ZELK_ASSERT(rank_t == pr.rank, "row and column rank agree");
    pr.rows = leading_columns(t, rank_t, rows);
}

bool zero_columns(std::size_t rows, std::size_t width, std::size_t from, std::size_t to,
                  const std::vector<Integer>& table) {
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = from; j < to; ++j) {
            if (!table[i * width + j].is_zero()) return false;
        }
    }
    return true;
}

// Columns `targets` of the table written in the columns C, whose minor on
// the rows R is nonsingular: d and N with A[R, C] N = d T[R, targets] by
// lifting, then for each target whether A[:, C] N = d T[:, target] on every
// row, exactly. Nothing when the lifting declines.
struct Spanned {
    Cramer solution;
    std::vector<bool> inside;
};

std::optional<Spanned> in_span(std::size_t rows, std::size_t width, const std::vector<Integer>& table,
                               const RankProfile& pr, const std::vector<std::size_t>& targets, std::size_t budget) {
    const std::size_t r = pr.rank, k = targets.size();
    std::vector<Integer> sub;
    sub.reserve(r * (r + k));
    for (std::size_t i : pr.rows) {
        for (std::size_t j : pr.cols) sub.push_back(table[i * width + j]);
        for (std::size_t t : targets) sub.push_back(table[i * width + t]);
    }
    std::optional<Cramer> x = padic_solve(r, k, sub, budget);
    if (!x) return std::nullopt;
    Spanned out{std::move(*x), std::vector<bool>(k, true)};
    const Cramer& s = out.solution;
    for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t i = 0; i < rows && out.inside[c]; ++i) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(r / 16 + 1, 4096)));
            Integer lhs;
            for (std::size_t j = 0; j < r; ++j) {
                const Integer& a = table[i * width + pr.cols[j]];
                if (!a.is_zero()) lhs.add_mul(a, s.numerators[j * k + c]);
            }
            if (lhs != s.det * table[i * width + targets[c]]) out.inside[c] = false;
        }
    }
    return out;
}

std::vector<std::size_t> columns_outside(const RankProfile& pr, std::size_t cols) {
    std::vector<std::size_t> out;
    std::size_t next = 0;
    for (std::size_t j = 0; j < cols; ++j) {
        if (next < pr.cols.size() && pr.cols[next] == j) {
            ++next;
        } else {
            out.push_back(j);
        }
    }
    return out;
}

}  // namespace

std::optional<Profiled> solve_by_profile(std::size_t rows, std::size_t cols, bool rhs,
                                         const std::vector<Integer>& table, std::size_t padic_budget) {
    const std::size_t width = cols + (rhs ? 1 : 0);
    ZELK_ASSERT(table.size() == rows * width, "profile table shape");
    if (rows == 0 || cols == 0) return std::nullopt;
    std::size_t seen = 0;
    for (std::size_t attempt = 0; attempt < 2; ++attempt) {
        const std::uint64_t p = profile_prime(attempt);
        RankProfile pr = rank_profile(rows, cols, width, table, p);
        // A second prime helps only when it sees a larger rank.
        if (attempt > 0 && pr.rank <= seen) break;
        seen = pr.rank;
        Profiled out;
        out.rank = pr.rank;
        if (pr.rank == 0) {
            if (!zero_columns(rows, width, 0, cols, table)) continue;
            out.consistent = !rhs || zero_columns(rows, width, cols, width, table);
            return out;
        }
        std::vector<std::size_t> targets = columns_outside(pr, cols);
        if (targets.size() > std::max(kProfileMaxNullity, pr.rank / 4)) return std::nullopt;
        // Full column rank is proved by the minor itself.
        if (targets.empty() && !rhs) return out;
        if (rhs) targets.push_back(cols);
        add_rows(pr, rows, cols, width, table, p);
        std::optional<Spanned> s = in_span(rows, width, table, pr, targets, padic_budget);
        if (!s) return std::nullopt;
        const std::size_t outside = targets.size() - (rhs ? 1 : 0);
        if (!std::all_of(s->inside.begin(), s->inside.begin() + static_cast<std::ptrdiff_t>(outside),
                         [](bool b) { return b; })) {
            continue;  // the rank over Q is larger
        }
        if (!rhs) return out;
        out.consistent = s->inside.back();
        if (out.consistent && pr.rank == cols) {
            // C is every column, in order; the solution is the last column of N.
            const std::size_t k = targets.size();
            out.det = std::move(s->solution.det);
            out.numerators.reserve(cols);
            for (std::size_t j = 0; j < cols; ++j) out.numerators.push_back(std::move(s->solution.numerators[j * k + k - 1]));
        }
        return out;
    }
    return std::nullopt;
}

bool proved_singular(std::size_t n, const std::vector<Integer>& table, std::size_t padic_budget) {
    ZELK_ASSERT(table.size() == n * n, "singular table shape");
    if (n == 0) return false;
    for (std::size_t attempt = 0; attempt < 2; ++attempt) {
        const std::uint64_t p = profile_prime(attempt);
        RankProfile pr = rank_profile(n, n, n, table, p);
        if (pr.rank == n) return false;
        if (pr.rank == 0) {
            if (zero_columns(n, n, 0, n, table)) return true;
            continue;
        }
        const std::vector<std::size_t> outside = columns_outside(pr, n);
        add_rows(pr, n, n, n, table, p);
        std::optional<Spanned> s = in_span(n, n, table, pr, {outside.front()}, padic_budget);
        if (!s) return false;
        if (s->inside.front()) return true;
    }
    return false;
}

}  // namespace zelk_poly::matrix::modular
