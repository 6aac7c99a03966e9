// The Risch stage: which generators a tower admits, one level's parts,
// Hermite reduction in K[t], the diagnostic line, the nesting counter, the
// stage's answers, and the pieces of the trigonometric-to-exponential pass.
#include <cmath>
#include <complex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/integral/budgets.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/risch.hpp"
#include "calc/integral/trig.hpp"
#include "calc/tower/build.hpp"
#include "../tower/tower_fixture.hpp"

namespace {

using zelk_atom::Atom;
using zelk_test::TowerText;
namespace risch = zelk_calc::integral::risch;
namespace trig = zelk_calc::integral::trig;
namespace kernel_subst = zelk_calc::integral::kernel_subst;
namespace tb = zelk_calc::tower::build;
using zelk_calc::tower::elem::KElem;
using zelk_calc::tower::elem::KPoly;
using zelk_calc::tower::elem::KRat;

// The generator atoms of the tower of raw `f`, or "refused".
std::string tower_of(const char* f) {
    zelk_test::Store s;
    auto t = risch::build_tower(s.atoms, s.raw(f), s.atoms.var("x"));
    if (!t) return "refused";
    std::string out;
    for (const auto& g : t->gens) out += (out.empty() ? "" : ", ") + zelk_atom::to_string(g.atom);
    return out;
}

TEST(RischTower, AdmissionInBothOrders) {
    const struct {
        const char *f, *gens;
    } cases[] = {
        {"x^2 + 1", ""},
        {"log(x) + exp(x)", "log(x), exp(x)"},
        {"log(log(x))", "refused"},  // the argument is an earlier generator
        {"exp(exp(x))", "refused"},
        {"log(exp(x))", "refused"},
        {"log(1 + log(x))", "log(x), log(1 + (log(x)))"},
        {"log(2*x) + log(x)", "refused"},
        {"log(x) + log(2*x)", "refused"},
        {"log(x^2) + log(x)", "refused"},
        {"log(x) + log(x^2)", "refused"},
        {"log(x^-3) + log(x)", "refused"},
        {"log(x) + log(x^-3)", "refused"},
        {"log(x) + log(x^-1)", "log(x), log(x^-1)"},  // only an earlier x^-1 refuses
        {"log(x^-1) + log(x)", "refused"},
        {"log(x^-1) + log(3*x)", "refused"},
        {"log(x) + log(x + 1)", "log(x), log(x + 1)"},
        {"exp(x) + exp(x + 1)", "refused"},
        {"exp(x + 1) + exp(x)", "exp(x + 1), exp(x)"},  // only the later shift is refused
        {"exp(x) + exp(1 + x)", "refused"},
        {"exp(-1*x) + exp(x)", "refused"},
        {"exp(x) + exp(-1*x)", "refused"},
        {"exp(x) + exp(-1*x + 2)", "refused"},
        {"exp(x) + exp(2*x)", "exp(x), exp(2*x)"},
        {"exp(3)*x", "refused"},  // constant arguments
        {"log(2)*x", "refused"},
        {"sin(x)", "refused"},
        {"log(x, 2)", "refused"},
        {"exp(y)", "refused"},  // admitted, but its argument does not convert over [x]
    };
    for (const auto& c : cases) EXPECT_EQ(tower_of(c.f), c.gens) << c.f;
}

TEST(RischTower, GeneratorDerivatives) {
    TowerText t({"x", "log(x^2 + 1)", "exp(x*log(x^2 + 1))"});
    auto tower = risch::build_tower(t.s.atoms, t.vars[2], t.vars[0]);
    ASSERT_TRUE(tower.has_value());
    ASSERT_EQ(tower->gens.size(), 2u);
    EXPECT_TRUE(tower->gens[0].deriv.eq_cross(t.el("2*x/(x^2 + 1)")));
    EXPECT_TRUE(tower->gens[1].deriv.eq_cross(
        t.el("(log(x^2 + 1) + 2*x^2/(x^2 + 1))*exp(x*log(x^2 + 1))")));
    // An argument over a symbol that is not x does not convert: no tower.
    zelk_test::Store s;
    EXPECT_FALSE(risch::build_tower(s.atoms, s.raw("exp(y)"), s.atoms.var("x")).has_value() &&
                 risch::risch_integrate(s.atoms, s.norm("exp(y)*x"), "x").has_value());
}

// One level of the tower of `gen`, integrands written in [x, gen].
struct Level {
    TowerText t;
    risch::Tower tower;
    explicit Level(const char* gen) : t({"x", gen}) {
        auto b = risch::build_tower(t.s.atoms, t.s.norm(gen), t.vars[0]);
        EXPECT_TRUE(b.has_value());
        if (b) tower = *b;
    }
    KRat frac(const char* f) {
        KElem e = t.el(f);
        return KRat::make(KPoly::from_sparse(e.num, 1), KPoly::from_sparse(e.den, 1));
    }
    std::optional<risch::LevelResult> run(const char* f) { return risch::integrate_level(t.s.atoms, tower, 1, frac(f)); }
};

TEST(RischLevel, LogarithmLevel) {
    Level l("log(x)");
    auto r = l.run("log(x)");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->poly.kelem().eq_cross(l.t.el("x*log(x) - x")));
    EXPECT_TRUE(r->logs.empty() && r->residuals.empty() && r->rational.num.is_zero());

