#pragma once
// A Diophantine solver of the kernel ring that guesses the answer's terms.
//
// Lifting x_b, the coefficient of (x_b - a_b)^m of a factor nearly always has
// its monomials among those of the factor at x_b = a_b (a_b != 0 and no
// cancellation), so the corrections sigma_i have known terms: those of the
// image u_i below its top power of x_0. Their coefficients come from
// univariate solves at the powers beta^k of one random point of GF(p) in
// x_1 .. x_{b-1}, one transposed Vandermonde system per power of x_0 of
// each factor, with one point more than the largest system as a check. A
// wrong guess fails that check or the caller's product check, and the caller
// then solves densely; a right one costs a few univariate solves, where the
// dense recursion makes about prod (tops[v] + 1) of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/core/dense.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/word_ring.hpp"

namespace zelk_poly::factor::eez::kernel {
namespace {

template <class R>
class SparseSolver {
public:
    using E = typename R::E;
    using Key = typename R::Key;
    using Terms = TermsOf<R>;
    using Dense = DenseUnivariatePolynomial<typename R::Field>;

    // Below this prime random points collide too often to be worth it.
    static constexpr std::uint64_t kMinPrime = std::uint64_t{1} << 20;
    static constexpr int kAttempts = 3;
    // Memory: the rows (points times (D + 1) D words, D the images' total
    // degree in x_0, points one more than the largest group) and each
    // group's inverse and check powers; past this many words the dense
    // solver lifts instead.
    static constexpr std::uint64_t kMaxWords = std::uint64_t{1} << 22;

    // For the images u_i in x_0 .. x_{b-1} (b >= 2); nothing when the
    // field is small or no point keeps the images' degrees, their
    // coprimality and distinct monomial values.
    static std::optional<SparseSolver> make(const R& ring, const std::vector<Terms>& images, std::size_t b,
                                            std::uint64_t seed) {
        if constexpr (!R::kWords) {
            return std::nullopt;
        } else {
            if (b < 2 || ring.field().modulus() < kMinPrime || words_needed(ring, images) > kMaxWords) {
                return std::nullopt;
            }
            zelk_poly::splitmix::SplitMix rng(seed);
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                SparseSolver s(ring, b);
                if (s.build(images, rng)) return s;
            }
            return std::nullopt;
        }
    }

    // The answer of sum sigma_i prod_{j != i} u_j = c with deg_{x_0}
    // sigma_i < deg_{x_0} u_i and sigma_i on u_i's terms below its top power
    // of x_0; false when the check says no answer of that form exists.
    bool solve(const Terms& c, std::vector<Terms>& sigma) const {
        const auto& F = ring_.field();
        const auto& K = ring_.keys();
        const std::size_t points = points_;
        const std::size_t r = groups_.size();
        const std::uint64_t top = c.empty() ? 0 : K.exp(c.front().key, 0);
        if (top > degree_) return false;
        // c at beta^k, dense in x_0, for k = 1 .. points.
        at_.assign(points * (top + 1), F.zero());
        for (const auto& t : c) {
            const E w = value(t.key);
            const std::uint64_t e = K.exp(t.key, 0);
            E x = F.mul(t.c, w);
            for (std::size_t k = 0; k < points; ++k) {
                E& slot = at_[k * (top + 1) + e];
                slot = F.add(slot, x);
                x = F.mul(x, w);
            }
        }
        zelk_core::interrupt::poll();
        sigma.resize(r);
        for (std::size_t i = 0; i < r; ++i) {
            // y_[e * points + k]: coefficient e of sigma_i at beta^(k + 1),
            // the sum of c_k[e'] (x_0^e' s_i mod u_i)[e].
            const std::size_t d = groups_[i].size();
            y_.assign(d * points, F.zero());
            for (std::size_t k = 0; k < points; ++k) {
                for (std::uint64_t e = 0; e <= top; ++e) {
                    const E ce = at_[k * (top + 1) + e];
                    if (ring_.zero(ce)) continue;
                    const E* row = rows_.data() + row_start_[k * r + i] + e * d;
                    for (std::size_t j = 0; j < d; ++j) y_[j * points + k] = F.add(y_[j * points + k], F.mul(ce, row[j]));
                }
            }
            sigma[i].clear();
            for (std::size_t e = 0; e < d; ++e) {
                const Group& g = groups_[i][e];
                if (!interpolate(g, std::span<const E>(y_.data() + e * points, points), coef_)) return false;
                for (std::size_t j = 0; j < g.keys.size(); ++j) {
                    if (!ring_.zero(coef_[j])) sigma[i].push_back({g.keys[j], coef_[j]});
                }
            }
            // Descending x_0 first, then the other variables: the keys'
            // order within a group is not theirs.
            normalize(ring_, sigma[i]);
        }
        return true;
    }

private:
    static std::uint64_t words_needed(const R& ring, const std::vector<Terms>& images) {
        const auto& K = ring.keys();
        std::uint64_t degree = 0, largest = 0, squares = 0, members = 0;
        std::vector<std::uint64_t> count;
        for (const Terms& u : images) {
            if (u.empty()) continue;
            const std::uint64_t d = K.exp(u.front().key, 0);
            degree += d;
            count.assign(d + 1, 0);
            for (const auto& t : u) ++count[K.exp(t.key, 0)];
            for (std::uint64_t e = 0; e < d; ++e) {
                largest = std::max(largest, count[e]);
                squares += count[e] * count[e];
                members += count[e];
            }
        }
        // Past 2^20 either is past the budget; below, no product overflows.
        constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
        if (degree > kLimit || largest > kLimit || members > kLimit) return ~std::uint64_t{0};
        const std::uint64_t points = largest + 1;
        return points * (degree + 1) * degree + squares + members * points;
    }

