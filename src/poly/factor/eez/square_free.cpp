// Square-free parts over the integers: the content in x_0 (by images, a
// monomial, or gcds), then Musser's loop unless an image proves the
// primitive part square-free.
#include "poly/factor/eez/driver.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/factor/eez/search.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/core/gcd.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::factor::eez {

namespace {

using zelk_poly::multivariate_gcd::multivariate_gcd_z;
using search::mix;

FactorList univariate_factors(const ZPolynomial& f) {
    FactorList out;
    for (auto& [g, m] : hensel::factor_primitive(mpoly_to_dense(f))) out.emplace_back(dense_to_mpoly(g, 1), m);
    return out;
}

ZPolynomial derivative_main(const ZPolynomial& f) {
    ZPolynomial d(IntegerDomain{}, f.n_vars());
    for (const auto& [e, c] : f.terms()) {
        if (e[0] == 0) continue;
        ExponentVector m = e;
        --m[0];
        d.set_term(m, d.coeff(m) + c * Integer(e[0]));
    }
    return d;
}

// Musser's loop on a polynomial primitive in x_0.
std::optional<FactorList> musser(const ZPolynomial& pp) {
    FactorList out;
    auto g = multivariate_gcd_z(pp, derivative_main(pp));
    if (!g) return std::nullopt;
    auto c = pp.checked_div_exact(*g);
    if (!c) return std::nullopt;
    for (std::size_t i = 1; !is_constant(*c); ++i) {
        zelk_core::interrupt::poll();
        // g has a positive leading coefficient, so when it divides c it is
        // gcd(c, g) itself, and the division is far cheaper than the gcd.
        std::optional<ZPolynomial> z = is_constant(*g) ? std::nullopt : c->checked_div_exact(*g);
        auto y = z ? g : multivariate_gcd_z(*c, *g);
        if (!y) return std::nullopt;
        if (!z) z = c->checked_div_exact(*y);
        auto g2 = g->checked_div_exact(*y);
        if (!z || !g2) return std::nullopt;
        if (!is_constant(*z)) out.emplace_back(std::move(*z), i);
        g = std::move(g2);
        c = std::move(y);
    }
    if (!is_constant(*g)) out.emplace_back(std::move(*g), 1);
    return out;
}

// Proofs by images modulo a large prime at points drawn from a fixed
// generator: a point that shows nothing only costs a fallback to the gcds.
constexpr std::uint64_t kProofPrime = zelk_domain::modular::kLargestPrimeBelow2Pow62;
constexpr std::uint64_t kProofPoints = 2;

std::vector<std::uint64_t> proof_point(std::uint64_t n, std::uint64_t attempt, const WordField& field) {
    std::vector<std::uint64_t> point(n);
    for (std::uint64_t k = 0; k < n; ++k) point[k] = field.cast_u64(mix(attempt, k, -1));
    return point;
}

// Whether pp, primitive in x_0, is square-free, shown by an image in x_0 of
// the same degree that is square-free: a repeated factor of pp has positive
// degree in x_0, and would repeat in such an image. False proves nothing.
bool square_free_by_image(const ZPolynomial& pp) {
    const WordField field(kProofPrime);
    const zelk_poly::word_image::WordImages images(pp, field);
    const auto d = static_cast<std::ptrdiff_t>(pp.degree_in(0));
    for (std::uint64_t attempt = 0; attempt < kProofPoints; ++attempt) {
        const auto u = images.image(0, proof_point(pp.n_vars(), attempt, field));
        if (u.degree() == d && u.gcd(u.derivative()).degree() == 0) return true;
    }
    return false;
}

// Whether the product of the factor list and g (nonzero, primitive) have
// images in x_0 that agree up to sign modulo a large prime at a drawn point:

// Whether the gcd of the polynomials (nonzero, in the same variables) is an
// integer, shown by images of the two with fewest terms (the cheapest): a
// common divisor of all divides those two. False proves nothing.
bool content_free_by_images(std::span<const ZPolynomial> coeffs) {
    if (coeffs.size() < 2) return false;
    std::vector<std::size_t> order(coeffs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + 2, order.end(),
                      [&](std::size_t i, std::size_t j) { return coeffs[i].size() < coeffs[j].size(); });
    return zelk_poly::multivariate_gcd::surely_coprime(coeffs[order[0]], coeffs[order[1]]);
}

}  // namespace

