/*
 * Out-of-line members of Rational over FLINT's fmpq: construction from integers or decimal text,
 * copies of the parts, absolute value, inverse, powers, division, printing and hashing.
 * Constructors taking any denominator canonicalise through fmpq. from_reduced and the power
 * routines set the parts directly, relying on coprime parts with a positive denominator. Inverse
 * and division test for zero before FLINT sees the value, and powers and quotients check result
 * size first.
 */
#include "domain/rational.hpp"

#include <cmath>
#include <ostream>

#include "core/error.hpp"
#include "core/hashing.hpp"

namespace zelk_domain::rational {

namespace {

// log2 of |x| for a nonzero x, to within rounding.
double log2_abs(const fmpz* x) {
    // fmpz_get_d_2exp returns m with 0.5 <= |m| < 1 and x = m 2^exp, so x = 12 gives m = 0.75, exp
    // = 4, and 4 + log2(0.75) is about 3.585.
    slong exp = 0;
    double m = fmpz_get_d_2exp(&exp, x);
    return static_cast<double>(exp) + std::log2(std::fabs(m));
}

void require_nonzero(const fmpq* x) {
    if (fmpq_is_zero(x)) [[unlikely]] zelk_core::panic("division by zero");
}

}  // namespace

Rational::Rational(const Integer& n, const Integer& d) {
    if (d.is_zero()) zelk_core::panic("denominator == 0");
    fmpq_init(&v_);
    fmpz_set(fmpq_numref(&v_), n.raw());
    fmpz_set(fmpq_denref(&v_), d.raw());
    // Canonicalising divides out the gcd and moves the sign to the numerator; equality and hashing
    // compare the parts, so they need this form.
    fmpq_canonicalise(&v_);
}

// No gcd is taken and only the sign is asserted: coprime parts are the caller's duty.
Rational Rational::from_reduced(const Integer& n, const Integer& d) {
    ZELK_ASSERT(d.sign() > 0, "reduced denominator positive");
    Rational r;
    fmpz_set(fmpq_numref(&r.v_), n.raw());
    fmpz_set(fmpq_denref(&r.v_), d.raw());
    return r;
}

Rational::Rational(const Integer& n) {
    // fmpq_init leaves 0/1, so only the numerator needs setting.
    fmpq_init(&v_);
    fmpz_set(fmpq_numref(&v_), n.raw());
}

std::optional<Rational> Rational::from_string(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        std::optional<Integer> n = Integer::from_decimal(text);
        if (!n) return std::nullopt;
        return Rational(*n);
    }
    std::optional<Integer> n = Integer::from_decimal(text.substr(0, slash));
    std::string_view dtext = text.substr(slash + 1);
    // A signed denominator such as "3/-4" or "3/+4" is refused here.
    if (!n || dtext.empty() || dtext[0] == '-' || dtext[0] == '+') return std::nullopt;
    std::optional<Integer> d = Integer::from_decimal(dtext);
    // "1/0" gives nothing instead of reaching the constructor's panic.
    if (!d || d->is_zero()) return std::nullopt;
    return Rational(*n, *d);
}

Integer Rational::numer() const {
    Integer r;
    fmpz_set(r.raw(), fmpq_numref(&v_));
    return r;
}

Integer Rational::denom() const {
    Integer r;
    fmpz_set(r.raw(), fmpq_denref(&v_));
    return r;
}

Rational Rational::abs() const {
    Rational r;
    fmpq_abs(&r.v_, &v_);
    return r;
}

Rational Rational::inv() const {
    require_nonzero(&v_);
    Rational r;
    fmpq_inv(&r.v_, &v_);
    return r;
}

Rational Rational::pow_u64(std::uint64_t e) const {
    // Tested before zero, so 0^0 is 1.
    if (e == 0) return Rational(1);
    if (fmpq_is_zero(&v_)) return Rational();
    const fmpz* n = fmpq_numref(&v_);
    const fmpz* d = fmpq_denref(&v_);
    if (fmpz_is_pm1(n) && fmpz_is_one(d)) {
        // +-1 to any power, the whole u64 range included.
        return (fmpz_sgn(n) < 0 && (e & 1)) ? Rational(-1) : Rational(1);
    }
    // Numerator and denominator are coprime, so the larger of the two powers
    // bounds the size of the result.
    const double biggest = std::max(log2_abs(n), log2_abs(d));
    // With the 2^32-bit limit, x = 3/2 and e = 2^32 need about 1.58 x 2^32 bits and throw, while e
    // = 2^31 needs about 0.79 x 2^32 and goes on.
    if (biggest * static_cast<double>(e) > static_cast<double>(integer::kMaxResultBits)) {
        throw zelk_core::UserError("rational power too large: the result would need more than 2^32 bits");
    }
    // Powers of coprime parts stay coprime, and the denominator stays positive.
    Rational r;
    fmpz_pow_ui(fmpq_numref(&r.v_), n, static_cast<ulong>(e));
    fmpz_pow_ui(fmpq_denref(&r.v_), d, static_cast<ulong>(e));
    return r;
}

Rational Rational::pow(std::int64_t e) const {
    if (e >= 0) return pow_u64(static_cast<std::uint64_t>(e));
    // Negating in unsigned arithmetic turns INT64_MIN into 2^63 without signed overflow; inv()
    // runs first, so a negative power of zero panics there.
    const std::uint64_t magnitude = std::uint64_t(0) - static_cast<std::uint64_t>(e);
    return inv().pow_u64(magnitude);
}

std::string Rational::to_string() const {
    const Integer n = numer();
    if (is_integer()) return n.to_string();
    return n.to_string() + "/" + denom().to_string();
}

Rational operator/(const Rational& a, const Rational& b) {
    require_nonzero(&b.v_);
    // Bounds the cross products of numerators and denominators before fmpq_div forms them.
    Rational::check_quotient(a, b);
    Rational r;
    fmpq_div(&r.v_, &a.v_, &b.v_);
    return r;
}

Rational& Rational::operator/=(const Rational& b) {
    require_nonzero(&b.v_);
    check_quotient(*this, b);
    fmpq_div(&v_, &v_, &b.v_);
    return *this;
}

std::size_t Rational::hash() const {
    // Values are always canonical, so equal rationals have equal parts and hash alike.
    return zelk_core::hashing::combine(Integer::hash_of(fmpq_numref(&v_)),
                                       Integer::hash_of(fmpq_denref(&v_)));
}

std::ostream& operator<<(std::ostream& out, const Rational& a) { return out << a.to_string(); }

}  // namespace zelk_domain::rational
