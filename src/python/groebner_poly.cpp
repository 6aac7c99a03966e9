// MultivariatePolynomial: a polynomial over Q built once from a dict of
// exponent tuples, handed to the Groebner functions. No arithmetic, no term
// access, no comparison of its own.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "python/groebner.hpp"

namespace zelk_py::groebner {
namespace {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;

constexpr kit::Signature kMultivariatePolynomial{
    "MultivariatePolynomial(terms, n_vars)",
    "A multivariate polynomial over $\\mathbb{Q}$, constructed from a dictionary\n"
    "mapping exponent tuples to coefficients.\n\n"
    "```python\n"
    "from zelk import MultivariatePolynomial\n"
    "\n"
    "# x² + y² - 1 in k[x,y]\n"
    "p = MultivariatePolynomial({(2, 0): 1, (0, 2): 1, (0, 0): -1}, n_vars=2)\n"
    "```"};
constexpr kit::Signature kNVars{"n_vars($self)", ""};

// 2^52: floats are stored as N / 2^52 with N the nearest integer to v 2^52.
constexpr int kFloatShift = 52;

constexpr const char* kCoefficientForm = "coefficients must be int or float";

// v 2^52 rounded to the nearest integer, halves away from zero, exactly:
// past 2^1024 / 2^52 the scaled double overflows, but such a v is an
// integer already and scales without rounding.
Rational rational_from_double(double v) {
    const double scaled = std::ldexp(v, kFloatShift);
    Integer n = std::isfinite(scaled) ? Integer::from_double(std::round(scaled))
                                      : Integer::from_double_2exp(v, kFloatShift);
    return Rational(n, Integer(1).mul_2exp(kFloatShift));
}

// The first rule that applies: an integer (any size, exactly), a pair of
// 64-bit ints, a float-convertible value.
Rational coefficient(PyObject* value) {
    // An __index__ that fails leaves the float rule to decide.
    if (std::optional<Integer> n = kit::read_integer(value)) return Rational(std::move(*n));
    // A tuple has no float form: (num, denom) of 64-bit ints or nothing.
    if (PyTuple_Check(value)) return kit::rational_from_py(value, kCoefficientForm);
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        kit::raise(PyExc_TypeError, kCoefficientForm);
    }
    if (!std::isfinite(v)) throw zelk_core::UserError("coefficients must be finite");
    return rational_from_double(v);
}

ExponentVector exponents(PyObject* key, std::uint64_t n_vars) {
    if (!PyTuple_Check(key)) kit::raise(PyExc_TypeError, "exponent keys must be tuples of ints");
    const Py_ssize_t len = PyTuple_GET_SIZE(key);
    ExponentVector e;
    e.reserve(static_cast<std::size_t>(len));
    for (Py_ssize_t i = 0; i < len; ++i) e.push_back(kit::Convert<std::uint64_t>::from_py(PyTuple_GET_ITEM(key, i), "exponent"));
    if (static_cast<std::uint64_t>(len) != n_vars) {
        throw zelk_core::UserError("exponent tuple length " + std::to_string(len) +
                                   " does not match n_vars=" + std::to_string(n_vars));
    }
    return e;
}

// A coefficient's __index__ or __float__ may change the dict. The walk is
// over a snapshot of its items, so it stays valid; a dict that differs from
// the snapshot afterwards is refused, as Python refuses such iteration.
void require_unchanged(PyObject* dict, PyObject* items) {
    const Py_ssize_t n = PyList_GET_SIZE(items);
    if (PyDict_Size(dict) != n) kit::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
    Py_ssize_t pos = 0, i = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (key != PyTuple_GET_ITEM(PyList_GET_ITEM(items, i), 0))
            kit::raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        ++i;
    }
}

QPolynomial from_dict(PyObject* terms, std::uint64_t n_vars) {
    if (!PyDict_Check(terms)) kit::raise(PyExc_TypeError, "expected a dict mapping exponent tuples to coefficients");
    kit::Ref items = kit::Ref::steal(kit::check(PyDict_Items(terms)));
    std::vector<std::pair<ExponentVector, Rational>> list;
    list.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        ExponentVector e = exponents(PyTuple_GET_ITEM(item, 0), n_vars);
        Rational c = coefficient(PyTuple_GET_ITEM(item, 1));
        if (!c.is_zero()) list.emplace_back(std::move(e), std::move(c));
    }
    require_unchanged(terms, items.get());
    return QPolynomial::from_terms(n_vars, std::move(list));
}

const PyMultivariatePolynomial& mpoly_of(PyObject* obj) { return kit::value<PyMultivariatePolynomial>(obj); }

PyObject* mpoly_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in = kit::Args::from_tuple(kMultivariatePolynomial, args, kwargs);
        // n_vars first: a bad count is reported before the terms are looked at.
        const auto n_vars = in.get<std::uint64_t>("n_vars");
        return kit::new_object(type, PyMultivariatePolynomial{from_dict(in.object("terms"), n_vars)});
    });
}

PyObject* mpoly_n_vars(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(std::uint64_t{mpoly_of(self).poly.n_vars()}); });
}

PyObject* mpoly_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        return kit::to_py("MultivariatePolynomial(n_vars=" + std::to_string(mpoly_of(self).poly.n_vars()) + ")");
    });
}

PyMethodDef mpoly_methods[] = {
    kit::method<kNVars>(kit::NoArgsFn{mpoly_n_vars}),
    kit::kEndMethods,
};

}  // namespace

kit::ClassKey multivariate_polynomial_class{"MultivariatePolynomial", [](PyObject* module) {
    return kit::TypeBuilder<PyMultivariatePolynomial>("zelk.MultivariatePolynomial", kMultivariatePolynomial.doc())
        .construct(mpoly_new)
        .methods(mpoly_methods)
        .repr(mpoly_repr)
        .make(module);
}};

}  // namespace zelk_py::groebner
