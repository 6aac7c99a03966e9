// The blocks of linear second-order solving: coefficient reading, the
// constant-coefficient basis, undetermined coefficients, variation of
// parameters and the polynomial tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/ode/util.hpp"

namespace {

using zelk_atom::Atom;
namespace so = zelk_calc::ode::second_order;
namespace util = zelk_calc::ode::util;

// Fields are initialised in declaration order, so x must stay above y, whose initialiser uses it,
// and y above dep, which pairs y(x) with the variable name "x". The fixture derives from
// zelk_test::Store, which supplies atoms, raw and norm.
struct Ode : zelk_test::Store {
    Atom x = atoms.var("x");
    Atom y = atoms.fun("y", {x});
    util::DependentFunction dep{y, "x"};
    // Collected at every level, call arguments included.
    std::string collected(Atom a) {
        // The fold works bottom-up: each node is rebuilt from its already folded children and then
        // collected. collect_terms leaves call arguments alone, so without this step sin(x + x)
        // and sin(2*x) would print differently, and so would the exponents inside exp(...) in the
        // basis cases.
        Atom c = zelk_atom::traverse::fold<Atom>(a, [&](const zelk_atom::traverse::Node<Atom>& n) {
            return util::collect_terms(atoms, zelk_atom::traverse::rebuild(atoms, n.atom, n.kids));
        });
        return zelk_atom::to_string(c);
    }
    // Equal after collecting both sides.
    void expect_same(Atom got, const char* want) { EXPECT_EQ(collected(got), collected(raw(want))) << want; }
};

// The equation is read as a2*y'' + a1*y' + a0*y = g. That is why the term "+ x" yields g = -x and
// "- sin(x)" yields g = sin(x). Terms that are nonlinear in y or of higher order go into none of
// the four results: in the third case a2 and a1 come out 0 and only 2*y and -1 remain.
TEST(SecondOrder, ExtractCoefficients) {
    struct Case {
        const char* e;
        const char* a2;
        const char* a1;
        const char* a0;
        const char* g;
    };
    const Case cases[] = {
        {"Derivative(y(x), x, x) + 3*x*Derivative(y(x), x) - sin(x)", "1", "3*x", "0", "sin(x)"},
        {"x^2*Derivative(y(x), x, x) + Derivative(y(x), x) + k*y(x) + y(x) + x", "x^2", "1", "k + 1", "-x"},
        // u'^2, sin(u) and u''' are neither coefficients nor forcing
        {"Derivative(y(x), x)^2 + sin(y(x)) + Derivative(y(x), x, x, x) + 2*y(x) - 1", "0", "0", "2", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e);
        // A fresh fixture is made for each case, so every case builds its atoms in its own store.
        Ode s;
        auto q = so::extract_second_order_coeffs(s.atoms, s.norm(c.e), s.y, "x");
        s.expect_same(q.a2, c.a2);
        s.expect_same(q.a1, c.a1);
        s.expect_same(q.a0, c.a0);
        s.expect_same(q.g, c.g);
    }
}

// Coefficients need not be polynomials (exp(x)*y passes), but the order must be two: y''' + y is
// rejected, as are y^2, y*y' and sin(y).
TEST(SecondOrder, LinearShape) {
    struct Case {
        const char* e;
        bool linear;
    };
    const Case cases[] = {
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x) + sin(x)", true},
        {"Derivative(y(x), x, x) + y(x)^2", false},
        {"Derivative(y(x), x, x) + y(x)*Derivative(y(x), x)", false},
        {"Derivative(y(x), x, x) + sin(y(x))", false},
        {"Derivative(y(x), x, x, x) + y(x)", false},
        {"Derivative(y(x), x, x) + exp(x)*y(x)", true},
    };
    for (const Case& c : cases) {
        Ode s;
        EXPECT_EQ(so::linear_shape(s.norm(c.e), s.dep), c.linear) << c.e;
    }
}

