#pragma once
// The multivariate Diophantine equation of Hensel lifting over GF(p),
//   sigma_0 B_0 + ... + sigma_{r-1} B_{r-1} = c,  B_i = prod_{j != i} f_j,
// with deg_x0 sigma_i < deg_x0 f_i, solved densely: the last live variable is
// evaluated away, the evaluated problem solved, and the error corrected one
// Taylor coefficient at a time; one variable left, Bezout cofactors finish it.
// Also the Bezout cofactors themselves, over GF(p) and Q.
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::factor::eez {

// s_i with sum s_i P_i = 1, P_i the product of all factors but the i-th;
// nothing when some factor is not coprime to the product of those before it.
// Instances for FiniteField and RationalDomain; name D at the call. An empty
// list panics.
template <zelk_domain::domain::Domain D>
std::optional<std::vector<DenseUnivariatePolynomial<D>>> bezout_coefficients(
    std::span<const std::type_identity_t<DenseUnivariatePolynomial<D>>> factors);

// The r solutions, each with rhs's variable count; nothing when two factor
// images share a factor modulo p, an image is zero, or a recursive solve
// fails. Variables x_0 .. x_{k-1} are live; point[j] is the value of x_j
// (entry 0 unread). An empty factor list, k = 0, a point without an entry
// for x_{k-1} or a polynomial with x_k .. x_{n-1} panics. The solver does not verify the final residual: the
// lifting checks its outcome as a whole.
template <zelk_domain::domain::Domain D>
std::optional<std::vector<SparseMultivariatePolynomial<D, Lex>>> diophantine(
    std::span<const std::type_identity_t<SparseMultivariatePolynomial<D, Lex>>> factors,
    const SparseMultivariatePolynomial<D, Lex>& rhs, std::span<const std::type_identity_t<typename D::Element>> point,
    std::size_t k);

namespace detail {

// The cofactor recurrence over any field (FiniteField, WordField, Q).
template <class F>
std::optional<std::vector<DenseUnivariatePolynomial<F>>> bezout(std::span<const DenseUnivariatePolynomial<F>> f) {
    using Poly = DenseUnivariatePolynomial<F>;
    ZELK_ASSERT(!f.empty(), "Bezout cofactors need at least one factor");
    const F& field = f[0].domain;
    std::vector<Poly> s(f.size(), Poly(field));
    s[0] = Poly::one(field);
    if (f.size() == 1) return s;
    Poly product = f[0];
    for (std::size_t k = 1; k < f.size(); ++k) {
        auto [g, x, y] = product.extended_gcd_poly(f[k]);
        if (g.coeffs.size() != 1) return std::nullopt;  // zero, or a common factor
        std::optional<typename F::Element> ginv = field.inv(g.coeffs[0]);
        if (!ginv) return std::nullopt;
        if (!field.is_one(*ginv)) {
            x = x.mul_scalar(*ginv);
            y = y.mul_scalar(*ginv);
        }
        for (std::size_t j = 0; j < k; ++j) s[j] = s[j].mul(y);
        s[k] = std::move(x);
        product = product.mul(f[k]);
    }
    return s;
}

// The images in x_0 and their Bezout cofactors over the field F, made once
// for all the right-hand sides of one solve.
template <class F>
struct BaseCase {
    std::vector<DenseUnivariatePolynomial<F>> f;
    std::optional<std::vector<DenseUnivariatePolynomial<F>>> s;

    explicit BaseCase(std::vector<DenseUnivariatePolynomial<F>> images) : f(std::move(images)), s(bezout<F>(f)) {}

    // sigma_i = c s_i mod f_i.
    std::optional<std::vector<DenseUnivariatePolynomial<F>>> solve(const DenseUnivariatePolynomial<F>& c) const {
        if (!s) return std::nullopt;
        std::vector<DenseUnivariatePolynomial<F>> sigma;
        sigma.reserve(f.size());
        for (std::size_t i = 0; i < f.size(); ++i) {
            auto qr = c.mul((*s)[i]).div_rem(f[i]);
            if (!qr) return std::nullopt;
            sigma.push_back(std::move(qr->second));
        }
        return sigma;
    }
};

// diophantine<FiniteField> on the kernel's exponent vectors, for any prime
// and any number of variables; the packed words answer alike where they apply.
std::optional<std::vector<FPolynomial>> diophantine_generic(std::span<const FPolynomial> factors,
                                                            const FPolynomial& c,
                                                            std::span<const FiniteFieldElement> point,
                                                            std::size_t k);

}  // namespace detail

extern template std::optional<std::vector<DenseUnivariatePolynomial<FiniteField>>> bezout_coefficients<FiniteField>(
    std::span<const DenseUnivariatePolynomial<FiniteField>>);
extern template std::optional<std::vector<DenseUnivariatePolynomial<RationalDomain>>>
bezout_coefficients<RationalDomain>(std::span<const DenseUnivariatePolynomial<RationalDomain>>);
template <>
std::optional<std::vector<FPolynomial>> diophantine<FiniteField>(
    std::span<const FPolynomial>, const FPolynomial&, std::span<const FiniteFieldElement>, std::size_t);

}  // namespace zelk_poly::factor::eez
