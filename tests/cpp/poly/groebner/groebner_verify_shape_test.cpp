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
#include "poly/core/pool.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::sparse::test {
namespace {

namespace mm = zelk_poly::groebner::multi_modular;
using QP = Poly<RationalDomain>;
using ZP = Poly<IntegerDomain>;

std::vector<ZP> primitive(const std::vector<QP>& qs) {
    std::vector<ZP> out;
    for (const QP& q : qs) out.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(q));
    return out;
}

// Runs the checks on the pool's threads, as the driver does. Threads of the
// test's own would leave FLINT's per-thread caches behind at their exit.
bool on_threads(std::size_t count, const std::function<bool(std::size_t)>& check) {
    std::vector<char> ok(count, 0);
    zelk_poly::pool::parallel_for_index(count, [&](std::size_t k) { ok[k] = check(k) ? 1 : 0; });
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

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
        for (const ZP& f : in) qin.push_back(mm::zmpoly_to_qmpoly(f));
        const std::vector<QP> basis = zelk_poly::groebner::f4::f4(qin).polys;
        ASSERT_EQ(basis.size(), n + 1);
        const std::optional<bool> direct = mm::verify_shape(in, primitive(basis));
        ASSERT_TRUE(direct);
        EXPECT_TRUE(*direct);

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
        scaled.front() = scaled.front() * QP::from_terms(n + 1, {{one, Rational(-7, 3)}});
        std::vector<QP> wider = basis;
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
        ASSERT_TRUE(mm::verify_shape(c.in, primitive(candidate)));
        expect_verdict(c.in, candidate, c.want);
    }
    // Different denominators (x = z / 2, y = (z + 1) / 3) share one.
    const std::vector<QP> three = parse_all<RationalDomain>({"2*x - z", "3*y - z - 1", "z^2 - 2"}, 3);
    const ZP u = parse<IntegerDomain>("2*x - z"), v = parse<IntegerDomain>("3*y - z - 1"),
             w = parse<IntegerDomain>("z^2 - 2");
    const ZP mixed = u * parse<IntegerDomain>("y^2 + 5*x*z") + v * parse<IntegerDomain>("x^3 - 1") + w * v;
    ASSERT_TRUE(mm::verify_shape(std::vector<ZP>{mixed}, primitive(three)));
    expect_verdict({u, v, w, mixed}, three, true);
    expect_verdict({u, v, mixed + parse<IntegerDomain>("x*y")}, three, false);
    // One variable: the basis is h alone.
    const std::vector<ZP> in1 = parse_all<IntegerDomain>({"x^3 - x", "x^2 - 1"}, 1);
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
        EXPECT_FALSE(mm::verify_shape(std::vector<ZP>{}, primitive(q)));
    }
}

// rr_candidate: every coefficient's fraction, as one at a time, with
// denominators shared, some not, and an integer; nothing once one has no
// fraction within the bound.
TEST(MultiModularCandidate, RrCandidateIsOneCoefficientAtATime) {
    const Integer m = Integer(1).mul_2exp(521) - Integer(1);  // prime
    const Integer den = Integer(3).pow_u32(60), other = Integer(7).pow_u32(40);
    std::vector<Rational> want;
    for (int i = 1; i <= 12; ++i) want.emplace_back(Integer(5).pow_u32(static_cast<std::uint32_t>(5 * i)) * Integer(i % 2 ? 1 : -1), i % 4 == 3 ? other : den);
    want.emplace_back(Integer(11).pow_u32(30));
    auto residue = [&](const Rational& q) { return (q.numer() * q.denom().mod_pow(m - Integer(2), m)).mod_floor(m); };
    std::vector<std::pair<ExponentVector, Integer>> terms;
    for (std::size_t i = 0; i < want.size(); ++i) terms.emplace_back(ExponentVector{i, 0}, residue(want[i]));
    const auto got = mm::rr_candidate(std::vector<ZP>{ZP::from_terms(2, terms)}, m);
    ASSERT_TRUE(got);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*got)[0].coeff(ExponentVector{i, 0}), want[i]) << i;
    // The first 3^k mod m, k >= 400, with no fraction within the bound
    // (about 2 residues in 5).
    Integer past;
    for (std::uint32_t k = 400; k < 500 && (past.is_zero() || zelk_poly::rational_reconstruction(past, m)); ++k) {
        past = Integer(3).pow_u32(k).mod_floor(m);
    }
    ASSERT_FALSE(zelk_poly::rational_reconstruction(past, m).has_value());
    terms.emplace_back(ExponentVector{99, 0}, past);
    EXPECT_FALSE(mm::rr_candidate(std::vector<ZP>{ZP::from_terms(2, terms)}, m).has_value());
}

}  // namespace
}  // namespace zelk_poly::sparse::test
