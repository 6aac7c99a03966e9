// Rational integration over Q: Hermite reduction, the logarithmic part with
// its charges and fallbacks, and the stage's declines.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/rational.hpp"

namespace {

using zelk_atom::Atom;
namespace ri = zelk_calc::integral::rational;
using ri::QPoly;
using ri::Rational;
using zelk_domain::domain::RationalDomain;

QPoly poly(std::vector<Rational> c) { return QPoly::from_coeffs(std::move(c), RationalDomain{}); }

// The terms of a log part as text: "c*log[coeffs]" or the printed atom.
std::string show(const std::optional<std::vector<ri::DLogOrAtom>>& terms) {
    if (!terms) return "none";
    std::string out;
    for (const auto& t : *terms) {
        if (!out.empty()) out += " ; ";
        if (const auto* l = std::get_if<ri::LogTerm>(&t)) {
            out += l->c.to_string() + "*log[";
            for (std::size_t i = 0; i < l->g.coeffs.size(); ++i) out += (i ? "," : "") + l->g.coeffs[i].to_string();
            out += "]";
        } else {
            out += zelk_atom::to_string(std::get<Atom>(t));
        }
    }
    return out;
}

std::string log_part(zelk_test::Store& s, const QPoly& a, const QPoly& d) {
    ri::RATIONAL_WORK = 0;
    return show(ri::log_part(s.atoms, a, d, s.atoms.var("x")));
}

TEST(RationalLogPart, Terms) {
    struct Case {
        QPoly a, d;
        const char* out;
    };
    auto binomial = [](std::size_t n) {
        std::vector<Rational> c(n + 1);
        c[0] = Rational(1);
        c[n] = Rational(1);
        return poly(std::move(c));
    };
    const QPoly deg40 = binomial(40);
    const QPoly deg33 = binomial(33);
    const Case cases[] = {
        {poly({0, 6}), poly({1, 0, 1}), "3*log[1,0,1]"},       // the shortcut
        {deg40.derivative().mul_scalar(Rational(2)), deg40, "2*log[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1]"},
        {poly({1}), deg33, "none"},                              // above the degree gate
        {poly({1}), poly({1, 0, 1}), "atan(x)"},
        {poly({3, 2}), poly({1, 0, 1}), "1*log[1,0,1] ; 3*(atan(x))"},
        {poly({1}), poly({-2, 0, 1}), "1*(((8^(2^-1))*(1^-1))^-1)*(log(((2*x) + (-1*((8^(2^-1))*(1^-1))))*(((2*x) + ((8^(2^-1))*(1^-1)))^-1)))"},
        {poly({1}), poly({-1, 0, 1}), "(2^-1)*(log(((2*x) + -2)*(((2*x) + 2)^-1)))"},
        {poly({1}), poly({4, 0, 1}), "(2^-1)*(atan((2^-1)*x))"},
        {poly({1}), poly({0, -1, 0, 1}), "-1*log[0,1] ; 1/2*log[-1,0,1]"},
        {poly({1}), poly({1, 1, 0, 0, 1}), "Integral(((x^4) + x + 1)^-1, x)"},  // no quadratic field splits it
    };
    for (const Case& c : cases) {
        zelk_test::Store s;
        EXPECT_EQ(log_part(s, c.a, c.d), c.out) << c.d.coeffs.size();
    }
}

// Evaluation, interpolation and factoring charge (n+1)(n^2+1), (n+1)n(n+1)
// and 64 deg R + 1; the checks refuse or fall back near the limit.
TEST(RationalLogPart, Charges) {
    zelk_test::Store s;
    const Atom x = s.atoms.var("x");
    const QPoly a = poly({1});
    const QPoly d = poly({0, -1, 0, 1});
    ri::RATIONAL_WORK = 0;
    ASSERT_TRUE(ri::log_part(s.atoms, a, d, x));
    EXPECT_EQ(ri::RATIONAL_WORK, 40U + 48U + 193U);
    // Past the limit in the evaluation: nothing.
    ri::RATIONAL_WORK = ri::kRationalBudget - 39;
    EXPECT_FALSE(ri::log_part(s.atoms, a, d, x));
    // Past it in the interpolation: the unevaluated integral.
    ri::RATIONAL_WORK = ri::kRationalBudget - 40;
    EXPECT_EQ(show(ri::log_part(s.atoms, a, d, x)), "Integral(((x^3) + (-1*x))^-1, x)");
    // The counter saturates.
    ri::RATIONAL_WORK = UINT64_MAX - 1;
    EXPECT_FALSE(ri::charge(5));
    EXPECT_EQ(ri::RATIONAL_WORK, UINT64_MAX);
}

TEST(RationalLogPart, SqrtPositiveRational) {
    zelk_test::Store s;
    auto text = [&](const Rational& r) -> std::string {
        auto v = ri::sqrt_positive_rational(s.atoms, r);
        if (auto* q = std::get_if<Rational>(&v)) return q->to_string();
        if (auto* a = std::get_if<Atom>(&v)) return zelk_atom::to_string(*a);
        return "none";
    };
    EXPECT_EQ(text(Rational(9, 4)), "3/2");
    EXPECT_EQ(text(Rational(2)), "(2^(2^-1))*(1^-1)");
    EXPECT_EQ(text(Rational(1, 2)), "(2^(2^-1))*(2^-1)");
    // n*d is formed in 128 bits: a square past 64 bits still has its root.
    EXPECT_EQ(text(Rational(1LL << 62, 9)), "2147483648/3");
    EXPECT_EQ(text(Rational(1LL << 62, 3)), "none");  // not a square, and past 64 bits
    EXPECT_EQ(text(Rational(1LL << 62) * Rational(4)), "none");  // the numerator is past 64 bits
}

TEST(RationalHermite, Reduction) {
    zelk_calc::integral::RATIONAL_WORK = 0;
    // 1/x^2: v = x, m = 2, no logarithmic rest.
    ri::HermiteResult h = *ri::hermite_reduce(poly({1}), poly({0, 0, 1}));
    EXPECT_EQ(h.p, poly({-1}));
    EXPECT_EQ(h.q, poly({0, 1}));
    EXPECT_TRUE(h.a.is_zero());
    // Square-free: nothing to reduce.
    h = *ri::hermite_reduce(poly({1}), poly({-1, 0, 1}));
    EXPECT_TRUE(h.p.is_zero());
    EXPECT_EQ(h.d, poly({-1, 0, 1}));
    // 1/(x^2+1)^3: (3x^3 + 5x)/(8 (x^2+1)^2) + 3/8 of 1/(x^2+1).
    h = *ri::hermite_reduce(poly({1}), poly({1, 0, 3, 0, 3, 0, 1}));
    auto pd = h.p.mul(poly({1, 0, 2, 0, 1})).div_rem(h.q);
    ASSERT_TRUE(pd);
    EXPECT_TRUE(pd->second.is_zero());
    EXPECT_EQ(pd->first, poly({0, Rational(5, 8), 0, Rational(3, 8)}));
    auto ad = h.a.mul(poly({1, 0, 1})).div_rem(h.d);
    EXPECT_EQ(ad->first, poly({Rational(3, 8)}));
}

// Each step is charged by the denominator's size: a high power declines
// within the budget instead of growing for minutes.
TEST(RationalHermite, HighPowersSpendTheBudget) {
    zelk_calc::integral::RATIONAL_WORK = 0;
    EXPECT_FALSE(ri::hermite_reduce(poly({1}), poly({1, 0, 1}).pow(200)));
    zelk_calc::integral::RATIONAL_WORK = 0;
    EXPECT_TRUE(ri::hermite_reduce(poly({1}), poly({1, 0, 1}).pow(12)));
}

// num/den divided by their monic gcd, exactly as Euclid over Q would give:
// rational coefficients, a negative leading one, and numbers past 64 bits.
TEST(RationalCancel, CommonFactor) {
    const Rational big = Rational(1LL << 62) * Rational(1LL << 62);
    const struct {
        QPoly num, den, want_num, want_den;
    } cases[] = {
        // (x - 1)(x + 2) / ((x - 1)(x + 3)): x - 1 goes.
        {poly({-2, 1, 1}), poly({-3, 2, 1}), poly({2, 1}), poly({3, 1})},
        // (x/2 - 1/2)(x + 1) / (-3(x - 1)^2): the monic x - 1 goes once.
        {poly({Rational(-1, 2), 0, Rational(1, 2)}), poly({-3, 6, -3}), poly({Rational(1, 2), Rational(1, 2)}),
         poly({3, -3})},
        // Coprime, and a constant numerator: left alone.
        {poly({1, 1}), poly({1, 0, 1}), poly({1, 1}), poly({1, 0, 1})},
        {poly({7}), poly({1, 0, 1}), poly({7}), poly({1, 0, 1})},
        // (x + big)(x + 1) / ((x + big)(x + 2)).
        {poly({big, big + Rational(1), 1}), poly({big * Rational(2), big + Rational(2), 1}), poly({1, 1}),
         poly({2, 1})},
    };
    for (const auto& c : cases) {
        QPoly num = c.num, den = c.den;
        ri::cancel_common_factor(num, den);
        EXPECT_EQ(num, c.want_num);
        EXPECT_EQ(den, c.want_den);
        // The same as the extended gcd's monic g.
        QPoly n2 = c.num, d2 = c.den;
        const auto g = std::get<0>(n2.extended_gcd_poly(d2));
        if (g.degree() >= 1) n2 = n2.div_rem(g)->first, d2 = d2.div_rem(g)->first;
        EXPECT_EQ(num, n2);
        EXPECT_EQ(den, d2);
    }
}

TEST(RationalStage, ResultsAndDeclines) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"0", "0"},
        {"x^2", "x^3/3"},
        {"1/x^2", "-1/x"},
        {"1/(x^2 + 1)", "atan(x)"},
        {"1/(x^3 - x)", "-log(x) + log(x^2 - 1)/2"},
        {"1/(x^4 + x + 1)", "Integral(1/(x^4 + x + 1), x)"},  // no quadratic field splits it
        {"sin(x)", "none"},
        {"y/x", "none"},
        {"x^(1/2)", "none"},
        {"(x^2 + 1)^100000", "none"},
        {"x^9223372036854775807", "none"},
        {"x^100000*x^100000", "none"},  // fine to convert, too large a dense polynomial
        {"1/(x^33 + 2)", "none"},
    };
    for (const Case& c : cases) {
        zelk_test::Store s;
        auto r = ri::integrate_rational(s.atoms, s.norm(c.in), "x");
        EXPECT_EQ(r ? zelk_atom::to_string(*r) : "none", std::string(c.out) == "none" ? "none" : s.canon(c.out))
            << c.in;
    }
}

