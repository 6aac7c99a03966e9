#pragma once
// Square-free tests and decompositions of univariate polynomials over the
// integers and the rationals: one derivative, then repeated gcds and exact
// quotients (the loop the integer factoriser runs on its primitive input).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/gcd.hpp"

namespace zelk_poly::factor {

using zelk_poly::dense::DenseUnivariatePolynomial;
using zelk_poly::dense::IntegerDomain;
using zelk_poly::dense::RationalDomain;

// True for degree at most 1; otherwise whether gcd(f, f') is a constant (the
// content of f does not matter).
bool is_square_free(const DenseUnivariatePolynomial<IntegerDomain>& f);

// The same question settled by images modulo two word primes alone, for a
// caller that may pass over a square-free f now and then (a search for
// evaluation points, which only skips a point): true is a proof, false is
// wrong only when both primes divide the discriminant of f or its
// leading coefficient.
bool is_square_free_modular(const DenseUnivariatePolynomial<IntegerDomain>& f);

namespace detail {

// The prime of the first image both square-free tests above try.
inline constexpr std::uint64_t kSquareFreeImagePrime = 2147483647;

// f modulo the word prime p when that image keeps f's degree and is
// square-free (a proof that f is), else nothing.
std::optional<DenseUnivariatePolynomial<zelk_domain::modular::WordField>> square_free_image(
    const DenseUnivariatePolynomial<IntegerDomain>& f, std::uint64_t p);

}  // namespace detail

// The square-free parts (monic, degree >= 1, pairwise coprime) of a
// polynomial over Q with their multiplicities, by increasing multiplicity; the
// leading coefficient is not represented. Zero and constants give nothing.
std::vector<std::pair<DenseUnivariatePolynomial<RationalDomain>, std::size_t>> square_free_factorization(
    const DenseUnivariatePolynomial<RationalDomain>& f);

namespace detail {

// The repeated-gcd loop on u (already normalised by the caller): a = gcd(u, u'),
// b = u / a; then while b != 1: c = gcd(b, a), part b / c with multiplicity i
// unless zero or 1, a = a / c, b = c. `norm` is applied to every gcd and
// quotient (monic over Q; the identity over Z, where parts come in either sign
// and a part -1 can occur).
template <class D, class Norm>
std::vector<std::pair<DenseUnivariatePolynomial<D>, std::size_t>> square_free_loop(
    const DenseUnivariatePolynomial<D>& u, Norm&& norm) {
    using P = DenseUnivariatePolynomial<D>;
    std::vector<std::pair<P, std::size_t>> parts;
    auto quotient = [](const P& x, const P& y) -> std::optional<P> {
        auto qr = x.div_rem(y);
        if (!qr) return std::nullopt;
        return std::move(qr->first);
    };
    P a = norm(u.gcd(u.derivative()));
    if (a.is_zero()) return parts;
    std::optional<P> b = quotient(u, a);
    if (!b) return parts;
    *b = norm(std::move(*b));
    for (std::size_t i = 1;; ++i) {
        if (b->len() == 1 && b->domain.is_one(b->coeffs[0])) break;
        P c = norm(b->gcd(a));
        if (std::optional<P> y = quotient(*b, c)) {
            *y = norm(std::move(*y));
            if (!y->is_zero() && !(y->len() == 1 && y->domain.is_one(y->coeffs[0]))) parts.emplace_back(std::move(*y), i);
        }
        std::optional<P> next_a = quotient(a, c);
        if (!next_a) break;
        a = norm(std::move(*next_a));
        *b = std::move(c);
    }
    return parts;
}

}  // namespace detail

}  // namespace zelk_poly::factor
