#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/core/newton.hpp"
#include "poly/multivariate_gcd/gcd/parts.hpp"
#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::multivariate_gcd {
namespace detail {
namespace {

// The coefficient of the Lex-largest monomial in all variables but the last:
// a polynomial in the last variable.
ZPoly lead_in_last(const ZPolynomial& p) {
    const std::size_t v = p.n_vars() - 1;
    auto prefix_less = [v](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + v, b.begin(), b.begin() + v);
    };
    const ExponentVector* best = nullptr;
    for (const auto& [e, c] : p.terms()) {
        if (!best || prefix_less(*best, e)) best = &e;
    }
    std::vector<Integer> coeffs;
    for (const auto& [e, c] : p.terms()) {
        if (!std::equal(e.begin(), e.begin() + v, best->begin())) continue;
        if (coeffs.size() <= e[v]) coeffs.resize(e[v] + 1);
        coeffs[e[v]] = c;
    }
    return ZPoly::from_coeffs(std::move(coeffs), IntegerDomain{});
}

// Images in n - 1 variables interpolated in a new last one.
using ImageNewton = zelk_poly::newton::SparseNewton<RationalDomain, ExponentVector, Lex>;

QPolynomial interpolant(const ImageNewton& newton, std::uint64_t n_vars) {
    QTerms terms;
    newton.for_each([&](const ExponentVector& e, const std::vector<Rational>& values) {
        for (std::size_t t = 0; t < values.size(); ++t) {
            if (values[t].is_zero()) continue;
            ExponentVector et = e;
            et.push_back(t);
            terms.emplace_back(std::move(et), values[t]);
        }
    });
    return make_q(n_vars, std::move(terms));
}

// p (primitive) divided by the primitive gcd in Z[v] (v the last variable)
// of its coefficients seen as a polynomial in the other variables.
ZPolynomial remove_content_in_last(const ZPolynomial& p) {
    const std::size_t v = p.n_vars() - 1;
    std::vector<std::pair<const ExponentVector*, const Integer*>> terms;
    for (const auto& [e, c] : p.terms()) terms.emplace_back(&e, &c);
    auto prefix_less = [v](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + v, b.begin(), b.begin() + v);
    };
    std::sort(terms.begin(), terms.end(), [&](const auto& a, const auto& b) { return prefix_less(*a.first, *b.first); });
    std::optional<ZPoly> content;
    for (std::size_t lo = 0; lo < terms.size();) {
        std::size_t hi = lo;
        std::vector<Integer> c;
        for (; hi < terms.size() && !prefix_less(*terms[lo].first, *terms[hi].first); ++hi) {
            const std::uint64_t k = (*terms[hi].first)[v];
            if (c.size() <= k) c.resize(k + 1);
            c[k] = *terms[hi].second;
        }
        ZPoly coeff = ZPoly::from_coeffs(std::move(c), IntegerDomain{});
        content = content ? content->gcd(coeff) : coeff.primitive_part();
        if (content->degree() == 0) return p;
        lo = hi;
    }
    ZTerms divisor;
    for (std::size_t k = 0; k < content->coeffs.size(); ++k) {
        if (content->coeffs[k].is_zero()) continue;
        ExponentVector e(p.n_vars(), 0);
        e[v] = k;
        divisor.emplace_back(std::move(e), content->coeffs[k]);
    }
    std::optional<ZPolynomial> q = p.checked_div_exact(make_z(p.n_vars(), std::move(divisor)));
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return make_lc_positive(std::move(*q));
}

}  // namespace

Integer value_at(const ZPoly& p, const Integer& a) {
    Integer r;
    for (std::size_t i = p.coeffs.size(); i-- > 0;) {
        r *= a;
        r += p.coeffs[i];
    }
    return r;
}

Integer dense_content(const ZPoly& p) {
    Integer c;
    for (const Integer& x : p.coeffs) c = Integer::gcd(c, x);
    return c;
}

ZPolynomial divide_by_content(const ZPolynomial& f, const ZPolynomial& c) {
    if (is_constant(c)) return f;
    std::optional<ZPolynomial> q = f.checked_div_exact(c.embed_new_main());
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return std::move(*q);
}

ZPolynomial content_main(const ZPolynomial& f) {
    std::vector<ZPolynomial> coeffs = main_coefficients(f);
    std::erase_if(coeffs, [](const ZPolynomial& c) { return c.is_zero(); });
    // The gcd of them all does not depend on the order: small ones first.
    std::stable_sort(coeffs.begin(), coeffs.end(), [](const ZPolynomial& a, const ZPolynomial& b) { return a.size() < b.size(); });
    ZPolynomial acc = coeffs[0].primitive_part();
    for (std::size_t i = 1; i < coeffs.size() && !is_constant(acc); ++i) {
        if (surely_coprime(acc, coeffs[i])) return z_one(f.n_vars() - 1);
        acc = zgcd(acc, coeffs[i], false);
    }
    return acc;
}

