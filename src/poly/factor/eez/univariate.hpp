#pragma once
// The two numeric kernels of sparse interpolation over GF(p): univariate
// Diophantine images (sigma_0 B_0 + ... = c with B_i the cofactor product) and
// the shifted transposed Vandermonde solve that turns images back into
// coefficients. Both run on machine words when p < 2^63, with the same results.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/matrix_modular.hpp"

namespace zelk_poly::factor::eez {

using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_poly::dense::DenseUnivariatePolynomial;

// sigma_i with sum sigma_i B_i = c, B_i the product of the f_j with j != i,
// and deg sigma_i < deg f_i. Nothing when an image is zero or two images share
// a factor. Fewer than two factors panics.
std::optional<std::vector<DenseUnivariatePolynomial<FiniteField>>> try_univariate_diophantine_fp(
    std::span<const DenseUnivariatePolynomial<FiniteField>> factors,
    const DenseUnivariatePolynomial<FiniteField>& c);

// x with sum_j x_j w_j^(k+1) = v_k for k = 0 .. t-1 (t = nodes.size()), in
// O(t^2). A zero node panics "nonzero generator", two equal nodes "distinct
// generators".
std::vector<FiniteFieldElement> solve_shifted_transposed_vandermonde(const FiniteField& field,
                                                                     std::span<const FiniteFieldElement> nodes,
                                                                     std::span<const FiniteFieldElement> values);

namespace detail {

using zelk_domain::modular::WordField;

// GF(p) residues as machine words and back (p < 2^63), for the word kernels.
DenseUnivariatePolynomial<WordField> to_words(const DenseUnivariatePolynomial<FiniteField>& p,
                                              const WordField& wf);
DenseUnivariatePolynomial<FiniteField> from_words(const DenseUnivariatePolynomial<WordField>& p,
                                                  const FiniteField& field);

// The algorithms, over GF(p) as FiniteField or as WordField; the sparse solver
// calls them on words directly.
template <class F>
std::optional<std::vector<DenseUnivariatePolynomial<F>>> univariate_diophantine(
    std::span<const DenseUnivariatePolynomial<F>> factors, const DenseUnivariatePolynomial<F>& c) {
    using Poly = DenseUnivariatePolynomial<F>;
    const std::size_t r = factors.size();
    ZELK_ASSERT(r >= 2, "univariate Diophantine equation needs at least two factors");
    for (const Poly& f : factors) {
        if (f.is_zero()) return std::nullopt;
    }
    const F& field = c.domain;
    // suffix[i] is the product of the factors after i.
    std::vector<Poly> suffix(r - 1, Poly(field));
    suffix[r - 2] = factors[r - 1];
    for (std::size_t i = r - 2; i-- > 0;) suffix[i] = suffix[i + 1].mul(factors[i + 1]);

    std::vector<Poly> sigma;
    sigma.reserve(r);
    Poly e = c;
    for (std::size_t i = 0; i + 1 < r; ++i) {
        auto [g, s, t] = factors[i].extended_gcd_poly(suffix[i]);
        if (g.coeffs.size() != 1) return std::nullopt;  // zero or a common factor
        std::optional<typename F::Element> ginv = field.inv(g.coeffs[0]);
        if (!ginv) return std::nullopt;
        if (!field.is_one(*ginv)) {
            s = s.mul_scalar(*ginv);
            t = t.mul_scalar(*ginv);
        }
        auto si = t.mul(e).div_rem(factors[i]);
        auto rest = s.mul(e).div_rem(suffix[i]);
        if (!si || !rest) return std::nullopt;
        sigma.push_back(std::move(si->second));
        e = std::move(rest->second);
    }
    sigma.push_back(std::move(e));
    return sigma;
}

// Shared with the sparse gcd images.
using zelk_poly::matrix::modular::shifted_transposed_vandermonde;

}  // namespace detail

}  // namespace zelk_poly::factor::eez