// The result is the floor of the square root. For INT64_MAX this is 3037000499, because
// 3037000499^2 = 9223372030926249001 fits while 3037000500^2 exceeds the range.
TEST(SecondOrder, IntegerSquareRoot) {
    const std::int64_t n[] = {0, 1, 2, 3, 4, 15, 16, 17, 1000000, 9223372036854775807};
    const std::int64_t r[] = {0, 1, 1, 1, 2, 3, 4, 4, 1000, 3037000499};
    for (std::size_t i = 0; i < std::size(n); ++i) EXPECT_EQ(so::isqrt(n[i]), r[i]) << n[i];
    Ode s;
    EXPECT_EQ(zelk_atom::to_string(so::sqrt_atom(s.atoms, 9)), "3");
    // A non-square stays a symbolic power with exponent 2^-1.
    EXPECT_EQ(zelk_atom::to_string(so::sqrt_atom(s.atoms, 5)), "5^(2^-1)");
}

// The arguments a and b are the r^2 and r coefficients, and disc = b^2 - 4ac is passed ready-made.
// For example a = 1, b = -3, disc = 1 gives roots (3 ± 1)/2 = 2 and 1, hence exp(2*x) and exp(x).
// A negative disc gives real part -b/(2a) and frequency sqrt(-disc)/(2a): -16 with b = -2 gives
// exp(x) with cos(2*x) and sin(2*x).
TEST(SecondOrder, ConstantCoefficientBasis) {
    struct Case {
        const char* a;
        const char* b;
        std::int64_t disc;
        const char* y1;
        const char* y2;
    };
    const Case cases[] = {
        {"1", "-3", 1, "exp(2*x)", "exp(x)"},
        {"1", "2", 0, "exp(-x)", "x*exp(-x)"},
        {"1", "0", -4, "cos(x)", "sin(x)"},
        {"1", "0", -16, "cos(2*x)", "sin(2*x)"},
        {"1", "-2", -16, "exp(x)*cos(2*x)", "exp(x)*sin(2*x)"},
        {"1", "1", 5, "exp((-1 + 5^(1/2))/2*x)", "exp((-1 - 5^(1/2))/2*x)"},
        {"k", "0", -4, "cos((4*(2*k)^-2)^(1/2)*x)", "sin((4*(2*k)^-2)^(1/2)*x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y1);
        Ode s;
        auto basis = so::constant_coeff_basis(s.atoms, s.raw(c.a), s.raw(c.b), s.atoms.num(c.disc), s.x);
        ASSERT_TRUE(basis);
        s.expect_same(basis->first, c.y1);
        s.expect_same(basis->second, c.y2);
    }
    Ode s;
    // The discriminant must be a number atom; the symbol k is declined.
    EXPECT_FALSE(so::constant_coeff_basis(s.atoms, s.atoms.num(1), s.atoms.num(0), s.raw("k"), s.x));
    // -D of the most negative discriminant does not fit
    EXPECT_FALSE(so::constant_coeff_basis(s.atoms, s.atoms.num(1), s.atoms.num(0),
                                          s.atoms.num(std::numeric_limits<std::int64_t>::min()), s.x));
}

// The forcing g and the coefficients of a*y'' + b*y' + c*y = g are given. When the trial's
// exponent is a root of a*r^2 + b*r + c, the trial gains one factor of x per multiplicity. For y''
// - 3y' + 2y the root 2 is simple, so exp(2*x) needs x*exp(2*x). Symbolic exponents and products
// of forcing kinds are declined.
TEST(SecondOrder, UndeterminedCoefficients) {
    struct Case {
        const char* g;
        const char* a;
        const char* b;
        const char* c;
        const char* want;  // nullptr: nothing
    };
    const Case cases[] = {
        {"x^2", "1", "0", "1", "x^2 - 2"},
        {"x^2", "1", "1", "0", "x^3/3 - x^2 + 2*x"},   // raised by one power
        {"x", "1", "0", "0", "x^3/6"},                  // raised by two
        {"exp(3*x)", "1", "-3", "2", "exp(3*x)/2"},
        {"exp(2*x)", "1", "-3", "2", "x*exp(2*x)"},      // simple root
        {"exp(2*x)", "1", "-4", "4", "x^2*exp(2*x)/2"},  // double root
        {"cos(x)", "1", "0", "1", "x*sin(x)/2"},         // resonance
        {"sin(2*x)", "1", "0", "1", "-sin(2*x)/3"},
        {"cos(x)", "1", "1", "0", "-cos(x)/2 + sin(x)/2"},
        {"x + exp(x)", "1", "0", "-4", "-x/4 - exp(x)/3"},
        {"exp(2*a*x)", "1", "0", "1", nullptr},
        {"x*exp(x)", "1", "0", "1", nullptr},
        {"sin(x)*cos(x)", "1", "0", "1", nullptr},
        {"log(x)", "1", "0", "1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        Ode s;
        auto p = so::particular_solution_undetermined(s.atoms, s.raw(c.g), s.raw(c.a), s.raw(c.b), s.raw(c.c), s.x, "x");
        if (c.want == nullptr) {
            // gtest evaluates the streamed text only when the expectation fails, that is only when
            // p holds a value.
            EXPECT_FALSE(p) << zelk_atom::to_string(*p);
        } else {
            ASSERT_TRUE(p);
            s.expect_same(*p, c.want);
        }
    }
}

// The result is not compared with a fixed form. It is put back into the whole equation by
// check_explicit, so any correct particular solution passes. g is the forcing after dividing by
// the leading coefficient: x^2*y'' + ... = x^2 is passed as g = 1.
TEST(SecondOrder, VariationOfParameters) {
    struct Case {
        const char* y1;
        const char* y2;
        const char* g;
        const char* equation;
    };
    const Case cases[] = {
        // tan(x) is beyond undetermined coefficients; cos^2 + sin^2 must
        // become the Wronskian 1
        {"cos(x)", "sin(x)", "tan(x)", "Derivative(y(x), x, x) + y(x) - tan(x)"},
        {"exp(x)", "exp(-x)", "exp(x)", "Derivative(y(x), x, x) - y(x) - exp(x)"},
        {"x", "x^-1", "1", "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x) - x^2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        Ode s;
        auto p = so::variation_of_parameters(s.atoms, s.norm(c.y1), s.norm(c.y2), s.norm(c.g), "x");
        ASSERT_TRUE(p);
        EXPECT_TRUE(zelk_calc::ode::solution_check::check_explicit(s.atoms, s.norm(c.equation), s.dep, *p))
            << zelk_atom::to_string(*p);
    }
    // a Wronskian of 0: dependent functions
    Ode s;
    // The Wronskian exp(x)*2*exp(x) - 2*exp(x)*exp(x) is 0, so no solution is built.
    EXPECT_FALSE(so::variation_of_parameters(s.atoms, s.raw("exp(x)"), s.raw("2*exp(x)"), s.raw("x"), "x"));
}

// Symbols other than x, sin(a), and y' count as constants. For non-polynomials the reported degree
// still varies: -1 for x^(-1), and 0 for x^n and sin(x).
TEST(SecondOrder, PolynomialTests) {
    struct Case {
        const char* a;
        bool poly;
        std::int64_t degree;
    };
    const Case cases[] = {
        {"x^(-1)", false, -1},
        {"x^n", false, 0},
        {"sin(a)*x^2", true, 2},
        {"3*x^4 + x*y + 1", true, 4},
        {"(x^2 + 1)^3", true, 6},
        {"sin(x)", false, 0},
        {"Derivative(y(x), x)", true, 0},
        {"z", true, 0},
    };
    for (const Case& c : cases) {
        Ode s;
        // (x^2 + 1)^3 reports degree 6, so the degree of a power is multiplied by its integer
        // exponent.
        EXPECT_EQ(so::is_polynomial_in(s.raw(c.a), "x"), c.poly) << c.a;
        EXPECT_EQ(so::polynomial_degree(s.raw(c.a), "x"), c.degree) << c.a;
    }
}

}  // namespace
