#pragma once
#include <string_view>

#include "atom/atom.hpp"
#include "poly/rational.hpp"

namespace zelk_calc::integral::kernel_subst {

// The dense coefficient list as a polynomial in one variable.
inline zelk_poly::rational::QPolynomial dense_to_sparse(const zelk_poly::rational::QDense& d) {
    return zelk_poly::rational::dense_to_sparse_uni(d);
}

// e holds no call, only integer-number exponents, and no variable named v:
// a rational expression in the other names.
bool is_rational_form(zelk_atom::Atom e, std::string_view v);

}  // namespace zelk_calc::integral::kernel_subst
