#include "domain/double_float.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>

#include "core/error.hpp"
#include "core/siphash.hpp"

namespace zelk_domain::double_float {

namespace {

// ln 2, 2*pi and pi/2 as double-doubles; each low part is the correctly
// rounded remainder of the constant after its high part.
constexpr DoubleF64 kLn2(0.6931471805599453, 2.3190468138462996e-17);
constexpr DoubleF64 kTwoPi(6.283185307179586, 2.4492935982947064e-16);
constexpr DoubleF64 kPiOver2(1.5707963267948966, 6.123233995736766e-17);
constexpr double kPi = 3.141592653589793;

constexpr int kExpTerms = 39;
constexpr int kSinLastPower = 49;
constexpr int kLnSteps = 6;
constexpr int kSqrtSteps = 4;

DoubleF64 quick(double a, double b) {
    auto [s, e] = detail::quick_two_sum(a, b);
    auto [h, l] = detail::settle(a, s, e);
    return DoubleF64(h, l);
}

std::int64_t saturate_to_i64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

// Exact decimal digits of a finite double on a fixed grid of positions
// 10^308 .. 10^-1074 (every finite double ends within it).
constexpr int kIntDigits = 309;
constexpr int kFracDigits = 1074;
constexpr int kGrid = kIntDigits + kFracDigits;
using Grid = std::array<std::uint8_t, kGrid>;

// Writes |d| onto the grid; returns whether d is negative.
bool exact_digits(double d, Grid& out) {
    char buf[kGrid + 8];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, kFracDigits);
    ZELK_ASSERT(res.ec == std::errc(), "exact decimal expansion fits its buffer");
    const char* p = buf;
    bool negative = *p == '-';
    if (negative) ++p;
    const char* point = static_cast<const char*>(std::memchr(p, '.', res.ptr - p));
    ZELK_ASSERT(point != nullptr, "exact decimal expansion has a point");
    out.fill(0);
    int int_len = static_cast<int>(point - p);
    for (int i = 0; i < int_len; ++i) out[kIntDigits - int_len + i] = p[i] - '0';
    for (int j = 0; j < kFracDigits; ++j) out[kIntDigits + j] = point[1 + j] - '0';
    return negative;
}

// a - b digit by digit, for |a| >= |b|.
void subtract_into(Grid& a, const Grid& b) {
    int borrow = 0;
    for (int i = kGrid - 1; i >= 0; --i) {
        int v = a[i] - b[i] - borrow;
        borrow = v < 0;
        a[i] = static_cast<std::uint8_t>(v + (borrow ? 10 : 0));
    }
}

void add_into(Grid& a, const Grid& b) {
    int carry = 0;
    for (int i = kGrid - 1; i >= 0; --i) {
        int v = a[i] + b[i] + carry;
        carry = v >= 10;
        a[i] = static_cast<std::uint8_t>(v - (carry ? 10 : 0));
    }
    // |hi + lo| of two finite doubles stays below 2^1025 < 10^309: no carry out.
    ZELK_ASSERT(carry == 0, "exact sum fits the decimal grid");
}

// The exact value hi + lo, correctly rounded (ties to even) to 32 digits.
std::string exact_scientific(double hi, double lo) {
    Grid a, b;
    bool neg_a = exact_digits(hi, a);
    bool neg_b = exact_digits(lo, b);
    bool negative;
    if (neg_a == neg_b) {
        add_into(a, b);
        negative = neg_a;
    } else if (a >= b) {  // lexicographic order of equal-length grids is numeric order
        subtract_into(a, b);
        negative = neg_a;
    } else {
        subtract_into(b, a);
        a = b;
        negative = neg_b;
    }
    int first = 0;
    while (first < kGrid && a[first] == 0) ++first;
    constexpr int kDigits = 32;
    std::array<int, kDigits> digits{};
    int exponent = 0;
    if (first == kGrid) {
        negative = false;  // an exact zero sum, as the double sum gives +0
    } else {
        exponent = kIntDigits - 1 - first;
        for (int i = 0; i < kDigits; ++i)
            digits[i] = first + i < kGrid ? a[first + i] : 0;
        int next = first + kDigits;
        int guard = next < kGrid ? a[next] : 0;
        bool rest = false;
        for (int i = next + 1; i < kGrid && !rest; ++i) rest = a[i] != 0;
        bool up = guard > 5 || (guard == 5 && (rest || digits[kDigits - 1] % 2 == 1));
        if (up) {
            int i = kDigits - 1;
            while (i >= 0 && digits[i] == 9) digits[i--] = 0;
            if (i >= 0) {
                ++digits[i];
            } else {
                digits[0] = 1;
                ++exponent;
            }
        }
    }
    std::string out;
    out.reserve(48);
    if (negative) out += '-';
    out += static_cast<char>('0' + digits[0]);
    out += '.';
    for (int i = 1; i < kDigits; ++i) out += static_cast<char>('0' + digits[i]);
    out += 'e';
    out += std::to_string(exponent);
    return out;
}

// 1/(2 pi) to 1280 bits, most significant first: bit j of the table (from 1)
// weighs 2^-j. A finite double is below 2^1024, so its turns are fixed by bits
// up to 1024 + 53 + 128 or so, with room to spare.
constexpr std::uint64_t kInvTwoPi[] = {
    0x28BE60DB9391054AULL, 0x7F09D5F47D4D3770ULL, 0x36D8A5664F10E410ULL, 0x7F9458EAF7AEF158ULL,
    0x6DC91B8E909374B8ULL, 0x01924BBA82746487ULL, 0x3F877AC72C4A69CFULL, 0xBA208D7D4BAED121ULL,
    0x3A671C09AD17DF90ULL, 0x4E64758E60D4CE7DULL, 0x272117E2EF7E4A0EULL, 0xC7FE25FFF7816603ULL,
    0xFBCBC462D6829B47ULL, 0xDB4D9FB3C9F2C26DULL, 0xD3D18FD9A797FA8BULL, 0x5D49EEB1FAF97C5EULL,
    0xCF41CE7DE294A4BAULL, 0x9AFED7EC47E35742ULL, 0x1580CC11BF1EDAEAULL, 0xFC33EF0826BD0D87ULL,
};
constexpr int kInvTwoPiWords = sizeof kInvTwoPi / sizeof kInvTwoPi[0];

// Bits start .. start + 63 of 1/(2 pi) as a word; bits before the first are zero.
std::uint64_t inv_two_pi_bits(int start) {
    int p = start - 1;  // index from the top bit of the first word
    if (p <= -64) return 0;
    if (p < 0) return kInvTwoPi[0] >> -p;
    int i = p / 64, s = p % 64;
    std::uint64_t a = i < kInvTwoPiWords ? kInvTwoPi[i] : 0;
    std::uint64_t b = i + 1 < kInvTwoPiWords ? kInvTwoPi[i + 1] : 0;
    return s == 0 ? a : (a << s) | (b >> (64 - s));
}

// d / (2 pi) modulo 1, as a 128-bit fraction (wrapping arithmetic is arithmetic
// modulo 1). With d = m 2^e only the bits of 1/(2 pi) from 2^-(e+1) on reach the
// fraction; 192 of them leave an error below 2^-127.
unsigned __int128 turns_fraction(double d) {
    if (d == 0.0) return 0;
    int exponent = 0;
    double f = std::frexp(std::fabs(d), &exponent);
    auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    int e = exponent - 53;
    using U = unsigned __int128;
    U p2 = U(m) * inv_two_pi_bits(e + 129);
    U p1 = U(m) * inv_two_pi_bits(e + 65) + (p2 >> 64);
    U p0 = U(m) * inv_two_pi_bits(e + 1) + (p1 >> 64);
    U frac = (U(static_cast<std::uint64_t>(p0)) << 64) | static_cast<std::uint64_t>(p1);
    return d < 0.0 ? U(0) - frac : frac;
}

// x minus the nearest whole number of turns, for finite parts: the remainder
// is taken exactly from the bits of 1/(2 pi), so it is right for every double,
// then scaled by 2 pi. The result lies in [-pi, pi].
DoubleF64 reduce_turns(const DoubleF64& x) {
    auto t = static_cast<__int128>(turns_fraction(x.hi) + turns_fraction(x.lo));  // in [-1/2, 1/2) turn
    // Three pieces of at most 43 bits, each exact as a double.
    auto top = static_cast<std::int64_t>(t >> 85);
    auto mid = static_cast<std::int64_t>((t >> 42) & ((std::int64_t{1} << 43) - 1));
    auto low = static_cast<std::int64_t>(t & ((std::int64_t{1} << 42) - 1));
    DoubleF64 turns = DoubleF64(std::ldexp(static_cast<double>(top), -43)) +
                      DoubleF64(std::ldexp(static_cast<double>(mid), -86)) +
                      DoubleF64(std::ldexp(static_cast<double>(low), -128));
    return turns * kTwoPi;
}

}  // namespace

