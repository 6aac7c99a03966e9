#pragma once
// Number fields Q(α) for Python: AlgebraicExtension and AlgebraicElement
// (algebraic.cpp), AlgebraicPolynomial and AlgebraicFactor
// (algebraic_polynomial.cpp). Every object is immutable.
#include <cstdint>
#include <vector>

#include "domain/algebraic.hpp"
#include "domain/rational.hpp"
#include "poly/core/dense.hpp"
#include "poly/factor/algebraic.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::algebraic {

using zelk_domain::rational::Rational;
using zelk_poly::factor::algebraic::NumberField;
using zelk_poly::factor::algebraic::AnfPoly;

// The field as given: m exactly as the user wrote it (monic, degree >= 1).
struct PyAlgebraicExtension {
    NumberField field;
};

// α-coefficients, ascending, no zero at the top; reduced only when made by
// AlgebraicExtension.element. Holds no link to any field.
struct PyAlgebraicElement {
    std::vector<Rational> coeffs;
};

struct PyAlgebraicPolynomial {
    AnfPoly poly;
};

struct PyAlgebraicFactor {
    AnfPoly factor;
    std::uint64_t multiplicity;
};

extern kit::ClassKey algebraic_extension_class;
extern kit::ClassKey algebraic_element_class;
extern kit::ClassKey algebraic_polynomial_class;
extern kit::ClassKey algebraic_factor_class;

// Calls f on every item of obj in iteration order; TypeError `not_iterable`
// when obj cannot be iterated. An error of the iterator passes through.
template <class F>
void for_each_item(PyObject* obj, const char* not_iterable, F&& f) {
    if (Py_TYPE(obj)->tp_iter == nullptr && !PySequence_Check(obj)) kit::raise(PyExc_TypeError, not_iterable);
    kit::Ref it = kit::Ref::steal(kit::check(PyObject_GetIter(obj)));
    while (PyObject* raw = PyIter_Next(it.get())) {
        kit::Ref item = kit::Ref::steal(raw);
        f(item.get());
    }
    if (PyErr_Occurred()) throw kit::ErrorAlreadySet{};
}

// The items of obj as rationals (int or (num, denom)), first failure raised.
std::vector<Rational> rationals_from_py(PyObject* obj, const char* not_iterable);

// "(c)·α^k + ... + (c)·α + c", "0" for the empty vector; every entry printed.
std::string element_text(const std::vector<Rational>& coeffs);

}  // namespace zelk_py::algebraic
