// Polynomials over Q as numerator over denominator: every operation agrees
// with the coefficient-wise QPoly and leaves the form in lowest terms.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "dense_test_util.hpp"
#include "domain/clear_denominators.hpp"
#include "domain/smooth_denominator.hpp"
#include "poly/core/dense_q.hpp"
#include "poly/core/exact_division.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::test {
namespace {

using zelk_poly::dense::content_gcd;
using zelk_poly::dense::NumDenPoly;

// Positive denominator, zero as 0 / 1, and no prime shared by the content
// and the denominator.
void expect_lowest_terms(const NumDenPoly& p, const std::string& what) {
    EXPECT_EQ(p.denominator().sign(), 1) << what;
    EXPECT_TRUE(content_gcd(p.numerator().coeffs, p.denominator()).is_one()) << what;
    if (p.is_zero()) {
        EXPECT_TRUE(p.denominator().is_one()) << what;
    } else {
        EXPECT_FALSE(p.numerator().lcoeff().is_zero()) << what;
    }
}

Integer random_integer(std::mt19937_64& rng, std::size_t words) {
    std::vector<std::uint64_t> w(words);
    for (auto& x : w) x = rng();
    return Integer::from_words(w, rng() & 1);
}

QPoly random_qpoly(std::mt19937_64& rng, std::size_t len, std::size_t num_words, std::size_t den_words) {
    std::vector<Rational> c;
    for (std::size_t i = 0; i < len; ++i) {
        Integer d = random_integer(rng, den_words).abs() + 1;
        c.emplace_back(random_integer(rng, num_words), d);
    }
    return qpoly(c);
}

struct Case {
    std::string name;
    QPoly p;
};

std::vector<Case> cases() {
    std::mt19937_64 rng(71);
    std::vector<Case> t;
    t.push_back({"zero", qpoly(Coeffs{})});
    t.push_back({"constant 3/7", qpoly({Rational(3, 7)})});
    t.push_back({"constant -4", qpoly(Coeffs{-4})});
    t.push_back({"integers", qpoly(Coeffs{5, -3, 0, 12, 7})});
    // (3x + 3)/2 and (2x + 4)/3: each content meets the other's denominator.
    t.push_back({"(3x+3)/2", qpoly({Rational(3, 2), Rational(3, 2)})});
    t.push_back({"(2x+4)/3", qpoly({Rational(4, 3), Rational(2, 3)})});
    // x/2 +- 1/2 and 1/4 + x/4: sums that clear or halve the denominator.
    t.push_back({"x/2+1/2", qpoly({Rational(1, 2), Rational(1, 2)})});
    t.push_back({"x/2-1/2", qpoly({Rational(-1, 2), Rational(1, 2)})});
    t.push_back({"1/4+x/4", qpoly({Rational(1, 4), Rational(1, 4)})});
    t.push_back({"small fractions, 40 terms", random_qpoly(rng, 40, 1, 1)});
    t.push_back({"huge denominators, 20 terms", random_qpoly(rng, 20, 2, 4)});
    // Past the Kronecker and Karatsuba thresholds on both sides.
    t.push_back({"small fractions, 150 terms", random_qpoly(rng, 150, 1, 1)});
    QPoly a = random_qpoly(rng, 30, 1, 2);
    t.push_back({"a", a});
    t.push_back({"-a", a.neg()});
    return t;
}

TEST(NumDenPoly, ConvertsBothWaysInLowestTerms) {
    for (const Case& c : cases()) {
        NumDenPoly p(c.p);
        expect_lowest_terms(p, c.name);
        EXPECT_EQ(p.to_qpoly(), c.p) << c.name;
        EXPECT_EQ(p.len(), c.p.len()) << c.name;
        for (std::size_t i = 0; i <= c.p.len(); ++i) {
            EXPECT_EQ(p.coeff(i), i < c.p.len() ? c.p.coeffs[i] : Rational()) << c.name;
        }
    }
    EXPECT_EQ(NumDenPoly(zpoly({1, 2})).to_qpoly(), qpoly(Coeffs{1, 2}));
}

TEST(NumDenPoly, ArithmeticAgreesWithQPolyOnEveryPair) {
    const std::vector<Case> t = cases();
    for (const Case& x : t) {
        const NumDenPoly a(x.p);
        const NumDenPoly n = a.neg();
        expect_lowest_terms(n, "-" + x.name);
        EXPECT_EQ(n.to_qpoly(), x.p.neg()) << x.name;
        for (const Case& y : t) {
            const NumDenPoly b(y.p);
            const std::string what = x.name + " with " + y.name;
            const std::pair<NumDenPoly, QPoly> results[] = {
                {a + b, x.p + y.p}, {a - b, x.p - y.p}, {a * b, x.p * y.p}};
            for (const auto& [got, want] : results) {
                expect_lowest_terms(got, what);
                EXPECT_EQ(got.to_qpoly(), want) << what;
                // Lowest terms make the parts unique.
                EXPECT_EQ(got, NumDenPoly(want)) << what;
            }
        }
        for (std::uint32_t e : {0u, 1u, 3u}) {
            NumDenPoly p = a.pow(e);
            expect_lowest_terms(p, x.name + " power");
            EXPECT_EQ(p.to_qpoly(), x.p.pow(e)) << x.name << " ^ " << e;
        }
    }
}

TEST(NumDenPoly, CancelsToZeroAndToIntegers) {
    const NumDenPoly h(qpoly({Rational(1, 2), Rational(1, 2)}));   // (x + 1)/2
    const NumDenPoly k(qpoly({Rational(-1, 2), Rational(1, 2)}));  // (x - 1)/2
    EXPECT_TRUE((h - h).is_zero());
    EXPECT_TRUE((h - h).denominator().is_one());
    EXPECT_EQ(h + k, NumDenPoly(zpoly({0, 1})));
    EXPECT_TRUE((h + k).denominator().is_one());
    // (3x + 3)/2 * (2x + 4)/3 = x^2 + 3x + 2
    const NumDenPoly u(qpoly({Rational(3, 2), Rational(3, 2)})), v(qpoly({Rational(4, 3), Rational(2, 3)}));
    EXPECT_EQ(u * v, NumDenPoly(zpoly({2, 3, 1})));
}

// a = q b + r with deg r < deg b pins q and r down; the QPoly division
// must give the same, and a zero divisor nothing.
void expect_division(const QPoly& a, const QPoly& b, const std::string& what) {
    auto qr = NumDenPoly(a).div_rem(NumDenPoly(b));
    auto viaq = a.div_rem(b);
    if (b.is_zero()) {
        EXPECT_FALSE(qr) << what;
        EXPECT_FALSE(viaq) << what;
        return;
    }
    ASSERT_TRUE(qr && viaq) << what;
    const auto& [q, r] = *qr;
    expect_lowest_terms(q, what + " quotient");
    expect_lowest_terms(r, what + " remainder");
    EXPECT_TRUE(r.is_zero() || r.degree() < b.degree()) << what;
    EXPECT_EQ(q.to_qpoly() * b + r.to_qpoly(), a) << what;
    EXPECT_EQ(viaq->first, q.to_qpoly()) << what;
    EXPECT_EQ(viaq->second, r.to_qpoly()) << what;
}

TEST(NumDenPoly, DivisionAgreesWithTheDefinitionOnEveryPair) {
    // The 150-term case only as a divisor: the Newton lengths have their own test.
    const std::vector<Case> t = cases();
    for (const Case& x : t) {
        if (x.p.len() > 100) continue;
        for (const Case& y : t) expect_division(x.p, y.p, x.name + " by " + y.name);
    }
}

// Quotient lengths on both sides of each Newton step (odd ones take the
// exact division by lc) and of the switch from the scaled division over Z
// (31, 32), leading coefficients 1, -1 and +-(2^70 + 3) (an odd power of a
// negative one flips the scaled denominator's sign), and exact quotients,
// whose remainder must come out zero.
TEST(NumDenPoly, DivisionAcrossNewtonLengths) {
    std::mt19937_64 rng(913);
    const Integer big = Integer::from_words(std::vector<std::uint64_t>{3, 64}, false);
    for (std::size_t m : {1u, 2u, 3u, 5u, 16u, 17u, 31u, 32u, 33u, 130u}) {
        for (const Integer& lc : {Integer(1), Integer(-1), big, -big}) {
            for (std::size_t lb : {1u, 2u, 9u, 60u}) {
                if (m * lb > 1000) continue;
                QPoly b = random_qpoly(rng, lb, 1, 1);
                std::vector<Rational> c = b.coeffs;
                c.back() = Rational(lc, Integer(rng() % 5 + 1));
                b = qpoly(c);
                const QPoly a = random_qpoly(rng, m + lb - 1, 1, 1);
                const std::string what = std::to_string(m) + " terms by " + std::to_string(lb);
                expect_division(a, b, what);
                const QPoly p = a * b;
                expect_division(p, b, what + " exact");
                EXPECT_TRUE(NumDenPoly(p).div_rem(NumDenPoly(b))->second.is_zero()) << what;
            }
        }
    }
}

// Quotients and remainders over a's denominator take the prime-power tests
// when the denominators are small (below 2^16, or 2^89 - 1 times such):
// monic integer divisors, exact quotients by fractions, the shared big
// prime on both sides (back to one gcd per coefficient), and cancellations
// that leave integers and zeros; larger or fewer denominators by divisors
// with leading coefficient +-1, each against the definition and the
// numerator/denominator form.
TEST(NumDenPoly, DivisionOverSmallDenominators) {
    std::mt19937_64 rng(915);
    const Integer p89 = Integer(2).pow_u32(89) - Integer(1);
    auto fractions = [&](std::size_t len, const Integer& big, std::int64_t below) {
        std::vector<Rational> c;
        for (std::size_t i = 0; i < len; ++i) {
            const std::int64_t n = static_cast<std::int64_t>(rng() % 2001) - 1000;
            c.emplace_back(Integer(i % 5 == 2 ? 0 : n), big * Integer(static_cast<std::int64_t>(rng() % below) + 1));
        }
        return qpoly(c);
    };
    auto monic = [&](std::size_t len, std::int64_t lc = 1) {
        std::vector<Rational> c;
        for (std::size_t i = 0; i + 1 < len; ++i) c.emplace_back(static_cast<std::int64_t>(rng() % 2049) - 1024);
        c.emplace_back(lc);
        return qpoly(c);
    };
    // Denominators up to 6 stay below 2^16 in products too.
    const QPoly m12 = monic(12), f9 = fractions(9, Integer(1), 6);
    // x^20 (1/2 + x/6) + 1/3: the quotient by x^6 (3 + x) is x^14 / 6, the
    // remainder 1/3, most coefficients zero and one denominator gone.
    std::vector<Rational> sparse(22);
    sparse[0] = Rational(1, 3);
    sparse[20] = Rational(1, 2);
    sparse[21] = Rational(1, 6);
    const struct {
        std::string name;
        QPoly a, b;
    } t[] = {
        {"below 1000 by a monic divisor", fractions(40, Integer(1), 999), m12},
        {"2^89 - 1 times below 1000 by a monic divisor", fractions(30, p89, 999), m12},
        {"prime powers near 2^16 by a monic divisor", fractions(24, Integer(1), 65535), monic(5)},
        {"exact, denominators up to 6", fractions(30, Integer(1), 6) * f9, f9},
        {"exact, 2^89 - 1 times up to 6", fractions(30, p89, 6) * f9, f9},
        {"exact, 2^89 - 1 on both sides", fractions(20, p89, 999) * fractions(9, p89, 99), fractions(9, p89, 99)},
        {"inexact by fractions", fractions(30, Integer(1), 999), f9},
        {"zeros and integers", qpoly(sparse), qpoly(Coeffs{0, 0, 0, 0, 0, 0, 3, 1})},
        {"zeros and integers, short", qpoly(std::vector<Rational>(sparse.begin() + 8, sparse.end())),
         qpoly(Coeffs{0, 0, 0, 0, 0, 0, 3, 1})},
        // Denominators past 2^16 (and short inputs) take the windows of the
        // monic divisor's reach instead.
        {"40-bit denominators by a monic divisor", fractions(30, Integer(1), std::int64_t{1} << 40), monic(9)},
        {"40-bit denominators by lc -1", fractions(20, Integer(1), std::int64_t{1} << 40), monic(4, -1)},
        {"below 1000, short, by lc -1", fractions(12, Integer(1), 999), monic(5, -1)},
        {"below 1000 by lc 3 (no windows)", fractions(12, Integer(1), 999), monic(5, 3)},
        {"2^89 - 1 times 40 bits by a monic divisor", fractions(25, p89, std::int64_t{1} << 40), monic(7)},
    };
    for (const auto& c : t) {
        expect_division(c.a, c.b, c.name);
        const auto qr = c.a.div_rem(c.b);
        if (qr && qr->second.is_zero()) {
            EXPECT_EQ(zelk_poly::exact_division::divide_exact(c.a, c.b), qr->first) << c.name;
        }
    }
}

// Past 64 terms on both sides the division over Z halves into products:
// exact quotients by divisors with leading coefficient 3 and 2^70 + 3, one
// whose last step is inexact (remainder raised to degree deg b), and ones
// inexact from the first step.
TEST(NumDenPoly, LongDivisionsOverZ) {
    std::mt19937_64 rng(914);
    const Integer big = Integer::from_words(std::vector<std::uint64_t>{3, 64}, false);
    for (std::size_t m : {64u, 65u, 131u}) {
        for (std::size_t lb : {64u, 97u}) {
            for (const Integer& lc : {Integer(3), big}) {
                std::vector<Rational> bc, cc;
                for (std::size_t i = 0; i < lb; ++i) bc.emplace_back(Integer(static_cast<std::int64_t>(rng() % 201) - 100));
                for (std::size_t i = 0; i < m; ++i) cc.emplace_back(Integer(static_cast<std::int64_t>(rng() % 201) - 100), Integer(7));
                bc.back() = Rational(lc, Integer(5));
                const QPoly b = qpoly(bc), c = qpoly(cc);
                const std::string what = std::to_string(m) + " by " + std::to_string(lb);
                const QPoly a = c * b;
                expect_division(a, b, what + " exact");
                std::vector<Rational> near = a.coeffs;
                near[lb - 1] += Rational(1);
                expect_division(qpoly(near), b, what + " inexact last step");
                near = a.coeffs;
                near.back() += Rational(1, 3);
                expect_division(qpoly(near), b, what + " inexact first step");
            }
        }
    }
}

// Products and exact quotients with closed forms, x^(2n) - c^(2n) =
// (x^n - c^n)(x^n + c^n) and x^n - c^n = (x - c) sum c^i x^(n-1-i), for c
// with a big prime (2^89 - 1) or small denominator, on both sides of the
// divisor length where exact division leaves the field loop and past 64
// terms each (the halved division over Z); a dividend off by one in any
// coefficient, a longer divisor and a zero divisor have no quotient.
TEST(QPolyExactQuotient, KnownProductsAndQuotients) {
    using zelk_poly::exact_division::divide_exact;
    const Integer big = Integer(2).pow_u32(89) - Integer(1);
    auto power_gap = [](std::size_t n, const Rational& c, int sign) {  // x^n + sign c^n
        std::vector<Rational> v(n + 1);
        Rational cn(1);
        for (std::size_t i = 0; i < n; ++i) cn = cn * c;
        v[0] = sign > 0 ? cn : -cn;
        v[n] = Rational(1);
        return qpoly(v);
    };
    auto geometric = [](std::size_t n, const Rational& c) {  // sum c^i x^(n-1-i)
        std::vector<Rational> v(n);
        Rational ci(1);
        for (std::size_t i = 0; i < n; ++i, ci = ci * c) v[n - 1 - i] = ci;
        return qpoly(v);
    };
    const struct {
        std::string name;
        QPoly a, b, q;  // a = q b
    } t[] = {
        {"zero by a long divisor", qpoly(Coeffs{}), geometric(9, Rational(1, 3)), qpoly(Coeffs{})},
        {"constant by constant", qpoly({Rational(6, 35)}), qpoly({Rational(3, 7)}), qpoly({Rational(2, 5)})},
        {"by a constant", geometric(12, Rational(5, 2)), qpoly({Rational(-7, 4)}),
         geometric(12, Rational(5, 2)) * qpoly({Rational(-4, 7)})},
        {"by x - 1/P, short divisor", power_gap(9, Rational(Integer(1), big), -1), power_gap(1, Rational(Integer(1), big), -1),
         geometric(9, Rational(Integer(1), big))},
        {"by 6 terms, the field loop", power_gap(6, Rational(2, 3), -1), geometric(6, Rational(2, 3)), power_gap(1, Rational(2, 3), -1)},
        {"by 5 terms past a word, over Z", power_gap(5, Rational(Integer(2), big), -1),
         geometric(5, Rational(Integer(2), big)), power_gap(1, Rational(Integer(2), big), -1)},
        {"by 7 terms, over Z", power_gap(7, Rational(Integer(-5), big), -1), geometric(7, Rational(Integer(-5), big)),
         power_gap(1, Rational(Integer(-5), big), -1)},
        {"by 100 terms", power_gap(100, Rational(7, 9), -1), geometric(100, Rational(7, 9)), power_gap(1, Rational(7, 9), -1)},
        {"140 by 70 terms, halved", power_gap(140, Rational(Integer(3), big), -1), power_gap(70, Rational(Integer(3), big), 1),
         power_gap(70, Rational(Integer(3), big), -1)},
        {"140 by 70 terms, small denominators", power_gap(140, Rational(-1, 6), -1), power_gap(70, Rational(-1, 6), 1),
         power_gap(70, Rational(-1, 6), -1)},
    };
    for (const auto& c : t) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.q * c.b, c.a);
        EXPECT_EQ(c.b * c.q, c.a);
        EXPECT_EQ(divide_exact(c.a, c.b), std::optional<QPoly>(c.q));
        EXPECT_EQ(NumDenPoly(c.a).exact_quotient(NumDenPoly(c.b)), std::optional<NumDenPoly>(NumDenPoly(c.q)));
        if (c.a.is_zero()) continue;
        for (std::size_t i : {std::size_t{0}, c.a.len() / 2, c.a.len() - 1}) {
            std::vector<Rational> off = c.a.coeffs;
            off[i] += Rational(1, 2);
            if (c.b.len() > 1) {
                EXPECT_FALSE(divide_exact(qpoly(off), c.b)) << i;
            }
        }
        EXPECT_FALSE(divide_exact(c.b, c.a * qpoly({Rational(0), Rational(1)})));
        EXPECT_FALSE(divide_exact(c.a, qpoly(Coeffs{})));
    }
}

