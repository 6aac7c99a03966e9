// The Python class DoubleF64: immutable double-double numbers. Operands of
// any other type give NotImplemented, so a DoubleF64 never mixes with floats.
#include "domain/double_float.hpp"

#include "python/kit/kit.hpp"

namespace zelk_py::double_float {

using zelk_domain::double_float::DoubleF64;
using PyDoubleF64 = kit::Object<DoubleF64>;

PyTypeObject* double_float_type();

namespace {

// The interpreter's own float conversion: floats, ints and anything with
// __float__ or __index__.
struct Real {
    double v;
};

}  // namespace
}  // namespace zelk_py::double_float

template <>
struct zelk_py::kit::Convert<zelk_py::double_float::Real> {
    static zelk_py::double_float::Real from_py(PyObject* obj) {
        double v = PyFloat_AsDouble(obj);
        if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
        return {v};
    }
};

namespace zelk_py::double_float {
namespace {

bool is_double_float(PyObject* obj) { return kit::is_instance(obj, double_float_type()); }

const DoubleF64& val(PyObject* obj) { return kit::value<DoubleF64>(obj); }

PyObject* wrap(DoubleF64 x) { return kit::new_object(double_float_type(), x); }

PyObject* py_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        auto in = kit::Args::from_tuple("DoubleF64", args, kwargs, {"hi", "lo"}, 1);
        double hi = in.get<Real>("hi").v;
        double lo = in.has("lo") ? in.get<Real>("lo").v : 0.0;
        return kit::new_object(type, DoubleF64(hi, lo));
    });
}

PyObject* py_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const DoubleF64& x = val(self);
        using zelk_domain::double_float::shortest_text;
        return kit::to_py("DoubleF64(" + shortest_text(x.hi) + ", " + shortest_text(x.lo) + ")");
    });
}

PyObject* py_str(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(val(self).to_string()); });
}

PyObject* py_neg(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return wrap(-val(self)); });
}

PyObject* py_abs(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return wrap(val(self).abs()); });
}

PyObject* py_richcompare(PyObject* a, PyObject* b, int op) {
    if (!is_double_float(a) || !is_double_float(b)) return kit::not_implemented();
    const DoubleF64& x = val(a);
    const DoubleF64& y = val(b);
    bool r = false;
    switch (op) {
        case Py_EQ: r = x == y; break;
        case Py_NE: r = x != y; break;
        case Py_LT: r = x < y; break;
        case Py_LE: r = x <= y; break;
        case Py_GT: r = x > y; break;
        case Py_GE: r = x >= y; break;
        default: return kit::not_implemented();
    }
    return Py_NewRef(r ? Py_True : Py_False);
}

Py_hash_t py_hash(PyObject* self) {
    return kit::bridge_hash([&]() -> Py_hash_t {
        return static_cast<Py_hash_t>(static_cast<std::int64_t>(val(self).hash()));
    });
}

template <class Op>
PyObject* binary(PyObject* a, PyObject* b, Op op) {
    if (!is_double_float(a) || !is_double_float(b)) return kit::not_implemented();
    return kit::bridge([&]() -> PyObject* { return wrap(op(val(a), val(b))); });
}

PyObject* py_add(PyObject* a, PyObject* b) {
    return binary(a, b, [](const DoubleF64& x, const DoubleF64& y) { return x + y; });
}
PyObject* py_sub(PyObject* a, PyObject* b) {
    return binary(a, b, [](const DoubleF64& x, const DoubleF64& y) { return x - y; });
}
PyObject* py_mul(PyObject* a, PyObject* b) {
    return binary(a, b, [](const DoubleF64& x, const DoubleF64& y) { return x * y; });
}
PyObject* py_truediv(PyObject* a, PyObject* b) {
    return binary(a, b, [](const DoubleF64& x, const DoubleF64& y) { return x / y; });
}

// Integer powers only. A modulus makes no sense for a real number: Python's
// own floats reject it, and so do we.
PyObject* py_pow(PyObject* base, PyObject* exponent, PyObject* modulus) {
    if (!is_double_float(base)) return kit::not_implemented();
    long long n = PyLong_AsLongLong(exponent);
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return kit::not_implemented();
    }
    return kit::bridge([&]() -> PyObject* {
        if (modulus != Py_None)
            kit::raise(PyExc_TypeError,
                       "pow() 3rd argument not allowed unless all arguments are integers");
        return wrap(val(base).powi(n));
    });
}