    // The terms of one power of x_0 of one factor and their values at beta.
    struct Group {
        std::vector<Key> keys;
        std::vector<E> w;
        // coef_j = sum_t solve[j * |g| + t] y_t, the inverse of the
        // transposed Vandermonde matrix (w_j^(t + 1)).
        std::vector<E> solve;
        std::vector<E> powers;  // powers[j * points + k] = w_j^(k + 1), for the check
    };

    SparseSolver(const R& ring, std::size_t b) : ring_(ring), b_(b) {}

    // prod_{0 < v < b} beta_v^{exp_v}.
    E value(const Key& key) const {
        const auto& K = ring_.keys();
        const auto& F = ring_.field();
        E w = F.one();
        for (std::size_t v = 1; v < b_; ++v) {
            const std::uint64_t e = K.exp(key, v);
            if (e == 0) continue;
            std::vector<E>& p = powers_[v];
            while (p.size() <= e) p.push_back(F.mul(p.back(), beta_[v]));
            w = F.mul(w, p[e]);
        }
        return w;
    }

    bool build(const std::vector<Terms>& images, zelk_poly::splitmix::SplitMix& rng) {
        const auto& F = ring_.field();
        const auto& K = ring_.keys();
        beta_.assign(b_, F.zero());
        powers_.assign(b_, {});
        for (std::size_t v = 1; v < b_; ++v) {
            while (beta_[v] <= 1) beta_[v] = F.cast_u64(rng.next());
            powers_[v] = {F.one(), beta_[v]};
        }
        const std::size_t r = images.size();
        groups_.assign(r, {});
        std::size_t largest = 0;
        // (x_0 exponent, term at beta^k, value at beta)
        struct ImageTerm {
            std::uint64_t e;
            E at, w;
        };
        std::vector<std::vector<ImageTerm>> image_terms(r);
        for (std::size_t i = 0; i < r; ++i) {
            if (images[i].empty()) return false;
            const std::uint64_t d = K.exp(images[i].front().key, 0);
            if (d == 0) return false;
            groups_[i].resize(d);
            for (const auto& t : images[i]) {
                const std::uint64_t e = K.exp(t.key, 0);
                const E w = value(t.key);
                image_terms[i].push_back({e, F.mul(t.c, w), w});
                if (e == d) continue;
                groups_[i][e].keys.push_back(t.key);
                groups_[i][e].w.push_back(w);
            }
            for (Group& g : groups_[i]) {
                std::vector<E> sorted = g.w;
                std::sort(sorted.begin(), sorted.end());
                if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
                if (std::find(sorted.begin(), sorted.end(), F.zero()) != sorted.end()) return false;
                largest = std::max(largest, g.w.size());
            }
        }
        for (auto& factor_groups : groups_) {
            for (Group& g : factor_groups) prepare(g, largest + 1);
        }
        // The images at beta^k, k = 1 .. largest + 1.
        rows_.clear();
        row_start_.clear();
        points_ = largest + 1;
        degree_ = 0;  // of the product, the largest a right-hand side has in x_0
        for (const auto& g : groups_) degree_ += g.size();
        // Every buffer of the points' loop is sized once here: with many
        // variables a lift builds a solver per variable, and the loop's
        // allocations cost as much as its arithmetic.
        rows_.reserve(points_ * (degree_ + 1) * degree_);
        row_start_.reserve(points_ * r);
        std::vector<std::vector<E>> at(r);
        std::vector<E> cof, next;
        for (std::size_t k = 0; k <= largest; ++k) {
            for (std::size_t i = 0; i < r; ++i) {
                const std::uint64_t d = groups_[i].size();
                at[i].assign(d + 1, F.zero());
                for (ImageTerm& t : image_terms[i]) {
                    at[i][t.e] = F.add(at[i][t.e], t.at);
                    t.at = F.mul(t.at, t.w);
                }
                if (ring_.zero(at[i][d])) return false;  // the degree drops there
            }
            for (std::size_t i = 0; i < r; ++i) {
                // s_i mod u_i is the inverse of the other images' product
                // modulo u_i; none when they share a factor there.
                const E lead_inv = *F.inv(at[i].back());
                cof.assign(1, F.one());
                for (std::size_t j = 0; j < r; ++j) {
                    if (j == i) continue;
                    mul_mod(cof, at[j], at[i], lead_inv, next);
                    std::swap(cof, next);
                }
                if (!inverse_mod(cof, at[i], lead_inv)) return false;
                row_start_.push_back(rows_.size());
                append_rows(cof, at[i], lead_inv);
            }
        }
        return true;
    }

