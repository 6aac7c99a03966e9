// The integral rule table, its application, the numeric readers and the
// builders of closed forms.
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/copy.hpp"
#include "atom/print.hpp"
#include "calc/integral/driver.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/integral/trace.hpp"
#include "core/error.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_atom::to_string;
using zelk_rewrite::matcher::Bindings;
using zelk_rewrite::rules::HeadKey;
namespace ru = zelk_calc::integral::rules;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

// Builds bindings that hold one atom per name: each text is normalised in the store and stored
// under its interned name. The result of insert_single is discarded.
Bindings bind(zelk_test::Store& s, std::initializer_list<std::pair<const char*, const char*>> singles) {
    Bindings b;
    for (auto [name, text] : singles) (void)b.insert_single(Symbol::intern(name), s.norm(text));
    return b;
}

// rat_of reads a number, or an integer times an integer to the power -1, as a reduced pair. The
// factors may come in either order, so 3*4^-1 and 4^-1*3 both give (3, 4). It declines three
// factors, a symbol factor, a zero base and a negative base.
TEST(IntegralRules, RatOf) {
    zelk_test::Store s;
    const struct {
        const char* f;
        bool raw;
        std::int64_t n, d;  // d = 0: nothing
    } cases[] = {
        {"3", false, 3, 1},     {"3*4^-1", true, 3, 4}, {"4^-1*3", true, 3, 4}, {"4^-1", true, 1, 4},
        {"-5/7", false, -5, 7}, {"2*3*5^-1", true, 0, 0}, {"x", false, 0, 0},   {"0^-1", true, 0, 0},
        {"(-4)^-1", true, 0, 0}, {"x*4^-1", true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        // Raw cases skip normalisation, so the unreduced product or power shape reaches rat_of as
        // written.
        auto r = ru::rat_of(c.raw ? s.raw(c.f) : s.norm(c.f));
        if (c.d == 0) {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, ru::RatPair(c.n, c.d));
        }
    }
}

// rational_sqrt reduces n/d first, then needs both parts to be perfect squares. For example, 8/18
// becomes 4/9, which gives 2/3, and 0/5 gives 0/1. A non-square, a negative numerator and a zero
// denominator all give nothing.
TEST(IntegralRules, RationalSqrt) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t big = 3037000499;  // floor(sqrt(2^63 - 1))
    const struct {
        std::int64_t n, d;
        std::optional<ru::RatPair> want;
    } cases[] = {
        {8, 18, ru::RatPair{2, 3}},
        {0, 5, ru::RatPair{0, 1}},
        {2, 1, std::nullopt},
        {-4, 9, std::nullopt},
        {4, 0, std::nullopt},
        {big * big, 1, ru::RatPair{big, 1}},
        // Near 2^63 the candidates' squares overflow 64 bits.
        {kMax, 1, std::nullopt},
        {big * big - 1, 1, std::nullopt},
        {1, big * big, ru::RatPair{1, big}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        // The result is compared with the whole optional, so a declined case must be nullopt
        // exactly.
        EXPECT_EQ(ru::rational_sqrt(c.n, c.d), c.want);
    }
}

