#pragma once
// Rationals at the Python boundary, shared by the hyper-dual and the
// algebraic-number bindings.
#include <string>

#include "domain/rational.hpp"
#include "python/kit/numbers.hpp"

namespace zelk_py::dual {

// A signed 64-bit int (or anything with __index__) n gives n/1; a 2-tuple of
// them (num, denom) gives num/denom reduced. TypeError "expected int or (num,
// denom) tuple" otherwise (including ints beyond 64 bits); ValueError
// "rational denominator cannot be zero".
inline zelk_domain::rational::Rational py_to_rational(PyObject* obj) {
    return kit::from_py<zelk_domain::rational::Rational>(obj);
}

// "n" or "n/d", exact at any size.
inline std::string rational_to_string(const zelk_domain::rational::Rational& r) { return r.to_string(); }

}  // namespace zelk_py::dual
