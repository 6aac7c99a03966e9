#pragma once
// The Python classes Polynomial and PolynomialFactor: dense univariate
// polynomials over the integers, the rationals or GF(p), immutable, with
// coefficients crossing the boundary as Python ints and leaving as decimal
// text. The class lives in polynomial.cpp (model, construction, printing);
// the operators, the methods and the factorisations each have a file of
// their own that hands its method rows to the class.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "poly/core/dense.hpp"
#include "poly/core/dense_q.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::polynomial {

using zelk_poly::dense::ZPoly;
using zelk_poly::dense::QPoly;
using zelk_poly::dense::GFPoly;
using zelk_poly::dense::NumDenPoly;

// A polynomial over Q in one or both of two forms: + - * run on the
// numerator/denominator form, which reduces no coefficient on its own; the
// other methods and the printed form take the coefficient-wise QPoly. A form
// missing is built from the other at first need and kept (the objects are
// immutable and every call holds the GIL).
class QValue {
public:
    QValue(NumDenPoly f) : fraction_(std::move(f)) {}  // NOLINT(google-explicit-constructor)
    QValue(QPoly p) : poly_(std::move(p)) {}           // NOLINT(google-explicit-constructor)

    const NumDenPoly& fraction() const {
        if (!fraction_) fraction_.emplace(*poly_);
        return *fraction_;
    }
    const QPoly& poly() const {
        if (!poly_) poly_.emplace(fraction_->to_qpoly());
        return *poly_;
    }
    std::size_t len() const { return fraction_ ? fraction_->len() : poly_->len(); }
    QValue neg() const { return fraction_ ? QValue(fraction_->neg()) : QValue(poly_->neg()); }

    // Either form decides: each is unique for its value.
    friend bool operator==(const QValue& a, const QValue& b) {
        if (a.poly_ && b.poly_) return *a.poly_ == *b.poly_;
        return a.fraction() == b.fraction();
    }

private:
    mutable std::optional<NumDenPoly> fraction_;
    mutable std::optional<QPoly> poly_;
};

// One of the three alternatives, fixed at construction.
struct PyPolynomial {
    std::variant<ZPoly, QValue, GFPoly> poly;
};

// The dense polynomial the generic methods take: QValue gives its QPoly.
template <class P>
const auto& dense(const P& p) {
    if constexpr (std::is_same_v<P, QValue>) return p.poly();
    else return p;
}

// Calls f on the polynomial as `dense` gives it.
template <class F>
decltype(auto) visit_dense(const PyPolynomial& p, F&& f) {
    return std::visit([&](const auto& x) -> decltype(auto) { return f(dense(x)); }, p.poly);
}

struct PyPolynomialFactor {
    PyPolynomial factor;
    std::uint64_t multiplicity;
};

extern kit::ClassKey polynomial_class;
extern kit::ClassKey polynomial_factor_class;

// A new Polynomial object holding p, of the module of `context`.
template <class P>
PyObject* wrap(PyObject* context, P p) {
    return kit::new_object(context, polynomial_class, PyPolynomial{std::move(p)});
}

inline const PyPolynomial& poly_of(PyObject* obj) { return kit::value<PyPolynomial>(obj); }

// Same alternative and, over GF(p), the same modulus.
bool same_domain(const PyPolynomial& a, const PyPolynomial& b);

// TypeError "<what> requires both polynomials to share the same coefficient domain".
[[noreturn]] void raise_domain_mismatch(const char* what);

// Calls f(a, b) with both polynomials of the one alternative they share, as
// `dense` gives them.
template <class F>
PyObject* with_common_domain(const char* what, const PyPolynomial& a, const PyPolynomial& b, F&& f) {
    if (!same_domain(a, b)) raise_domain_mismatch(what);
    return std::visit(
        [&](const auto& x) -> PyObject* {
            using P = std::decay_t<decltype(x)>;
            return f(dense(x), dense(std::get<P>(b.poly)));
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