TEST(NumDenPoly, FromPartsReducesAndRejectsAZeroDenominator) {
    const NumDenPoly p = NumDenPoly::from_parts(zpoly({6, -4, 0}), Integer(-8));
    EXPECT_EQ(p.numerator(), zpoly({-3, 2}));
    EXPECT_EQ(p.denominator(), Integer(4));
    const NumDenPoly z = NumDenPoly::from_parts(zpoly({0}), Integer(-8));
    EXPECT_TRUE(z.is_zero());
    EXPECT_TRUE(z.denominator().is_one());
    EXPECT_THROW(NumDenPoly::from_parts(zpoly({1}), Integer(0)), zelk_core::Panic);
}

// Products with denominators below 2^16 take the small-prime reduction:
// each coefficient against a schoolbook sum of reduced rationals.
TEST(QPolyProduct, SmallPrimeDenominatorsReduceLikeRationals) {
    std::mt19937_64 rng(91);
    auto fractions = [&](std::size_t len, std::vector<std::int64_t> dens) {
        std::vector<Rational> c;
        for (std::size_t i = 0; i < len; ++i) {
            const std::int64_t n = static_cast<std::int64_t>(rng() % 2001) - 1000;
            c.emplace_back(i % 7 == 3 ? 0 : n, dens[rng() % dens.size()]);
        }
        return qpoly(c);
    };
    std::vector<std::int64_t> small;
    for (std::int64_t d = 1; d < 1000; ++d) small.push_back(d);
    // The lcm of 1/p for the primes below 100 exceeds 2^64, and so does the
    // gcd of each product coefficient with the denominator; below 400 it
    // spans several words.
    auto inverses = [](std::int64_t below) {
        std::vector<Rational> c;
        Integer lcm(1);
        for (std::int64_t p = 2; p < below; ++p) {
            bool prime = true;
            for (std::int64_t q = 2; q * q <= p; ++q) prime = prime && p % q != 0;
            if (!prime) continue;
            c.emplace_back(1, p);
            lcm = lcm * Integer(p);
        }
        return std::make_pair(qpoly(c), qpoly({Rational(lcm), Rational(-lcm)}));
    };
    const auto [below_100, lcm_100] = inverses(100);
    const auto [below_400, lcm_400] = inverses(400);
    // Short factors over products of two primes below 256: a wide
    // denominator (several word groups) on fewer than 32 coefficients.
    auto pairs = [&](std::size_t shift) {
        std::vector<std::int64_t> p;
        for (std::int64_t q = 2; q < 256; ++q) {
            bool prime = true;
            for (std::int64_t r = 2; r * r <= q; ++r) prime = prime && q % r != 0;
            if (prime) p.push_back(q);
        }
        std::vector<Rational> c;
        for (std::size_t i = 0; i < 15; ++i) {
            c.emplace_back(static_cast<std::int64_t>(rng() % 2001) - 1000, p[2 * i + shift] * p[2 * i + shift + 1]);
        }
        return qpoly(c);
    };
    const struct {
        std::string name;
        QPoly a, b;
    } t[] = {
        {"denominators below 1000, 150 terms", fractions(150, small), fractions(150, small)},
        {"prime powers near 2^16", fractions(40, {32768, 59049, 65521, 65535, 3}),
         fractions(40, {16384, 19683, 65521, 5, 1})},
        {"one denominator of 2^16 (the gcd route)", fractions(30, {65536, 7}), fractions(30, {3, 9})},
        {"one side integer", fractions(20, {1}), fractions(20, small)},
        {"gcds past a word", below_100, lcm_100},
        {"gcds of several words", below_400, lcm_400},
        {"several words, some sharing", below_400, fractions(30, small)},
        {"several words, short", pairs(0), pairs(1)},
        {"negated", fractions(20, small).neg(), fractions(20, small)},
    };
    for (const auto& c : t) {
        std::vector<Rational> want(c.a.len() + c.b.len() - 1);
        for (std::size_t i = 0; i < c.a.len(); ++i) {
            for (std::size_t j = 0; j < c.b.len(); ++j) want[i + j] = want[i + j] + c.a.coeffs[i] * c.b.coeffs[j];
        }
        EXPECT_EQ(c.a * c.b, qpoly(want)) << c.name;
        EXPECT_EQ(c.b * c.a, qpoly(want)) << c.name;
    }
}

