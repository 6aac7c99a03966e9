#pragma once
// Pseudo-remainders and the subresultant pseudo-remainder sequence over any
// integral domain (Z, Q, GF(p), Q(alpha), Z[y], ...): every division the
// sequence makes is exact, so its elements stay in the domain.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/domain.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::prs {

using zelk_poly::dense::DenseUnivariatePolynomial;

namespace detail {

// Every coefficient times c, in place (nothing to do for c = 1).
template <zelk_domain::domain::Domain D>
void scale_in_place(DenseUnivariatePolynomial<D>& p, const typename D::Element& c) {
    if (p.domain.is_one(c)) return;
    for (typename D::Element& x : p.coeffs) zelk_domain::domain::mul_assign(p.domain, x, c);
    p.trim_trailing_zeros();
}

// a mod b by long division: over a field with one inverse of lc(b) (a
// leading coefficient without one over an extension raises as division
// does); over a ring every leading quotient must be exact, which the caller
// ensures by scaling a first. b nonzero with deg a >= deg b.
// The leading quotients go into *quotient when one is given (sized by the
// caller to deg a - deg b + 1 zeros).
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> reduce(DenseUnivariatePolynomial<D> r, const DenseUnivariatePolynomial<D>& b,
                                    DenseUnivariatePolynomial<D>* quotient = nullptr) {
    using E = typename D::Element;
    const D& d = r.domain;
    const E& lc = b.coeffs.back();
    const std::size_t db = b.coeffs.size() - 1;
    constexpr bool field = zelk_domain::domain::is_field_v<D>;
    std::optional<E> lc_inv;
    if constexpr (field) {
        lc_inv = d.inv(lc);
        if (!lc_inv) zelk_poly::dense::throw_leading_coefficient_not_invertible();
    }
    for (std::size_t k = r.coeffs.size(); k-- > db;) {
        zelk_core::interrupt::poll();
        if (d.is_zero(r.coeffs[k])) continue;
        const E q = field ? d.mul(r.coeffs[k], *lc_inv) : zelk_domain::domain::divexact(d, r.coeffs[k], lc);
        for (std::size_t j = 0; j < db; ++j) {
            if (!d.is_zero(b.coeffs[j])) zelk_domain::domain::submul(d, r.coeffs[k - db + j], q, b.coeffs[j]);
        }
        r.coeffs[k] = d.zero();
        if (quotient) quotient->coeffs[k - db] = q;
    }
    r.trim_trailing_zeros();
    if (quotient) quotient->trim_trailing_zeros();
    return r;
}

// Every coefficient divided by c, each division exact.
template <zelk_domain::domain::Domain D>
void divide_exact_in_place(DenseUnivariatePolynomial<D>& p, const typename D::Element& c) {
    if (p.domain.is_one(c)) return;
    for (typename D::Element& x : p.coeffs) {
        std::optional<typename D::Element> q = p.domain.div(x, c);
        ZELK_ASSERT(q.has_value(), "subresultant beta division is exact");
        x = std::move(*q);
    }
    p.trim_trailing_zeros();
}

}  // namespace detail

// lc(b)^(deg a - deg b + 1) * a reduced modulo b, for nonzero b with
// deg a >= deg b: the remainder is unique, so every route gives the same value.
// Over a field a is divided first and the remainder scaled (one inverse,
// smaller entries); over a ring a is scaled first, which makes every leading
// quotient exact. A leading coefficient without inverse over an extension
// raises as division does.
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> pseudo_remainder(const DenseUnivariatePolynomial<D>& a,
                                              const DenseUnivariatePolynomial<D>& b) {
    zelk_domain::domain::require_same_domain(a.domain, b.domain);
    ZELK_ASSERT(!b.is_zero() && a.degree() >= b.degree(), "pseudo-division succeeds after scaling");
    const D& d = a.domain;
    const auto scale = static_cast<std::uint64_t>(a.degree() - b.degree()) + 1;
    if constexpr (zelk_domain::domain::is_field_v<D>) {
        DenseUnivariatePolynomial<D> r = detail::reduce(a, b);
        detail::scale_in_place(r, d.pow(b.coeffs.back(), scale));
        return r;
    } else {
        return detail::reduce(a.mul_scalar(d.pow(b.coeffs.back(), scale)), b);
    }
}

// (q, r) with lc(b)^(deg a - deg b + 1) * a = q * b + r, for nonzero b with
// deg a >= deg b; r is pseudo_remainder(a, b).
template <zelk_domain::domain::Domain D>
std::pair<DenseUnivariatePolynomial<D>, DenseUnivariatePolynomial<D>> pseudo_divide(
    const DenseUnivariatePolynomial<D>& a, const DenseUnivariatePolynomial<D>& b) {
    zelk_domain::domain::require_same_domain(a.domain, b.domain);
    ZELK_ASSERT(!b.is_zero() && a.degree() >= b.degree(), "pseudo-division succeeds after scaling");
    const D& d = a.domain;
    const auto scale = static_cast<std::uint64_t>(a.degree() - b.degree()) + 1;
    DenseUnivariatePolynomial<D> q(d);
    q.coeffs.assign(scale, d.zero());
    if constexpr (zelk_domain::domain::is_field_v<D>) {
        DenseUnivariatePolynomial<D> r = detail::reduce(a, b, &q);
        const typename D::Element s = d.pow(b.coeffs.back(), scale);
        detail::scale_in_place(q, s);
        detail::scale_in_place(r, s);
        return {std::move(q), std::move(r)};
    } else {
        DenseUnivariatePolynomial<D> r = detail::reduce(a.mul_scalar(d.pow(b.coeffs.back(), scale)), b, &q);
        return {std::move(q), std::move(r)};
    }
}