    r = l.run("log(x)/x");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->poly.kelem().eq_cross(l.t.el("log(x)^2/2")));

    // A = 1*D1': the logarithmic part, its argument the generator.
    r = l.run("1/(x*log(x))");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->logs.size(), 1u);
    EXPECT_TRUE(r->logs[0].first.is_one());
    EXPECT_TRUE(r->logs[0].second.eq_cross(l.t.el("log(x)")));

    // c = x is no rational constant: a residual.
    r = l.run("1/log(x)");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->residuals.size(), 1u);
    EXPECT_EQ(zelk_atom::to_string(r->residuals[0]), "Integral(1*((log(x))^-1), x)");

    // Hermite reduction: 1/(x log(x)^2) = (-1/log(x))'.
    r = l.run("1/(x*log(x)^2)");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->rational.kelem().eq_cross(l.t.el("-1/log(x)")));
    EXPECT_TRUE(r->logs.empty() && r->residuals.empty());
}

TEST(RischLevel, FailedPolynomialPartIsSilentUntraced) {
    Level l("log(x)");
    // At k = 0 the integral of 1/x - 1 holds log(x) itself.
    testing::internal::CaptureStderr();
    auto r = l.run("log(x) + 1/x");
    // The line belongs to the trace (tests run with it off).
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(r.has_value());
}

TEST(RischLevel, ExponentialLevel) {
    Level e("exp(x)");
    auto r = e.run("exp(x)");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->poly.kelem().eq_cross(e.t.el("exp(x)")));
    EXPECT_TRUE(r->elem.is_zero());  // no constant term
    r = e.run("x*exp(x)");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->poly.kelem().eq_cross(e.t.el("(x - 1)*exp(x)")));
    r = e.run("exp(x)^2 + x");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->poly.kelem().eq_cross(e.t.el("exp(x)^2/2")));
    EXPECT_TRUE(r->elem.eq_cross(e.t.el("x^2/2")));

    // t/(t + 1) = 1 - 1/(t + 1): -1 is no multiple of (t + 1)' = t.
    r = e.run("exp(x)/(exp(x) + 1)");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->elem.eq_cross(e.t.el("x")));
    ASSERT_EQ(r->residuals.size(), 1u);

    // Level 0: a polynomial in x gives only the polynomial part.
    zelk_test::Store s;
    risch::Tower bare{s.atoms.var("x"), {}, {s.atoms.var("x")}};
    auto p = risch::integrate_level(s.atoms, bare, 0, KRat::make(risch::dpoly_to_kpoly(std::vector<risch::Rational>{1, 2}, 1), KPoly::constant(KElem::one(1), 0)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->poly.len(), 3u);  // x + x^2
    EXPECT_TRUE(p->logs.empty() && p->residuals.empty() && p->rational.num.is_zero());
}

