// The lift check of word_lift.hpp: the monic lifts of each variable's
// image in x_0 and x_v, and the degree test of a distribution of leading
// coefficients.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/factor/eez/word_lift.hpp"
#include "poly/factor/eez/word_ring.hpp"

namespace zelk_poly::factor::eez::word {

namespace {

using kernel::Declined;
using kernel::PackedKeys;
using kernel::residues;
using kernel::Ring;
using kernel::TermsOf;
using zelk_domain::modular::WordField;
using Words = std::vector<std::uint64_t>;
using WordRing = Ring<WordField, PackedKeys>;

// a + c b into a (b no longer than a).
void add_scaled(const WordField& f, Words& a, std::uint64_t c, const Words& b) {
    // Only b's length is walked, so entries of a past it are untouched; make_image passes the
    // negation of c[k] to subtract.
    for (std::size_t i = 0; i < b.size(); ++i) a[i] = f.add(a[i], f.mul(c, b[i]));
}

// a b added into out (out long enough).
void add_product(const WordField& f, Words& out, const Words& a, const Words& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Zero entries of a add nothing, so their inner loop is skipped.
        if (a[i] == 0) continue;
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = f.add(out[i + j], f.mul(a[i], b[j]));
    }
}

// The terms of a polynomial in x_0 alone, dense; nothing when another
// variable occurs.
std::optional<Words> dense_in_x0(const WordRing& ring, const TermsOf<WordRing>& t, std::size_t len) {
    Words v(len, 0);
    for (const auto& x : t) {
        // A term that has any variable from x_1 up, or an x_0 power of len or more, is not a dense
        // x_0 polynomial of the expected length, and the caller gives up on this variable.
        const std::uint64_t e = ring.keys().exp(x.key, 0);
        if (!ring.keys().free_from(x.key, 1) || e >= len) return std::nullopt;
        // Added rather than stored, so terms that repeat an x_0 power sum.
        v[e] = ring.field().add(v[e], x.c);
    }
    return v;
}

}  // namespace

namespace detail {
// Coefficients are taken by x_0 power, lowest first, and scaled so the top one is 1; terms are
// folded by their x_0 exponent alone, which is why callers also test free_of_others. The result is
// empty for zero or without a word form. Example over GF(7): 2 + 3x has inv(3) = 5, giving [3, 1].
std::vector<std::uint64_t> monic_dense(const FPolynomial& g) {
    const WordField* wf = g.domain().word_field();
    if (wf == nullptr || g.is_zero()) return {};
    Words v(g.degree_in(0) + 1, 0);
    for (const auto& [e, c] : g.terms()) v[e[0]] = wf->add(v[e[0]], *c.value.to_u64());
    while (!v.empty() && v.back() == 0) v.pop_back();
    if (v.empty()) return v;
    // v.back() is nonzero here, so the inverse exists.
    const std::uint64_t inv = *wf->inv(v.back());
    for (std::uint64_t& x : v) x = wf->mul(x, inv);
    return v;
}
}  // namespace detail

