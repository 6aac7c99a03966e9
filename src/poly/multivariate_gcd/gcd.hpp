#pragma once
// Greatest common divisors of sparse multivariate polynomials over the
// integers and the rationals: the last variable is evaluated at 0, 1, 2, ...,
// the images' gcds are found recursively, interpolated and the candidate is
// verified by trial division. Variable 0 is the main variable (contents are
// taken with respect to it). Before that recursion: coprimality proved on
// images modulo a word prime, monomial contents split off, an operand that
// divides the other, and the candidate from images modulo a word prime
// (modular.hpp), kept when it divides both with coprime cofactors. Also the
// conversions and normalisations the gcd and its callers share.
//
// Results never depend on the storage order of the terms: rational results
// are monic, integer results primitive with a positive Lex-leading coefficient.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/domain.hpp"
#include "domain/rational.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::multivariate_gcd {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::rational::Rational;
using zelk_poly::dense::DenseUnivariatePolynomial;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::SparseMultivariatePolynomial;

using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;

// True only when gcd(a, b) (both nonzero, in the same variables) is an
// integer, shown by images modulo a word prime, one variable at a time;
// false proves nothing.
bool surely_coprime(const ZPolynomial& a, const ZPolynomial& b);

// The word prime of surely_coprime and of the modular candidate, so that one
// reduction of an input serves both.
inline constexpr std::uint64_t kGcdPrime = (std::uint64_t{1} << 61) - 1;
using WordReduction = zelk_poly::word_image::Reduction;
// The same test on the inputs' reductions modulo kGcdPrime.
bool surely_coprime(const WordReduction& a, const WordReduction& b);

// The gcd over the integers, with a positive Lex-leading coefficient. With an
// input zero or at most one variable it is primitive ((6x + 6, 4x + 4) gives
// x + 1, (4, 6) gives 1); with two or more variables the gcd of the integer
// contents is included. Nothing only when the variable counts differ.
std::optional<ZPolynomial> multivariate_gcd_z(const ZPolynomial& f, const ZPolynomial& g);

// The monic gcd over a field (instantiated over the rationals); zero only
// when both inputs are zero. Nothing only when the variable counts differ.
template <class D>
std::optional<SparseMultivariatePolynomial<D, Lex>> multivariate_gcd_field(
    const SparseMultivariatePolynomial<D, Lex>& f, const SparseMultivariatePolynomial<D, Lex>& g);
extern template std::optional<QPolynomial> multivariate_gcd_field(const QPolynomial&, const QPolynomial&);

// The gcd of the coefficients of f (n >= 1 variables) with respect to variable
// 0, a polynomial in the other n - 1 variables: monic, except that a single
// nonzero coefficient comes back unchanged (2y x^2 gives 2y).
std::optional<QPolynomial> gcd_content_main(const QPolynomial& f);

// (point, image) pairs in the order tried; each image has n_vars - 1 variables.
using GcdImage = std::pair<Rational, QPolynomial>;

// The polynomial in n_vars variables whose last variable interpolates the
// images (Newton, per exponent vector); nothing for an empty list or two
// equal points.
std::optional<QPolynomial> interpolate_gcd_images(const std::vector<GcdImage>& images, std::uint64_t n_vars);

// p divided by its Lex-leading coefficient; zero stays zero. Over a ring a
// leading coefficient without inverse panics
// "normalize_unit_lc: coefficient domain must be a field".
template <class D>
SparseMultivariatePolynomial<D, Lex> normalize_unit_lc(const SparseMultivariatePolynomial<D, Lex>& p);
extern template QPolynomial normalize_unit_lc(const QPolynomial&);

// -p when the Lex-leading coefficient of p is negative, else p.
ZPolynomial make_lc_positive(ZPolynomial p);

// The dense polynomial in variable 0: coefficient i sums the terms whose
// exponent of variable 0 is i (other exponents ignored); meant for
// polynomials in one variable.
template <class D>
DenseUnivariatePolynomial<D> mpoly_to_dense_x(const SparseMultivariatePolynomial<D, Lex>& p);
extern template DenseUnivariatePolynomial<IntegerDomain> mpoly_to_dense_x(const ZPolynomial&);
extern template DenseUnivariatePolynomial<RationalDomain> mpoly_to_dense_x(const QPolynomial&);

// The same terms with each integer coefficient a as a/1.
QPolynomial zmpoly_to_qmpoly(const ZPolynomial& p);

}  // namespace zelk_poly::multivariate_gcd
