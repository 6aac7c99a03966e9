#pragma once
// Rational functions: quotients of sparse polynomials over Q under Lex, the
// working field of the integrators. from_num_den normalises: the
// denominator's Lex-leading coefficient is 1 and, in one variable, numerator
// and denominator are coprime. With two or more variables no polynomial gcd
// is taken (x*y over x stays), so sums can swell.
//
// Zero is a zero numerator over any denominator (a - a keeps a's
// denominator). Operands with different variable counts are a broken
// invariant, caught by the polynomial arithmetic.
#include <cstdint>
#include <optional>

#include "domain/domain.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::rational {

using zelk_poly::sparse::QPolynomial;
using zelk_poly::dense::QPoly;

// A plain pair: {num, den} as it stands (callers that move pairs between
// representations keep them unnormalised); from_num_den normalises.
struct RationalPolynomial {
    QPolynomial num;
    QPolynomial den;  // never the zero polynomial

    // 0/1 and 1/1 in n_vars variables.
    static RationalPolynomial zero(std::uint64_t n_vars);
    static RationalPolynomial one(std::uint64_t n_vars);
    // The normalised quotient. A zero numerator is kept as given, over den.
    // A zero den panics "RationalPolynomial::from_num_den: denominator is zero".
    static RationalPolynomial from_num_den(QPolynomial num, QPolynomial den);

    std::uint64_t n_vars() const { return num.n_vars(); }
    bool is_zero() const { return num.is_zero(); }

    // A sum with a zero operand is a copy of the other, not normalised again;
    // equal denominators are added over the common one.
    RationalPolynomial add(const RationalPolynomial& b) const;
    RationalPolynomial sub(const RationalPolynomial& b) const;
    RationalPolynomial mul(const RationalPolynomial& b) const;
    // Nothing for a zero divisor.
    std::optional<RationalPolynomial> div(const RationalPolynomial& b) const;
    // den/num as they stand, not normalised; nothing for zero.
    std::optional<RationalPolynomial> inv() const;

    friend RationalPolynomial operator+(const RationalPolynomial& a, const RationalPolynomial& b) { return a.add(b); }
    friend RationalPolynomial operator-(const RationalPolynomial& a, const RationalPolynomial& b) { return a.sub(b); }
    friend RationalPolynomial operator*(const RationalPolynomial& a, const RationalPolynomial& b) { return a.mul(b); }
    // The same numerator and denominator (not the same value: 2/2 != 1/1).
    friend bool operator==(const RationalPolynomial& a, const RationalPolynomial& b) = default;
};

// The coefficients of p read as a polynomial in x_0 alone (meant for one
// variable; with more, terms sharing an x_0 exponent overwrite each other).
// A nonzero p without variables panics "sparse_to_dense_uni: the polynomial has no variables".
QPoly sparse_to_dense_uni(const QPolynomial& p);
// d as a sparse polynomial in one variable.
QPolynomial dense_to_sparse_uni(const QPoly& d);

}  // namespace zelk_poly::rational
