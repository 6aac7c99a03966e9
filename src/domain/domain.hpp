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
// Beyond the required operations, generic code calls the capabilities below
// (free functions: add_assign, addmul, divexact, from_integer, canonical_unit,
// random_element, dot, ...). Each has a default written with the required
// operations and uses a member of the same name when the domain has one, so
// no generic code switches on concrete domain types.
//
// Elements do not know their domain. Code that combines two containers built
// over domain values (two polynomials, two matrices) calls require_same_domain
// first, so GF(7) and GF(11) data never mix silently.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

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

// ---- Capabilities: a default each, a member of the same name wins. ----

// a += b, a -= b, a *= b.
template <Domain D>
void add_assign(const D& d, typename D::Element& a, const typename D::Element& b) {
    if constexpr (requires { d.add_assign(a, b); }) d.add_assign(a, b);
    else a = d.add(a, b);
}
template <Domain D>
void sub_assign(const D& d, typename D::Element& a, const typename D::Element& b) {
    if constexpr (requires { d.sub_assign(a, b); }) d.sub_assign(a, b);
    else a = d.sub(a, b);
}
template <Domain D>
void mul_assign(const D& d, typename D::Element& a, const typename D::Element& b) {
    if constexpr (requires { d.mul_assign(a, b); }) d.mul_assign(a, b);
    else a = d.mul(a, b);
}

// acc += a * b and acc -= a * b.
template <Domain D>
void addmul(const D& d, typename D::Element& acc, const typename D::Element& a,
            const typename D::Element& b) {
    if constexpr (requires { d.addmul(acc, a, b); }) d.addmul(acc, a, b);
    else acc = d.add(acc, d.mul(a, b));
}
template <Domain D>
void submul(const D& d, typename D::Element& acc, const typename D::Element& a,
            const typename D::Element& b) {
    if constexpr (requires { d.submul(acc, a, b); }) d.submul(acc, a, b);
    else acc = d.sub(acc, d.mul(a, b));
}

// a / b for a division the caller knows to be exact (b != 0, b divides a);
// anything else is a broken invariant: panics "inexact division in {name}".
template <Domain D>
typename D::Element divexact(const D& d, const typename D::Element& a, const typename D::Element& b) {
    if constexpr (requires { d.divexact(a, b); }) {
        return d.divexact(a, b);
    } else {
        std::optional<typename D::Element> q = d.div(a, b);
        if (!q) [[unlikely]] zelk_core::panic("inexact division in " + d.name());
        return std::move(*q);
    }
}

// Every nonzero element is a unit. A domain says so by a static constexpr bool
// member is_field; without one it counts as a ring.
template <class D>
inline constexpr bool is_field_v = [] {
    if constexpr (requires { { D::is_field } -> std::convertible_to<bool>; }) return bool(D::is_field);
    else return false;
}();
template <Domain D>
constexpr bool is_field(const D&) { return is_field_v<D>; }

// The characteristic: 0 unless the domain says otherwise.
template <Domain D>
Integer characteristic(const D& d) {
    if constexpr (requires { { d.characteristic() } -> std::convertible_to<Integer>; }) return d.characteristic();
    else return Integer();
}

// The image of an integer: n = sum c_i 2^(32 i) by Horner over cast_u64.
template <Domain D>
typename D::Element from_integer(const D& d, const Integer& n) {
    if constexpr (requires { { d.from_integer(n) } -> std::same_as<typename D::Element>; }) {
        return d.from_integer(n);
    } else {
        if (std::optional<std::uint64_t> w = n.to_u64()) return d.cast_u64(*w);
        const std::vector<std::uint64_t> words = n.magnitude_words();  // least significant first
        const typename D::Element two32 = d.cast_u64(std::uint64_t{1} << 32);
        typename D::Element r = d.zero();
        for (std::size_t i = words.size(); i-- > 0;) {
            r = d.add(d.mul(d.mul(r, two32), two32), d.cast_u64(words[i]));
        }
        return n.is_negative() ? d.neg(r) : r;
    }
}

// The image of a fraction: nothing when the denominator's image does not
// divide the numerator's (a multiple of p in GF(p); 1/2 in the integers).
template <Domain D>
std::optional<typename D::Element> from_rational(const D& d, const Rational& q) {
    if constexpr (requires { { d.from_rational(q) } -> std::same_as<std::optional<typename D::Element>>; }) {
        return d.from_rational(q);
    } else {
        return d.div(from_integer(d, q.numer()), from_integer(d, q.denom()));
    }
}

