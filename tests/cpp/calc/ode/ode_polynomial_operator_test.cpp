// Reading a linear equation of any order and recognising a Cauchy-Euler
// equation in a shifted variable.
#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/ode/polynomial_operator.hpp"

namespace {

using zelk_atom::Atom;
namespace po = zelk_calc::ode::polynomial_operator;
namespace util = zelk_calc::ode::util;

struct Operator : zelk_test::Store {
    Atom x = atoms.var("x");
    Atom y = atoms.fun("y", {x});
    util::DependentFunction dep{y, "x"};
};

TEST(PolynomialOperator, ReadsEveryOrderOrDeclines) {
    Operator t;
    const char* e = "Derivative(y(x), x, x, x) + x*Derivative(y(x), x) + 2*x*Derivative(y(x), x) - y(x) - sin(x)";
    auto r = po::read_linear(t.atoms, t.norm(e), t.dep);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->a.size(), 4u);
    EXPECT_EQ(zelk_atom::to_string(r->a[3]), "1");
    EXPECT_EQ(zelk_atom::to_string(r->a[2]), "0");
    EXPECT_EQ(zelk_atom::to_string(r->a[1]), "3*x");
    EXPECT_EQ(zelk_atom::to_string(r->a[0]), "-1");
    // y*y', y^2 and sin(y) are not linear; an equation without a derivative has no order
    for (const char* bad : {"Derivative(y(x), x, x) + y(x)*Derivative(y(x), x)", "Derivative(y(x), x) + y(x)^2",
                          "Derivative(y(x), x) + sin(y(x))", "y(x) - x"})
        EXPECT_FALSE(po::read_linear(t.atoms, t.norm(bad), t.dep)) << bad;
}

TEST(PolynomialOperator, EulerShapeFindsTheShiftAndClearsDenominators) {
    Operator t;
    struct Case {
        const char* e;
        bool shifted;
    };
    const Case cases[] = {
        {"(x + 1)^2*Derivative(y(x), x, x) + (x + 1)*Derivative(y(x), x) - y(x)", true},
        {"(2*x + 3)^2*Derivative(y(x), x, x) - 4*y(x)", true},
        {"(x - 2)^3*Derivative(y(x), x, x, x) + 5*(x - 2)*Derivative(y(x), x) + y(x) - x", true},
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)", true},  // no shift
        // powers (x + s)^-k cleared first, of one base only
        {"Derivative(y(x), x, x) + Derivative(y(x), x)/(x + 1) - y(x)/(x + 1)^2", true},
        {"Derivative(y(x), x, x, x) + 3*Derivative(y(x), x, x)/x + 2*y(x)/x^3", true},
        {"Derivative(y(x), x, x) + Derivative(y(x), x)/x - y(x)/(x + 1)^2", false},
        {"(x + 1)^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)", false},
        {"(x + 1)*(x + 2)*Derivative(y(x), x, x) - y(x)", false},
        {"(x + 1)^2*Derivative(y(x), x, x) + k*(x + 1)*Derivative(y(x), x) - y(x)", false},  // symbolic
    };
    for (const Case& c : cases) EXPECT_EQ(po::shifted_euler(t.atoms, t.norm(c.e), t.dep), c.shifted) << c.e;
    const char* e = "(2*x + 3)^2*Derivative(y(x), x, x) + 6*(2*x + 3)*Derivative(y(x), x)";
    auto r = po::read_linear(t.atoms, t.norm(e), t.dep);
    ASSERT_TRUE(r);
    auto shape = po::euler_shape(t.atoms, *r, "x");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->s.to_string(), "3/2");
    ASSERT_EQ(shape->c.size(), 3u);
    EXPECT_EQ(shape->c[2].to_string(), "4");
    EXPECT_EQ(shape->c[1].to_string(), "12");
    EXPECT_EQ(shape->c[0].to_string(), "0");
}

TEST(PolynomialOperator, PolynomialSolutionsByTheKernel) {
    Operator t;
    struct Case {
        const char* e;
        const char* want;  // up to a rational factor; "" for none
    };
    const Case cases[] = {
        {"(1 - x^2)*Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 6*y(x)", "-1 + (3*(x^2))"},
        {"x*Derivative(y(x), x, x) - (x + 2)*Derivative(y(x), x) + 2*y(x)", "2 + (2*x) + (x^2)"},
        {"Derivative(y(x), x, x) + y(x)", ""},
        {"Derivative(y(x), x, x) - x*y(x)", ""},  // Airy: no polynomial solution
        {"Derivative(y(x), x, x) + y(x) - 1", ""},  // forcing: not homogeneous
        // the degree is a root of the top coefficient's polynomial: 2n = 16
        // for Hermite's equation, n = 3 for Laguerre's; none for Bessel's
        {"Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 16*y(x)",
         "420 + (-3360*(x^2)) + (-896*(x^6)) + (64*(x^8)) + (3360*(x^4))"},
        {"x*Derivative(y(x), x, x) + (1 - x)*Derivative(y(x), x) + 3*y(x)", "-6 + (-9*(x^2)) + (18*x) + (x^3)"},
        {"Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 18*y(x)", ""},  // degree 9, past the cap
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 9/4)*y(x)", ""},
    };
    for (const Case& c : cases) {
        auto p = po::polynomial_solution(t.atoms, t.norm(c.e), t.dep);
        EXPECT_EQ(p ? zelk_atom::to_string(*p) : "", c.want) << c.e;
    }
}

}  // namespace
