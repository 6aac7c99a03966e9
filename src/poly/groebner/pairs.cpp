// Keeps the generic pair update compiled for the kinds of this layer.
#include "poly/groebner/pairs.hpp"

namespace zelk_poly::groebner::f4 {

using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::FPolynomial;

template void update_pairs(std::vector<QPolynomial>&, std::vector<CriticalPair>&, StoredMultiples<QPolynomial>&,
                           QPolynomial);
template void update_pairs(std::vector<FPolynomial>&, std::vector<CriticalPair>&, StoredMultiples<FPolynomial>&,
                           FPolynomial);

}  // namespace zelk_poly::groebner::f4