namespace search {

bool product_agrees_at_a_point(const FactorList& fl, const ZPolynomial& g) {
    const WordField field(kProofPrime);
    const auto point = proof_point(g.n_vars(), kProofPoints, field);
    auto product = DenseUnivariatePolynomial<WordField>::from_coeffs({1}, field);
    for (const auto& [h, m] : fl) {
        const auto u = zelk_poly::word_image::WordImages(h, field).image(0, point);
        for (std::size_t k = 0; k < m; ++k) product = product.mul(u);
    }
    const auto want = zelk_poly::word_image::WordImages(g, field).image(0, point);
    return product == want || product == want.neg();
}

}  // namespace search

std::optional<FactorList> sff_z(const ZPolynomial& f) {
    if (is_constant(f)) return FactorList{};
    const std::uint64_t n = f.n_vars();
    if (n == 1) return univariate_factors(f);
    const std::uint64_t dmax = f.degree_in(0);
    // The coefficients in x_0 (without it), from one pass over f.
    std::vector<std::vector<std::pair<ExponentVector, Integer>>> by_power(dmax + 1);
    for (const auto& [e, c] : f.terms()) by_power[e[0]].emplace_back(ExponentVector(e.begin() + 1, e.end()), c);
    std::vector<ZPolynomial> coeffs;
    for (auto& terms : by_power) {
        if (!terms.empty()) coeffs.push_back(ZPolynomial::from_terms(IntegerDomain{}, n - 1, std::move(terms)));
    }
    // The content is an integer (and left in the primitive part) when some
    // coefficient is, or when images show it; only otherwise the gcds.
    std::optional<ZPolynomial> h, quotient;  // quotient: f / h, once known
    if (std::none_of(coeffs.begin(), coeffs.end(), [](const ZPolynomial& c) { return is_constant(c); }) &&
        !content_free_by_images(coeffs)) {
        if (coeffs.size() == 1) {
            h = std::move(coeffs[0]);
        } else if (std::any_of(coeffs.begin(), coeffs.end(), [](const ZPolynomial& c) { return c.size() == 1; })) {
            // A coefficient that is a monomial leaves a monomial content:
            // the gcd of all integer coefficients times the least power of
            // each variable over all terms.
            ExponentVector low;
            Integer d;
            for (const ZPolynomial& c : coeffs) {
                for (const auto& [e, x] : c.terms()) {
                    if (low.empty()) low = e;
                    for (std::size_t k = 0; k < low.size(); ++k) low[k] = std::min(low[k], e[k]);
                    d = Integer::gcd(d, x);
                }
            }
            h.emplace(IntegerDomain{}, n - 1);
            h->set_term(low, d.abs());
        } else {
            // Smallest first, and a divisor of the next coefficient is the
            // gcd with it (with the gcd's positive leading coefficient): an
            // exact division is far cheaper than a gcd, and the content is
            // often one of the coefficients (the leading one of a
            // Vandermonde determinant).
            std::stable_sort(coeffs.begin(), coeffs.end(), [](const ZPolynomial& a, const ZPolynomial& b) {
                return std::pair(a.size(), a.total_degree()) < std::pair(b.size(), b.total_degree());
            });
            h = coeffs[0].leading_coeff()->is_negative() ? coeffs[0].neg() : std::move(coeffs[0]);
            // One division of f shows at once that the smallest coefficient
            // divides every other (it is free of x_0), and gives the
            // primitive part.
            quotient = f.checked_div_exact(h->embed_new_main());
            for (std::size_t l = 1; !quotient && l < coeffs.size(); ++l) {
                if (coeffs[l].checked_div_exact(*h)) continue;
                h = multivariate_gcd_z(*h, coeffs[l]);
                if (!h) return std::nullopt;
                if (is_constant(*h)) break;
            }
        }
    }
    FactorList out;
    // f itself is copied only when it is the primitive part.
    const bool has_content = h && !is_constant(*h);
    ZPolynomial pp = has_content ? ZPolynomial(IntegerDomain{}, n) : f;
    if (has_content) {
        auto parts = sff_z(*h);
        if (!parts) return std::nullopt;
        for (auto& [g, m] : *parts) out.emplace_back(g.embed_new_main(), m);
        if (!quotient) quotient = f.checked_div_exact(h->embed_new_main());
        ZELK_ASSERT(quotient.has_value(), "content divides");
        pp = std::move(*quotient);
    }
    if (pp.degree_in(0) == 0) return out;
    if (square_free_by_image(pp)) {
        out.emplace_back(std::move(pp), 1);
        return out;
    }
    auto parts = musser(pp);
    if (!parts) return std::nullopt;
    for (auto& part : *parts) out.push_back(std::move(part));
    return out;
}

}  // namespace zelk_poly::factor::eez
