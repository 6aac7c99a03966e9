// Generic F5 and the F5 entry: rows, the matrix step, whole runs over Q and
// GF(p), agreement with the other engines, and which engine the entry runs.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/buchberger.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::buchberger;
using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::f4;
using zelk_poly::groebner::f5::add_poly_as_row;
using zelk_poly::groebner::f5::build_and_reduce;
using zelk_poly::groebner::f5::ColumnMap;
using zelk_poly::groebner::f5::Engine;
using zelk_poly::groebner::f5::f5;
using zelk_poly::groebner::f5::f5_fp;
using zelk_poly::groebner::f5::f5_generic;
using zelk_poly::groebner::f5::f5_generic_signature;
using zelk_poly::groebner::f5::LabeledPoly;
using zelk_poly::groebner::f5::LabeledRow;
using zelk_poly::groebner::f5::Signature;
using zelk_poly::groebner::f4::take_lowest_degree;

using QP = Poly<RationalDomain>;
using GP = Poly<FiniteField>;
using QLabeled = LabeledPoly<RationalDomain, Lex>;
using GLabeled = LabeledPoly<FiniteField, Lex>;

constexpr std::int64_t kP31 = (std::int64_t{1} << 31) - 1;       // the largest prime below 2^31
constexpr std::int64_t kAbove31 = (std::int64_t{1} << 31) + 11;  // the smallest prime above it

Signature sig(ExponentVector m, std::uint64_t index) { return Signature{std::move(m), index}; }
QP qp(const std::string& t) { return parse<RationalDomain>(t, 2); }
std::vector<QP> qps(const std::vector<std::string>& t, std::uint64_t n_vars = 2) {
    return parse_all<RationalDomain>(t, n_vars);
}
// The engine the last run ran.
Engine last_engine = Engine::None;
// Both overloads store the engine that f5 chose in last_engine, so a test reads it straight after
// the run it checks; the value stays in place between calls and between tests.
std::vector<QP> run(const std::vector<QP>& in) { return f5(std::span<const QP>(in), &last_engine); }
std::vector<GP> run(const std::vector<GP>& in) { return f5(std::span<const GP>(in), &last_engine); }

TEST(F5Rows, AddPolyAsRowOpensColumnsInDescendingTermOrder) {
    std::vector<LabeledRow<RationalDomain>> rows;
    ColumnMap map;
    std::vector<ExponentVector> columns, pending;
    // The terms are written out of order, but the row and its columns follow descending Lex order:
    // x^2, x*y, y become columns 0, 1, 2 with coefficients 1, -1, 3, and each new column is
    // appended to both columns and pending.
    add_poly_as_row(qp("3*y + x^2 - x*y"), sig({0, 0}, 0), rows, map, columns, pending);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(columns, (std::vector<ExponentVector>{{2, 0}, {1, 1}, {0, 1}}));
    EXPECT_EQ(pending, columns);
    EXPECT_EQ(rows[0].entries, (std::vector<std::pair<Rational, std::size_t>>{
                                   {Rational(1), 0}, {Rational(-1), 1}, {Rational(3), 2}}));
    // Known monomials reuse their columns; a new one is pushed once.
    add_poly_as_row(qp("2*x*y + 1"), sig({1, 0}, 1), rows, map, columns, pending);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].sig, sig({1, 0}, 1));
    // x*y already owns column 1 and is reused, while the constant 1 opens column 3, so pending
    // grows from three entries to four.
    EXPECT_EQ(rows[1].entries, (std::vector<std::pair<Rational, std::size_t>>{{Rational(2), 1}, {Rational(1), 3}}));
    EXPECT_EQ(pending.size(), 4u);
    // The zero polynomial adds no row.
    add_poly_as_row(QP(2), sig({0, 0}, 2), rows, map, columns, pending);
    EXPECT_EQ(rows.size(), 2u);
}

TEST(F5Matrix, RepeatedReducerRowOverQ) {
    // x^2 - y and x*y - 1, pair lcm x^2*y: the reducer of x^2*y repeats the
    // first half; the second half leads in x after reduction.
    const std::vector<QLabeled> basis{{sig({0, 0}, 0), qp("x^2 - y")}, {sig({0, 0}, 1), qp("x*y - 1")}};
    // A single pair of basis elements 0 and 1 whose lcm is x^2*y, of total degree 3.
    const std::vector<CriticalPair> pairs{{{2, 1}, 0, 1, 3}};
    const auto out = build_and_reduce(std::span<const CriticalPair>(pairs), std::span<const QLabeled>(basis));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sig, sig({1, 0}, 1));
    // The pair's second half is x*(x*y - 1) = x^2*y - x; subtracting the reducer y*(x^2 - y) =
    // x^2*y - y^2 leaves y^2 - x, which is made monic with leading term x, giving x - y^2.
    EXPECT_EQ(out[0].poly, qp("x - y^2"));
    // With no pairs there are no rows, so no new element comes out.
    EXPECT_TRUE(build_and_reduce(std::span<const CriticalPair>(), std::span<const QLabeled>(basis)).empty());
}

