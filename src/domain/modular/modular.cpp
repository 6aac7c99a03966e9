/*
 * Maps integers and rationals into word-sized moduli, and supplies the arithmetic of Z/nZ on
 * Integers. mod_word reduces a magnitude word by word, rational_into multiplies by the inverse of
 * the denominator's residue, and WordField, WordField32 and WordModRing build their elements
 * through them. IntegerModRing keeps residues in [0, n) with one correction per add or subtract
 * and a floor reduction after multiply-adds. canonical_unit in both rings steps a / g until it is
 * a unit. PrimeStream walks candidates up or down and returns those that are prime and not
 * rejected.
 */
#include <optional>
#include <span>

#include "domain/modular/integer_mod_ring.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"

namespace zelk_domain::modular {

namespace {

// n mod m for a word modulus m, as a word.
std::uint64_t mod_word(const Integer& n, const WordModulus& m) {
    // Horner over the magnitude's words in place, most significant first.
    std::uint64_t small = 0;
    const std::span<const std::uint64_t> words = n.magnitude_view(&small);
    std::uint64_t r = 0;
    // Most significant word first, each step combines r with the next word. An empty view leaves r
    // at 0.
    for (std::size_t i = words.size(); i-- > 0;) r = m.reduce_below(r, words[i]);
    // The residue of a negative n is the negation of its magnitude's residue.
    return n.is_negative() ? m.neg(r) : r;
}

// numer / denom mod m; nothing when the denominator is not a unit.
std::optional<std::uint64_t> rational_into(const WordModulus& m, const Rational& q) {
    const std::uint64_t den = mod_word(q.denom(), m);
    // A zero residue is ruled out before inv is called, and inv itself gives nothing for other
    // non-units.
    std::optional<std::uint64_t> di = den == 0 ? std::nullopt : m.inv(den);
    if (!di) return std::nullopt;
    return m.mul(mod_word(q.numer(), m), *di);
}

}  // namespace

WordField::Element WordField::from_integer(const Integer& n) const { return mod_word(n, m_); }

std::optional<WordField::Element> WordField::from_rational(const Rational& q) const { return rational_into(m_, q); }

WordField32::WordField32(std::uint32_t p) : p_(p), m_(p) {
    if (p < 2 || p >= kWordField32Limit) zelk_core::panic("32-bit field modulus must lie in [2, 2^31)");
    // floor(2^64 / p) fits in 64 bits because p is at least 2 (p = 2 gives 2^63).
    barrett_ = static_cast<std::uint64_t>((u128{1} << 64) / p);
    // The largest multiple of p not above kWordModulusLimit.
    fold_ = (kWordModulusLimit / p) * p;
}

WordField32::Element WordField32::from_integer(const Integer& n) const {
    return static_cast<Element>(mod_word(n, m_));
}

std::optional<WordField32::Element> WordField32::from_rational(const Rational& q) const {
    std::optional<std::uint64_t> r = rational_into(m_, q);
    if (!r) return std::nullopt;
    return static_cast<Element>(*r);
}

IntegerModRing::IntegerModRing(Integer n) : n_(std::move(n)) {
    if (n_ < Integer(2)) zelk_core::panic("modulus of Z/nZ must be at least 2");
}

Integer IntegerModRing::add(const Integer& a, const Integer& b) const {
    // a and b are taken in [0, n), so the sum is below 2 n and one subtraction brings it back into
    // range.
    Integer s = a + b;
    if (s >= n_) s -= n_;
    return s;
}

Integer IntegerModRing::sub(const Integer& a, const Integer& b) const {
    // A difference in (-n, n) needs at most one addition of n.
    Integer s = a - b;
    if (s.is_negative()) s += n_;
    return s;
}

void IntegerModRing::add_assign(Integer& a, const Integer& b) const {
    a += b;
    if (a >= n_) a -= n_;
}

void IntegerModRing::sub_assign(Integer& a, const Integer& b) const {
    a -= b;
    if (a.is_negative()) a += n_;
}

void IntegerModRing::addmul(Integer& acc, const Integer& a, const Integer& b) const {
    acc.add_mul(a, b);
    // mod_floor brings the result back to [0, n), whatever sign the multiply-add left.
    acc = acc.mod_floor(n_);
}

void IntegerModRing::submul(Integer& acc, const Integer& a, const Integer& b) const {
    acc.sub_mul(a, b);
    acc = acc.mod_floor(n_);
}

std::optional<Integer> IntegerModRing::inv(const Integer& a) const {
    // Zero is answered before mod_inv is called; div passes on the same empty result for any b
    // without an inverse.
    if (a.is_zero()) return std::nullopt;
    return number_theory::mod_inv(a, n_);
}

std::optional<Integer> IntegerModRing::div(const Integer& a, const Integer& b) const {
    std::optional<Integer> ib = inv(b);
    if (!ib) return std::nullopt;
    return mul(a, *ib);
}

Integer IntegerModRing::pow(const Integer& a, std::uint64_t e) const {
    if (e == 0) return Integer(1);
    return a.mod_pow(Integer(e), n_);
}

Integer IntegerModRing::canonical_unit(const Integer& a) const {
    const Integer g = Integer::gcd(a, n_);
    // Zero maps to one, and a unit maps to itself.
    if (a.is_zero() || g.is_one()) return a.is_zero() ? one() : a;
    // a = g * (a/g); a/g is a unit modulo n/g, and some a/g + k * (n/g) is one modulo n.
    const Integer step = n_ / g;
    // Example with n = 12 and a = 8: g = 4, step = 3 and u = 2; the loop moves u to 5, which is
    // prime to 12, so the result is 5.
    Integer u = a / g;
    while (!Integer::gcd(u, n_).is_one()) u += step;
    return u.mod_floor(n_);
}

WordModRing::Element WordModRing::from_integer(const Integer& x) const { return mod_word(x, m_); }

WordModRing::Element WordModRing::canonical_unit(Element a) const {
    const std::uint64_t n = modulus();
    const std::uint64_t g = std::gcd(a, n);
    if (a == 0 || g == 1) return a == 0 ? one() : a;
    const std::uint64_t step = n / g;
    // Example with n = 12 and a = 9: g = 3, step = 4 and u = 3, then 7. reduce brings u back below
    // n if the steps pass it.
    std::uint64_t u = a / g;
    while (std::gcd(u, n) != 1) u += step;  // stays below n + step, below 2^64
    return m_.reduce(u);
}

Integer IntegerModRing::to_symmetric(const Integer& a) const {
    // Values above n / 2 move to a - n. For n = 7, 4 becomes -3 and 3 stays 3; for even n = 6, a =
    // 3 stays 3.
    Integer twice = a + a;
    return twice > n_ ? a - n_ : a;
}

// The stream starts no lower than 2 and returns primes from there upward.
PrimeStream PrimeStream::ascending(std::uint64_t start) { return PrimeStream(start < 2 ? 2 : start, true); }

PrimeStream PrimeStream::descending(std::uint64_t bound) {
    // Candidates start at bound - 1, capped at kWordModulusLimit - 1, so only primes below bound
    // come out; a bound below 3 leaves none.
    PrimeStream s(bound > kWordModulusLimit ? kWordModulusLimit - 1 : bound - 1, false);
    if (bound < 3) s.done_ = true;
    return s;
}

std::optional<std::uint64_t> PrimeStream::next() {
    while (!done_) {
        // The cursor moves before c is tested, so the next call resumes past c whether or not c
        // was returned.
        const std::uint64_t c = cursor_;
        if (up_) {
            if (c >= kWordModulusLimit) {
                done_ = true;
                break;
            }
            cursor_ = c + 1;
        } else {
            if (c < 2) {
                done_ = true;
                break;
            }
            cursor_ = c - 1;
        }
        // Even candidates other than 2 skip the primality test.
        if (c != 2 && (c & 1) == 0) continue;
        if (!number_theory::primes::is_prime_u64(c)) continue;
        // When reject_ is set, it drops primes that passed the test.
        if (reject_ && reject_(c)) continue;
        return c;
    }
    return std::nullopt;
}

}  // namespace zelk_domain::modular
