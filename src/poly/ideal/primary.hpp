#pragma once
// Primary decomposition of ideals over the rationals with finitely many
// points. Every associated prime is then maximal, so the decomposition is
// unique; a generic linear form l = x0 + c x1 + c^2 x2 + ... that separates
// the points splits the ideal along the irreducible factors of its minimal
// polynomial.
#include <span>
#include <vector>

#include "poly/sparse.hpp"

namespace zelk_poly::ideal {

using zelk_poly::sparse::QPolynomial;

// Reduced bases of a primary ideal and of its radical.
struct PrimaryComponent {
    std::vector<QPolynomial> primary;
    std::vector<QPolynomial> prime;

    bool operator==(const PrimaryComponent&) const = default;
};

// The components of a zero-dimensional ideal given by its reduced basis, one
// per point orbit, in the order the factoriser gives the factors of the
// separating form's minimal polynomial.
std::vector<PrimaryComponent> primary_decomp_zero_dim(std::span<const QPolynomial> basis);

// [] for no generators and for the unit ideal; one component with two empty
// lists for only zeros. An ideal with infinitely many points is
// NotImplementedError "primary decomposition of a positive-dimensional ideal
// is not implemented".
std::vector<PrimaryComponent> primary_decomposition(std::span<const QPolynomial> polys);

}  // namespace zelk_poly::ideal