TEST(F5Matrix, WorkedExampleOverGF7) {
    const FiniteField f7 = gf(7);
    const std::vector<GLabeled> basis{{sig({0, 0}, 0), parse<FiniteField>("x*y + 6", 2, f7)},
                                      {sig({0, 0}, 1), parse<FiniteField>("y^2 + 6", 2, f7)}};
    // The lcm is x*y^2 of degree 3; the half of signature x times index 1 is x*y^2 + 6*x, and the
    // reducer y*(x*y + 6) subtracted from it leaves 6*x - 6*y, which is monic x + 6*y modulo 7.
    const std::vector<CriticalPair> pairs{{{1, 2}, 0, 1, 3}};
    const auto out = build_and_reduce(std::span<const CriticalPair>(pairs), std::span<const GLabeled>(basis));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sig, sig({1, 0}, 1));
    EXPECT_EQ(out[0].poly, parse<FiniteField>("x + 6*y", 2, f7));
}

TEST(F5Matrix, FirstRowInSignatureOrderTakesANewColumn) {
    // Three elements leading with x^2 and three pairs of lcm x^2: the first
    // row of signature index 1 becomes the pivot of y and yields the element;
    // the later rows reaching y reduce to zero by it.
    const std::vector<QLabeled> basis{{sig({0, 0}, 0), qp("x^2 + y")},
                                      {sig({0, 0}, 1), qp("x^2 + 2*y")},
                                      {sig({0, 0}, 2), qp("x^2 + 3*y")}};
    const std::vector<CriticalPair> pairs{{{2, 0}, 0, 1, 2}, {{2, 0}, 0, 2, 2}, {{2, 0}, 1, 2, 2}};
    const auto out = build_and_reduce(std::span<const CriticalPair>(pairs), std::span<const QLabeled>(basis));
    // Three pairs yield only one element, because every row after the first that reaches column y
    // cancels against it.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sig, sig({0, 0}, 1));
    EXPECT_EQ(out[0].poly, qp("y"));
}

TEST(F5Driver, SelectsEveryPairOfTheLowestDegreeInListOrder) {
    std::vector<CriticalPair> pairs{{{1, 2}, 0, 1, 3}, {{3, 2}, 0, 2, 5}, {{2, 1}, 1, 2, 3}};
    // The smallest degree here is 3, so both pairs of degree 3 are removed in their list order and
    // the degree-5 pair stays in the list.
    const auto selected = take_lowest_degree(pairs);
    EXPECT_EQ(selected, (std::vector<CriticalPair>{{{1, 2}, 0, 1, 3}, {{2, 1}, 1, 2, 3}}));
    EXPECT_EQ(pairs, (std::vector<CriticalPair>{{{3, 2}, 0, 2, 5}}));
}

