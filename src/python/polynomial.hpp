#pragma once
// The Python classes Polynomial and PolynomialFactor: dense univariate
// polynomials over the integers, the rationals or GF(p), immutable, with
// coefficients crossing the boundary as Python ints and leaving as decimal
// text. The class lives in polynomial.cpp (model, construction, printing);
// the operators, the methods and the factorisations each have a file of
// their own that hands its method rows to the class.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "poly/dense.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::polynomial {

using zelk_poly::dense::ZPoly;
using zelk_poly::dense::QPoly;
using zelk_poly::dense::GFPoly;

// One of the three alternatives, fixed at construction.
struct PyPolynomial {
    std::variant<ZPoly, QPoly, GFPoly> poly;
};

struct PyPolynomialFactor {
    PyPolynomial factor;
    std::uint64_t multiplicity;
};

PyTypeObject* polynomial_type();
PyTypeObject* polynomial_factor_type();

// A new Polynomial object holding p.
template <class P>
PyObject* wrap(P p) {
    return kit::new_object(polynomial_type(), PyPolynomial{std::move(p)});
}

inline const PyPolynomial& poly_of(PyObject* obj) { return kit::value<PyPolynomial>(obj); }

// Same alternative and, over GF(p), the same modulus.
bool same_domain(const PyPolynomial& a, const PyPolynomial& b);

// TypeError "<what> requires both polynomials to share the same coefficient domain".
[[noreturn]] void raise_domain_mismatch(const char* what);

// Calls f(a, b) with both polynomials of the one alternative they share.
template <class F>
PyObject* with_common_domain(const char* what, const PyPolynomial& a, const PyPolynomial& b, F&& f) {
    if (!same_domain(a, b)) raise_domain_mismatch(what);
    return std::visit(
        [&](const auto& x) -> PyObject* {
            using P = std::decay_t<decltype(x)>;
            return f(x, std::get<P>(b.poly));
        },
        a.poly);
}

// The coefficient as it prints: decimal, rationals as "n" or "n/d".
std::string coeff_text(const zelk_poly::dense::Integer& c);
std::string coeff_text(const zelk_poly::dense::Rational& c);
std::string coeff_text(const zelk_domain::finite_field::FiniteFieldElement& c);

// The primitive part by a positive content, so the signs of the
// coefficients stay (a constant gives 1, zero gives zero).
ZPoly signed_primitive_part(const ZPoly& f);

// The method rows each topic file adds to the class (no end marker).
std::span<const PyMethodDef> calculus_methods();
std::span<const PyMethodDef> factor_methods();

// The slots of polynomial_arith.cpp.
PyObject* poly_add(PyObject* a, PyObject* b);
PyObject* poly_sub(PyObject* a, PyObject* b);
PyObject* poly_mul(PyObject* a, PyObject* b);
PyObject* poly_richcompare(PyObject* a, PyObject* b, int op);

}  // namespace zelk_py::polynomial
