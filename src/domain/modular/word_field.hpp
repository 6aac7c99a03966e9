#pragma once
// GF(p) on machine words for a prime p < 2^63: elements are the residues in
// [0, p) as std::uint64_t, so vectors of them are plain word arrays. The
// engine is WordModulus (one multiplication by a precomputed reciprocal per
// reduction); dot products add 128-bit products unreduced and reduce once,
// row updates use Shoup's precomputed quotient of the fixed factor.
//
// p is not tested for primality (callers take it from a PrimeStream or know
// it); with a composite p, inv answers nothing for non-units.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "domain/domain.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_modulus.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::modular {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// The largest prime below 2^62, the modulus of the word-size images that
// should almost never meet a bad prime.
inline constexpr std::uint64_t kLargestPrimeBelow2Pow62 = 4611686018427387847ULL;

class WordField {
public:
    using Element = std::uint64_t;
    static constexpr bool is_field = true;

    // Panics "word modulus must lie in [2, 2^63)" outside that range.
    explicit WordField(std::uint64_t p) : m_(p) {}

    std::uint64_t modulus() const { return m_.modulus(); }
    const WordModulus& engine() const { return m_; }

    Element zero() const { return 0; }
    Element one() const { return 1; }
    Element add(Element a, Element b) const { return m_.add(a, b); }
    Element sub(Element a, Element b) const { return m_.sub(a, b); }
    Element mul(Element a, Element b) const { return m_.mul(a, b); }
    Element neg(Element a) const { return m_.neg(a); }
    std::optional<Element> inv(Element a) const { return a == 0 ? std::nullopt : m_.inv(a); }
    std::optional<Element> div(Element a, Element b) const {
        std::optional<Element> ib = inv(b);
        if (!ib) return std::nullopt;
        return m_.mul(a, *ib);
    }
    Element pow(Element a, std::uint64_t e) const { return m_.pow(a, e); }
    bool is_one(Element a) const { return a == 1; }
    bool is_zero(Element a) const { return a == 0; }
    Element cast_u64(std::uint64_t n) const { return m_.reduce(n); }
    std::optional<std::pair<Element, Element>> div_rem(Element a, Element b) const {
        std::optional<Element> q = div(a, b);
        if (!q) return std::nullopt;
        return std::make_pair(*q, Element{0});
    }
    // 0 when both are 0, else 1 (the field rule).
    Element gcd(Element a, Element b) const { return (a == 0 && b == 0) ? 0 : 1; }
    // "GF(p)", as FiniteField prints.
    std::string name() const { return "GF(" + std::to_string(modulus()) + ")"; }
    std::string to_string(Element a) const { return std::to_string(a); }

    // Capabilities (see domain.hpp).
    void add_assign(Element& a, Element b) const { a = m_.add(a, b); }
    void sub_assign(Element& a, Element b) const { a = m_.sub(a, b); }
    void mul_assign(Element& a, Element b) const { a = m_.mul(a, b); }
    // The product is reduced off the accumulator's dependency chain.
    void addmul(Element& acc, Element a, Element b) const { acc = m_.add(acc, m_.mul(a, b)); }
    void submul(Element& acc, Element a, Element b) const { acc = m_.sub(acc, m_.mul(a, b)); }
    // Panics "inexact division in GF(p)" for b = 0.
    Element divexact(Element a, Element b) const {
        std::optional<Element> q = div(a, b);
        if (!q) [[unlikely]] zelk_core::panic("inexact division in " + name());
        return *q;
    }
    Integer characteristic() const { return Integer(modulus()); }
    // The floor remainder: -1 becomes p - 1.
    Element from_integer(const Integer& n) const;
    Element from_i64(std::int64_t n) const {
        Element r = m_.reduce(n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n));
        return n < 0 ? m_.neg(r) : r;
    }
    // Nothing when p divides the denominator.
    std::optional<Element> from_rational(const Rational& q) const;
    // The value as an Integer in [0, p).
    Integer to_integer(Element a) const { return Integer(a); }
    // Residue in [-(p-1)/2, p/2]: the symmetric lift used by CRT and Hensel code.
    std::int64_t to_symmetric(Element a) const {
        return a > modulus() / 2 ? -static_cast<std::int64_t>(modulus() - a) : static_cast<std::int64_t>(a);
    }
    template <class Rng>
    Element random_element(Rng& rng) const { return m_.reduce(static_cast<std::uint64_t>(rng())); }

    // sum a[i] * b[i]: 128-bit products summed unreduced, carries past 2^128
    // counted and folded in once at the end.
    Element dot(std::span<const Element> a, std::span<const Element> b) const {
        return dot_of(std::min(a.size(), b.size()), [&](std::size_t i) { return a[i]; },
                      [&](std::size_t i) { return b[i]; });
    }
    // The same over n residues read through a(i) and b(i), for element types
    // that hold a residue in another form.
    template <class A, class B>
    Element dot_of(std::size_t n, A&& a, B&& b) const {
        return m_.dot_of(n, std::forward<A>(a), std::forward<B>(b));
    }
    // dst[i] += c * src[i] with c's Shoup quotient.
    void row_addmul(std::span<Element> dst, Element c, std::span<const Element> src) const;
    // dst[i] -= c * src[i]; in vector lanes where the machine has them: below 2^31
    // by AVX-512 or AVX2, above it by AVX-512DQ on rows of 16 entries or more.
    void row_submul(std::span<Element> dst, Element c, std::span<const Element> src) const;

    friend bool operator==(const WordField& a, const WordField& b) { return a.m_ == b.m_; }

private:
    WordModulus m_;
};

inline void WordField::row_addmul(std::span<Element> dst, Element c, std::span<const Element> src) const {
    if (c == 0) return;
    const std::size_t n = std::min(dst.size(), src.size());
    const std::uint64_t cq = m_.shoup(c);
    for (std::size_t i = 0; i < n; ++i) dst[i] = m_.add(dst[i], m_.mul_shoup(src[i], c, cq));
}

static_assert(zelk_domain::domain::EuclideanDomain<WordField>);

}  // namespace zelk_domain::modular
