#pragma once
// Z/nZ for any modulus n >= 2, for Hensel lifting modulo p^k: elements are
// residues in [0, n). The ring is not a field; inv and div answer nothing for
// a non-unit (a residue sharing a factor with n). IntegerModRing holds n as an
// Integer (any size); WordModRing is the same ring on machine words for
// n < 2^63.
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "domain/domain.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_modulus.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::modular {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

class IntegerModRing {
public:
    using Element = Integer;

    // Panics "modulus of Z/nZ must be at least 2" below 2.
    explicit IntegerModRing(Integer n);

    const Integer& modulus() const { return n_; }

    Element zero() const { return Integer(); }
    Element one() const { return Integer(1); }
    Element add(const Element& a, const Element& b) const;
    Element sub(const Element& a, const Element& b) const;
    Element mul(const Element& a, const Element& b) const { return (a * b).mod_floor(n_); }
    Element neg(const Element& a) const { return a.is_zero() ? a : n_ - a; }
    // The inverse of a unit; nothing for a non-unit (0 included).
    std::optional<Element> inv(const Element& a) const;
    // a * inv(b); nothing when b is not a unit.
    std::optional<Element> div(const Element& a, const Element& b) const;
    Element pow(const Element& a, std::uint64_t e) const;
    bool is_one(const Element& a) const { return a.is_one(); }
    bool is_zero(const Element& a) const { return a.is_zero(); }
    Element cast_u64(std::uint64_t n) const { return Integer(n).mod_floor(n_); }
    // "ZZ/(n)".
    std::string name() const { return "ZZ/(" + n_.to_string() + ")"; }

    // Capabilities (see domain.hpp).
    void add_assign(Element& a, const Element& b) const;
    void sub_assign(Element& a, const Element& b) const;
    void addmul(Element& acc, const Element& a, const Element& b) const;
    void submul(Element& acc, const Element& a, const Element& b) const;
    Integer characteristic() const { return n_; }
    Element from_integer(const Integer& x) const { return x.mod_floor(n_); }
    // Every a is an associate of gcd(a, n), which is its canonical form (1 for
    // a unit: monic for Hensel lifting, p^v over Z/p^k); canonical_unit is a
    // unit u with a = u * gcd(a, n).
    Element canonical_unit(const Element& a) const;
    Element canonical_associate(const Element& a) const { return Integer::gcd(a, n_).mod_floor(n_); }
    // The residue in (-n/2, n/2]: the symmetric lift of a lifted coefficient.
    Integer to_symmetric(const Element& a) const;
    template <class Rng>
    Element random_element(Rng& rng) const { return zelk_domain::domain::random_below(n_, rng); }

    friend bool operator==(const IntegerModRing& a, const IntegerModRing& b) { return a.n_ == b.n_; }

private:
    Integer n_;
};

class WordModRing {
public:
    using Element = std::uint64_t;

    // Panics "word modulus must lie in [2, 2^63)" outside that range.
    explicit WordModRing(std::uint64_t n) : m_(n) {}

    std::uint64_t modulus() const { return m_.modulus(); }
    const WordModulus& engine() const { return m_; }

    Element zero() const { return 0; }
    Element one() const { return 1 % m_.modulus(); }
    Element add(Element a, Element b) const { return m_.add(a, b); }
    Element sub(Element a, Element b) const { return m_.sub(a, b); }
    Element mul(Element a, Element b) const { return m_.mul(a, b); }
    Element neg(Element a) const { return m_.neg(a); }
    std::optional<Element> inv(Element a) const { return m_.inv(a); }
    std::optional<Element> div(Element a, Element b) const {
        std::optional<Element> ib = m_.inv(b);
        if (!ib) return std::nullopt;
        return m_.mul(a, *ib);
    }
    Element pow(Element a, std::uint64_t e) const { return m_.pow(a, e); }
    bool is_one(Element a) const { return a == 1; }
    bool is_zero(Element a) const { return a == 0; }
    Element cast_u64(std::uint64_t n) const { return m_.reduce(n); }
    std::string name() const { return "ZZ/(" + std::to_string(modulus()) + ")"; }

    void add_assign(Element& a, Element b) const { a = m_.add(a, b); }
    void sub_assign(Element& a, Element b) const { a = m_.sub(a, b); }
    void mul_assign(Element& a, Element b) const { a = m_.mul(a, b); }
    // The product is reduced off the accumulator's dependency chain.
    void addmul(Element& acc, Element a, Element b) const { acc = m_.add(acc, m_.mul(a, b)); }
    void submul(Element& acc, Element a, Element b) const { acc = m_.sub(acc, m_.mul(a, b)); }
    Integer characteristic() const { return Integer(modulus()); }
    Element from_integer(const Integer& x) const;
    Element canonical_unit(Element a) const;
    Element canonical_associate(Element a) const { return std::gcd(a, modulus()) % modulus(); }
    template <class Rng>
    Element random_element(Rng& rng) const { return m_.reduce(static_cast<std::uint64_t>(rng())); }

    friend bool operator==(const WordModRing& a, const WordModRing& b) { return a.m_ == b.m_; }

private:
    WordModulus m_;
};

static_assert(zelk_domain::domain::Domain<IntegerModRing>);
static_assert(zelk_domain::domain::Domain<WordModRing>);

}  // namespace zelk_domain::modular