// quadratic_coeffs finds a square root of x, written either as sqrt or as a power with exponent
// ±1/2, and reads its radicand as c2*x^2 + c1*x + c0. The root may sit deep inside other calls:
// sqrt(2*x + 1) inside sin gives 0, 2, 1. A radicand free of x, such as y, is all c0. A radicand
// of degree 3, or no root at all, declines.
TEST(IntegralRules, QuadraticCoeffs) {
    zelk_test::Store s;
    const struct {
        const char* f;
        const char* c2;  // "" for nothing
        const char* c1;
        const char* c0;
    } cases[] = {
        {"sqrt(1 + 2*x + 3*x^2)", "3", "2", "1"},
        {"(x^2 + 4)^(-1/2)", "1", "0", "4"},
        {"sqrt(x)", "0", "1", "0"},
        {"x^(1/2)", "0", "1", "0"},
        {"sqrt(x^2)^-1", "1", "0", "0"},
        {"sqrt(sin(x))", "", "", ""},
        {"sqrt(sin(sqrt(2*x + 1)))", "0", "2", "1"},
        {"sin(x) + x^2", "", "", ""},
        {"sqrt(x^3 + 1)", "", "", ""},
        {"2*sqrt(y)", "0", "0", "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        auto q = ru::quadratic_coeffs(s.atoms, s.norm(c.f), kX);
        // An empty c2 marks a case expected to decline, and only its first character is tested.
        if (*c.c2 == '\0') {
            EXPECT_FALSE(q);
            continue;
        }
        ASSERT_TRUE(q);
        EXPECT_EQ(q->c2, s.norm(c.c2));
        EXPECT_EQ(q->c1, s.norm(c.c1));
        EXPECT_EQ(q->c0, s.norm(c.c0));
    }
    // Several constant terms give their raw sum, in term order.
    auto q = ru::quadratic_coeffs(s.atoms, s.raw("sqrt(y + z + x^2)"), kX);
    ASSERT_TRUE(q);
    EXPECT_EQ(to_string(q->c0), to_string(s.raw("y + z")));
}

// The spec list holds 203 entries, 15 of them builders and the rest templates, and each
// alternative carries a non-null condition. Entries 13 and 108 are pinned so that a reordering of
// the table shows up.
TEST(IntegralRules, SpecsAndBaking) {
    const auto specs = ru::rule_specs();
    ASSERT_EQ(specs.size(), 203u);
    std::size_t builders = 0;
    for (const auto& sp : specs) {
        builders += std::holds_alternative<ru::Builder>(sp) ? 1 : 0;
        EXPECT_NE(std::visit([](const auto& e) { return e.condition; }, sp), nullptr);
    }
    EXPECT_EQ(builders, 15u);
    EXPECT_EQ(std::get<ru::Template>(specs[13]).pattern, "log(x)^n_");
    EXPECT_EQ(std::get<ru::Template>(specs[108]).result, "sinh(x^2)*2^-1");

    // bake_var renames only the whole identifier x. The wildcard x_ and the names xx and x2 stay
    // as they are.
    EXPECT_EQ(ru::bake_var("exp(a_*x+b_)*x_ + xx + x2", "t"), "exp(a_*t+b_)*x_ + xx + x2");
    const auto& e13 = std::get<ru::Template>(specs[13]);
    EXPECT_EQ(ru::bake_var(e13.pattern, "t"), "log(t)^n_");
    // The result is baked too, including the variable argument of the residual Integral.
    EXPECT_EQ(ru::bake_var(e13.result, "t"), "t*log(t)^n_ + (-1)*n_*Integral(log(t)^(n_ - 1), t)");
    for (const auto& sp : specs) {
        const auto& p = std::visit([](const auto& e) { return e.pattern; }, sp);
        // Baking with the name x must leave every pattern unchanged.
        EXPECT_EQ(ru::bake_var(p, "x"), p);
    }
}

// Names come out in traversal order and repeat at each occurrence, so a appears twice. The
// sequence wildcard c___ is listed as plain c.
TEST(IntegralRules, WildcardNamesInOrder) {
    zelk_test::Store s;
    std::vector<Symbol> names;
    ru::wildcard_names(zelk_rewrite::pattern::Pattern::from_atom(s.raw("c___*x^m_*(a_+b_*x)^n_ + f(a_)")), names);
    std::string got;
    for (Symbol n : names) got += std::string(n.name()) + ",";
    EXPECT_EQ(got, "c,m,a,b,n,a,");
}

// Any accepted variable name gives the same table shape: 15 builders, 62 power templates and 77
// product templates, none under sum or the catch-all head, and 38 more under other heads (sec
// holds 2 of them).
TEST(IntegralRules, TableForOtherVariablesAndRefusedNames) {
    zelk_test::Store s;
    for (const char* v : {"y", "t", "x", "z9"}) {
        SCOPED_TRACE(v);
        auto t = ru::build_rule_table(s.atoms, v);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->builders().size(), 15u);
        std::size_t total = 0;
        for (HeadKey k : {HeadKey::pow(), HeadKey::mul()}) total += t->template_patterns(k).size();
        EXPECT_EQ(t->template_patterns(HeadKey::pow()).size(), 62u);
        EXPECT_EQ(t->template_patterns(HeadKey::mul()).size(), 77u);
        EXPECT_TRUE(t->template_patterns(HeadKey::add()).empty());
        EXPECT_TRUE(t->template_patterns(HeadKey::any()).empty());
        EXPECT_EQ(total + 38u, 177u);
        for (const auto& b : t->builders())
            EXPECT_TRUE(b.head == HeadKey::mul() || b.head == HeadKey::pow() || b.head == HeadKey::fun(Symbol::intern("sqrt")));
        // Order within a head is table order: x^n_ (entry 0) comes first.
        const Atom first = zelk_parse::parser::parse(s.atoms, ru::bake_var("x^n_", v)).value();
        EXPECT_TRUE(*t->template_patterns(HeadKey::pow())[0] ==
                    zelk_rewrite::pattern::Pattern::from_atom(first));
        EXPECT_EQ(t->template_patterns(HeadKey::fun(Symbol::intern("sec"))).size(), 2u);
    }
    // Refused names: the single letters a, b, c, d, m and n; the empty name; a leading digit; a
    // name with '-'; a leading underscore; and a name with non-ASCII bytes.
    for (const char* v : {"a", "b", "c", "d", "m", "n", "", "1x", "x-y", "_x", "x\xc3\xa9"}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(ru::build_rule_table(s.atoms, v));
    }
}