// The subresultant sequence from the pair (r0, r1): the current pair, delta,
// beta and psi. gcd and resultant both walk it.
template <zelk_domain::domain::Domain D>
struct Subresultant {
    using P = DenseUnivariatePolynomial<D>;
    using E = typename D::Element;
    P r0, r1;
    std::uint64_t delta;
    E beta, psi, gamma;

    // r0 and r1 nonzero with deg r0 >= deg r1 >= 1.
    Subresultant(P a, P b)
        : r0(std::move(a)),
          r1(std::move(b)),
          delta(static_cast<std::uint64_t>(r0.degree() - r1.degree())),
          beta(r0.domain.pow(r0.domain.neg(r0.domain.one()), delta + 1)),
          psi(r0.domain.neg(r0.domain.one())),
          gamma(r0.domain.zero()) {}

    // One pass: the next element replaces r1 (r0 takes the old r1). Returns
    // false, leaving the pair untouched, when the pseudo-remainder is zero.
    bool step() {
        zelk_core::interrupt::poll();
        const D& d = r0.domain;
        ZELK_ASSERT(!r1.is_zero(), "nonzero");
        gamma = r1.lcoeff();
        if constexpr (zelk_domain::domain::is_field_v<D>) {
            // The remainder times gamma^(delta+1) / beta: one scaling pass and
            // one inverse per pass, not one division per coefficient.
            P rem = detail::reduce(r0, r1);
            if (rem.is_zero()) return false;
            std::optional<E> inv = d.inv(beta);
            ZELK_ASSERT(inv.has_value(), "subresultant beta division is exact");
            detail::scale_in_place(rem, d.mul(d.pow(gamma, delta + 1), *inv));
            if (rem.is_zero()) return false;
            r0 = std::move(r1);
            r1 = std::move(rem);
            return true;
        } else {
            P rem = pseudo_remainder(r0, r1);
            if (rem.is_zero()) return false;
            detail::divide_exact_in_place(rem, beta);
            if (rem.is_zero()) return false;
            r0 = std::move(r1);
            r1 = std::move(rem);
            return true;
        }
    }

    // psi and beta for the new pair (call after step() when deg r1 >= 1).
    void update() {
        const D& d = r0.domain;
        update_psi();
        delta = static_cast<std::uint64_t>(r0.degree() - r1.degree());
        beta = d.mul(d.neg(gamma), d.pow(psi, delta));
    }

    // psi with the delta and gamma of the pass just made.
    void update_psi() {
        const D& d = r0.domain;
        if (delta == 1) {
            psi = d.neg(gamma);
        } else if (delta > 1) {
            std::optional<E> q = d.div(d.pow(d.neg(gamma), delta), d.pow(psi, delta - 1));
            ZELK_ASSERT(q.has_value(), "subresultant psi division is exact");
            psi = std::move(*q);
        }
    }
};

// (s, r) with s * b = r modulo a, r the last element of the subresultant
// sequence of a and b (deg a > deg b >= 0) when that is a nonzero constant:
// the cofactors of b follow the elements' recurrence and exact divisions, so
// over a ring they stay in it and no content gcd is taken (a rational
// extended Euclid spends most of its time in those). Nothing when a and b
// have a common factor.
template <zelk_domain::domain::Domain D>
std::optional<std::pair<DenseUnivariatePolynomial<D>, typename D::Element>> inverse_times_resultant(
    const DenseUnivariatePolynomial<D>& a, const DenseUnivariatePolynomial<D>& b) {
    using P = DenseUnivariatePolynomial<D>;
    const D& d = a.domain;
    if (b.is_zero()) return std::nullopt;
    ZELK_ASSERT(a.degree() > b.degree(), "the sequence starts with deg a > deg b");
    P s0(d), s1 = P::one(d);
    if (b.degree() == 0) return std::pair{std::move(s1), b.coeffs.front()};
    Subresultant<D> sr(a, b);
    while (sr.r1.degree() >= 1) {
        zelk_core::interrupt::poll();
        sr.gamma = sr.r1.lcoeff();
        auto [q, rem] = pseudo_divide(sr.r0, sr.r1);
        if (rem.is_zero()) return std::nullopt;
        P s2 = s0.mul_scalar(d.pow(sr.gamma, sr.delta + 1)).sub(q.mul(s1));
        detail::divide_exact_in_place(rem, sr.beta);
        detail::divide_exact_in_place(s2, sr.beta);
        sr.r0 = std::move(sr.r1);
        sr.r1 = std::move(rem);
        s0 = std::move(s1);
        s1 = std::move(s2);
        sr.update();
    }
    return std::pair{std::move(s1), sr.r1.coeffs.front()};
}

}  // namespace zelk_poly::prs
