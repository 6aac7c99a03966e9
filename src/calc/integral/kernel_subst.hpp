#pragma once
#include "poly/rational.hpp"

namespace zelk_calc::integral::kernel_subst {

// The dense coefficient list as a polynomial in one variable.
inline zelk_poly::rational::QPolynomial dense_to_sparse(const zelk_poly::rational::QDense& d) {
    return zelk_poly::rational::dense_to_sparse_uni(d);
}

}  // namespace zelk_calc::integral::kernel_subst
