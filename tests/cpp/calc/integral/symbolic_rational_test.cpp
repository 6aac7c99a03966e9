// Rational integration with symbolic parameters: polynomials over
// Q(parameters) and their charges, Yun and Hermite, the numeric check,
// the splits and the stage with its gate.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/symbolic_rational.hpp"
#include "calc/tower/convert.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace sr = zelk_calc::integral::symbolic_rational;
using sr::Coeff;
using sr::FPoly;

// Polynomials and coefficients written as text over x and the parameters
// (with one parameter, coefficients are kept in lowest terms).
struct Fx {
    zelk_test::Store s;
    // vars[0] is always x and the parameters follow in the order given; params() drops that first
    // element, so it depends on this order.
    std::vector<Atom> vars;

    // The default gives three parameters a, b, c; tests that need coefficients kept in lowest
    // terms pass a single name, as Fx({"a"}).
    explicit Fx(std::initializer_list<const char*> names = {"a", "b", "c"}) : vars{s.atoms.var("x")} {
        for (const char* n : names) vars.push_back(s.atoms.var(n));
    }

    std::span<const Atom> params() const { return std::span<const Atom>(vars).subspan(1); }

    // A polynomial in x; its coefficients may be fractions of the parameters.
    FPoly poly(const char* text) {
        // WORK_UNITS is a process-wide counter that the conversion and scaling below add to;
        // restoring it afterwards keeps building test inputs from counting against the charges and
        // limits the tests then measure.
        const std::uint64_t saved = sr::WORK_UNITS;
        // The text is converted over all of vars, x included, into a numerator and a denominator,
        // each read back as a polynomial in x with coefficients over the parameters.
        auto r = zelk_calc::tower::convert::atom_to_rational_extended(s.raw(text), vars, vars.size());
        EXPECT_TRUE(r) << text;
        FPoly n = FPoly::from_sparse(r->num);
        FPoly d = FPoly::from_sparse(r->den);
        // The denominator must not depend on x; only then is the whole expression a polynomial in
        // x.
        EXPECT_TRUE(d.is_constant()) << text;
        const Coeff lc = *d.leading_coeff();
        // Division by the constant denominator is a scale by its reciprocal, built by swapping its
        // numerator and denominator. For example, if "a*x^2 + 1/b" comes back as (a*b*x^2 + 1)
        // over b, then lc is b/1 and the scale by 1/b restores a*x^2 + 1/b.
        FPoly out = n.scale(Coeff{lc.den, lc.num});
        sr::WORK_UNITS = saved;
        return out;
    }
    Coeff coeff(const char* text) {
        // Coefficients are converted over the parameters alone, so x must not appear in the text.
        auto r = zelk_calc::tower::convert::atom_to_rational_extended(s.raw(text), params(), params().size());
        EXPECT_TRUE(r) << text;
        return *r;
    }
    // Equal in value (the difference has no nonzero coefficient).
    bool same(const FPoly& p, const char* text) {
        // Both poly() and sub() may charge, so the counter is saved and restored here as in
        // poly().
        const std::uint64_t saved = sr::WORK_UNITS;
        const bool eq = p.sub(poly(text)).is_zero();
        sr::WORK_UNITS = saved;
        return eq;
    }
    // Coefficients are compared by subtracting and testing for zero, so equal values written
    // differently still match.
    bool same(const Coeff& c, const char* text) { return c.sub(coeff(text)).is_zero(); }
    std::string show(const FPoly& p) { return zelk_atom::to_string(*p.to_atom(s.atoms, vars)); }
};

// ---- Polynomials over the parameter field ----

TEST(SymbolicFPoly, ConversionAndNormalForm) {
    Fx t;
    sr::WORK_UNITS = 0;
    // Like terms are collected (3*a*x^2 and x^2 become one term) and terms are kept in ascending
    // exponent order, so the constant comes first.
    FPoly p = t.poly("3*x^2*a + x^2 - 5");
    ASSERT_EQ(p.terms.size(), 2u);
    EXPECT_EQ(p.terms[0].first, 0u);
    EXPECT_TRUE(t.same(p.terms[0].second, "-5"));
    EXPECT_EQ(p.terms[1].first, 2u);
    EXPECT_TRUE(t.same(p.terms[1].second, "3*a + 1"));

    // A zero polynomial is stored as a single zero constant term, never as an empty term list, and
    // degree() is then empty.
    FPoly z = t.poly("x + 1").add(t.poly("-x - 1"));
    ASSERT_EQ(z.terms.size(), 1u);
    EXPECT_EQ(z.terms[0].first, 0u);
    EXPECT_TRUE(z.terms[0].second.is_zero());
    EXPECT_FALSE(z.degree());

    EXPECT_TRUE(t.same(t.poly("x + a").mul(t.poly("x - a")), "x^2 - a^2"));
    // Printing rebuilds an atom over vars; the expected string goes through the store's canonical
    // form so that the term order matches.
    EXPECT_EQ(t.show(t.poly("a*x^2 + 1/b")), t.s.canon("(b^-1) + (a*(x^2))"));
}

