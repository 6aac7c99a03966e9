#pragma once
// Dense univariate polynomial over any commutative ring: coefficients in
// ascending degree, never a trailing zero (the zero polynomial is empty),
// together with the domain value. Results carry a copy of the receiver's
// domain; combining polynomials over two different domain values (GF(7) with
// GF(11), two extensions) throws zelk_core::UserError instead of computing.
//
// Arithmetic, powers and the derivative work over every Domain; division with
// remainder and the extended gcd (here), primitive part and gcd
// (poly/core/gcd.hpp) need a Euclidean one. Free functions over any ring live in
// their own headers: poly/core/evaluate.hpp (evaluation, composition),
// poly/core/transform.hpp (coefficient maps, reversal, truncation, monic),
// poly/core/exact_division.hpp, poly/core/prs.hpp (pseudo-remainders, subresultants),
// poly/core/resultant.hpp; poly/core/polynomial_ring.hpp makes D[y] a coefficient ring
// for the recursive form D[y][x]. Sturm sequences and real roots are declared
// below and defined in poly/roots.hpp.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/algebraic.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/rational.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::roots {
struct RootInterval;
}

namespace zelk_poly::dense {

using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// Products switch from the quadratic kernel to Karatsuba at this many
// coefficients (of the shorter operand in mul, of the longer inside Karatsuba).
inline constexpr std::size_t kKaratsubaThreshold = 32;

template <zelk_domain::domain::Domain D>
class DenseUnivariatePolynomial;

namespace detail {

template <class D>
using Elem = typename D::Element;

using zelk_domain::domain::add_assign;
using zelk_domain::domain::addmul;
using zelk_domain::domain::sub_assign;
using zelk_domain::domain::submul;

// The quadratic and Karatsuba kernels over any domain (the buffer contract of
// schoolbook_mul_into / karatsuba_mul_into).
template <class D>
void generic_schoolbook(const D& d, std::span<const Elem<D>> a, std::span<const Elem<D>> b,
                        std::vector<Elem<D>>& out) {
    out.clear();
    out.resize(a.size() + b.size() - 1, d.zero());
    if (a.empty() || b.empty()) return;
    for (std::size_t i = 0; i < a.size(); ++i) {
        zelk_core::interrupt::poll();
        if (d.is_zero(a[i])) continue;  // adds nothing
        for (std::size_t j = 0; j < b.size(); ++j) addmul(d, out[i + j], a[i], b[j]);
    }
}

template <class D>
void generic_karatsuba(const D& d, std::span<const Elem<D>> a, std::span<const Elem<D>> b,
                       std::vector<Elem<D>>& out) {
    using E = Elem<D>;
    const std::size_t n = std::max(a.size(), b.size());
    if (n < kKaratsubaThreshold) {
        generic_schoolbook(d, a, b, out);
        return;
    }
    const std::size_t m = n / 2;
    std::span<const E> a0 = a.first(std::min(a.size(), m));
    std::span<const E> a1 = a.size() > m ? a.subspan(m) : std::span<const E>{};
    std::span<const E> b0 = b.first(std::min(b.size(), m));
    std::span<const E> b1 = b.size() > m ? b.subspan(m) : std::span<const E>{};

    auto half_sum = [&](std::span<const E> lo, std::span<const E> hi) {
        std::vector<E> s(std::max(lo.size(), hi.size()), d.zero());
        for (std::size_t i = 0; i < lo.size(); ++i) s[i] = lo[i];
        for (std::size_t i = 0; i < hi.size(); ++i) add_assign(d, s[i], hi[i]);
        return s;
    };
    // An empty piece times an empty piece has no product array; it is zero.
    auto product = [&](std::span<const E> x, std::span<const E> y, std::vector<E>& z) {
        if (x.empty() && y.empty()) z.clear();
        else generic_karatsuba(d, x, y, z);
    };

    std::vector<E> z0, z2, z1;
    product(a0, b0, z0);
    product(a1, b1, z2);
    std::vector<E> sa = half_sum(a0, a1);
    std::vector<E> sb = half_sum(b0, b1);
    product(sa, sb, z1);
    for (std::size_t j = 0; j < z1.size(); ++j) {
        if (j < z0.size()) sub_assign(d, z1[j], z0[j]);
        if (j < z2.size()) sub_assign(d, z1[j], z2[j]);
    }
    out.clear();
    out.resize(a.size() + b.size() - 1, d.zero());
    for (std::size_t j = 0; j < z0.size(); ++j) add_assign(d, out[j], z0[j]);
    for (std::size_t j = 0; j < z1.size() && m + j < out.size(); ++j) add_assign(d, out[m + j], z1[j]);
    for (std::size_t j = 0; j < z2.size() && 2 * m + j < out.size(); ++j) add_assign(d, out[2 * m + j], z2[j]);
}

// c_0 + c_1 2^w + c_2 2^(2w) + ... as one integer, and back for digits in
// (-2^(w-1), 2^(w-1)) (out has as many entries as there are digits).
// (kronecker_pack needs |c_i| < 2^(w-1); evaluate_at_power_of_two takes any entries.)
Integer kronecker_pack(std::span<const Integer> c, std::uint64_t w);
Integer evaluate_at_power_of_two(std::span<const Integer> c, std::uint64_t w);
void kronecker_unpack(const Integer& v, std::uint64_t w, std::span<Integer> out);

// Integer kernels that the prime-field and rational kernels reduce to.
void int_schoolbook(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out);
void int_karatsuba(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out);

// Fast product kernels: a domain that has an overload of fast_product gets it
// in place of the generic kernels (same entries, same buffer contract).
// Integers: Kronecker substitution from 16 entries on.
void fast_product(const IntegerDomain&, std::span<const Integer> a, std::span<const Integer> b,
                  std::vector<Integer>& out, bool karatsuba);
// GF(p): 128-bit sums for a word-size p, else the integer product reduced once.
void fast_product(const FiniteField& f, std::span<const zelk_domain::finite_field::FiniteFieldElement> a,
                  std::span<const zelk_domain::finite_field::FiniteFieldElement> b,
                  std::vector<zelk_domain::finite_field::FiniteFieldElement>& out, bool karatsuba);
// The quadratic kernel modulo any word m (prime or not): a * b into out's
// len a + len b - 1 entries, untrimmed, each sum of products gathered in 128
// bits and folded only where it could overflow (at least one operand
// nonempty; an empty one gives zeros). Residue vectors without the
// polynomial type multiply here too.
void word_schoolbook(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                     std::span<const std::uint64_t> b, std::uint64_t* out);
// Products modulo a word m on residue vectors (both nonempty): with AVX2,
// from 100 entries of the shorter operand, the double transforms on the
// residues themselves (limb_product::residue_product; below 2^17 only where
// Kronecker's slots would reach 28 bits);
// modulo 2 on bits (gf2_product) from 16 entries; otherwise for m >= 2^45
// the transforms of domain/modular/ntt from 512 entries of the shorter
// operand on (the padding past a power of two halved by a product of the
// tails); below 2^45 Kronecker substitution from 96 (m < 2^32) or 192
// entries on; else the quadratic or (karatsuba) the Karatsuba kernel on
// words; out gets len a + len b - 1 entries.
void word_product(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                  std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out, bool karatsuba);
// Entries [from, min(to, len a + len b - 1)) of that product (none when the
// range is empty): Kronecker's route unpacks only those.
void word_product_range(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                        std::span<const std::uint64_t> b, std::size_t from, std::size_t to,
                        std::vector<std::uint64_t>& out);
// out[r C + c] = sum_(j < K) a[r K + j] b[j C + c] modulo m for an R x K
// matrix a and a K x C matrix b of residue vectors (row-major; empty entries
// are zero) by Kronecker's substitution, every entry packed once and every
// sum unpacked once (untrimmed). False, with out untouched, unless every
// product of nonempty entries would take word_product's Kronecker route.
bool word_kronecker_matrix(const zelk_domain::modular::WordModulus& m,
                           std::span<const std::span<const std::uint64_t>> a,
                           std::span<const std::span<const std::uint64_t>> b, std::size_t R, std::size_t K,
                           std::size_t C, std::vector<std::vector<std::uint64_t>>& out);
// Word-size GF(p): the same 128-bit sums on the residues themselves.
void fast_product(const zelk_domain::modular::WordField& f, std::span<const std::uint64_t> a,
                  std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out, bool karatsuba);
// Rationals: one integer product of the cleared numerators.
void fast_product(const RationalDomain&, std::span<const Rational> a, std::span<const Rational> b,
                  std::vector<Rational>& out, bool karatsuba);

// Division with remainder by word_poly::div_rem: over the word field when the
// sizes are in the Newton range, over GF(p) whenever p has a word form. Fills
// q and r (trimmed) and says yes; otherwise leaves them and says no.
bool newton_division(const zelk_domain::modular::WordField& f, std::span<const std::uint64_t> a,
                     std::span<const std::uint64_t> b, DenseUnivariatePolynomial<zelk_domain::modular::WordField>& q,
                     DenseUnivariatePolynomial<zelk_domain::modular::WordField>& r);
bool newton_division(const FiniteField& f, std::span<const zelk_domain::finite_field::FiniteFieldElement> a,
                     std::span<const zelk_domain::finite_field::FiniteFieldElement> b,
                     DenseUnivariatePolynomial<FiniteField>& q, DenseUnivariatePolynomial<FiniteField>& r);
// Over Q on the integer numerators (poly/core/dense_q.cpp): declines only a
// scaled quotient past its memory budget (NumDenPoly::div_rem).
bool newton_division(const RationalDomain& d, std::span<const Rational> a, std::span<const Rational> b,
                     DenseUnivariatePolynomial<RationalDomain>& q, DenseUnivariatePolynomial<RationalDomain>& r);

// a / b over Q when b divides a, else nothing (b nonzero), on the integer
// numerators (poly/core/dense_q.cpp: NumDenPoly::exact_quotient).
std::optional<DenseUnivariatePolynomial<RationalDomain>> exact_quotient(std::span<const Rational> a,
                                                                        std::span<const Rational> b);

template <class D>
concept HasFastProduct = requires(const D& d, std::span<const Elem<D>> a, std::vector<Elem<D>>& out) {
    fast_product(d, a, a, out, true);
};

// A field with a word form: its large divisions may take the Newton route.
template <class D>
concept HasNewtonDivision =
    requires(const D& d, std::span<const Elem<D>> a, DenseUnivariatePolynomial<D>& q) {
        { newton_division(d, a, a, q, q) } -> std::same_as<bool>;
    };

}  // namespace detail

// Over an extension by a reducible polynomial a leading coefficient may have
// no inverse; every Euclidean loop that meets one stops with this UserError.
[[noreturn]] inline void throw_leading_coefficient_not_invertible() {
    throw zelk_core::UserError("leading coefficient is not invertible modulo the minimal polynomial");
}

template <zelk_domain::domain::Domain D>
class DenseUnivariatePolynomial {
public:
    using Domain = D;
    using Element = typename D::Element;
    using Coeffs = std::vector<Element>;