TEST(F5Run, SmallSystemsOverQ) {
    struct Case {
        const char* name;
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"zeros only", {"0", "0"}, {}},
        {"made monic", {"2*x + 4"}, {"x + 2"}},
        {"zero takes no generator number", {"0", "3*x"}, {"x"}},
        {"two generators", {"x*y - 1", "y^2 - x"}, {"y^3 - 1", "x - y^2"}},
        {"other order", {"y^2 - x", "x*y - 1"}, {"y^3 - 1", "x - y^2"}},
        {"unit ideal", {"x^2 + 1", "x*y", "y - 1"}, {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each expected basis is compared exactly, so the order of the elements and their monic
        // scaling are part of the result.
        EXPECT_EQ(run(qps(c.in)), qps(c.out));
        // Over Q every case, the empty and all-zero inputs included, records Generic; over GF(p)
        // the entry test expects None for the empty input.
        EXPECT_EQ(last_engine, Engine::Generic);
    }
}

TEST(F5Run, AgreesWithF4AndBuchbergerOverQ) {
    std::vector<std::vector<QP>> systems = {cyclic(3), cyclic(4), katsura(2), katsura(3)};
    for (const auto& texts : cross_engine_texts())
        systems.push_back(qps(texts, 3));
    for (std::size_t s = 0; s < systems.size(); ++s) {
        SCOPED_TRACE(s);
        const auto g = run(systems[s]);
        // Equality with F4 and Buchberger requires all three engines to return the same reduced
        // basis in the same element order.
        EXPECT_EQ(g, f4(systems[s]).polys);
        EXPECT_EQ(g, buchberger(systems[s]).polys);
    }
}

TEST(F5Run, ExponentOverflowIsReported) {
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    // x*y^big + 1 and x^2 + y: the pair row y^big * (x^2 + y) overflows in y.
    QP f(2), g(2);
    // Under Lex the leading terms are x*y^big and x^2, so the pair's lcm x^2*y^big makes the
    // second half y^big times x^2 + y, whose y term needs exponent big + 1.
    f.append_monomial(Rational(1), ExponentVector{1, big});
    f.append_monomial(Rational(1), ExponentVector{0, 0});
    g.append_monomial(Rational(1), ExponentVector{2, 0});
    g.append_monomial(Rational(1), ExponentVector{0, 1});
    // The overflow must reach the caller as OverflowError with this exact message; a normal return
    // fails the test.
    try {
        run({f, g});
        FAIL() << "no overflow reported";
    } catch (const zelk_core::OverflowError& e) {
        EXPECT_STREQ(e.what(), "monomial exponent overflow");
    }
}

TEST(F5Entry, ChoosesTheEngineByPrimeAndShape) {
    const Engine packed = Engine::Packed;
    const FiniteField small = gf(kP31), large = gf(kAbove31);
    // A single binomial x1*...*xn - 1 in n variables, with every exponent equal to 1, so only the
    // number of variables changes between cases.
    auto wide = [](const FiniteField& f, std::uint64_t n_vars) {
        GP g(f, n_vars);
        g.append_monomial(f.one(), ExponentVector(n_vars, 1));
        g.append_monomial(f.element_i64(-1), ExponentVector(n_vars, 0));
        return std::vector<GP>{g};
    };
    // The system x^e*y + z^2 and y*z - x in three variables; only e changes, so the two cases at
    // 0x7fff and 0x8000 show where the packed engine gives way to the word-size one.
    auto with_exponent = [](const FiniteField& f, std::uint64_t e) {
        GP g(f, 3);
        g.append_monomial(f.one(), ExponentVector{e, 1, 0});
        g.append_monomial(f.one(), ExponentVector{0, 0, 2});
        return std::vector<GP>{g, parse<FiniteField>("y*z - x", 3, f)};
    };
    struct Case {
        const char* name;
        std::vector<GP> in;
        Engine want;
    };
    const Case cases[] = {
        {"exponents up to 0x7fff", with_exponent(small, 0x7fff), packed},
        {"an exponent of 0x8000", with_exponent(small, 0x8000), Engine::WordSize},
        // Positive-dimensional and of low degree: Lex Buchberger while the
        // monomials pack, else the Hilbert-driven Lex F4.
        {"nine variables", wide(small, 9), Engine::GrevlexHilbert},
        {"eight variables", wide(small, 8), Engine::LexBuchberger},
        {"a zero polynomial", {GP(small, 3)}, Engine::None},
        {"zero-dimensional", parse_all<FiniteField>({"x^2 - y", "y^2 - z", "z^2 - 1"}, 3, small),
         Engine::GrevlexFglm},
        {"prime above 2^31", with_exponent(large, 0x8000), Engine::Generic},
        {"prime above 2^31, nine variables", wide(large, 9), Engine::Generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // run overwrites last_engine, so each case checks the engine that its own input chose.
        const auto g = run(c.in);
        EXPECT_EQ(last_engine, c.want);
        // Whatever runs, the basis is the one reduced basis.
        EXPECT_EQ(g, f5_generic(std::span<const GP>(c.in)));
    }
    // The empty input records None, and so do inputs that hold only zero polynomials.
    EXPECT_TRUE(run(std::vector<GP>{}).empty());
    EXPECT_EQ(last_engine, Engine::None);
    // Two zero polynomials modulo the prime above 2^31 also give an empty basis; the engine that
    // ran is not checked here.
    EXPECT_TRUE(run({GP(large, 2), GP(large, 2)}).empty());
}

// n_polys random polynomials in x, y, z with exponents below 3.
std::vector<GP> random_system(std::mt19937_64& rng, const FiniteField& f, std::size_t n_polys, std::size_t n_terms) {
    std::vector<GP> r;
    for (std::size_t i = 0; i < n_polys; ++i) {
        GP g(f, 3);
        for (std::size_t t = 0; t < n_terms; ++t) {
            // Coefficients are drawn from -500 to 499 and each exponent from 0 to 2, so a draw can
            // be zero and the same monomial can come up more than once.
            g.append_monomial(f.element_i64(static_cast<std::int64_t>(rng() % 1000) - 500),
                              ExponentVector{rng() % 3, rng() % 3, rng() % 3});
        }
        r.push_back(std::move(g));
    }
    return r;
}

TEST(F5Run, GenericWordSizeAndPackedEnginesAgreeBelow2To31) {
    const FiniteField f = gf(kP31);
    std::mt19937_64 rng(29);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The number of polynomials cycles through 2 to 4 and the number of terms through 3 to 6;
        // for example, round 5 gives 4 polynomials of 4 terms each.
        const auto in = random_system(rng, f, 2 + round % 3, 3 + round % 4);
        const auto g = f5_generic(std::span<const GP>(in));
        EXPECT_EQ(g, f5_fp(in, kP31));
        EXPECT_EQ(g, run(in));
        // Below 2^31 the entry must pick one of the Grevlex routes, and Lex Buchberger is accepted
        // only for inputs of fewer than three polynomials.
        EXPECT_TRUE(last_engine == Engine::GrevlexHilbert || last_engine == Engine::GrevlexFglm ||
                    (in.size() < 3 && last_engine == Engine::LexBuchberger));
    }
    const auto k = katsura(3, f);
    // The fixed Katsura system adds a case that is the same on every run, next to the seeded
    // random ones.
    EXPECT_EQ(f5_generic(std::span<const GP>(k)), f5_fp(k, kP31));
}

TEST(F5Run, BasesAbove2To31) {
    const FiniteField f = gf(kAbove31);
    std::mt19937_64 rng(31);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto in = random_system(rng, f, 2 + round % 2, 3 + round % 3);
        const auto g = run(in);
        // No reference engine works above 2^31 here, so the Groebner property is checked directly:
        // every input reduces to zero, every leading coefficient is one, and every S-polynomial
        // reduces to zero.
        for (const GP& p : in) EXPECT_TRUE(p.reduce(g).is_zero());
        for (std::size_t i = 0; i < g.size(); ++i) {
            EXPECT_TRUE(f.is_one(*g[i].leading_coeff()));
            for (std::size_t j = i + 1; j < g.size(); ++j) EXPECT_TRUE(g[i].spoly(g[j]).reduce(g).is_zero());
        }
        std::reverse(in.begin(), in.end());
        // Reversing the generators must give an identical basis, so the result does not depend on
        // input order.
        EXPECT_EQ(run(in), g);
    }
}

