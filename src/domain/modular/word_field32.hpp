#pragma once
// GF(p) for a prime p < 2^31 with 32-bit elements, for the dense kernels
// (elimination rows, Berlekamp matrices, modular gcds): a product of two
// residues is below 2^62, so dot products and row updates accumulate in 64
// or 128 bits unreduced and reduce once.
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

inline constexpr std::uint64_t kWordField32Limit = std::uint64_t{1} << 31;

class WordField32 {
public:
    using Element = std::uint32_t;
    static constexpr bool is_field = true;

    // Panics "32-bit field modulus must lie in [2, 2^31)" outside that range.
    explicit WordField32(std::uint32_t p);

    std::uint32_t modulus() const { return p_; }
    const WordModulus& engine() const { return m_; }

    Element zero() const { return 0; }
    Element one() const { return 1; }
    Element add(Element a, Element b) const {
        std::uint32_t s = a + b;  // < 2^32
        return s >= p_ ? s - p_ : s;
    }
    Element sub(Element a, Element b) const { return a >= b ? a - b : a + (p_ - b); }
    Element mul(Element a, Element b) const { return reduce(std::uint64_t{a} * b); }
    Element neg(Element a) const { return a == 0 ? 0 : p_ - a; }
    std::optional<Element> inv(Element a) const {
        if (a == 0) return std::nullopt;
        std::optional<std::uint64_t> r = m_.inv(a);
        if (!r) return std::nullopt;
        return static_cast<Element>(*r);
    }
    std::optional<Element> div(Element a, Element b) const {
        std::optional<Element> ib = inv(b);
        if (!ib) return std::nullopt;
        return mul(a, *ib);
    }
    Element pow(Element a, std::uint64_t e) const { return static_cast<Element>(m_.pow(a, e)); }
    bool is_one(Element a) const { return a == 1; }
    bool is_zero(Element a) const { return a == 0; }
    Element cast_u64(std::uint64_t n) const { return reduce(n); }
    std::optional<std::pair<Element, Element>> div_rem(Element a, Element b) const {
        std::optional<Element> q = div(a, b);
        if (!q) return std::nullopt;
        return std::make_pair(*q, Element{0});
    }
    Element gcd(Element a, Element b) const { return (a == 0 && b == 0) ? 0 : 1; }
    std::string name() const { return "GF(" + std::to_string(p_) + ")"; }
    std::string to_string(Element a) const { return std::to_string(a); }

    // x mod p for any word x (Barrett with floor(2^64 / p)).
    Element reduce(std::uint64_t x) const {
        std::uint64_t q = static_cast<std::uint64_t>((u128{x} * barrett_) >> 64);
        std::uint64_t r = x - q * p_;  // in [0, 2p)
        return static_cast<Element>(r >= p_ ? r - p_ : r);
    }

    // Capabilities (see domain.hpp).
    void add_assign(Element& a, Element b) const { a = add(a, b); }
    void sub_assign(Element& a, Element b) const { a = sub(a, b); }
    void mul_assign(Element& a, Element b) const { a = mul(a, b); }
    void addmul(Element& acc, Element a, Element b) const { acc = add(acc, reduce(std::uint64_t{a} * b)); }
    void submul(Element& acc, Element a, Element b) const { acc = sub(acc, reduce(std::uint64_t{a} * b)); }
    Element divexact(Element a, Element b) const {
        std::optional<Element> q = div(a, b);
        if (!q) [[unlikely]] zelk_core::panic("inexact division in " + name());
        return *q;
    }
    Integer characteristic() const { return Integer(p_); }
    Element from_integer(const Integer& n) const;
    std::optional<Element> from_rational(const Rational& q) const;
    Integer to_integer(Element a) const { return Integer(a); }
    template <class Rng>
    Element random_element(Rng& rng) const { return reduce(static_cast<std::uint64_t>(rng())); }

    // sum a[i] * b[i], accumulated in 128 bits (each product < 2^62) and reduced once.
    Element dot(std::span<const Element> a, std::span<const Element> b) const {
        const std::size_t n = std::min(a.size(), b.size());
        u128 acc = 0;
        for (std::size_t i = 0; i < n; ++i) acc += std::uint64_t{a[i]} * b[i];
        return static_cast<Element>(m_.reduce_wide(acc));
    }
    // With c's Shoup quotient floor(c * 2^32 / p) every product is reduced in
    // 32-bit arithmetic: the estimate is off by at most one p.
    void row_addmul(std::span<Element> dst, Element c, std::span<const Element> src) const {
        const std::size_t n = std::min(dst.size(), src.size());
        const auto cq = static_cast<std::uint32_t>((std::uint64_t{c} << 32) / p_);
        for (std::size_t i = 0; i < n; ++i) {
            const auto q = static_cast<std::uint32_t>((std::uint64_t{src[i]} * cq) >> 32);
            std::uint32_t r = c * src[i] - q * p_;  // in [0, 2p), below 2^32
            r = r >= p_ ? r - p_ : r;
            dst[i] = add(dst[i], r);
        }
    }
    void row_submul(std::span<Element> dst, Element c, std::span<const Element> src) const {
        row_addmul(dst, neg(c), src);
    }

    // Unreduced row accumulation for elimination: acc[i] += c * src[i] with
    // acc kept below 2^63 by subtracting a fixed multiple of p, so many rows
    // can be added before one reduce_row.
    void row_addmul_unreduced(std::span<std::uint64_t> acc, Element c, std::span<const Element> src) const {
        const std::size_t n = std::min(acc.size(), src.size());
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t s = acc[i] + std::uint64_t{c} * src[i];  // < 2^63 + 2^62
            acc[i] = s >= kWordModulusLimit ? s - fold_ : s;
        }
    }
    // dst[i] = acc[i] mod p.
    void reduce_row(std::span<Element> dst, std::span<const std::uint64_t> acc) const {
        const std::size_t n = std::min(dst.size(), acc.size());
        for (std::size_t i = 0; i < n; ++i) dst[i] = reduce(acc[i]);
    }

    friend bool operator==(const WordField32& a, const WordField32& b) { return a.p_ == b.p_; }

private:
    std::uint32_t p_;
    WordModulus m_;
    std::uint64_t barrett_;  // floor(2^64 / p), or 2^64 - 1 for p a power of two
    std::uint64_t fold_;     // the largest multiple of p not above 2^63
};

static_assert(zelk_domain::domain::EuclideanDomain<WordField32>);

}  // namespace zelk_domain::modular