// Denominators below 2^16 factored once (SmoothCleared): each side cleared
// as clearing it alone does, the prime powers making up da db, and the
// product the schoolbook sum, whatever the integers kept from the last
// product on this thread held (longer or shorter sides, values past 16
// limbs, zeros where values were). The rows run in this order on purpose.
TEST(QPolyProduct, SmoothClearedAgreesWithClearingEachSide) {
    using zelk_domain::rational::clear_denominators;
    using zelk_domain::rational::SmoothCleared;
    std::mt19937_64 rng(95);
    auto fractions = [&](std::size_t len, std::size_t num_words, std::uint64_t den_below, int zero_every = 0) {
        std::vector<Rational> c;
        for (std::size_t i = 0; i < len; ++i) {
            const Integer n = num_words ? random_integer(rng, num_words)
                                        : Integer(static_cast<std::int64_t>(rng() % 2001) - 1000);
            const auto d = static_cast<std::int64_t>(1 + rng() % den_below);
            c.emplace_back(zero_every && i % zero_every == 1 ? Integer(0) : n, Integer(d));
        }
        return qpoly(c);
    };
    const QPoly powers = qpoly({Rational(1, 32768), Rational(-3, 16384), Rational(5, 59049), Rational(7, 65521)});
    const struct {
        std::string name;
        QPoly a, b;
    } t[] = {
        {"denominators below 1000, long", fractions(60, 0, 999), fractions(50, 0, 999)},
        {"short after long", fractions(3, 0, 999), fractions(2, 0, 999)},
        {"numerators of two words", fractions(20, 2, 999), fractions(20, 0, 65535)},
        {"zeros where values were", fractions(10, 0, 999, 2), fractions(10, 0, 999, 3)},
        {"numerators past 16 limbs", fractions(10, 20, 999), fractions(10, 20, 99)},
        {"one side integer", fractions(12, 0, 1), fractions(12, 0, 999)},
        {"2^15 and 3^10 on both sides", powers, powers.neg()},
        {"denominators below 2^16", fractions(40, 1, 65535), fractions(40, 1, 65535)},
    };
    for (const auto& c : t) {
        std::vector<Rational> want(c.a.len() + c.b.len() - 1);
        for (std::size_t i = 0; i < c.a.len(); ++i) {
            for (std::size_t j = 0; j < c.b.len(); ++j) want[i + j] = want[i + j] + c.a.coeffs[i] * c.b.coeffs[j];
        }
        EXPECT_EQ(c.a * c.b, qpoly(want)) << c.name;
        const auto ca = clear_denominators(c.a.coeffs), cb = clear_denominators(c.b.coeffs);
        const auto cleared = SmoothCleared::of(c.a.coeffs, c.b.coeffs);
        ASSERT_TRUE(cleared) << c.name;
        EXPECT_EQ(cleared->da, ca.denominator) << c.name;
        EXPECT_EQ(cleared->db, cb.denominator) << c.name;
        EXPECT_EQ(cleared->a, ca.numerators) << c.name;
        EXPECT_EQ(cleared->b, cb.numerators) << c.name;
        Integer den(1);
        for (const auto& q : cleared->s.primes) den = den * Integer(static_cast<std::int64_t>(q.pe));
        EXPECT_EQ(den, ca.denominator * cb.denominator) << c.name;
        EXPECT_TRUE(cleared->s.rough.is_one()) << c.name;
    }
    // Not this route: a denominator of 2^16, and integers on both sides.
    EXPECT_FALSE(SmoothCleared::of(qpoly({Rational(1, 65536)}).coeffs, powers.coeffs));
    EXPECT_FALSE(SmoothCleared::of(fractions(5, 1, 1).coeffs, fractions(5, 0, 1).coeffs));
}

