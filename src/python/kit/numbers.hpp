#pragma once
// Exact numbers at the boundary. Integers of any size cross as 64-bit limbs
// (through their little-endian bytes), never as decimal text, so the
// interpreter's limit on int-to-text conversion never limits a call.
#include <cstdint>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "python/kit/convert.hpp"

namespace zelk_py::kit {

// Any object with __index__ (ints and bools included) to Integer; an Integer
// back to a Python int. TypeError for other objects, as the interpreter raises it.
template <>
struct Convert<zelk_domain::integer::Integer> {
    static zelk_domain::integer::Integer from_py(PyObject* obj);
    static PyObject* to_py(const zelk_domain::integer::Integer& v);
};

// A Python int (exactly int or a subclass) to Integer; TypeError "expected
// int, got X" for anything else.
zelk_domain::integer::Integer integer_from_int(PyObject* obj);

// A signed 64-bit int (anything the interpreter converts to a C long long,
// so objects with __index__ and bools pass) gives n/1; a tuple (or tuple
// subclass) of exactly two of them (num, denom) gives num/denom reduced.
// Anything else, an int beyond 64 bits included, raises TypeError
// `wrong_form`; denom = 0 raises ValueError "rational denominator cannot be zero".
zelk_domain::rational::Rational rational_from_py(PyObject* obj, const char* wrong_form);

inline constexpr const char* kRationalWrongForm = "expected int or (num, denom) tuple";

template <>
struct Convert<zelk_domain::rational::Rational> {
    static zelk_domain::rational::Rational from_py(PyObject* obj) { return rational_from_py(obj, kRationalWrongForm); }
};

}  // namespace zelk_py::kit
