// Polynomial methods: evaluation, gcd, division with remainder, derivative,
// integral and primitive part.
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "poly/core/evaluate.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/transform.hpp"
#include "python/polynomial.hpp"

namespace zelk_py::polynomial {
namespace {

using zelk_poly::dense::Integer;
using zelk_poly::dense::Rational;

// Each Signature pairs the Python call form with its docstring; kit::Args reads the arguments
// through it, and the rows table registers each method by it.
constexpr kit::Signature kEval{
    "eval($self, x)",
    "Evaluate at `x` and return the value as a decimal string (rational\n"
    "results as `n/d`).\n\n"
    "For the integer and finite-field domains `x` is an int; for the\n"
    "rational domain an int or a `(num, denom)` tuple."};
constexpr kit::Signature kGcd{
    "gcd($self, other)",
    "Return the greatest common divisor with `other`.\n\n"
    "Both polynomials must share the same coefficient domain."};
constexpr kit::Signature kDivRem{
    "div_rem($self, other)",
    "Divide by `other`, returning `(quotient, remainder)`, or `None` if\n"
    "`other` is zero."};
constexpr kit::Signature kDerivative{"derivative($self)", "Return the formal derivative."};
constexpr kit::Signature kIntegral{"integral($self)", "Return the formal integral with constant term zero."};
constexpr kit::Signature kPrimitivePart{"primitive_part($self)",
                                        "Return the primitive part (content stripped) for integer polynomials."};

using Other = kit::InstanceOf<polynomial_class>;

// Dispatches on the variant held by self. The rational case comes first because it accepts a
// `(num, denom)` tuple for x. The integer and finite-field cases both need x as a 64-bit int.
// Every result goes back to Python as text from coeff_text, not as a Python number.
PyObject* poly_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kEval, args, nargs, kwnames);
        PyObject* x = in.object("x");
        const PyPolynomial& p = poly_of(self);
        if (const QValue* q = std::get_if<QValue>(&p.poly)) {
            Rational v = kit::rational_from_py(x, "x must be an int or (num, denom) tuple");
            // The numerator/denominator form, kept with the object: no
            // denominators to clear on the next call.
            const NumDenPoly& f = q->fraction();
            return kit::to_py(coeff_text(zelk_poly::evaluate::evaluate_cleared(f.numerator().coeffs, f.denominator(), v)));
        }
        // Only an int that read_i64 can hold as std::int64_t yields a value; for anything else
        // refuse_ints is called for x with the message given.
        std::optional<std::int64_t> v = kit::read_i64(x);
        if (!v) kit::refuse_ints(x, "x", "x must be an int");
        if (const ZPoly* z = std::get_if<ZPoly>(&p.poly))
            return kit::to_py(coeff_text(zelk_poly::evaluate::evaluate(*z, Integer(*v))));
        // Neither rational nor integer leaves the finite field; std::get throws
        // std::bad_variant_access if the variant holds some other alternative.
        const GFPoly& f = std::get<GFPoly>(p.poly);
        // element_i64 turns the int into an element of f's own domain before evaluating.
        return kit::to_py(coeff_text(zelk_poly::evaluate::evaluate(f, f.domain.element_i64(*v))));
    });
}

// Over the fields the core leaves the content of a gcd as its fold falls; the
// method promises the monic form. Over the integers a zero operand gives the
// other's primitive part with its signs.
template <class P>
P normalized_gcd(const P& a, const P& b) {
    // if constexpr picks one branch per instantiation, so each polynomial type compiles only calls
    // it supports. Example over Z: gcd(0, -2x - 4) takes the first return and gives -x - 2,
    // keeping b's negative leading sign.
    if constexpr (std::is_same_v<P, ZPoly>) {
        if (a.is_zero()) return signed_primitive_part(b);
        if (b.is_zero()) return signed_primitive_part(a);
        // With both operands nonzero, the core gcd is returned unchanged.
        return a.gcd(b);
    } else if constexpr (std::is_same_v<P, QPoly>) {
        return zelk_poly::dense::monic_gcd(a, b);
    } else {
        // Over GF(p) the core gcd is scaled to monic afterwards.
        return zelk_poly::transform::monic(a.gcd(b));
    }
}

// `other` must be a Polynomial instance. with_common_domain checks that both sides share a
// coefficient domain and calls the generic lambda with both typed operands; the name "gcd" is
// passed with them. The result is wrapped with self.
PyObject* poly_gcd(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kGcd, args, nargs, kwnames);
        PyObject* other = in.get<Other>("other").obj;
        return with_common_domain("gcd", poly_of(self), poly_of(other),
                                  [self](const auto& a, const auto& b) -> PyObject* {
                                      return wrap(self, normalized_gcd(a, b));
                                  });
    });
}