    Coeffs coeffs;  // entry i is the coefficient of x^i; no trailing zero
    D domain;

    DenseUnivariatePolynomial()
        requires std::default_initializable<D>
    = default;
    // The zero polynomial over d.
    explicit DenseUnivariatePolynomial(D d) : domain(std::move(d)) {}

    // Takes the coefficients (kept as given, not reduced) and trims trailing zeros.
    static DenseUnivariatePolynomial from_coeffs(Coeffs c, D d) {
        DenseUnivariatePolynomial p(std::move(d));
        p.coeffs = std::move(c);
        p.trim_trailing_zeros();
        return p;
    }
    // The constant 1 over d.
    static DenseUnivariatePolynomial one(const D& d) { return from_coeffs(Coeffs{d.one()}, d); }
    // The constant 1 over the receiver's domain.
    DenseUnivariatePolynomial one() const { return one(domain); }
    DenseUnivariatePolynomial zero() const { return DenseUnivariatePolynomial(domain); }

    // Removes zero entries from the end, in place; nothing else changes.
    void trim_trailing_zeros() {
        while (!coeffs.empty() && domain.is_zero(coeffs.back())) coeffs.pop_back();
    }

    bool is_zero() const { return coeffs.empty(); }
    // Number of coefficients minus one; -1 for the zero polynomial.
    std::ptrdiff_t degree() const { return static_cast<std::ptrdiff_t>(coeffs.size()) - 1; }
    std::size_t len() const { return coeffs.size(); }
    // The leading coefficient; the domain's zero for the zero polynomial.
    Element lcoeff() const { return coeffs.empty() ? domain.zero() : coeffs.back(); }

