// The Risch differential equation y' + f*y = g: the level-0 solver for
// polynomials in x, and the split by powers of an exponential or a
// logarithm above it.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "calc/integral/rde.hpp"
#include "calc/integral/risch.hpp"
#include "../tower/tower_fixture.hpp"

namespace {

using zelk_test::TowerText;
namespace rde = zelk_calc::integral::rde;
namespace risch = zelk_calc::integral::risch;
using zelk_calc::tower::elem::KElem;

// The tower of `gen` over x, its elements written in [x, gen].
struct OneGen {
    TowerText t;
    risch::Tower tower;
    explicit OneGen(const char* gen) : t({"x", gen}) {
        auto b = risch::build_tower(t.s.atoms, t.s.norm(gen), t.vars[0]);
        EXPECT_TRUE(b.has_value()) << gen;
        if (b) tower = *b;
    }
    // "none", "ok" when y has the value of `want`, else y.
    std::string solve(const char* f, const char* g, const char* want = "0") {
        std::optional<KElem> y = rde::rde_solve(tower.gens, 1, t.el(f), t.el(g));
        if (!y) return "none";
        return y->eq_cross(t.el(want)) ? "ok" : t.value(*y);
    }
};

TEST(Rde, LevelZero) {
    TowerText t({"x"});
    const struct {
        const char *f, *g, *y;
    } cases[] = {
        {"1", "x", "x - 1"},
        {"0", "3*x^2", "x^3"},
        {"x", "x^2 + 1", "x"},
        {"2", "0", "0"},
        {"1/2", "x^2", "2*x^2 - 8*x + 16"},
        {"x", "1", "none"},       // deg g < deg f
        {"x^2", "x^3", "none"},   // y = x leaves -1
        {"1/x", "1", "none"},     // f is no polynomial
        {"1", "1/(x + 1)", "none"},
    };
    for (const auto& c : cases) {
        std::optional<KElem> y = rde::base_rde_kelem(t.el(c.f), t.el(c.g));
        EXPECT_EQ(y ? t.value(*y) : "none", std::string(c.y) == "none" ? "none" : t.canon(c.y)) << c.f << ", " << c.g;
    }
    // x^2/x converts once reduced; stored as it is, it does not.
    EXPECT_TRUE(rde::kelem_to_dpoly(KElem::reduced(t.poly("x^2"), t.poly("x"))).has_value());
    EXPECT_FALSE(rde::kelem_to_dpoly(t.frac("x^2", "x")).has_value());
    EXPECT_FALSE(rde::kelem_to_dpoly(t.frac("x^2 - 1", "x - 1")).has_value());
    EXPECT_EQ(rde::kelem_to_dpoly(t.frac("2*x", "4"))->coeffs, (std::vector<rde::Rational>{0, rde::Rational(1, 2)}));
}

// y' + y = x^n has y with coefficients n!/k!: words of order n^2 log n.
// Those words are the work, so a large n ends in the work limit before its
// coefficients fill memory.
TEST(Rde, LevelZeroChargesTheCoefficientsItGrows) {
    TowerText t({"x"});
    zelk_calc::tower::elem::TOWER_WORK = 0;
    EXPECT_THROW((void)rde::base_rde_kelem(t.el("1"), t.el("x^5000")), zelk_calc::tower::elem::TowerWorkExceeded);
    zelk_calc::tower::elem::TOWER_WORK = 0;
    EXPECT_TRUE(rde::base_rde_kelem(t.el("1"), t.el("x^40")).has_value());
    zelk_calc::tower::elem::TOWER_WORK = 0;
}

TEST(Rde, OverAnExponential) {
    OneGen e("exp(x)");
    const std::string none = "none";
    EXPECT_EQ(e.solve("0", "exp(x)", "exp(x)"), "ok");
    EXPECT_EQ(e.solve("0", "x*exp(x)", "(x - 1)*exp(x)"), "ok");
    EXPECT_EQ(e.solve("1", "x*exp(x)^2 + 1", "(x/3 - 1/9)*exp(x)^2 + 1"), "ok");
    EXPECT_EQ(e.solve("exp(x)", "x"), none);          // f holds the generator
    EXPECT_EQ(e.solve("exp(x)", "0", "0"), "ok");  // g = 0 is not looked at further
    EXPECT_EQ(e.solve("0", "1/(exp(x) + 1)"), none);   // every coefficient keeps the denominator

    // E = t'/t keeps t when u' is not a polynomial: the powers of t fail,
    // a g free of t is solved below with f unchanged.
    OneGen r("exp(1/(x + 1))");
    EXPECT_EQ(r.solve("0", "exp(1/(x + 1))"), none);
    EXPECT_EQ(r.solve("1", "x", "x - 1"), "ok");
}

TEST(Rde, OverALogarithm) {
    OneGen l("log(x)");
    // y1' = 1 gives x; y0' = 0 - 1*x*(1/x) gives -x.
    EXPECT_EQ(l.solve("0", "log(x)", "x*log(x) - x"), "ok");
    EXPECT_EQ(l.solve("1", "x*log(x) + (x - 1)/x", "(x - 1)*log(x)"), "ok");  // the 1/x cancel
    EXPECT_EQ(l.solve("1", "x*log(x) + 1"), "none");  // the t^0 equation is y' + y = 1/x
    EXPECT_EQ(l.solve("0", "log(x)/x"), "none");  // 1/x is no polynomial
}

}  // namespace