PyObject* poly_div_rem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kDivRem, args, nargs, kwnames);
        PyObject* other = in.get<Other>("other").obj;
        // Over Q the numerator/denominator forms divide without reducing
        // each coefficient.
        const QValue* x = std::get_if<QValue>(&poly_of(self).poly);
        const QValue* y = std::get_if<QValue>(&poly_of(other).poly);
        // The fast path needs both sides rational and a nonzero divisor. If the fraction div_rem
        // still yields nothing, control falls through to the generic path below.
        if (x && y && !y->fraction().is_zero()) {
            if (auto qr = x->fraction().div_rem(y->fraction())) {
                return kit::tuple_of(kit::Ref::steal(wrap(self, std::move(qr->first))),
                                     kit::Ref::steal(wrap(self, std::move(qr->second))));
            }
        }
        // The generic path divides in the shared domain and returns None whenever div_rem yields
        // no quotient/remainder pair.
        return with_common_domain("div_rem", poly_of(self), poly_of(other),
                                  [self](const auto& a, const auto& b) -> PyObject* {
                                      auto qr = a.div_rem(b);
                                      if (!qr) return kit::none();
                                      return kit::tuple_of(kit::Ref::steal(wrap(self, std::move(qr->first))),
                                                           kit::Ref::steal(wrap(self, std::move(qr->second))));
                                  });
    });
}

PyObject* poly_derivative(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // visit_dense calls the lambda with whichever dense polynomial self holds, so one lambda
        // covers every domain.
        return visit_dense(poly_of(self), [self](const auto& f) { return wrap(self, f.derivative()); });
    });
}

// c_i x^i integrates to c_i / (i + 1) x^(i+1). Over the integers the quotient
// must be exact (the result stays over the integers); over GF(p) a nonzero
// term whose i + 1 is a multiple of p has no antiderivative: an error.
template <class P>
P integral(const P& f) {
    // Worked example over Z: 3x^2 + 2 has coeffs [2, 0, 3], and i = 0, 1, 2 divide by k = 1, 2, 3,
    // giving [0, 2, 0, 1] = x^3 + 2x. For x ([0, 1]), 1 / 2 is not exact, so the call throws.
    const auto& d = f.domain;
    std::vector<typename P::Element> c;
    c.reserve(f.coeffs.size() + 1);
    // The zero constant goes in first, which shifts every later coefficient up one degree.
    c.push_back(d.zero());
    for (std::size_t i = 0; i < f.coeffs.size(); ++i) {
        // The divisor i + 1 is made an element of the coefficient domain.
        const auto k = d.cast_u64(i + 1);
        if constexpr (std::is_same_v<P, ZPoly>) {
            std::optional<Integer> q = d.div(f.coeffs[i], k);
            if (!q) throw zelk_core::UserError("integral has non-integer coefficients; use the rational domain");
            c.push_back(std::move(*q));
        } else {
            // Over GF(p), k has no inverse exactly when p divides it. Example over GF(3): 2x + 1
            // gives 1, then 2 * inv(2) = 2 * 2 = 1, so x^2 + x; x^2 + 1 throws at i = 2.
            std::optional<typename P::Element> u = d.inv(k);
            // Only domains offering characteristic() run this check; any other domain skips it and
            // takes zero when inv fails.
            if constexpr (requires { d.characteristic(); }) {
                if (!u && !d.is_zero(f.coeffs[i])) {
                    throw zelk_core::UserError("integral of the x^" + std::to_string(i) + " term divides by " +
                                               std::to_string(i + 1) + ", a multiple of the modulus " +
                                               d.characteristic().to_string());
                }
            }
            // A zero coefficient over a non-invertible k contributes zero, so such terms never
            // raise.
            c.push_back(u ? d.mul(f.coeffs[i], *u) : d.zero());
        }
    }
    return P::from_coeffs(std::move(c), d);
}

PyObject* poly_integral(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        return visit_dense(poly_of(self), [self](const auto& f) { return wrap(self, integral(f)); });
    });
}

// Only the integer alternative is accepted; rational and finite-field polynomials raise UserError.
PyObject* poly_primitive_part(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        const ZPoly* f = std::get_if<ZPoly>(&poly_of(self).poly);
        if (f == nullptr) throw zelk_core::UserError("primitive_part is only defined over the integers");
        return wrap(self, signed_primitive_part(*f));
    });
}

// The table exported by calculus_methods. Methods with arguments use the fastcall form, and the
// three without arguments use NoArgsFn.
const PyMethodDef rows[] = {
    kit::method<kEval>(kit::FastcallFn{poly_eval}),
    kit::method<kGcd>(kit::FastcallFn{poly_gcd}),
    kit::method<kDivRem>(kit::FastcallFn{poly_div_rem}),
    kit::method<kDerivative>(kit::NoArgsFn{poly_derivative}),
    kit::method<kIntegral>(kit::NoArgsFn{poly_integral}),
    kit::method<kPrimitivePart>(kit::NoArgsFn{poly_primitive_part}),
};

}  // namespace

// Example: for f = -4x + 6 the result is -2x + 3, whatever sign the core's content had, because
// the leading sign is matched to f's. A single-coefficient f keeps the core's result as it is.
ZPoly signed_primitive_part(const ZPoly& f) {
    ZPoly p = f.primitive_part();
    // The core's content carries the sign its gcd fold leaves; with two or
    // more coefficients the content taken here is positive.
    if (f.len() >= 2 && p.lcoeff().sign() != f.lcoeff().sign()) p = p.neg();
    return p;
}

// The span refers to the namespace-scope array, whose static storage keeps it valid for the
// program's life.
std::span<const PyMethodDef> calculus_methods() { return rows; }

}  // namespace zelk_py::polynomial