    DenseUnivariatePolynomial add(const DenseUnivariatePolynomial& b) const;
    DenseUnivariatePolynomial sub(const DenseUnivariatePolynomial& b) const;
    DenseUnivariatePolynomial neg() const;
    // Schoolbook when the shorter operand has fewer than 32 entries, else Karatsuba.
    DenseUnivariatePolynomial mul(const DenseUnivariatePolynomial& b) const;
    // Every coefficient times c; the zero polynomial when c is zero.
    DenseUnivariatePolynomial mul_scalar(const Element& c) const;
    // n = 0 gives one, also for the zero polynomial.
    DenseUnivariatePolynomial pow(std::uint32_t n) const;
    // Coefficient k is a_(k+1) times the domain's image of k + 1.
    DenseUnivariatePolynomial derivative() const;

    // (q, r) with a = q * d + r. Nothing for a zero divisor, and over an
    // extension when lc(d) has no inverse and a leading division is needed.
    // Over the integers the leading quotients truncate and the division stops
    // at the first inexact one, so deg r may stay >= deg d (a = q*d + r holds).
    std::optional<std::pair<DenseUnivariatePolynomial, DenseUnivariatePolynomial>> div_rem(
        const DenseUnivariatePolynomial& d) const
        requires zelk_domain::domain::EuclideanDomain<D>;

