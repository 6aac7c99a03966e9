// GCD and square-free factorisation over number fields: the maps into the
// image fields, the prime choice, the norm and its shift, the order of the
// factors, and the errors for reducible fields and repeated factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/algebraic.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"

namespace zelk_poly::factor::algebraic {
namespace {

// "a,b" is a + b t; "" is zero.
std::vector<Rational> rationals(std::string_view text) {
    std::vector<Rational> out;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        out.push_back(*Rational::from_string(text.substr(0, comma)));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return out;
}
// Coefficients of x^0, x^1, ... separated by ';', each an element as above.
AnfPoly anf(const NumberField& k, std::string_view text) {
    std::vector<NumberField::Element> c;
    for (;;) {
        const std::size_t semi = text.find(';');
        c.push_back(k.element(rationals(text.substr(0, semi))));
        if (semi == std::string_view::npos) break;
        text = text.substr(semi + 1);
    }
    return AnfPoly::from_coeffs(std::move(c), k);
}
std::string show(const AnfPoly& p) {
    std::string out;
    for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
        if (i) out += ';';
        for (std::size_t j = 0; j < p.coeffs[i].coeffs.size(); ++j) {
            if (j) out += ',';
            out += p.coeffs[i].coeffs[j].to_string();
        }
    }
    return out;
}
QPoly qpoly(std::string_view text) { return QPoly::from_coeffs(rationals(text), RationalDomain{}); }

const MinPoly kSqrt2 = rationals("-2,0,1");
const MinPoly kCbrt2 = rationals("-2,0,0,1");
const MinPoly kOnePlusMinusOne = rationals("-1,0,1");  // t^2 - 1 = (t - 1)(t + 1)

template <class F>
void expect_user_error(F&& f, const char* text) {
    try {
        f();
        ADD_FAILURE() << "expected UserError " << text;
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

TEST(AnfMaps, SendRationalsElementsAndPolynomialsIntoTheImageField) {
    FiniteField f7{Integer(7)};
    struct Case { const char* r; std::int64_t image; };  // image -1: nothing
    const Case cases[] = {{"1/2", 4}, {"-1/3", 2}, {"-3", 4}, {"0", 0}, {"1/7", -1}, {"7/14", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        std::optional<FiniteFieldElement> x = map_rational_fp(*Rational::from_string(c.r), f7);
        if (c.image < 0) EXPECT_FALSE(x.has_value());
        else EXPECT_EQ(x->value, Integer(c.image));
    }

    ImageField e5(FiniteField(Integer(5)), {FiniteFieldElement(Integer(3)), FiniteFieldElement(), FiniteFieldElement(Integer(1))});
    // t^2 reduces to 2 modulo t^2 - 2 over GF(5); 10 t vanishes
    std::optional<ImageField::Element> t2 = map_element_gf(rationals("0,10,1"), e5);
    ASSERT_TRUE(t2.has_value());
    EXPECT_EQ(t2->coeffs, std::vector<FiniteFieldElement>{FiniteFieldElement(Integer(2))});
    EXPECT_FALSE(map_element_gf(rationals("1,1/5"), e5).has_value());

    NumberField k(kSqrt2);
    std::optional<ImagePoly> p = map_poly_gf(anf(k, "1;0,1;5").coeffs, e5);  // 5 x^2 vanishes
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->degree(), 1);
    EXPECT_FALSE(map_poly_gf(anf(k, "1/10;1").coeffs, e5).has_value());
}

TEST(AnfGcd, UsesPrimesWhereTheMinimalPolynomialStaysSquareFree) {
    struct Case { const char* m; std::int64_t p; bool usable; };
    const Case cases[] = {
        {"-2,0,1", 3, true},       {"-2,0,1", 7, true},   // 3^2 = 2 mod 7: two fields
        {"-1/3,0,1", 3, false},    // p divides a denominator of m
        {"1,0,0,0,1", 3, true},    {"1,0,0,0,1", 10007, true},  // t^4 + 1 splits modulo every prime
        {"-2,0,0,1", 3, false},    // t^3 - 2 = (t + 1)^3 mod 3: 3 divides the discriminant
        {"0,1,0,3", 3, false},     // the leading coefficient vanishes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m) + " mod " + std::to_string(c.p));
        EXPECT_EQ(detail::image_ring(rationals(c.m), Integer(c.p)).has_value(), c.usable);
    }
}

TEST(AnfGcd, MonicGcdOverTheField) {
    NumberField k(kSqrt2);
    // primes: the usable primes the modular loop visited before accepting
    struct Case { const char* name; const char* f; const char* g; const char* gcd; std::vector<std::uint64_t> primes; };
    const Case cases[] = {
        {"both zero", "", "", "", {}},
        {"zero and g", "", "0,-2;2", "0,-1;1", {}},
        {"f and zero", "6;3", "", "2;1", {}},
        {"a constant", "3", "-2;0;1", "1", {}},
        {"x^2 - 2 and x - alpha", "-2;0;1", "0,-1;1", "0,-1;1", {3}},
        {"x - alpha and x + alpha", "0,-1;1", "0,1;1", "1", {3}},
        // -2 is not reconstructed modulo 3; modulo 15 it is, and 7 is skipped
        {"x^2 - 8 and x - 2 alpha", "-8;0;1", "0,-2;1", "0,-2;1", {3, 5}},
        {"inputs not monic", "0,-2;0,1", "-2,-2;-1,-1;1,1", "-2;1", {3, 5}},
        {"denominators 1/3 skip the prime 3", "-2/3;0;1/3", "0,-1/3;1/3", "0,-1;1", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::GcdTrace trace;
        AnfPoly g = detail::gcd_anf_unchecked(kSqrt2, anf(k, c.f), anf(k, c.g), &trace);
        EXPECT_EQ(show(g), c.gcd);
        EXPECT_EQ(gcd_anf(kSqrt2, anf(k, c.f), anf(k, c.g)), g);
        EXPECT_EQ(trace.usable_primes, c.primes);
        EXPECT_FALSE(trace.fallback);
    }
}

TEST(AnfGcd, AgreesWithTheSubresultantGcdOnProducts) {
    // gcd(a c, b c) for a, b, c with coefficients in Q(alpha): the modular
    // result must be the monic subresultant gcd over the field.
    const char* const fields[] = {"-2,0,1", "-2,0,0,1", "1,1,0,1", "3/4,0,1"};
    std::uint64_t state = 12345;
    auto next = [&]() {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<std::int64_t>(state % 9) - 4;
    };
    for (const char* mtext : fields) {
        const MinPoly m = rationals(mtext);
        NumberField k(m);
        auto random_poly = [&](std::size_t deg) {
            std::vector<NumberField::Element> c;
            for (std::size_t i = 0; i <= deg; ++i) {
                std::vector<Rational> e;
                for (std::size_t j = 0; j + 1 < m.size(); ++j) e.emplace_back(next(), 1 + (next() + 4) % 3);
                c.push_back(k.element(e));
            }
            c.back() = k.one();
            return AnfPoly::from_coeffs(c, k);
        };
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(mtext) + " round " + std::to_string(round));
            AnfPoly c = random_poly(1 + round % 3);
            AnfPoly a = random_poly(2).mul(c), b = random_poly(3).mul(c);
            detail::GcdTrace trace;
            AnfPoly g = detail::gcd_anf_unchecked(m, a, b, &trace);
            EXPECT_EQ(g, monic_over(a.gcd(b)));
            EXPECT_GE(g.degree(), c.degree());
            EXPECT_FALSE(trace.fallback);
        }
    }
}

TEST(AnfGcd, ModularWhenTheMinimalPolynomialSplitsModuloEveryPrime) {
    // No prime keeps these minimal polynomials irreducible; the images over
    // the products of fields still give the gcd, without the fallback.
    for (const char* mtext : {"1,0,0,0,1", "1,0,-10,0,1"}) {
        SCOPED_TRACE(mtext);
        const MinPoly m = rationals(mtext);
        NumberField k(m);
        AnfPoly a = anf(k, "0,-1;1"), b = anf(k, "0,1;1"), c = anf(k, "1,0,1;0,2;1");
        detail::GcdTrace trace;
        AnfPoly g = detail::gcd_anf_unchecked(m, a.mul(c), b.mul(c), &trace);
        EXPECT_FALSE(trace.fallback);
        EXPECT_FALSE(trace.usable_primes.empty());
        EXPECT_EQ(g, monic_over(c));
        EXPECT_EQ(g, monic_over(a.mul(c).gcd(b.mul(c))));
    }
}

TEST(AnfGcd, ComposeLinearAndMonicOver) {
    NumberField k(kSqrt2);
    // (x^2 - 2)(x - 2 alpha) = x^2 - 4 alpha x + 6
    EXPECT_EQ(show(compose_linear(anf(k, "-2;0;1"), k.element(rationals("0,-2")))), "6;0,-4;1");
    EXPECT_EQ(show(compose_linear(anf(k, "0,1;1"), k.zero())), "0,1;1");
    EXPECT_TRUE(compose_linear(AnfPoly(k), k.one()).is_zero());
    EXPECT_EQ(show(monic_over(anf(k, "0,2;2"))), "0,1;1");
    EXPECT_EQ(show(monic_over(anf(k, "1;0,1"))), "0,1/2;1");
    EXPECT_TRUE(monic_over(AnfPoly(k)).is_zero());
    NumberField bad(kOnePlusMinusOne);
    expect_user_error([&] { (void)monic_over(anf(bad, "1;-1,1")); },
                      "leading coefficient is not invertible modulo the minimal polynomial");
}

TEST(AnfNorm, InterpolatesResultantsAtSmallIntegers) {
    EXPECT_EQ(detail::evaluation_points(5), (std::vector<std::int64_t>{0, -1, 1, -2, 2}));
    NumberField k(kSqrt2);
    struct Case { const char* name; MinPoly m; const char* g; const char* norm; };
    const Case cases[] = {
        {"(x^2 - 2)^2", kSqrt2, "-2;0;1", "4,0,-4,0,1"},
        {"shift 2 of x^2 - 2", kSqrt2, "6;0,-4;1", "36,0,-20,0,1"},
        {"x - alpha over t^2 - 1/2", rationals("-1/2,0,1"), "0,-1;1", "-1/2,0,1"},
        {"a constant", kCbrt2, "0,1", "2"},
        {"x - alpha over 2^(1/3)", kCbrt2, "0,-1;1", "-2,0,0,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::norm(c.m, anf(NumberField(c.m), c.g)), qpoly(c.norm));
    }

    struct Shift { const char* f; std::uint64_t shift; const char* shifted; const char* norm; };
    const Shift shifts[] = {
        {"-2;0;1", 2, "6;0,-4;1", "36,0,-20,0,1"},
        {"-3;0;1", 1, "-1;0,-2;1", "1,0,-10,0,1"},
        {"0,-1;1", 0, "0,-1;1", "-2,0,1"},
    };
    for (const Shift& s : shifts) {
        SCOPED_TRACE(s.f);
        std::optional<NormWithShift> n = norm_with_shift(kSqrt2, anf(k, s.f));
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->shift, s.shift);
        EXPECT_EQ(show(n->shifted), s.shifted);
        EXPECT_EQ(n->norm, qpoly(s.norm));
    }
    EXPECT_FALSE(norm_with_shift(kSqrt2, anf(k, "2;0,-2;1")).has_value());  // (x - alpha)^2
}

TEST(AnfNorm, OfARationalPolynomialEqualsTheResultantNorm) {
    // Norms of polynomials over Q come from power sums; every shift must give
    // the norm of the shifted polynomial by resultants.
    struct Case { const char* m; const char* f; };
    const Case cases[] = {
        {"-2,0,0,0,0,0,1", "-2;0;0;0;0;0;1"},  // the field's own polynomial
        {"3/4,0,1", "-1;0;2"},                   // m over Q, f not monic
        {"1,0,-10,0,1", "1;0;0;0;1"},
        {"-2,0,0,1", "5;-1/3;0;7"},
        {"-2,0,0,1", "-4;0;2"},                  // integral once monic, times 2^3
        {"5/4,-1/2,1", "1/9;-2/3;0;7"},          // both over Q, roots scaled by 36
        {"-2,0,0,1", "-1/8;0;0;1"},              // only f over Q
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m) + " / " + c.f);
        const MinPoly m = rationals(c.m);
        std::optional<NormWithShift> n = norm_with_shift(m, anf(NumberField(m), c.f));
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->norm, detail::norm(m, n->shifted));
    }
}