// Denominators past 2^16 that are one shared G times a number below 2^16
// (one big prime in every denominator): the product of G a and H b over
// G H, or, where a side mixes other denominators in, G's small primes join
// the word groups and its rest is reduced on its own. Every shape against a
// schoolbook sum of reduced rationals, with a schoolbook sum for the ones
// that leave that route (two big primes, a quotient past 2^16).
TEST(QPolyProduct, SharedBigDenominatorReducesLikeRationals) {
    std::mt19937_64 rng(93);
    const Integer p89 = Integer(2).pow_u32(89) - Integer(1), p61 = Integer(2).pow_u32(61) - Integer(1);
    using Den = std::function<Integer()>;
    // Numerators 6 m +- 1 with units: nothing cancels 2 or 3 from a denominator.
    auto fractions = [&](std::size_t len, const Den& den, int zero_every = 0, bool units = false) {
        std::vector<Rational> c;
        for (std::size_t i = 0; i < len; ++i) {
            std::int64_t n = static_cast<std::int64_t>(rng() % 1999) - 999;
            if (units) n = 6 * (n / 6) + (rng() % 2 ? 1 : -1);
            c.emplace_back(zero_every && i % zero_every == 1 ? 0 : n, den());
        }
        return qpoly(c);
    };
    const Den small = [&] { return Integer(static_cast<std::int64_t>(1 + rng() % 999)); };
    const Den prime = [&] { return p89 * small(); };
    // G = 24 P: its 2 and 3 meet the small numbers' (32 and 27 below), on
    // the side that has G too and on the other.
    const Den with_small = [&] { return Integer(24) * p89 * small(); };
    const Den powers = [&] { return Integer(rng() % 2 ? 32 : 27) * Integer(static_cast<std::int64_t>(1 + rng() % 30)); };
    const Den mixed = [&] { return rng() % 2 ? with_small() : powers(); };
    const Den squared = [&] { return p89 * p89 * small(); };
    const Den two_primes = [&] { return (rng() % 2 ? p89 : p61) * small(); };
    const Den wide_quotient = [&] { return p89 * Integer(static_cast<std::int64_t>(1 + rng() % 200000)); };
    const struct {
        std::string name;
        QPoly a, b;
    } t[] = {
        {"one big prime in every denominator", fractions(60, prime), fractions(50, prime)},
        {"big prime on one side", fractions(40, prime, 3), fractions(40, small)},
        {"a different big prime on each side", fractions(30, prime, 4), fractions(25, [&] { return p61 * small(); })},
        {"shared part with small primes", fractions(40, mixed, 0, true), fractions(40, powers, 0, true)},
        {"shared part squared", fractions(30, squared), fractions(30, prime)},
        {"constant", qpoly({Rational(Integer(7), p89)}), fractions(20, prime)},
        {"two big primes", fractions(30, two_primes), fractions(30, prime)},
        {"quotients past 2^16", fractions(30, wide_quotient), fractions(30, prime)},
        // (1/P + x/P)(1/P + (P - 1) x/P): the middle coefficient is 1/P, its
        // numerator over P^2 shares P.
        {"a coefficient sharing the big prime",
         qpoly({Rational(Integer(1), p89), Rational(Integer(1), p89), Rational(Integer(5), Integer(7) * p89)}),
         qpoly({Rational(Integer(1), p89), Rational(p89 - Integer(1), p89)})},
    };
    for (const auto& c : t) {
        // The groups' prime powers times the rest make the product's denominator exactly.
        const auto s = zelk_domain::rational::SmoothDenominator::of(c.a.coeffs, c.b.coeffs);
        if (!s.empty()) {
            Integer den = s.rough;
            for (const auto& q : s.primes) den = den * Integer(static_cast<std::int64_t>(q.pe));
            EXPECT_EQ(den, zelk_domain::rational::clear_denominators(c.a.coeffs).denominator *
                               zelk_domain::rational::clear_denominators(c.b.coeffs).denominator)
                << c.name;
        }
        std::vector<Rational> want(c.a.len() + c.b.len() - 1);
        for (std::size_t i = 0; i < c.a.len(); ++i) {
            for (std::size_t j = 0; j < c.b.len(); ++j) want[i + j] = want[i + j] + c.a.coeffs[i] * c.b.coeffs[j];
        }
        EXPECT_EQ(c.a * c.b, qpoly(want)) << c.name;
        EXPECT_EQ(c.b * c.a, qpoly(want)) << c.name;
    }
}

