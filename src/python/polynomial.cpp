// Polynomial: the object model, construction from Python values, the
// accessors, the printed form and negation; and the type objects.
#include "python/polynomial.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "python/domain_kind.hpp"

namespace zelk_py::polynomial {

using zelk_poly::dense::FiniteField;
using zelk_poly::dense::Integer;
using zelk_poly::dense::IntegerDomain;
using zelk_poly::dense::Rational;
using zelk_poly::dense::RationalDomain;

std::string coeff_text(const Integer& c) { return c.to_string(); }
std::string coeff_text(const Rational& c) { return c.to_string(); }
// A finite-field element prints its value member as text.
std::string coeff_text(const zelk_domain::finite_field::FiniteFieldElement& c) { return c.value.to_string(); }

// Integer and rational each have a single domain, so matching alternatives suffice; GF
// alternatives must also have equal fields, so GF(5) and GF(7) differ.
bool same_domain(const PyPolynomial& a, const PyPolynomial& b) {
    if (a.poly.index() != b.poly.index()) return false;
    // The std::get on b cannot fail here, because the indices matched on the line above.
    if (const GFPoly* f = std::get_if<GFPoly>(&a.poly)) return f->domain == std::get<GFPoly>(b.poly).domain;
    return true;
}

void raise_domain_mismatch(const char* what) {
    kit::raise(PyExc_TypeError, std::string(what) + " requires both polynomials to share the same coefficient domain");
}

namespace {

constexpr kit::Signature kPolynomial{
    "Polynomial(coeffs, domain=None)",
    "A dense univariate polynomial.\n\n"
    "`coeffs` lists the coefficients, constant term first. The `domain`\n"
    "argument selects the coefficient domain: 'integer' (the default),\n"
    "'rational' (coefficients are ints or `(num, denom)` tuples), or a\n"
    "`FiniteField` instance.\n\n"
    "```python\n"
    "from zelk import Polynomial, FiniteField\n"
    "p = Polynomial([1, 2, 1])            # x^2 + 2x + 1 over the integers\n"
    "print(p.degree())                    # 2\n"
    "print(p.eval(2))                     # 9\n"
    "print((p * p).coeffs())              # ['1', '4', '6', '4', '1']\n"
    "q = Polynomial([1, 2, 1], domain=FiniteField(5))\n"
    "```"};

constexpr kit::Signature kCoeffs{
    "coeffs($self)",
    "Return the coefficients as a list of decimal strings (constant term\n"
    "first).\n\n"
    "Wrap the entries in `int(...)` to obtain Python integers; rational\n"
    "entries are rendered as `n/d`."};
constexpr kit::Signature kLen{"len($self)", "Return the number of stored coefficients."};
constexpr kit::Signature kDegree{"degree($self)", "Return the degree, or `None` for the zero polynomial."};
constexpr kit::Signature kIsZero{"is_zero($self)", "Return `True` if this is the zero polynomial."};

// No text signature: the class cannot be called.
const char polynomial_factor_doc[] = "A single (polynomial, multiplicity) factor returned by factorization.";

// The domain decides how coeffs is read: int64 items for the integers and finite fields, ints or
// (num, denom) tuples for the rationals. The whole sequence is read before anything is built.
PyPolynomial build(const domain::DomainKind& kind, PyObject* coeffs) {
    if (kind.is_integer()) {
        auto ints = kit::read_items(coeffs, kit::read_i64);
        if (!ints) kit::refuse_ints(coeffs, "integer coefficients", "integer coefficients must be ints");
        std::vector<Integer> c(ints->begin(), ints->end());
        return {ZPoly::from_coeffs(std::move(c), IntegerDomain{})};
    }
    if (kind.is_rational()) {
        auto c = kit::read_rationals(coeffs);
        if (!c) kit::refuse_ints(coeffs, "rational coefficients", "rational coefficients must be ints or (num, denom) tuples");
        // A rational polynomial starts in its coefficient-wise QPoly form; QValue builds the
        // numerator/denominator form when arithmetic first needs it.
        return {QValue(QPoly::from_coeffs(std::move(*c), RationalDomain{}))};
    }
    // Any domain that is neither integer nor rational is taken as a finite field, whose modulus is
    // dereferenced below.
    auto ints = kit::read_items(coeffs, kit::read_i64);
    if (!ints) kit::refuse_ints(coeffs, "finite-field coefficients", "finite-field coefficients must be ints");
    FiniteField field(*kind.modulus());
    std::vector<zelk_domain::finite_field::FiniteFieldElement> c;
    c.reserve(ints->size());
    // Each int becomes an element of this field through element_i64, before the field itself is
    // moved into the polynomial.
    for (std::int64_t n : *ints) c.push_back(field.element_i64(n));
    return {GFPoly::from_coeffs(std::move(c), std::move(field))};
}

PyObject* polynomial_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in = kit::Args::from_tuple(kPolynomial, args, kwargs);
        PyObject* d = in.object("domain");
        // The domain is read before the coefficients: a bad domain is reported first.
        domain::DomainKind kind = d == nullptr || d == Py_None ? domain::DomainKind{domain::DomainKind::Integer{}}
                                                               : domain::DomainKind::from_py(d);
        // The coefficients are read only after the domain, as the comment above requires.
        return kit::new_object(type, build(kind, in.object("coeffs")));
    });
}

