#pragma once
// Double-double numbers: a real carried as the unevaluated sum hi + lo of two
// binary64 doubles, about 32 significant digits. Every operation runs a fixed
// number of double operations (fma for the product errors); no allocation, no
// convergence tests. The bit patterns of the results are part of the contract,
// so nothing here may be reassociated or contracted by the compiler.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace zelk_domain::double_float {

namespace detail {
// The result hi + lo of an operation whose leading double was `lead`: past
// the double range the error terms are inf - inf, so an overflow gives the
// infinity (or a NaN the NaN) with a zero low part, never NaN parts.
inline std::pair<double, double> settle(double lead, double h, double l) {
    if (std::isfinite(h)) [[likely]]
        return {h, l};
    return {std::isfinite(lead) ? h : lead, 0.0};
}
// Knuth's TwoSum: s + err == a + b exactly, for any a and b.
inline std::pair<double, double> two_sum(double a, double b) {
    double s = a + b;
    double v = s - b;
    double err = (b - (s - v)) + (a - v);
    return {s, err};
}
// Dekker's Fast2Sum, exact when |a| >= |b|.
inline std::pair<double, double> quick_two_sum(double a, double b) {
    double s = a + b;
    double e = b - (s - a);
    return {s, e};
}
// The fused multiply-add yields the rounding error of the product directly.
inline std::pair<double, double> two_prod(double a, double b) {
    double p = a * b;
    double err = std::fma(a, b, -p);
    return {p, err};
}
}  // namespace detail

class DoubleF64 {
public:
    double hi = 0.0;
    double lo = 0.0;

    constexpr DoubleF64() = default;
    // Stored as given, never normalised: (1.0, 1.0) keeps its low part.
    constexpr explicit DoubleF64(double hi_, double lo_ = 0.0) : hi(hi_), lo(lo_) {}

    static constexpr DoubleF64 one() { return DoubleF64(1.0, 0.0); }

    double to_f64() const { return hi; }
    std::pair<double, double> components() const { return {hi, lo}; }

    DoubleF64 operator-() const { return DoubleF64(-hi, -lo); }
    DoubleF64 abs() const { return hi < 0.0 ? -*this : *this; }

    // Quotient by a double with one correction step; no zero test (a zero
// divisor gives an infinite or NaN high part and a zero low part).
    DoubleF64 div_double(double d) const {
        double q1 = hi / d;
        // An infinite divisor or quotient leaves nothing for the correction.
        if (!std::isfinite(q1) || !std::isfinite(d)) [[unlikely]]
            return DoubleF64(q1, 0.0);
        double p = q1 * d;
        double err = std::fma(q1, d, -p);
        double q2 = (((hi - p) - err) + lo) / d;
        auto [s, e] = detail::quick_two_sum(q1, q2);
        auto [h, l] = detail::settle(q1, s, e);
        return DoubleF64(h, l);
    }

    // x^n by binary powering; a negative n takes the reciprocal (quotient) at the end
    // (zero to a negative power gives NaN parts, there is no zero test).
    DoubleF64 powi(std::int64_t n) const;

    // Failures throw zelk_core::UserError with the fixed texts
    // "sqrt of negative number" and "log of non-positive number".
    DoubleF64 sqrt() const;
    DoubleF64 ln() const;
    DoubleF64 exp() const;
    // An argument beyond pi is first reduced by whole turns, exactly for any
    // finite value (bits of 1/(2 pi) as far as the largest double needs).
    DoubleF64 sin() const;
    DoubleF64 cos() const;
    DoubleF64 tan() const;

    // The high part alone when the low part is zero (shortest round-trip,
    // positional); otherwise the exact value hi + lo correctly rounded to 32
    // significant digits, as d.<31 digits>e<exponent>.
    std::string to_string() const;

    // SipHash-1-3 with zero keys over the bit patterns of hi then lo (zeros
    // taken as +0, so equal values hash equally).
    std::uint64_t hash() const;
};

inline DoubleF64 operator+(const DoubleF64& x, const DoubleF64& y) {
    auto [s, err] = detail::two_sum(x.hi, y.hi);
    double e = (x.lo + y.lo) + err;
    auto [h, l] = detail::quick_two_sum(s, e);
    auto [hs, ls] = detail::settle(s, h, l);
    return DoubleF64(hs, ls);
}

inline DoubleF64 operator-(const DoubleF64& x, const DoubleF64& y) {
    auto [s, err] = detail::two_sum(x.hi, -y.hi);
    double e = (x.lo - y.lo) + err;
    auto [h, l] = detail::quick_two_sum(s, e);
    auto [hs, ls] = detail::settle(s, h, l);
    return DoubleF64(hs, ls);
}

// x.lo * y.lo is below the precision kept and is never formed.
inline DoubleF64 operator*(const DoubleF64& x, const DoubleF64& y) {
    auto [p, err] = detail::two_prod(x.hi, y.hi);
    double e = (x.hi * y.lo + x.lo * y.hi) + err;
    auto [h, l] = detail::quick_two_sum(p, e);
    auto [hs, ls] = detail::settle(p, h, l);
    return DoubleF64(hs, ls);
}

// x / y to double-double accuracy: one correction step whose remainder takes
// y.lo into account. A divisor with a zero low part gives div_double(y.hi)
// bit for bit. No zero test: a zero divisor gives non-finite parts.
DoubleF64 quotient(const DoubleF64& x, const DoubleF64& y);

// Throws zelk_core::UserError("division by zero") when both parts of y are
// zero; otherwise quotient(x, y) (so (0, 1) divides by zero in doubles).
DoubleF64 operator/(const DoubleF64& x, const DoubleF64& y);

// Equality needs both parts equal; ordering looks at the high parts only.
inline bool operator==(const DoubleF64& x, const DoubleF64& y) {
    return x.hi == y.hi && x.lo == y.lo;
}
inline bool operator<(const DoubleF64& x, const DoubleF64& y) { return x.hi < y.hi; }
inline bool operator<=(const DoubleF64& x, const DoubleF64& y) { return x.hi <= y.hi; }
inline bool operator>(const DoubleF64& x, const DoubleF64& y) { return x.hi > y.hi; }
inline bool operator>=(const DoubleF64& x, const DoubleF64& y) { return x.hi >= y.hi; }

// The shortest decimal that reads back as d, positional (no exponent): 3 for
// 3.0, 1000000 for 1e6, -0 for negative zero, "NaN", "inf", "-inf".
std::string shortest_text(double d);

}  // namespace zelk_domain::double_float