TEST(AnfNorm, FactorsAtTheBestOfSeveralPrimesInTheFirstPrimesOrder) {
    // x^8 - 2 over its own field: the norm has 16 factors modulo the first
    // prime and 8 modulo a later one, and 5 factors over Z.
    const MinPoly m = rationals("-2,0,0,0,0,0,0,0,1");
    const NumberField k(m);
    std::optional<NormWithShift> n = norm_with_shift(m, anf(k, "-2;0;0;0;0;0;0;0;1"));
    ASSERT_TRUE(n.has_value());
    std::vector<Integer> z;
    for (const Rational& r : n->norm.coeffs) z.push_back(r.numer());
    const ZPoly N = ZPoly::from_coeffs(std::move(z), IntegerDomain{});
    hensel::detail::RecombineOptions options;
    options.compared_primes = 8;
    const std::vector<ZPoly> want = hensel::factor_square_free(N);
    EXPECT_EQ(want.size(), 5u);
    EXPECT_EQ(hensel::detail::factor_square_free_with(N, options), want);
    // The same comparisons over primes the caller names (the norm is not
    // square-free modulo 2: passed over).
    options.compared_from = [] { return std::vector<std::uint64_t>{2, 113, 101, 139, 103}; };
    EXPECT_EQ(hensel::detail::factor_square_free_with(N, options), want);
    std::vector<ZPoly> shuffled(want.rbegin(), want.rend());
    EXPECT_EQ(hensel::detail::in_factor_order(N, shuffled), want);
    // Small products, where the numbers of modular factors alone may settle
    // the order or tie (two quadratics).
    auto zp = [](std::vector<std::int64_t> c) {
        std::vector<Integer> v;
        for (std::int64_t x : c) v.emplace_back(x);
        return ZPoly::from_coeffs(std::move(v), IntegerDomain{});
    };
    for (const ZPoly& f : {zp({-1, 0, 0, 1}).mul(zp({-2, 0, 0, 0, 0, 1})).mul(zp({1, 1, 0, 1})),
                           zp({1, 0, 1}).mul(zp({1, 1, 1})).mul(zp({-3, 0, 0, 0, 1})),
                           // four factors with as many modular factors, starting in one piece
                           zp({1, 0, 1}).mul(zp({1, 1, 1})).mul(zp({1, -1, 1})).mul(zp({2, 0, 1})).mul(
                               zp({-2, 0, 0, 1}))}) {
        const std::vector<ZPoly> order = hensel::factor_square_free(f);
        EXPECT_EQ(hensel::detail::in_factor_order(f, std::vector<ZPoly>(order.rbegin(), order.rend())), order);
    }
}

