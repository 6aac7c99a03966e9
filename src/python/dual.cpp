// The Python classes DualShape and HyperDual: forward-mode differentiation
// over exact rationals. Numbers combine only with numbers seeded on the very
// same shape object.
#include "python/dual.hpp"

#include <string>

#include "core/error.hpp"
#include "domain/rational.hpp"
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
    // The value and its derivatives, all exact rationals.
    HyperDual number;
    // Kept so operators can refuse numbers seeded on another shape; results inherit the left
    // operand's handle.
    ShapeHandle shape;
};

extern kit::ClassKey dual_shape_class;
extern kit::ClassKey hyper_dual_class;


}  // namespace zelk_py::dual

template <>
struct zelk_py::kit::Convert<zelk_domain::dual::ShapeHandle> {
    static zelk_domain::dual::ShapeHandle from_py(PyObject* obj) {
        // Anything but a DualShape instance raises a wrong-type error naming "DualShape", before
        // its stored handle is read.
        if (!is_instance(obj, zelk_py::dual::dual_shape_class)) wrong_type("DualShape", obj);
        return value<zelk_domain::dual::ShapeHandle>(obj);
    }
};

namespace zelk_py::dual {
namespace {

// --- DualShape -------------------------------------------------------------------

constexpr kit::Signature kFirstOrder{
    "first_order(n_vars)",
    "Build a first-order shape tracking one derivative per variable for\n`n_vars` variables."};
constexpr kit::Signature kVariable{
    "variable(shape, i, value)", "Create an independent variable `x_i = value` (derivative 1 w.r.t. `i`)."};
constexpr kit::Signature kConstant{"constant(shape, value)", "Create a constant `value` (all derivatives zero)."};
constexpr kit::Signature kValue{"value($self)", "The value component as a string of the form `n` or `n/d`."};
constexpr kit::Signature kDeriv{"deriv($self, i)",
                                "The derivative w.r.t. variable `i` as a string, or `None` if the\n"
                                "shape has no first-order component for `i`."};

// Keeps a shape's quadratic storage to about 130 MB.
constexpr std::uint64_t kMaxShapeVars = 4096;

// A class method's first argument is its class.
PyObject* shape_first_order(PyObject* type, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kFirstOrder, args, nargs, kwnames);
        auto n = in.get<std::uint64_t>("n_vars");
        // Zero variables is refused before the size limit is checked.
        if (n == 0) throw zelk_core::UserError("n_vars must be >= 1");
        // The shape stores n_vars + 1 multi-indices of n_vars entries each.
        if (n > kMaxShapeVars)
            throw zelk_core::UserError("n_vars must be <= " + std::to_string(kMaxShapeVars));
        // `type` is the class the method was called on and serves as the context for new_object.
        return kit::new_object(type, dual_shape_class, DualShape::first_order(n));
    });
}

// A DualShape object stores its ShapeHandle directly; shape_repr, the getters and the Convert
// specialization all read it through kit::value.
const ShapeHandle& shape_of(PyObject* self) { return kit::value<ShapeHandle>(self); }

PyObject* shape_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const ShapeHandle& s = shape_of(self);
        return kit::to_py("DualShape(n_vars=" + std::to_string(s->n_vars()) +
                          ", n_components=" + std::to_string(s->n_components()) + ")");
    });
}

// The class has no constructor, so first_order is the only way to make a shape from Python.
PyMethodDef shape_methods[] = {
    kit::class_method<kFirstOrder>(shape_first_order),
    kit::kEndMethods,
};

PyGetSetDef shape_getset[] = {
    kit::attribute<ShapeHandle, [](const ShapeHandle& s) { return static_cast<std::uint64_t>(s->n_vars()); }>(
        "n_vars", "Number of differentiation variables."),
    kit::attribute<ShapeHandle, [](const ShapeHandle& s) { return static_cast<std::uint64_t>(s->n_components()); }>(
        "n_components", "Total number of components (value + derivative slots)."),
    kit::kEndGetSet,
};

const char shape_doc[] =
    "First-order dual-number shape: declares how many differentiation\n"
    "variables are tracked.\n\n"
    "A shape is cheap to share: build it once with `first_order` and reuse it\n"
    "for every number of one computation. Numbers combine only when they were\n"
    "seeded on the same shape object.";

// --- HyperDual -------------------------------------------------------------------

const HyperDualBox& box(PyObject* obj) { return kit::value<HyperDualBox>(obj); }

// A new HyperDual of the module of `context`.
PyObject* wrap(PyObject* context, HyperDual number, const ShapeHandle& shape) {
    // The number is moved into the box and the handle copied, so every number made from one shape
    // holds that shape's handle.
    return kit::new_object(context, hyper_dual_class, HyperDualBox{std::move(number), shape});
}

PyObject* dual_variable(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kVariable, args, nargs, kwnames);
        ShapeHandle shape = in.get<ShapeHandle>("shape");
        auto i = in.get<std::uint64_t>("i");
        // The index is checked before `value` is converted, so an out-of-range index is reported
        // first. Example: on first_order(2), i = 2 gives "variable index 2 out of range (n_vars =
        // 2)".
        if (i >= shape->n_vars())
            throw zelk_core::UserError("variable index " + std::to_string(i) +
                                       " out of range (n_vars = " +
                                       std::to_string(shape->n_vars()) + ")");
        Rational value = py_to_rational(in.object("value"));  // its errors pass without a note
        // The class (`type`) is the context here, as in dual_constant, since class methods have no
        // instance.
        return wrap(type, HyperDual::variable(shape, i, std::move(value)), shape);
    });
}

