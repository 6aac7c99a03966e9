// The Python class Expression: construction from text, printing, equality,
// hashing and clone. Operators and calculus methods are in expression_ops.cpp.
#include "python/expression.hpp"

#include <cstdint>
#include <cstring>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "core/siphash.hpp"
#include "parse/parser.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::expression {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_core::arena::Arena;

namespace {

// A freshly created store; frees it (atom arena first) unless taken over.
struct ArenaGuard {
    std::unique_ptr<Arena> arena = std::make_unique<Arena>(Arena::kExpressionChunkSize);
    // The atom arena is built over *arena, so arena has to exist first; the member order gives
    // that.
    std::unique_ptr<AtomArena> atoms = std::make_unique<AtomArena>(*arena);
    // Once ExprInner has taken both pointers they are null and this does nothing. If construction
    // throws before that, atoms goes here and arena goes afterwards with the member destructors.
    ~ArenaGuard() { atoms.reset(); }
};

}  // namespace

// Both pointers move into the body only after parse and normalise succeed. A throwing parse
// therefore leaves the guard to free the half-built store, and no ExprInner is made.
std::unique_ptr<ExprInner> ExprInner::from_string_src(std::string text) {
    ArenaGuard guard;
    Atom parsed = zelk_parse::parser::parse_or_throw(*guard.atoms, text, "parse error: ");
    Atom root = zelk_atom::normalize::normalize(*guard.atoms, parsed);
    auto body = std::make_unique<ExprInner>();
    body->arena = std::move(guard.arena);
    body->atoms = std::move(guard.atoms);
    body->root = root;
    return body;
}

// Drops the atom arena while the bump arena it was built over still exists. The members are then
// destroyed in reverse order, leaving arena last.
ExprInner::~ExprInner() { atoms.reset(); }

// Not cached: each call prints the root anew, unlike comparison_text.
std::string ExprInner::print() const { return zelk_atom::to_string(root); }

const std::string& ExprInner::comparison_text() const {
    // Normalising again can intern new atoms; doing it once keeps the store
    // from growing under repeated == and hash().
    if (!comparison_text_) {
        // The method is const, yet the store still grows here, because only the unique_ptr is
        // const and not the AtomArena it points to.
        Atom again = zelk_atom::normalize::normalize(*atoms, root);
        comparison_text_ = zelk_atom::to_string(again);
    }
    return *comparison_text_;
}

namespace {


constexpr kit::Signature kExpression{
    "Expression(input)",
    "A symbolic expression.\n\n"
    "Construct from a string:\n\n"
    "```python\n"
    "from zelk import Expression\n"
    "e = Expression(\"x^2 + 2*x + 1\")\n"
    "print(e.diff(\"x\"))\n"
    "```"};

constexpr kit::Signature kClone{"clone($self)", "Return a copy of this expression."};

PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        auto in = kit::Args::from_tuple(kExpression, args, kwargs);
        // The type object is the wrap context, so the new object comes from this type's module. A
        // parse failure throws out of from_string_src before any object exists.
        return wrap(reinterpret_cast<PyObject*>(type), ExprInner::from_string_src(in.get<std::string>("input")));
    });
}

PyObject* tp_str(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(inner(self).print()); });
}

// For a root printing as x + 1 this gives Expression(x + 1), with the text unquoted.
PyObject* tp_repr(PyObject* self) {
    return kit::bridge(
        [&]() -> PyObject* { return kit::to_py("Expression(" + inner(self).print() + ")"); });
}

Py_hash_t tp_hash(PyObject* self) {
    return kit::bridge_hash([&]() -> Py_hash_t {
        // Hashes the same text that == compares, so expressions equal under == hash equal.
        std::string bytes = inner(self).comparison_text();
        bytes.push_back(static_cast<char>(0xFF));
        std::uint64_t h = zelk_core::siphash::siphash13(0, 0, bytes.data(), bytes.size());
        // The unsigned 64-bit result is reinterpreted bit for bit as a signed value.
        return static_cast<Py_hash_t>(static_cast<std::int64_t>(h));
    });
}

PyObject* tp_richcompare(PyObject* self, PyObject* other, int op) {
    return kit::bridge([&]() -> PyObject* {
        // Returning NotImplemented lets Python try the other operand. If both decline, == falls
        // back to identity.
        if (!is_expression(self) || !is_expression(other)) return kit::not_implemented();
        if (op == Py_EQ)
            return kit::to_py(inner(self).comparison_text() == inner(other).comparison_text());
        if (op == Py_NE) {
            // The full protocol, so a reflected __eq__ of the other side counts too.
            int eq = PyObject_RichCompareBool(self, other, Py_EQ);
            // A negative result means Python already holds an error; this exception tells bridge
            // that the error is already set.
            if (eq < 0) throw kit::ErrorAlreadySet{};
            return kit::to_py(eq == 0);
        }
        // Ordering comparisons are declined, so Python raises TypeError for < between two
        // expressions.
        return kit::not_implemented();
    });
}

PyObject* method_clone(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        // kClone names no parameter besides self, so this only checks the call's arguments.
        kit::Args in(kClone, args, nargs, kwnames);
        // The copy is parsed from the printed text into a fresh store, so it shares no atom with
        // self.
        return wrap(self, ExprInner::from_string_src(inner(self).print()));
    });
}

// The table is closed by kEndMethods, the sentinel CPython needs to find its end; the calculus
// rows come from expression_ops.cpp.
PyMethodDef methods[] = {
    kit::method<kClone>(method_clone), simplify_method(), diff_method(), substitute_method(),
    integrate_method(), integrate_heuristic_method(), taylor_method(), kit::kEndMethods,
};

}  // namespace

kit::ClassKey expression_class{"Expression", [](PyObject* module) {
    // Each object stores a std::unique_ptr<ExprInner>, which inner() and wrap() read and fill
    // through kit::value and kit::new_object.
    return kit::TypeBuilder<std::unique_ptr<ExprInner>>("zelk.Expression", kExpression.doc())
        .construct(tp_new)
        .str(tp_str)
        .repr(tp_repr)
        .hash(tp_hash)
        .richcompare(tp_richcompare)
        .methods(methods)
        .add(nb_add)
        .subtract(nb_subtract)
        .multiply(nb_multiply)
        .power(nb_power)
        .negative(nb_negative)
        .make(module);
}};

bool is_expression(PyObject* obj) { return kit::is_instance(obj, expression_class); }

const ExprInner& inner(PyObject* obj) { return *kit::value<std::unique_ptr<ExprInner>>(obj); }

PyObject* wrap(PyObject* context, std::unique_ptr<ExprInner> body) {
    return kit::new_object(context, expression_class, std::move(body));
}

namespace {
kit::ClassKey* const classes[] = {&expression_class};
}  // namespace

// Registers the one class and no module functions.
kit::Bindings bindings() { return {classes, {}}; }
ZELK_BINDING_FILE("expression", bindings);

}  // namespace zelk_py::expression
