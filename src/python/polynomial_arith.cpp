// Polynomial operators + - * and the comparisons: both operands are
// polynomials over one domain; anything else is NotImplemented.
#include "python/polynomial.hpp"

namespace zelk_py::polynomial {
namespace {

enum class Op { Add, Sub, Mul };

template <Op op>
PyObject* binary(PyObject* a, PyObject* b) {
    if (!kit::is_instance(a, polynomial_type()) || !kit::is_instance(b, polynomial_type()))
        return kit::not_implemented();
    static constexpr const char* symbol[] = {"+", "-", "*"};
    return kit::bridge([&]() -> PyObject* {
        return with_common_domain(symbol[static_cast<int>(op)], poly_of(a), poly_of(b),
                                  [](const auto& x, const auto& y) -> PyObject* {
                                      if constexpr (op == Op::Add) return wrap(x.add(y));
                                      else if constexpr (op == Op::Sub) return wrap(x.sub(y));
                                      else return wrap(x.mul(y));
                                  });
    });
}

}  // namespace

PyObject* poly_add(PyObject* a, PyObject* b) { return binary<Op::Add>(a, b); }
PyObject* poly_sub(PyObject* a, PyObject* b) { return binary<Op::Sub>(a, b); }
PyObject* poly_mul(PyObject* a, PyObject* b) { return binary<Op::Mul>(a, b); }

PyObject* poly_richcompare(PyObject* a, PyObject* b, int op) {
    if (op == Py_NE) {
        // Python's == with its fallbacks, negated.
        const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
        if (eq < 0) return nullptr;
        return Py_NewRef(eq ? Py_False : Py_True);
    }
    if (op != Py_EQ || !kit::is_instance(a, polynomial_type()) || !kit::is_instance(b, polynomial_type()))
        return kit::not_implemented();
    const PyPolynomial& x = poly_of(a);
    const PyPolynomial& y = poly_of(b);
    // Different alternatives are unequal, not an error.
    const bool equal = same_domain(x, y) && x.poly == y.poly;
    return Py_NewRef(equal ? Py_True : Py_False);
}

}  // namespace zelk_py::polynomial
