/*
 * Compiles the extension once each for the rationals and for prime fields.
 */
#include "domain/algebraic.hpp"

namespace zelk_domain::algebraic {

template class AlgebraicExtension<RationalDomain>;
template class AlgebraicExtension<FiniteField>;

}  // namespace zelk_domain::algebraic
