#include "calc/ode/function_values.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace zelk_calc::ode::solution_check {

namespace ce = zelk_calc::complex_eval;
using ce::Complex;

std::optional<Complex> finite(Complex z) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return std::nullopt;
    return z;
}

namespace {

// erf and erfi at real points only (reduction of order meets them as the
// integrals of exp(-x^2) and exp(x^2)); erfi by its Taylor series, whose
// terms stay positive, to the sample points' size.
std::optional<Complex> real_erf(Complex z) {
    if (z.imag() != 0.0) return std::nullopt;
    return Complex(std::erf(z.real()), 0.0);
}

std::optional<Complex> real_erfi(Complex z) {
    if (z.imag() != 0.0 || std::fabs(z.real()) > 6.0) return std::nullopt;
    const double x = z.real(), x2 = x * x;
    double term = x, sum = x;  // x^(2n+1)/n!, summed over (2n + 1)
    for (int n = 1; n < 200; ++n) {
        term *= x2 / n;
        sum += term / (2 * n + 1);
        if (std::fabs(term) < 1e-18 * std::fabs(sum)) break;
    }
    return Complex(sum * 2.0 / std::sqrt(std::numbers::pi), 0.0);
}

// The integrals Si, Shi, Ci, Chi, Ei and li at real points, by their
// series sum c_n*x^n/(n*n!) style terms (below 1e-17 of the sum), where
// those stay accurate in doubles: |x| <= 12 (Ei at x < 0: |x| <= 6).
// Ci, Chi and li have no real value at x <= 0, Ei none at 0, li none at 1.
constexpr double kEulerGamma = 0.57721566490153286;

// The sum over k >= 0 of sign^k*x^n/(n*n!), n = start + 2*k.
double integral_series(double x, int start, double sign) {
    double term = 1.0, sum = 0.0;  // x^n/n!
    for (int n = 1; n <= start; ++n) term *= x / n;
    double s = 1.0;
    for (int n = start; n < 400; n += 2) {
        if (n > start) {
            term *= x * x / ((n - 1.0) * n);
            s *= sign;
        }
        const double t = s * term / n;
        sum += t;
        if (std::fabs(t) < 1e-17 * std::fabs(sum)) break;
    }
    return sum;
}

std::optional<Complex> real_point(Complex z, double bound) {
    if (z.imag() != 0.0 || !std::isfinite(z.real()) || std::fabs(z.real()) > bound) return std::nullopt;
    return z;
}

std::optional<Complex> real_si(Complex z) {
    if (!real_point(z, 12.0)) return std::nullopt;
    return Complex(z.real() == 0.0 ? 0.0 : integral_series(z.real(), 1, -1.0), 0.0);
}

std::optional<Complex> real_shi(Complex z) {
    if (!real_point(z, 12.0)) return std::nullopt;
    return Complex(z.real() == 0.0 ? 0.0 : integral_series(z.real(), 1, 1.0), 0.0);
}

std::optional<Complex> real_ci(Complex z) {
    if (!real_point(z, 12.0) || z.real() <= 0.0) return std::nullopt;
    return Complex(kEulerGamma + std::log(z.real()) - integral_series(z.real(), 2, -1.0), 0.0);
}

std::optional<Complex> real_chi(Complex z) {
    if (!real_point(z, 12.0) || z.real() <= 0.0) return std::nullopt;
    return Complex(kEulerGamma + std::log(z.real()) + integral_series(z.real(), 2, 1.0), 0.0);
}

std::optional<Complex> real_ei(Complex z) {
    if (!real_point(z, 12.0) || z.real() == 0.0 || z.real() < -6.0) return std::nullopt;
    const double x = z.real();
    return Complex(kEulerGamma + std::log(std::fabs(x)) + integral_series(x, 1, 1.0) + integral_series(x, 2, 1.0), 0.0);
}

std::optional<Complex> real_li(Complex z) {
    if (z.imag() != 0.0 || z.real() <= 0.0 || z.real() == 1.0) return std::nullopt;
    if (z.real() < 1e-300) return std::nullopt;
    return real_ei(Complex(std::log(z.real()), 0.0));
}

// The functions a solution may hold, on their principal branches.
const ce::FunctionEntry kFunctions[] = {
    {"erf", real_erf},
    {"erfi", real_erfi},
    {"Si", real_si},
    {"Shi", real_shi},
    {"Ci", real_ci},
    {"Chi", real_chi},
    {"Ei", real_ei},
    {"li", real_li},
    {"sin", [](Complex z) { return finite(std::sin(z)); }},
    {"cos", [](Complex z) { return finite(std::cos(z)); }},
    {"tan", [](Complex z) { return finite(std::tan(z)); }},
    {"cot", [](Complex z) { return finite(1.0 / std::tan(z)); }},
    {"sec", [](Complex z) { return finite(1.0 / std::cos(z)); }},
    {"csc", [](Complex z) { return finite(1.0 / std::sin(z)); }},
    {"exp", [](Complex z) { return finite(std::exp(z)); }},
    {"log", [](Complex z) { return finite(std::log(z)); }},
    {"sqrt", [](Complex z) { return finite(std::sqrt(z)); }},
    {"sinh", [](Complex z) { return finite(std::sinh(z)); }},
    {"cosh", [](Complex z) { return finite(std::cosh(z)); }},
    {"tanh", [](Complex z) { return finite(std::tanh(z)); }},
    {"coth", [](Complex z) { return finite(1.0 / std::tanh(z)); }},
    {"sech", [](Complex z) { return finite(1.0 / std::cosh(z)); }},
    {"csch", [](Complex z) { return finite(1.0 / std::sinh(z)); }},
    {"asin", [](Complex z) { return finite(std::asin(z)); }},
    {"acos", [](Complex z) { return finite(std::acos(z)); }},
    {"atan", [](Complex z) { return finite(std::atan(z)); }},
    {"asinh", [](Complex z) { return finite(std::asinh(z)); }},
    {"acosh", [](Complex z) { return finite(std::acosh(z)); }},
    {"atanh", [](Complex z) { return finite(std::atanh(z)); }},
};

}  // namespace

std::span<const ce::FunctionEntry> solution_functions() { return kFunctions; }

}  // namespace zelk_calc::ode::solution_check
