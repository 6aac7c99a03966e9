#include "calc/derivative/derivative.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"

namespace {

using zelk_atom::Atom;
using zelk_calc::derivative::diff;
using zelk_calc::derivative::diff_raw;

struct Case {
    const char* input;
    const char* var;
    const char* expected;  // any text whose normal form is the result
};

TEST(Diff, Table) {
    const Case cases[] = {
        {"x^3", "x", "3*x^2"},
        {"y", "x", "0"},
        {"7", "x", "0"},
        {"sin(x^2)", "x", "cos(x^2)*(2*x)"},
        {"f(x)", "x", "Derivative(f(x), x)"},
        {"f(2*x)", "x", "Derivative(f(2*x), x)"},
        {"f(y)", "x", "Derivative(f(y), x)"},
        {"Derivative(f(x), x)", "x", "Derivative(Derivative(f(x), x), x)"},
        {"2^x", "x", "2^x*log(2)"},
        {"x^x", "x", "x^x*(log(x) + x*x^-1)"},
        {"x^y", "y", "x^y*log(x)"},
        {"Ei(2, x)", "x", "-Ei(1, x)"},
        {"Ei(1, x)", "x", "-exp(-x)*x^-1"},
        {"Ei(a, x)", "a", "Derivative(Ei(a, x), a)"},
        {"Ei(a, x)", "x", "-Ei(a - 1, x)"},
        {"Ei(2, y)", "x", "0"},
        {"EllipticF(x, k)", "x", "(sqrt(1 - k*sin(x)^2))^-1"},
        {"EllipticF(x, k)", "k", "Derivative(EllipticF(x, k), k)"},
        {"EllipticE(2*x, k)", "x", "sqrt(1 - k*sin(2*x)^2)*2"},
        {"EllipticE(y, k)", "x", "0"},
        {"EllipticPi(n, x, m)", "x", "((1 - n*sin(x)^2)*sqrt(1 - m*sin(x)^2))^-1"},
        {"EllipticPi(n, x, m)", "n", "Derivative(EllipticPi(n, x, m), n)"},
        {"EllipticF(x)", "x", "Derivative(EllipticF(x), x)"},
        // 2*a differentiates to the number 0: its factors' derivatives are 0
        {"EllipticF(x, 2*a)", "x", "(sqrt(1 - 2*a*sin(x)^2))^-1"},
        {"EllipticF(x, y*a)", "x", "(sqrt(1 - y*a*sin(x)^2))^-1"},
        {"EllipticF(x, x*a)", "x", "Derivative(EllipticF(x, x*a), x)"},
        {"x*y*z", "x", "y*z"},
        {"exp(3*x)", "x", "3*exp(3*x)"},
        {"log(x)", "x", "x^-1"},
        {"sin(x)^2", "x", "2*sin(x)*cos(x)"},
        {"sin(1)", "x", "0"},
        {"abs(x)", "x", "Derivative(abs(x), x)"},
        {"ei(x)", "x", "Derivative(ei(x), x)"},
        {"Ei(x)", "x", "exp(x)*x^-1"},
        {"Ei(x, y, z)", "x", "exp(x)*x^-1"},
        {"sin()", "x", "0"},
        {"g()", "x", "Derivative(g(), x)"},
    };
    zelk_test::Store s;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " d/d" + c.var);
        EXPECT_EQ(diff(s.atoms, s.norm(c.input), c.var).to_string(), s.canon(c.expected));
    }
}

// The derivative of each known function of x (its factor F with u = x).
TEST(Diff, KnownFunctions) {
    const std::pair<const char*, const char*> table[] = {
        {"sin", "cos(x)"},
        {"cos", "-sin(x)"},
        {"tan", "sec(x)^2"},
        {"sec", "sec(x)*tan(x)"},
        {"csc", "-csc(x)*cot(x)"},
        {"cot", "-csc(x)^2"},
        {"exp", "exp(x)"},
        {"log", "x^-1"},
        {"sqrt", "(2*sqrt(x))^-1"},
        {"asin", "sqrt(1 - x^2)^-1"},
        {"acos", "-sqrt(1 - x^2)^-1"},
        {"atan", "(1 + x^2)^-1"},
        {"sinh", "cosh(x)"},
        {"cosh", "sinh(x)"},
        {"tanh", "sech(x)^2"},
        {"coth", "-csch(x)^2"},
        {"sech", "-sech(x)*tanh(x)"},
        {"csch", "-csch(x)*coth(x)"},
        {"asinh", "sqrt(x^2 + 1)^-1"},
        {"acosh", "sqrt(x^2 - 1)^-1"},
        {"atanh", "(1 - x^2)^-1"},
        {"erf", "2*sqrt(pi)^-1*exp(-x^2)"},
        {"erfc", "-2*sqrt(pi)^-1*exp(-x^2)"},
        {"erfi", "2*sqrt(pi)^-1*exp(x^2)"},
        {"Ei", "exp(x)*x^-1"},
        {"Si", "sin(x)*x^-1"},
        {"Ci", "cos(x)*x^-1"},
        {"Shi", "sinh(x)*x^-1"},
        {"Chi", "cosh(x)*x^-1"},
        {"fresnels", "sin(pi*x^2*2^-1)"},
        {"fresnelc", "cos(pi*x^2*2^-1)"},
    };
    zelk_test::Store s;
    for (const auto& [name, expected] : table) {
        SCOPED_TRACE(name);
        Atom call = s.norm(std::string(name) + "(x)");
        EXPECT_EQ(diff(s.atoms, call, "x").to_string(), s.canon(expected));
    }
}

