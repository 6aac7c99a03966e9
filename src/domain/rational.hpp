#pragma once
// Rational: a reduced fraction by value, over FLINT's fmpq. Invariants after
// every operation: denominator positive, numerator and denominator coprime,
// zero held as 0/1. Printed "n" when the denominator is 1, else "n/d".
//
// A zero denominator panics "denominator == 0"; division by zero and the
// inverse of zero panic "division by zero"; a power needing more than 2^32 bits
// throws zelk_core::UserError. FLINT is never left to abort.
#include <flint/fmpq.h>

#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/integer.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

class Rational {
public:
    Rational() noexcept { fmpq_init(&v_); }
    // n/1 for any built-in integer (implicit, so `r == 0` reads naturally).
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Rational(T value) : Rational(Integer(value)) {}  // NOLINT(google-explicit-constructor)
    // n/d reduced with a positive denominator: (2, -4) is -1/2, (0, 5) is 0/1.
    // d = 0 panics "denominator == 0".
    Rational(std::int64_t n, std::int64_t d) : Rational(Integer(n), Integer(d)) {}
    Rational(const Integer& n, const Integer& d);
    // n/1.
    Rational(const Integer& n);  // NOLINT(google-explicit-constructor)
    static Rational from_integer(Integer n) { return Rational(n); }
    // n/d for n and d > 0 already coprime, without the gcd that reduces them.
    static Rational from_reduced(const Integer& n, const Integer& d);
    // "n" or "n/d" in decimal (optional sign on n only, d nonzero); nothing otherwise.
    static std::optional<Rational> from_string(std::string_view text);

    Rational(const Rational& other) {
        fmpq_init(&v_);
        fmpq_set(&v_, &other.v_);
    }
    Rational(Rational&& other) noexcept : v_(other.v_) { fmpq_init(&other.v_); }
    Rational& operator=(const Rational& other) {
        fmpq_set(&v_, &other.v_);
        return *this;
    }
    Rational& operator=(Rational&& other) noexcept {
        std::swap(v_, other.v_);
        return *this;
    }
    ~Rational() {
        if (COEFF_IS_MPZ(*fmpq_numref(&v_))) Integer::release_big(fmpq_numref(&v_));
        if (COEFF_IS_MPZ(*fmpq_denref(&v_))) Integer::release_big(fmpq_denref(&v_));
    }

    // The numerator (carrying the sign) and the positive denominator, as copies.
    Integer numer() const;
    Integer denom() const;
    // Bits of the numerator's magnitude plus bits of the denominator, without
    // copying either: the size measure of budgets and coefficient caps.
    std::uint64_t bits() const { return part_bits(fmpq_numref(&v_)) + part_bits(fmpq_denref(&v_)); }

    int sign() const { return fmpq_sgn(&v_); }
    bool is_zero() const { return fmpq_is_zero(&v_); }
    bool is_one() const { return fmpq_is_one(&v_); }
    bool is_integer() const { return fmpz_is_one(fmpq_denref(&v_)); }

    Rational abs() const;
    // 1/x with a positive denominator. Zero panics "division by zero".
    Rational inv() const;
    // x^e for any e; 0^0 = 1. A negative power of zero panics "division by zero";
    // UserError when the result needs more than 2^32 bits.
    Rational pow(std::int64_t e) const;
    Rational pow_u64(std::uint64_t e) const;

    // Numerator alone when the denominator is 1 (5, -7, 0), else "n/d" (-3/4).
    std::string to_string() const;
    double to_double() const { return fmpq_get_d(&v_); }

    friend Rational operator+(const Rational& a, const Rational& b) {
        Rational r;
        check_sum(a, b);
        fmpq_add(&r.v_, &a.v_, &b.v_);
        return r;
    }
    friend Rational operator-(const Rational& a, const Rational& b) {
        Rational r;
        check_sum(a, b);
        fmpq_sub(&r.v_, &a.v_, &b.v_);
        return r;
    }
    friend Rational operator*(const Rational& a, const Rational& b) {
        Rational r;
        check_product(a, b);
        fmpq_mul(&r.v_, &a.v_, &b.v_);
        return r;
    }
    // Panics "division by zero" when b is zero.
    friend Rational operator/(const Rational& a, const Rational& b);
    friend Rational operator-(const Rational& a) {
        Rational r;
        fmpq_neg(&r.v_, &a.v_);
        return r;
    }
    // In-place exact sum, reduced.
    Rational& operator+=(const Rational& b) {
        check_sum(*this, b);
        fmpq_add(&v_, &v_, &b.v_);
        return *this;
    }
    Rational& operator-=(const Rational& b) {
        check_sum(*this, b);
        fmpq_sub(&v_, &v_, &b.v_);
        return *this;
    }
    Rational& operator*=(const Rational& b) {
        check_product(*this, b);
        fmpq_mul(&v_, &v_, &b.v_);
        return *this;
    }
    Rational& operator/=(const Rational& b);

    friend bool operator==(const Rational& a, const Rational& b) { return fmpq_equal(&a.v_, &b.v_); }
    friend std::strong_ordering operator<=>(const Rational& a, const Rational& b) {
        int c = fmpq_cmp(&a.v_, &b.v_);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

    // Hash by value; integers n/1 do not hash like Integer n.
    std::size_t hash() const;
    friend std::size_t hash_value(const Rational& a) { return a.hash(); }  // boost::hash

    fmpq* raw() { return &v_; }
    const fmpq* raw() const { return &v_; }

private:
    static std::uint64_t part_bits(const fmpz* z) {
        if (COEFF_IS_MPZ(*z)) return fmpz_bits(z);
        const auto m = static_cast<std::uint64_t>(*z < 0 ? -*z : *z);  // inline: |z| < 2^62
        return static_cast<std::uint64_t>(std::bit_width(m));
    }
    // UserError (through Integer::check_product) before a result part would
    // need more than 2^32 bits; cheap when every part is inline.
    static void check_product(const Rational& a, const Rational& b) {
        Integer::check_product(fmpq_numref(&a.v_), fmpq_numref(&b.v_));
        Integer::check_product(fmpq_denref(&a.v_), fmpq_denref(&b.v_));
    }
    static void check_quotient(const Rational& a, const Rational& b) {
        Integer::check_product(fmpq_numref(&a.v_), fmpq_denref(&b.v_));
        Integer::check_product(fmpq_denref(&a.v_), fmpq_numref(&b.v_));
    }
    static void check_sum(const Rational& a, const Rational& b) {
        if (!COEFF_IS_MPZ(*fmpq_denref(&a.v_)) && !COEFF_IS_MPZ(*fmpq_denref(&b.v_)) &&
            !COEFF_IS_MPZ(*fmpq_numref(&a.v_)) && !COEFF_IS_MPZ(*fmpq_numref(&b.v_))) {
            return;
        }
        if (fmpz_equal(fmpq_denref(&a.v_), fmpq_denref(&b.v_))) return;
        Integer::check_product(fmpq_numref(&a.v_), fmpq_denref(&b.v_));
        Integer::check_product(fmpq_denref(&a.v_), fmpq_numref(&b.v_));
        Integer::check_product(fmpq_denref(&a.v_), fmpq_denref(&b.v_));
    }

    fmpq v_;
};

std::ostream& operator<<(std::ostream& out, const Rational& a);

}  // namespace zelk_domain::rational

template <>
struct std::hash<zelk_domain::rational::Rational> {
    std::size_t operator()(const zelk_domain::rational::Rational& a) const { return a.hash(); }
};