// visit_dense hands rationals over as their QPoly, so rational texts come from that coefficient
// form, as "n" or "n/d". The order is constant term first.
std::vector<std::string> texts(const PyPolynomial& p) {
    return visit_dense(p, [](const auto& f) {
        std::vector<std::string> out;
        out.reserve(f.coeffs.size());
        for (const auto& c : f.coeffs) out.push_back(coeff_text(c));
        return out;
    });
}

PyObject* polynomial_coeffs(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // Polynomial([1, 2, 1]) gives ['1', '2', '1'].
        return kit::list_of(texts(poly_of(self)));
    });
}

// Uses std::visit rather than visit_dense, so for a rational QValue::len answers from whichever
// form is present without building the other.
std::size_t length(const PyPolynomial& p) {
    return std::visit([](const auto& f) { return f.len(); }, p.poly);
}

PyObject* polynomial_len(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(std::uint64_t{length(poly_of(self))}); });
}

PyObject* polynomial_degree(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // Three stored coefficients give degree 2; no stored coefficients, the same test is_zero
        // uses, gives None.
        const std::size_t n = length(poly_of(self));
        if (n == 0) return kit::none();
        return kit::to_py(std::uint64_t{n - 1});
    });
}

PyObject* polynomial_is_zero(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* { return kit::to_py(length(poly_of(self)) == 0); });
}

// The coefficient texts are joined unquoted into a constructor-like call: integer [1, 2, 1] gives
// "Polynomial([1, 2, 1], 'integer')".
PyObject* polynomial_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const PyPolynomial& p = poly_of(self);
        std::string joined;
        for (const std::string& t : texts(p)) {
            if (!joined.empty()) joined += ", ";
            joined += t;
        }
        if (std::holds_alternative<ZPoly>(p.poly)) return kit::to_py("Polynomial([" + joined + "], 'integer')");
        if (std::holds_alternative<QValue>(p.poly)) return kit::to_py("Polynomial([" + joined + "], 'rational')");
        // Finite fields use the domain= keyword with the modulus written out in decimal.
        return kit::to_py("Polynomial([" + joined + "], domain=FiniteField(" +
                          std::get<GFPoly>(p.poly).domain.modulus().to_string() + "))");
    });
}

PyObject* polynomial_neg(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        // Each alternative negates itself; for a rational QValue::neg keeps whichever form is
        // present. wrap makes the new object in self's module.
        return std::visit([self](const auto& f) { return wrap(self, f.neg()); }, poly_of(self).poly);
    });
}

// The class's own rows without an end marker; all_methods appends the topic files' rows and the
// marker.
const PyMethodDef model_methods[] = {
    kit::method<kCoeffs>(kit::NoArgsFn{polynomial_coeffs}),
    kit::method<kLen>(kit::NoArgsFn{polynomial_len}),
    kit::method<kDegree>(kit::NoArgsFn{polynomial_degree}),
    kit::method<kIsZero>(kit::NoArgsFn{polynomial_is_zero}),
};

// Every method row of the class, the topic files' included, with the end marker.
PyMethodDef* all_methods() {
    // Built once, on the first call, and kept static, so the pointer handed to the type stays
    // valid. The order is model rows, then calculus rows, then factor rows, then the end marker.
    static std::vector<PyMethodDef> rows = [] {
        std::vector<PyMethodDef> r(std::begin(model_methods), std::end(model_methods));
        for (auto part : {calculus_methods(), factor_methods()}) r.insert(r.end(), part.begin(), part.end());
        r.push_back(kit::kEndMethods);
        return r;
    }();
    return rows.data();
}

// --- PolynomialFactor ------------------------------------------------------------

PyGetSetDef factor_getset[] = {
    kit::attribute<PyPolynomialFactor, [](PyObject* self, const PyPolynomialFactor& f) {
        // Each read of factor makes a new Polynomial from a copy of the stored factor, in self's
        // module.
        return kit::new_object(self, polynomial_class, PyPolynomial(f.factor));
    }>("factor", nullptr),
    kit::attribute<PyPolynomialFactor, [](const PyPolynomialFactor& f) { return f.multiplicity; }>("multiplicity",
                                                                                                   nullptr),
    kit::kEndGetSet,
};

// Both classes are handed to the module through bindings below.
kit::ClassKey* const classes[] = {
    &polynomial_class,
    &polynomial_factor_class,
};

}  // namespace

kit::ClassKey polynomial_class{"Polynomial", [](PyObject* module) {
    // The arithmetic and comparison slots come from polynomial_arith.cpp; negation and repr come
    // from this file.
    return kit::TypeBuilder<PyPolynomial>("zelk.Polynomial", kPolynomial.doc())
        .construct(polynomial_new)
        .methods(all_methods())
        .repr(polynomial_repr)
        .negative(polynomial_neg)
        .add(poly_add)
        .subtract(poly_sub)
        .multiply(poly_mul)
        .richcompare(poly_richcompare)
        .make(module);
}};

kit::ClassKey polynomial_factor_class{"PolynomialFactor", [](PyObject* module) {
    return kit::TypeBuilder<PyPolynomialFactor>("zelk.PolynomialFactor", polynomial_factor_doc)
        .no_constructor()
        .getset(factor_getset)
        .make(module);
}};

// This file gives the module its two classes and no free functions.
kit::Bindings bindings() { return {classes, {}}; }
ZELK_BINDING_FILE("polynomial", bindings);

}  // namespace zelk_py::polynomial