// The order from the factors' own distinct-degree pieces is the search
// order at the first prime: random monic products, some of degree 64 and
// more (where f's pieces come from intervals and the factors' one by one),
// and cyclotomic ones (many factors with equal modular counts).
TEST(AnfNorm, FactorOrderAgreesWithTheSearchOrder) {
    std::mt19937_64 rng(90);
    auto random_monic = [&](std::size_t degree) {
        std::vector<Integer> v;
        for (std::size_t i = 0; i < degree; ++i) v.emplace_back(static_cast<std::int64_t>(rng() % 7) - 3);
        if (v[0].is_zero()) v[0] = Integer(1);  // x twice would not be square-free
        v.emplace_back(1);
        return ZPoly::from_coeffs(std::move(v), IntegerDomain{});
    };
    auto binomial = [](std::size_t n, std::int64_t c) {
        std::vector<Integer> v(n + 1, Integer(0));
        v[0] = Integer(c);
        v[n] = Integer(1);
        return ZPoly::from_coeffs(std::move(v), IntegerDomain{});
    };
    std::vector<ZPoly> inputs;
    for (int t = 0; t < 150; ++t) {
        const bool wide = t >= 100;
        ZPoly f = random_monic(1 + rng() % 4);
        const std::size_t parts = wide ? 8 + rng() % 8 : 2 + rng() % 4;
        for (std::size_t i = 1; i < parts; ++i) f = f.mul(random_monic(wide ? 4 + rng() % 9 : 1 + rng() % 4));
        inputs.push_back(std::move(f));
    }
    for (std::size_t n : {12, 24, 30, 36, 48, 60, 64, 72, 90, 105}) inputs.push_back(binomial(n, -1));
    inputs.push_back(binomial(30, -1).mul(binomial(7, -2)));
    inputs.push_back(binomial(24, 1).mul(binomial(12, -3)).mul(binomial(5, 5)));
    for (const ZPoly& f : inputs) {
        // square-free over Z when it is modulo some prime
        bool square_free = false;
        for (std::uint64_t q : {1009, 10007, 100003}) {
            square_free = square_free || factor::detail::square_free_image(f, q).has_value();
        }
        if (!square_free) continue;
        const std::vector<ZPoly> want = hensel::factor_square_free(f);
        if (want.size() < 2) continue;
        std::vector<ZPoly> shuffled = want;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        EXPECT_EQ(hensel::detail::in_factor_order(f, shuffled), want);
    }
}