// The word-group reduction at its bounds: group moduli just under and at
// 2^50 (where the eight-lane residues give way to the scalar pass),
// product numerators of 52 limbs (64 pieces of 52 bits) and just past, and
// products of 31, 32 and 33 coefficients around the lane route's start.
TEST(QPolyProduct, WordGroupBoundsReduceLikeRationals) {
    std::mt19937_64 rng(94);
    const Integer q = Integer(65521);
    const struct {
        std::string name;
        std::vector<Integer> da, db;
    } shapes[] = {
        {"2^49", {Integer(2).pow_u32(34), Integer(2).pow_u32(49)}, {Integer(3), Integer(65535)}},
        {"2^50", {Integer(2).pow_u32(35), Integer(2).pow_u32(50)}, {Integer(3), Integer(65535)}},
        {"4 65521^3, under 2^50", {Integer(4) * q * q, Integer(4) * q * q * q}, {Integer(65519)}},
        {"8 65521^3, past 2^50", {Integer(8) * q * q, Integer(8) * q * q * q}, {Integer(65519)}},
        {"3^31 by 3, past 2^50", {Integer(3).pow_u32(21), Integer(3).pow_u32(31)}, {Integer(1), Integer(3)}},
    };
    // Numerators prime to 2, 3 and 65521 (nothing cancels up front); with
    // a's 50 limbs the product's reach 52 (64 pieces), with 51 just past.
    auto numerator = [&](std::size_t limbs) {
        std::vector<std::uint64_t> w(limbs);
        for (auto& x : w) x = rng();
        if (rng() % 4 == 0) std::fill(w.begin(), w.end(), ~std::uint64_t{0});
        Integer n = Integer::from_words(w, rng() & 1);
        while (!Integer::gcd(n, Integer(6 * 65521)).is_one()) n += Integer(1);
        return n;
    };
    auto fractions = [&](std::size_t len, const std::vector<Integer>& dens, std::size_t limbs) {
        std::vector<Rational> c;
        for (std::size_t i = 0; i < len; ++i) {
            const Integer& d = dens[i < dens.size() ? i : rng() % dens.size()];
            c.emplace_back(i % 9 == 4 ? Integer(0) : i % 9 == 7 ? d * Integer(5) : numerator(limbs), d);
        }
        return qpoly(c);
    };
    for (const auto& s : shapes) {
        for (std::size_t limbs : {1, 4, 50, 51}) {
            for (std::size_t lb : {16, 17, 18}) {
                const QPoly a = fractions(16, s.da, limbs), b = fractions(lb, s.db, 1);
                std::vector<Rational> want(a.len() + b.len() - 1);
                for (std::size_t i = 0; i < a.len(); ++i) {
                    for (std::size_t j = 0; j < b.len(); ++j) want[i + j] = want[i + j] + a.coeffs[i] * b.coeffs[j];
                }
                EXPECT_EQ(a * b, qpoly(want)) << s.name << ", " << limbs << " limbs, " << want.size() << " terms";
            }
        }
    }
}