    // (g, s, t) with g = s*a + t*b and g monic or zero (fields only). A
    // leading coefficient without inverse (an extension by a reducible
    // polynomial) is a UserError.
    std::tuple<DenseUnivariatePolynomial, DenseUnivariatePolynomial, DenseUnivariatePolynomial>
    extended_gcd_poly(const DenseUnivariatePolynomial& b) const
        requires zelk_domain::domain::EuclideanDomain<D> && zelk_domain::domain::is_field_v<D>;

    // poly/core/gcd.hpp: the receiver divided by the domain's fold of its coefficients.
    DenseUnivariatePolynomial primitive_part() const
        requires zelk_domain::domain::EuclideanDomain<D>;
    // poly/core/gcd.hpp: subresultant gcd (scaled as the domain's primitive part makes it).
    DenseUnivariatePolynomial gcd(const DenseUnivariatePolynomial& b) const
        requires zelk_domain::domain::EuclideanDomain<D>;

    // poly/core/resultant.hpp: the Sylvester resultant res(a, b).
    Element resultant(const DenseUnivariatePolynomial& b) const;

    // poly/core/roots.hpp: the Sturm sequence f, f', then each negated remainder
    // scaled by a positive constant to leading coefficient +-1.
    std::vector<DenseUnivariatePolynomial> sturm_sequence() const
        requires std::is_same_v<D, RationalDomain>;
    // poly/core/roots.hpp: one isolating interval per distinct real root, descending.
    std::vector<zelk_poly::roots::RootInterval> isolate_real_roots() const
        requires std::is_same_v<D, RationalDomain>;

