#pragma once
// Integer: an arbitrary-precision signed integer by value, over FLINT's fmpz
// (values below 2^62 in magnitude live inline and never allocate; GMP beneath).
//
// Every call that FLINT or GMP would answer with abort() is checked first:
// division by zero and a negative square root throw zelk_core::Panic; a power,
// shift, product or lcm whose result would need more than 2^32 bits throws
// zelk_core::UserError (GMP itself gives up, by abort(), not far beyond).
#include <flint/fmpz.h>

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
#include <span>
#include <vector>

namespace zelk_domain::integer {

// Largest number of bits a result that a caller can drive (power, shift) may need.
inline constexpr std::uint64_t kMaxResultBits = std::uint64_t{1} << 32;

class Integer {
public:
    Integer() noexcept : v_(0) {}
    // Any built-in integer, exactly (implicit, so `a + 1` and `a == 0` read naturally).
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Integer(T value) : v_(0) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_signed_v<T>) {
            fmpz_set_si(&v_, static_cast<slong>(value));
        } else {
            fmpz_set_ui(&v_, static_cast<ulong>(value));
        }
    }
    static Integer from(std::int64_t value) { return Integer(value); }
    static Integer from_u64(std::uint64_t value) { return Integer(value); }
    // Decimal text: an optional '-' or '+' then one or more ASCII digits, nothing else.
    static std::optional<Integer> from_decimal(std::string_view text);
    // The magnitude from 64-bit words, least significant first, with a sign.
    static Integer from_words(const std::vector<std::uint64_t>& words, bool negative);
    // The same from words in place: no vector per call in a product's inner loop.
    static Integer from_words(std::span<const std::uint64_t> words, bool negative);
    // Sets every entry to 0, freeing big values with their cells prefetched
    // ahead: a large result's coefficients, whose cells may lie scattered.
    static void release_all(std::span<Integer> values);

    Integer(const Integer& other) : v_(0) { fmpz_set(&v_, &other.v_); }
    Integer(Integer&& other) noexcept : v_(other.v_) { other.v_ = 0; }
    Integer& operator=(const Integer& other) {
        fmpz_set(&v_, &other.v_);
        return *this;
    }
    Integer& operator=(Integer&& other) noexcept {
        std::swap(v_, other.v_);
        return *this;
    }
    ~Integer() {
        if (COEFF_IS_MPZ(v_)) release_big();
    }

    // The value when it lies in [-2^63, 2^63 - 1]; nothing otherwise.
    std::optional<std::int64_t> to_i64() const;
    // The value when it lies in [0, 2^64 - 1]; nothing otherwise.
    std::optional<std::uint64_t> to_u64() const;
    // The value when it is held inline (below 2^62 in size), read without a
    // call: for loops over many small entries.
    std::optional<std::int64_t> inline_value() const {
        if (COEFF_IS_MPZ(v_)) return std::nullopt;
        return static_cast<std::int64_t>(v_);
    }
    // A copy of the value; raw() gives the fmpz itself for FLINT's own fmpz calls.
    Integer to_bigint() const { return *this; }
    // Decimal digits with a leading '-' when negative; "0" for zero.
    std::string to_string() const;
    // The magnitude as 64-bit words, least significant first; empty for zero.
    std::vector<std::uint64_t> magnitude_words() const;
    // The same words read in place, valid while this Integer lives unchanged
    // (a small value is put in *small and read from there): no copy for
    // loops that reduce many coefficients.
    std::span<const std::uint64_t> magnitude_view(std::uint64_t* small) const;
    // The value as a double, rounded toward zero; only for values within double range.
    double to_double() const { return fmpz_get_d(&v_); }

    int sign() const { return fmpz_sgn(&v_); }
    bool is_zero() const { return fmpz_is_zero(&v_); }
    bool is_one() const { return fmpz_is_one(&v_); }
    bool is_negative() const { return fmpz_sgn(&v_) < 0; }
    bool is_odd() const { return fmpz_is_odd(&v_); }
    bool is_even() const { return fmpz_is_even(&v_); }
    // Bits of the magnitude: 0 for zero, 1 for +-1, 3 for +-5.
    std::uint64_t bits() const { return fmpz_bits(&v_); }

    Integer abs() const;
    // Floor of the real square root. A negative value panics "square root is imaginary".
    Integer sqrt() const;
    // value^e; e = 0 gives 1, also for 0. UserError when the result needs more than 2^32 bits.
    Integer pow_u32(std::uint32_t e) const;
    // Truncated quotient and remainder (remainder has the sign of *this or is 0).
    // Panics "division by zero" when d is zero.
    std::pair<Integer, Integer> div_rem(const Integer& d) const;
    // Floor remainder modulo m > 0, in [0, m). Panics "modulus must be positive" otherwise.
    Integer mod_floor(const Integer& m) const;
    // (*this)^e mod m, in [0, m), for e >= 0 and m > 0 (m = 1 gives 0); panics otherwise.
    Integer mod_pow(const Integer& e, const Integer& m) const;
    // Whether d divides *this exactly (0 divides only 0).
    bool divisible_by(const Integer& d) const;
    // Non-negative gcd and lcm of the magnitudes; gcd(0, 0) = 0, lcm(x, 0) = 0.
    static Integer gcd(const Integer& a, const Integer& b);
    static Integer lcm(const Integer& a, const Integer& b);

    friend Integer operator+(const Integer& a, const Integer& b) {
        Integer r;
        if (!both_inline(a, b) || !r.set_inline(a.v_ + b.v_)) fmpz_add(&r.v_, &a.v_, &b.v_);
        return r;
    }
    friend Integer operator-(const Integer& a, const Integer& b) {
        Integer r;
        if (!both_inline(a, b) || !r.set_inline(a.v_ - b.v_)) fmpz_sub(&r.v_, &a.v_, &b.v_);
        return r;
    }
    // UserError when the product would need more than 2^32 bits.
    friend Integer operator*(const Integer& a, const Integer& b) {
        Integer r;
        slong p;
        if (!both_inline(a, b)) {
            check_product(&a.v_, &b.v_);
            fmpz_mul(&r.v_, &a.v_, &b.v_);
        } else if (__builtin_mul_overflow(a.v_, b.v_, &p) || !r.set_inline(p)) {
            fmpz_mul(&r.v_, &a.v_, &b.v_);
        }
        return r;
    }
    friend Integer operator-(const Integer& a) {
        Integer r;
        fmpz_neg(&r.v_, &a.v_);
        return r;
    }
    // Quotient truncated toward zero: 7 / 2 = 3, -7 / 2 = -3. Panics "division by zero".
    friend Integer operator/(Integer a, const Integer& b) {
        a /= b;
        return a;
    }
    // Remainder of the truncated division (sign of a). Panics "division by zero".
    friend Integer operator%(const Integer& a, const Integer& b);

    Integer& operator+=(const Integer& b) {
        if (!both_inline(*this, b) || !set_inline(v_ + b.v_)) fmpz_add(&v_, &v_, &b.v_);
        return *this;
    }
    Integer& operator-=(const Integer& b) {
        if (!both_inline(*this, b) || !set_inline(v_ - b.v_)) fmpz_sub(&v_, &v_, &b.v_);
        return *this;
    }
    Integer& operator*=(const Integer& b) {
        slong p;
        if (!both_inline(*this, b)) {
            check_product(&v_, &b.v_);
            fmpz_mul(&v_, &v_, &b.v_);
        } else if (__builtin_mul_overflow(v_, b.v_, &p) || !set_inline(p)) {
            fmpz_mul(&v_, &v_, &b.v_);
        }
        return *this;
    }
    Integer& operator/=(const Integer& b);
    // Floor division by 2^k: -3 >> 1 = -2, -1 >> 1 = -1, 1 >> 1 = 0.
    Integer& operator>>=(std::uint32_t k) {
        fmpz_fdiv_q_2exp(&v_, &v_, k);
        return *this;
    }
    // Multiplication by 2^k. UserError when the result needs more than 2^32 bits.
    Integer& operator<<=(std::uint32_t k);
    // this += a * b, in place.
    void add_mul(const Integer& a, const Integer& b) {
        check_product(&a.v_, &b.v_);
        fmpz_addmul(&v_, &a.v_, &b.v_);
    }
    // this -= a * b, in place.
    void sub_mul(const Integer& a, const Integer& b) {
        check_product(&a.v_, &b.v_);
        fmpz_submul(&v_, &a.v_, &b.v_);
    }

    // this = this * x + c * 2^shift, in place, with `scratch` as working space
    // (its value is lost): one step of Horner's rule at a dyadic point. UserError
    // as for * and <<=; the size checks cost a word read unless near the limit.
    void mul_add_2exp(const Integer& x, const Integer& c, std::uint64_t shift, Integer& scratch) {
        if (bits_above(v_) + bits_above(x.v_) > kMaxResultBits) [[unlikely]] check_product_bits(&v_, &x.v_);
        fmpz_mul(&v_, &v_, &x.v_);
        if (fmpz_is_zero(&c.v_)) return;
        if (bits_above(c.v_) + shift > kMaxResultBits) [[unlikely]] check_shift_bits(&c.v_, shift);
        fmpz_mul_2exp(&scratch.v_, &c.v_, shift);
        fmpz_add(&v_, &v_, &scratch.v_);
    }

    // this * 2^k and floor(this / 2^k) for any k; the product is a UserError
    // when it would need more than 2^32 bits, as with <<=.
    Integer mul_2exp(std::uint64_t k) const;
    Integer fdiv_2exp(std::uint64_t k) const;
    // Floor and ceiling of a / b; a / b when b divides a (anything otherwise).
    // Each panics "division by zero" when b is zero.
    static Integer fdiv(const Integer& a, const Integer& b);
    static Integer cdiv(const Integer& a, const Integer& b);
    static Integer divexact(const Integer& a, const Integer& b);

    // m with 0.5 <= |m| < 1 and `exponent` with m 2^exponent the value (m
    // rounded toward zero); 0.0 and 0 for zero.
    double to_double_2exp(std::int64_t& exponent) const;
    // The finite double d truncated toward zero, and m 2^e likewise.
    static Integer from_double(double d);
    static Integer from_double_2exp(double m, std::int64_t e);

    // The magnitude as 64-bit limbs, least significant first and without a
    // high zero limb (none for zero), for fixed-point kernels on words; see
    // the `limbs` functions below.
    std::size_t limb_count() const;
    void limbs_into(std::vector<std::uint64_t>& out) const;

    friend bool operator==(const Integer& a, const Integer& b) { return fmpz_equal(&a.v_, &b.v_); }
    friend std::strong_ordering operator<=>(const Integer& a, const Integer& b) {
        int c = fmpz_cmp(&a.v_, &b.v_);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

    // Hash by value (equal values hash equally), well mixed in every bit.
    std::size_t hash() const;
    // The same hash for a bare fmpz (as held inside an fmpq).
    static std::size_t hash_of(const fmpz* x);
    friend std::size_t hash_value(const Integer& a) { return a.hash(); }  // boost::hash

    fmpz* raw() { return &v_; }
    const fmpz* raw() const { return &v_; }

    // Frees a GMP-held value: FLINT keeps freed values in a per-thread cache,
    // given back when the thread ends (else every finished worker thread
    // would leak its cache).
    static void release_big(fmpz* v);

    // Throws zelk_core::UserError when a product of a and b would need more
    // than 2^32 bits; GMP would abort the process on the largest ones.
    static void check_product(const fmpz* a, const fmpz* b) {
        if (COEFF_IS_MPZ(*a) || COEFF_IS_MPZ(*b)) [[unlikely]] check_product_bits(a, b);
    }

private:
    void release_big() { release_big(&v_); }
    static void check_product_bits(const fmpz* a, const fmpz* b);
    // Throws zelk_core::UserError when a * 2^shift would need more than 2^32 bits.
    static void check_shift_bits(const fmpz* a, std::uint64_t shift);
    // At least the number of bits of f, from its limb count alone.
    static std::uint64_t bits_above(const fmpz& f) {
        return COEFF_IS_MPZ(f) ? 64 * static_cast<std::uint64_t>(mpz_size(COEFF_TO_PTR(f))) : 64;
    }

    // Small values (|v| <= COEFF_MAX) are held inline in the fmpz word; the
    // operators handle two of them here without calling into FLINT. The sum
    // or difference of two inline values cannot overflow a word.
    static bool both_inline(const Integer& a, const Integer& b) {
        return !COEFF_IS_MPZ(a.v_) && !COEFF_IS_MPZ(b.v_);
    }
    // Stores w when it fits inline; only valid while v_ is itself inline.
    bool set_inline(slong w) {
        if (w < COEFF_MIN || w > COEFF_MAX) return false;
        v_ = w;
        return true;
    }

    fmpz v_;
};