// The unit u that normalises a: a = u * canonical_associate(a). Over a field
// u = a (monic normalisation), over the integers the sign; one for zero and,
// by default, over rings without a rule of their own.
template <Domain D>
typename D::Element canonical_unit(const D& d, const typename D::Element& a) {
    if constexpr (requires { { d.canonical_unit(a) } -> std::same_as<typename D::Element>; }) {
        return d.canonical_unit(a);
    } else if constexpr (is_field_v<D>) {
        return d.is_zero(a) ? d.one() : a;
    } else {
        return d.one();
    }
}
// a divided by its canonical unit: 1 over a field (0 for 0), |a| over Z.
template <Domain D>
typename D::Element canonical_associate(const D& d, const typename D::Element& a) {
    if constexpr (requires { { d.canonical_associate(a) } -> std::same_as<typename D::Element>; }) {
        return d.canonical_associate(a);
    } else if constexpr (is_field_v<D> && !requires { d.canonical_unit(a); }) {
        return d.is_zero(a) ? d.zero() : d.one();  // no division needed
    } else {
        typename D::Element u = canonical_unit(d, a);
        if (d.is_one(u)) return a;
        return divexact(d, a, u);
    }
}

// A random element for evaluation points, drawn from rng (a generator of
// 64-bit words, e.g. std::mt19937_64). Finite domains draw uniformly; the
// default is the image of one 64-bit word.
template <Domain D, class Rng>
typename D::Element random_element(const D& d, Rng& rng) {
    if constexpr (requires { { d.random_element(rng) } -> std::same_as<typename D::Element>; }) {
        return d.random_element(rng);
    } else {
        return d.cast_u64(static_cast<std::uint64_t>(rng()));
    }
}

// A uniform residue in [0, n) for n >= 1 from a generator of 64-bit words
// (two spare words make the bias negligible).
template <class Rng>
Integer random_below(const Integer& n, Rng& rng) {
    Integer r;
    for (std::uint64_t words = n.bits() / 64 + 2; words-- > 0;) {
        r <<= 64;
        r += Integer(static_cast<std::uint64_t>(rng()));
    }
    return r.mod_floor(n);
}

// sum a[i] * b[i] over the shorter length.
template <Domain D>
typename D::Element dot(const D& d, std::span<const typename D::Element> a,
                        std::span<const typename D::Element> b) {
    if constexpr (requires { { d.dot(a, b) } -> std::same_as<typename D::Element>; }) {
        return d.dot(a, b);
    } else {
        typename D::Element s = d.zero();
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) addmul(d, s, a[i], b[i]);
        return s;
    }
}

// Row updates dst[i] += c * src[i] and dst[i] -= c * src[i] over the shorter length.
template <Domain D>
void row_addmul(const D& d, std::span<typename D::Element> dst, const typename D::Element& c,
                std::span<const typename D::Element> src) {
    if constexpr (requires { d.row_addmul(dst, c, src); }) {
        d.row_addmul(dst, c, src);
    } else {
        const std::size_t n = std::min(dst.size(), src.size());
        for (std::size_t i = 0; i < n; ++i) addmul(d, dst[i], c, src[i]);
    }
}
template <Domain D>
void row_submul(const D& d, std::span<typename D::Element> dst, const typename D::Element& c,
                std::span<const typename D::Element> src) {
    if constexpr (requires { d.row_submul(dst, c, src); }) {
        d.row_submul(dst, c, src);
    } else {
        const std::size_t n = std::min(dst.size(), src.size());
        for (std::size_t i = 0; i < n; ++i) submul(d, dst[i], c, src[i]);
    }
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
    std::string to_string(const Element& a) const { return a.to_string(); }

    void add_assign(Element& a, const Element& b) const { a += b; }
    void sub_assign(Element& a, const Element& b) const { a -= b; }
    void mul_assign(Element& a, const Element& b) const { a *= b; }
    void addmul(Element& acc, const Element& a, const Element& b) const { acc.add_mul(a, b); }
    void submul(Element& acc, const Element& a, const Element& b) const { acc.sub_mul(a, b); }
    // Panics "inexact division in ZZ" unless b divides a.
    Element divexact(const Element& a, const Element& b) const;
    Element from_integer(const Integer& n) const { return n; }
    // The sign (1 for zero): the canonical associate is |a|.
    Element canonical_unit(const Element& a) const { return a.is_negative() ? Integer(-1) : Integer(1); }
    // Uniform in [-2^31, 2^31): points large enough that a fixed polynomial rarely vanishes.
    template <class Rng>
    Element random_element(Rng& rng) const {
        return Integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(rng()) >> 32) - (std::int64_t{1} << 31));
    }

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
    std::string to_string(const Element& a) const { return a.to_string(); }

    static constexpr bool is_field = true;
    void add_assign(Element& a, const Element& b) const { a = a + b; }
    void sub_assign(Element& a, const Element& b) const { a = a - b; }
    Element from_integer(const Integer& n) const { return Rational(n); }
    std::optional<Element> from_rational(const Rational& q) const { return q; }
    // An integer in [-2^31, 2^31), as over the integers.
    template <class Rng>
    Element random_element(Rng& rng) const { return Rational(IntegerDomain{}.random_element(rng)); }

    friend bool operator==(const RationalDomain&, const RationalDomain&) { return true; }
};

static_assert(EuclideanDomain<IntegerDomain>);
static_assert(EuclideanDomain<RationalDomain>);

}  // namespace zelk_domain::domain
