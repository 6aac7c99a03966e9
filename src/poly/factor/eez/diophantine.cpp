#include "poly/factor/eez/diophantine.hpp"

#include <string>

#include "core/interrupt.hpp"
#include "poly/factor/eez/univariate.hpp"

namespace zelk_poly::factor::eez {

using zelk_domain::modular::WordField;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::QPolynomial;

template <zelk_domain::domain::Domain D>
std::optional<std::vector<DenseUnivariatePolynomial<D>>> bezout_coefficients(
    std::span<const std::type_identity_t<DenseUnivariatePolynomial<D>>> factors) {
    return detail::bezout<D>(factors);
}

namespace {

using FDense = DenseUnivariatePolynomial<FiniteField>;

// sigma_i = c s_i mod f_i over the field F (the GF(p) polynomials given as F's).
template <class F>
std::optional<std::vector<DenseUnivariatePolynomial<F>>> base_solve(
    std::span<const DenseUnivariatePolynomial<F>> f, const DenseUnivariatePolynomial<F>& c) {
    auto s = detail::bezout<F>(f);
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

// The univariate case on machine words when p allows it; same results.
std::optional<std::vector<FPolynomial>> univariate_case(std::span<const FPolynomial> factors, const FPolynomial& c) {
    const FiniteField& field = c.domain();
    const std::uint64_t n = c.n_vars();
    std::vector<FDense> f;
    f.reserve(factors.size());
    for (const FPolynomial& p : factors) f.push_back(mpoly_to_dense(p));
    const FDense cd = mpoly_to_dense(c);
    std::vector<FDense> sigma;
    if (const WordField* wf = field.word_field()) {
        std::vector<DenseUnivariatePolynomial<WordField>> wfac;
        wfac.reserve(f.size());
        for (const FDense& p : f) wfac.push_back(detail::to_words(p, *wf));
        auto ws = base_solve<WordField>(wfac, detail::to_words(cd, *wf));
        if (!ws) return std::nullopt;
        for (const auto& s : *ws) sigma.push_back(detail::from_words(s, field));
    } else {
        auto fs = base_solve<FiniteField>(f, cd);
        if (!fs) return std::nullopt;
        sigma = std::move(*fs);
    }
    std::vector<FPolynomial> out;
    out.reserve(sigma.size());
    for (const FDense& s : sigma) out.push_back(dense_to_mpoly(s, n));
    return out;
}

}  // namespace

namespace {

// The rational base case: sigma_i = c w_i mod a_i.
std::optional<std::vector<QPolynomial>> univariate_case(std::span<const QPolynomial> factors, const QPolynomial& c) {
    using QDense = DenseUnivariatePolynomial<RationalDomain>;
    std::vector<QDense> f;
    f.reserve(factors.size());
    for (const QPolynomial& p : factors) f.push_back(mpoly_to_dense(p));
    auto sigma = base_solve<RationalDomain>(f, mpoly_to_dense(c));
    if (!sigma) return std::nullopt;
    std::vector<QPolynomial> out;
    out.reserve(sigma->size());
    for (const QDense& s : *sigma) out.push_back(dense_to_mpoly(s, c.n_vars()));
    return out;
}

// One recursion for every field: x_{k-1} evaluated away, the smaller problem
// solved, then the error corrected one Taylor coefficient at a time.
template <class D>
std::optional<std::vector<SparseMultivariatePolynomial<D, Lex>>> solve(
    std::span<const SparseMultivariatePolynomial<D, Lex>> factors, const SparseMultivariatePolynomial<D, Lex>& c,
    std::span<const typename D::Element> point, std::size_t k) {
    using Poly = SparseMultivariatePolynomial<D, Lex>;
    ZELK_ASSERT(!factors.empty(), "Diophantine equation needs at least one factor");
    ZELK_ASSERT(k >= 1, "Diophantine equation needs the main variable");
    if (k == 1) return univariate_case(factors, c);

    const std::size_t v = k - 1;
    ZELK_ASSERT(v < point.size(), "evaluation point has no entry for x_" + std::to_string(v));
    const typename D::Element& alpha = point[v];
    const D& field = c.domain();
    const std::uint64_t n = c.n_vars();
    const std::size_t r = factors.size();

    std::vector<Poly> evaluated;
    evaluated.reserve(r);
    for (const Poly& f : factors) evaluated.push_back(f.eval_keep(v, alpha));
    std::vector<Poly> cofactors;
    cofactors.reserve(r);
    for (std::size_t i = 0; i < r; ++i) {
        Poly b = one_mpoly(field, n);
        for (std::size_t j = 0; j < r; ++j) {
            if (j != i) b = b.mul(factors[j]);
        }
        cofactors.push_back(std::move(b));
    }

    auto sigma = solve<D>(evaluated, c.eval_keep(v, alpha), point, k - 1);
    if (!sigma) return std::nullopt;
    const std::uint64_t d = c.degree_in(v);
    for (std::uint64_t m = 1; m <= d; ++m) {
        zelk_core::interrupt::poll();
        Poly e = c;
        for (std::size_t i = 0; i < r; ++i) e = e.sub((*sigma)[i].mul(cofactors[i]));
        if (e.is_zero()) break;
        std::vector<Poly> taylor = e.taylor_coefficients(v, alpha);
        if (m >= taylor.size() || taylor[m].is_zero()) continue;
        auto delta = solve<D>(evaluated, taylor[m], point, k - 1);
        if (!delta) return std::nullopt;
        const Poly power = x_minus_a_pow(field, n, v, alpha, m);
        for (std::size_t i = 0; i < r; ++i) (*sigma)[i] = (*sigma)[i].add((*delta)[i].mul(power));
    }
    return sigma;
}

}  // namespace

template <>
std::optional<std::vector<FPolynomial>> diophantine<FiniteField>(std::span<const FPolynomial> factors,
                                                                 const FPolynomial& c,
                                                                 std::span<const FiniteFieldElement> point,
                                                                 std::size_t k) {
    return solve<FiniteField>(factors, c, point, k);
}

template <>
std::optional<std::vector<QPolynomial>> diophantine<RationalDomain>(std::span<const QPolynomial> factors,
                                                                    const QPolynomial& c,
                                                                    std::span<const Rational> point, std::size_t k) {
    return solve<RationalDomain>(factors, c, point, k);
}

template std::optional<std::vector<DenseUnivariatePolynomial<FiniteField>>> bezout_coefficients<FiniteField>(
    std::span<const DenseUnivariatePolynomial<FiniteField>>);
template std::optional<std::vector<DenseUnivariatePolynomial<RationalDomain>>> bezout_coefficients<RationalDomain>(
    std::span<const DenseUnivariatePolynomial<RationalDomain>>);

}  // namespace zelk_poly::factor::eez
