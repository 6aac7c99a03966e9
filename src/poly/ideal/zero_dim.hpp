#pragma once
// Reading a reduced Lex basis over the rationals: whether it has finitely
// many points, and univariate elements in dense form.
#include <cstddef>
#include <span>

#include "poly/dense.hpp"
#include "poly/sparse.hpp"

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

}  // namespace zelk_poly::ideal
