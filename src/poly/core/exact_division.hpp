#pragma once
// a / b for polynomials over an integral domain, when b divides a: long
// division in which every leading quotient must itself be exact. Nothing for
// a zero divisor, when b does not divide a, and over an extension when lc(b)
// has no inverse (Hensel lifting, trial division and the coefficient ring of
// Z[y][x] all ask exactly this).
#include <cstddef>
#include <optional>
#include <type_traits>

#include "core/interrupt.hpp"
#include "domain/domain.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::exact_division {

using zelk_poly::dense::DenseUnivariatePolynomial;

// Divisors over Q from this many terms on take the integer numerators;
// shorter ones cost the field loop less than clearing the dividend's
// denominators (bench/poly/poly_dense.py --q-sweep, "exact" at size 10 and 20),
// but from kExactQuotientWideOverZ terms on only while their denominators fit
// a word: wider ones make every step of the field loop a gcd of their size
// ("exact prime" and "exact big" at size 10).
inline constexpr std::size_t kExactQuotientOverZ = 7, kExactQuotientWideOverZ = 4;

template <zelk_domain::domain::Domain D>
std::optional<DenseUnivariatePolynomial<D>> divide_exact(const DenseUnivariatePolynomial<D>& a,
                                                         const DenseUnivariatePolynomial<D>& b) {
    using E = typename D::Element;
    zelk_domain::domain::require_same_domain(a.domain, b.domain);
    const D& d = a.domain;
    if (b.is_zero()) return std::nullopt;
    if (a.is_zero()) return a;
    if (a.degree() < b.degree()) return std::nullopt;
    if constexpr (std::is_same_v<D, zelk_domain::domain::RationalDomain>) {
        // Over Q on the cleared integer numerators, where b's primitive part
        // divides a's exactly or not at all.
        bool wide = false;
        if (b.len() >= kExactQuotientWideOverZ && b.len() < kExactQuotientOverZ) {
            for (const E& c : b.coeffs) wide = wide || c.denom().bits() > 62;
        }
        if (wide || b.len() >= kExactQuotientOverZ) return zelk_poly::dense::detail::exact_quotient(a.coeffs, b.coeffs);
    }
    const std::size_t db = b.coeffs.size() - 1;
    const E& lc = b.coeffs.back();
    std::optional<E> lc_inv;
    if constexpr (zelk_domain::domain::is_field_v<D>) {
        lc_inv = d.inv(lc);
        if (!lc_inv) return std::nullopt;
    }
    std::vector<E> r = a.coeffs;
    std::vector<E> q(r.size() - db, d.zero());
    for (std::size_t k = r.size(); k-- > db;) {
        zelk_core::interrupt::poll();
        if (d.is_zero(r[k])) continue;
        std::optional<E> c = lc_inv ? std::optional<E>(d.mul(r[k], *lc_inv)) : d.div(r[k], lc);
        if (!c) return std::nullopt;
        for (std::size_t j = 0; j < db; ++j) {
            if (!d.is_zero(b.coeffs[j])) zelk_domain::domain::submul(d, r[k - db + j], *c, b.coeffs[j]);
        }
        q[k - db] = std::move(*c);
    }
    for (std::size_t k = 0; k < db; ++k) {
        if (!d.is_zero(r[k])) return std::nullopt;
    }
    return DenseUnivariatePolynomial<D>::from_coeffs(std::move(q), d);
}

}  // namespace zelk_poly::exact_division