// Products whose denominators are words but not all below 2^16 reduce each
// coefficient from the denominators' common factors (or, off that route, by
// gcds over each coefficient's window): every shape against a schoolbook sum
// of reduced rationals.
TEST(QPolyProduct, WordDenominatorsReduceLikeRationals) {
    std::mt19937_64 rng(92);
    // Four 31-bit odd values: denominators built from them share factors
    // past the trial-division primes, and their squares stay below 2^63.
    const std::uint64_t shared[] = {2147483647, 1073741827, 1500000001, 1999999973};
    using Den = std::function<Integer()>;
    auto fractions = [&](std::size_t len, const Den& den, int zero_every = 0) {
        std::vector<Rational> c;
        for (std::size_t i = 0; i < len; ++i) {
            Integer n = Integer(static_cast<std::int64_t>(rng() >> 1)) - Integer(static_cast<std::int64_t>(rng() >> 1));
            if (zero_every && i % zero_every == 1) n = 0;
            c.emplace_back(n, den());
        }
        return qpoly(c);
    };
    const Den word = [&] { return Integer(rng() | 1) + Integer(rng() & 1); };
    const Den rough = [&] { return Integer(shared[rng() % 4]) * Integer(1 + rng() % 3000); };
    const Den pair = [&] { return Integer(shared[rng() % 2]) * Integer(shared[2 + rng() % 2]); };
    const Den smooth_and_rough = [&] { return Integer(std::uint64_t{1} << (rng() % 30)) * Integer(1 + rng() % 70000); };
    const Den wide = [&] { return Integer(rng() | 1) * Integer(rng() | 1); };
    // Short inputs split off only the primes below 128: rests made of a few
    // primes past that, some squared, share them and must be refined.
    const std::uint64_t past_trial[] = {131, 137, 521, 523, 1009, 1021};
    const Den mid_primes = [&] {
        const std::uint64_t p = past_trial[rng() % 6], q = past_trial[rng() % 6];
        return Integer(p * q) * Integer(rng() % 2 ? p : 1 + (rng() % 1000) * 2);
    };
    const QPoly a = fractions(90, word);
    // Coefficients whose denominators cancel to integers: (x/q + 1/q) * (q x - q).
    const Rational q(Integer(1), Integer(shared[0]) * Integer(shared[1]));
    const QPoly over_q = qpoly({q, q});
    const QPoly times_q = qpoly({Rational(-Integer(shared[0]) * Integer(shared[1])),
                                 Rational(Integer(shared[0]) * Integer(shared[1]))});
    const struct {
        std::string name;
        QPoly a, b;
    } t[] = {
        {"random 64-bit denominators", a, fractions(90, word)},
        {"square of random 64-bit denominators", a, a},
        {"unequal lengths", fractions(70, word), fractions(3, word)},
        {"one term times many", fractions(1, word), fractions(40, word)},
        {"constant", qpoly({Rational(Integer(5), Integer(shared[2]))}), fractions(30, rough)},
        {"rests sharing factors", fractions(60, rough, 7), fractions(45, rough)},
        {"short, rests sharing primes past trial division", fractions(20, mid_primes), fractions(25, mid_primes, 4)},
        {"square of shared rests", fractions(50, pair), fractions(50, pair)},
        {"powers of two times small", fractions(50, smooth_and_rough), fractions(50, word)},
        {"zeros between", fractions(40, word, 3), fractions(40, rough, 2)},
        {"denominators past a word", fractions(30, wide), fractions(30, word)},
        {"one prime past 2^16 everywhere", fractions(60, [] { return Integer(65537); }),
         fractions(60, [] { return Integer(65537); })},
        {"cancels to integers", over_q, times_q},
        {"zero", qpoly(Coeffs{}), a},
    };
    for (const auto& c : t) {
        std::vector<Rational> want(c.a.len() && c.b.len() ? c.a.len() + c.b.len() - 1 : 0);
        for (std::size_t i = 0; i < c.a.len(); ++i) {
            for (std::size_t j = 0; j < c.b.len(); ++j) want[i + j] = want[i + j] + c.a.coeffs[i] * c.b.coeffs[j];
        }
        EXPECT_EQ(c.a * c.b, qpoly(want)) << c.name;
        EXPECT_EQ(c.b * c.a, qpoly(want)) << c.name;
    }
}