TEST(DiffRaw, ShapesAreRaw) {
    zelk_test::Store s;
    auto raw = [&](const char* text, const char* var = "x") { return diff_raw(s.atoms, s.norm(text), var).to_string(); };
    EXPECT_EQ(raw("x^3"), "3*(x^2)*1");
    // one summand per factor, each factor differentiated once
    // one summand per factor whose derivative is not 0; equal factors share one
    EXPECT_EQ(raw("x*y*z"), "1*y*z");
    EXPECT_EQ(raw("x*y*z", "w"), "0");
    EXPECT_EQ(raw("x*sin(x)*x*y*sin(x)"), "(2*1*x*y*(sin(x))*(sin(x))) + (2*x*x*y*((cos(x))*1)*(sin(x)))");
    EXPECT_EQ(raw("2^x"), "(2^x)*(log(2))*1");
    EXPECT_EQ(raw("f(2*x)"), "Derivative(f(2*x), x)");
    EXPECT_EQ(raw("x + 5"), "0 + 1");
    // raw chains: a product is one n-ary product, a sum keeps its levels
    auto raw_chain = [&](const char* text) { return diff_raw(s.atoms, s.raw(text), "x").to_string(); };
    EXPECT_EQ(raw_chain("x*y*z"), "1*y*z");
    // the chain's levels are spliced, a product elsewhere is one factor
    EXPECT_EQ(raw_chain("(x*y)*z*(x*y)"), "(1*y*z*(x*y)) + (x*y*z*(1*y))");
    EXPECT_EQ(raw_chain("x + y + z"), "(1 + 0) + 0");
    // only the first argument of a listed function is differentiated
    EXPECT_EQ(raw_chain("sin(x, y)"), "(cos(x))*1");
}

// The product rule is one sum of n products, so the derivative of a long
// product is as shallow as the product, by any variable.
TEST(DiffRaw, LongProductsStayShallow) {
    zelk_test::Store s;
    std::string text = "x0";
    for (int i = 1; i < 600; ++i) text += "*x" + std::to_string(i);
    Atom p = s.raw(text);
    Atom d = diff_raw(s.atoms, p, "x7");
    EXPECT_EQ(d.args().size(), 600u);
    EXPECT_LE(d.depth(), 3u);
    EXPECT_EQ(diff(s.atoms, p, "y").to_string(), "0");
    Atom d7 = diff(s.atoms, p, "x7");
    EXPECT_EQ(d7.args().size(), 599u);
    EXPECT_EQ(d7, s.norm(text.substr(0, text.find("*x7")) + text.substr(text.find("*x7") + 3)));
}

// n - 1 for n = -2^63 (in x^n and Ei(n, x)) is kept exact as the sum n + (-1).
TEST(DiffRaw, MinusOneNeverOverflows) {
    zelk_test::Store s;
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    Atom x = s.atoms.var("x");
    Atom n = s.atoms.num(min);
    Atom p = s.atoms.pow(x, n);
    EXPECT_EQ(diff_raw(s.atoms, p, "x").to_string(),
              "-9223372036854775808*(x^(-9223372036854775808 + -1))*1");
    EXPECT_EQ(diff(s.atoms, p, "x").to_string(), "-9223372036854775808*(x^(-9223372036854775808 + -1))");
    Atom ei = s.atoms.fun("Ei", {n, x});
    EXPECT_EQ(diff(s.atoms, ei, "x").to_string(), "-1*(Ei(-9223372036854775808 + -1, x))");
    // the neighbour still folds
    EXPECT_EQ(diff(s.atoms, s.atoms.pow(x, s.atoms.num(min + 1)), "x").to_string(),
              "-9223372036854775807*(x^-9223372036854775808)");
}

TEST(DiffRaw, LongRawChains) {
    zelk_test::Store s;
    std::string text = "x";
    for (int i = 0; i < 100000; ++i) text += " + x^2";
    Atom d = diff(s.atoms, s.raw(text), "x");
    EXPECT_EQ(d.args().size(), 100001u);
}

}  // namespace
