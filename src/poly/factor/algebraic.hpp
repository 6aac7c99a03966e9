#pragma once
// GCD and factorisation over a simple number field Q(alpha) = Q[t]/(m): a
// modular gcd (images over GF(p)[t]/(m mod p), Chinese remainders, rational
// reconstruction, trial division) and the norm method for square-free
// polynomials (shift until the norm over Q is square-free, factor the norm
// over the integers, recover one factor per norm factor by a gcd).
//
// m is a monic coefficient list, lowest degree first, degree >= 1; it must be
// irreducible over Q. gcd_anf and factor_square_free_anf check that and raise
// UserError "minimal polynomial is not irreducible over Q" otherwise, so a
// ring with zero divisors never yields a silent answer.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/algebraic.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/evaluate.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::factor::algebraic {

using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::dense::DenseUnivariatePolynomial;

using NumberField = AlgebraicExtension<RationalDomain>;  // Q(alpha)
using ImageField = AlgebraicExtension<FiniteField>;      // GF(p)[t]/(m mod p)
using AnfPoly = DenseUnivariatePolynomial<NumberField>;
using ImagePoly = DenseUnivariatePolynomial<ImageField>;
using zelk_poly::dense::QPoly;
using zelk_poly::dense::ZPoly;
using MinPoly = std::vector<Rational>;

// f divided by its leading coefficient; zero stays zero. A leading coefficient
// without inverse (m reducible) is UserError "leading coefficient is not
// invertible modulo the minimal polynomial".
template <zelk_domain::domain::Domain D>
    requires zelk_domain::domain::is_field_v<D>
DenseUnivariatePolynomial<D> monic_over(const DenseUnivariatePolynomial<D>& f) {
    return zelk_poly::transform::monic(f);
}

// f(x + c), over f's domain.
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> compose_linear(const DenseUnivariatePolynomial<D>& f, const typename D::Element& c) {
    const D& d = f.domain;
    return zelk_poly::evaluate::compose(f, DenseUnivariatePolynomial<D>::from_coeffs({c, d.one()}, d));
}

// r in GF(p); nothing when p divides the denominator.
std::optional<FiniteFieldElement> map_rational_fp(const Rational& r, const FiniteField& f);
// An element over Q (coefficients in t) reduced into E_p; nothing when p divides a denominator.
std::optional<ImageField::Element> map_element_gf(const std::vector<Rational>& coeffs, const ImageField& e);
// A polynomial over Q(alpha) by its coefficients into E_p[x], trimmed; nothing when p divides a denominator.
std::optional<ImagePoly> map_poly_gf(const std::vector<NumberField::Element>& coeffs, const ImageField& e);

// The monic gcd of f and g over Q(alpha) (zero only when both are zero).
AnfPoly gcd_anf(const MinPoly& m, const AnfPoly& f, const AnfPoly& g);

// The shift s, g(x) = f(x - s alpha) and its norm Res_t(m(t), g(x, t)).
struct NormWithShift {
    std::uint64_t shift;
    AnfPoly shifted;
    QPoly norm;
};
// The first s in 0 .. 99 whose norm is square-free, by the test modulo
// 101 .. 137 and, when no shift passes it, exactly over Q; nothing when no
// shift gives a square-free norm (then f is not square-free). The norm of a
// polynomial over Q comes from power sums of the roots, not resultants.
std::optional<NormWithShift> norm_with_shift(const MinPoly& m, const AnfPoly& f);

// The monic irreducible factors over Q(alpha) of a square-free f, in the order
// of the norm's integer factors. A zero or linear f gives [monic f]. An f that
// is not square-free is UserError "polynomial is not square-free".
std::vector<AnfPoly> factor_square_free_anf(const MinPoly& m, const AnfPoly& f);

// The monic irreducible factors of f over Q(alpha) with multiplicities, whose
// product of powers is the monic associate of f; zero and constants give none.
// A rational f is factored over the integers and every factor split by the
// norm method; any other f goes through Musser's square-free decomposition
// (gcds over Q(alpha)) and then the norm method, parts by increasing
// multiplicity. The field's own (integral) polynomial first splits off the
// conjugates of alpha that lie in the field, found by p-adic lattices, and
// factors only the rest of its norm; the factors and their order are those
// of the norm method. UserError "minimal polynomial is not irreducible over Q" for
// a reducible m, and "leading coefficient is not invertible modulo the
// minimal polynomial" for a leading coefficient that is zero modulo m (an
// unreduced coefficient vector).
std::vector<std::pair<AnfPoly, std::uint64_t>> factor_anf(const MinPoly& m, const AnfPoly& f);

// The irreducible integer factors of a square-free rational polynomial, as
// rational polynomials with integer coefficients (not monic); a constant gives none.
std::vector<QPoly> factor_square_free_rationals(const std::vector<Rational>& coeffs);

namespace detail {

// E_p = GF(p)[t]/(m mod p) when p divides no denominator of m and m mod p
// keeps its degree and is square-free (p does not divide the discriminant):
// a product of fields, one per factor of m mod p. A gcd over it by Euclid's
// algorithm that meets no zero divisor is the image of the gcd over Q(alpha)
// at every factor at once, so the modular gcd needs no inert prime, which
// fields like Q(zeta_8) (t^4 + 1 splits modulo every prime) do not have.
std::optional<ImageField> image_ring(const MinPoly& m, const Integer& p);

// Whether m is irreducible over Q: its primitive integer form has exactly one
// factor, of full degree and multiplicity one.
bool is_irreducible_over_q(const MinPoly& m);
// UserError "minimal polynomial is not irreducible over Q" unless it is.
void require_irreducible(const MinPoly& m);

// What one modular gcd did, for tests and benchmarks.
struct GcdTrace {
    std::vector<std::uint64_t> usable_primes;  // images computed, in order
    bool fallback = false;                     // the subresultant gcd over Q(alpha) gave the result
};
// gcd_anf without the check of m, its primes drawn from first_primes_from
// on (1: the primes 3, 5, 7, ...; gcd_anf starts far higher).
AnfPoly gcd_anf_unchecked(const MinPoly& m, const AnfPoly& f, const AnfPoly& g, GcdTrace* trace = nullptr,
                          std::uint64_t first_primes_from = 1);

// The first n interpolation points 0, -1, 1, -2, 2, ...
std::vector<std::int64_t> evaluation_points(std::size_t n);
// The norm of g: d * deg g + 1 resultants at the evaluation points and Newton interpolation.
QPoly norm(const MinPoly& m, const AnfPoly& g);

// One factor per norm factor: gcd_anf of the factor with the shifted
// polynomial, shifted back and made monic. Panics "norm factors do not
// account for the polynomial" when the factors leave a non-constant rest.
std::vector<AnfPoly> recover_factors(const MinPoly& m, NormWithShift nws, const std::vector<QPoly>& factors);

}  // namespace detail

}  // namespace zelk_poly::factor::algebraic
