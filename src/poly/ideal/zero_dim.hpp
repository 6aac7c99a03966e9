#pragma once
// Reading a reduced Lex basis over the rationals: whether it has finitely
// many points, and univariate elements in dense form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::ideal {

using zelk_poly::sparse::QPolynomial;

// Every variable has a pure power x_i^k (k >= 1) among the leading monomials
// of the nonzero elements. False for [] and for [1]; true for a nonempty list
// in no variables. Mixed variable counts are UserError "polynomials must have
// the same number of variables".
bool is_zero_dimensional(std::span<const QPolynomial> basis);

// The coefficients of poly grouped by the exponent of x_var, high zeros
// trimmed. Other variables are not read: poly must be univariate in x_var.
zelk_poly::dense::DenseUnivariatePolynomial<zelk_poly::sparse::RationalDomain> extract_univariate(
    const QPolynomial& poly, std::size_t var);

// p(x_var) as a polynomial in n_vars variables: extract_univariate's inverse.
QPolynomial embed(const zelk_poly::dense::DenseUnivariatePolynomial<zelk_poly::sparse::RationalDomain>& p,
                  std::size_t var, std::uint64_t n_vars);

// The reduced basis of the ideal of polys, found without a Groebner engine
// where the generators already say it: pairwise coprime leading monomials
// (groebner::coprime_leads_basis), a reduced basis already (every
// S-polynomial checked over Q), or two generators in two variables,
// g = b(x1) x0 - a(x1) and f, with b invertible modulo
// h = res_x0(f, g) (then the ideal is <x0 - a/b mod h, h>), taken when a
// and b have degree <= 64 and f at most 8 powers of x0. Nothing when neither
// applies, or past the engine's generator degree budget (h, or coprime
// leads with tails still to reduce).
std::optional<std::vector<QPolynomial>> basis_without_engine(std::span<const QPolynomial> polys);

// basis_without_engine, else the automatic engine's reduced basis of the
// distinct generators.
std::vector<QPolynomial> reduced_basis(std::span<const QPolynomial> polys);

}  // namespace zelk_poly::ideal