std::string shortest_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in positional notation; at most 309 integer
    // digits or 1074 + 2 characters of fraction.
    char buf[kGrid + 8];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    ZELK_ASSERT(res.ec == std::errc(), "shortest decimal fits its buffer");
    return std::string(buf, res.ptr);
}

DoubleF64 quotient(const DoubleF64& x, const DoubleF64& y) {
    // A divisor without a low part is a double: the one-part quotient is exact enough.
    if (y.lo == 0.0) return x.div_double(y.hi);
    // The remainder x - q1 y, with q1 y.lo in it, corrects the first quotient.
    double q1 = x.hi / y.hi;
    if (!std::isfinite(q1) || !std::isfinite(y.hi)) [[unlikely]]
        return DoubleF64(q1, 0.0);
    double p = q1 * y.hi;
    double err = std::fma(q1, y.hi, -p);
    double r = std::fma(-q1, y.lo, ((x.hi - p) - err) + x.lo);
    double q2 = r / y.hi;
    return quick(q1, q2);
}

DoubleF64 operator/(const DoubleF64& x, const DoubleF64& y) {
    if (y.hi == 0.0 && y.lo == 0.0) throw zelk_core::UserError("division by zero");
    return quotient(x, y);
}

DoubleF64 DoubleF64::powi(std::int64_t n) const {
    if (n == 0) return one();
    std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    DoubleF64 result = one();
    DoubleF64 base = *this;
    while (m > 0) {
        if (m & 1) result = result * base;
        base = base * base;
        m >>= 1;
    }
    if (n > 0) return result;
    if (result.lo != 0.0) return quotient(one(), result);
    double h = result.hi;
    if (!std::isfinite(h)) return DoubleF64(1.0 / h, 0.0);  // 1/inf is 0 (NaN stays)
    double q1 = 1.0 / h;
    double p = h * q1;
    double err = std::fma(q1, h, -p);
    double q2 = ((1.0 - p) - err) / h;
    return quick(q1, q2);
}

