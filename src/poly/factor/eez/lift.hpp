#pragma once
// Multivariate Hensel lifting over GF(p) with imposed leading coefficients:
// univariate factor images of f at x_j = a_j become factors in all variables,
// lifted one variable at a time (x_1, then x_2, ...); before each variable
// every factor's leading part in x_0 is replaced by its imposed leading
// coefficient, and each Taylor step's corrections come from the dense
// Diophantine solver. Both run on the one kernel of word_lift.hpp. The product is not verified here: the caller lifts to
// the integers and divides.
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::factor::eez {

// f and every polynomial in n variables; point[j] = a_j for j = 1 .. n-1
// (entry 0 unread); factors u_i in x_0 alone with product f(x_0, a); lcs[i]
// the leading coefficient imposed on factor i. Nothing when a Diophantine
// solve fails (images not coprime modulo p). With misses given, also nothing
// (and *misses set) once the factors lifted in x_1 .. x_b do not multiply to
// f at x_j = a_j for j > b. n <= 1 returns the factors.
// Fewer imposed coefficients than factors, a point shorter than n, or a
// factor or coefficient in another number of variables, panics.
template <zelk_domain::domain::Domain D>
std::optional<std::vector<SparseMultivariatePolynomial<D, Lex>>> eez_lift_imposed(
    const SparseMultivariatePolynomial<D, Lex>& f, std::span<const std::type_identity_t<typename D::Element>> point,
    std::span<const std::type_identity_t<SparseMultivariatePolynomial<D, Lex>>> factors,
    std::span<const std::type_identity_t<SparseMultivariatePolynomial<D, Lex>>> lcs, bool* misses = nullptr);

template <>
std::optional<std::vector<FPolynomial>> eez_lift_imposed<FiniteField>(const FPolynomial& f,
                                                                      std::span<const FiniteFieldElement> point,
                                                                      std::span<const FPolynomial> factors,
                                                                      std::span<const FPolynomial> lcs,
                                                                      bool* misses);

namespace detail {
// The same kernel on exponent vectors (any number of variables, any degree)
// and, for primes past a word, on FiniteField elements; the packed words
// answer alike where they apply. Arguments as checked above.
std::optional<std::vector<FPolynomial>> lift_imposed_generic(const FPolynomial& f,
                                                             std::span<const FiniteFieldElement> point,
                                                             std::span<const FPolynomial> factors,
                                                             std::span<const FPolynomial> lcs, bool* misses);
}  // namespace detail

}  // namespace zelk_poly::factor::eez