// The monic gcd from the integers agrees with the monic associate of the
// sequence over Q, zeros and constants included.
TEST(QPolyGcd, MonicFromClearedNumeratorsAgreesWithTheSequence) {
    std::mt19937_64 rng(94);
    const QPoly g = random_qpoly(rng, 6, 1, 1), u = random_qpoly(rng, 9, 1, 1), v = random_qpoly(rng, 7, 1, 2);
    const QPoly zero = qpoly(Coeffs{});
    const struct {
        std::string name;
        QPoly a, b;
    } t[] = {
        {"two zeros", zero, zero},
        {"zero and a polynomial", zero, u},
        {"a constant", qpoly({Rational(-3, 4)}), u},
        {"coprime", u, v},
        {"common factor with fractions", g * u, g * v},
        {"one divides the other", g, g * u},
        {"huge denominators", random_qpoly(rng, 8, 2, 3) * g, random_qpoly(rng, 5, 2, 3) * g},
        {"scaled copies: (x + 1/2) and (3x + 3/2)", qpoly({Rational(1, 2), Rational(1)}),
         qpoly({Rational(3, 2), Rational(3)})},
    };
    for (const auto& c : t) {
        QPoly want = c.a.gcd(c.b);
        if (!want.is_zero()) want = zelk_poly::transform::monic(want);
        EXPECT_EQ(zelk_poly::dense::monic_gcd(c.a, c.b), want) << c.name;
    }
}

}  // namespace
}  // namespace zelk_poly::test