TEST(IntegralRules, FoldAndZeroDenominator) {
    zelk_test::Store s;
    Atom f = s.raw("sin(x^1)*y^0 + x^2");
    // x^1 becomes x and y^0 becomes 1, and the product keeps the 1: nothing else is simplified.
    EXPECT_EQ(to_string(ru::fold_trivial_powers(s.atoms, f)), to_string(s.raw("sin(x)*1 + x^2")));
    Atom g = s.raw("sin(x^2) + y");
    // A tree with no trivial power comes back as the very same node.
    EXPECT_TRUE(ru::fold_trivial_powers(s.atoms, g).same(g));

    // Among these cases, only a negative integer exponent on a base that sums to zero counts. That
    // includes a zero base inside an exponent. The exponent -1/2 and a positive exponent do not
    // count.
    const struct {
        const char* f;
        bool zero;
    } cases[] = {
        {"x*(y + (-1)*y)^-1", true},       {"sin((2 + (-2))^-3)", true}, {"x^(0^-1)", true},
        {"x*(y + 1)^-1", false},           {"(1 + (-1))^2", false},       {"x", false},
        {"(1 + (-1))^(-1/2)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(ru::has_zero_denominator(s.atoms, s.raw(c.f)), c.zero);
    }
}

// The Integral over y, the one with a third argument, and the outer Integral over y are all left
// as the same node, even though the last holds an Integral over x.
TEST(IntegralRules, ResolveResidualsTouchesOnlyIntegralsOfTheVariable) {
    zelk_test::Store s;
    for (const char* text : {"y + Integral(x, y)", "Integral(x, x, 1)", "Integral(Integral(x, x), y)"}) {
        Atom a = s.raw(text);
        EXPECT_TRUE(ru::resolve_residuals(s.atoms, a, kX, 0).same(a)) << text;
    }
    // Integral(x^1, x) is replaced by its closed form, x^2/2.
    Atom r = ru::resolve_residuals(s.atoms, s.raw("y + Integral(x^1, x)"), kX, 0);
    EXPECT_FALSE(in::contains_integral(r));
    EXPECT_EQ(s.norm(r), s.norm("y + x^2/2"));
}

// free_q checks the single bindings for x. A sequence binding that holds x still passes.
TEST(IntegralRules, Predicates) {
    zelk_test::Store s;
    EXPECT_TRUE(ru::pred::free_q(bind(s, {{"a", "y"}, {"n", "2"}}), kX));
    EXPECT_FALSE(ru::pred::free_q(bind(s, {{"a", "2*x"}}), kX));
    Bindings seq;
    std::vector<Atom> xs{s.norm("x")};
    (void)seq.insert_sequence(Symbol::intern("c"), xs);
    EXPECT_TRUE(ru::pred::free_q(seq, kX));

    // nonresonant_q compares a with the binding named oname. It is false when the two are equal or
    // exact negatives (2 and -2, 2*k and -2*k), and true otherwise.
    const struct {
        const char* a;
        const char* o;
        const char* oname;
        bool want;
    } cases[] = {
        {"2", "-2", "b", false},     {"2", "3", "b", true},       {"k", "-k", "b", false},
        {"2*k", "-2*k", "c", false}, {"2*k", "3*k", "c", true},   {"y", "y", "b", false},
        {"-k", "k", "b", false},     {"2*k", "2*k*j", "c", true}, {"2*k*j", "-2*k*j", "c", false},
        {"2", "y", "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.o);
        EXPECT_EQ(ru::pred::nonresonant_q(bind(s, {{"a", c.a}, {c.oname, c.o}}), c.oname), c.want);
    }
    // A missing binding, and an empty binding set, count as nonresonant.
    EXPECT_TRUE(ru::pred::nonresonant_q(bind(s, {{"a", "2"}}), "b"));
    EXPECT_TRUE(ru::pred::nonresonant_q(Bindings{}, "b"));
}

TEST(IntegralRules, BuildersMakeRawShapes) {
    zelk_test::Store s;
    // With a=1, b=3, m=2 and n=2, the term for k is C(n,k)*a^(n-k)*b^k*x^(m+k+1)*(m+k+1)^-1. For
    // example, k=1 gives 2*(1^1)*(3^1)*(x^4)*(4^-1).
    Bindings b = bind(s, {{"a", "1"}, {"b", "3"}, {"m", "2"}, {"n", "2"}});
    (void)b.insert_sequence(Symbol::intern("c"), std::span<const Atom>{});
    auto r = ru::binomial_integrate(s.atoms, b, kX);
    ASSERT_TRUE(r);
    // One flat sum of flat products, powers kept as built.
    EXPECT_EQ(to_string(*r),
              "(1*(1^2)*(3^0)*(x^3)*(3^-1)) + (2*(1^1)*(3^1)*(x^4)*(4^-1)) + (1*(1^0)*(3^2)*(x^5)*(5^-1))");

    Bindings by = bind(s, {{"a", "1"}, {"b", "3"}, {"m", "0"}, {"n", "1"}});
    std::vector<Atom> ys{s.norm("y")};
    (void)by.insert_sequence(Symbol::intern("c"), ys);
    r = ru::binomial_integrate(s.atoms, by, kX);
    ASSERT_TRUE(r);
    // A sequence c bound to y multiplies the whole sum by y.
    EXPECT_EQ(to_string(*r), "y*((1*(1^1)*(3^0)*(x^1)*(1^-1)) + (1*(1^0)*(3^1)*(x^2)*(2^-1)))");
    Bindings bx = bind(s, {{"a", "1"}, {"b", "3"}, {"m", "0"}, {"n", "1"}});
    std::vector<Atom> xs{s.norm("x")};
    (void)bx.insert_sequence(Symbol::intern("c"), xs);
    // A sequence c that contains x makes the builder decline.
    EXPECT_FALSE(ru::binomial_integrate(s.atoms, bx, kX));

    // m is the sine exponent and n the cosine exponent. For m=3, n=2, writing sin^3 as (1 -
    // cos^2)*sin gives -cos^3/3 + cos^5/5. Two even exponents decline, and so do m=11 and m=0.
    const struct {
        const char* m;
        const char* n;
        const char* want;  // "" declines
    } trig[] = {
        {"3", "2", "-1*cos(x)^3*3^-1 + 1*cos(x)^5*5^-1"},
        {"2", "3", "1*sin(x)^3*3^-1 + -1*sin(x)^5*5^-1"},
        {"3", "3", "-1*cos(x)^4*4^-1 + 1*cos(x)^6*6^-1"},
        {"1", "2", "-1*cos(x)^3*3^-1"},
        {"2", "2", ""},
        {"11", "2", ""},
        {"0", "3", ""},
    };
    for (const auto& c : trig) {
        SCOPED_TRACE(std::string(c.m) + "," + c.n);
        auto t = ru::trig_odd_power(s.atoms, bind(s, {{"m", c.m}, {"n", c.n}}), kX);
        if (*c.want == '\0') {
            EXPECT_FALSE(t);
        } else {
            ASSERT_TRUE(t);
            // Built with the number -1, which parses as a negated 1.
            EXPECT_EQ(s.norm(*t), s.norm(c.want));
            // The sum holds at the top of the built form, before any normalising.
            EXPECT_TRUE(t->is_add());
        }
    }
    auto lin = ru::trig_odd_power_linear(s.atoms, bind(s, {{"a", "2"}, {"b", "1"}, {"m", "1"}, {"n", "2"}}), kX);
    ASSERT_TRUE(lin);
    // With argument 2*x + 1, the plain answer is further divided by the slope 2.
    EXPECT_EQ(s.norm(*lin), s.norm("-cos(2*x + 1)^3/3/2"));
    auto zero = ru::trig_odd_power_linear(s.atoms, bind(s, {{"a", "0"}, {"b", "1"}, {"m", "1"}, {"n", "2"}}), kX);
    ASSERT_TRUE(zero);
    // A zero slope is not declined: it builds a power of zero with exponent -1, which
    // has_zero_denominator detects.
    EXPECT_TRUE(ru::has_zero_denominator(s.atoms, *zero));

    auto xs2 = ru::x_over_sqrt_linear(s.atoms, bind(s, {{"a", "1"}, {"b", "2"}}), kX);
    ASSERT_TRUE(xs2);
    // For a=1, b=2 the form is 2*(b*x - 2*a)*sqrt(a + b*x)*(3*b*b)^-1. The factors are kept
    // unevaluated as built.
    EXPECT_EQ(to_string(*xs2), "2*((2*x) + (-2*1))*(sqrt(1 + (2*x)))*((3*2*2)^-1)");
    // Without b the builder declines.
    EXPECT_FALSE(ru::x_over_sqrt_linear(s.atoms, bind(s, {{"a", "1"}}), kX));
}

TEST(IntegralRules, ApplicationOrderAndDepth) {
    zelk_test::Store s;
    auto table = ru::build_rule_table(s.atoms, "x");
    ASSERT_TRUE(table);
    // Depth 64 declines at once.
    EXPECT_FALSE(ru::integrate_rules(s.atoms, *table, s.norm("tan(x)"), kX, 64));
    auto r = ru::integrate_rules(s.atoms, *table, s.norm("tan(x)"), kX, 63);
    ASSERT_TRUE(r);
    // At depth 63 the rules still run, and tan(x) integrates to -log(cos(x)).
    EXPECT_EQ(s.norm(*r), s.norm("-log(cos(x))"));
    // The structural matcher: a bare product is no sum, so exp(3*x) is left.
    EXPECT_FALSE(ru::integrate_rules(s.atoms, *table, s.norm("exp(3*x)"), kX, 0));
    // b bound to y + (-1)*y passes b≠0 but gives a zero denominator: the
    // template search stops, and no builder takes a power.
    EXPECT_FALSE(ru::integrate_rules(s.atoms, *table, s.raw("(1 + (y + (-1)*y)*x)^-1"), kX, 0));
    // x*(0 + 2*x)^(-1/2): the template of entry 90 does not fit; a builder does.
    auto b = ru::integrate_rules(s.atoms, *table, s.raw("x*sqrt(y + 2*x)^-1"), kX, 0);
    ASSERT_TRUE(b);
    // With a=y and b=2, the builder formula gives 2*(2*x - 2*y)*sqrt(y + 2*x)/12, since 3*b^2 is
    // 12.
    EXPECT_EQ(s.norm(*b), s.norm("2*(2*x - 2*y)*sqrt(y + 2*x)/12"));
}

}  // namespace

namespace {

// Leases on the same store and variable share one table pointer. A different variable or a
// different store gets another table, and a refused name gives a null table.
TEST(IntegralRules, NestedVisitsShareOneTable) {
    zelk_test::Store s, other;
    ru::TableLease outer(s.atoms, "x");
    ASSERT_NE(outer.table(), nullptr);
    {
        ru::TableLease same(s.atoms, "x");
        EXPECT_EQ(same.table(), outer.table());
        ru::TableLease var_y(s.atoms, "y");
        ASSERT_NE(var_y.table(), nullptr);
        EXPECT_NE(var_y.table(), outer.table());
        ru::TableLease store(other.atoms, "x");
        EXPECT_NE(store.table(), outer.table());
        ru::TableLease refused(s.atoms, "n");
        EXPECT_EQ(refused.table(), nullptr);
    }
    // The outer lease is still alive, so a new lease for x gets its table back.
    ru::TableLease again(s.atoms, "x");
    EXPECT_EQ(again.table(), outer.table());
}

}  // namespace

namespace {

// The rules stage on integrands its templates and builders take, in a store
// of its own: the printed answers, each checked to be built of that store's
// nodes alone (a copy into the same store is the very same node).
std::vector<std::string> rule_answers(const char* var) {
    zelk_test::Store s;
    std::vector<std::string> out;
    const std::string v(var);
    for (const char* text : {"sin(x)^2", "tan(x)", "sinh(x)", "x*sqrt(2*x + 1)", "x^3*cos(x)", "sec(x)^2"}) {
        // The test texts are written in x and baked into the chosen variable before normalising.
        const Atom f = s.norm(ru::bake_var(text, v));
        const Atom r = in::integrate_with_options(s.atoms, f, Symbol::intern(v), true);
        // A copy into the same store returns the same node only when r is built of that store's
        // nodes.
        EXPECT_TRUE(zelk_atom::copy::copy(s.atoms, r).same(r)) << text;
        out.push_back(to_string(r));
    }
    return out;
}

TEST(IntegralRules, TableReadOnceServesEveryStoreAndThread) {
    const std::vector<std::string> first = rule_answers("x");
    // None of the answers may keep an Integral residual.
    for (const std::string& a : first) EXPECT_EQ(a.find("Integral"), std::string::npos) << a;
    // A later store, after the first one died, gets the same answers.
    EXPECT_EQ(rule_answers("x"), first);
    // More variables than the thread keeps tables for, then x again.
    for (const char* v : {"t", "u", "w", "y", "z", "p", "q", "r", "s"}) EXPECT_EQ(rule_answers(v).size(), first.size());
    EXPECT_EQ(rule_answers("x"), first);
    // Threads read the table for themselves.
    std::vector<std::vector<std::string>> got(3);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of got. The results are read after all joins.
    for (auto& g : got) threads.emplace_back([&g] { g = rule_answers("x"); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, first);
}

}  // namespace