namespace {

// t with every variable but x_0 and x_v at the point; powers[j][e] is
// a_j^e where held.
TermsOf<WordRing> keep_two(const WordRing& ring, const TermsOf<WordRing>& t, std::span<const std::uint64_t> alpha,
                           const std::vector<Words>& powers, std::size_t v) {
    const WordField& f = ring.field();
    const PackedKeys& K = ring.keys();
    TermsOf<WordRing> out;
    out.reserve(t.size());
    for (const auto& x : t) {
        std::uint64_t c = x.c;
        // Every x_j from x_1 on except x_v is evaluated at alpha[j], using the cached power when
        // the exponent is inside powers[j] and pow otherwise; the loop stops once c is zero, since
        // later factors cannot revive it.
        for (std::size_t j = 1; j < ring.n_vars() && c != 0; ++j) {
            if (j == v) continue;
            const std::uint64_t e = K.exp(x.key, j);
            if (e == 0) continue;
            c = f.mul(c, e < powers[j].size() ? powers[j][e] : f.pow(alpha[j], e));
        }
        if (c == 0) continue;
        // The key is rebuilt from one() so that only the x_0 and x_v exponents survive.
        std::uint64_t key = K.raise(K.one(), 0, K.exp(x.key, 0));
        out.push_back({K.raise(key, v, K.exp(x.key, v)), c});
    }
    // Distinct terms of t can now share a key, so the list is normalized.
    normalize(ring, out);
    return out;
}

// True when no term has a positive exponent in x_1 or later.
bool free_of_others(const FPolynomial& g) {
    for (const auto& [e, x] : g.terms()) {
        for (std::size_t j = 1; j < e.size(); ++j) {
            if (e[j] != 0) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<LiftCheck> LiftCheck::make(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                         std::span<const FPolynomial> images) {
    const FiniteField& field = f.domain();
    const WordField* wf = field.word_field();
    const std::size_t n = f.n_vars();
    // Declines without a word field, when n variables do not fit packed keys, with fewer than two
    // variables (no x_v to lift in), when the point lacks an entry per variable, or with no
    // images.
    if (wf == nullptr || !PackedKeys::fits(n) || n < 2 || point.size() < n || images.empty()) return std::nullopt;
    try {
        const WordRing ring(*wf, PackedKeys(n));
        LiftCheck out(*wf);
        out.alpha_ = residues(*wf, field, point, n);
        // The monic images and their Bezout cofactors.
        std::vector<DenseUnivariatePolynomial<WordField>> base;
        for (const FPolynomial& g : images) {
            Words v = detail::monic_dense(g);
            // Each image must be nonconstant and in x_0 alone; d0_ sums their degrees, which
            // make_image compares with f's x_0 degree at each specialization.
            if (v.size() < 2 || !free_of_others(g)) return std::nullopt;
            out.d0_ += v.size() - 1;
            // images_ keeps each monic image without its leading 1, the form made_from compares
            // against.
            out.images_.emplace_back(v.begin(), v.end() - 1);
            base.push_back(DenseUnivariatePolynomial<WordField>::from_coeffs(std::move(v), *wf));
        }
        out.base_.emplace(std::move(base));
        if (!out.base_->s) return std::nullopt;
        const TermsOf<WordRing> packed = pack(ring, f);
        out.powers_.resize(n);
        for (std::size_t j = 1; j < n; ++j) {
            Words& pw = out.powers_[j];
            // powers_[j][e] = alpha_j^e for e up to f's degree in x_j, so keep_two calls pow only
            // for higher exponents, such as those in imposed leading coefficients. Example:
            // alpha_j = 3 with degree 2 over GF(7) gives [1, 3, 2].
            pw.assign(degree(ring, packed, j) + 1, 1);
            for (std::size_t e = 1; e < pw.size(); ++e) pw[e] = wf->mul(pw[e - 1], out.alpha_[j]);
        }
        out.keys_.reserve(packed.size());
        out.coeffs_.reserve(packed.size());
        // f is kept as parallel key and coefficient arrays, from which make_image rebuilds a term
        // list for each variable.
        for (const auto& x : packed) {
            out.keys_.push_back(x.key);
            out.coeffs_.push_back(x.c);
        }
        // checks_ and made_ are indexed by variable; entry 0 stays unused, and an image is built
        // only when misses first needs it.
        out.checks_.resize(n);
        out.made_.assign(n, false);
        return out;
    } catch (const Declined&) {
        return std::nullopt;
    }
}

void LiftCheck::make_image(std::size_t v) {
    // The image is marked before any early return, so a variable whose image fails keeps an empty
    // checks_[v] and is not retried.
    made_[v] = true;
    const WordField* wf = &field_;
    const std::size_t n = checks_.size();
    const WordRing ring(field_, PackedKeys(n));
    const std::size_t r = images_.size();
    const std::size_t d0 = d0_;
    TermsOf<WordRing> packed;
    packed.reserve(keys_.size());
    for (std::size_t k = 0; k < keys_.size(); ++k) packed.push_back({keys_[k], coeffs_[k]});
    const TermsOf<WordRing> target = keep_two(ring, packed, alpha_, powers_, v);
    // If the x_0 degree differs from the images' total here, their product cannot match, so v gets
    // no check.
    if (degree(ring, target, 0) != d0) return;
    const std::uint64_t d = degree(ring, target, v);
    // With no x_v left there is nothing to lift, so v gets no check.
    if (d == 0) return;
    // f there in powers of t, dense in x_0, made monic as a series:
    // M = T / c, c the coefficient of x_0^d0.
    std::vector<Words> monic_target;
    Words c;
    std::uint64_t c0_inv = 0;
    for (const auto& col : taylor_columns(ring, target, v, alpha_[v], d + 1)) {
        auto t = dense_in_x0(ring, col, d0 + 1);
        if (!t) return;
        // c_m is the x_0^d0 coefficient of column T_m, and M_m = (T_m - sum_{k=1..m} c_k M_{m-k})
        // / c_0, so c_0 must be nonzero. Example over GF(7) with c = 2 + t: c0_inv = 4 and M_1 =
        // 4(T_1 - M_0).
        c.push_back((*t)[d0]);
        if (monic_target.empty()) {
            if (c[0] == 0) return;
            c0_inv = *wf->inv(c[0]);
        }
        const std::size_t m = monic_target.size();
        for (std::size_t k = 1; k <= m; ++k) add_scaled(*wf, *t, wf->neg(c[k]), monic_target[m - k]);
        for (std::uint64_t& x : *t) x = wf->mul(x, c0_inv);
        monic_target.push_back(std::move(*t));
    }
    // lifted[i][m]: coefficient m of monic factor i (its x_0^d_i term in
    // column 0 only); prefix[k][m]: of factors 0 .. k.
    const auto& base = base_->f;
    // Column 0 holds the full monic image including its top 1; higher columns have one fewer
    // entry, since a monic factor's x_0^d_i term lives only in column 0.
    std::vector<std::vector<Words>> lifted(r, std::vector<Words>(d + 1));
    for (std::size_t i = 0; i < r; ++i) {
        lifted[i][0] = base[i].coeffs;
        for (std::uint64_t m = 1; m <= d; ++m) lifted[i][m].assign(base[i].coeffs.size() - 1, 0);
    }
    std::vector<std::vector<Words>> prefix(r, std::vector<Words>(d + 1));
    // column(m) recomputes prefix[k][m] = sum_j prefix[k-1][j] lifted[k][m-j], the t^m coefficient
    // of the product of factors 0..k, from the columns known so far.
    auto column = [&](std::uint64_t m) {
        prefix[0][m] = lifted[0][m];
        for (std::size_t k = 1; k < r; ++k) {
            Words acc(d0 + 1, 0);
            for (std::uint64_t j = 0; j <= m; ++j) add_product(*wf, acc, prefix[k - 1][j], lifted[k][m - j]);
            prefix[k][m] = std::move(acc);
        }
    };
    // At step m, with column m of every factor still zero, the error is M_m minus the product's
    // t^m coefficient. Solving sum sigma_i B_i = error gives column m of each factor, and
    // column(m) is rerun so later steps see the corrected product.
    column(0);
    for (std::uint64_t m = 1; m <= d; ++m) {
        // Polled once per column so that a long lift can be interrupted.
        zelk_core::interrupt::poll();
        column(m);
        Words e = monic_target[m];
        const Words& have = prefix[r - 1][m];
        for (std::size_t i = 0; i < have.size() && i < e.size(); ++i) e[i] = wf->sub(e[i], have[i]);
        // With a zero error, column m of every factor stays zero.
        if (std::all_of(e.begin(), e.end(), [](std::uint64_t x) { return x == 0; })) continue;
        auto sigma = base_->solve(DenseUnivariatePolynomial<WordField>::from_coeffs(std::move(e), *wf));
        // If the error has no solution, the images do not lift here, so v gets no check.
        if (!sigma) return;
        for (std::size_t i = 0; i < r; ++i) {
            const auto& s = (*sigma)[i].coeffs;
            // sigma_i has degree below d_i, so it fits the d_i slots of the column; a shorter
            // solution leaves the rest zero.
            for (std::size_t j = 0; j < s.size(); ++j) lifted[i][m][j] = s[j];
        }
        column(m);
    }
    for (std::size_t i = 0; i < r; ++i) lifted[i][0].pop_back();  // the top power, kept apart
    checks_[v] = Image{d, std::move(lifted)};
}

// True only when the factors, made monic, are exactly the images this check was made from, in the
// same order, compared without their leading 1 as images_ is stored.
bool LiftCheck::made_from(std::span<const FPolynomial> factors) const {
    if (factors.size() != images_.size()) return false;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        Words v = detail::monic_dense(factors[i]);
        if (v.empty() || !free_of_others(factors[i])) return false;
        v.pop_back();
        if (v != images_[i]) return false;
    }
    return true;
}

bool LiftCheck::misses(std::span<const FPolynomial> lcs) {
    const std::size_t r = images_.size();
    ZELK_ASSERT(lcs.size() >= r, "one imposed leading coefficient per factor");
    const WordField& f = field_;
    const WordRing ring(field_, PackedKeys(checks_.size()));
    const PackedKeys& K = ring.keys();
    try {
        // The coefficients packed once (an exponent past its field: the lift decides).
        std::vector<TermsOf<WordRing>> packed(r);
        for (std::size_t i = 0; i < r; ++i) {
            packed[i] = pack(ring, lcs[i]);
            for (const auto& x : packed[i]) {
                if (K.exp(x.key, 0) != 0) return false;  // outside the contract: the lift decides
            }
        }
        // For each variable in turn, the first check showing a degree sum above d answers true;
        // variables without a check are passed over.
        for (std::size_t v = 1; v < checks_.size(); ++v) {
            if (!made_[v]) make_image(v);
            if (!checks_[v]) continue;
            const Image& check = *checks_[v];
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < r; ++i) {
                // L_i there in powers of t: scalars.
                Words lc(1, 0);
                // With x_0 absent (checked above), L_i at the point is a polynomial in x_v alone,
                // gathered dense by x_v power and then shifted to powers of t.
                for (const auto& x : keep_two(ring, packed[i], alpha_, powers_, v)) {
                    const std::uint64_t e = K.exp(x.key, v);
                    if (lc.size() <= e) lc.resize(e + 1, 0);
                    lc[e] = x.c;
                }
                zelk_poly::sparse::taylor_shift(f, std::span<std::uint64_t>(lc), alpha_[v]);
                // An L_i that vanishes at the point gives no verdict here, so the lift decides.
                if (lc[0] == 0) return false;
                // The degree in t of L_i times the monic factor, truncated at
                // d as the lift's columns are (L_i's own beyond d stay).
                const std::vector<Words>& u = check.monic[i];
                std::uint64_t deg = 0;
                // Scanning m downward from max(d, deg L_i), the x_0^{d_i} coefficient of L_i u_i
                // at t^m is lc_m, and its lower part is sum_k lc_k u_{m-k}, counted only up to d.
                // The first m where either is nonzero is the degree.
                for (std::uint64_t m = std::max<std::uint64_t>(check.d, lc.size() - 1) + 1; m-- > 0;) {
                    if (m < lc.size() && lc[m] != 0) {
                        deg = m;
                        break;
                    }
                    if (m > check.d) continue;
                    Words w(u[0].size(), 0);
                    for (std::uint64_t k = 0; k <= m && k < lc.size(); ++k) {
                        if (lc[k] != 0) add_scaled(f, w, lc[k], u[m - k]);
                    }
                    if (std::any_of(w.begin(), w.end(), [](std::uint64_t x) { return x != 0; })) {
                        deg = m;
                        break;
                    }
                }
                total += deg;
            }
            // A total above d, the t-degree of f's image, means the imposed coefficients cannot
            // give factors whose product is that image.
            if (total > check.d) return true;
        }
        return false;
    } catch (const Declined&) {
        // A Declined while packing counts as no verdict.
        return false;
    }
}

}  // namespace zelk_poly::factor::eez::word