TEST(SymbolicFPoly, DivisionAndGcd) {
    Fx t;
    sr::WORK_UNITS = 0;
    auto qr = t.poly("x^2 - a^2").div_rem(t.poly("x - a"));
    ASSERT_TRUE(qr);
    EXPECT_TRUE(t.same(qr->first, "x + a"));
    EXPECT_TRUE(qr->second.is_zero());
    // Division by the zero polynomial yields no result instead of throwing.
    EXPECT_FALSE(t.poly("x").div_rem(t.poly("0")));

    // A lower degree than the divisor: (0, dividend), uncharged.
    const FPoly low = t.poly("x + b");
    // The counter is reset only after building the operands, so the check below measures div_rem
    // alone.
    sr::WORK_UNITS = 0;
    auto lower = low.div_rem(t.poly("x^2 + a"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(sr::WORK_UNITS, 0u);
    EXPECT_TRUE(lower->first.is_zero());
    EXPECT_EQ(lower->second, low);

    auto g = sr::fpoly_gcd(t.poly("x^2 - a^2"), t.poly("x^2 + 2*a*x + a^2"));
    ASSERT_TRUE(g);
    EXPECT_TRUE(t.same(*g, "x + a"));
    // The gcd is made monic: its leading coefficient is exactly the rational 1.
    EXPECT_EQ(sr::constant_rational(*g->leading_coeff()), std::optional<sr::Rational>(sr::Rational(1)));
    // A zero operand gives the other as it is, not made monic.
    const FPoly p = t.poly("2*x + 2*a");
    EXPECT_EQ(*sr::fpoly_gcd(t.poly("0"), p), p);
    // Two parameters: the quotients of the leading coefficients cancel no polynomial gcd.
    auto g2 = sr::fpoly_gcd(t.poly("(a + b)*x^2 - (a + b)*c^2"), t.poly("(a - b)*x + (a - b)*c"));
    ASSERT_TRUE(g2);
    EXPECT_TRUE(t.same(*g2, "x + c"));
}

// Dense polynomials of many terms: products whose terms meet at one
// exponent many times, a division by a constant, and Euclid's loop, which
// stops at the host's first "stop".
TEST(SymbolicFPoly, DensePolynomials) {
    Fx t;
    sr::WORK_UNITS = 0;
    // k is the number of parameters (three here); FPoly::zero(k) starts with one zero term, which
    // is cleared before filling.
    const std::uint64_t k = t.params().size();
    FPoly ones = FPoly::zero(k), two_ones = FPoly::zero(k);
    ones.terms.clear();
    // 301 terms, x^0 to x^300, each with coefficient 1; two_ones copies them and drops x^300,
    // leaving 300 terms.
    for (std::uint64_t e = 0; e <= 300; ++e) ones.terms.emplace_back(e, t.coeff("1"));
    two_ones.terms = ones.terms;
    two_ones.terms.pop_back();
    // (1 + x + ... + x^300)(1 + ... + x^299): e + 1 at x^e up to x^299, then 600 - e.
    const FPoly square = ones.mul(two_ones);
    // The product has degree 599 and no zero coefficients, so 600 terms. Tracing the count of
    // exponent pairs: x^299 gets 300, x^300 gets 600 - 300 = 300, x^599 gets 1.
    ASSERT_EQ(square.terms.size(), 600u);
    for (const auto& [e, c] : square.terms) {
        const auto expected = static_cast<std::int64_t>(e < 300 ? e + 1 : 600 - e);
        EXPECT_EQ(sr::constant_rational(c), std::optional<sr::Rational>(sr::Rational(expected))) << e;
    }
    // (1 - x)(1 + ... + x^300) = 1 - x^301.
    EXPECT_TRUE(t.same(t.poly("1 - x").mul(ones), "1 - x^301"));
    // A divisor of degree zero divides every coefficient: a*x^2 / (2*a) gives x^2/2, and the
    // remainder is zero.
    auto by_constant = t.poly("a*x^2 + 2*x + b").div_rem(t.poly("2*a"));
    ASSERT_TRUE(by_constant);
    EXPECT_TRUE(t.same(by_constant->first, "x^2/2 + x/a + b/(2*a)"));
    EXPECT_TRUE(by_constant->second.is_zero());

    // Coprime, with a remainder sequence of about 150 steps: answered, then
    // stopped by a host that says stop at once.
    FPoly a = FPoly::zero(k), b = FPoly::zero(k);
    // Both lists start with FPoly::zero's placeholder term, cleared so exponents run from 0
    // without a duplicate. a has degree 150 and b degree 149, with coefficients cycling through
    // small integers.
    a.terms.clear();
    b.terms.clear();
    for (std::uint64_t e = 0; e <= 150; ++e) {
        a.terms.emplace_back(e, t.coeff(std::to_string(e % 7 + 1).c_str()));
        if (e < 150) b.terms.emplace_back(e, t.coeff(std::to_string(e * e % 11 + 1).c_str()));
    }
    sr::WORK_UNITS = 0;
    // Without a host scope the same gcd completes within the work limit.
    ASSERT_TRUE(sr::fpoly_gcd(a, b));
    sr::WORK_UNITS = 0;
    // While this scope lives, the callback is asked whether to stop; answering true at once makes
    // fpoly_gcd throw Interrupted instead of returning an empty result.
    zelk_core::interrupt::Scope host([] { return true; });
    EXPECT_THROW((void)sr::fpoly_gcd(a, b), zelk_core::interrupt::Interrupted);
}

TEST(SymbolicFPoly, DerivativeEvalScaleMonomials) {
    Fx t;
    sr::WORK_UNITS = 0;
    // The derivative of a constant is the zero polynomial, in its single-zero-term form.
    FPoly d0 = t.poly("5").derivative();
    ASSERT_EQ(d0.terms.size(), 1u);
    EXPECT_EQ(d0.terms[0].first, 0u);
    EXPECT_TRUE(d0.terms[0].second.is_zero());
    FPoly d1 = t.poly("3*x^2*a").derivative();
    ASSERT_EQ(d1.terms.size(), 1u);
    EXPECT_EQ(d1.terms[0].first, 1u);
    EXPECT_TRUE(t.same(d1.terms[0].second, "6*a"));

    // Evaluating at x = 2 gives 4 + 2*a + 1 = 5 + 2*a.
    EXPECT_TRUE(t.same(*t.poly("x^2 + a*x + 1").eval(t.coeff("2")), "5 + 2*a"));
    EXPECT_TRUE(t.same(*t.poly("b*x^3").eval(t.coeff("a")), "a^3*b"));
    EXPECT_TRUE(t.same(t.poly("x + 1").scale(t.coeff("a/b")), "(a/b)*x + a/b"));

    const std::uint64_t n = 3;
    auto mono = [&](const char* num, const char* den) {
        // The Coeff is built directly from two numerators, skipping the normalisation coeff()
        // applies, so that mono_reduce has a common factor left to remove.
        return Coeff{t.coeff(num).num, t.coeff(den).num};  // unnormalised on purpose
    };
    // mono_reduce cancels only the common monomial, here a: 2*a^2*b / (4*a) becomes 2*a*b / 4, and
    // the numeric 2 and 4 are left alone.
    EXPECT_EQ(sr::mono_reduce(mono("2*a^2*b", "4*a")), mono("2*a*b", "4"));
    EXPECT_EQ(sr::mono_reduce(mono("3*a^2*b", "2*a*b^3")), mono("3*a", "2*b^2"));
    // a + 1 is not a monomial, so nothing is shared with a and the value comes back unchanged.
    EXPECT_EQ(sr::mono_reduce(mono("a + 1", "a")), mono("a + 1", "a"));
    EXPECT_EQ(sr::rat_const(0, n), Coeff::zero(n));
}

TEST(SymbolicFPoly, Charges) {
    Fx t;
    const Coeff zero = Coeff::zero(3);
    sr::WORK_UNITS = 0;
    // Following the comment's arithmetic, each zero coefficient has size 1, and fadd charges the
    // sum of the sizes.
    sr::fadd(zero, zero);  // size + size, no floor
    EXPECT_EQ(sr::WORK_UNITS, 2u);
    sr::WORK_UNITS = 0;
    sr::fmul(zero, zero);  // at least 1
    EXPECT_EQ(sr::WORK_UNITS, 1u);
    sr::WORK_UNITS = 0;
    // Following the comment's 3 * 2, (a + b)/1 counts as size 3 and 1/c as size 2, and fmul
    // charges the product of the sizes.
    sr::fmul(t.coeff("a + b"), t.coeff("1/c"));  // 3 * 2
    EXPECT_EQ(sr::WORK_UNITS, 6u);
    // charge saturates at the maximum instead of wrapping: max - 1 plus 5 stays at max.
    sr::WORK_UNITS = std::numeric_limits<std::uint64_t>::max() - 1;
    sr::charge(5);
    EXPECT_EQ(sr::WORK_UNITS, std::numeric_limits<std::uint64_t>::max());
    // 2^40 times 2^40 is 2^80, which does not fit in 64 bits, so sat_mul gives the maximum.
    EXPECT_EQ(sr::sat_mul(std::uint64_t(1) << 40, std::uint64_t(1) << 40), std::numeric_limits<std::uint64_t>::max());

    // The limit: above 4,000,000 is spent, exactly 4,000,000 still passes.
    const FPoly p = t.poly("x^2 + a*x + 1");
    const FPoly single = t.poly("b*x");
    // Once the counter is past kWorkLimit, eval, div_rem and fpoly_gcd each report failure as an
    // empty result.
    sr::WORK_UNITS = sr::kWorkLimit + 1;
    EXPECT_FALSE(p.eval(t.coeff("2")));
    EXPECT_FALSE(p.div_rem(t.poly("x + 1")));
    EXPECT_FALSE(sr::fpoly_gcd(p, t.poly("x + 1")));
    sr::WORK_UNITS = sr::kWorkLimit;
    EXPECT_TRUE(single.eval(t.coeff("a")));
    sr::WORK_UNITS = sr::kWorkLimit;
    // A gcd with zero returns the other operand directly, so it succeeds at the limit.
    EXPECT_TRUE(sr::fpoly_gcd(p, t.poly("0")));
}

TEST(SymbolicFPoly, BrokenInvariantsThrow) {
    Fx t;
    // A default FPoly has no terms, which breaks the one-term-at-least form of zero; trim, mul and
    // derivative raise Panic on it.
    EXPECT_THROW(FPoly{}.trim(), zelk_core::Panic);
    EXPECT_THROW(FPoly{}.mul(t.poly("x")), zelk_core::Panic);
    EXPECT_THROW(FPoly{}.derivative(), zelk_core::Panic);
    // Converting back with an empty variable list, which lacks x, also raises Panic.
    EXPECT_THROW(t.poly("x").to_atom(t.s.atoms, {}), zelk_core::Panic);
}

// ---- Yun and Hermite ----

TEST(SymbolicHermite, SquareFreeFactors) {
    Fx t({"a"});
    struct Case {
        const char* p;
        std::vector<std::pair<const char*, std::uint64_t>> factors;
    };
    const Case cases[] = {
        {"7*a", {}},
        {"x + a", {{"x + a", 1}}},
        {"(x + a)^2*(x + 2)", {{"x + 2", 1}, {"x + a", 2}}},
        {"(x + a)^3", {{"x + a", 3}}},
        {"(x^2 + a)*(x - 1)^2*(x + 2)^3", {{"x^2 + a", 1}, {"x - 1", 2}, {"x + 2", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        sr::WORK_UNITS = 0;
        // Factors come out in ascending multiplicity, each square-free and with its multiplicity;
        // a constant input yields no factors.
        auto f = sr::square_free_factors(t.poly(c.p));
        ASSERT_TRUE(f);
        ASSERT_EQ(f->size(), c.factors.size());
        for (std::size_t i = 0; i < f->size(); ++i) {
            EXPECT_TRUE(t.same((*f)[i].first, c.factors[i].first)) << t.show((*f)[i].first);
            EXPECT_EQ((*f)[i].second, c.factors[i].second);
        }
    }
    // The zero polynomial has no square-free decomposition and yields no result.
    EXPECT_FALSE(sr::square_free_factors(t.poly("0")));
}

TEST(SymbolicHermite, Reduce) {
    Fx t({"a"});
    sr::WORK_UNITS = 0;
    // 1/(x + a)^2 is the derivative of -1/(x + a), so one pair (B, E) = (-1, x + a) is produced
    // and the remaining fraction a/d has zero numerator.
    auto h = sr::hermite_reduce(t.poly("1"), t.poly("(x + a)^2"));
    ASSERT_TRUE(h);
    ASSERT_EQ(h->terms.size(), 1u);
    EXPECT_TRUE(t.same(h->terms[0].first, "-1"));
    EXPECT_TRUE(t.same(h->terms[0].second, "x + a"));
    EXPECT_TRUE(h->a.is_zero());
    EXPECT_TRUE(t.same(h->d, "x + a"));

    // 1/(x + a)^3 = (-1/(2*(x + a)^2))'. A second pair with zero numerator over x + a is also
    // kept, one pair per reduction level.
    h = sr::hermite_reduce(t.poly("1"), t.poly("(x + a)^3"));
    ASSERT_TRUE(h);
    ASSERT_EQ(h->terms.size(), 2u);
    EXPECT_TRUE(t.same(h->terms[0].first, "-1/2"));
    EXPECT_TRUE(t.same(h->terms[0].second, "(x + a)^2"));
    EXPECT_TRUE(h->terms[1].first.is_zero());
    EXPECT_TRUE(t.same(h->terms[1].second, "x + a"));
    EXPECT_TRUE(h->a.is_zero());

    // Square-free already: nothing to do.
    const FPoly a = t.poly("x + 2"), d = t.poly("x^2 + a");
    // A square-free denominator gives no pairs, and a and d come back equal to the inputs.
    h = sr::hermite_reduce(a, d);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->terms.empty());
    EXPECT_EQ(h->a, a);
    EXPECT_EQ(h->d, d);

    sr::WORK_UNITS = sr::kWorkLimit + 1;
    EXPECT_FALSE(sr::hermite_reduce(t.poly("1"), t.poly("(x + a)^2")));
    sr::WORK_UNITS = 0;
    std::vector<std::pair<zelk_poly::sparse::ExponentVector, sr::Rational>> many;
    // One coefficient whose numerator, in one variable, has 20001 terms makes the reduction fail
    // even with the counter at zero.
    for (std::uint64_t i = 0; i < 20001; ++i) many.push_back({{i}, sr::Rational(1)});
    const FPoly big = FPoly::monomial(0, Coeff{sr::QPolynomial::from_terms(1, many), sr::QPolynomial(1).one()});
    EXPECT_FALSE(sr::hermite_reduce(big, t.poly("(x + a)^2")));
}

// The reduction's identity A/D = (sum B/E)' + a/d, checked numerically.
TEST(SymbolicHermite, ReductionIdentity) {
    const char* kCases[][2] = {
        {"x^2 + 3", "(x + a)^2*(x + 1)^3"},
        {"b*x + 1", "(x + a)^3"},
        {"1", "(x^2 + a)^2*(x - 1)"},
        {"x", "(x^2 + a)*(x^2 - 2)^3"},
        // Two parameters: the coefficients' common factors must cancel, or Euclid swells past the limits.
        {"b", "(x + a)^2*(x + b)"},
        {"x^2 + 1", "(x + a)^2*(x + b)^3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c[1]);
        // A second parameter b is added only when b occurs in either text; otherwise one parameter
        // keeps coefficients in lowest terms.
        Fx t = (std::string(c[0]) + c[1]).find('b') != std::string::npos ? Fx({"a", "b"}) : Fx({"a"});
        sr::WORK_UNITS = 0;
        auto h = sr::hermite_reduce(t.poly(c[0]), t.poly(c[1]));
        ASSERT_TRUE(h);
        auto& A = t.s.atoms;
        std::vector<Atom> parts;
        // Each pair becomes the atom B * E^-1; assemble below sums them into the proposed
        // antiderivative.
        for (const auto& [b, e] : h->terms) parts.push_back(A.mul({*b.to_atom(A, t.vars), A.pow(*e.to_atom(A, t.vars), A.num(-1))}));
        Atom rest = A.mul({*h->a.to_atom(A, t.vars), A.pow(*h->d.to_atom(A, t.vars), A.num(-1))});
        // f is A/D - a/d. If the reduction holds, the derivative of the assembled sum equals f,
        // and emission_is_verified tests this numerically at bound parameter values.
        Atom f = A.add({t.s.raw((std::string("(") + c[0] + ")/(" + c[1] + ")").c_str()), A.mul({A.num(-1), rest})});
        const Symbol params[] = {Symbol::intern("a"), Symbol::intern("b"), Symbol::intern("c")};
        EXPECT_TRUE(sr::emission_is_verified(A, f, sr::assemble(A, parts), Symbol::intern("x"), params));
    }
}

// ---- The numeric check ----

TEST(SymbolicCheck, EvalNum) {
    zelk_test::Store s;
    // Values are looked up by symbol: a = 2 and x = 0.5. Any other free symbol, such as y, gives
    // no value.
    const sr::Binding b[] = {{Symbol::intern("a"), 2.0}, {Symbol::intern("x"), 0.5}};
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"a*x + 1", 2.0},
        {"log(-a)", std::log(2.0)},
        {"log(0)", -inf},
        {"abs(-3)", 3.0},
        {"sqrt(a)", std::sqrt(2.0)},
        {"sqrt(-a)", std::nullopt},
        {"atan(x)", std::atan(0.5)},
        {"asin(x)", std::asin(0.5)},
        {"asin(a)", std::nullopt},
        {"atanh(x)", std::atanh(0.5)},
        {"atanh(1)", std::nullopt},
        {"(-a)^(1/2)", std::nullopt},
        {"(-a)^2", 4.0},
        {"(-a)^(-1)", -0.5},
        {"pi + e", M_PI + M_E},
        {"E", M_E},
        {"y", std::nullopt},
        {"exp(x)", std::nullopt},
        {"Integral(x, x)", std::nullopt},
        {"atan(x, a)", std::nullopt},  // not exactly one argument
        {"log(x, a)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<double> v = sr::eval_num(s.raw(c.text), b);
        ASSERT_EQ(v.has_value(), c.value.has_value());
        // Infinite expectations are compared exactly, because EXPECT_NEAR against an infinity
        // would compute inf - inf = NaN and fail.
        if (v && std::isinf(*c.value)) { EXPECT_EQ(*v, *c.value); }
        if (v && !std::isinf(*c.value)) { EXPECT_NEAR(*v, *c.value, 1e-12); }
    }
}

TEST(SymbolicCheck, Verdicts) {
    zelk_test::Store s;
    const Symbol x = Symbol::intern("x");
    const Symbol a[] = {Symbol::intern("a")};
    struct Case {
        const char* f;
        const char* F;
        bool accepted;
    };
    const Case cases[] = {
        {"1/(x^2 - a^2)", "log(x - a)/(2*a) - log(x + a)/(2*a)", true},
        {"1/(x^2 - a^2)", "log(x - a)/a - log(x + a)/a", false},
        // No point gives a verdict: rejected, not waved through.
        {"1/(x + a)", "exp(x)", false},
        {"exp(x)", "log(x + a)", false},
        // atanh is undefined at 1.27; the other points decide.
        {"1/(1 - x^2)", "atanh(x)", true},
        {"1/(1 - x^2)", "2*atanh(x)", false},
        // Nothing evaluates with a = 2: the values shifted by one (a = 3) decide.
        {"1/(a - 2)", "x/(a - 2)", true},
        {"1/(a - 2)", "2*x/(a - 2)", false},
        // Neither a = 2 nor 3 nor 0.5 gives a value.
        {"1/((a - 2)*(a - 3)*(2*a - 1))", "x/((a - 2)*(a - 3)*(2*a - 1))", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f) + " / " + c.F);
        // Both texts are normalised before the check; the verdict compares the derivative of F
        // with f at sample values of x and a.
        EXPECT_EQ(sr::emission_is_verified(s.atoms, s.norm(c.f), s.norm(c.F), x, a), c.accepted);
    }
}

TEST(SymbolicCheck, ParameterValues) {
    std::vector<Symbol> names;
    for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) names.push_back(Symbol::intern(n));
    const double want[] = {2, 3, 5, 7, 11, 13, 0.5, 1.5, 2};
    // One binding per name, in the given order, with values from a fixed list: 2, 3, 5, 7, 11, 13,
    // 0.5, 1.5, 2.
    auto b = sr::parameter_bindings(names);
    ASSERT_EQ(b.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(b[i].value, want[i]);
    // The second argument shifts where in the list each name starts. Shift 1 gives a (index 0) the
    // value at index 1, which is 3; shift 6 gives c (index 2) the value at index 8, which is 2.
    EXPECT_EQ(sr::parameter_bindings(names, 1)[0].value, 3.0);
    EXPECT_EQ(sr::parameter_bindings(names, 6)[2].value, 2.0);
}

// ---- Splitting ----

TEST(SymbolicSplit, Factors) {
    Fx t;
    struct Case {
        const char* f;
        std::vector<const char*> pieces;  // empty: stays whole
    };
    const Case cases[] = {
        {"x^2 - a^2", {"x - a", "x + a"}},
        {"x^2 + a^2", {}},
        {"x^2 - 2", {}},
        {"x^2 + 1", {}},
        // (a - b)^2 is a square by its Lex-leading terms
        {"x^2 - (a + b)*x + a*b", {"x - a", "x - b"}},
        {"x^3 - a^2*x", {"x", "x - a", "x + a"}},
        {"x^3 - 8", {"x^2 + 2*x + 4", "x - 2"}},  // in the factoriser's order
        {"x^3 + a", {}},
        // Endless re-split: the factoriser gives the cubic back whole.
        {"x^3 + x + 1", {}},
        // Through the factoriser: pieces whose product is the cubic itself.
        {"x^3 - x^2/2 + x - 1/2", {"x^2 + 1", "x - 1/2"}},
        {"2*x^3 - x^2 + 2*x - 1", {"2*x^2 + 2", "x - 1/2"}},
        {"x^3 + (a + b)*x^2 + a*b*x", {"x", "x + b", "x + a"}},
        // A quartic in x^2 whose roots in x^2 are rational in a.
        {"x^4 - (a + 1)*x^2 + a", {"x^2 - a", "x - 1", "x + 1"}},
        {"x^4 + (a + 1)*x^2 + a", {"x^2 + 1", "x^2 + a"}},
        {"x^4 + a*x^2 + 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        sr::WORK_UNITS = 0;
        const FPoly f = t.poly(c.f);
        // The input is a factor list of one factor with multiplicity 1; the result is a list of
        // pieces.
        auto out = sr::split_squarefree_factors({{f, 1}});
        ASSERT_TRUE(out);
        // A factor that does not split comes back as the single, identical factor.
        if (c.pieces.empty()) {
            ASSERT_EQ(out->size(), 1u);
            EXPECT_EQ((*out)[0].first, f);
            continue;
        }
        ASSERT_EQ(out->size(), c.pieces.size());
        // The product of the pieces must equal f exactly, leading coefficient included; that is
        // why one piece is 2*x^2 + 2 and not x^2 + 1.
        FPoly product = FPoly::monomial(0, sr::rat_const(1, t.params().size()));
        for (std::size_t i = 0; i < out->size(); ++i) {
            EXPECT_TRUE(t.same((*out)[i].first, c.pieces[i])) << t.show((*out)[i].first);
            product = product.mul((*out)[i].first);
        }
        EXPECT_TRUE(product.sub(f).is_zero());
    }
    sr::WORK_UNITS = sr::kWorkLimit + 1;
    EXPECT_FALSE(sr::split_squarefree_factors({{t.poly("x^2 - a^2"), 1}}));
}

TEST(SymbolicSplit, Divisors) {
    Fx t;
    sr::WORK_UNITS = 0;
    // Descending Lex over the terms, then the denominator's.
    auto d = sr::field_divisors(t.coeff("(b + a^2)/c"));
    ASSERT_TRUE(d);
    const char* want[] = {"1", "a", "a^2", "1", "b", "1", "1/c"};
    ASSERT_EQ(d->size(), std::size(want));
    for (std::size_t i = 0; i < d->size(); ++i) EXPECT_TRUE(t.same((*d)[i], want[i])) << i;
    auto three = sr::field_divisors(t.coeff("3"));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->size(), 2u);

    // a^254 has the divisors a^0 to a^254, 255 of them; adding the denominator's 1 makes 256.
    // a^255 would reach 257 and is refused.
    EXPECT_EQ(sr::field_divisors(t.coeff("a^254"))->size(), 256u);  // 255 + the denominator's 1
    EXPECT_FALSE(sr::field_divisors(t.coeff("a^255")));
    EXPECT_FALSE(sr::field_divisors(t.coeff("a^256")));

    // 32 by 32 candidates are searched, 33 by 32 are not.
    auto f32 = sr::split_linear_candidates(t.poly("(b^30*x - a^30)*(x^2 + 1)"));
    ASSERT_TRUE(f32);
    EXPECT_TRUE(t.same((*f32)[0].first, "x - a^30/b^30"));
    EXPECT_FALSE(sr::split_linear_candidates(t.poly("(b^30*x - a^31)*(x^2 + 1)")));
}

TEST(SymbolicSplit, SquareRootsAndCoefficients) {
    Fx t;
    sr::WORK_UNITS = 0;
    // The square root is taken over the parameter field, and the result comes back with a positive
    // leading coefficient.
    EXPECT_TRUE(t.same(*sr::rational_square_root(t.coeff("9*a^2/b^4")), "3*a/b^2"));
    EXPECT_TRUE(t.same(*sr::rational_square_root(t.coeff("4*a^4")), "2*a^2"));
    EXPECT_TRUE(t.same(*sr::rational_square_root(t.coeff("a^2 + 2*a*b + b^2")), "a + b"));
    EXPECT_TRUE(t.same(*sr::rational_square_root(t.coeff("(a^2 - 2*a + 1)/(4*b^2)")), "(a - 1)/(2*b)"));
    EXPECT_FALSE(sr::rational_square_root(t.coeff("a^2 + 2*a*b + 2*b^2")));
    EXPECT_FALSE(sr::rational_square_root(t.coeff("a^2 + b^2")));
    // A negative constant, a non-square constant (2) and non-square polynomials (a^2 + b^2) all
    // give no root.
    EXPECT_FALSE(sr::rational_square_root(t.coeff("-4*a^2")));
    EXPECT_FALSE(sr::rational_square_root(t.coeff("2*a^2")));
    EXPECT_FALSE(sr::rational_square_root(t.coeff("a^2/4 + 1")));
    EXPECT_TRUE(sr::rational_square_root(Coeff::zero(3))->is_zero());

    // The value is 4*c - b^2 for the coefficients (a, b, c) = (1, a, b), the negated usual
    // discriminant; here that is 4*b - a^2.
    EXPECT_TRUE(t.same(sr::discriminant(t.coeff("1"), t.coeff("a"), t.coeff("b")), "4*b - a^2"));
    EXPECT_EQ(sr::constant_rational(t.coeff("-3/4")), std::optional<sr::Rational>(sr::Rational(-3, 4)));
    EXPECT_FALSE(sr::constant_rational(t.coeff("a")));

    // (r1 x + r0) M = N modulo q.
    const FPoly q = t.poly("x^2 + a");
    const sr::FactorList list = {{t.poly("x - b"), 1}, {q, 1}};
    // quadratic_coeffs returns (r1, r0) such that (r1*x + r0) times the other factor of the list,
    // x - b, is congruent to x^2 + 1 modulo q; the remainder check below confirms this.
    auto r = sr::quadratic_coeffs(t.poly("x^2 + 1"), q, list);
    ASSERT_TRUE(r);
    FPoly lhs = t.poly("x").scale(r->first).add(FPoly::monomial(0, r->second)).mul(t.poly("x - b"));
    auto rem = lhs.sub(t.poly("x^2 + 1")).div_rem(q);
    ASSERT_TRUE(rem);
    EXPECT_TRUE(rem->second.is_zero());
}

// ---- The stage and its gate ----

std::string integrate(zelk_test::Store& s, const char* text, bool raw = false) {
    // raw skips the store's normalisation, so the integrator sees the expression exactly as
    // written.
    auto r = sr::integrate_rational_symbolic_inner(s.atoms, raw ? s.raw(text) : s.norm(text), "x");
    // A declined integral is reported as the string "none".
    return r ? zelk_atom::to_string(*r) : "none";
}

TEST(SymbolicRationalStage, Results) {
    zelk_test::Store s;
    struct Case {
        const char* f;
        const char* F;
    };
    const Case cases[] = {
        {"1/(x + a)", "log(a + x)"},
        {"1/(x^2 - a^2)", "-log(a + x)*2^-1*a^-1 + log(x + -1*a)*2^-1*a^-1"},
        {"x/(x^2 + a^2)", "log(a^2 + x^2)/2"},
        {"1/(x + a)^2", "-1/(a + x)"},
        {"(x^2 + a)/(x + 1)", "-x + log(1 + x)*(1 + a) + x^2/2"},
        {"b/(x + a)", "b*log(a + x)"},
        {"1/(x^2 + a^2)", "2*atan(2*x/(2*a))/(2*a)"},
        // Residual forms: an unsplit cubic, the bare Integral when nothing else is left.
        {"1/(x^3 + a)", "Integral(1/(a + x^3), x)"},
        {"x + 1/(x^3 + a)", "x^2/2 + Integral(1/(a + x^3), x)"},
        {"1/(x^3 + x + 1)", "Integral(1/(1 + x + x^3), x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        // The expected antiderivatives are normalised the same way, so the printed strings must
        // match exactly.
        EXPECT_EQ(integrate(s, c.f), zelk_atom::to_string(s.norm(c.F)));
    }
}

// Results the numeric check accepts, where the unmended behaviour failed
// or depended on the run.
TEST(SymbolicRationalStage, MendedCases) {
    zelk_test::Store s;
    for (const char* f : {"1/(x^2 + a - b)", "1/(2*x^3 - x^2 + 2*x - 1)", "(b*x + 1)/(x + a)^3", "1/(x^3 - a^2*x)",
                          "1/((x + a)*(x + b)*(x + c))", "1/(x^2 + a*x + b)", "1/(x^3 + 1)"}) {
        SCOPED_TRACE(f);
        // Only a result is required here; the exact forms are not pinned down.
        EXPECT_NE(integrate(s, f), "none");
    }
    EXPECT_NE(integrate(s, "1/(x^2 + a - b)").find("atanh"), std::string::npos);
    // The residue of the factoriser's linear piece is 2/5, not 1/5.
    EXPECT_NE(integrate(s, "1/(2*x^3 - x^2 + 2*x - 1)").find("2*(log(x + (-1*(2^-1))))*(5^-1)"), std::string::npos);
}

TEST(SymbolicRationalStage, Declines) {
    zelk_test::Store s;
    std::string many = "(1";
    // The numerator gets 1024 terms, 1 and a^1 to a^1023.
    for (int i = 1; i < 1024; ++i) many += " + a^" + std::to_string(i);
    many += ")/(x + b)";  // 1024 + 1 terms
    const std::string cases[] = {
        "1/(x^7 + a)",
        "x^3/(x^6 + a + b + c + d + e)",  // five parameters: degrees 3 + 6
        many,
        "sin(a)/(x + 1)",
        "x^(1/2)/(x + a)",
        "exp(x)",
        "(x^2 + a)^100000",  // refused before the conversion builds it
        "1/(x + a)^1025",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(integrate(s, c.c_str()), "none");
    }
    // The degree gate comes before the common factor is cancelled (with a
    // parameter the conversion cancels no gcd).
    EXPECT_EQ(integrate(s, "x^2/(a*x^8)", true), "none");
    // Attempted (and left as a residual): 2 + 6 with five parameters, any degree with four.
    EXPECT_NE(integrate(s, "x^2/(x^6 + a + b + c + d + e)"), "none");
    EXPECT_NE(integrate(s, "x^5/(x^6 + a + b + c + d)"), "none");
}

TEST(SymbolicRationalStage, Gate) {
    zelk_test::Store s;
    struct Case {
        const char* f;
        bool ok;
    };
    const Case cases[] = {
        {"1/(x + a + b + c + d + e)", true},
        {"1/(x + a + b + c + d + e + g)", false},
        {"x^2/(a*x^8)", true},  // x^6 once x^2 is cancelled
        {"x/(a*x^8)", false},
        {"(x + a)/((x + a)*(x^6 + b))", true},
        {"sin(a)/(x + 1)", false},
        {"1/(x^7 + a)", false},
        {"0", true},  // 0 over 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        // The gate reads the raw atom. Here six parameters are refused where five pass, a
        // denominator of degree 7 is refused where 6 passes, and a common factor that cancels is
        // allowed.
        EXPECT_EQ(sr::rational_complexity_ok(s.atoms, s.raw(c.f), "x"), c.ok);
    }
}

TEST(SymbolicRationalStage, Symbols) {
    zelk_test::Store s;
    auto names = [&](const char* text) {
        std::vector<Symbol> out;
        // Symbols other than x are collected in the order first met, without repeats; function
        // heads such as f and g are not collected.
        sr::collect_symbols(s.raw(text), "x", out);
        std::string r;
        for (Symbol n : out) r += std::string(n.name()) + " ";
        return r;
    };
    EXPECT_EQ(names("exp(a*x)/(x + b)"), "a b ");
    // b comes before a because b is met first in the text; a repeated symbol is not added again.
    EXPECT_EQ(names("b/(x + a) + a*b"), "b a ");
    EXPECT_EQ(names("f(x) + g(y)^z"), "y z ");
    // Assembling no parts gives the atom 0.
    EXPECT_EQ(zelk_atom::to_string(sr::assemble(s.atoms, {})), "0");
}

}  // namespace
