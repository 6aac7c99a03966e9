#pragma once
// The Python class Matrix: a dense matrix over the integers, the rationals or
// a prime field, and map_matrix_err, the one conversion of a core MatrixError
// into the Python error the matrix methods raise.
#include <variant>

#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/core/matrix.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::matrix {

using IntegerMatrix = zelk_poly::matrix::Matrix<zelk_domain::domain::IntegerDomain>;
using RationalMatrix = zelk_poly::matrix::Matrix<zelk_domain::domain::RationalDomain>;
using FiniteFieldMatrix = zelk_poly::matrix::Matrix<zelk_domain::finite_field::FiniteField>;

// One core matrix; the alternative's index is the domain kind (0 integer,
// 1 rational, 2 finite-field). Never changes after construction.
struct PyMatrix {
    std::variant<IntegerMatrix, RationalMatrix, FiniteFieldMatrix> value;
};

extern kit::ClassKey matrix_class;

// ValueError with the error's own text.
kit::PyError map_matrix_err(const zelk_poly::matrix::MatrixError& e);

}  // namespace zelk_py::matrix
