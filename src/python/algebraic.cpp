// The Python classes AlgebraicExtension and AlgebraicElement, and the
// registration of the four number-field classes.
#include "python/algebraic.hpp"

#include <string>
#include <utility>

#include "python/dual.hpp"

namespace zelk_py::algebraic {

// Each item is converted as it is reached, so iteration stops at the first one py_to_rational
// rejects, and out is dropped with the exception.
std::vector<Rational> rationals_from_py(PyObject* obj, const char* not_iterable) {
    std::vector<Rational> out;
    for_each_item(obj, not_iterable, [&](PyObject* item) { out.push_back(dual::py_to_rational(item)); });
    return out;
}

std::string element_text(const std::vector<Rational>& coeffs) {
    // Printing reads no minimal polynomial: any field prints an element alike.
    static const NumberField printer(NumberField::Coeffs{Rational(0), Rational(1)});
    // The static printer is built on the first call and shared by every later one; the vector is
    // wrapped as it stands.
    return printer.to_string(NumberField::Element(coeffs));
}

namespace {

using kit::Args;

// Each Signature pairs the call form with the docstring; Args looks parameters up by the names it
// gives, as in.object("min_poly") and in.get<Rational>("c") do below.
constexpr kit::Signature kAlgebraicExtension{
    "AlgebraicExtension(min_poly)",
    "An algebraic number field $K = \\mathbb{Q}(\\alpha)$ defined by a monic\n"
    "minimal polynomial with rational coefficients.\n\n"
    "The minimal polynomial is given as a list of coefficients in ascending\n"
    "degree order; the leading (last) coefficient must be `1`. For example,\n"
    "`AlgebraicExtension([-2, 0, 1])` defines $\\alpha^2 - 2$ (i.e. $\\mathbb{Q}(\\sqrt{2})$)."};
constexpr kit::Signature kFromBase{"from_base($self, c)",
                                   "Embed a rational constant (int or `(num, denom)`) into the field."};
constexpr kit::Signature kElement{"element($self, coeffs)",
                                  "Create an element from $\\alpha$-polynomial coefficients (ascending)."};
constexpr kit::Signature kExtensionDegree{"extension_degree($self)", "Return the extension degree $\\deg(m)$."};
constexpr kit::Signature kAlpha{"alpha($self)", "Return the generator $\\alpha$ of the extension."};
constexpr kit::Signature kCoeffs{"coeffs($self)",
                                 "Return the $\\alpha$-polynomial coefficients (ascending) as decimal\n"
                                 "strings (rationals render as `n/d`)."};

// AlgebraicElement has no constructor, so it takes a bare docstring instead of a Signature.
const char element_doc[] =
    "An element of an [`AlgebraicExtension`], stored as a polynomial in $\\alpha$\n"
    "with rational coefficients (ascending degree).";

// Valid only on an AlgebraicExtension object; only that class's methods call it.
const NumberField& field_of(PyObject* self) { return kit::value<PyAlgebraicExtension>(self).field; }

// Wraps coeffs unchanged: from_base trims, element reduces and alpha passes [0, 1], so each caller
// shapes the vector first.
PyObject* new_element(PyObject* context, std::vector<Rational> coeffs) {
    return kit::new_object(context, algebraic_element_class, PyAlgebraicElement{std::move(coeffs)});
}

// --- AlgebraicExtension ----------------------------------------------------------

PyObject* extension_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // The object is made for the given type, so subclasses of AlgebraicExtension come through here
    // too.
    return kit::bridge([&]() -> PyObject* {
        Args in = Args::from_tuple(kAlgebraicExtension, args, kwargs);
        // Coefficients run from the constant up, so [-2, 0, 1] is α^2 - 2, a field of degree 2.
        std::vector<Rational> m = rationals_from_py(
            in.object("min_poly"), "minimal polynomial coefficients must be a list of ints or (num, denom) tuples");
        // The field checks the degree, then that m is monic, with the messages of this class.
        return kit::new_object(type, PyAlgebraicExtension{NumberField(std::move(m))});
    });
}

PyObject* extension_from_base(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        Args in(kFromBase, args, nargs, kwnames);
        // A single rational; zero trims to the empty vector, which element_text prints as 0.
        std::vector<Rational> c{in.get<Rational>("c")};
        NumberField::trim(c);  // m is not read
        return new_element(self, std::move(c));
    });
}