// The partial-fraction work of a whole top-level integration is bounded,
// counting only the calls that declined: closed answers never starve the
// next term of a sum. Once spent, the stage declines what it closes
// otherwise and counts a refusal; the next top-level call starts afresh.
TEST(RationalStage, PartialFractionBudget) {
    namespace in = zelk_calc::integral;
    zelk_test::Store s;
    const Atom f = s.norm("1/(x^3 - x)");
    const in::TopLevelScope scope;
    in::reset_budgets();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(ri::integrate_rational(s.atoms, f, "x"));
    EXPECT_EQ(in::PARTIAL_FRACTION_WORK, 0U);
    EXPECT_FALSE(ri::integrate_rational(s.atoms, s.norm("1/(x^33 + 2)"), "x"));
    EXPECT_GT(in::PARTIAL_FRACTION_WORK, 0U);
    in::PARTIAL_FRACTION_WORK = in::kPartialFractionBudget + 1;
    const std::uint64_t refusals = in::BUDGET_REFUSALS;
    EXPECT_FALSE(ri::integrate_rational(s.atoms, f, "x"));
    EXPECT_GT(in::BUDGET_REFUSALS, refusals);
    in::reset_budgets();
    EXPECT_TRUE(ri::integrate_rational(s.atoms, f, "x"));
}

TEST(RationalStage, WorkPerCall) {
    zelk_test::Store s;
    // Every call starts from 0; the common-factor step charges the two degrees.
    ri::RATIONAL_WORK = UINT64_MAX;
    ASSERT_TRUE(ri::integrate_rational(s.atoms, s.norm("1/(x^3 - x)"), "x"));
    EXPECT_EQ(ri::RATIONAL_WORK, 3U + 40U + 48U + 193U);
    ASSERT_TRUE(ri::integrate_rational(s.atoms, s.norm("x^100/(x + 1)"), "x"));
    EXPECT_EQ(ri::RATIONAL_WORK, 101U);
    // 143 coefficients together: the step is skipped, the integral still found.
    ASSERT_TRUE(ri::integrate_rational(s.atoms, s.norm("x^140/(x + 1)"), "x"));
    EXPECT_EQ(ri::RATIONAL_WORK, 0U);
}

}  // namespace