    // The product kernels on coefficient arrays. out is cleared and receives
    // exactly len a + len b - 1 entries, untrimmed; at least one operand nonempty.
    static void schoolbook_mul_into(const D& d, std::span<const Element> a, std::span<const Element> b,
                                    Coeffs& out);
    static void karatsuba_mul_into(const D& d, std::span<const Element> a, std::span<const Element> b,
                                   Coeffs& out);

    friend DenseUnivariatePolynomial operator+(const DenseUnivariatePolynomial& a,
                                               const DenseUnivariatePolynomial& b) {
        return a.add(b);
    }
    friend DenseUnivariatePolynomial operator-(const DenseUnivariatePolynomial& a,
                                               const DenseUnivariatePolynomial& b) {
        return a.sub(b);
    }
    friend DenseUnivariatePolynomial operator-(const DenseUnivariatePolynomial& a) { return a.neg(); }
    friend DenseUnivariatePolynomial operator*(const DenseUnivariatePolynomial& a,
                                               const DenseUnivariatePolynomial& b) {
        return a.mul(b);
    }
    // Same domain value and same coefficients.
    friend bool operator==(const DenseUnivariatePolynomial& a, const DenseUnivariatePolynomial& b) {
        return a.domain == b.domain && a.coeffs == b.coeffs;
    }

};

// ---------------------------------------------------------------------------
// Arithmetic

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::add(const DenseUnivariatePolynomial& b) const {
    zelk_domain::domain::require_same_domain(domain, b.domain);
    DenseUnivariatePolynomial r(domain);
    const std::size_t n = std::max(coeffs.size(), b.coeffs.size());
    r.coeffs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i < coeffs.size() && i < b.coeffs.size()) r.coeffs.push_back(domain.add(coeffs[i], b.coeffs[i]));
        else if (i < coeffs.size()) r.coeffs.push_back(coeffs[i]);
        else r.coeffs.push_back(b.coeffs[i]);
    }
    r.trim_trailing_zeros();
    return r;
}

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::sub(const DenseUnivariatePolynomial& b) const {
    zelk_domain::domain::require_same_domain(domain, b.domain);
    DenseUnivariatePolynomial r(domain);
    const std::size_t n = std::max(coeffs.size(), b.coeffs.size());
    r.coeffs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i < coeffs.size() && i < b.coeffs.size()) r.coeffs.push_back(domain.sub(coeffs[i], b.coeffs[i]));
        else if (i < coeffs.size()) r.coeffs.push_back(coeffs[i]);
        else r.coeffs.push_back(domain.neg(b.coeffs[i]));
    }
    r.trim_trailing_zeros();
    return r;
}

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::neg() const {
    DenseUnivariatePolynomial r(domain);
    r.coeffs.reserve(coeffs.size());
    for (const Element& c : coeffs) r.coeffs.push_back(domain.neg(c));
    r.trim_trailing_zeros();
    return r;
}

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::mul(const DenseUnivariatePolynomial& b) const {
    zelk_domain::domain::require_same_domain(domain, b.domain);
    DenseUnivariatePolynomial r(domain);
    if (coeffs.empty() || b.coeffs.empty()) return r;
    if (std::min(coeffs.size(), b.coeffs.size()) < kKaratsubaThreshold) {
        schoolbook_mul_into(domain, coeffs, b.coeffs, r.coeffs);
    } else {
        karatsuba_mul_into(domain, coeffs, b.coeffs, r.coeffs);
    }
    r.trim_trailing_zeros();
    return r;
}

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::mul_scalar(const Element& c) const {
    DenseUnivariatePolynomial r(domain);
    if (domain.is_zero(c)) return r;
    r.coeffs.reserve(coeffs.size());
    for (const Element& a : coeffs) r.coeffs.push_back(domain.mul(a, c));
    r.trim_trailing_zeros();
    return r;
}

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::pow(std::uint32_t n) const {
    DenseUnivariatePolynomial result = one();
    if (n == 0) return result;
    DenseUnivariatePolynomial base = *this;
    for (;;) {
        if (n & 1) result = result.mul(base);
        n >>= 1;
        if (n == 0) break;  // the last squaring would be thrown away
        base = base.mul(base);
    }
    return result;
}

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::derivative() const {
    DenseUnivariatePolynomial r(domain);
    if (coeffs.size() <= 1) return r;
    r.coeffs.reserve(coeffs.size() - 1);
    for (std::size_t k = 1; k < coeffs.size(); ++k) {
        r.coeffs.push_back(domain.mul(coeffs[k], domain.cast_u64(k)));
    }
    r.trim_trailing_zeros();
    return r;
}