// A/D = (rational)' + a/d through the tower's derivation.
void expect_hermite_identity(Level& l, const char* f) {
    const KRat fr = l.frac(f);
    auto [q, r] = fr.num.div_rem(fr.den);
    auto h = risch::hermite_tower(l.tower, 1, r, fr.den);
    ASSERT_TRUE(h) << f;
    const KElem lhs = KRat::make(r, fr.den).kelem();
    const KElem rest = KRat::make(h->a, h->d).kelem();
    const KElem dr = tb::tower_diff(h->rational.kelem(), l.tower.gens, 1);
    EXPECT_TRUE(lhs.eq_cross(dr.add(rest))) << f;
    EXPECT_FALSE(h->rational.num.is_zero()) << f;
}

TEST(RischLevel, HermiteReductionOverBothKinds) {
    Level l("log(x)");
    expect_hermite_identity(l, "1/(x*log(x)^2)");
    expect_hermite_identity(l, "(x + log(x))/(log(x) + 1)^3");
    Level e("exp(x)");
    expect_hermite_identity(e, "1/(exp(x) + 1)^2");
    expect_hermite_identity(e, "x/((exp(x) + x)^2*(exp(x) - 1))");
    // t^2 over t = exp(x): t shares a factor with its derivative, so the
    // reduction does not apply (it would lose the integrand).
    const KRat f = e.frac("x/exp(x)^2");
    EXPECT_FALSE(risch::hermite_tower(e.tower, 1, f.num, f.den).has_value());
    EXPECT_FALSE(e.run("x/exp(x)^2").has_value());
}

TEST(Risch, StageResultsAndDeclines) {
    zelk_test::Store s;
    const struct {
        const char *f, *r;
    } cases[] = {
        {"x*exp(x)", "(x - 1)*exp(x)"},
        {"log(x)", "x*log(x) - x"},
        {"1/(x*log(x))", "log(log(x))"},
        {"1/log(x)", "Integral(log(x)^-1, x)"},
        {"x^2 + 1/x", "x^3/3 + log(x)"},  // no generator: level 0
        {"exp(x)/(1 + exp(x))^2", "-1/(1 + exp(x))"},
        {"sin(x)", "none"},
        {"x^(1/2)", "none"},
        {"exp(x)*y", "none"},  // y converts over no tower
        {"x/exp(x)^2", "none"},
    };
    for (const auto& c : cases) {
        auto r = risch::risch_integrate(s.atoms, s.norm(c.f), "x");
        const std::string want = std::string(c.r) == "none" ? "none" : s.canon(c.r);
        EXPECT_EQ(r ? zelk_atom::to_string(*r) : "none", want) << c.f;
    }
}

TEST(Risch, NestingCounter) {
    zelk_test::Store s;
    const Atom f = s.norm("x*exp(x)");
    risch::RISCH_DEPTH = 16;  // the seventeenth call
    EXPECT_FALSE(risch::risch_integrate(s.atoms, f, "x").has_value());
    EXPECT_EQ(risch::RISCH_DEPTH, 16u);
    risch::RISCH_DEPTH = 15;
    EXPECT_TRUE(risch::risch_integrate(s.atoms, f, "x").has_value());
    EXPECT_EQ(risch::RISCH_DEPTH, 15u);
    EXPECT_FALSE(risch::risch_integrate(s.atoms, s.norm("sin(x)"), "x").has_value());
    EXPECT_EQ(risch::RISCH_DEPTH, 15u);
    risch::RISCH_DEPTH = 0;
}

// The elements are never gcd-reduced, so a remainder sequence can swell:
// past the work limit the stage declines. The outermost call resets the
// count; a nested one (here: the counter at 1) goes on with it.
TEST(Risch, WorkLimitDeclines) {
    namespace el = zelk_calc::tower::elem;
    zelk_test::Store s;
    const Atom f = s.norm("x*exp(x)");
    risch::RISCH_DEPTH = 1;
    el::TOWER_WORK = el::kTowerWorkLimit - 1;
    EXPECT_FALSE(risch::risch_integrate(s.atoms, f, "x").has_value());
    EXPECT_EQ(risch::RISCH_DEPTH, 1u);
    risch::RISCH_DEPTH = 0;
    EXPECT_TRUE(risch::risch_integrate(s.atoms, f, "x").has_value());
    EXPECT_LT(el::TOWER_WORK, el::kTowerWorkLimit);
}

