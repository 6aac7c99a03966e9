#pragma once
// How far a lifted basis is from a Groebner basis modulo M = p^(k+1): the
// remainders of the generators and of every S-polynomial, all modulo M. The
// basis must be monic (leading coefficient 1 modulo M); no coefficient is
// ever divided.
#include <optional>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ZPolynomial;

// Exponent vectors Lex-greatest first, as the remainder maps keep them.
struct LexGreater {
    bool operator()(const zelk_poly::sparse::ExponentVector& a, const zelk_poly::sparse::ExponentVector& b) const {
        return zelk_poly::sparse::Lex::compare(a, b) > 0;
    }
};

// The first divisor (anything with a leading monomial `lm`) whose leading
// monomial divides m by `divides(lm, m)`; null when none does.
template <class D, class M, class Divides>
const D* first_divisor(std::span<const D> divisors, const M& m, Divides divides) {
    for (const D& d : divisors) {
        if (divides(d.lm, m)) return &d;
    }
    return nullptr;
}

template <class D>
const D* first_divisor(std::span<const D> divisors, const zelk_poly::sparse::ExponentVector& m) {
    return first_divisor(divisors, m, [](const auto& d, const auto& x) {
        return zelk_poly::sparse::monomial_divides(d, x);
    });
}

// The complete remainder of f by g modulo m, coefficients in [1, m-1]: the
// Lex-greatest reducible term goes first, by the basis polynomial of
// smallest index whose leading monomial divides it. Nothing when a nonzero
// basis polynomial's leading coefficient is not 1 modulo m (such a divisor
// would never cancel its term). Zero basis polynomials are skipped.
std::optional<ZPolynomial> reduce_mod_ring(const ZPolynomial& f, std::span<const ZPolynomial> g, const Integer& m);

// (L/a) gi - (L/b) gj modulo m without the term at L = lcm(a, b), a and b the
// leading monomials (their coefficients are taken as 1); nothing when gi or
// gj is zero.
std::optional<ZPolynomial> spoly_mod_ring(const ZPolynomial& gi, const ZPolynomial& gj, const Integer& m);

// The reduced generators, then the reduced S-polynomials of every pair
// (0,1), (0,2), ..., (n-2,n-1), no pair skipped. Nothing for an empty basis,
// a zero member of a pair, or a basis polynomial that is not monic modulo m.
std::optional<std::vector<ZPolynomial>> residuals(std::span<const ZPolynomial> g, std::span<const ZPolynomial> f,
                                                  const Integer& m);

}  // namespace zelk_poly::groebner::multi_modular