PyObject* extension_element(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        Args in(kElement, args, nargs, kwnames);
        std::vector<Rational> c =
            rationals_from_py(in.object("coeffs"), "element coefficients must be a list of ints or (num, denom) tuples");
        // Reduction modulo m in place: in Q(√2), [0, 0, 1] (α^2) becomes [2].
        field_of(self).reduce(c);
        return new_element(self, std::move(c));
    });
}

PyObject* extension_degree(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(static_cast<std::uint64_t>(field_of(self).degree())); });
}

// [0, 1] as it stands: a degree-1 field keeps it unreduced.
PyObject* extension_alpha(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return new_element(self, {Rational(0), Rational(1)}); });
}

// The repr shows only deg(m), not the coefficients of m.
PyObject* extension_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        return kit::to_py("AlgebraicExtension(deg=" + std::to_string(field_of(self).degree()) + ")");
    });
}

// The kEndMethods entry terminates the table, as CPython requires.
PyMethodDef extension_methods[] = {
    kit::method<kFromBase>(extension_from_base),
    kit::method<kElement>(extension_element),
    kit::method<kExtensionDegree>(extension_degree),
    kit::method<kAlpha>(extension_alpha),
    kit::kEndMethods,
};

// --- AlgebraicElement ------------------------------------------------------------

const std::vector<Rational>& coeffs_of(PyObject* self) { return kit::value<PyAlgebraicElement>(self).coeffs; }

// Each rational becomes its to_string text; an element made from zero lists no strings.
PyObject* element_coeffs(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        return kit::list_of(coeffs_of(self), [](const Rational& r) { return r.to_string(); });
    });
}

PyObject* element_str(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(element_text(coeffs_of(self))); });
}

// repr puts the same text that str gives inside AlgebraicElement(...).
PyObject* element_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py("AlgebraicElement(" + element_text(coeffs_of(self)) + ")"); });
}

PyMethodDef element_methods[] = {
    kit::method<kCoeffs>(element_coeffs),
    kit::kEndMethods,
};

// All four number-field classes register through this file's bindings, including the two that
// algebraic_polynomial.cpp defines.
kit::ClassKey* const classes[] = {
    &algebraic_extension_class,
    &algebraic_element_class,
    &algebraic_polynomial_class,
    &algebraic_factor_class,
};

}  // namespace

kit::ClassKey algebraic_extension_class{"AlgebraicExtension", [](PyObject* module) {
    // Unlike the other three classes, this one can be subclassed, and Python construction goes
    // through extension_new.
    return kit::TypeBuilder<PyAlgebraicExtension>("zelk.AlgebraicExtension", kAlgebraicExtension.doc())
        .subclassable()
        .construct(extension_new)
        .methods(extension_methods)
        .repr(extension_repr)
        .make(module);
}};

kit::ClassKey algebraic_element_class{"AlgebraicElement", [](PyObject* module) {
    // No constructor: in this file, from_base, element and alpha make elements.
    return kit::TypeBuilder<PyAlgebraicElement>("zelk.AlgebraicElement", element_doc)
        .no_constructor()
        .methods(element_methods)
        .repr(element_repr)
        .str(element_str)
        .make(module);
}};

// The bindings name the four class keys above and an empty second list.
kit::Bindings bindings() { return {classes, {}}; }
ZELK_BINDING_FILE("algebraic", bindings);

}  // namespace zelk_py::algebraic
