// Conversions between atoms and rational functions: the raw shapes written
// back, what is refused, and the bounds on powers.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/tower/convert.hpp"

namespace {

using zelk_atom::Atom;
namespace cv = zelk_calc::tower::convert;
using cv::QPolynomial;
using cv::Rational;
using cv::RationalPolynomial;

// The raw atom written back from the conversion of `text` in [x], or "none".
std::string round_trip(zelk_test::Store& s, const char* text) {
    const Atom vars[] = {s.atoms.var("x")};
    auto r = cv::atom_to_rational_extended(s.raw(text), vars, 1);
    if (!r) return "none";
    auto a = cv::rational_to_atom(s.atoms, *r, vars);
    return a ? zelk_atom::to_string(*a) : "none";
}

TEST(TowerConvert, RawShapesWrittenBack) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"x^(-2)*(x + 1)", "(x + 1)*((x^2)^-1)"},  // denominator monic, sum first
        {"1/(x + 1)", "(x + 1)^-1"},
        {"(x + 1)/(x - 1)", "(x + 1)*((x + -1)^-1)"},
        {"x/2", "(2^-1)*x"},
        {"-3*x^2", "-3*(x^2)"},
        {"-1/2", "-1*(2^-1)"},
        {"x^0", "1"},
        {"2*x*0", "0"},
        {"x + 1", "x + 1"},
        {"(x^2 - 1)/(x + 1)", "x + -1"},  // one variable: the gcd cancels
        {"sin(x)", "none"},
        {"y*x", "none"},
        {"x^(1/2)", "none"},
        {"0*sin(x)", "none"},  // an unconvertible factor after a zero one
        {"0^(-1)", "none"},
    };
    for (const Case& c : cases) {
        zelk_test::Store s;
        EXPECT_EQ(round_trip(s, c.in), c.out) << c.in;
    }
}

