#pragma once
// The Diophantine solver of the kernel ring, one level per variable.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/core/dense.hpp"
#include "poly/factor/eez/word_ring.hpp"

namespace zelk_poly::factor::eez::kernel {
namespace {

// sum sigma_i B_i = c for fixed images f_i in x_0 .. x_{k-1}: the images of
// every level and their cofactors (as coefficients of the level's last
// variable) and the Bezout cofactors at the bottom are made once, and the
// bottom's answers are read off x_0^e s_i mod f_i, made once per e. Every
// level keeps its scratch lists, so a solve allocates little once they have
// grown (one solve at a time per level: the recursion only goes down).
template <class R>
class Solver {
public:
    using E = typename R::E;
    using Terms = TermsOf<R>;
    using Dense = DenseUnivariatePolynomial<typename R::Field>;

    Solver(const R& ring, std::vector<Terms> images, std::span<const E> alpha, std::size_t k)
        : R_(ring), alpha_(alpha.begin(), alpha.end()), k_(k), levels_(k + 1) {
        levels_[k].images = std::move(images);
        const std::size_t r = levels_[k].images.size();
        for (std::size_t l = k; l >= 2; --l) levels_[l - 1].images = make_level(l);
        std::vector<Dense> bottom;
        bottom.reserve(r);
        for (const Terms& g : levels_[1].images) bottom.push_back(to_dense(g));
        base_.emplace(std::move(bottom));
        // A zero image (possible for a single factor) leaves nothing to
        // divide by: every solve fails, as its division would.
        const bool usable = base_->s && std::none_of(base_->f.begin(), base_->f.end(),
                                                     [](const Dense& g) { return g.coeffs.empty(); });
        if (usable) {
            rems_.resize(r);
            lead_inv_.reserve(r);
            for (std::size_t i = 0; i < r; ++i) {
                const Dense& fi = base_->f[i];
                lead_inv_.push_back(*R_.field().inv(fi.coeffs.back()));
                // x_0^0 s_i mod f_i, padded to deg f_i entries.
                auto qr = (*base_->s)[i].div_rem(fi);
                ZELK_ASSERT(qr.has_value(), "a nonzero image divides");
                auto rem = std::move(qr->second.coeffs);
                rem.resize(fi.coeffs.size() - 1, R_.field().zero());
                widest_ = std::max(widest_, rem.size());
                rems_[i].push_back(std::move(rem));
            }
        }
        scratch_.resize(k + 1);
    }

    std::optional<std::vector<Terms>> solve(const Terms& c) const {
        std::vector<Terms> out;
        tops_ = {};  // a bound left by an earlier solve points into its caller's frame
        if (!solve_into(k_, c, out)) return std::nullopt;
        return out;
    }
    // The same answer into out (its lists reused); false for nothing.
    // With tops (one entry per live variable, entry 0 unread), the answer's
    // coefficients in x_v past tops[v] are not worked out: the caller knows
    // them to be 0 wherever an answer it can use exists.
    bool solve(const Terms& c, std::vector<Terms>& out, std::span<const std::uint64_t> tops = {}) const {
        ZELK_ASSERT(tops.empty() || tops.size() >= k_, "a degree bound for each live variable");
        tops_ = tops;
        return solve_into(k_, c, out);
    }

    std::size_t live() const { return k_; }

    // Live variables x_0 .. x_{k-1} for k above the current count: images
    // in those variables whose values at x_j = a_j for the new j are the
    // current images (false, and no change, when they are not). The levels
    // below are kept, so the answers are those of a solver made afresh from
    // these images.
    bool extend(std::vector<Terms> images, std::size_t k) {
        ZELK_ASSERT(k > k_ && k < alpha_.size() + 1, "the point has an entry for each new variable");
        const std::size_t old = k_;
        levels_.resize(k + 1);
        levels_[k].images = std::move(images);
        for (std::size_t l = k; l > old + 1; --l) levels_[l - 1].images = make_level(l);
        std::vector<Terms> below = make_level(old + 1);
        if (below != levels_[old].images) {
            levels_.resize(old + 1);
            return false;
        }
        k_ = k;
        scratch_.resize(k_ + 1);
        return true;
    }

private:
    struct Level {
        std::vector<Terms> images;
        std::vector<std::vector<Terms>> cofactors;
    };
    // One level's lists, reused from solve to solve.
    struct Scratch {
        std::vector<Terms> e;  // c's Taylor coefficients
        std::vector<std::vector<Terms>> cols;  // cols[i][m]: of sigma_i
        std::vector<Terms> delta;
        std::vector<E> run;
    };

