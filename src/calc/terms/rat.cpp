/*
 * Exact rationals on 128-bit integers, where a result that would leave the range comes back as
 * nothing instead of wrapping. Rat::make reduces by the gcd and moves the sign to the numerator,
 * and the sum, product and power all finish through it, so each Rat they return is reduced with a
 * positive denominator. Magnitudes stay at most 2^127 - 1, so negating a part never overflows. The
 * helpers print an i128 in decimal, narrow to 64 bits, accept integer exponents, scale a
 * coefficient in place and draw square factors out of an integer.
 */
#include "calc/terms/rat.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "domain/number_theory/sieve.hpp"

namespace zelk_calc::terms {

namespace {

constexpr u128 kMaxMag = (~u128{0}) >> 1;  // 2^127 - 1

// Magnitude product, nothing past 2^127 - 1.
std::optional<u128> mul_mag(u128 a, u128 b) {
    u128 r;
    if (__builtin_mul_overflow(a, b, &r) || r > kMaxMag) return std::nullopt;
    return r;
}

std::optional<i128> mul_signed(i128 a, i128 b) {
    i128 r;
    // The magnitude check also refuses -2^127, the one i128 whose negation does not fit.
    if (__builtin_mul_overflow(a, b, &r) || magnitude(r) > kMaxMag) return std::nullopt;
    return r;
}

std::optional<u128> pow_mag(u128 base, std::uint64_t e) {
    // 0 and 1 are their own powers for any e above 0, and 0^0 is taken as 1, so the loop never
    // squares them.
    if (base <= 1) return e == 0 ? u128{1} : base;
    u128 result = 1;
    while (e != 0) {
        if (e & 1) {
            auto r = mul_mag(result, base);
            if (!r) return std::nullopt;
            result = *r;
        }
        e >>= 1;
        // The base is squared only while bits of e remain, so a power that fits is not lost to a
        // square it never uses: for 3^3 the loop stops at 27 without forming 81.
        if (e != 0) {
            auto b = mul_mag(base, base);
            if (!b) return std::nullopt;
            base = *b;
        }
    }
    return result;
}

}  // namespace

std::optional<Rat> Rat::make(i128 num, i128 den) {
    if (den == 0) return std::nullopt;
    u128 n = magnitude(num), d = magnitude(den);
    // Only magnitudes, not values, are bounded here: num = -2^127 is refused even though it is a
    // valid i128.
    if (n > kMaxMag || d > kMaxMag) return std::nullopt;
    bool negative = (num < 0) != (den < 0);
    u128 g = gcd_u128(n, d);
    n /= g;
    d /= g;
    Rat r;
    r.num_ = negative ? -static_cast<i128>(n) : static_cast<i128>(n);
    r.den_ = static_cast<i128>(d);
    return r;
}

std::optional<Rat> Rat::operator+(const Rat& o) const {
    // a/b + c/d over the lcm of the denominators: the reduced value is the
    // same as with (ad + cb)/bd, with fewer spurious overflows.
    i128 g = static_cast<i128>(gcd_u128(static_cast<u128>(den_), static_cast<u128>(o.den_)));
    auto left = mul_signed(num_, o.den_ / g);
    auto right = mul_signed(o.num_, den_ / g);
    // (den_/g)*o.den_ is the lcm of the denominators: 1/6 + 1/4 gives g = 2, left 2, right 3, den
    // 12, so 5/12.
    auto den = mul_signed(den_ / g, o.den_);
    if (!left || !right || !den) return std::nullopt;
    i128 sum;
    if (__builtin_add_overflow(*left, *right, &sum)) return std::nullopt;
    return make(sum, *den);
}

std::optional<Rat> Rat::operator*(const Rat& o) const {
    if (num_ == 0 || o.num_ == 0) return Rat{};
    // Cancel across first so an exact product that fits is never lost.
    i128 g1 = static_cast<i128>(gcd_u128(magnitude(num_), static_cast<u128>(o.den_)));
    i128 g2 = static_cast<i128>(gcd_u128(magnitude(o.num_), static_cast<u128>(den_)));
    auto num = mul_signed(num_ / g1, o.num_ / g2);
    auto den = mul_signed(den_ / g2, o.den_ / g1);
    if (!num || !den) return std::nullopt;
    return make(*num, *den);
}

std::optional<Rat> Rat::pow(std::int64_t k) const {
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
    std::uint64_t e = k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
    if (k < 0 && num_ == 0) return std::nullopt;  // 0^-n has no value
    auto n = pow_mag(magnitude(num_), e);
    auto d = pow_mag(static_cast<u128>(den_), e);
    if (!n || !d) return std::nullopt;
    bool negative = num_ < 0 && (e & 1);
    i128 sn = negative ? -static_cast<i128>(*n) : static_cast<i128>(*n);
    i128 sd = static_cast<i128>(*d);
    // A negative k swaps numerator and denominator and keeps the sign on top: (-2/3)^-3 has n = 8,
    // d = 27 and becomes make(-27, 8).
    return k < 0 ? make(sd * (negative ? -1 : 1), static_cast<i128>(*n)) : make(sn, sd);
}

std::string to_string(i128 v) {
    u128 m = magnitude(v);
    std::string s;
    do {
        s.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    if (v < 0) s.push_back('-');
    std::reverse(s.begin(), s.end());
    return s;
}

std::optional<std::int64_t> narrow_i64(i128 v) {
    if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> small_integer(const Rat& r) {
    constexpr std::int64_t kMaxCount = 0xFFFFFFFF;
    if (!r.is_integer() || r.num() > kMaxCount || r.num() < -kMaxCount) return std::nullopt;
    return static_cast<std::int64_t>(r.num());
}

// On failure coeff is left unchanged, and the caller abandons the term.
bool scale(Rat& coeff, const std::optional<Rat>& by) {
    if (!by) return false;
    auto r = coeff * *by;
    if (!r) return false;
    coeff = *r;
    return true;
}

// Divides squares out of n until n has none with a root at most `most`, returning their product f,
// so that the old n equals f^2 times the new n: 72 gives f = 6, n = 2. When n is below 4, the
// first test returns 1 and leaves n as it was.
std::int64_t take_square_part(std::int64_t& n, std::int64_t most) {
    // Primes alone: the square of a composite d divides n only while those
    // of its prime factors do, and they are out before d is reached. Roots
    // of words in integrals meet this at every tidy pass
    // (bench/calculus/integrate_rational.py, quadratic, irrational log).
    constexpr std::uint32_t kTable = 1 << 17;
    static const std::vector<std::uint32_t> primes = [] {
        std::vector<std::uint32_t> out;
        zelk_domain::number_theory::PrimeSieve sieve;
        for (std::uint64_t p = sieve.next(); p <= kTable; p = sieve.next()) out.push_back(static_cast<std::uint32_t>(p));
        return out;
    }();
    std::int64_t f = 1;
    auto take = [&](std::int64_t d) {
        while (n % (d * d) == 0) {
            n /= d * d;
            f *= d;
        }
    };
    for (const std::uint32_t p : primes) {
        // Once p^2 exceeds the n that is left, no larger square can divide it.
        if (p > most || std::int64_t{p} * p > n) return f;
        take(p);
    }
    for (std::int64_t d = kTable + 1; d <= most && d * d <= n; ++d) take(d);
    return f;
}

}  // namespace zelk_calc::terms
