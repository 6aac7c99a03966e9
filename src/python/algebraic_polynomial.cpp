// The Python classes AlgebraicPolynomial and AlgebraicFactor: dense
// polynomials over Q(α) and their factorisation.
#include <string>
#include <utility>

#include "core/error.hpp"
#include "poly/factor/algebraic.hpp"
#include "python/algebraic.hpp"
#include "python/dual.hpp"

namespace zelk_py::algebraic {
namespace {

using kit::Args;

// Coefficients are given constant term first, each in any form that coefficient accepts.
constexpr kit::Signature kAlgebraicPolynomial{
    "AlgebraicPolynomial(field, coeffs)", "A dense univariate polynomial over an [`AlgebraicExtension`]."};
constexpr kit::Signature kDegree{"degree($self)", "Return the degree, or `None` for the zero polynomial."};
constexpr kit::Signature kIsZero{"is_zero($self)", "Return `True` if this is the zero polynomial."};
constexpr kit::Signature kLen{"len($self)", "Return the number of stored coefficients."};
constexpr kit::Signature kCoeffs{"coeffs($self)",
                                 "Return the coefficients (constant term first). Each coefficient is a\n"
                                 "list of decimal strings giving the $\\alpha$-polynomial in ascending\n"
                                 "degree order."};
constexpr kit::Signature kFactor{"factor($self)", "Return the list of irreducible factors with multiplicities."};

const char factor_doc[] =
    "A single (polynomial, multiplicity) factor returned by\n"
    "[`AlgebraicPolynomial.factor`][PyAlgebraicPolynomial::factor].";

// Raised as the TypeError of rationals_from_py when a coefficient is neither a constant, an
// element nor iterable.
const char kWrongCoefficient[] = "coefficient must be int, (num, denom), list, or AlgebraicElement";

// Valid only on an AlgebraicPolynomial object.
const AnfPoly& poly_of(PyObject* self) { return kit::value<PyAlgebraicPolynomial>(self).poly; }

// The new AlgebraicPolynomial holds its own AnfPoly, moved in.
PyObject* new_polynomial(PyObject* context, AnfPoly p) {
    return kit::new_object(context, algebraic_polynomial_class, PyAlgebraicPolynomial{std::move(p)});
}

// A rational constant when it is one (any failure of that reading is
// dropped), else an element's vector as it stands, else an iterable of
// α-coefficients reduced modulo m.
std::optional<Rational> as_constant(PyObject* item) {
    // Because this reading comes first, a tuple such as (1, 2) is the constant 1/2, never the
    // α-coefficients 1 + 2α.
    try {
        return dual::py_to_rational(item);
    } catch (const kit::ErrorAlreadySet&) {
        // The failed conversion left a Python error set; clearing it keeps it from surfacing after
        // a later reading succeeds.
        PyErr_Clear();
    } catch (const kit::PyError&) {
    } catch (const zelk_core::UserError&) {
    }
    // Reached after one of the three caught failures; an exception of any other type has already
    // left the function.
    return std::nullopt;
}

NumberField::Element coefficient(const NumberField& field, PyObject* item) {
    if (std::optional<Rational> r = as_constant(item)) {
        // Trimming makes zero the empty element, the same form that polynomial_str skips as a zero
        // coefficient.
        std::vector<Rational> c{std::move(*r)};
        NumberField::trim(c);
        return NumberField::Element(std::move(c));
    }
    if (kit::is_instance(item, algebraic_element_class)) {
        // The element's vector is copied as it stands; nothing here reduces it modulo this field's
        // m.
        return NumberField::Element(kit::value<PyAlgebraicElement>(item).coeffs);
    }
    return field.element(rationals_from_py(item, kWrongCoefficient));
}

PyObject* polynomial_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        Args in = Args::from_tuple(kAlgebraicPolynomial, args, kwargs);
        PyObject* field_obj = in.get<kit::InstanceOf<algebraic_extension_class>>("field").obj;
        // field must be an AlgebraicExtension instance, or reading the argument fails before any
        // coefficient is converted.
        const NumberField& field = kit::value<PyAlgebraicExtension>(field_obj).field;
        std::vector<NumberField::Element> c;
        // Coefficients are converted in order, and the first one that fails stops construction.
        for_each_item(in.object("coeffs"), "polynomial coefficients must be a list",
                      [&](PyObject* item) { c.push_back(coefficient(field, item)); });
        return kit::new_object(type, PyAlgebraicPolynomial{AnfPoly::from_coeffs(std::move(c), field)});
    });
}

