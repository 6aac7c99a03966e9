#pragma once
// Rationals at the Python boundary, shared by the hyper-dual and the
// algebraic-number bindings.
#include "python/kit/ref.hpp"  // Python.h, configured once

#include <string>

#include "domain/rational.hpp"

namespace zelk_py::dual {

// A signed 64-bit int (or anything with __index__) n gives n/1; a 2-tuple of
// them (num, denom) gives num/denom reduced. TypeError "expected int or (num,
// denom) tuple" otherwise (including ints beyond 64 bits); ValueError
// "rational denominator cannot be zero".
zelk_domain::rational::Rational py_to_rational(PyObject* obj);

// "n" or "n/d", exact at any size.
std::string rational_to_string(const zelk_domain::rational::Rational& r);

}  // namespace zelk_py::dual
