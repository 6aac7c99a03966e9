#include "poly/factor/multivariate.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/factor/eez/padic.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/multivariate_gcd/bivariate.hpp"
#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_poly::factor::multivariate {

namespace eez = zelk_poly::factor::eez;
using zelk_poly::sparse::ExponentVector;

bool is_one_mpoly(const ZPolynomial& p) {
    return p == zelk_poly::factor::eez::one_mpoly(IntegerDomain{}, p.n_vars());
}

ZPoly eval_to_univariate(const ZPolynomial& p, const Integer& y0) {
    return zelk_poly::multivariate_gcd::eval_univariate_x(p, y0);
}

ZPolynomial derivative_in_var(const ZPolynomial& p, std::size_t v) {
    ZPolynomial out(p.n_vars());
    for (const auto& [e, c] : p.terms()) {
        if (v >= e.size() || e[v] == 0) continue;
        ExponentVector d = e;
        --d[v];
        out.set_term(std::move(d), c * Integer(e[v]));
    }
    return out;
}

namespace {

std::vector<ZPolynomial> from_dense(const std::vector<std::pair<ZPoly, std::size_t>>& fs, std::uint64_t n) {
    std::vector<ZPolynomial> out;
    for (const auto& [p, m] : fs) out.insert(out.end(), m, zelk_poly::factor::eez::dense_to_mpoly(p, n));
    return out;
}

// The coefficients of p in powers of (y - y0), each dense in x: p is dense
// in y per power of x, each row shifted in place.
std::vector<ZPoly> taylor_in_y(const ZPolynomial& p, const Integer& y0) {
    if (p.n_vars() < 2 || p.is_zero()) return {zelk_poly::multivariate_gcd::mpoly_to_dense_x(p)};
    const std::size_t dx = p.degree_in(0), dy = p.degree_in(1);
    std::vector<std::vector<Integer>> rows(dx + 1, std::vector<Integer>(dy + 1));
    for (const auto& [e, c] : p.terms()) rows[e[0]][e[1]] = c;
    for (std::vector<Integer>& a : rows) {
        zelk_poly::sparse::taylor_shift(IntegerDomain{}, std::span<Integer>(a), y0);
    }
    std::vector<ZPoly> out;
    out.reserve(dy + 1);
    for (std::size_t k = 0; k <= dy; ++k) {
        ZPoly::Coeffs c(dx + 1);
        for (std::size_t i = 0; i <= dx; ++i) c[i] = rows[i][k];
        out.push_back(ZPoly::from_coeffs(std::move(c), IntegerDomain{}));
    }
    return out;
}

using WField = zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;

// s = A * B to order d from A_0 = a0, B_0 = b0 coprime and monic, over a
// word prime field.
std::optional<std::pair<std::vector<WPoly>, std::vector<WPoly>>> lift_pair(const std::vector<WPoly>& s, const WPoly& a0,
                                                                          const WPoly& b0, std::size_t d) {
    auto [g, sa, tb] = a0.extended_gcd_poly(b0);
    if (g.degree() != 0) return std::nullopt;
    const WPoly zero = a0.zero();
    std::vector<WPoly> a(d + 1, zero), b(d + 1, zero);
    a[0] = a0;
    b[0] = b0;
    for (std::size_t k = 1; k <= d; ++k) {
        zelk_core::interrupt::poll();
        WPoly e = k < s.size() ? s[k] : zero;
        for (std::size_t i = 1; i < k; ++i) e = e.sub(a[i].mul(b[k - i]));
        if (e.is_zero()) continue;
        auto ak = e.mul(tb).div_rem(a0);
        if (!ak) return std::nullopt;
        auto bk = e.sub(ak->second.mul(b0)).div_rem(a0);
        if (!bk || !bk->second.is_zero()) return std::nullopt;
        a[k] = std::move(ak->second);
        b[k] = std::move(bk->first);
    }
    return std::pair{std::move(a), std::move(b)};
}

// prod of factors = s to order d (the factors monic and pairwise coprime), by
// splitting off one factor at a time.
std::optional<std::vector<std::vector<WPoly>>> lift_all(std::vector<WPoly> rest, const std::vector<WPoly>& h,
                                                        std::size_t d) {
    std::vector<std::vector<WPoly>> lifted;
    for (std::size_t i = 0; i + 1 < h.size(); ++i) {
        WPoly others = h[i].one();
        for (std::size_t j = i + 1; j < h.size(); ++j) others = others.mul(h[j]);
        auto ab = lift_pair(rest, h[i], others, d);
        if (!ab) return std::nullopt;
        lifted.push_back(std::move(ab->first));
        rest = std::move(ab->second);
    }
    lifted.push_back(std::move(rest));
    return lifted;
}

constexpr std::int64_t kSplitBound = std::int64_t{1} << 40;

// The split of f into one factor per image factor, when it holds: the
// factors are lifted modulo a word prime, each c * L_i is read back in
// symmetric residues and kept only when it divides exactly. Nothing as soon
// as one does not (the prime too small, or a lifted factor that is no true
// factor); otherwise the factors in the image's order. On small inputs, the
// common case, this dense lift costs about two thirds of the kernel's.
std::optional<std::vector<ZPolynomial>> split_by_singletons(const ZPolynomial& f, const Integer& c, const Integer& y0,
                                                            const std::vector<ZPoly>& image_factors) {
    const WField F(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    const auto cp = F.from_integer(c);
    const auto inv_c = F.inv(cp);
    if (!inv_c) return std::nullopt;
    const std::size_t d = f.degree_in(1);
    auto to_word = [&](const ZPoly& p, std::uint64_t scale) {
        WPoly::Coeffs w;
        w.reserve(p.coeffs.size());
        for (const Integer& a : p.coeffs) w.push_back(F.mul(F.from_integer(a), scale));
        return WPoly::from_coeffs(std::move(w), F);
    };
    std::vector<WPoly> rest;
    for (const ZPoly& t : taylor_in_y(f, y0)) rest.push_back(to_word(t, *inv_c));
    rest.resize(d + 1, WPoly(F));
    std::vector<WPoly> h;
    for (const ZPoly& p : image_factors) {
        const auto inv_lc = F.inv(F.from_integer(p.lcoeff()));
        if (!inv_lc) return std::nullopt;
        h.push_back(to_word(p, *inv_lc));
    }
    auto lifted = lift_all(std::move(rest), h, d);
    if (!lifted) return std::nullopt;

    const auto shift = F.neg(F.from_integer(y0));
    std::vector<ZPolynomial> out;
    ZPolynomial left = f.primitive_part();
    for (std::size_t i = 0; i + 1 < lifted->size(); ++i) {
        zelk_core::interrupt::poll();
        const std::vector<WPoly>& series = (*lifted)[i];
        // c * L_i from powers of (y - y0) to powers of y, per power of x
        ZPolynomial::TermMap terms;
        const std::size_t len = series[0].coeffs.size();
        std::vector<std::uint64_t> acc(d + 1);
        for (std::size_t e = 0; e < len; ++e) {
            for (std::size_t k = 0; k <= d; ++k) {
                acc[k] = e < series[k].coeffs.size() ? F.mul(series[k].coeffs[e], cp) : 0;
            }
            zelk_poly::sparse::taylor_shift(F, std::span<std::uint64_t>(acc), shift);
            for (std::size_t j = 0; j < acc.size(); ++j) {
                if (acc[j] == 0) continue;
                const std::int64_t v = F.to_symmetric(acc[j]);
                // residues of a lifted factor that is no true factor look
                // random; a true one this large is left to the p-adic lift
                if (v > kSplitBound || v < -kSplitBound) return std::nullopt;
                terms.emplace(ExponentVector{e, j}, Integer(v));
            }
        }
        const ZPolynomial z = ZPolynomial::from_map({}, 2, std::move(terms)).primitive_part();
        auto q = left.checked_div_exact(z);
        if (!q) return std::nullopt;
        out.push_back(z);
        left = std::move(*q);
    }
    if (left.degree_in(0) != static_cast<std::uint64_t>(image_factors.back().degree())) return std::nullopt;
    out.push_back(left.primitive_part());
    return out;
}

// Two-factor lifts a subset search may try before it leaves f to the
// extended Zassenhaus search (which looks for points whose images split
// less); bench/factor/factor_bivariate.py.
constexpr std::size_t kMaxSubsetLifts = 64;

// f's factors from image factors at y0 that split further than f (f
// primitive, square-free, with a positive integer leading coefficient in
// x): subsets by increasing size, each lifted by the word kernel against
// the rest of the image. Once the leading coefficients are fixed the lift
// is unique, so it answers exactly for the image sets of true factors, and
// the smallest such set is an irreducible factor's. Nothing past the
// budget, or once a lift fails without proving its subset wrong (every
// prime skipped): the search can no longer tell a factor from none. Lifts
// of f itself reuse the caller's images of it (f = whole.f()).
std::optional<std::vector<ZPolynomial>> split_by_subset_lifts(eez::LiftShared& whole, const Integer& y0,
                                                              const std::vector<ZPoly>& image_factors) {
    const ZPolynomial& f = whole.f();
    const std::uint64_t n = f.n_vars();
    const std::vector<Integer> point{Integer(0), y0};
    std::vector<ZPolynomial> out;
    ZPolynomial left = f;
    std::vector<std::size_t> alive(image_factors.size());
    for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = i;
    std::size_t lifts = 0;
    eez::LiftShared* shared = &whole;
    std::optional<eez::LiftShared> own;  // for what is left after a split
    for (std::size_t size = 1; 2 * size <= alive.size();) {
        std::vector<std::vector<std::size_t>> subsets;
        std::vector<std::size_t> current;
        zelk_poly::factor::hensel::combos(0, alive.size(), size, current, subsets);
        if (!shared) shared = &own.emplace(left);
        const Integer lc = *left.leading_coeff();
        bool found = false;
        for (const auto& subset : subsets) {
            if (++lifts > kMaxSubsetLifts) return std::nullopt;
            std::vector<ZPoly> two{ZPoly::one(IntegerDomain{}), ZPoly::one(IntegerDomain{})};
            for (std::size_t i = 0, s = 0; i < alive.size(); ++i) {
                const bool in = s < subset.size() && subset[s] == i;
                s += in;
                two[in ? 0 : 1] = two[in ? 0 : 1].mul(image_factors[alive[i]]);
            }
            const Integer leads = two[0].lcoeff() * two[1].lcoeff();
            if (!lc.divisible_by(leads)) continue;
            const std::vector<ZPolynomial> lcs{eez::constant(two[0].lcoeff(), n), eez::constant(two[1].lcoeff(), n)};
            bool hopeless = false;
            auto lifted = eez::PointLifts(*shared, point).lift(two, Integer::divexact(lc, leads), lcs, &hopeless);
            if (!lifted && !hopeless) return std::nullopt;
            if (!lifted || lifted->size() != 2) continue;
            // which one has the subset's image
            const bool first = zelk_poly::gcd::exact_quotient(eval_to_univariate((*lifted)[0], y0), two[0]).has_value();
            out.push_back(std::move((*lifted)[first ? 0 : 1]));
            shared = nullptr;
            own.reset();
            left = std::move((*lifted)[first ? 1 : 0]);
            std::vector<std::size_t> keep;
            for (std::size_t i = 0, s = 0; i < alive.size(); ++i) {
                if (s < subset.size() && subset[s] == i) {
                    ++s;
                } else {
                    keep.push_back(alive[i]);
                }
            }
            alive = std::move(keep);
            found = true;
            break;
        }
        if (!found) ++size;
    }
    out.push_back(std::move(left));
    return out;
}

// The true factors in the order a subset search over the image factors at
// y0 meets them: by the number of image factors each one's image holds,
// then by those factors' positions. One factor per image factor keeps the
// image's order.
std::vector<ZPolynomial> in_image_order(std::vector<ZPolynomial> fs, const Integer& y0,
                                        const std::vector<ZPoly>& image_factors) {
    std::vector<std::pair<std::vector<std::size_t>, std::size_t>> keys;
    keys.reserve(fs.size());
    for (std::size_t k = 0; k < fs.size(); ++k) {
        const ZPoly img = eval_to_univariate(fs[k], y0);
        std::vector<std::size_t> held;
        for (std::size_t i = 0; i < image_factors.size(); ++i) {
            if (zelk_poly::gcd::exact_quotient(img, image_factors[i])) held.push_back(i);
        }
        keys.emplace_back(std::move(held), k);
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
        return a < b;
    });
    std::vector<ZPolynomial> out;
    out.reserve(fs.size());
    for (const auto& key : keys) out.push_back(std::move(fs[key.second]));
    return out;
}

}  // namespace

