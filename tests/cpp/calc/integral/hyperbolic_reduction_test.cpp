// The hyperbolic reduction stage: its closed forms (differentiated back),
// its declines, the pieces it reads integrands with, and its check with
// the debug line.
#include "calc/integral/hyperbolic_reduction.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"

namespace {

namespace hr = zelk_calc::integral::hyperbolic_reduction;
using zelk_atom::Atom;
using zelk_atom::Symbol;

const Symbol kX = Symbol::intern("x");

// Sets (or clears) ZELK_HYP_DEBUG for one scope.
struct DebugVar {
    explicit DebugVar(const char* value) {
        if (value) {
            setenv("ZELK_HYP_DEBUG", value, 1);
        } else {
            unsetenv("ZELK_HYP_DEBUG");
        }
    }
    ~DebugVar() { unsetenv("ZELK_HYP_DEBUG"); }
};

const zelk_test::IntegrandCase kSolved[] = {
    {"1/(2 + sinh(x))", "", 0.3, 1.7},
    {"3/(2 + sinh(2*x + 1))", "", -0.2, 0.9},
    {"1/(5 + 3*cosh(x))", "", 0.4, 2.1},
    {"sinh(2)/(3 + cosh(x))", "", 0.5, 1.5},  // sinh(2) is no site of x: cosh decides
    {"1/(2 + 2*y*sinh(x))", "", 0.6, 1.2},    // a parameter in the coefficient
    {"1/(a + sinh(x))", "", 0.6, 1.2},
    {"5*(3 + 2*sinh(x/3))^(-1)", "", 0.6, 1.2},
};

TEST(HyperbolicReduction, ClosedFormsDifferentiateBack) {
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        kSolved, [](zelk_test::Store& s, Atom f) { return hr::integrate_hyperbolic_reduction(s.atoms, f, kX); },
        [](zelk_test::Store&, Atom, Atom) { return true; });
}

TEST(HyperbolicReduction, PerfectSquareDiscriminantHasNoRoot) {
    zelk_test::Store s;
    auto r = hr::integrate_hyperbolic_reduction(s.atoms, s.norm("1/(5 + 3*cosh(x))"), kX);
    ASSERT_TRUE(r);
    // D = 16: r = 4, and (a + b)/(a - b) = 4 has the root 2.
    EXPECT_EQ(r->to_string().find("^(1/2)"), std::string::npos) << r->to_string();
    EXPECT_EQ(r->to_string().find("sqrt"), std::string::npos) << r->to_string();
}