// The generic signature engine against the engine without criteria, over Q
// and modulo a prime above 2^63 (big-integer elements): zero reductions (a
// generator in the ideal of the others), positive dimension, homogeneous
// input, a unit ideal, non-monic generators and standard systems, in both
// generator orders.
TEST(F5Signature, GenericEngineSameBasesOverQAndAbove2To63) {
    const std::vector<std::vector<std::string>> texts{
        {"x^2 + y", "x*y - 1", "2*x^2*y + y^2 - x"},
        {"x^2 - y", "x*y - z"},
        {"x^2 - y*z", "x*y - z^2", "y^2 - x*z"},
        {"x*y - 1", "x^2 + z", "y^3 + z^2*x + 1", "x"},
        {"3*x^2 + y*z - 2", "5*y^2 + x*z - 3", "7*z^2 + x*y - 5"},
        {"x^3*y - z^2", "x*y^2*z - 1", "0", "y^4 - x*z^3 + x"},
    };
    // The lambda is generic so that the same checks run over Q and over the big prime field; both
    // generator orders must match the basis that f5_generic returns for the first order.
    auto check = [](const auto& systems) {
        for (std::size_t s = 0; s < systems.size(); ++s) {
            SCOPED_TRACE(s);
            using P = typename std::decay_t<decltype(systems[s])>::value_type;
            auto in = systems[s];
            const auto want = f5_generic(std::span<const P>(in));
            EXPECT_EQ(f5_generic_signature(std::span<const P>(in)), want);
            std::reverse(in.begin(), in.end());
            EXPECT_EQ(f5_generic_signature(std::span<const P>(in)), want);
        }
    };
    std::vector<std::vector<QP>> q{cyclic(4), katsura(3)};
    for (const auto& t : texts) q.push_back(qps(t, 3));
    check(q);
    // The modulus is built with Integer::from_decimal because it does not fit in a signed 64-bit
    // word.
    const FiniteField big(*Integer::from_decimal("18446744073709551557"));
    std::vector<std::vector<GP>> g{cyclic<FiniteField>(4, big), katsura<FiniteField>(4, big),
                                   cyclic<FiniteField>(5, big)};
    for (const auto& t : texts) g.push_back(parse_all<FiniteField>(t, 3, big));
    check(g);
}

TEST(F5Signature, GenericEngineStopsWhenCancelled) {
    // katsura-4 over Q runs for a while; the host's check says stop at its 20th call.
    static int checks = 0;
    const auto sys = katsura(4);
    // While stop is in scope, the engine's checks call this lambda, which returns true once it has
    // been called more than 20 times.
    zelk_core::interrupt::Scope stop([] { return ++checks > 20; });
    // Cancellation must surface as Interrupted rather than as a partial basis.
    EXPECT_THROW(f5_generic_signature(std::span<const QP>(sys)), zelk_core::interrupt::Interrupted);
}

}  // namespace
}  // namespace zelk_poly::sparse::test