// With (x, t): descending in t, then in x.
TEST(TowerConvert, TermOrderTopVariableFirst) {
    zelk_test::Store s;
    const Atom vars[] = {s.atoms.var("x"), s.atoms.var("t")};
    auto r = cv::atom_to_rational_extended(s.raw("1 + x + x^2 + t + x*t + t^2"), vars, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(zelk_atom::to_string(*cv::poly_to_atom(s.atoms, r->num, vars)), "(t^2) + (x*t) + t + (x^2) + x + 1");
}

// A function atom in the list is a variable; its arguments are not walked.
TEST(TowerConvert, ListedFunctionIsAVariable) {
    zelk_test::Store s;
    const Atom lx = s.raw("log(x)");
    const Atom vars[] = {s.atoms.var("x"), lx};
    auto r = cv::atom_to_rational_extended(s.raw("x*log(x) + 1"), vars, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->num.coeff({1, 1}), Rational(1));
    EXPECT_EQ(r->num.coeff({0, 0}), Rational(1));
    EXPECT_EQ(r->num.size(), 2U);
}

TEST(TowerConvert, WritingBack) {
    zelk_test::Store s;
    const Atom x = s.atoms.var("x");
    const Atom vars[] = {x};
    QPolynomial xp = QPolynomial::from_terms(1, {{{1}, Rational(1)}});
    QPolynomial sum = QPolynomial::from_terms(1, {{{1}, Rational(1)}, {{0}, Rational(1)}});
    QPolynomial two = QPolynomial::from_terms(1, {{{0}, Rational(2)}});
    // Stored as it is, not normalised: x over the constant 2.
    EXPECT_EQ(zelk_atom::to_string(*cv::rational_to_atom(s.atoms, RationalPolynomial{xp, two}, vars)), "x*(2^-1)");
    // A zero numerator keeps its denominator.
    EXPECT_EQ(zelk_atom::to_string(*cv::rational_to_atom(s.atoms, RationalPolynomial{QPolynomial(1), sum}, vars)),
              "0*((x + 1)^-1)");
    EXPECT_EQ(zelk_atom::to_string(*cv::poly_to_atom(s.atoms, QPolynomial(1), vars)), "0");
    // Coefficients outside 64 bits cannot be written.
    const Rational big = Rational(1LL << 62) * Rational(256);
    EXPECT_FALSE(cv::term_to_atom(s.atoms, {1}, big, vars));
    EXPECT_FALSE(cv::term_to_atom(s.atoms, {1}, Rational(1) / big, vars));
    EXPECT_FALSE(cv::rational_to_atom(s.atoms, RationalPolynomial{xp.mul_scalar(big), xp.one()}, vars));
    EXPECT_TRUE(cv::is_const_one(xp.one()));
    EXPECT_FALSE(cv::is_const_one(two));
    EXPECT_FALSE(cv::is_const_one(xp));
}

// Large powers are refused instead of built: a single exponent past the
// bound, -2^63, and repeated squaring of a many-term base past the work limit.
TEST(TowerConvert, PowersAreBounded) {
    zelk_test::Store s;
    const Atom x = s.atoms.var("x");
    const Atom vars[] = {x};
    const Atom x2p1 = s.raw("x^2 + 1");
    auto conv = [&](Atom a) { return cv::atom_to_rational_extended(a, vars, 1); };
    EXPECT_FALSE(conv(s.atoms.pow(x, s.atoms.num(std::numeric_limits<std::int64_t>::max()))));
    EXPECT_FALSE(conv(s.atoms.pow(x, s.atoms.num(std::numeric_limits<std::int64_t>::min()))));
    EXPECT_FALSE(conv(s.atoms.pow(x, s.atoms.num(100001))));
    auto at_bound = conv(s.atoms.pow(x, s.atoms.num(-100000)));
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(at_bound->den.coeff({100000}), Rational(1));

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(conv(s.atoms.pow(x2p1, s.atoms.num(100000))));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    auto p30 = conv(s.atoms.pow(x2p1, s.atoms.num(30)));
    ASSERT_TRUE(p30);
    EXPECT_EQ(p30->num.size(), 31U);
    EXPECT_EQ(p30->num.coeff({30}), Rational(155117520));  // C(30, 15)
    // The unbounded power agrees with the conversion.
    EXPECT_EQ(cv::pow_u64(*conv(x2p1), 30), *p30);
    EXPECT_EQ(cv::pow_u64(RationalPolynomial::zero(1), 0), RationalPolynomial::one(1));
}

// Products are charged by their factors' terms times their coefficients'
// words: x*x + x substituted into itself 14 times (degree 16384, shared
// subterms) is refused, 6 times converts.
TEST(TowerConvert, ProductsAreBounded) {
    zelk_test::Store s;
    const Atom vars[] = {s.atoms.var("x")};
    auto nested = [&](int k) {
        Atom a = vars[0];
        for (int i = 0; i < k; ++i) a = s.atoms.add({a, s.atoms.mul({a, a})});
        return a;
    };
    auto small = cv::atom_to_rational_extended(nested(6), vars, 1);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->num.coeff({64}), Rational(1));
    EXPECT_FALSE(cv::atom_to_rational_extended(nested(14), vars, 1));
}

// A raw chain far deeper than the C stack allows to recurse on.
TEST(TowerConvert, LongChainsWalkIteratively) {
    zelk_test::Store s;
    const Atom x = s.atoms.var("x");
    Atom a = x;
    for (int i = 0; i < 50000; ++i) a = s.atoms.add({a, x});
    const Atom vars[] = {x};
    auto r = cv::atom_to_rational_extended(a, vars, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->num.coeff({1}), Rational(50001));
}

}  // namespace

namespace {

TEST(TowerConvert, TogetherCancelsAcrossVariablesAndKernels) {
    struct Case {
        const char* in;
        const char* out;  // normalised, or "none"
    };
    const Case cases[] = {
        {"(x*y + x)/(x^2)", "(1 + y)*(x^-1)"},
        // exp(x) listed as a name: (4*x^2 + exp(x))^2 cancels
        {"(2*x^4 + exp(x)*x^2 + exp(x)^2/8)/(x*exp(x)^2/16 + exp(x)*x^3/2 + x^5)", "2*(x^-1)"},
        {"(x^2 - y^2)/(x - y)", "x + y"},
        {"sin(x)/x", "none"},  // sin(x) not listed
    };
    for (const Case& c : cases) {
        zelk_test::Store s;
        const Atom vars[] = {s.atoms.var("x"), s.atoms.var("y"), s.raw("exp(x)")};
        auto r = cv::together(s.atoms, s.raw(c.in), vars);
        EXPECT_EQ(r ? zelk_atom::to_string(s.norm(*r)) : "none", r ? s.canon(c.out) : std::string(c.out)) << c.in;
    }
}

}  // namespace
