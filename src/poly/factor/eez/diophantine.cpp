/*
 * Builds the Bezout cofactors for GF(p) and Q from the shared recurrence in detail::bezout, and
 * makes the GF(p) Diophantine solver try the packed-word solver first, falling back to the generic
 * solver.
 */
#include "poly/factor/eez/diophantine.hpp"

#include "poly/factor/eez/word_lift.hpp"

namespace zelk_poly::factor::eez {

template <zelk_domain::domain::Domain D>
std::optional<std::vector<DenseUnivariatePolynomial<D>>> bezout_coefficients(
    std::span<const std::type_identity_t<DenseUnivariatePolynomial<D>>> factors) {
    return detail::bezout<D>(factors);
}

template <>
std::optional<std::vector<FPolynomial>> diophantine<FiniteField>(std::span<const FPolynomial> factors,
                                                                 const FPolynomial& c,
                                                                 std::span<const FiniteFieldElement> point,
                                                                 std::size_t k) {
    // The word solver returns nothing where its packed words do not apply; the generic solver
    // handles any prime and any variable count.
    if (auto w = word::diophantine(factors, c, point, k)) return std::move(*w);
    return detail::diophantine_generic(factors, c, point, k);
}

template std::optional<std::vector<DenseUnivariatePolynomial<FiniteField>>> bezout_coefficients<FiniteField>(
    std::span<const DenseUnivariatePolynomial<FiniteField>>);
template std::optional<std::vector<DenseUnivariatePolynomial<RationalDomain>>> bezout_coefficients<RationalDomain>(
    std::span<const DenseUnivariatePolynomial<RationalDomain>>);

}  // namespace zelk_poly::factor::eez