// Brown's normalisation over the evaluation variable v = n - 1 for pf, pg
// primitive with respect to variable 0. gamma(v), the gcd in Z[v] of their
// leading coefficients in the other variables, is a multiple of the gcd G's
// leading coefficient, so G* = G gamma / lc(G) has integer coefficients and
// degree in v at most deg gamma + l. A point is usable when it keeps both
// leading monomials; there the image gcd h is a multiple of G(a), and equal
// to it up to a constant exactly when its leading monomial is G's, the
// smallest any image can have; then lc(h) divides gamma(a) and
// h gamma(a) / lc(h) = G*(a). A scale that is not an integer marks an
// unlucky point at once.
ZPolynomial gcd_primitive(const ZPolynomial& pf, const ZPolynomial& pg, bool check_coprime) {
    const std::uint64_t n = pf.n_vars();
    const std::size_t v = n - 1;
    if (check_coprime && surely_coprime(pf, pg)) return z_one(n);
    const ZPoly lf = lead_in_last(pf), lg = lead_in_last(pg);
    const ZPoly gamma = lf.gcd(lg).mul_scalar(Integer::gcd(dense_content(lf), dense_content(lg)));
    const std::uint64_t dvf = pf.degree_in(v), dvg = pg.degree_in(v);
    const std::uint64_t base = static_cast<std::uint64_t>(gamma.degree()) + std::min(dvf, dvg) + 1;
    // Bad and unlucky points are roots of nonzero polynomials in v whose
    // degrees these products bound; far more points than that is a bug.
    const std::uint64_t limit =
        base + 64 + (dvf + dvg) * (pf.total_degree().value_or(0) + pg.total_degree().value_or(0) + 2);

    // the scaled images in Newton form
    ImageNewton newton(RationalDomain{});
    ExponentVector best;
    std::uint64_t needed = base;
    for (std::uint64_t m = 0; m < limit; ++m) {
        zelk_core::interrupt::poll();
        const Integer a(m);
        if (value_at(lf, a).is_zero() || value_at(lg, a).is_zero()) continue;
        const ZPolynomial h = zgcd(pf.eval(v, a), pg.eval(v, a), false);
        const ExponentVector& lm = h.leading_term()->first;
        if (std::all_of(lm.begin(), lm.end(), [](std::uint64_t x) { return x == 0; })) return z_one(n);
        auto qr = IntegerDomain{}.div_rem(value_at(gamma, a), *h.leading_coeff());
        if (!qr->second.is_zero()) continue;  // h is a proper multiple of G(a): unlucky
        if (newton.size() == 0 || lex_less(lm, best)) {
            newton.clear();
            needed = base;
            best = lm;
        } else if (lex_less(best, lm)) {
            continue;  // unlucky: a proper multiple of G(a)
        }
        for (const auto& [e, c] : h.terms()) newton.set(e, Rational(c * qr->first));
        // Early try: the images so far already predict this one, so their
        // interpolant is likely complete. Any candidate interpolating an
        // image of the list that passes the trial division is the gcd.
        const bool stable = newton.add(Rational(a)) && newton.size() < needed;
        if (newton.size() < needed && !stable) continue;
        const QPolynomial cand = interpolant(newton, n);
        // The candidate is G times a polynomial in v when the images are
        // right; a wrong one fails the divisions whatever content remains.
        ZPolynomial p = remove_content_in_last(qmpoly_to_primitive_zmpoly(cand));
        if (pf.checked_div_exact(p) && pg.checked_div_exact(p)) return p;
        if (newton.size() >= needed) ++needed;  // the list still holds unlucky images: wait for more
    }
    zelk_core::panic("multivariate gcd: no candidate verified within " + std::to_string(limit) + " points");
}

}  // namespace detail

using namespace detail;

std::optional<QPolynomial> interpolate_gcd_images(const std::vector<GcdImage>& images, std::uint64_t n_vars) {
    if (images.empty()) return std::nullopt;
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (images[i].first == images[j].first) return std::nullopt;
        }
    }
    ImageNewton newton(RationalDomain{});
    for (const auto& [point, image] : images) {
        ZELK_ASSERT(image.n_vars() + 1 == n_vars, "gcd image has the wrong number of variables");
        for (const auto& [e, c] : image.terms()) newton.set(e, c);
        newton.add(point);
    }
    return interpolant(newton, n_vars);
}

}  // namespace zelk_poly::multivariate_gcd