    // a mod f, for f of positive degree (lowest coefficient first).
    void reduce(std::vector<E>& a, const std::vector<E>& f, const E& lead_inv) const {
        const auto& F = ring_.field();
        const std::size_t d = f.size() - 1;
        for (std::size_t top = a.size(); top-- > d;) {
            const E t = F.mul(a[top], lead_inv);
            if (ring_.zero(t)) continue;
            for (std::size_t j = 0; j <= d; ++j) a[top - d + j] = F.sub(a[top - d + j], F.mul(t, f[j]));
        }
        if (a.size() > d) a.resize(d);
    }

    // out = a b mod f.
    void mul_mod(const std::vector<E>& a, const std::vector<E>& b, const std::vector<E>& f, const E& lead_inv,
                 std::vector<E>& out) const {
        const auto& F = ring_.field();
        out.assign(a.size() + b.size() - 1, F.zero());
        for (std::size_t i = 0; i < a.size(); ++i) {
            for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = F.add(out[i + j], F.mul(a[i], b[j]));
        }
        reduce(out, f, lead_inv);
    }

    // a becomes its inverse modulo f (deg f entries) by Euclid's algorithm,
    // tracking a's cofactor only; false when gcd(a, f) is not a constant.
    bool inverse_mod(std::vector<E>& a, const std::vector<E>& f, const E& f_lead_inv) const {
        const auto& F = ring_.field();
        auto trim = [&](std::vector<E>& x) {
            while (!x.empty() && ring_.zero(x.back())) x.pop_back();
        };
        std::vector<E>&r0 = eu_[0], &r1 = eu_[1], &t0 = eu_[2], &t1 = eu_[3], &q = eu_[4], &t = eu_[5];
        r0 = f;
        r1 = a;
        t0.clear();
        t1.assign(1, F.one());
        trim(r1);
        while (r1.size() > 1) {
            // r0 = q r1 + rem; t0 -= q t1
            const E lead_inv = *F.inv(r1.back());
            const std::size_t d = r1.size() - 1;
            q.assign(r0.size() >= r1.size() ? r0.size() - d : 0, F.zero());
            for (std::size_t top = r0.size(); top-- > d;) {
                const E c = F.mul(r0[top], lead_inv);
                q[top - d] = c;
                if (ring_.zero(c)) continue;
                for (std::size_t j = 0; j <= d; ++j) r0[top - d + j] = F.sub(r0[top - d + j], F.mul(c, r1[j]));
            }
            r0.resize(d);
            trim(r0);
            t.assign(std::max(t0.size(), q.size() + t1.size() - 1), F.zero());
            for (std::size_t i = 0; i < t0.size(); ++i) t[i] = t0[i];
            for (std::size_t i = 0; i < q.size(); ++i) {
                for (std::size_t j = 0; j < t1.size(); ++j) t[i + j] = F.sub(t[i + j], F.mul(q[i], t1[j]));
            }
            std::swap(r0, r1);  // r0 <- r1, r1 <- the remainder
            std::swap(t0, t1);
            std::swap(t1, t);
        }
        if (r1.empty()) return false;  // f divides a
        const E c = *F.inv(r1[0]);
        for (E& x : t1) x = F.mul(x, c);
        reduce(t1, f, f_lead_inv);
        t1.resize(f.size() - 1, F.zero());
        a.assign(t1.begin(), t1.end());
        return true;
    }

