// The Python class DoubleF64: immutable double-double numbers. Operands of
// any other type give NotImplemented, so a DoubleF64 never mixes with floats.
#include "domain/double_float.hpp"

#include "python/kit/kit.hpp"

namespace zelk_py::double_float {

using zelk_domain::double_float::DoubleF64;

// Declared ahead because is_double_float and wrap below need the key before its definition at the
// end of the file.
extern kit::ClassKey double_float_class;

namespace {

// The interpreter's own float conversion: floats, ints and anything with
// __float__ or __index__.
struct Real {
    // The converted value, taken straight from PyFloat_AsDouble.
    double v;
};

}  // namespace
}  // namespace zelk_py::double_float

template <>
struct zelk_py::kit::Convert<zelk_py::double_float::Real> {
    static zelk_py::double_float::Real from_py(PyObject* obj) {
        // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid result, so only a
        // pending Python error marks a failure. Example: the int -1 gives -1.0 with no error,
        // while a str leaves a TypeError set and throws.
        double v = PyFloat_AsDouble(obj);
        if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
        return {v};
    }
};

namespace zelk_py::double_float {
namespace {

// Matches by class key, so a plain float is never treated as a DoubleF64.
bool is_double_float(PyObject* obj) { return kit::is_instance(obj, double_float_class); }

const DoubleF64& val(PyObject* obj) { return kit::value<DoubleF64>(obj); }

// A new DoubleF64 of the module of `context`.
PyObject* wrap(PyObject* context, DoubleF64 x) { return kit::new_object(context, double_float_class, x); }

constexpr kit::Signature kDoubleF64{
    "DoubleF64(hi, lo=0.0)",
    "Python wrapper for double-precision floating-point arithmetic.\n\n"
    "Provides about 31 decimal digits of precision using Dekker/Knuth\n"
    "double-float arithmetic: a value is the unevaluated sum of two doubles,\n"
    "a high part and a low part.\n\n"
    "Example:\n"
    "    >>> from zelk import DoubleF64\n"
    "    >>> print(DoubleF64(1.0) + DoubleF64(1e-20))\n"
    "    1.0000000000000000000100000000000e0\n"};

// `hi` and `lo` each go through the Real conversion; when `lo` is absent the value is
// DoubleF64(hi, 0.0).
PyObject* py_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        auto in = kit::Args::from_tuple(kDoubleF64, args, kwargs);
        double hi = in.get<Real>("hi").v;
        double lo = in.has("lo") ? in.get<Real>("lo").v : 0.0;
        return kit::new_object(type, DoubleF64(hi, lo));
    });
}

PyObject* py_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const DoubleF64& x = val(self);
        using zelk_domain::double_float::shortest_text;
        // Both components are printed, unlike str(), which prints the combined decimal value.
        return kit::to_py("DoubleF64(" + shortest_text(x.hi) + ", " + shortest_text(x.lo) + ")");
    });
}

PyObject* py_str(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(val(self).to_string()); });
}

PyObject* py_neg(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return wrap(self, -val(self)); });
}

PyObject* py_abs(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return wrap(self, val(self).abs()); });
}

// Needs no bridge because nothing here throws. A mixed comparison gives NotImplemented from both
// sides, so Python falls back to identity for == (DoubleF64(1.0) == 1.0 is False) and raises
// TypeError for <.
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
        // Python passes only the six listed ops; this branch keeps the switch total.
        default: return kit::not_implemented();
    }
    return Py_NewRef(r ? Py_True : Py_False);
}

Py_hash_t py_hash(PyObject* self) {
    return kit::bridge_hash([&]() -> Py_hash_t {
        // The core hash is converted to a signed 64-bit value first and only then to Py_hash_t.
        return static_cast<Py_hash_t>(static_cast<std::int64_t>(val(self).hash()));
    });
}