TEST(HyperbolicReduction, Declines) {
    DebugVar debug("");
    for (const char* f : {
             "1/(1 + cosh(x))",             // D = 0
             "1/(1 + 2*cosh(x))",           // D = -3: no usable point (used to pass unchecked)
             "1/(2 + sinh(x) + cosh(x))",   // companion term
             "sinh(x)/(2 + sinh(x))",       // numerator of x
             "1/sinh(x)",                   // not a sum
             "1/(2 + sinh(x))^2",           // exponent 2
             "1/(2 + tanh(x))",             // head not reduced
             "1/(2 + sinh(x^2))",           // argument not linear
             "1/(2 + sinh(x) + sinh(2*x))", // two arguments of one head
             "t/(u + sinh(x))",             // no fresh name
             "7",
         }) {
        SCOPED_TRACE(f);
        zelk_test::Store s;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(hr::integrate_hyperbolic_reduction(s.atoms, s.norm(f), kX));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(HyperbolicReduction, SitesInTreeOrderWithInheritedExponents) {
    zelk_test::Store s;
    std::vector<hr::Site> sites;
    hr::collect_sites_into(s.raw("sinh(x)^3*cosh(2*x)^(-2)*exp(tanh(sinh(x)))*sech(x, 1)^4 + csch(x)^y"), 1, sites);
    struct Want {
        const char* head;
        const char* arg;
        std::int64_t e;
    };
    const Want want[] = {{"sinh", "x", 3}, {"cosh", "2*x", -2}, {"tanh", "sinh(x)", 1}, {"csch", "x", 1}};
    ASSERT_EQ(sites.size(), std::size(want));
    for (std::size_t i = 0; i < sites.size(); ++i) {
        EXPECT_EQ(sites[i].head.name(), want[i].head);
        EXPECT_EQ(sites[i].arg, s.raw(want[i].arg));
        EXPECT_EQ(sites[i].exponent, want[i].e);
    }
    EXPECT_TRUE(hr::Hyper::from_name("csch"));
    EXPECT_EQ(hr::Hyper::from_name("cosh")->code, hr::Hyper::Cosh);
    EXPECT_FALSE(hr::Hyper::from_name("sinhx"));
    EXPECT_FALSE(hr::Hyper::from_name("asinh"));
}

TEST(HyperbolicReduction, DenominatorSplit) {
    zelk_test::Store s;
    const Symbol sinh = Symbol::intern("sinh"), cosh = Symbol::intern("cosh");
    const Atom u = s.norm("x");
    auto split = hr::split_denom_base(s.atoms, s.norm("2 + 2*y*sinh(x) + 3 + cosh(x)*c"), kX, u, sinh, cosh);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->a, s.norm("5"));
    EXPECT_EQ(split->b, s.norm("2*y"));
    EXPECT_EQ(split->c, s.norm("c"));
    for (const char* bad : {"2 + x*sinh(x)", "2 + sinh(2*x)", "2 + sin(x)", "2 + 3", "sinh(x)", "2 + sinh(x)*sinh(x)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hr::split_denom_base(s.atoms, s.norm(bad), kX, u, sinh, cosh));
    }
}

TEST(HyperbolicReduction, RootIsExactOnlyForPerfectSquares) {
    zelk_test::Store s;
    EXPECT_EQ(hr::root(s.atoms, s.atoms.num(16)), s.atoms.num(4));
    EXPECT_EQ(hr::root(s.atoms, s.atoms.num(0)), s.atoms.num(0));
    EXPECT_EQ(s.norm(hr::root(s.atoms, s.atoms.num(5))), s.norm("5^(1/2)"));
    EXPECT_EQ(s.norm(hr::root(s.atoms, s.atoms.num(-4))), s.norm("(-4)^(1/2)"));
    EXPECT_EQ(s.norm(hr::sq(s.atoms, s.raw("y + 1"))), s.norm("(y + 1)^2"));
}

TEST(HyperbolicReduction, CheckWritesOneDebugLinePerRejection) {
    zelk_test::Store s;
    const Atom f = s.norm("x"), wrong = s.norm("x^2");
    {
        DebugVar debug("");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(hr::verify(s.atoms, f, wrong, kX));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[hyp] verify REJECT at x=0.3: diff=0.6 integrand=0.3 cand=" + wrong.to_string() + "\n");
    }
    {
        DebugVar debug(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(hr::verify(s.atoms, f, wrong, kX));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_TRUE(hr::verify(s.atoms, f, s.norm("x^2/2 + 5"), kX));
}

// The variable shadows the fixed value of its name, and other names get
// parameter values: a wrong candidate cannot pass by meeting f at one point.
TEST(HyperbolicReduction, CheckUsesThreeDistinctPoints) {
    zelk_test::Store s;
    const Symbol a = Symbol::intern("a");
    // With a fixed at 2 every point would compare 2 with 2.
    EXPECT_FALSE(hr::verify(s.atoms, s.norm("a"), s.norm("2*a"), a));
    EXPECT_TRUE(hr::verify(s.atoms, s.norm("a"), s.norm("a^2/2"), a));
    const Atom f = s.norm("1/(3 + sinh(a))");
    auto r = hr::integrate_hyperbolic_reduction(s.atoms, f, a);
    ASSERT_TRUE(r);
    zelk_test::expect_antiderivative(s.atoms, f, *r, "a", {0.4, 1.6});
    // z has no fixed value: 0.7 makes z*x^2/2 a candidate with a value.
    EXPECT_TRUE(hr::verify(s.atoms, s.norm("z*x"), s.norm("z*x^2/2"), kX));
    EXPECT_FALSE(hr::verify(s.atoms, s.norm("z*x"), s.norm("z*x^2"), kX));
    // Fewer than two usable points reject.
    EXPECT_FALSE(hr::verify(s.atoms, s.norm("sqrt(-1 - x)"), s.norm("x"), kX));
    EXPECT_FALSE(hr::verify(s.atoms, s.norm("x"), s.norm("Integral(x, x)"), kX));
}

TEST(HyperbolicReduction, RealEvaluatorTable) {
    zelk_test::Store s;
    const hr::Env env = {{kX, 0.5}, {kX, 9.0}};
    struct Case {
        const char* text;
        double want;
    };
    const Case cases[] = {
        {"log(-x)", std::log(0.5)},
        {"acoth(x)", 0.5 * std::log(3.0)},   // |v| < 1 reads acoth(1/v)
        {"atanh(x)", std::atanh(0.5)},
        {"csch(x)*sech(x)*coth(x)", 1 / (std::sinh(0.5) * std::cosh(0.5) * std::tanh(0.5))},
        {"sin(x, 7)", std::sin(0.5)},  // further arguments ignored
        {"x^(1/2)", std::sqrt(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = hr::eval_f64(s.raw(c.text), env);
        ASSERT_TRUE(v);
        EXPECT_NEAR(*v, c.want, 1e-14);
    }
    EXPECT_FALSE(hr::eval_f64(s.raw("asin(x)"), env));
    EXPECT_FALSE(hr::eval_f64(s.raw("y"), env));
    EXPECT_TRUE(std::isnan(*hr::eval_f64(s.raw("sqrt(-x)"), env)));
}

}  // namespace