// ---------------------------------------------------------------------------
// Product kernels

template <zelk_domain::domain::Domain D>
void DenseUnivariatePolynomial<D>::schoolbook_mul_into(const D& d, std::span<const Element> a,
                                                       std::span<const Element> b, Coeffs& out) {
    ZELK_ASSERT(!a.empty() || !b.empty(), "product kernel needs a nonempty operand");
    if constexpr (detail::HasFastProduct<D>) {
        detail::fast_product(d, a, b, out, false);
    } else {
        detail::generic_schoolbook(d, a, b, out);
    }
}

template <zelk_domain::domain::Domain D>
void DenseUnivariatePolynomial<D>::karatsuba_mul_into(const D& d, std::span<const Element> a,
                                                      std::span<const Element> b, Coeffs& out) {
    ZELK_ASSERT(!a.empty() || !b.empty(), "product kernel needs a nonempty operand");
    if constexpr (detail::HasFastProduct<D>) {
        detail::fast_product(d, a, b, out, true);
    } else {
        detail::generic_karatsuba(d, a, b, out);
    }
}

// ---------------------------------------------------------------------------
// Division with remainder

template <zelk_domain::domain::Domain D>
std::optional<std::pair<DenseUnivariatePolynomial<D>, DenseUnivariatePolynomial<D>>>
DenseUnivariatePolynomial<D>::div_rem(const DenseUnivariatePolynomial& dv) const
    requires zelk_domain::domain::EuclideanDomain<D>
{
    zelk_domain::domain::require_same_domain(domain, dv.domain);
    if (dv.coeffs.empty() || domain.is_zero(dv.coeffs.back())) return std::nullopt;
    DenseUnivariatePolynomial q(domain);
    DenseUnivariatePolynomial r = *this;
    r.domain = domain;
    if (coeffs.empty()) return std::make_pair(std::move(q), std::move(r));
    // Large divisions over the word fields take the Newton route, those over
    // Q the integer numerators.
    if constexpr (detail::HasNewtonDivision<D>) {
        if (coeffs.size() >= dv.coeffs.size() && detail::newton_division(domain, coeffs, dv.coeffs, q, r)) {
            return std::make_pair(std::move(q), std::move(r));
        }
    }
    const Element& lc = dv.coeffs.back();
    const std::size_t dd = dv.coeffs.size() - 1;
    // Over the fields, lc(r) / lc is lc(r) times one inverse, formed at the first use;
    // over the other Euclidean domains it is the domain's (over Z truncated) quotient.
    std::optional<Element> lc_inv;
    while (r.coeffs.size() > dd) {
        zelk_core::interrupt::poll();
        const std::size_t before = r.coeffs.size();
        std::optional<Element> c;
        if constexpr (zelk_domain::domain::is_field_v<D>) {
            if (!lc_inv) {
                lc_inv = domain.inv(lc);
                if (!lc_inv) return std::nullopt;
            }
            c = domain.mul(r.coeffs.back(), *lc_inv);
        } else {
            auto qr = domain.div_rem(r.coeffs.back(), lc);  // the remainder of this division is dropped
            if (!qr) return std::nullopt;
            c = std::move(qr->first);
        }
        const std::size_t e = before - 1 - dd;
        if (e >= q.coeffs.size()) q.coeffs.resize(e + 1, domain.zero());
        zelk_domain::domain::add_assign(domain, q.coeffs[e], *c);
        if (!domain.is_zero(*c)) {
            // r -= c x^e d; the leading term cancels except after an inexact integer quotient.
            if constexpr (requires(std::span<Element> x, std::span<const Element> y) {
                              domain.row_submul(x, *c, y);
                          }) {
                domain.row_submul(std::span(r.coeffs.data() + e, dd + 1), *c, std::span<const Element>(dv.coeffs));
            } else {
                for (std::size_t j = 0; j <= dd; ++j) {
                    if (domain.is_zero(dv.coeffs[j])) continue;
                    zelk_domain::domain::submul(domain, r.coeffs[e + j], dv.coeffs[j], *c);
                }
            }
        }
        r.trim_trailing_zeros();
        if (r.coeffs.empty() || r.coeffs.size() >= before) break;  // no progress: stop
    }
    q.trim_trailing_zeros();
    return std::make_pair(std::move(q), std::move(r));
}