    // coef_j with sum_j coef_j w_j^k = y_k for k = 1 .. |g|, checked against
    // the remaining y_k; false when they disagree.
    // The group's inverse matrix and check powers: with M = prod (z - w_l)
    // and q_j = M / (z - w_j), sum_t q_j[t] y_t = coef_j w_j q_j(w_j).
    void prepare(Group& g, std::size_t points) const {
        const auto& F = ring_.field();
        const std::size_t s = g.w.size();
        std::vector<E> master{F.one()};
        for (const E& w : g.w) {
            master.push_back(F.zero());
            for (std::size_t j = master.size() - 1; j > 0; --j) master[j] = F.sub(master[j - 1], F.mul(w, master[j]));
            master[0] = F.neg(F.mul(w, master[0]));
        }
        g.solve.assign(s * s, F.zero());
        g.powers.assign(s * points, F.zero());
        for (std::size_t j = 0; j < s; ++j) {
            E* q = g.solve.data() + j * s;
            E carry = F.zero();
            for (std::size_t t = s; t-- > 0;) {
                carry = F.add(master[t + 1], F.mul(carry, g.w[j]));
                q[t] = carry;
            }
            E den = F.zero(), power = F.one();
            for (std::size_t t = 0; t < s; ++t) {
                den = F.add(den, F.mul(q[t], power));
                power = F.mul(power, g.w[j]);
            }
            // Distinct nonzero w: den w_j is nonzero.
            const E inv = *F.inv(F.mul(den, g.w[j]));
            for (std::size_t t = 0; t < s; ++t) q[t] = F.mul(q[t], inv);
            E x = g.w[j];
            for (std::size_t k = 0; k < points; ++k, x = F.mul(x, g.w[j])) g.powers[j * points + k] = x;
        }
    }

    // coef_j with sum_j coef_j w_j^k = y_k for k = 1 .. |g|, checked against
    // the remaining y_k; false when they disagree.
    bool interpolate(const Group& g, std::span<const E> y, std::vector<E>& coef) const {
        const auto& F = ring_.field();
        const std::size_t s = g.w.size(), points = y.size();
        coef.assign(s, F.zero());
        for (std::size_t j = 0; j < s; ++j) {
            E c = F.zero();
            for (std::size_t t = 0; t < s; ++t) c = F.add(c, F.mul(g.solve[j * s + t], y[t]));
            coef[j] = c;
        }
        for (std::size_t k = s; k < points; ++k) {
            E sum = F.zero();
            for (std::size_t j = 0; j < s; ++j) sum = F.add(sum, F.mul(coef[j], g.powers[j * points + k]));
            if (sum != y[k]) return false;
        }
        return true;
    }

    // x_0^e s mod f for e = 0 .. degree_ onto rows_, from s mod f (deg f
    // entries).
    void append_rows(std::vector<E>& row, const std::vector<E>& f, const E& lead_inv) {
        const auto& F = ring_.field();
        const std::size_t d = f.size() - 1;
        rows_.insert(rows_.end(), row.begin(), row.end());
        for (std::uint64_t e = 1; e <= degree_; ++e) {
            // times x_0, less the top times f / lc(f)
            const E t = F.mul(row[d - 1], lead_inv);
            for (std::size_t j = d; j-- > 1;) row[j] = F.sub(row[j - 1], F.mul(t, f[j]));
            row[0] = F.neg(F.mul(t, f[0]));
            rows_.insert(rows_.end(), row.begin(), row.end());
        }
    }

    R ring_;
    std::size_t b_;
    std::vector<E> beta_;
    mutable std::vector<std::vector<E>> powers_;  // powers_[v][e] = beta_v^e, grown on need
    std::vector<std::vector<Group>> groups_;  // by factor, then power of x_0
    std::size_t points_ = 0;
    std::uint64_t degree_ = 0;
    // x_0^e s_i mod u_i at beta^(k + 1): deg u_i entries from
    // row_start_[k r + i] + e deg u_i.
    std::vector<E> rows_;
    std::vector<std::size_t> row_start_;
    mutable std::vector<E> at_, y_, coef_;  // scratch of a solve
    mutable std::vector<E> eu_[6];  // scratch of inverse_mod
};

}  // namespace
}  // namespace zelk_poly::factor::eez::kernel