    // Level l's cofactors (as coefficients of x_{l-1}) from its images; the
    // images at x_{l-1} = a_{l-1} returned.
    std::vector<Terms> make_level(std::size_t l) {
        Level& level = levels_[l];
        const std::vector<Terms>& f = level.images;
        const std::size_t r = f.size();
        const Terms unit{{R_.keys().one(), R_.field().one()}};
        // prefix[i] is the product of the images before i.
        std::vector<Terms> prefix(r);
        prefix[0] = unit;
        for (std::size_t i = 1; i < r; ++i) prefix[i] = mul(R_, prefix[i - 1], f[i - 1]);
        Terms suffix = unit;
        level.cofactors.resize(r);
        for (std::size_t i = r; i-- > 0;) {
            level.cofactors[i] = taylor_columns(R_, mul(R_, prefix[i], suffix), l - 1, alpha_[l - 1], 0);
            if (i > 0) suffix = mul(R_, suffix, f[i]);
        }
        std::vector<Terms> below;
        below.reserve(r);
        for (const Terms& g : f) below.push_back(eval_last(R_, g, l - 1, alpha_[l - 1]));
        return below;
    }

    Dense to_dense(const Terms& g) const {
        const auto& f = R_.field();
        typename Dense::Coeffs c;
        for (const auto& t : g) {
            const std::size_t e = R_.keys().exp(t.key, 0);
            if (c.size() <= e) c.resize(e + 1, f.zero());
            c[e] = f.add(c[e], t.c);
        }
        return Dense::from_coeffs(std::move(c), f);
    }

    // x_0^e s_i mod f_i, from x_0^{e-1} s_i mod f_i by one shift and one
    // reduction, made on first need.
    const std::vector<E>& rem(std::size_t i, std::uint64_t e) const {
        const auto& f = R_.field();
        const auto& fi = base_->f[i].coeffs;
        std::vector<std::vector<E>>& table = rems_[i];
        while (table.size() <= e) {
            const std::vector<E>& prev = table.back();
            std::vector<E> next(prev.size(), f.zero());
            if (!prev.empty()) {
                const E top = f.mul(prev.back(), lead_inv_[i]);
                for (std::size_t j = next.size(); j-- > 1;) next[j] = prev[j - 1];
                if (!R_.zero(top)) {
                    for (std::size_t j = 0; j < next.size(); ++j) next[j] = f.sub(next[j], f.mul(top, fi[j]));
                }
            }
            table.push_back(std::move(next));
        }
        return table[e];
    }

    // sigma_i = c s_i mod f_i, a sum of the rows made once, read back as terms.
    // The rows are kept while they hold at most kRowEntries elements per
    // factor; a right-hand side of higher degree in x_0 takes one product
    // and one division per factor instead.
    static constexpr std::size_t kRowEntries = std::size_t{1} << 16;

    // Dense coefficients in x_0, lowest first, as terms highest first.
    void read_back(const std::vector<E>& dense, Terms& out) const {
        for (std::size_t e = dense.size(); e-- > 0;) {
            if (!R_.zero(dense[e])) out.push_back({R_.keys().raise(R_.keys().one(), 0, e), dense[e]});
        }
    }