TEST(AnfFactor, DefiningPolynomialOverItsOwnField) {
    // Conjugates of alpha in the field split off at once; the rest goes
    // through the norm. The factors and their order are the norm method's.
    struct Case { const char* name; const char* m; std::size_t linear; };
    const Case cases[] = {
        {"sqrt 2 + sqrt 3", "1,0,-10,0,1", 4},
        {"2^(1/3)", "-2,0,0,1", 1},
        {"2^(1/5)", "-2,0,0,0,0,1", 1},
        {"2^(1/6)", "-2,0,0,0,0,0,1", 2},
        {"t^6 + 108, Galois", "108,0,0,0,0,0,1", 6},
        {"Phi_7", "1,1,1,1,1,1,1", 6},
        {"zeta_16: roots from composing two", "1,0,0,0,0,0,0,0,1", 8},
        {"2^(1/8)", "-2,0,0,0,0,0,0,0,1", 2},
        {"sqrt 2 + sqrt 3 + sqrt 5", "576,0,-960,0,352,0,-40,0,1", 8},
        {"t^2 - 1/2: over Q", "-1/2,0,1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MinPoly m = rationals(c.m);
        const NumberField k(m);
        std::vector<NumberField::Element> mc;
        for (const Rational& r : m) mc.push_back(k.element({r}));
        const AnfPoly f = AnfPoly::from_coeffs(mc, k);
        const auto got = factor_anf(m, f);
        const std::vector<AnfPoly> want = factor_square_free_anf(m, f);
        ASSERT_EQ(got.size(), want.size());
        AnfPoly product = f.one();
        std::size_t linear = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(show(got[i].first), show(want[i]));
            EXPECT_EQ(got[i].second, 1u);
            product = product.mul(got[i].first);
            linear += got[i].first.degree() == 1 ? 1 : 0;
        }
        EXPECT_EQ(product, monic_over(f));
        EXPECT_EQ(linear, c.linear);
    }
}