PyObject* dual_constant(PyObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kConstant, args, nargs, kwnames);
        ShapeHandle shape = in.get<ShapeHandle>("shape");
        Rational value = py_to_rational(in.object("value"));  // its errors pass without a note
        return wrap(type, HyperDual::constant(shape, std::move(value)), shape);
    });
}

PyObject* dual_value(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        return kit::to_py(rational_to_string(box(self).number.value()));
    });
}

// Unlike dual_variable, no range check is made on `i`; an absent derivative comes back from deriv
// as an empty result and is returned as None.
PyObject* dual_deriv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kDeriv, args, nargs, kwnames);
        auto i = in.get<std::uint64_t>("i");
        auto d = box(self).number.deriv(i);
        if (!d) return kit::none();
        return kit::to_py(rational_to_string(*d));
    });
}

PyObject* dual_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const HyperDualBox& b = box(self);
        // Only the value and the variable count are shown; derivatives must be read with deriv.
        return kit::to_py("HyperDual(value=" + rational_to_string(b.number.value()) +
                          ", n_vars=" + std::to_string(b.shape->n_vars()) + ")");
    });
}

PyObject* dual_neg(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const HyperDualBox& b = box(self);
        // Negation keeps the operand's shape handle.
        return wrap(self, -b.number, b.shape);
    });
}

// The enumerator order is used as an index into the verb table in dual_binary, so both must stay
// in the same order.
enum class Op { Add, Sub, Mul, Div };

// The operator is a template argument, so each of +, -, *, / gets its own function and the switch
// is fixed at compile time.
template <Op op>
PyObject* dual_binary(PyObject* a, PyObject* b) {
    // The lambda runs only once both operands are HyperDuals; x and y are the left and right
    // operands in that order.
    return kit::binary_operator<hyper_dual_class>(a, b, [](PyObject* l, PyObject* r) -> PyObject* {
        const HyperDualBox& x = box(l);
        const HyperDualBox& y = box(r);
        static constexpr const char* verb[] = {"add", "subtract", "multiply", "divide"};
        // The handles are compared, not the variable counts, which matches the class doc's rule
        // that numbers must be seeded on the same shape object.
        if (x.shape != y.shape)
            throw zelk_core::UserError(std::string("cannot ") + verb[static_cast<int>(op)] +
                                       " HyperDuals with different shapes");
        switch (op) {
            case Op::Add: return wrap(l, x.number + y.number, x.shape);
            case Op::Sub: return wrap(l, x.number - y.number, x.shape);
            case Op::Mul: return wrap(l, x.number * y.number, x.shape);
            case Op::Div:
                // The divisor's value component is checked first, since the quotient divides by
                // it. In the class doc's example x = 3, y = 5, d(x/y)/dy = −x/y² = −3/25.
                if (y.number.value().is_zero())
                    throw zelk_core::UserError("division by zero (value component is zero)");
                return wrap(l, x.number / y.number, x.shape);
        }
        // All four Op values return inside the switch; this line only gives the function a return
        // on every path.
        return nullptr;
    });
}

// variable and constant are class methods; value and deriv are instance methods.
PyMethodDef dual_methods[] = {
    kit::class_method<kVariable>(dual_variable),
    kit::class_method<kConstant>(dual_constant),
    kit::method<kValue>(dual_value),
    kit::method<kDeriv>(dual_deriv),
    kit::kEndMethods,
};

// The count is read through the shape handle the number holds.
PyGetSetDef dual_getset[] = {
    kit::attribute<HyperDualBox, [](const HyperDualBox& b) { return static_cast<std::uint64_t>(b.shape->n_vars()); }>(
        "n_vars", "The number of differentiation variables."),
    kit::kEndGetSet,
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

// Both class keys are registered together, so the Convert specialization for ShapeHandle and
// hyper_dual_class resolve within one module.
kit::ClassKey* const classes[] = {&dual_shape_class, &hyper_dual_class};

}  // namespace

kit::ClassKey dual_shape_class{"DualShape", [](PyObject* module) {
    return kit::TypeBuilder<ShapeHandle>("zelk.DualShape", shape_doc)
        .no_constructor()
        .methods(shape_methods)
        .getset(shape_getset)
        .repr(shape_repr)
        .make(module);
}};

// Like DualShape, HyperDual has no constructor; numbers come only from variable, constant and the
// operators.
kit::ClassKey hyper_dual_class{"HyperDual", [](PyObject* module) {
    return kit::TypeBuilder<HyperDualBox>("zelk.HyperDual", dual_doc)
        .no_constructor()
        .methods(dual_methods)
        .getset(dual_getset)
        .repr(dual_repr)
        .negative(dual_neg)
        .add(dual_binary<Op::Add>)
        .subtract(dual_binary<Op::Sub>)
        .multiply(dual_binary<Op::Mul>)
        .true_divide(dual_binary<Op::Div>)
        .make(module);
}};

// Registers this file's classes under the name "dual".
kit::Bindings bindings() { return {classes, {}}; }
ZELK_BINDING_FILE("dual", bindings);

}  // namespace zelk_py::dual