    bool base_into(const Terms& c, std::vector<Terms>& sigma) const {
        if (rems_.empty()) return false;
        const auto& f = R_.field();
        const std::size_t r = rems_.size();
        sigma.resize(r);
        // Lex order: the first term has the highest power of x_0.
        const std::uint64_t top = c.empty() ? 0 : R_.keys().exp(c.front().key, 0);
        if ((top + 1) * widest_ > kRowEntries) {
            auto rems = base_->solve(to_dense(c));
            if (!rems) return false;
            for (std::size_t i = 0; i < r; ++i) {
                sigma[i].clear();
                read_back((*rems)[i].coeffs, sigma[i]);
            }
            return true;
        }
        Scratch& s = scratch_[1];
        for (std::size_t i = 0; i < r; ++i) {
            sigma[i].clear();
            s.run.assign(rems_[i].front().size(), f.zero());
            for (const auto& t : c) {
                const std::vector<E>& row = rem(i, R_.keys().exp(t.key, 0));
                for (std::size_t j = 0; j < row.size(); ++j) {
                    if (!R_.zero(row[j])) s.run[j] = f.add(s.run[j], f.mul(t.c, row[j]));
                }
            }
            read_back(s.run, sigma[i]);
        }
        return true;
    }

    // x_{k-1} evaluated away, the smaller problem solved, then the error
    // corrected one coefficient of x_{k-1} at a time; the answer into out.
    bool solve_into(std::size_t k, const Terms& c, std::vector<Terms>& out) const {
        if (k == 1) return base_into(c, out);
        const std::size_t v = k - 1;
        Scratch& s = scratch_[k];
        const std::uint64_t full = degree(R_, c, v);
        if (full == 0) return solve_into(k - 1, c, out);
        std::vector<Terms>& e = s.e;
        taylor_columns_into(R_, c, v, alpha_[v], full + 1, e, s.run);
        // Coefficients past the answer's known degree are left out, and so
        // are the error terms that only they would read.
        const std::uint64_t d = tops_.empty() ? full : std::min(full, tops_[v]);
        // Coefficient 0 is c at the point; the updates below never touch it.
        if (!solve_into(k - 1, e[0], out)) return false;
        const std::vector<std::vector<Terms>>& cof = levels_[k].cofactors;
        const std::size_t r = cof.size();
        // Only the coefficients m = 1 .. d of the error are read.
        auto subtract = [&](const Terms& sg, std::size_t i, std::uint64_t m) {
            for (std::uint64_t j = 1; m + j <= d && j < cof[i].size(); ++j) {
                if (cof[i][j].empty()) continue;
                // Through the two scratch lists: no allocation once they
                // have grown.
                mul_into(R_, sg, cof[i][j], product_);
                if (product_.empty()) continue;
                merge_into(R_, e[m + j], product_, true, sum_);
                std::swap(e[m + j], sum_);
            }
        };
        std::vector<std::vector<Terms>>& cols = s.cols;
        if (cols.size() < r) cols.resize(r);
        for (std::size_t i = 0; i < r; ++i) {
            if (cols[i].size() < d + 1) cols[i].resize(d + 1);
            for (std::uint64_t m = 0; m <= d; ++m) cols[i][m].clear();
        }
        for (std::size_t i = 0; i < r; ++i) {
            subtract(out[i], i, 0);
            std::swap(cols[i][0], out[i]);
        }
        for (std::uint64_t m = 1; m <= d; ++m) {
            zelk_core::interrupt::poll();
            if (e[m].empty()) continue;
            if (!solve_into(k - 1, e[m], s.delta)) return false;
            for (std::size_t i = 0; i < r; ++i) {
                subtract(s.delta[i], i, m);
                std::swap(cols[i][m], s.delta[i]);
            }
        }
        for (std::size_t i = 0; i < r; ++i) {
            from_taylor_into(R_, std::span<const Terms>(cols[i].data(), d + 1), v, alpha_[v], out[i], s.run);
        }
        return true;
    }

    R R_;
    std::vector<E> alpha_;
    std::size_t k_;
    std::vector<Level> levels_;
    std::optional<detail::BaseCase<typename R::Field>> base_;
    std::vector<E> lead_inv_;  // 1 / lc(f_i) at the bottom
    std::size_t widest_ = 0;   // the longest row of rems_
    mutable std::vector<std::vector<std::vector<E>>> rems_;  // rems_[i][e] = x_0^e s_i mod f_i
    mutable std::vector<Scratch> scratch_;  // by level
    mutable std::span<const std::uint64_t> tops_;  // of the current solve
    // Scratch of the error updates (one at a time at every level).
    mutable Terms product_, sum_;
};

}  // namespace
}  // namespace zelk_poly::factor::eez::kernel
