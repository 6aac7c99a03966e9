// The Python classes DualShape and HyperDual: forward-mode differentiation
// over exact rationals. Numbers combine only with numbers seeded on the very
// same shape object.
#include "python/dual.hpp"

#include <string>

#include "core/error.hpp"
#include "domain/dual.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::dual {

using zelk_domain::dual::DualShape;
using zelk_domain::dual::HyperDual;
using zelk_domain::dual::ShapeHandle;
using zelk_domain::rational::Rational;

// The number and the handle of the shape it was seeded from (or of its left
// operand); operators compare the handles.
struct HyperDualBox {
    HyperDual number;
    ShapeHandle shape;
};

using PyDualShape = kit::Object<ShapeHandle>;
using PyHyperDual = kit::Object<HyperDualBox>;

PyTypeObject* dual_shape_type();
PyTypeObject* hyper_dual_type();

Rational py_to_rational(PyObject* obj) {
    long long v = PyLong_AsLongLong(obj);
    if (!(v == -1 && PyErr_Occurred())) return Rational(static_cast<std::int64_t>(v));
    PyErr_Clear();
    auto fail = [] { kit::raise(PyExc_TypeError, "expected int or (num, denom) tuple"); };
    if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) fail();
    long long parts[2];
    for (int k = 0; k < 2; ++k) {
        parts[k] = PyLong_AsLongLong(PyTuple_GET_ITEM(obj, k));
        if (parts[k] == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            fail();
        }
    }
    if (parts[1] == 0) throw zelk_core::UserError("rational denominator cannot be zero");
    return Rational(static_cast<std::int64_t>(parts[0]), static_cast<std::int64_t>(parts[1]));
}

std::string rational_to_string(const Rational& r) { return r.to_string(); }

}  // namespace zelk_py::dual

template <>
struct zelk_py::kit::Convert<zelk_domain::dual::ShapeHandle> {
    static zelk_domain::dual::ShapeHandle from_py(PyObject* obj) {
        if (!is_instance(obj, zelk_py::dual::dual_shape_type())) wrong_type("DualShape", obj);
        return value<zelk_domain::dual::ShapeHandle>(obj);
    }
};

namespace zelk_py::dual {
namespace {

// --- DualShape -------------------------------------------------------------------

// Keeps a shape's quadratic storage to about 130 MB.
constexpr std::uint64_t kMaxShapeVars = 4096;

PyObject* shape_first_order(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in("first_order", args, nargs, kwnames, {"n_vars"});
        auto n = in.get<std::uint64_t>("n_vars");
        if (n == 0) throw zelk_core::UserError("n_vars must be >= 1");
        // The shape stores n_vars + 1 multi-indices of n_vars entries each.
        if (n > kMaxShapeVars)
            throw zelk_core::UserError("n_vars must be <= " + std::to_string(kMaxShapeVars));
        return kit::new_object(dual_shape_type(), DualShape::first_order(n));
    });
}

const ShapeHandle& shape_of(PyObject* self) { return kit::value<ShapeHandle>(self); }

PyObject* shape_n_vars(PyObject* self, void*) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<ShapeHandle>(self));
        return kit::to_py(static_cast<std::uint64_t>(shape_of(self)->n_vars()));
    });
}

PyObject* shape_n_components(PyObject* self, void*) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<ShapeHandle>(self));
        return kit::to_py(static_cast<std::uint64_t>(shape_of(self)->n_components()));
    });
}

PyObject* shape_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const ShapeHandle& s = shape_of(self);
        return kit::to_py("DualShape(n_vars=" + std::to_string(s->n_vars()) +
                          ", n_components=" + std::to_string(s->n_components()) + ")");
    });
}

PyMethodDef shape_methods[] = {
    {"first_order", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(shape_first_order)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "first_order(n_vars)\n--\n\n"
     "Build a first-order shape tracking one derivative per variable for\n`n_vars` variables."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef shape_getset[] = {
    {"n_vars", shape_n_vars, nullptr, "Number of differentiation variables.", nullptr},
    {"n_components", shape_n_components, nullptr,
     "Total number of components (value + derivative slots).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char shape_doc[] =
    "First-order dual-number shape: declares how many differentiation\n"
    "variables are tracked.\n\n"
    "A shape is cheap to share: build it once with `first_order` and reuse it\n"
    "for every number of one computation. Numbers combine only when they were\n"
    "seeded on the same shape object.";

// --- HyperDual -------------------------------------------------------------------

const HyperDualBox& box(PyObject* obj) { return kit::value<HyperDualBox>(obj); }

PyObject* wrap(HyperDual number, const ShapeHandle& shape) {
    return kit::new_object(hyper_dual_type(), HyperDualBox{std::move(number), shape});
}

PyObject* dual_variable(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in("variable", args, nargs, kwnames, {"shape", "i", "value"});
        ShapeHandle shape = in.get<ShapeHandle>("shape");
        auto i = in.get<std::uint64_t>("i");
        if (i >= shape->n_vars())
            throw zelk_core::UserError("variable index " + std::to_string(i) +
                                       " out of range (n_vars = " +
                                       std::to_string(shape->n_vars()) + ")");
        Rational value = py_to_rational(in.object("value"));
        return wrap(HyperDual::variable(shape, i, std::move(value)), shape);
    });
}

PyObject* dual_constant(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in("constant", args, nargs, kwnames, {"shape", "value"});
        ShapeHandle shape = in.get<ShapeHandle>("shape");
        Rational value = py_to_rational(in.object("value"));
        return wrap(HyperDual::constant(shape, std::move(value)), shape);
    });
}

PyObject* dual_value(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<HyperDualBox>(self));
        return kit::to_py(rational_to_string(box(self).number.value()));
    });
}

