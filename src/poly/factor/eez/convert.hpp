#pragma once
// The small shared tools of multivariate factorisation over the integers:
// the test for an integer multiple, the univariate image at a point, the
// non-negative integer content and products of factor lists. The constant 1
// and the dense conversions in x_0 are the lifting layer's (images.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::factor::eez {

using zelk_domain::integer::Integer;
using zelk_poly::dense::ZPoly;

// Whether a = u b for a nonzero integer u (u need not be a unit: 6f and f
// pass, f and 2f do not). Both zero is true, one zero false.
bool equal_up_to_unit(const ZPolynomial& a, const ZPolynomial& b);

// f with point[i] put for x_i, i = n-1 down to 1, as a dense polynomial in
// x_0; point[0] is not read. A point shorter than n_vars panics.
ZPoly eval_to_image_z(const ZPolynomial& f, std::span<const Integer> point);

using zelk_domain::modular::WordField;

// f's terms laid out once for evaluating it at many points, as the sample
// search does: no term map is built per point, and each coordinate's powers
// are computed once per point.
class PointEvaluator {
public:
    explicit PointEvaluator(const ZPolynomial& f);
    // What eval_to_image_z(f, point) gives.
    ZPoly image(std::span<const Integer> point) const;
    // f with point[i] put for every x_i.
    Integer value(std::span<const Integer> point) const;
    // The same in machine words; none when a power, a term or a partial sum
    // leaves 64 bits.
    std::optional<std::int64_t> value_small(std::span<const std::int64_t> point) const;
    // The first variable f has (n when f is a constant): its value stays
    // the same while only earlier coordinates move.
    std::uint64_t first_variable() const { return first_variable_; }
    // i when f is the variable x_i alone.
    std::optional<std::uint32_t> lone_variable() const { return lone_variable_; }

private:
    struct Term {
        Integer coeff;
        std::uint64_t main;       // the exponent of x_0
        std::uint32_t first, end;  // its other (variable, exponent) pairs in powers_used_
    };
    template <class Add>
    void for_each_term(std::span<const Integer> point, std::uint64_t from, Add&& add) const;
    // image() with the coordinates' powers and the monomials' values in
    // machine words (the coefficients too, where they and every sum fit,
    // else in two words); false when a coordinate, power or monomial value
    // leaves what they hold.
    bool image_small(std::span<const Integer> point, ZPoly::Coeffs& out) const;
    // Its part for word coefficients once a monomial or sum leaves a word:
    // the terms from `from` on added to the sums of those before it, in
    // 128 bits, from the powers image_small made; false when a monomial or
    // sum leaves those too.
    bool image_wide(std::span<const std::int64_t> sums, std::size_t from, ZPoly::Coeffs& out) const;
    // The powers of the point's coordinates x_1 .. into small_powers_; false
    // when one leaves 64 bits.
    bool small_powers(std::span<const Integer> point) const;
    // The same from x_from on, coordinate(i) giving x_i's value (none when
    // it leaves a word); value_small shares it.
    template <class Coordinate>
    bool fill_small_powers(std::uint64_t from, Coordinate coordinate) const;

    std::uint64_t n_;
    std::vector<std::uint64_t> degrees_;
    std::vector<std::uint32_t> start_;  // where each variable's powers begin in powers_
    // Scratch for the powers at the current point, reused from point to
    // point (an evaluator is not shared between threads).
    mutable std::vector<Integer> powers_;
    std::vector<Term> terms_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> powers_used_;
    std::uint64_t main_degree_ = 0;
    // The coefficients as words, empty when one does not fit.
    std::vector<std::int64_t> small_coeffs_;
    mutable std::vector<std::int64_t> small_powers_;
    std::optional<std::uint32_t> lone_variable_;  // f = x_i
    std::uint64_t first_variable_ = 0;
};

// The gcd of the coefficients, non-negative (0 for the zero polynomial).
Integer content_z(const ZPolynomial& f);

// f with every coefficient divided exactly by c (c divides them all).
ZPolynomial div_exact_scalar(const ZPolynomial& f, const Integer& c);

// The product of the list from the constant 1 in n variables.
ZPolynomial product_of(std::span<const ZPolynomial> factors, std::uint64_t n);

// Whether f is zero or a constant.
inline bool is_constant(const ZPolynomial& f) { return f.total_degree().value_or(0) == 0; }

// c as a polynomial in n variables (zero when c is).
inline ZPolynomial constant(const Integer& c, std::uint64_t n) {
    ZPolynomial p(IntegerDomain{}, n);
    if (!c.is_zero()) p.set_term(ExponentVector(n, 0), c);
    return p;
}

}  // namespace zelk_poly::factor::eez
