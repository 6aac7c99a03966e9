// The numeric derivative check of candidate antiderivatives and its evaluator.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/kernel_verify.hpp"

namespace {

namespace ks = zelk_calc::integral::kernel_subst;
using zelk_atom::to_string;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> kEight = {0.3, 0.7, 1.1, 1.9, -0.4, -1.3, 2.6, 0.05};

TEST(KernelVerify, EvalRealTable) {
    zelk_test::Store s;
    const ks::Environment env = {{"x", 0.5}, {"a", 2.0}, {"a", 99.0}, {"m", -3.0}};
    const struct {
        const char* e;
        std::optional<double> want;  // NaN: the value is NaN
    } cases[] = {
        {"7", 7.0},
        {"a", 2.0},  // the first entry of a name wins
        {"q", std::nullopt},
        {"x + a*x^2 + 1", 0.5 + 2.0 * 0.25 + 1.0},
        {"x^(1/2)", std::sqrt(0.5)},
        {"m^(1/3)", kNaN},
        {"sqrt(m)", kNaN},
        {"log(m)", std::log(3.0)},
        {"log(0)", -std::numeric_limits<double>::infinity()},
        {"atanh(x)", 0.5 * std::log1p(2.0 * 0.5 / 0.5)},
        {"cot(x) + sec(x) + csc(x)", 1 / std::tan(0.5) + 1 / std::cos(0.5) + 1 / std::sin(0.5)},
        {"coth(x) + sech(x) + csch(x)", 1 / std::tanh(0.5) + 1 / std::cosh(0.5) + 1 / std::sinh(0.5)},
        {"asinh(a) + acosh(a) + asin(x) + acos(x) + atan(a)",
         std::asinh(2.0) + std::acosh(2.0) + std::asin(0.5) + std::acos(0.5) + std::atan(2.0)},
        {"sin(x, q)", std::sin(0.5)},  // only the first argument counts
        {"sin(q, x)", std::nullopt},
        {"erf(x) + erfc(x)", 1.0},
        {"erfi(x) + erfi(-a)", 0.6149520946965110 - 18.564802414575552},  // by the series
        {"erfi(9)", std::nullopt},                                         // past the series' range
        {"f()", std::nullopt},
        {"x*q + 1", std::nullopt},
        {"2^q", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        const auto got = ks::eval_real(s.raw(c.e), env);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!c.want) continue;
        if (std::isnan(*c.want)) {
            EXPECT_TRUE(std::isnan(*got));
        } else {
            EXPECT_DOUBLE_EQ(*got, *c.want);
        }
    }
}

TEST(KernelVerify, CollectSymbolsKeepsOrderAndRepeatsButNotHeads) {
    zelk_test::Store s;
    std::vector<std::string> out = {"keep"};
    ks::collect_symbols(s.raw("b*x + sin(a*x) + b + f(x)"), "x", out);
    EXPECT_EQ(out, (std::vector<std::string>{"keep", "b", "a", "b"}));
}

TEST(KernelVerify, AcceptsAndRejects) {
    zelk_test::Store s;
    const struct {
        const char* f;
        const char* F;
        std::vector<double> points;
        bool ok;
    } cases[] = {
        {"x^-1", "log(x)", kEight, true},  // log|x| serves negative points
        {"x^-1", "log(x)", {-1.5, -0.5}, true},
        {"cos(x)", "sin(x) + 17", kEight, true},
        {"a*x", "a*x^2/2", kEight, true},  // a = 0.7
        {"a*x", "x^2*7/20", kEight, true},
        {"b*x + a*x^2", "b*x^2/2 + a*x^3/3", kEight, true},
        {"b*x + a*x^2", "a*x^2/2 + b*x^3/3", kEight, false},  // names in the other order
        {"1", "x*20001/20000", kEight, true},                 // off by 5e-5
        {"1", "x*5001/5000", kEight, false},                  // off by 2e-4
        {"(1 + x^2)^-1", "atan(x)", kEight, true},
        {"(1 - x^2)^-1", "atanh(x)", {0.1, 0.3, -0.5}, true},
        {"-1*x^(-2)", "x^-1", {0.0, 1.0}, false},                // one usable point
        {"-1*x^(-2)", "x^-1", {0.0, 1.0, 2.0}, true},
        {"1", "(x - 5)^(1/2)", kEight, false},                // NaN everywhere
        {"1", "x", {}, false},
        {"1", "erf(x)", kEight, false},
        // Flat for x < 0 with rounding noise: a quotient that stays near 0
        // while the step halves is settled against f = 1, so it is a mismatch.
        {"1", "(x + (x^2)^(1/2))/2 + sin(x)^2 + cos(x)^2", {0.3, 0.7, 1.1, -0.7, -2.5}, false},
        // f near 1e-4 beside terms near 4.6: below the noise floor at the first
        // step, so a larger step must decide, for and against.
        {"((x + 100)*(x + 101))^-1", "log(x + 100) - log(x + 101)", kEight, true},
        {"((x + 100)*(x + 101))^-1", "2*log(x + 100) - 2*log(x + 101)", kEight, false},
        {"((x + 100)*(x + 101))^-1", "log(x + 100) - log(x + 10101/100)", kEight, false},
        {"a + b + c + d + e + g + h + k + m + n", "x*(a + b + c + d + e + g + h + k + m + n)", kEight, true},
        {"a + b + c + d + e + g + h + k + m + n", "x*(a + b + c + d + e + g + h + k + m + n + p)", kEight, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.f) + " | " + c.F);
        EXPECT_EQ(ks::verify_derivative(s.norm(c.f), s.norm(c.F), "x", c.points), c.ok);
    }
}

// Runs the check with the debug variable as given (nullptr: unset) and returns what went to stderr.
std::string debug_output(const char* setting, zelk_test::Store& s, const char* f, const char* F,
                         const std::vector<double>& points) {
    if (setting == nullptr) {
        unsetenv(ks::kDebugVariable);
    } else {
        setenv(ks::kDebugVariable, setting, 1);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ks::verify_derivative(s.norm(f), s.norm(F), "x", points));
    std::string text = testing::internal::GetCapturedStderr();
    unsetenv(ks::kDebugVariable);
    return text;
}

TEST(KernelVerify, DebugMessages) {
    zelk_test::Store s;
    EXPECT_EQ(debug_output("", s, "1", "3", {-0.37}),
              "[kernel_subst verify] mismatch on 1 at Symbol(\"x\")=-0.37:\n  diff=0 form=1\n  candidate: 3\n");
    EXPECT_EQ(debug_output("1", s, "2", "3", {0.0000001}),
              "[kernel_subst verify] mismatch on 2 at Symbol(\"x\")=0.0000001:\n  diff=0 form=2\n  candidate: 3\n");
    const std::string f = to_string(s.norm("-1*x^(-2)")), F = to_string(s.norm("x^-1"));
    EXPECT_EQ(debug_output("", s, "-1*x^(-2)", "x^-1", {0.0, 1.0}),
              "[kernel_subst verify] only 1 usable samples for " + f + "\n  " + F + "\n");
    EXPECT_EQ(debug_output(nullptr, s, "1", "3", {-0.37}), "");
    EXPECT_EQ(debug_output(nullptr, s, "-1*x^(-2)", "x^-1", {0.0, 1.0}), "");
    // Too many names: rejected without a word.
    EXPECT_EQ(debug_output("", s, "a + b + c + d + e + g + h + k + m + n + p", "x", kEight), "");
}

}  // namespace