DoubleF64 DoubleF64::exp() const {
    if (hi == 0.0 && lo == 0.0) return one();
    // Past these the result is beyond the double range (or below its least
    // subnormal); the series would overflow into NaN parts on the way.
    if (hi > 710.0) return DoubleF64(std::numeric_limits<double>::infinity(), 0.0);
    if (hi < -746.0) return DoubleF64(0.0, 0.0);
    std::int64_t k = saturate_to_i64(std::round(hi / kLn2.hi));
    DoubleF64 r = *this - DoubleF64(static_cast<double>(k), 0.0) * kLn2;
    DoubleF64 sum = one();
    DoubleF64 term = one();
    for (int j = 1; j <= kExpTerms; ++j) {
        term = term * r;
        term = term.div_double(static_cast<double>(j));
        sum = sum + term;
    }
    // Beyond the int range the scaled parts are infinite or zero anyway.
    int e = static_cast<int>(k < INT_MIN ? INT_MIN : k > INT_MAX ? INT_MAX : k);
    const double h = std::ldexp(sum.hi, e);
    return DoubleF64(h, std::isfinite(h) ? std::ldexp(sum.lo, e) : 0.0);
}

DoubleF64 DoubleF64::sin() const {
    DoubleF64 x = *this;
    if (std::fabs(x.hi) > kPi) {
        if (std::isfinite(x.hi) && std::isfinite(x.lo)) {
            x = reduce_turns(x);
        } else {
            double k = std::round(x.hi / kTwoPi.hi);  // NaN parts follow
            x = x - DoubleF64(k, 0.0) * kTwoPi;
        }
    }
    DoubleF64 x2 = x * x;
    DoubleF64 sum = x;
    DoubleF64 term = x;
    for (int i = 3; i <= kSinLastPower; i += 2) {
        term = term * x2;
        term = term.div_double(-static_cast<double>((i - 1) * i));
        sum = sum + term;
    }
    return sum;
}

