/*
 * Compiles the rational-domain resultant, free function and member, once here; the header's extern
 * template declarations stop other files from instantiating them.
 */
#include "poly/core/resultant.hpp"

namespace zelk_poly::resultant {

template zelk_domain::rational::Rational resultant(
    const DenseUnivariatePolynomial<zelk_domain::domain::RationalDomain>&,
    const DenseUnivariatePolynomial<zelk_domain::domain::RationalDomain>&);

}  // namespace zelk_poly::resultant

namespace zelk_poly::dense {

// The member only forwards to the free function instantiated above.
template Rational DenseUnivariatePolynomial<RationalDomain>::resultant(
    const DenseUnivariatePolynomial<RationalDomain>&) const;

}  // namespace zelk_poly::dense