template <DoubleF64 (DoubleF64::*F)() const>
PyObject* unary_method(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<DoubleF64>(self));
        return wrap((val(self).*F)());
    });
}

PyObject* py_to_f64(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<DoubleF64>(self));
        return kit::to_py(val(self).hi);
    });
}

PyObject* py_components(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<DoubleF64>(self));
        const DoubleF64& x = val(self);
        return kit::check(Py_BuildValue("(dd)", x.hi, x.lo));
    });
}

PyMethodDef methods[] = {
    {"to_f64", py_to_f64, METH_NOARGS,
     "to_f64($self)\n--\n\nReturn the high-order component as a Python `float`."},
    {"components", py_components, METH_NOARGS,
     "components($self)\n--\n\nReturn `(hi, lo)` as a Python tuple."},
    {"sin", unary_method<&DoubleF64::sin>, METH_NOARGS, "sin($self)\n--\n\nSine of this value."},
    {"cos", unary_method<&DoubleF64::cos>, METH_NOARGS, "cos($self)\n--\n\nCosine of this value."},
    {"tan", unary_method<&DoubleF64::tan>, METH_NOARGS,
     "tan($self)\n--\n\nTangent of this value."},
    {"exp", unary_method<&DoubleF64::exp>, METH_NOARGS,
     "exp($self)\n--\n\nNatural exponential (e^x)."},
    {"ln", unary_method<&DoubleF64::ln>, METH_NOARGS, "ln($self)\n--\n\nNatural logarithm."},
    {"sqrt", unary_method<&DoubleF64::sqrt>, METH_NOARGS, "sqrt($self)\n--\n\nSquare root."},
    {nullptr, nullptr, 0, nullptr},
};

const char class_doc[] =
    "DoubleF64(hi, lo=0.0)\n--\n\n"
    "Python wrapper for double-precision floating-point arithmetic.\n\n"
    "Provides about 31 decimal digits of precision using Dekker/Knuth\n"
    "double-float arithmetic: a value is the unevaluated sum of two doubles,\n"
    "a high part and a low part.\n\n"
    "Example:\n"
    "    >>> from zelk import DoubleF64\n"
    "    >>> print(DoubleF64(1.0) + DoubleF64(1e-20))\n"
    "    1.0000000000000000000100000000000e0\n";

}  // namespace

PyTypeObject* double_float_type() {
    static PyTypeObject* type = [] {
        static PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>(class_doc)},
            {Py_tp_dealloc, reinterpret_cast<void*>(kit::dealloc<DoubleF64>)},
            {Py_tp_methods, methods},
            {Py_tp_new, reinterpret_cast<void*>(py_new)},
            {Py_tp_repr, reinterpret_cast<void*>(py_repr)},
            {Py_tp_str, reinterpret_cast<void*>(py_str)},
            {Py_nb_negative, reinterpret_cast<void*>(py_neg)},
            {Py_nb_absolute, reinterpret_cast<void*>(py_abs)},
            {Py_tp_richcompare, reinterpret_cast<void*>(py_richcompare)},
            {Py_tp_hash, reinterpret_cast<void*>(py_hash)},
            {Py_nb_add, reinterpret_cast<void*>(py_add)},
            {Py_nb_subtract, reinterpret_cast<void*>(py_sub)},
            {Py_nb_multiply, reinterpret_cast<void*>(py_mul)},
            {Py_nb_true_divide, reinterpret_cast<void*>(py_truediv)},
            {Py_nb_power, reinterpret_cast<void*>(py_pow)},
            {0, nullptr},
        };
        static PyType_Spec spec = {
            "zelk.DoubleF64", static_cast<int>(sizeof(PyDoubleF64)), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
        return kit::make_type(&spec);
    }();
    return type;
}

ZELK_REGISTER_CLASS("DoubleF64", double_float_type);

}  // namespace zelk_py::double_float