std::optional<std::vector<ZPolynomial>> bivariate_factor_square_free_monic(const ZPolynomial& f) {
    using zelk_poly::factor::hensel::factor_primitive;
    const std::uint64_t n = f.n_vars();
    if (f.is_zero() || n == 0 || n > 2 || f.degree_in(0) == 0) return std::nullopt;
    if (n == 1 || f.degree_in(1) == 0) {
        return from_dense(factor_primitive(zelk_poly::multivariate_gcd::mpoly_to_dense_x(f)), n);
    }
    const ZPolynomial lc_poly = f.leading_coeff_in();
    if (lc_poly.degree_in(1) != 0) return std::nullopt;
    const Integer c = *lc_poly.leading_coeff();
    const std::uint64_t deg_x = f.degree_in(0);

    std::optional<int> best_y0;
    std::vector<ZPoly> best;
    std::size_t good = 0;
    // Every image of full degree has at least as many factors as f. When the
    // best image so far splits f into as many true factors as it has, no
    // later sample can have fewer (nor be irreducible): the search would keep
    // it.
    std::optional<int> tried_y0;
    auto try_singletons = [&]() -> std::optional<std::vector<ZPolynomial>> {
        if (!best_y0 || tried_y0 == best_y0) return std::nullopt;
        tried_y0 = best_y0;
        return split_by_singletons(f, c, Integer(*best_y0), best);
    };
    for (int y0 : kSamples) {
        if (good == kGoodSamples) break;
        if (auto early = try_singletons()) return early;
        const ZPoly img = eval_to_univariate(f, Integer(y0));
        if (img.degree() != static_cast<std::ptrdiff_t>(deg_x)) continue;
        if (!zelk_poly::factor::is_square_free(img)) continue;
        // a square-free image is its own square-free part: what factor_primitive
        // would list, without its gcds over the integers
        ZPoly part = zelk_poly::gcd::without_content(img);
        if (part.lcoeff().is_negative()) part = part.neg();
        auto fs = zelk_poly::factor::hensel::factor_square_free(part);
        ++good;
        if (fs.size() == 1) return std::vector<ZPolynomial>{f.primitive_part()};
        if (!best_y0 || fs.size() < best.size()) {
            best_y0 = y0;
            best = std::move(fs);
        }
    }
    if (!best_y0) return std::nullopt;
    if (auto early = try_singletons()) return early;
    // Past the split, the lift runs on the word kernel of the other routes
    // (Hensel modulo a prime, then p-adic) with f's leading coefficient
    // positive; each image factor keeps its own.
    std::optional<ZPolynomial> negated;
    eez::LiftShared shared(c.is_negative() ? negated.emplace(f.neg()) : f);
    const std::vector<Integer> point{Integer(0), Integer(*best_y0)};
    Integer lcs_product(1);
    std::vector<ZPolynomial> lcs;
    for (const ZPoly& u : best) {
        lcs_product *= u.lcoeff();
        lcs.push_back(eez::constant(u.lcoeff(), n));
    }
    auto fs = eez::PointLifts(shared, point).lift(best, Integer::divexact(c.abs(), lcs_product), lcs);
    // The best image splits further than f, or no prime could tell: the
    // subset search proves each split it skips on its own.
    if (!fs) fs = split_by_subset_lifts(shared, point[1], best);
    if (!fs) fs = eez::factor_square_free_z(f);
    if (!fs) return std::nullopt;
    return in_image_order(std::move(*fs), Integer(*best_y0), best);
}

}  // namespace zelk_poly::factor::multivariate
