// Polynomial factorisations: factor, square_free_factorization and
// is_square_free, delivered as PolynomialFactor objects.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/transform.hpp"
#include "python/polynomial.hpp"

namespace zelk_py::polynomial {
namespace {

// Signatures for the three factorisation methods, registered by the rows table at the end of the
// file.
constexpr kit::Signature kFactor{
    "factor($self)",
    "Return the list of irreducible factors with multiplicities.\n\n"
    "Over the integers each factor is primitive; over a finite field they\n"
    "are monic."};
constexpr kit::Signature kSquareFree{
    "square_free_factorization($self)",
    "Return the square-free factorization as a list of `(factor, multiplicity)`."};
constexpr kit::Signature kIsSquareFree{"is_square_free($self)",
                                       "Return `True` if the polynomial has no repeated factors."};

// PolynomialFactor objects of the module of `context`.
template <class P, class M>
PyObject* factor_list(PyObject* context, const std::vector<std::pair<P, M>>& entries) {
    // Each (polynomial, multiplicity) entry becomes a new PolynomialFactor created through
    // context. The multiplicity is cast to std::uint64_t whatever integer type M the factoriser
    // gives, for example std::size_t in the integer square-free path.
    return kit::list_of(entries, [context](const std::pair<P, M>& e) {
        return kit::new_object(context, polynomial_factor_class,
                               PyPolynomialFactor{PyPolynomial{e.first}, static_cast<std::uint64_t>(e.second)});
    });
}

PyObject* poly_factor(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        const PyPolynomial& p = poly_of(self);
        // Integers go to the Hensel factoriser and finite fields to the finite-field factoriser;
        // the rational alternative reaches the error below.
        if (const ZPoly* z = std::get_if<ZPoly>(&p.poly))
            return factor_list(self, zelk_poly::factor::hensel::factor_primitive(*z));
        if (const GFPoly* f = std::get_if<GFPoly>(&p.poly))
            return factor_list(self, zelk_poly::factor::finite_field::factor_over_finite_field(*f));
        throw zelk_core::UserError("factor is not implemented over the rationals; use the integer primitive part");
    });
}

// GF(p) takes the decomposition with p-th roots: the repeated-gcd loop alone
// misses every factor whose multiplicity is a multiple of p.
std::vector<std::pair<GFPoly, std::uint64_t>> square_free_ff(const GFPoly& f) {
    // The zero polynomial yields an empty list.
    if (f.is_zero()) return {};
    // The factoriser only ever receives the monic form of f.
    auto parts = zelk_poly::factor::finite_field::square_free_factorization_ff(zelk_poly::transform::monic(f));
    // Ascending multiplicity. stable_sort keeps the factoriser's order among entries with equal
    // multiplicity, so two factors of multiplicity 1 stay as produced.
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return parts;
}

PyObject* poly_square_free(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        const PyPolynomial& p = poly_of(self);
        if (const ZPoly* z = std::get_if<ZPoly>(&p.poly)) {
            // Zero gives an empty list. The element type matches what the loop below returns, so
            // factor_list is instantiated the same way.
            if (z->is_zero()) return factor_list(self, std::vector<std::pair<ZPoly, std::size_t>>{});
            // Signs as the subresultant gcds leave them.
            return factor_list(self, zelk_poly::factor::detail::square_free_loop(signed_primitive_part(*z),
                                                                           [](ZPoly q) { return q; }));
        }
        // The plain rational polynomial form, not the numerator/denominator fraction, goes to the
        // general square-free factorization.
        if (const QValue* q = std::get_if<QValue>(&p.poly))
            return factor_list(self, zelk_poly::factor::square_free_factorization(q->poly()));
        return factor_list(self, square_free_ff(std::get<GFPoly>(p.poly)));
    });
}

// Up to degree 1 nothing can repeat; otherwise gcd(f, f') is a constant
// (over GF(p) f' = 0 makes the gcd f itself).
template <class P>
bool square_free(const P& f) {
    // Example over GF(2): x^2 + 1 has f' = 2x = 0, so gcd(f, 0) = f with length 3 and the answer
    // is false; indeed x^2 + 1 = (x + 1)^2.
    if constexpr (std::is_same_v<P, ZPoly>) return zelk_poly::factor::is_square_free(f);
    else return f.len() < 3 || f.gcd(f.derivative()).len() == 1;
}

PyObject* poly_is_square_free(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        // The bool from square_free is handed to to_py for the Python result.
        return kit::to_py(visit_dense(poly_of(self), [](const auto& f) { return square_free(f); }));
    });
}

// The methods exported by factor_methods; none takes arguments.
const PyMethodDef rows[] = {
    kit::method<kFactor>(kit::NoArgsFn{poly_factor}),
    kit::method<kSquareFree>(kit::NoArgsFn{poly_square_free}),
    kit::method<kIsSquareFree>(kit::NoArgsFn{poly_is_square_free}),
};

}  // namespace

// The span refers to the static rows array above.
std::span<const PyMethodDef> factor_methods() { return rows; }

}  // namespace zelk_py::polynomial