std::ostream& operator<<(std::ostream& out, const Integer& a);

// Natural numbers as arrays of 64-bit limbs, least significant first: the
// word kernels beneath Integer, for callers that keep their own fixed-size
// buffers. Lengths are at least 1 unless said otherwise.
namespace limbs {
using Limb = std::uint64_t;
// r[0 .. an + bn) = a b, in either order of lengths; r overlaps neither a
// nor b. Large products go to modular::limb_product; past kPieceLimbs limbs
// of both operands together, mul_in_pieces.
void mul(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn);
inline constexpr std::size_t kPieceLimbs = std::size_t{1} << 24;
// The same product as a sum of the products of pieces of at most `piece`
// limbs of a by pieces of b, polling for Ctrl-C between them: GMP's own
// product of such sizes runs for seconds without a poll.
void mul_in_pieces(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn, std::size_t piece);
// r[0 .. an) = a + b for an >= bn; returns the carry out. r may be a.
Limb add(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn);
// r[0 .. an) = a - b for a >= b, an >= bn; returns the borrow out. r may be a.
Limb sub(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn);
// r[0 .. n) = a >> bits for 0 < bits < 64. r may be a.
void rshift(Limb* r, const Limb* a, std::size_t n, unsigned bits);
// Sign of a - b, both n limbs long (n may be 0).
int cmp(const Limb* a, const Limb* b, std::size_t n);
// r[0 .. n) = r m + a (a Horner step); returns the carry out.
Limb mul_add_1(Limb* r, std::size_t n, Limb m, Limb a);
// q[0 .. an - dn + 1) = floor(a / d), r[0 .. dn) = a mod d for an >= dn and
// a top limb of d that is not zero; q and r overlap neither a nor d.
void divrem(Limb* q, Limb* r, const Limb* a, std::size_t an, const Limb* d, std::size_t dn);
}  // namespace limbs

}  // namespace zelk_domain::integer

template <>
struct std::hash<zelk_domain::integer::Integer> {
    std::size_t operator()(const zelk_domain::integer::Integer& a) const { return a.hash(); }
};
