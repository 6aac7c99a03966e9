/*
 * Does GF(p) arithmetic on two paths, chosen once per field. When p is below the word field's
 * limit, each operation reads its residues out as machine words, calls the shared WordField and
 * wraps the result back into an Integer. Otherwise it works on Integers and reduces modulo p. The
 * constructor builds one immutable context holding p, p - 2 and the optional word field, and
 * caches a pointer to that word field so each operation needs only one test. Inversion and
 * division rely on p being prime.
 */
#include "domain/finite_field.hpp"

#include "core/error.hpp"

namespace zelk_domain::finite_field {

namespace {

// This is valid only on the word path, where each residue is below p and so fits in one word.
std::uint64_t word(const FiniteFieldElement& a) { return static_cast<std::uint64_t>(fmpz_get_ui(a.value.raw())); }

FiniteFieldElement from_word(std::uint64_t w) { return FiniteFieldElement(Integer(w)); }

}  // namespace

FiniteField::FiniteField(Integer p) {
    // Without this no residue range exists and FLINT would abort on the first operation.
    if (p < Integer(2)) zelk_core::panic("finite-field modulus must be at least 2");
    auto ctx = std::make_shared<Context>();
    // p - 2 and the word field are both taken from p before p is moved into the context.
    ctx->p_minus_2 = p - Integer(2);
    if (std::optional<std::uint64_t> w = p.to_u64(); w && *w < modular::kWordModulusLimit) ctx->word.emplace(*w);
    ctx->p = std::move(p);
    // word_ points into the heap-held Context. Moving or copying the shared pointer never
    // relocates that Context, so each copy of the field keeps a valid pointer.
    word_ = ctx->word ? &*ctx->word : nullptr;
    ctx_ = std::move(ctx);
}

std::uint64_t FiniteField::prime_u64() const {
    std::optional<std::uint64_t> w = ctx_->p.to_u64();
    if (!w) zelk_core::panic("prime " + ctx_->p.to_string() + " does not fit in a u64");
    return *w;
}

FiniteFieldElement FiniteField::element(const Integer& n) const {
    if (word_) return from_word(word_->from_integer(n));
    // For a positive p, mod_floor's floor remainder is never negative, unlike a truncating
    // remainder.
    return Element(n.mod_floor(ctx_->p));
}

std::optional<FiniteFieldElement> FiniteField::from_rational(const zelk_domain::rational::Rational& q) const {
    if (word_) {
        std::optional<std::uint64_t> w = word_->from_rational(q);
        if (!w) return std::nullopt;
        return from_word(*w);
    }
    // This gives nothing when p divides the denominator, since that residue is then 0 and inv
    // refuses it.
    return div(element(q.numer()), element(q.denom()));
}

FiniteFieldElement FiniteField::add(const Element& a, const Element& b) const {
    if (word_) return from_word(word_->add(word(a), word(b)));
    Integer s = a.value + b.value;
    // Both residues lie in [0, p), so the sum is below 2p and one subtraction reduces it.
    if (s >= ctx_->p) s -= ctx_->p;
    return Element(std::move(s));
}

FiniteFieldElement FiniteField::sub(const Element& a, const Element& b) const {
    if (word_) return from_word(word_->sub(word(a), word(b)));
    Integer s = a.value - b.value;
    if (s.is_negative()) s += ctx_->p;
    return Element(std::move(s));
}

FiniteFieldElement FiniteField::mul(const Element& a, const Element& b) const {
    if (word_) return from_word(word_->mul(word(a), word(b)));
    return Element((a.value * b.value).mod_floor(ctx_->p));
}

FiniteFieldElement FiniteField::neg(const Element& a) const {
    // For zero, p - 0 would be p, which lies outside [0, p).
    if (a.value.is_zero()) return Element();
    return Element(ctx_->p - a.value);
}

std::optional<FiniteFieldElement> FiniteField::inv(const Element& a) const {
    if (a.value.is_zero()) return std::nullopt;
    // By Fermat's little theorem, a^(p-2) is the inverse of a for a prime p. With p = 7, 3^5 = 243
    // ≡ 5, and 3 * 5 = 15 ≡ 1.
    if (word_) return from_word(word_->pow(word(a), word_->modulus() - 2));
    return Element(a.value.mod_pow(ctx_->p_minus_2, ctx_->p));
}

std::optional<FiniteFieldElement> FiniteField::div(const Element& a, const Element& b) const {
    std::optional<Element> ib = inv(b);
    if (!ib) return std::nullopt;
    return mul(a, *ib);
}

FiniteFieldElement FiniteField::pow(const Element& a, std::uint64_t e) const {
    // This is checked before zero, so pow(0, 0) is 1.
    if (e == 0) return one();
    if (a.value.is_zero()) return Element();
    if (word_) return from_word(word_->pow(word(a), e));
    return Element(a.value.mod_pow(Integer(e), ctx_->p));
}

FiniteFieldElement FiniteField::cast_u64(std::uint64_t n) const {
    if (word_) return from_word(word_->cast_u64(n));
    return element(Integer(n));
}

void FiniteField::add_assign(Element& a, const Element& b) const {
    if (word_) {
        a.value = Integer(word_->add(word(a), word(b)));
        return;
    }
    a.value += b.value;
    if (a.value >= ctx_->p) a.value -= ctx_->p;
}

void FiniteField::sub_assign(Element& a, const Element& b) const {
    if (word_) {
        a.value = Integer(word_->sub(word(a), word(b)));
        return;
    }
    a.value -= b.value;
    if (a.value.is_negative()) a.value += ctx_->p;
}

void FiniteField::addmul(Element& acc, const Element& a, const Element& b) const {
    if (word_) {
        std::uint64_t x = word(acc);
        word_->addmul(x, word(a), word(b));
        acc.value = Integer(x);
        return;
    }
    acc.value.add_mul(a.value, b.value);
    acc.value = acc.value.mod_floor(ctx_->p);
}

void FiniteField::submul(Element& acc, const Element& a, const Element& b) const {
    if (word_) {
        std::uint64_t x = word(acc);
        word_->submul(x, word(a), word(b));
        acc.value = Integer(x);
        return;
    }
    acc.value.sub_mul(a.value, b.value);
    // acc - a * b may be negative, and the floor remainder brings it back to [0, p).
    acc.value = acc.value.mod_floor(ctx_->p);
}

FiniteFieldElement FiniteField::dot(std::span<const Element> a, std::span<const Element> b) const {
    // Entries past the end of the shorter span are ignored, and empty spans give zero.
    const std::size_t n = std::min(a.size(), b.size());
    if (word_) {
        return from_word(word_->dot_of(n, [&](std::size_t i) { return word(a[i]); },
                                       [&](std::size_t i) { return word(b[i]); }));
    }
    Element s;
    // The full products are summed unreduced, and the sum is reduced once at the end rather than
    // per term.
    for (std::size_t i = 0; i < n; ++i) s.value.add_mul(a[i].value, b[i].value);
    return Element(s.value.mod_floor(ctx_->p));
}

std::optional<std::pair<FiniteFieldElement, FiniteFieldElement>> FiniteField::div_rem(
    const Element& a, const Element& b) const {
    std::optional<Element> q = div(a, b);
    if (!q) return std::nullopt;
    // In a field a nonzero divisor always divides exactly, so the remainder is always zero.
    return std::make_pair(std::move(*q), Element());
}

FiniteFieldElement FiniteField::gcd(const Element& a, const Element& b) const {
    return (a.value.is_zero() && b.value.is_zero()) ? zero() : one();
}

}  // namespace zelk_domain::finite_field
