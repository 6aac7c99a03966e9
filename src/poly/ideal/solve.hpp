#pragma once
// Real solutions of polynomial systems over the rationals with finitely many
// points: a reduced Lex basis classifies the system, and the triangular shape
// of the basis of its radical gives the points, last variable first. Roots
// are isolated exactly and refined in double precision.
//
// Each level picks its polynomial the Gianni-Kalkbrener way: of the basis
// elements in x_var .. x_{n-1} with positive degree in x_var, the first whose
// leading coefficient in x_var does not vanish at the partial point. Its
// specialisation generates the fibre's ideal, so no point is lost or added.
#include <cstdint>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/core/dense.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::ideal {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::groebner::GroebnerAlgorithm;
using zelk_poly::sparse::QPolynomial;

struct RealSolution {
    // values[i] is the value of x_i.
    std::vector<double> values;
    // Always 1: the points are those of the radical.
    std::uint64_t multiplicity = 1;

    bool operator==(const RealSolution&) const = default;
};

struct PolynomialSystemSolution {
    enum class Kind : std::uint8_t { ZeroDimensional = 0, PositiveDimensional = 1, Empty = 2 };
    static constexpr const char* kKindNames[3] = {"zero_dimensional", "positive_dimensional", "empty"};

    Kind kind = Kind::PositiveDimensional;
    // Zero-dimensional: the real points, in the order the recursion finds them.
    std::vector<RealSolution> solutions;
    // Zero-dimensional: dim_Q Q[x]/I, the points counted with multiplicity
    // over the complex numbers (the number of standard monomials).
    Integer vector_space_dimension;
    // Positive-dimensional: the reduced basis (empty for no equations).
    std::vector<QPolynomial> basis;

    const char* kind_name() const { return kKindNames[static_cast<std::uint8_t>(kind)]; }
};

// The real points of the zero-dimensional reduced Lex basis `basis` with the
// values of x_{var+1}, x_{var+2}, ... fixed to `fixed` (in that order): each
// solution lists x_0 .. x_var. The basis should be radical (else a point
// whose fibre polynomial has a multiple root after substitution can be lost
// or doubled). OverflowError "coefficient overflow while substituting a
// root" when a substituted coefficient is not a finite double.
std::vector<RealSolution> solve_recursive(std::span<const QPolynomial> basis, std::size_t var,
                                          std::span<const double> fixed = {});

// Empty for the unit ideal, positive-dimensional for no equations or
// infinitely many complex points, else zero-dimensional with every real
// point of the system. Mixed variable counts are UserError as in
// groebner_basis.
PolynomialSystemSolution solve_polynomial_system(std::span<const QPolynomial> equations,
                                                 GroebnerAlgorithm algorithm = GroebnerAlgorithm::Auto);

// c by continued fractions: the first convergent whose denominator passes
// 10^6, or the expansion once its remainder is below 1e-12. Exact for every
// finite c; OverflowError "coefficient overflow while substituting a root"
// for inf and NaN.
Rational rational_from_double(double c);

// The one root of u in the isolating interval (lo, hi], bisected in double
// precision on the square-free part of u (whose sign changes even at an even
// root of u) until the bracket is 1e-14 wide, the value drowns in rounding,
// or no double lies strictly between the ends.
double refine_root(const zelk_poly::dense::DenseUnivariatePolynomial<zelk_poly::sparse::RationalDomain>& u,
                   double lo, double hi);

}  // namespace zelk_poly::ideal
