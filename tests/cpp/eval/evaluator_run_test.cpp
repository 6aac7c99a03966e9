// Running compiled programs: arithmetic, domain errors and the messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "eval/error.hpp"
#include "eval/evaluator.hpp"

namespace {

using zelk_eval::EvaluationError;

// Compiles with the given parameter names, evaluates once and returns the first output; on failure
// it records the message as a test failure and returns NaN.
double eval1(const std::string& text, std::vector<double> values, std::vector<std::string> names = {"x"}) {
    auto r = zelk_eval::compile_text(text, names).evaluate(values);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? r->at(0) : NAN;
}

// These texts are matched word for word by the later tests.
TEST(EvaluatorRun, Messages) {
    EXPECT_EQ(EvaluationError::undefined_variable("z").message(), "undefined variable 'z'");
    EXPECT_EQ(EvaluationError::type_mismatch("a", "b").message(), "type mismatch: expected a, found b");
    EXPECT_EQ(EvaluationError::division_by_zero().message(), "division by zero");
    EXPECT_EQ(EvaluationError::function_not_found("f").message(), "function 'f' not found");
    EXPECT_EQ(EvaluationError::wrong_arity("<expr>", 1, 2).message(), "wrong arity for '<expr>': expected 1, got 2");
    EXPECT_EQ(EvaluationError::jit_error("m").message(), "JIT compilation error: m");
    EXPECT_EQ(EvaluationError::unsupported("m").message(), "unsupported operation: m");
}

TEST(EvaluatorRun, IntegerPowerUsesTheWholeExponent) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        std::int64_t n;
        double want;
    } cases[] = {
        {3.0, 2, 9.0},
        {2.0, -2, 0.25},
        {0.0, -1, inf},
        {2.0, 2147483648LL, inf},         // not the low 32 bits (which read as -2^31)
        {-1.0, INT64_MAX, -1.0},
        {-1.0, INT64_MIN, 1.0},           // |n| = 2^63 taken unsigned
        {0.5, INT64_MIN, inf},
    };
    // 0^-1 is inf and 2^(2^31) overflows to inf; for INT64_MIN the magnitude 2^63 fits only as
    // unsigned, so 0.5 to that power is 2^(2^63), which is inf.
    for (const auto& c : cases) EXPECT_EQ(zelk_eval::pow_int(c.x, c.n), c.want) << c.x << "^" << c.n;
    // 2^32 + 2 is not 2: (1 + 1e-10)^(2^32 + 2) is about e^0.43 (32
    // squarings cost some digits).
    EXPECT_NEAR(eval1("x^4294967298", {1.0 + 1e-10}), std::exp(4294967298.0 * std::log1p(1e-10)), 1e-6);
    // The literal is 2^63 as a double, which does not fit: a float power, and
    // (-1)^(2^63) is 1 (a saturated 2^63 - 1 would give -1).
    EXPECT_EQ(eval1("x^9223372036854775807", {-1.0}), 1.0);
    // In doubles, 0-9223372036854775807-1 folds to exactly -2^63, which fits an int64, so this is
    // an integer power with an even exponent.
    EXPECT_EQ(eval1("x^(0-9223372036854775807-1)", {-1.0}), 1.0);
}

TEST(EvaluatorRun, IeeeValuesPassDomainChecksFail) {
    // Plain IEEE results come back unchanged: inf from zero denominators, the sign of -0 kept by
    // sqrt, NaN through log, and an infinite csc(0).
    EXPECT_EQ(eval1("1/x", {0.0}), std::numeric_limits<double>::infinity());
    EXPECT_EQ(eval1("x^(0-2)", {0.0}), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::signbit(eval1("sqrt(x)", {-0.0})));
    EXPECT_TRUE(std::isnan(eval1("log(x)", {NAN})));
    EXPECT_TRUE(std::isinf(eval1("csc(x)", {0.0})));
    EXPECT_EQ(eval1("sec(x)", {0.0}), 1.0);
    EXPECT_EQ(eval1("cot(x)", {M_PI / 4}), 1.0 / std::tan(M_PI / 4));

    auto error_of = [](const std::string& text, std::vector<double> v) {
        return zelk_eval::compile_text(text, {"x"}).evaluate(v).error().message();
    };
    EXPECT_EQ(error_of("sqrt(x)", {-1.0}), "unsupported operation: sqrt of negative number");
    // A domain failure inside a larger expression still ends the evaluation with its own message.
    EXPECT_EQ(error_of("1 + log(x)", {0.0}), "unsupported operation: log of non-positive number");
    // A value count that differs from the parameter count is an arity error, not a silent
    // truncation.
    EXPECT_EQ(error_of("x", {1.0, 2.0}), "wrong arity for '<expr>': expected 1, got 2");
}

TEST(EvaluatorRun, BindsByNameAndChecksNames) {
    // Values bind by their name's position in names: with {"y", "x"}, y is 3 and x is 1, so x^2 +
    // y is 1 + 3 = 4. Names are case-sensitive, and unused parameters and an empty list are
    // allowed.
    EXPECT_EQ(eval1("x^2 + y", {3.0, 1.0}, {"y", "x"}), 4.0);
    EXPECT_EQ(eval1("a - B", {1.0, 10.0}, {"a", "B"}), -9.0);
    EXPECT_EQ(eval1("x + 1", {1.0, 2.0}, {"x", "y"}), 2.0);
    EXPECT_EQ(eval1("3", {}, {}), 3.0);
    const struct {
        const char* text;
        std::vector<std::string> names;
        const char* message;
    } bad[] = {
        {"x + z", {"x"}, "compile error: undefined variable 'z'"},
        {"x", {"x", "y", "x"}, "compile error: duplicate parameter name 'x'"},
        {"ln(x)", {"x"}, "compile error: function 'ln' not found"},
        {"x +", {"x"}, "parse error: unexpected token"},
    };
    for (const auto& b : bad) {
        try {
            // compile_text throws a UserError prefixed with the failing stage, compile or parse;
            // reaching ADD_FAILURE means nothing was thrown.
            zelk_eval::compile_text(b.text, b.names);
            ADD_FAILURE() << b.text;
        } catch (const zelk_core::UserError& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

TEST(EvaluatorRun, DeepSumEvaluates) {
    std::string text = "x";
    for (int i = 0; i < 100000; ++i) text += " + sin(x)";
    // The sum has 100000 terms; the result must come back within 1e-6 of the direct sum.
    EXPECT_NEAR(eval1(text, {0.5}), 0.5 + 100000 * std::sin(0.5), 1e-6);
}

}  // namespace
