#pragma once
// GF(p): the integers modulo a prime p of any size. Elements are residues in
// [0, p); every operation expects its arguments there and returns a residue
// there. Moduli below 2^63 take the word field's path with identical results.
//
// A FiniteField value is a handle: p, p - 2 and the word field's constants
// live in one immutable context shared by every copy, so copies are cheap,
// equal copies compare by pointer, and values may be read from many threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <utility>

#include "domain/domain.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::finite_field {

using zelk_domain::integer::Integer;

// A residue in [0, p). Build one from any integer with FiniteField::element.
struct FiniteFieldElement {
    Integer value;

    FiniteFieldElement() = default;
    explicit FiniteFieldElement(Integer v) : value(std::move(v)) {}

    friend bool operator==(const FiniteFieldElement& a, const FiniteFieldElement& b) {
        return a.value == b.value;
    }
    std::size_t hash() const { return value.hash(); }
    friend std::size_t hash_value(const FiniteFieldElement& a) { return a.hash(); }
};

class FiniteField {
public:
    using Element = FiniteFieldElement;

    // The field with modulus p. p is not tested: callers pass a prime >= 2
    // (the Python class rejects anything else). p < 2 panics
    // "finite-field modulus must be at least 2" since no residue range exists.
    explicit FiniteField(Integer p);
    static FiniteField new_(Integer p) { return FiniteField(std::move(p)); }

    const Integer& modulus() const { return ctx_->p; }
    // p - 2, the exponent of inversion, computed once.
    const Integer& p_minus_2() const { return ctx_->p_minus_2; }
    // The modulus as u64; panics "prime {p} does not fit in a u64" when p >= 2^64.
    std::uint64_t prime_u64() const;

    // The floor remainder of n modulo p: -1 becomes p - 1.
    Element element(const Integer& n) const;
    Element element_i64(std::int64_t n) const { return element(Integer(n)); }

    Element zero() const { return Element(); }
    Element one() const { return Element(Integer(1)); }
    Element add(const Element& a, const Element& b) const;
    Element sub(const Element& a, const Element& b) const;
    Element mul(const Element& a, const Element& b) const;
    // 0 for 0, else p - a.
    Element neg(const Element& a) const;
    // a * b^(p-2); nothing exactly when b = 0.
    std::optional<Element> div(const Element& a, const Element& b) const;
    // a^(p-2); nothing for 0.
    std::optional<Element> inv(const Element& a) const;
    // e = 0 gives 1 (0^0 = 1); 0^e = 0 for e > 0; else a^e mod p.
    Element pow(const Element& a, std::uint64_t e) const;
    bool is_one(const Element& a) const { return a.value.is_one(); }
    bool is_zero(const Element& a) const { return a.value.is_zero(); }
    // n mod p.
    Element cast_u64(std::uint64_t n) const;
    // (div(a, b), 0); nothing for b = 0.
    std::optional<std::pair<Element, Element>> div_rem(const Element& a, const Element& b) const;
    // 0 when a and b are both 0, else 1.
    Element gcd(const Element& a, const Element& b) const;
    // "GF(p)".
    std::string name() const { return "GF(" + ctx_->p.to_string() + ")"; }
    // The residue in decimal.
    std::string to_string(const Element& a) const { return a.value.to_string(); }

    // Capabilities (see domain.hpp).
    static constexpr bool is_field = true;
    const Integer& characteristic() const { return ctx_->p; }
    Element from_integer(const Integer& n) const { return element(n); }
    // Nothing when p divides the denominator.
    std::optional<Element> from_rational(const zelk_domain::rational::Rational& q) const;
    void add_assign(Element& a, const Element& b) const;
    void sub_assign(Element& a, const Element& b) const;
    void addmul(Element& acc, const Element& a, const Element& b) const;
    void submul(Element& acc, const Element& a, const Element& b) const;
    // Below 2^63 the word field's unreduced sum; above, the default loop.
    Element dot(std::span<const Element> a, std::span<const Element> b) const;
    // The same field on machine words when p < 2^63 (null above), for kernels
    // that work on words; it lives as long as any copy of this field.
    const zelk_domain::modular::WordField* word_field() const {
        return ctx_->word ? &*ctx_->word : nullptr;
    }
    template <class Rng>
    Element random_element(Rng& rng) const { return Element(zelk_domain::domain::random_below(ctx_->p, rng)); }

    friend bool operator==(const FiniteField& a, const FiniteField& b) {
        return a.ctx_ == b.ctx_ || a.ctx_->p == b.ctx_->p;
    }

private:
    struct Context {
        Integer p;
        Integer p_minus_2;
        std::optional<zelk_domain::modular::WordField> word;  // when p < 2^63
    };

    std::shared_ptr<const Context> ctx_;
    // &ctx_->word's value or null: saves a load and a test per operation.
    const zelk_domain::modular::WordField* word_ = nullptr;
};

static_assert(zelk_domain::domain::EuclideanDomain<FiniteField>);

}  // namespace zelk_domain::finite_field

template <>
struct std::hash<zelk_domain::finite_field::FiniteFieldElement> {
    std::size_t operator()(const zelk_domain::finite_field::FiniteFieldElement& a) const {
        return a.hash();
    }
};
