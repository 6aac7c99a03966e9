#pragma once
// Prime-field images of integer polynomials and their symmetric lifts, and the
// small polynomials the lifting layer builds: 1, (x_v - a)^k, and the dense
// form in x_0 of a polynomial in which only x_0 is left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/integer.hpp"
#include "domain/finite_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::factor::eez {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_poly::dense::DenseUnivariatePolynomial;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FPolynomial;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::SparseMultivariatePolynomial;
using zelk_poly::sparse::ZPolynomial;

// Every coefficient reduced by floor modulo p; residues 0 are dropped.
FPolynomial zmp_to_fmp(const ZPolynomial& f, const FiniteField& field);

// Residues c <= floor(p/2) stay c, larger ones become c - p: the range is
// [-(p-1)/2, (p-1)/2] for odd p and {0, 1} for p = 2.
ZPolynomial fp_to_z_symmetric(const FPolynomial& f);

// The constant 1 over `field` in n variables.
template <zelk_domain::domain::Domain D>
SparseMultivariatePolynomial<D, Lex> one_mpoly(const D& field, std::uint64_t n) {
    SparseMultivariatePolynomial<D, Lex> p(field, n);
    p.set_term(ExponentVector(n, 0), field.one());
    return p;
}

// (x_v - a)^k in n variables from the exact binomials; coefficients that
// vanish in the domain (modulo p, or for a = 0) are not stored. v >= n panics.
template <zelk_domain::domain::Domain D>
SparseMultivariatePolynomial<D, Lex> x_minus_a_pow(const D& field, std::uint64_t n, std::size_t v,
                                                   const typename D::Element& a, std::uint64_t k) {
    using zelk_domain::integer::Integer;
    ZELK_ASSERT(v < n, "var_index (" + std::to_string(v) + ") must be < n_vars (" + std::to_string(n) + ")");
    SparseMultivariatePolynomial<D, Lex> out(field, n);
    Integer binom(1);  // C(k, i), exact
    for (std::uint64_t i = 0; i <= k; ++i) {
        if (i > 0) binom = Integer::divexact(binom * Integer(k - i + 1), Integer(i));
        typename D::Element c = field.mul(zelk_domain::domain::from_integer(field, binom), field.pow(a, k - i));
        if ((k - i) % 2 == 1) c = field.neg(c);
        if (field.is_zero(c)) continue;
        ExponentVector e(n, 0);
        e[v] = i;
        out.set_term(std::move(e), std::move(c));
    }
    return out;
}

// The dense polynomial in x_0: terms with equal x_0 exponent are added, the
// other exponents ignored (callers pass polynomials in x_0 alone).
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> mpoly_to_dense(const SparseMultivariatePolynomial<D, Lex>& f) {
    const D& d = f.domain();
    typename DenseUnivariatePolynomial<D>::Coeffs c;
    for (const auto& [e, x] : f.terms()) {
        const std::size_t deg = e.empty() ? 0 : static_cast<std::size_t>(e[0]);
        if (c.size() <= deg) c.resize(deg + 1, d.zero());
        zelk_domain::domain::add_assign(d, c[deg], x);
    }
    return DenseUnivariatePolynomial<D>::from_coeffs(std::move(c), d);
}

// The inverse for polynomials in x_0: coefficient i becomes x_0^i in n variables.
template <zelk_domain::domain::Domain D>
SparseMultivariatePolynomial<D, Lex> dense_to_mpoly(const DenseUnivariatePolynomial<D>& d, std::uint64_t n) {
    SparseMultivariatePolynomial<D, Lex> p(d.domain, n);
    for (std::size_t i = 0; i < d.coeffs.size(); ++i) {
        if (d.domain.is_zero(d.coeffs[i])) continue;
        ExponentVector e(n, 0);
        if (n > 0) e[0] = i;
        p.set_term(std::move(e), d.coeffs[i]);
    }
    return p;
}

extern template DenseUnivariatePolynomial<FiniteField> mpoly_to_dense(const FPolynomial&);
extern template DenseUnivariatePolynomial<RationalDomain> mpoly_to_dense(
    const SparseMultivariatePolynomial<RationalDomain, Lex>&);

}  // namespace zelk_poly::factor::eez
