// Polynomial operators + - * and the comparisons: both operands are
// polynomials over one domain; anything else is NotImplemented. Over Q the
// operators run on the numerator/denominator form.
#include "python/polynomial.hpp"

namespace zelk_py::polynomial {
namespace {

enum class Op { Add, Sub, Mul };

template <Op op>
PyObject* binary(PyObject* a, PyObject* b) {
    static constexpr const char* symbol[] = {"+", "-", "*"};
    return kit::binary_operator<polynomial_class>(a, b, [](PyObject* l, PyObject* r) {
        auto apply = [l](const auto& x, const auto& y) -> PyObject* {
            if constexpr (op == Op::Add) return wrap(l, x.add(y));
            else if constexpr (op == Op::Sub) return wrap(l, x.sub(y));
            else return wrap(l, x.mul(y));
        };
        const QValue* x = std::get_if<QValue>(&poly_of(l).poly);
        const QValue* y = std::get_if<QValue>(&poly_of(r).poly);
        if (x && y) return apply(x->fraction(), y->fraction());
        return with_common_domain(symbol[static_cast<int>(op)], poly_of(l), poly_of(r), apply);
    });
}

}  // namespace

PyObject* poly_add(PyObject* a, PyObject* b) { return binary<Op::Add>(a, b); }
PyObject* poly_sub(PyObject* a, PyObject* b) { return binary<Op::Sub>(a, b); }
PyObject* poly_mul(PyObject* a, PyObject* b) { return binary<Op::Mul>(a, b); }

PyObject* poly_richcompare(PyObject* a, PyObject* b, int op) {
    return kit::equality<polynomial_class>(a, b, op, [](PyObject* l, PyObject* r) {
        const PyPolynomial& x = poly_of(l);
        const PyPolynomial& y = poly_of(r);
        // Different alternatives are unequal, not an error.
        return same_domain(x, y) && x.poly == y.poly;
    });
}

}  // namespace zelk_py::polynomial
