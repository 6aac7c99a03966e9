#pragma once
// Primary decomposition of ideals over the rationals. With finitely many
// points every associated prime is maximal, so the decomposition is unique;
// a generic linear form l = x0 + c x1 + c^2 x2 + ... that separates the
// points splits the ideal along the irreducible factors of its minimal
// polynomial. Other ideals go through primary_pos_dim.
#include <cstdint>
#include <span>
#include <vector>

#include "poly/sparse/sparse.hpp"

namespace zelk_poly::ideal {

using zelk_poly::sparse::QPolynomial;

// Reduced bases of a primary ideal and of its radical.
struct PrimaryComponent {
    std::vector<QPolynomial> primary;
    std::vector<QPolynomial> prime;

    bool operator==(const PrimaryComponent&) const = default;
};

// x_0 + c x_1 + ... + c^(count-1) x_(count-1) in n variables: for all but
// finitely many c it separates finitely many points.
QPolynomial linear_form(std::uint64_t count, std::uint64_t n, std::uint64_t c);

// The components of a zero-dimensional ideal given by its reduced basis, one
// per point orbit, in the order the factoriser gives the factors of the
// separating form's minimal polynomial. gens, when given, generate the same
// ideal as basis; the components are computed from them. The separating
// form, a radical ideal's minimal polynomial, the primes and the primary
// parts come from images modulo word primes, proved over Q (a component
// not settled so takes the route over Q); by_images = false takes all of
// them from normal forms, linear algebra or Groebner bases over Q instead
// (the same bases in the same order, slower: the route tests hold the
// images against).
std::vector<PrimaryComponent> primary_decomp_zero_dim(std::span<const QPolynomial> basis,
                                                     std::span<const QPolynomial> gens = {}, bool by_images = true);

// [] for no generators and for the unit ideal; one component with two empty
// lists for only zeros; otherwise irredundant, with pairwise different
// primes.
std::vector<PrimaryComponent> primary_decomposition(std::span<const QPolynomial> polys);

}  // namespace zelk_poly::ideal