// One helper serves all four arithmetic operators; the result takes the left operand's module.
template <class Op>
PyObject* binary(PyObject* a, PyObject* b, Op op) {
    return kit::binary_operator<double_float_class>(
        a, b, [&](PyObject* x, PyObject* y) { return wrap(x, op(val(x), val(y))); });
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
    // Only a DoubleF64 base is handled here, so 2 ** DoubleF64(3.0) gives NotImplemented.
    if (!is_double_float(base)) return kit::not_implemented();
    const std::optional<std::int64_t> n = kit::read_i64(exponent);
    // An int exponent that read_i64 cannot hold raises an out-of-range error instead of returning
    // NotImplemented, so DoubleF64(2.0) ** 2**70 fails with that message rather than a generic
    // TypeError.
    if (!n && PyLong_Check(exponent))
        return kit::bridge([]() -> PyObject* { kit::int_out_of_range("exponent", kit::IntRange::I64); });
    // A non-int exponent such as 2.5 gives NotImplemented, which Python turns into a TypeError.
    if (!n) return kit::not_implemented();
    return kit::bridge([&]() -> PyObject* {
        if (modulus != Py_None)
            kit::raise(PyExc_TypeError,
                       "pow() 3rd argument not allowed unless all arguments are integers");
        // powi receives the exponent as a signed 64-bit count.
        return wrap(base, val(base).powi(*n));
    });
}

// The member-function pointer is a template argument, so each bound method gets its own instance
// of this function.
template <DoubleF64 (DoubleF64::*F)() const>
PyObject* unary_method(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return wrap(self, (val(self).*F)()); });
}

PyObject* py_to_f64(PyObject* self, PyObject*) {
    // Returns only the high part; the low part is dropped.
    return kit::bridge([&]() -> PyObject* { return kit::to_py(val(self).hi); });
}

PyObject* py_components(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        const DoubleF64& x = val(self);
        return kit::tuple_of(x.hi, x.lo);
    });
}

constexpr kit::Signature kToF64{"to_f64($self)", "Return the high-order component as a Python `float`."};
constexpr kit::Signature kComponents{"components($self)", "Return `(hi, lo)` as a Python tuple."};
constexpr kit::Signature kSin{"sin($self)", "Sine of this value."};
constexpr kit::Signature kCos{"cos($self)", "Cosine of this value."};
constexpr kit::Signature kTan{"tan($self)", "Tangent of this value."};
constexpr kit::Signature kExp{"exp($self)", "Natural exponential (e^x)."};
constexpr kit::Signature kLn{"ln($self)", "Natural logarithm."};
constexpr kit::Signature kSqrt{"sqrt($self)", "Square root."};

// Every method entry takes its signature text and docstring from the matching Signature constant
// above.
PyMethodDef methods[] = {
    kit::method<kToF64>(py_to_f64),
    kit::method<kComponents>(py_components),
    kit::method<kSin>(unary_method<&DoubleF64::sin>),
    kit::method<kCos>(unary_method<&DoubleF64::cos>),
    kit::method<kTan>(unary_method<&DoubleF64::tan>),
    kit::method<kExp>(unary_method<&DoubleF64::exp>),
    kit::method<kLn>(unary_method<&DoubleF64::ln>),
    kit::method<kSqrt>(unary_method<&DoubleF64::sqrt>),
    kit::kEndMethods,
};

kit::ClassKey* const classes[] = {&double_float_class};

}  // namespace

// Wires each Python slot to the functions above; operator slots not set here have no handler
// registered in this chain.
kit::ClassKey double_float_class{"DoubleF64", [](PyObject* module) {
    return kit::TypeBuilder<DoubleF64>("zelk.DoubleF64", kDoubleF64.doc())
        .methods(methods)
        .construct(py_new)
        .repr(py_repr)
        .str(py_str)
        .negative(py_neg)
        .absolute(py_abs)
        .richcompare(py_richcompare)
        .hash(py_hash)
        .add(py_add)
        .subtract(py_sub)
        .multiply(py_mul)
        .true_divide(py_truediv)
        .power(py_pow)
        .make(module);
}};

kit::Bindings bindings() { return {classes, {}}; }
ZELK_BINDING_FILE("double_float", bindings);

}  // namespace zelk_py::double_float