TEST(RischTrig, GateAndRewrite) {
    zelk_test::Store s;
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern("x");
    const struct {
        const char* f;
        bool pass;
    } gate[] = {
        {"sin(x)", true},        {"cos(x)*exp(x)", true}, {"sin(y + 1)", true},      {"tan(2*x)", true},
        {"exp(sin(2*x))", true}, {"sin(2*x)", true},      {"cos(x + 1)", true},      {"sin(y)", false},
        {"sin(2*x)*exp(x)", true}, {"x + sin(x)^2", true}, {"sin(x/2 - 1)", true},  {"sin(x^2)", false},
        {"sin(y*x)", false},
    };
    for (const auto& c : gate) EXPECT_EQ(trig::trig_args_numeric(s.atoms, s.raw(c.f), x), c.pass) << c.f;

    bool changed = false;
    const Atom g = trig::rewrite(s.atoms, s.raw("cos(x)*exp(x)"), changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(zelk_atom::to_string(g), zelk_atom::to_string(s.raw("(exp(I*x) + exp(I*x)^-1)*2^-1*exp(x)")));
    changed = false;
    const Atom inner = trig::rewrite(s.atoms, s.raw("tan(sin(x))"), changed);
    EXPECT_EQ(zelk_atom::to_string(inner).find("sin"), std::string::npos) << inner;
    changed = false;
    (void)trig::rewrite(s.atoms, s.raw("exp(x)*log(x)"), changed);
    EXPECT_FALSE(changed);
    // The stage is skipped for the user's own I and for nothing to rewrite.
    EXPECT_FALSE(trig::rewrite_for_stage(s.atoms, s.norm("I*sin(x)"), x).has_value());
    EXPECT_FALSE(trig::rewrite_for_stage(s.atoms, s.norm("x*exp(x)"), x).has_value());
    // The Risch stage declines a rewritten integrand (the constant I is not carried).
    auto r = trig::rewrite_for_stage(s.atoms, s.norm("cos(x)*exp(x)"), x);
    ASSERT_TRUE(r);
    EXPECT_FALSE(trig::integrate_rewritten(s.atoms, *r, x).has_value());
}

// With the integrand it came from, the stage carries I as a constant of the
// tower: trigonometric integrands with an exponential factor close in real
// form, checked by differentiation at random points.
TEST(RischTrig, UnitConstantClosesInRealForm) {
    zelk_test::Store s;
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern("x");
    std::mt19937 gen(73);
    std::uniform_real_distribution<double> at(-3.0, 3.0);
    for (const char* text :
         {"exp(x)*sin(x)", "exp(x)*cos(x)", "x*exp(x)*cos(x)", "exp(2*x)*cos(x)*x", "sin(x)*cos(x)*exp(x)",
          "exp(-x)*sin(x)", "x^2*exp(x)*sin(x)", "exp(x)*sin(x)^2",
          // other slopes and phases, several frequencies (Laurent levels
          // under Laurent levels), powers whose rotations must merge
          "sin(2*x)*exp(x)", "cos(3*x + 1)*exp(2*x)", "exp(x)*sin(1 - x)", "sin(x)*cos(2*x)*exp(x)",
          "cos(x/2)*sin(x/3)*exp(-x)", "sin(2*x - 3)*cos(x + 1)*exp(-2*x)", "exp(x)*cos(x)^3", "exp(x)*sin(x)^8",
          "x*exp(x)*sin(3*x)*cos(x)", "exp(x)*sin(x)^10",
          // no exponential factor: the route the driver takes last
          "sin(x)*cos(x)", "x*sin(x)", "sin(x)^2", "sin(2*x)*cos(3*x)", "x^2*cos(2*x)", "sin(x)^3*cos(x)^2",
          "x*cos(x + 1)^4", "sin(x)^41",
          // one Laurent level for frequencies that are multiples of one
          "x*sin(x)^12*cos(2*x)^5", "exp(x)*cos(x/2 + 1)*sin(x + 2)^3"}) {
        SCOPED_TRACE(text);
        zelk_calc::integral::reset_budgets();  // as each top-level call does
        const Atom f = s.norm(text);
        const auto g = trig::rewrite_for_stage(s.atoms, f, x);
        ASSERT_TRUE(g);
        const auto r = trig::integrate_rewritten(s.atoms, *g, x, f);
        ASSERT_TRUE(r);
        EXPECT_FALSE(trig::contains_i(*r)) << *r;
        std::vector<double> points;
        for (int k = 0; k < 6; ++k) points.push_back(at(gen));
        EXPECT_TRUE(kernel_subst::verify_derivative(f, *r, "x", points)) << *r;
    }
}

// Declines: no elementary integral, a sine in a denominator or a tangent
// (no Laurent level), past the Laurent span or the budget of the
// polynomial equation (at once, not after seconds).
TEST(RischTrig, UnitConstantDeclines) {
    zelk_test::Store s;
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern("x");
    for (const char* text : {"exp(x)/sin(x)", "exp(x)*tan(x)", "1/(2 + cos(x))", "sin(x)/x", "exp(sin(x))*cos(x)",
                             "x^1000*exp(x)*sin(x)", "sin(x)^1000", "exp(x)*sin(x)^223"}) {
        SCOPED_TRACE(text);
        zelk_calc::integral::reset_budgets();
        const Atom f = s.norm(text);
        const auto g = trig::rewrite_for_stage(s.atoms, f, x);
        ASSERT_TRUE(g);
        EXPECT_FALSE(trig::integrate_rewritten(s.atoms, *g, x, f).has_value());
    }
    // The request is taken by one call: the next plain call keeps I out.
    EXPECT_FALSE(risch::UNIT_CONSTANT_NEXT);
}

// Flat sums and products as the normal form writes them (the parser nests them).
struct Shapes {
    zelk_test::Store s;
    Atom I = s.atoms.var("I");
    Atom v(const char* name) { return s.atoms.var(name); }
    Atom n(std::int64_t k) { return s.atoms.num(k); }
    Atom mul(std::initializer_list<Atom> f) { return s.atoms.mul(f); }
    Atom add(std::initializer_list<Atom> t) { return s.atoms.add(t); }
    Atom log(Atom a) { return s.atoms.fun("log", {a}); }
    Atom exp(Atom a) { return s.atoms.fun("exp", {a}); }
    Atom half() { return s.atoms.pow(n(2), n(-1)); }
    // k*log(p + I q) + ((-1)*k)*log(p - I q), or with the signs swapped.
    Atom conjugate_logs(Atom k, Atom p, Atom q, bool plus_first) {
        Atom a = add({p, mul({I, q})}), b = add({p, mul({n(-1), I, q})});
        if (!plus_first) std::swap(a, b);
        return add({mul({k, log(a)}), mul({mul({n(-1), k}), log(b)})});
    }
    std::string norm(Atom a) { return zelk_atom::to_string(s.norm(a)); }
};

TEST(RischTrig, ComplexLinearAndScaledLogForms) {
    Shapes h;
    const Atom x = h.v("x"), y = h.v("y");
    auto form = [&](Atom v) -> std::string {
        auto f = trig::as_complex_linear(v);
        if (!f) return "none";
        return zelk_atom::to_string(f->p) + " | " + zelk_atom::to_string(f->q) + (f->plus ? " | +" : " | -");
    };
    EXPECT_EQ(form(h.add({x, h.I})), "none");
    EXPECT_EQ(form(h.add({x, h.mul({h.I, y})})), "x | y | +");
    EXPECT_EQ(form(h.add({x, h.mul({h.n(-1), h.I, y})})), "x | y | -");
    EXPECT_EQ(form(h.add({h.mul({y, h.I}), x})), "x | y | +");
    EXPECT_EQ(form(h.add({x, h.mul({h.n(2), h.I, y})})), "none");
    EXPECT_EQ(form(h.add({x, y, h.mul({h.I, y})})), "none");
    auto k = trig::as_scaled_log(h.s.atoms, h.log(x));
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->k.is_num(1));
    k = trig::as_scaled_log(h.s.atoms, h.mul({y, h.log(x)}));
    ASSERT_TRUE(k);
    EXPECT_EQ(zelk_atom::to_string(k->k), "y");
    EXPECT_FALSE(trig::as_scaled_log(h.s.atoms, h.mul({h.log(x), y})).has_value());
    EXPECT_FALSE(trig::contains_i(h.s.raw("Ix*x")));
    EXPECT_TRUE(trig::contains_i(h.s.raw("exp(x^(2*I))")));
}

