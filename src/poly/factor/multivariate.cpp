#include "poly/factor/multivariate.hpp"

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>
#include "core/interrupt.hpp"
#include "poly/sparse_images.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"
#include "poly/gcd.hpp"
#include "poly/gcd_modular.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/multivariate_gcd/bivariate.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::factor::multivariate {

using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::QPolynomial;

bool is_one_mpoly(const ZPolynomial& p) {
    return p == zelk_poly::factor::eez::one_mpoly(IntegerDomain{}, p.n_vars());
}

ZPoly eval_to_univariate(const ZPolynomial& p, const Integer& y0) {
    return zelk_poly::multivariate_gcd::eval_univariate_x(p, y0);
}

std::tuple<QPoly, QPoly, QPoly> extended_gcd_qpoly(const QPoly& a, const QPoly& b) { return a.extended_gcd_poly(b); }

QPoly zpoly_to_qpoly(const ZPoly& p) {
    QPoly::Coeffs c;
    for (const Integer& a : p.coeffs) c.push_back(Rational(a));
    return QPoly::from_coeffs(std::move(c), RationalDomain{});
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

using Series = std::vector<QPoly>;  // coefficients of (y - y0)^k, k = 0 .. d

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

QPoly zero_q() { return QPoly(RationalDomain{}); }

Series series_mul(const Series& a, const Series& b, std::size_t d) {
    Series out(d + 1, zero_q());
    for (std::size_t i = 0; i < a.size() && i <= d; ++i) {
        if (a[i].is_zero()) continue;
        for (std::size_t j = 0; j < b.size() && i + j <= d; ++j) {
            if (!b[j].is_zero()) out[i + j] = out[i + j].add(a[i].mul(b[j]));
        }
    }
    return out;
}

// s = A * B to order d from A_0 = a0, B_0 = b0 coprime and monic; over Q,
// or over a word prime field for the early split.
template <class P>
std::optional<std::pair<std::vector<P>, std::vector<P>>> lift_pair(const std::vector<P>& s, const P& a0, const P& b0,
                                                                  std::size_t d) {
    auto [g, sa, tb] = a0.extended_gcd_poly(b0);
    if (g.degree() != 0) return std::nullopt;
    const P zero = a0.zero();
    std::vector<P> a(d + 1, zero), b(d + 1, zero);
    a[0] = a0;
    b[0] = b0;
    for (std::size_t k = 1; k <= d; ++k) {
        zelk_core::interrupt::poll();
        P e = k < s.size() ? s[k] : zero;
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
template <class P>
std::optional<std::vector<std::vector<P>>> lift_all(std::vector<P> rest, const std::vector<P>& h, std::size_t d) {
    std::vector<std::vector<P>> lifted;
    for (std::size_t i = 0; i + 1 < h.size(); ++i) {
        P others = h[i].one();
        for (std::size_t j = i + 1; j < h.size(); ++j) others = others.mul(h[j]);
        auto ab = lift_pair(rest, h[i], others, d);
        if (!ab) return std::nullopt;
        lifted.push_back(std::move(ab->first));
        rest = std::move(ab->second);
    }
    lifted.push_back(std::move(rest));
    return lifted;
}

QPoly monic(const QPoly& p) { return p.mul_scalar(*RationalDomain{}.inv(p.lcoeff())); }

std::vector<ZPolynomial> from_dense(const std::vector<std::pair<ZPoly, std::size_t>>& fs, std::uint64_t n) {
    std::vector<ZPolynomial> out;
    for (const auto& [p, m] : fs) out.insert(out.end(), m, zelk_poly::factor::eez::dense_to_mpoly(p, n));
    return out;
}

}  // namespace

namespace {

// f / c = prod L_i in Q[x][[y - y0]] to order deg_y f, each L_i monic and
// L_i(x, y0) the monic image factor i; nothing when a step fails.
std::optional<std::vector<Series>> lift_at(const ZPolynomial& f, const Integer& c, const Integer& y0,
                                           const std::vector<ZPoly>& image_factors) {
    const std::size_t d = f.degree_in(1);
    const Rational inv_c = *RationalDomain{}.inv(Rational(c));
    Series rest;
    for (const ZPoly& t : taylor_in_y(f, y0)) rest.push_back(zpoly_to_qpoly(t).mul_scalar(inv_c));
    rest.resize(d + 1, zero_q());
    std::vector<QPoly> h;
    for (const ZPoly& p : image_factors) h.push_back(monic(zpoly_to_qpoly(p)));
    return lift_all(std::move(rest), h, d);
}

using WField = zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;

constexpr std::int64_t kSplitBound = std::int64_t{1} << 40;

// The split of f into one factor per image factor, when it holds: the
// factors are lifted modulo a word prime, each c * L_i is read back in
// symmetric residues and kept only when it divides exactly. Nothing as soon
// as one does not (the prime too small, or a lifted factor that is no true
// factor); otherwise the same list as recombine on the lift over Q.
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
                // random; a true one this large is left to the lift over Q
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

// The subset products of the lifted factors that divide what is left of f,
// by increasing subset size.
std::optional<std::vector<ZPolynomial>> recombine(const ZPolynomial& f, const Integer& c, const Integer& y0,
                                                  const std::vector<Series>& lifted) {
    const std::size_t d = f.degree_in(1);
    std::vector<ZPolynomial> out;
    ZPolynomial left = f.primitive_part();
    std::vector<std::size_t> alive(lifted.size());
    for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = i;
    std::vector<QPolynomial> powers;
    for (std::size_t k = 0; k <= d; ++k) {
        powers.push_back(zelk_poly::factor::eez::x_minus_a_pow(RationalDomain{}, 2, 1, Rational(y0), k));
    }
    for (std::size_t size = 1; 2 * size <= alive.size();) {
        std::vector<std::vector<std::size_t>> subsets;
        std::vector<std::size_t> current;
        zelk_poly::factor::hensel::combos(0, alive.size(), size, current, subsets);
        bool found = false;
        for (const auto& subset : subsets) {
            zelk_core::interrupt::poll();
            Series p = lifted[alive[subset[0]]];
            for (std::size_t j = 1; j < subset.size(); ++j) p = series_mul(p, lifted[alive[subset[j]]], d);
            // a true factor F over lc_x F (which divides c) has Taylor
            // coefficients at an integer y0 with denominators dividing c
            const bool integral = std::all_of(p.begin(), p.end(), [&](const QPoly& t) {
                return std::all_of(t.coeffs.begin(), t.coeffs.end(),
                                   [&](const Rational& a) { return c.divisible_by(a.denom()); });
            });
            if (!integral) continue;
            QPolynomial cand(RationalDomain{}, 2);
            for (std::size_t k = 0; k <= d && k < p.size(); ++k) {
                for (std::size_t i = 0; i < p[k].coeffs.size(); ++i) {
                    if (p[k].coeffs[i].is_zero()) continue;
                    ExponentVector e{static_cast<std::uint64_t>(i), 0};
                    cand = cand.add(powers[k].mul_monomial(e).mul_scalar(p[k].coeffs[i]));
                }
            }
            const ZPolynomial z = zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(cand);
            auto q = left.checked_div_exact(z);
            if (!q) continue;
            out.push_back(z);
            left = std::move(*q);
            std::vector<std::size_t> keep;
            for (std::size_t i = 0; i < alive.size(); ++i) {
                if (std::find(subset.begin(), subset.end(), i) == subset.end()) keep.push_back(alive[i]);
            }
            alive = std::move(keep);
            found = true;
            break;
        }
        if (!found) ++size;
    }
    if (left.degree_in(0) > 0) out.push_back(left.primitive_part());
    ZPolynomial prod = zelk_poly::factor::eez::one_mpoly(IntegerDomain{}, 2);
    for (const ZPolynomial& z : out) prod = prod * z;
    if (prod != f.primitive_part()) return std::nullopt;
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
    // it, and the subset search over its lift meets the same singletons.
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
    const Integer y0(*best_y0);
    auto lifted = lift_at(f, c, y0, best);
    if (!lifted) return std::nullopt;
    return recombine(f, c, y0, *lifted);
}

}  // namespace zelk_poly::factor::multivariate