TEST(AnfFactor, AnswersTheHost) {
    // The root lattices, the norm and its recombination all ask the host:
    // a stop asked for at any point of the call ends it. Over Q(2^(1/8))
    // six of the seven lattices miss, and the norm factors what is left.
    const MinPoly m = rationals("-2,0,0,0,0,0,0,0,1");
    const NumberField k(m);
    std::vector<NumberField::Element> mc;
    for (const Rational& r : m) mc.push_back(k.element({r}));
    const AnfPoly f = AnfPoly::from_coeffs(mc, k);
    (void)factor_anf(m, f);  // the field is then known irreducible: every call below asks alike
    static int asks = 0;
    {
        asks = 0;
        zelk_core::interrupt::Scope scope([] { return ++asks < 0; });
        (void)factor_anf(m, f);
    }
    const int total = asks;
    ASSERT_GE(total, 4);
    static int asks_left = 0;
    // (asks come every few thousand polls, counted across calls: one more or less per call)
    for (int stop : {1, total / 4, total / 2}) {
        SCOPED_TRACE(stop);
        asks_left = stop;
        zelk_core::interrupt::Scope scope([] { return --asks_left < 0; });
        EXPECT_THROW((void)factor_anf(m, f), zelk_core::interrupt::Interrupted);
    }
}