PyObject* polynomial_degree(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        const AnfPoly& p = poly_of(self);
        // The zero polynomial has no degree, so Python gets None instead of a number.
        if (p.is_zero()) return kit::none();
        return kit::to_py(static_cast<std::uint64_t>(p.degree()));
    });
}

PyObject* polynomial_is_zero(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(poly_of(self).is_zero()); });
}

PyObject* polynomial_len(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(static_cast<std::uint64_t>(poly_of(self).len())); });
}

PyObject* polynomial_coeffs(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // Nested lists: one inner list of decimal strings per coefficient, empty for a zero
        // coefficient.
        return kit::list_of(poly_of(self).coeffs, [](const NumberField::Element& e) {
            return kit::list_of(e.coeffs, [](const Rational& r) { return r.to_string(); });
        });
    });
}

PyObject* polynomial_factor(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        const AnfPoly& p = poly_of(self);
        // Factoring uses the minimal polynomial of the field the polynomial carries, not any
        // extension object.
        auto factors = zelk_poly::factor::algebraic::factor_anf(p.domain.min_poly(), p);
        // Each (factor, multiplicity) pair is moved into a new AlgebraicFactor, the multiplicity
        // cast to a 64-bit count.
        return kit::list_of(factors, [self](auto& entry) {
            auto& [f, k] = entry;
            return kit::new_object(self, algebraic_factor_class,
                                   PyAlgebraicFactor{std::move(f), static_cast<std::uint64_t>(k)});
        });
    });
}

// "(c0) + (c1)*x + (c2)*x^2", zero coefficients left out.
PyObject* polynomial_str(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const AnfPoly& p = poly_of(self);
        // Zero needs its own text, as the loop below would leave the string empty.
        if (p.is_zero()) return kit::to_py(std::string("0"));
        std::string out;
        for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
            // Empty elements are zero coefficients; [3, 0, 5] prints as (3) + (5)*x^2.
            if (p.coeffs[i].coeffs.empty()) continue;
            if (!out.empty()) out += " + ";
            out += "(" + element_text(p.coeffs[i].coeffs) + ")";
            // Degree 1 gets a bare x; from degree 2 on, the exponent is written.
            if (i == 1) out += "*x";
            else if (i >= 2) out += "*x^" + std::to_string(i);
        }
        return kit::to_py(out);
    });
}

PyMethodDef polynomial_methods[] = {
    kit::method<kDegree>(polynomial_degree),
    kit::method<kIsZero>(polynomial_is_zero),
    kit::method<kLen>(polynomial_len),
    kit::method<kCoeffs>(polynomial_coeffs),
    kit::method<kFactor>(polynomial_factor),
    kit::kEndMethods,
};

// --- AlgebraicFactor -------------------------------------------------------------

PyGetSetDef factor_getset[] = {
    kit::attribute<PyAlgebraicFactor, [](PyObject* self, const PyAlgebraicFactor& f) {
        // Each read copies the stored factor into a new AlgebraicPolynomial object.
        return new_polynomial(self, f.factor);
    }>("factor", nullptr),
    kit::attribute<PyAlgebraicFactor, [](const PyAlgebraicFactor& f) { return f.multiplicity; }>("multiplicity",
                                                                                                 nullptr),
    kit::kEndGetSet,
};

}  // namespace

kit::ClassKey algebraic_polynomial_class{"AlgebraicPolynomial", [](PyObject* module) {
    // Unlike AlgebraicExtension, this class is not made subclassable, and its text comes from
    // polynomial_str.
    return kit::TypeBuilder<PyAlgebraicPolynomial>("zelk.AlgebraicPolynomial", kAlgebraicPolynomial.doc())
        .construct(polynomial_new)
        .methods(polynomial_methods)
        .str(polynomial_str)
        .make(module);
}};

kit::ClassKey algebraic_factor_class{"AlgebraicFactor", [](PyObject* module) {
    // No constructor and no methods: factors are read through the factor and multiplicity
    // attributes.
    return kit::TypeBuilder<PyAlgebraicFactor>("zelk.AlgebraicFactor", factor_doc)
        .no_constructor()
        .getset(factor_getset)
        .make(module);
}};

}  // namespace zelk_py::algebraic
