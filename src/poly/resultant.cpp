/*
 * Compiles the rational resultant once, for the header's extern template declaration.
 */
#include "poly/resultant.hpp"

namespace zelk_poly::dense {

// Other files link to this instantiation instead of building their own.
template Rational DenseUnivariatePolynomial<RationalDomain>::resultant(
    const DenseUnivariatePolynomial<RationalDomain>&) const;

}  // namespace zelk_poly::dense