// ---------------------------------------------------------------------------
// Extended gcd over the fields

template <zelk_domain::domain::Domain D>
std::tuple<DenseUnivariatePolynomial<D>, DenseUnivariatePolynomial<D>, DenseUnivariatePolynomial<D>>
DenseUnivariatePolynomial<D>::extended_gcd_poly(const DenseUnivariatePolynomial& b) const
    requires zelk_domain::domain::EuclideanDomain<D> && zelk_domain::domain::is_field_v<D>
{
    zelk_domain::domain::require_same_domain(domain, b.domain);
    DenseUnivariatePolynomial r0 = *this, r1 = b;
    DenseUnivariatePolynomial s0 = one(), s1 = zero();
    DenseUnivariatePolynomial t0 = zero(), t1 = one();
    while (!r1.is_zero()) {
        zelk_core::interrupt::poll();
        auto qr = r0.div_rem(r1);
        if (!qr) throw_leading_coefficient_not_invertible();  // r1 is nonzero
        DenseUnivariatePolynomial q = std::move(qr->first);
        DenseUnivariatePolynomial r = std::move(qr->second);
        r0 = std::move(r1);
        r1 = std::move(r);
        DenseUnivariatePolynomial s2 = s0.sub(q.mul(s1));
        s0 = std::move(s1);
        s1 = std::move(s2);
        DenseUnivariatePolynomial t2 = t0.sub(q.mul(t1));
        t0 = std::move(t1);
        t1 = std::move(t2);
    }
    if (!r0.is_zero() && !domain.is_one(r0.coeffs.back())) {
        std::optional<Element> u = domain.inv(r0.coeffs.back());
        if (!u) throw_leading_coefficient_not_invertible();
        r0 = r0.mul_scalar(*u);
        s0 = s0.mul_scalar(*u);
        t0 = t0.mul_scalar(*u);
    }
    return {std::move(r0), std::move(s0), std::move(t0)};
}

// The kernels, arithmetic and division are compiled once per domain in dense.cpp.
extern template class DenseUnivariatePolynomial<IntegerDomain>;
extern template class DenseUnivariatePolynomial<RationalDomain>;
extern template class DenseUnivariatePolynomial<FiniteField>;
extern template class DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>;
extern template class DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>;

// The one name of each dense univariate type; sparse ones end in Polynomial.
using ZPoly = DenseUnivariatePolynomial<IntegerDomain>;
using QPoly = DenseUnivariatePolynomial<RationalDomain>;
using GFPoly = DenseUnivariatePolynomial<FiniteField>;
using WPoly = DenseUnivariatePolynomial<zelk_domain::modular::WordField>;

}  // namespace zelk_poly::dense
