#include "domain/finite_field.hpp"

#include "core/error.hpp"

namespace zelk_domain::finite_field {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t kWordLimit = std::uint64_t{1} << 63;

std::uint64_t word(const FiniteFieldElement& a) { return static_cast<std::uint64_t>(fmpz_get_ui(a.value.raw())); }

FiniteFieldElement from_word(std::uint64_t w) { return FiniteFieldElement(Integer(w)); }

std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
    return static_cast<std::uint64_t>(static_cast<u128>(a) * b % p);
}

std::uint64_t pow_mod(std::uint64_t a, std::uint64_t e, std::uint64_t p) {
    std::uint64_t result = 1 % p;
    while (e > 0) {
        if (e & 1) result = mul_mod(result, a, p);
        a = mul_mod(a, a, p);
        e >>= 1;
    }
    return result;
}

}  // namespace

FiniteField::FiniteField(Integer p) : p_(std::move(p)) {
    // Without this no residue range exists and FLINT would abort on the first operation.
    if (p_ < Integer(2)) zelk_core::panic("finite-field modulus must be at least 2");
    p_minus_2_ = p_ - Integer(2);
    if (std::optional<std::uint64_t> w = p_.to_u64(); w && *w < kWordLimit) word_ = *w;
}

std::uint64_t FiniteField::prime_u64() const {
    std::optional<std::uint64_t> w = p_.to_u64();
    if (!w) zelk_core::panic("prime " + p_.to_string() + " does not fit in a u64");
    return *w;
}

FiniteFieldElement FiniteField::element(const Integer& n) const { return Element(n.mod_floor(p_)); }

FiniteFieldElement FiniteField::add(const Element& a, const Element& b) const {
    if (word_) {
        std::uint64_t s = word(a) + word(b);
        return from_word(s >= word_ ? s - word_ : s);
    }
    Integer s = a.value + b.value;
    if (s >= p_) s -= p_;
    return Element(std::move(s));
}

FiniteFieldElement FiniteField::sub(const Element& a, const Element& b) const {
    if (word_) {
        std::uint64_t x = word(a);
        std::uint64_t y = word(b);
        return from_word(x >= y ? x - y : x + (word_ - y));
    }
    Integer s = a.value - b.value;
    if (s.is_negative()) s += p_;
    return Element(std::move(s));
}

FiniteFieldElement FiniteField::mul(const Element& a, const Element& b) const {
    if (word_) return from_word(mul_mod(word(a), word(b), word_));
    return Element((a.value * b.value).mod_floor(p_));
}

FiniteFieldElement FiniteField::neg(const Element& a) const {
    if (a.value.is_zero()) return Element();
    return Element(p_ - a.value);
}

std::optional<FiniteFieldElement> FiniteField::inv(const Element& a) const {
    if (a.value.is_zero()) return std::nullopt;
    if (word_) return from_word(pow_mod(word(a), word_ - 2, word_));
    return Element(a.value.mod_pow(p_minus_2_, p_));
}

std::optional<FiniteFieldElement> FiniteField::div(const Element& a, const Element& b) const {
    std::optional<Element> ib = inv(b);
    if (!ib) return std::nullopt;
    return mul(a, *ib);
}

FiniteFieldElement FiniteField::pow(const Element& a, std::uint64_t e) const {
    if (e == 0) return one();
    if (a.value.is_zero()) return Element();
    if (word_) return from_word(pow_mod(word(a), e, word_));
    return Element(a.value.mod_pow(Integer(e), p_));
}

FiniteFieldElement FiniteField::cast_u64(std::uint64_t n) const {
    if (word_) return from_word(n % word_);
    return element(Integer(n));
}

std::optional<std::pair<FiniteFieldElement, FiniteFieldElement>> FiniteField::div_rem(
    const Element& a, const Element& b) const {
    std::optional<Element> q = div(a, b);
    if (!q) return std::nullopt;
    return std::make_pair(std::move(*q), Element());
}

FiniteFieldElement FiniteField::gcd(const Element& a, const Element& b) const {
    return (a.value.is_zero() && b.value.is_zero()) ? zero() : one();
}

}  // namespace zelk_domain::finite_field