DoubleF64 DoubleF64::cos() const {
    // pi/2 - x would round pi/2 away on a large x: whole turns go first.
    if (std::fabs(hi) > kPi && std::isfinite(hi) && std::isfinite(lo)) return (kPiOver2 - reduce_turns(*this)).sin();
    return (kPiOver2 - *this).sin();
}

// No zero test: a zero cosine gives non-finite parts.
DoubleF64 DoubleF64::tan() const { return quotient(sin(), cos()); }

// Newton's method on exp, started from the double logarithm of hi.
DoubleF64 DoubleF64::ln() const {
    if (hi <= 0.0) throw zelk_core::UserError("log of non-positive number");
    if (hi == 1.0 && lo == 0.0) return DoubleF64(0.0, 0.0);
    // Newton's step would take inf - exp(inf), a NaN, from the overflowed value.
    if (std::isinf(hi)) return DoubleF64(hi, 0.0);
    DoubleF64 y(std::log(hi), 0.0);
    for (int step = 0; step < kLnSteps; ++step) {
        DoubleF64 e = y.exp();
        DoubleF64 d = *this - e;
        y = y + d.div_double(e.hi);
    }
    return y;
}

// Heron's method, started from the double square root of hi.
DoubleF64 DoubleF64::sqrt() const {
    if (hi < 0.0) throw zelk_core::UserError("sqrt of negative number");
    if (hi == 0.0) return DoubleF64(0.0, 0.0);
    if (std::isinf(hi)) return DoubleF64(hi, 0.0);  // Heron's x / y would be inf / inf
    DoubleF64 y(std::sqrt(hi), 0.0);
    for (int step = 0; step < kSqrtSteps; ++step) {
        DoubleF64 q = quotient(*this, y);
        y = (y + q) * DoubleF64(0.5, 0.0);
    }
    return y;
}

std::string DoubleF64::to_string() const {
    if (lo == 0.0) return shortest_text(hi);
    if (!std::isfinite(hi) || !std::isfinite(lo)) return shortest_text(hi + lo);
    return exact_scientific(hi, lo);
}

std::uint64_t DoubleF64::hash() const {
    auto le_bits = [](double d, unsigned char* out) {
        std::uint64_t b = std::bit_cast<std::uint64_t>(d == 0.0 ? 0.0 : d);
        for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(b >> (8 * i));
    };
    unsigned char message[16];
    le_bits(hi, message);
    le_bits(lo, message + 8);
    return zelk_core::siphash::siphash13(0, 0, message, sizeof message);
}

}  // namespace zelk_domain::double_float