PyObject* dual_deriv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<HyperDualBox>(self));
        kit::Args in("deriv", args, nargs, kwnames, {"i"});
        auto i = in.get<std::uint64_t>("i");
        auto d = box(self).number.deriv(i);
        if (!d) return kit::none();
        return kit::to_py(rational_to_string(*d));
    });
}

PyObject* dual_n_vars(PyObject* self, void*) {
    return kit::bridge([&]() -> PyObject* {
        kit::SharedBorrow borrow(kit::as_object<HyperDualBox>(self));
        return kit::to_py(static_cast<std::uint64_t>(box(self).shape->n_vars()));
    });
}

PyObject* dual_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const HyperDualBox& b = box(self);
        return kit::to_py("HyperDual(value=" + rational_to_string(b.number.value()) +
                          ", n_vars=" + std::to_string(b.shape->n_vars()) + ")");
    });
}

PyObject* dual_neg(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const HyperDualBox& b = box(self);
        return wrap(-b.number, b.shape);
    });
}

enum class Op { Add, Sub, Mul, Div };

template <Op op>
PyObject* dual_binary(PyObject* a, PyObject* b) {
    if (!kit::is_instance(a, hyper_dual_type()) || !kit::is_instance(b, hyper_dual_type()))
        return kit::not_implemented();
    return kit::bridge([&]() -> PyObject* {
        const HyperDualBox& x = box(a);
        const HyperDualBox& y = box(b);
        static constexpr const char* verb[] = {"add", "subtract", "multiply", "divide"};
        if (x.shape != y.shape)
            throw zelk_core::UserError(std::string("cannot ") + verb[static_cast<int>(op)] +
                                       " HyperDuals with different shapes");
        switch (op) {
            case Op::Add: return wrap(x.number + y.number, x.shape);
            case Op::Sub: return wrap(x.number - y.number, x.shape);
            case Op::Mul: return wrap(x.number * y.number, x.shape);
            case Op::Div:
                if (y.number.value().is_zero())
                    throw zelk_core::UserError("division by zero (value component is zero)");
                return wrap(x.number / y.number, x.shape);
        }
        return nullptr;
    });
}

template <class F>
PyCFunction fastcall(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef dual_methods[] = {
    {"variable", fastcall(dual_variable), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "variable(shape, i, value)\n--\n\n"
     "Create an independent variable `x_i = value` (derivative 1 w.r.t. `i`)."},
    {"constant", fastcall(dual_constant), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "constant(shape, value)\n--\n\nCreate a constant `value` (all derivatives zero)."},
    {"value", dual_value, METH_NOARGS,
     "value($self)\n--\n\nThe value component as a string of the form `n` or `n/d`."},
    {"deriv", fastcall(dual_deriv), METH_FASTCALL | METH_KEYWORDS,
     "deriv($self, i)\n--\n\n"
     "The derivative w.r.t. variable `i` as a string, or `None` if the\n"
     "shape has no first-order component for `i`."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef dual_getset[] = {
    {"n_vars", dual_n_vars, nullptr, "The number of differentiation variables.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char dual_doc[] =
    "Hyper-dual number over the rationals: a value plus its partial\n"
    "derivatives with respect to the variables of a `DualShape`.\n\n"
    "Construct numbers with `variable` or `constant` and combine them with\n"
    "`+`, `-`, `*`, `/` and unary `-`; every value and derivative is exact.\n\n"
    "Example:\n"
    "    >>> from zelk import DualShape, HyperDual\n"
    "    >>> s = DualShape.first_order(2)\n"
    "    >>> x, y = HyperDual.variable(s, 0, 3), HyperDual.variable(s, 1, 5)\n"
    "    >>> (x / y).deriv(1)\n"
    "    '-3/25'\n";

}  // namespace

PyTypeObject* dual_shape_type() {
    static PyTypeObject* type = [] {
        static PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>(shape_doc)},
            {Py_tp_dealloc, reinterpret_cast<void*>(kit::dealloc<ShapeHandle>)},
            {Py_tp_methods, shape_methods},
            {Py_tp_getset, shape_getset},
            {Py_tp_repr, reinterpret_cast<void*>(shape_repr)},
            {0, nullptr},
        };
        static PyType_Spec spec = {
            "zelk.DualShape", static_cast<int>(sizeof(PyDualShape)), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
            slots};
        return kit::make_type(&spec);
    }();
    return type;
}

PyTypeObject* hyper_dual_type() {
    static PyTypeObject* type = [] {
        static PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>(dual_doc)},
            {Py_tp_dealloc, reinterpret_cast<void*>(kit::dealloc<HyperDualBox>)},
            {Py_tp_methods, dual_methods},
            {Py_tp_getset, dual_getset},
            {Py_tp_repr, reinterpret_cast<void*>(dual_repr)},
            {Py_nb_negative, reinterpret_cast<void*>(dual_neg)},
            {Py_nb_add, reinterpret_cast<void*>(dual_binary<Op::Add>)},
            {Py_nb_subtract, reinterpret_cast<void*>(dual_binary<Op::Sub>)},
            {Py_nb_multiply, reinterpret_cast<void*>(dual_binary<Op::Mul>)},
            {Py_nb_true_divide, reinterpret_cast<void*>(dual_binary<Op::Div>)},
            {0, nullptr},
        };
        static PyType_Spec spec = {
            "zelk.HyperDual", static_cast<int>(sizeof(PyHyperDual)), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
            slots};
        return kit::make_type(&spec);
    }();
    return type;
}

ZELK_REGISTER_CLASS("DualShape", dual_shape_type);
ZELK_REGISTER_CLASS("HyperDual", hyper_dual_type);

}  // namespace zelk_py::dual