TEST(AnfFactor, SplitsSquareFreePolynomialsInTheOrderOfTheNormFactors) {
    struct Case { const char* name; MinPoly m; const char* f; std::vector<std::string> factors; };
    const Case cases[] = {
        {"zero", kSqrt2, "", {""}},
        {"linear, made monic", kSqrt2, "0,2;2", {"0,1;1"}},
        {"x^2 - 2 splits", kSqrt2, "-2;0;1", {"0,1;1", "0,-1;1"}},
        {"x^2 - 3 stays whole", kSqrt2, "-3;0;1", {"-3;;1"}},
        {"not monic", kSqrt2, "-6;0;3", {"0,1;1", "0,-1;1"}},
        {"degree-one field", rationals("1/2,1"), "-1/4;0;1", {"1/2;1", "-1/2;1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const AnfPoly& p : factor_square_free_anf(c.m, anf(NumberField(c.m), c.f))) got.push_back(show(p));
        EXPECT_EQ(got, c.factors);
    }
}

TEST(AnfFactor, AgreesWithSympyOnRandomProducts) {
    // Products of three random monic factors; the factors are SymPy's
    // factor_list(f, extension=...) made monic, sorted by their text here.
    struct Case { const char* field; const char* m; const char* f; std::vector<std::string> factors; };
    const Case cases[] = {
        {"sqrt 2", "-2,0,1", "-57,-18;-19,-6;3;1", {"-1,-3;1", "1,3;1", "3;1"}},
        {"sqrt 2", "-2,0,1", "-18;-9;2;1", {"-3;1", "2;1", "3;1"}},
        {"sqrt 2", "-2,0,1", "40,18;26,21;5,6;1", {"1,3;1", "2,3;1", "2;1"}},
        {"sqrt 2", "-2,0,1", "42,27;-1,-8;0,-5;1", {"-3,-3;1", "1,-3;1", "2,1;1"}},
        {"sqrt 2", "-2,0,1", "2,-10;-2,3;-4,3;-1,-2;1", {"-1,-2;1", "-2,3;0,-1;1", "0,1;1"}},
        {"sqrt 2", "-2,0,1", "-66,36;138,-95;-112,78;43,-29;-5,7;1", {"0,3;1", "2,-3;-2,2;1", "3,-1;-3,2;1"}},
        {"sqrt 2", "-2,0,1", "-8,-6;-32,-23;1,2;4,3;1", {"-1,-1;1", "0,1;3,2;1", "2,2;1"}},
        {"sqrt 2", "-2,0,1", "-54,27;9,-45;-21,-15;-14,-3;-2;1;1", {"0,3;1;1", "3,-3;0,-2;1", "3;0,2;1"}},
        {"cube root of 2", "-2,0,0,1", "66,63,46;-21,-24,-16;-2,1,-1;1", {"-1,1,-2;1", "-3,-3,-1;1", "2,3,2;1"}},
        {"cube root of 2", "-2,0,0,1", "-7,-4,10;-42,0,-18;-45,6,-8;-23,-19,2;2,1,2;1", {"-1,1;1,-1,-3;1", "-3,1,2;-2,0,2;1", "3,2,3;1"}},
        {"cube root of 2", "-2,0,0,1", "-16,-10,-6;2,3,-4;9,6,8;-4,-1,-4;1", {"-1,0,-1;1", "-2,-2,-2;-3,-2,-1;1", "0,1,-2;1"}},
        {"cube root of 2", "-2,0,0,1", "6,12,-3;16,-4,10;-1,6,2;1", {"-2,1,1;1", "0,3;1", "1,2,1;1"}},
        {"cube root of 2", "-2,0,0,1", "-38,8,16;-37,45,-5;6,24,-14;8,3,-3;1", {"1,3,-1;3,1,-1;1", "2,2;1", "3,0,-2;1"}},
        {"cube root of 2", "-2,0,0,1", "-27,-3,-6;10,6,-16;13,-2,9;7,5,3;2,2,2;1", {"1,-2;-1,0,1;1", "1,2,1;1", "3,3,-1;2;1"}},
        {"cube root of 2", "-2,0,0,1", "60,-4,-10;70,1,4;-77,71,35;52,-6,-6;-4,5,5;1", {"-1,3,2;1", "0,0,2;-2,-1,3;1", "3,-2,1;-1,3;1"}},
        {"cube root of 2", "-2,0,0,1", "-11,-6;2,-10,-5;14,-2,-4;2,2,1;1", {"-1,2,-2;1", "1,-1,2;1", "1,1,1;1", "1;1"}},
        // rational polynomials that split over the field
        {"sqrt 2", "-2,0,1", "-4;0;0;0;1", {"0,-1;1", "0,1;1", "2;;1"}},
        {"cube root of 2", "-2,0,0,1", "2;0;0;-1", {"0,-1;1", "0,0,1;0,1;1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + ": " + c.f);
        const MinPoly m = rationals(c.m);
        std::vector<std::string> got;
        for (const AnfPoly& p : factor_square_free_anf(m, anf(NumberField(m), c.f))) got.push_back(show(p));
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.factors;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST(AnfFactor, RefusesWhatHasNoSoundAnswer) {
    // t^2 - 1 is no field: never a silent result
    NumberField bad(kOnePlusMinusOne);
    for (const char* f : {"0,1;0;1", "-2;0;1"}) {
        SCOPED_TRACE(f);
        expect_user_error([&] { (void)factor_square_free_anf(kOnePlusMinusOne, anf(bad, f)); },
                          "minimal polynomial is not irreducible over Q");
        expect_user_error([&] { (void)gcd_anf(kOnePlusMinusOne, anf(bad, f), anf(bad, "1;1")); },
                          "minimal polynomial is not irreducible over Q");
    }
    NumberField k(kSqrt2);
    // (x - alpha)^2: no shift gives a square-free norm
    expect_user_error([&] { (void)factor_square_free_anf(kSqrt2, anf(k, "2;0,-2;1")); },
                      "polynomial is not square-free");
    // norm factors that miss part of the shifted polynomial are a broken invariant
    std::optional<NormWithShift> n = norm_with_shift(kSqrt2, anf(k, "-2;0;1"));
    ASSERT_TRUE(n.has_value());
    try {
        (void)detail::recover_factors(kSqrt2, *n, {qpoly("-2,0,1")});
        ADD_FAILURE() << "expected a Panic";
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "norm factors do not account for the polynomial");
    }
}

TEST(AnfFactor, RationalPolynomialsThroughTheIntegerFactoriser) {
    EXPECT_TRUE(factor_square_free_rationals(rationals("5")).empty());
    EXPECT_TRUE(factor_square_free_rationals({}).empty());
    // 4x^2 - 1 has content -1 by the truncating fold, so -4x^2 + 1 is factored
    std::vector<QPoly> f = factor_square_free_rationals(rationals("-1/4,0,1"));
    EXPECT_EQ(f, (std::vector<QPoly>{qpoly("1,2"), qpoly("-1,2")}));
}

}  // namespace
}  // namespace zelk_poly::factor::algebraic
