#pragma once
// Coefficient domains: the ring or field a polynomial, matrix or basis computes
// over. Generic code is a template over a type D that models Domain (or
// EuclideanDomain); a domain is a small immutable value copied into whatever is
// built over it, and elements are plain values of D::Element.
//
// Partial operations answer "nothing" (std::nullopt), never an error: `div` on a
// zero divisor (over the integers also an inexact quotient), `inv` on a
// non-unit, `div_rem` on a zero divisor.
//
// Elements do not know their domain. Code that combines two containers built
// over domain values (two polynomials, two matrices) calls require_same_domain
// first, so GF(7) and GF(11) data never mix silently.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::domain {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

template <class D>
concept Domain =
    std::copy_constructible<D> && std::equality_comparable<D> &&
    requires(const D& d, const typename D::Element& a, const typename D::Element& b,
             std::uint64_t n) {
        typename D::Element;
        requires std::copy_constructible<typename D::Element>;
        requires std::equality_comparable<typename D::Element>;
        { d.zero() } -> std::same_as<typename D::Element>;
        { d.one() } -> std::same_as<typename D::Element>;
        { d.add(a, b) } -> std::same_as<typename D::Element>;
        { d.sub(a, b) } -> std::same_as<typename D::Element>;
        { d.mul(a, b) } -> std::same_as<typename D::Element>;
        { d.neg(a) } -> std::same_as<typename D::Element>;
        { d.div(a, b) } -> std::same_as<std::optional<typename D::Element>>;
        { d.inv(a) } -> std::same_as<std::optional<typename D::Element>>;
        { d.pow(a, n) } -> std::same_as<typename D::Element>;
        { d.is_one(a) } -> std::same_as<bool>;
        { d.is_zero(a) } -> std::same_as<bool>;
        { d.cast_u64(n) } -> std::same_as<typename D::Element>;
        // Short printable name used in error messages: "ZZ", "QQ", "GF(7)", ...
        { d.name() } -> std::same_as<std::string>;
    };

template <class D>
concept EuclideanDomain =
    Domain<D> && requires(const D& d, const typename D::Element& a, const typename D::Element& b) {
        { d.div_rem(a, b) } -> std::same_as<std::optional<std::pair<typename D::Element, typename D::Element>>>;
        { d.gcd(a, b) } -> std::same_as<typename D::Element>;
    };

// Throws zelk_core::UserError "cannot combine elements of {a} and {b}" unless
// the two domain values are equal (for prime fields: same modulus; for
// extensions: same base and minimal polynomial). Cheap for every domain.
template <Domain D>
void require_same_domain(const D& a, const D& b) {
    if (!(a == b)) [[unlikely]] {
        throw zelk_core::UserError("cannot combine elements of " + a.name() + " and " + b.name());
    }
}

// Right-to-left binary exponentiation; e = 0 gives one, also for a zero base.
template <class D>
typename D::Element default_pow(const D& d, const typename D::Element& a, std::uint64_t e) {
    typename D::Element result = d.one();
    if (e == 0) return result;
    typename D::Element base = a;
    for (;;) {
        if (e & 1) result = d.mul(result, base);
        e >>= 1;
        if (e == 0) break;
        base = d.mul(base, base);
    }
    return result;
}

// Euclid's loop over div_rem with no normalisation of sign or scale:
// x = a, y = b; while y != 0: (x, y) = (y, x rem y). Over the integers
// gcd(4, -6) = -2, gcd(-4, 6) = 2, gcd(-5, 0) = -5, gcd(0, 0) = 0.
template <class D>
typename D::Element default_gcd(const D& d, const typename D::Element& a,
                                const typename D::Element& b) {
    typename D::Element x = a;
    typename D::Element y = b;
    while (!d.is_zero(y)) {
        auto qr = d.div_rem(x, y);
        if (!qr) break;
        x = std::move(y);
        y = std::move(qr->second);
    }
    return x;
}

// The integers. div truncates and answers only exact quotients; gcd is Euclid's
// loop without sign normalisation; inv answers the units 1 and -1 only.
struct IntegerDomain {
    using Element = Integer;

    Element zero() const { return Integer(); }
    Element one() const { return Integer(1); }
    Element add(const Element& a, const Element& b) const { return a + b; }
    Element sub(const Element& a, const Element& b) const { return a - b; }
    Element mul(const Element& a, const Element& b) const { return a * b; }
    Element neg(const Element& a) const { return -a; }
    // The exact quotient; nothing when b = 0 or b does not divide a (7 by 2).
    std::optional<Element> div(const Element& a, const Element& b) const;
    // a itself for a = 1 or -1; nothing otherwise.
    std::optional<Element> inv(const Element& a) const;
    // UserError when the result needs more than 2^32 bits (|a| >= 2 and huge e).
    Element pow(const Element& a, std::uint64_t e) const;
    bool is_one(const Element& a) const { return a.is_one(); }
    bool is_zero(const Element& a) const { return a.is_zero(); }
    Element cast_u64(std::uint64_t n) const { return Integer(n); }
    // Truncated: (7, 2) -> (3, 1); (-7, 2) -> (-3, -1); (7, -2) -> (-3, 1); nothing for b = 0.
    std::optional<std::pair<Element, Element>> div_rem(const Element& a, const Element& b) const;
    // Euclid's loop, sign as it falls: gcd(4, -6) = -2.
    Element gcd(const Element& a, const Element& b) const;
    std::string name() const { return "ZZ"; }

    friend bool operator==(const IntegerDomain&, const IntegerDomain&) { return true; }
};

// The rationals: every nonzero element is a unit.
struct RationalDomain {
    using Element = Rational;

    Element zero() const { return Rational(); }
    Element one() const { return Rational(1); }
    Element add(const Element& a, const Element& b) const { return a + b; }
    Element sub(const Element& a, const Element& b) const { return a - b; }
    Element mul(const Element& a, const Element& b) const { return a * b; }
    Element neg(const Element& a) const { return -a; }
    // a/b reduced; nothing exactly when b = 0.
    std::optional<Element> div(const Element& a, const Element& b) const;
    // 1/a with a positive denominator; nothing for 0.
    std::optional<Element> inv(const Element& a) const;
    // numer^e / denom^e over the whole u64 range (1^e = 1, (-1)^e = +-1, 0^e = 0, 0^0 = 1).
    // UserError when the result needs more than 2^32 bits.
    Element pow(const Element& a, std::uint64_t e) const { return a.pow_u64(e); }
    bool is_one(const Element& a) const { return a.is_one(); }
    bool is_zero(const Element& a) const { return a.is_zero(); }
    Element cast_u64(std::uint64_t n) const { return Rational(Integer(n)); }
    // (a/b, 0); nothing for b = 0.
    std::optional<std::pair<Element, Element>> div_rem(const Element& a, const Element& b) const;
    // b when b is nonzero, else a: gcd(3/4, 5/7) = 5/7, gcd(3/4, 0) = 3/4.
    Element gcd(const Element& a, const Element& b) const { return b.is_zero() ? a : b; }
    std::string name() const { return "QQ"; }

    friend bool operator==(const RationalDomain&, const RationalDomain&) { return true; }
};

static_assert(EuclideanDomain<IntegerDomain>);
static_assert(EuclideanDomain<RationalDomain>);

}  // namespace zelk_domain::domain