TEST(RischTrig, Realify) {
    Shapes h;
    auto realified = [&](Atom r) { return h.norm(trig::realify(h.s.atoms, r)); };
    const Atom x = h.v("x"), y = h.v("y"), z = h.v("z");
    const Atom logs = h.add({h.mul({h.half(), h.log(h.add({x, h.mul({h.I, y})}))}),
                             h.mul({h.half(), h.log(h.add({x, h.mul({h.n(-1), h.I, y})}))})});
    EXPECT_EQ(realified(logs), h.s.canon("log(x^2 + y^2)/2"));
    const Atom exps = h.mul({h.exp(h.mul({h.I, x})), h.exp(h.mul({h.n(-1), h.I, x})), z});
    EXPECT_EQ(zelk_atom::to_string(trig::realify(h.s.atoms, exps)),
              zelk_atom::to_string(h.mul({z, h.exp(h.add({h.mul({h.I, x}), h.mul({h.n(-1), h.I, x})}))})));
    // Only the first pair merges, after the other terms.
    const Atom w = h.v("w");
    const Atom three = h.add({w, h.log(h.add({h.n(1), h.mul({h.I, x})})),
                              h.log(h.add({h.n(1), h.mul({h.n(-1), h.I, x})})),
                              h.log(h.add({h.n(2), h.mul({h.I, x})}))});
    EXPECT_EQ(realified(three), h.s.canon("w + log(2 + I*x) + log(1 + x^2)"));

    // k1*log(p + I q) - k1*log(p - I q) = 2 I k1 atan(q/p): the factor I
    // kept and I*I folded, so for k1 = I/2 the term is real.
    const double at = 0.7;
    const std::complex<double> i(0, 1);
    const std::complex<double> k1 = i / 2.0;
    const std::complex<double> plus = k1 * std::log(1.0 + i * at) - k1 * std::log(1.0 - i * at);
    const std::complex<double> minus = k1 * std::log(1.0 - i * at) - k1 * std::log(1.0 + i * at);
    EXPECT_NEAR(plus.real(), -std::atan(at), 1e-15);
    EXPECT_NEAR(plus.imag(), 0.0, 1e-15);
    EXPECT_NEAR(minus.real(), std::atan(at), 1e-15);
    const Atom i_half = h.mul({h.I, h.half()});
    EXPECT_EQ(realified(h.conjugate_logs(i_half, h.n(1), x, true)), h.s.canon("-2*2^-1*atan(x*1^-1)"));
    EXPECT_EQ(realified(h.conjugate_logs(i_half, h.n(1), x, false)), h.s.canon("2*2^-1*atan(x*1^-1)"));
    // A real k1 keeps one factor I; three factors I fold to -I.
    const Atom p = h.v("p"), q = h.v("q"), c = h.v("c");
    EXPECT_EQ(realified(h.conjugate_logs(c, p, q, true)), h.s.canon("2*I*c*atan(q/p)"));
    EXPECT_EQ(realified(h.conjugate_logs(h.mul({h.I, h.I, h.I}), p, q, true)), h.s.canon("2*atan(q/p)"));
    EXPECT_EQ(realified(h.conjugate_logs(h.n(1), p, q, false)), h.s.canon("-2*I*atan(q/p)"));
    // Equal coefficients: one real logarithm.
    EXPECT_EQ(realified(h.add({h.log(h.add({p, h.mul({h.I, q})})), h.log(h.add({p, h.mul({h.n(-1), h.I, q})}))})),
              h.s.canon("log(p^2 + q^2)"));
}

}  // namespace
