// The exact check of a candidate in shape position against the term-by-term
// reduction it replaces: the same verdict on true and false candidates.
#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groebner_test_util.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/groebner/multi_modular/verify_shape.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/pool.hpp"
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::sparse::test {
namespace {

namespace mm = zelk_poly::groebner::multi_modular;
using QP = Poly<RationalDomain>;
using ZP = Poly<IntegerDomain>;

// The candidate reaches verify_shape as integer polynomials, each made primitive from its rational
// form.
std::vector<ZP> primitive(const std::vector<QP>& qs) {
    std::vector<ZP> out;
    for (const QP& q : qs) out.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(q));
    return out;
}

// Runs the checks on the pool's threads, as the driver does. Threads of the
// test's own would leave FLINT's per-thread caches behind at their exit.
bool on_threads(std::size_t count, const std::function<bool(std::size_t)>& check) {
    // Using char rather than vector<bool> means parallel writes to different k touch different
    // bytes.
    std::vector<char> ok(count, 0);
    zelk_poly::pool::parallel_for_index(count, [&](std::size_t k) { ok[k] = check(k) ? 1 : 0; });
    // True only if every index passed; a count of zero gives true.
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

// The serial check, the one on pool threads and the term-by-term reduction must each return want.
void expect_verdict(const std::vector<ZP>& in, const std::vector<QP>& candidate, bool want) {
    EXPECT_EQ(mm::verify_candidate(in, candidate), want);
    EXPECT_EQ(mm::verify_candidate(in, candidate, on_threads), want);
    EXPECT_EQ(mm::verify_candidate_by_reduction(in, candidate), want);
}

TEST(MultiModularShape, KatsuraBasesAndNearMisses) {
    // katsura-3 and -4 have Lex bases in shape position with coefficients
    // of up to hundreds of digits; every near miss must fail both ways.
    for (const std::size_t n : {3, 4}) {
        SCOPED_TRACE(n);
        const std::vector<ZP> in = katsura<IntegerDomain>(n);
        std::vector<QP> qin;
        // The inputs are copied to Q because f4 works on rational polynomials.
        for (const ZP& f : in) qin.push_back(mm::zmpoly_to_qmpoly(f));
        const std::vector<QP> basis = zelk_poly::groebner::f4::f4(qin).polys;
        // A shape basis in n + 1 unknowns has n + 1 elements: h(t) and one x_i - g_i(t) for each
        // other variable.
        ASSERT_EQ(basis.size(), n + 1);
        // A value means the candidate had a shape verify_shape decides; here it must exist and be
        // true.
        const std::optional<bool> direct = mm::verify_shape(in, primitive(basis));
        ASSERT_TRUE(direct);
        EXPECT_TRUE(*direct);

        // one is the constant term's exponent vector; t1 is u_n, the variable the comments call t.
        const ExponentVector one(n + 1, 0);
        ExponentVector t1(n + 1, 0);
        t1[n] = 1;
        // basis.back() is h(t); basis.front() is x_0 - g_0(t).
        auto changed = [&](std::size_t i, const ExponentVector& e, const Rational& by) {
            std::vector<QP> c = basis;
            c[i].set_term(e, c[i].coeff(e) + by);
            return c;
        };
        std::vector<QP> scaled = basis;
        // Scaling x_0 - g_0 by -7/3 keeps the same ideal, so the verdict stays true.
        scaled.front() = scaled.front() * QP::from_terms(n + 1, {{one, Rational(-7, 3)}});
        std::vector<QP> wider = basis;
        // h times (t - 5) adds the root t = 5. The inputs still reduce to zero, but the candidate
        // is no longer their basis.
        wider.back() = wider.back() * QP::from_terms(n + 1, {{t1, Rational(1)}, {one, Rational(-5)}});
        const struct {
            const char* name;
            std::vector<QP> candidate;
            bool want;
        } cases[] = {
            {"the basis", basis, true},
            {"judged by its reduced form", scaled, true},
            {"h off in its constant", changed(basis.size() - 1, one, Rational(1, 1000000007)), false},
            {"g_0 off in its constant", changed(0, one, Rational(1, 1000000007)), false},
            {"g_0 off at t", changed(0, t1, Rational(1)), false},
            {"the last g off at t", changed(basis.size() - 2, t1, Rational(-1, 2)), false},
            {"one more root", wider, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            expect_verdict(in, c.candidate, c.want);
        }
    }
}

// Each input is built as a combination of a and b (y_only is y times b), except off, the constant
// 3 and nothing else.
TEST(MultiModularShape, DenominatorsAndHighDegrees) {
    // x = (y + 1) / 3 and 5 y^2 = 2: inputs of degree 9 in x with gaps, and
    // ones without x, take Horner's steps over several powers at once.
    const std::vector<QP> candidate = parse_all<RationalDomain>({"3*x - y - 1", "5*y^2 - 2"}, 2);
    const ZP a = parse<IntegerDomain>("3*x - y - 1", 2), b = parse<IntegerDomain>("5*y^2 - 2", 2);
    const ZP member = a * parse<IntegerDomain>("x^8*y + 7*x^3 - 4", 2) + b * parse<IntegerDomain>("x^9 - y", 2);
    const ZP off = member + parse<IntegerDomain>("x^5", 2);
    const ZP y_only = parse<IntegerDomain>("5*y^3 - 2*y", 2);
    const struct {
        const char* name;
        std::vector<ZP> in;
        bool want;
    } cases[] = {
        {"members", {a, b, member, y_only}, true},
        {"one input off", {a, b, off}, false},
        {"a constant", {a, b, parse<IntegerDomain>("3", 2)}, false},
        {"zero inputs", {parse<IntegerDomain>("0", 2)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT_TRUE on the optional only requires a verdict to exist; expect_verdict then checks
        // its value.
        ASSERT_TRUE(mm::verify_shape(c.in, primitive(candidate)));
        expect_verdict(c.in, candidate, c.want);
    }
    // Different denominators (x = z / 2, y = (z + 1) / 3) share one.
    const std::vector<QP> three = parse_all<RationalDomain>({"2*x - z", "3*y - z - 1", "z^2 - 2"}, 3);
    const ZP u = parse<IntegerDomain>("2*x - z"), v = parse<IntegerDomain>("3*y - z - 1"),
             w = parse<IntegerDomain>("z^2 - 2");
    // mixed lies in the ideal of u, v, w by construction.
    const ZP mixed = u * parse<IntegerDomain>("y^2 + 5*x*z") + v * parse<IntegerDomain>("x^3 - 1") + w * v;
    ASSERT_TRUE(mm::verify_shape(std::vector<ZP>{mixed}, primitive(three)));
    expect_verdict({u, v, w, mixed}, three, true);
    // At x = z/2, y = (z + 1)/3, the term x*y is (z^2 + z)/6 = (2 + z)/6 modulo z^2 - 2. That is
    // not zero, so the input leaves the ideal.
    expect_verdict({u, v, mixed + parse<IntegerDomain>("x*y")}, three, false);
    // One variable: the basis is h alone.
    const std::vector<ZP> in1 = parse_all<IntegerDomain>({"x^3 - x", "x^2 - 1"}, 1);
    // x^3 - x is x(x^2 - 1), so both inputs lie in (x^2 - 1). Against x^2 - 2, x^2 - 1 leaves the
    // remainder 1.
    EXPECT_EQ(mm::verify_shape(in1, primitive(parse_all<RationalDomain>({"x^2 - 1"}, 1))), true);
    EXPECT_EQ(mm::verify_shape(in1, primitive(parse_all<RationalDomain>({"x^2 - 2"}, 1))), false);
}

TEST(MultiModularShape, OtherShapesAreLeftToTheReduction) {
    const struct {
        const char* name;
        std::vector<std::string> basis;
    } cases[] = {
        {"x led by a square", {"x^2 - y", "y^2 - 1"}},
        {"x's tail holds y", {"x - y", "y - 1", "z^2 - 1"}},
        {"a variable missing", {"x - 1", "y^2 - 1"}},
        {"y's polynomial holds x", {"x*y - 1", "y^2 - 1", "z - 1"}},
        {"positive dimension", {"x - y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QP> q = parse_all<RationalDomain>(c.basis, 3);
        // With no inputs, only the shape decides; EXPECT_FALSE on the optional means no verdict is
        // given.
        EXPECT_FALSE(mm::verify_shape(std::vector<ZP>{}, primitive(q)));
    }
}

// Extended Euclid keeps only b's cofactor, which is the inverse when gcd(b, m) = 1. For b = 3, m =
// 7: t0 ends at -2, giving 5, and 3 * 5 = 15 = 1 mod 7.
Integer inverse_mod(const Integer& b, const Integer& m) {
    Integer r0 = m, r1 = b.mod_floor(m), t0(0), t1(1);
    while (!r1.is_zero()) {
        const Integer q = Integer::fdiv(r0, r1);
        r0 -= q * r1;
        std::swap(r0, r1);
        t0 -= q * t1;
        std::swap(t0, t1);
    }
    return t0.mod_floor(m);
}

TEST(MultiModularCandidate, ReconstructionFromADenominatorGuessIsThePlainOne) {
    // Fractions sharing a denominator, at and just past Wang's bound, and
    // residues with no small fraction, under good, partial and bad guesses.
    std::mt19937_64 rng(70);
    // big(w) is a leading 1 followed by w random 64-bit words; big(0) is 1.
    auto big = [&](int words) {
        Integer x(1);
        for (int i = 0; i < words; ++i) x = x.mul_2exp(64) + Integer::from_u64(rng());
        return x;
    };
    const Integer m = big(9).mul_2exp(1) + Integer(1);
    // bound is the floor of the square root of floor(m / 2).
    const Integer bound = Integer::fdiv(m, Integer(2)).sqrt();
    Integer den = big(2);
    while (!Integer::gcd(den, m).is_one()) den += Integer(1);
    // Each guess, exact, a multiple, unrelated or 1, must give the same result as the plain
    // reconstruction.
    const std::vector<Integer> guesses{Integer(1), den, den * Integer(6), big(1), den * big(3)};
    std::vector<Integer> residues{Integer(0), Integer(5), m - Integer(5)};
    // Numerators land just below (i % 5) or just above (i % 7) the bound. The denominator sits at
    // the bound when i % 8 == 0, and odd i negate. i = 0 hits all of these, ending with a = bound
    // and b = bound.
    for (int i = 0; i < 24; ++i) {
        Integer a = big(i % 4), b = i % 3 == 0 ? den * Integer(i + 1) : den;
        if (i % 5 == 0) a = bound - Integer(i);
        if (i % 7 == 0) a = bound + Integer(i);
        if (i % 8 == 0) b = bound;
        if (i % 2 == 1) a = -a;
        // A denominator sharing a factor with m has no inverse, so that i adds nothing.
        if (!Integer::gcd(b, m).is_one()) continue;
        residues.push_back((a * inverse_mod(b, m)).mod_floor(m));
        residues.push_back(big(8).mod_floor(m));  // no small fraction
    }
    std::size_t found = 0;
    for (const Integer& c : residues) {
        const std::optional<Rational> want = zelk_poly::rational_reconstruction(c, m);
        found += want ? 1 : 0;
        // A value and no value must both match exactly.
        for (const Integer& g : guesses) EXPECT_EQ(mm::rational_reconstruction_near(c, m, g), want) << c.to_string();
    }
    // Requiring more than 15 reconstructions keeps the agreement from resting on empty results
    // alone.
    EXPECT_GT(found, 15u);
    // rr_candidate: the same fractions as one at a time.
    std::vector<std::pair<ExponentVector, Integer>> terms;
    for (std::size_t i = 0; i < residues.size(); ++i) {
        // Only residues that reconstruct become terms, one at x^i each, so rr_candidate is
        // expected to succeed.
        if (zelk_poly::rational_reconstruction(residues[i], m)) terms.emplace_back(ExponentVector{i, 0}, residues[i]);
    }
    const std::vector<ZP> polys{ZP::from_terms(2, terms)};
    const auto got = mm::rr_candidate(polys, m);
    ASSERT_TRUE(got);
    for (const auto& [e, c] : terms) EXPECT_EQ((*got)[0].coeff(e), *zelk_poly::rational_reconstruction(c, m));
}

}  // namespace
}  // namespace zelk_poly::sparse::test
