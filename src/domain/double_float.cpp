#include "domain/double_float.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>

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
    return DoubleF64(s, e);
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

DoubleF64 operator/(const DoubleF64& x, const DoubleF64& y) {
    if (y.hi == 0.0 && y.lo == 0.0) throw zelk_core::UserError("division by zero");
    return x.div_double(y.hi);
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
    double h = result.hi;
    double q1 = 1.0 / h;
    double p = h * q1;
    double err = std::fma(q1, h, -p);
    double q2 = ((1.0 - p) - err) / h;
    return quick(q1, q2);
}

DoubleF64 DoubleF64::exp() const {
    if (hi == 0.0 && lo == 0.0) return one();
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
    return DoubleF64(std::ldexp(sum.hi, e), std::ldexp(sum.lo, e));
}

DoubleF64 DoubleF64::sin() const {
    DoubleF64 x = *this;
    if (std::fabs(x.hi) > kPi) {
        double k = std::round(x.hi / kTwoPi.hi);
        x = x - DoubleF64(k, 0.0) * kTwoPi;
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

DoubleF64 DoubleF64::cos() const { return (kPiOver2 - *this).sin(); }

DoubleF64 DoubleF64::tan() const {
    DoubleF64 s = sin();
    DoubleF64 c = (kPiOver2 - *this).sin();
    return s.div_double(c.hi);
}

// Newton's method on exp, started from the double logarithm of hi.
DoubleF64 DoubleF64::ln() const {
    if (hi <= 0.0) throw zelk_core::UserError("log of non-positive number");
    if (hi == 1.0 && lo == 0.0) return DoubleF64(0.0, 0.0);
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
    DoubleF64 y(std::sqrt(hi), 0.0);
    for (int step = 0; step < kSqrtSteps; ++step) {
        DoubleF64 q = div_double(y.hi);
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
