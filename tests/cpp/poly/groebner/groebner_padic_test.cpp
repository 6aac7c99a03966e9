// p-adic lifting of a modular basis: the correction solve modulo p, the
// residuals modulo p^k, and the Newton steps with their reconstruction chain.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/number_theory/modular.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/groebner/multi_modular/hensel.hpp"
#include "poly/groebner/multi_modular/images.hpp"
#include "poly/groebner/multi_modular/residuals.hpp"
#include "poly/groebner/multi_modular/solve_fp.hpp"
#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::sparse::test {
namespace {

namespace mm = zelk_poly::groebner::multi_modular;
using mm::FpRow;

using QP = Poly<RationalDomain>;
using ZP = Poly<IntegerDomain>;
using FP = Poly<FiniteField>;
using Texts = std::vector<std::string>;
using Solution = std::optional<std::vector<std::int64_t>>;

std::vector<ZP> zps(const Texts& t, std::uint64_t n = 2) { return parse_all<IntegerDomain>(t, n); }
std::vector<FP> fps(const Texts& t, std::int64_t p, std::uint64_t n = 2) { return parse_all<FiniteField>(t, n, gf(p)); }

// ---- solve_fp ----

TEST(PadicSolve, Table) {
    struct Case {
        const char* name;
        std::vector<FpRow> rows;
        std::size_t n;
        Solution want;
    };
    const std::int64_t p = 7;
    const Case cases[] = {
        {"no unknowns, no rows", {}, 0, std::vector<std::int64_t>{}},
        {"no unknowns, only empty rows", {{}, {}}, 0, std::vector<std::int64_t>{}},
        {"no unknowns, a right-hand side", {{{3, 0}}}, 0, std::nullopt},
        {"no rows: every column free", {}, 3, std::vector<std::int64_t>{0, 0, 0}},
        // 2x = 3 -> x = 5; the pivot is made monic first.
        {"non-monic pivot", {{{2, 0}, {3, 1}}}, 1, std::vector<std::int64_t>{5}},
        {"identical rows", {{{1, 0}, {1, 1}, {4, 2}}, {{1, 0}, {1, 1}, {4, 2}}, {{1, 1}, {2, 2}}}, 2,
         std::vector<std::int64_t>{2, 2}},
        // x + y = 1 and 2x + 2y = 3 disagree.
        {"inconsistent", {{{1, 0}, {1, 1}, {1, 2}}, {{2, 0}, {2, 1}, {3, 2}}}, 2, std::nullopt},
        // x + 2z = 3, y free: y = 0 and z = 0, x = 3.
        {"free columns get 0", {{{1, 0}, {2, 2}, {3, 3}}}, 3, std::vector<std::int64_t>{3, 0, 0}},
        // Back substitution: y = 4, then x + 3y = 1 gives x = 3.
        {"back substitution", {{{1, 1}, {4, 2}}, {{1, 0}, {3, 1}, {1, 2}}}, 2, std::vector<std::int64_t>{3, 4}},
        {"zero right-hand side", {{{1, 0}, {6, 1}}}, 2, std::vector<std::int64_t>{0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mm::solve_fp(c.rows, c.n, p), c.want);
    }
}

// The solution depends on the row space only: random combinations and
// shuffles of the rows of an underdetermined system give the same answer,
// and it satisfies every row.
TEST(PadicSolve, DependsOnRowSpaceOnly) {
    const std::int64_t p = 1073741827;
    std::mt19937_64 rng(7);
    auto residue = [&] { return static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(p)); };
    const std::size_t n = 8;
    for (int trial = 0; trial < 20; ++trial) {
        // A solution x0 and five equations it satisfies, sparse.
        std::vector<std::int64_t> x0(n);
        for (auto& v : x0) v = residue();
        std::vector<std::vector<std::int64_t>> dense;
        for (int r = 0; r < 5; ++r) {
            std::vector<std::int64_t> row(n + 1, 0);
            for (std::size_t c = 0; c < n; ++c) {
                if (rng() % 3 == 0) row[c] = residue();
            }
            std::int64_t b = 0;
            for (std::size_t c = 0; c < n; ++c) b = (b + row[c] * x0[c]) % p;
            row[n] = b;
            dense.push_back(row);
        }
        auto to_rows = [&](const std::vector<std::vector<std::int64_t>>& d) {
            std::vector<FpRow> rows;
            for (const auto& row : d) {
                FpRow r;
                for (std::size_t c = 0; c <= n; ++c) {
                    if (row[c] != 0) r.emplace_back(row[c], c);
                }
                rows.push_back(r);
            }
            return rows;
        };
        const Solution x = mm::solve_fp(to_rows(dense), n, p);
        ASSERT_TRUE(x);
        for (const auto& row : dense) {
            std::int64_t s = 0;
            for (std::size_t c = 0; c < n; ++c) s = (s + row[c] * (*x)[c]) % p;
            EXPECT_EQ(s, row[n]);
        }
        // Same space: each row plus a multiple of another, reversed, with duplicates.
        std::vector<std::vector<std::int64_t>> mixed;
        for (std::size_t r = 0; r < dense.size(); ++r) {
            const auto& other = dense[(r + 1) % dense.size()];
            const std::int64_t k = residue();
            std::vector<std::int64_t> row(n + 1);
            for (std::size_t c = 0; c <= n; ++c) row[c] = (dense[r][c] + k * other[c]) % p;
            mixed.push_back(row);
        }
        mixed.push_back(dense[0]);
        std::reverse(mixed.begin(), mixed.end());
        EXPECT_EQ(mm::solve_fp(to_rows(mixed), n, p), x);
    }
}

// ---- residuals ----

TEST(PadicResiduals, Reduction) {
    const Integer m(49);
    struct Case {
        const char* name;
        std::string f;
        Texts g;
        std::string want;
    };
    const Case cases[] = {
        {"zero", "0", {"x + 1"}, "0"},
        {"coefficients divisible by M", "49*x^2 + 98*y", {"y"}, "0"},
        {"a term divisible by M is never selected", "49*x + y", {"x + 1"}, "y"},
        // x*y is divisible by x and by x*y; the first of them in basis order is used.
        {"smallest index divisor", "x*y", {"x - 1", "x*y - 2"}, "y"},
        {"smallest index divisor, swapped", "x*y", {"x*y - 2", "x - 1"}, "2"},
        // Whole polynomial: the lower term y^2 is reduced as well.
        {"below the leading term", "x + y^2", {"y - 3"}, "x + 9"},
        {"negative coefficients into [0, M)", "x - 1", {"y"}, "x + 48"},
        {"a zero basis polynomial is skipped", "x + 2", {"0", "x + 1"}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ZP> g = zps(c.g);
        EXPECT_EQ(mm::reduce_mod_ring(zps({c.f})[0], g, m), zps({c.want})[0]);
    }
}

TEST(PadicResiduals, SPolynomialsAndOrder) {
    const Integer m(49);
    // S(x + y, y + 1) = y*(x + y) - x*(y + 1) = y^2 - x; by (x + y, y + 1): -y + 1 -> 2.
    EXPECT_EQ(mm::spoly_mod_ring(zps({"x + y"})[0], zps({"y + 1"})[0], m), zps({"y^2 + 48*x"})[0]);
    // Cancelling modulo M: the S-polynomial is zero.
    EXPECT_EQ(mm::spoly_mod_ring(zps({"x + 49"})[0], zps({"x"})[0], m), zps({"0"})[0]);
    EXPECT_FALSE(mm::spoly_mod_ring(zps({"x"})[0], zps({"0"})[0], m));

    // Generators first, then every pair (0,1), (0,2), (1,2), coprime ones
    // included: S(x + 1, y^2 + 3) = y^2 - 3x reduces to 3 and S(y, y^2 + 3)
    // = -3 stays, as 46.
    const std::vector<ZP> g = zps({"x + 1", "y", "y^2 + 3"});
    const std::vector<ZP> f = zps({"x*y", "x + 8"});
    const auto rs = mm::residuals(g, f, m);
    ASSERT_TRUE(rs);
    EXPECT_EQ(*rs, zps({"0", "7", "0", "3", "46"}));

    // One polynomial: only the generators.
    EXPECT_EQ(mm::residuals(zps({"x + 1"}), f, m), zps({"48*y", "7"}));
}

TEST(PadicResiduals, Declines) {
    const Integer m(49);
    const std::vector<ZP> f = zps({"x^2 + 1"});
    EXPECT_FALSE(mm::residuals(std::vector<ZP>{}, f, m));                    // empty basis
    EXPECT_FALSE(mm::residuals(zps({"x", "0"}), f, m));                      // a pair with a zero member
    // Leading coefficient not 1 modulo M: the term would never cancel.
    EXPECT_FALSE(mm::residuals(zps({"2*x + 1"}), f, m));
    EXPECT_FALSE(mm::reduce_mod_ring(f[0], zps({"y", "3*x"}), m));
    // 50 is 1 modulo 49: that is monic enough.
    EXPECT_EQ(mm::reduce_mod_ring(f[0], zps({"50*x - 1"}), m), zps({"2"})[0]);
}

// ---- the lifting ----

std::int64_t first_prime() { return *mm::gb_primes()(); }

// The images of in modulo p as the generic polynomials Hensel lifting takes.
std::optional<std::vector<FP>> fp_mod_p(const std::vector<ZP>& in, std::int64_t p) {
    const auto img = mm::ideal_mod_p(in, p);
    if (!img) return std::nullopt;
    std::vector<FP> out;
    for (const auto& f : *img) out.push_back(zelk_poly::groebner::f4::FpPoly::to_sparse(f, gf(p)));
    return out;
}

// Runs the lifting on the basis modulo p of the inputs, counting its steps.
struct Lift {
    std::optional<std::vector<ZP>> result;
    int steps = 0;
};
Lift lift(const std::vector<ZP>& in, std::int64_t p, const std::vector<FP>& basis) {
    Lift out;
    out.result = mm::hensel_lift_groebner(in, p, basis, [&] { ++out.steps; });
    return out;
}
Lift lift(const std::vector<ZP>& in, std::int64_t p) {
    const auto img = fp_mod_p(in, p);
    EXPECT_TRUE(img);
    return lift(in, p, zelk_poly::groebner::f5::f5_fp(*img, p));
}

std::vector<ZP> primitive_sorted(std::vector<ZP> g) {
    for (ZP& f : g) f = f.primitive_part();
    std::sort(g.begin(), g.end(),
              [](const ZP& a, const ZP& b) { return Lex::compare(a.leading_term()->first, b.leading_term()->first) < 0; });
    return g;
}

TEST(PadicLift, AgreesWithF5OverQ) {
    std::vector<std::vector<ZP>> systems;
    for (const Texts& t : cross_engine_texts()) systems.push_back(parse_all<IntegerDomain>(t, 3));
    systems.push_back(zps({"123456789*x^2 - 987654321*y + 5", "31*x*y - 1000003*y^2 - 77"}));
    systems.push_back(katsura<IntegerDomain>(3));
    const std::int64_t p = first_prime();
    for (const std::vector<ZP>& in : systems) {
        std::vector<QP> q;
        for (const ZP& f : in) q.push_back(mm::zmpoly_to_qmpoly(f));
        std::vector<ZP> want;
        for (const QP& f : zelk_poly::groebner::f5::f5<RationalDomain, Lex>(q)) {
            want.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
        }
        const Lift got = lift(in, p);
        ASSERT_TRUE(got.result);
        EXPECT_GE(got.steps, 3);  // two agreeing candidates: step 3 at the earliest
        EXPECT_EQ(primitive_sorted(*got.result), primitive_sorted(want));
        // The Jacobian measured once serves every step: measuring it anew
        // at each step takes the same course.
        int steps = 0;
        const std::vector<FP> basis = zelk_poly::groebner::f5::f5_fp(*fp_mod_p(in, p), p);
        const auto again = mm::hensel_lift_groebner(in, p, basis, [&] { ++steps; }, mm::LiftSettings{.remeasure = true});
        EXPECT_EQ(steps, got.steps);
        EXPECT_EQ(again, got.result);
    }
}

TEST(PadicLift, SingleTermBases) {
    const std::int64_t p = first_prime();
    // No slots: nothing to correct, the candidates of steps 2 and 3 agree.
    const Lift ok = lift(zps({"x^2*y", "y^2", "x^3"}), p, fps({"x^3", "y^2", "x^2*y"}, p));
    ASSERT_TRUE(ok.result);
    EXPECT_EQ(ok.steps, 3);
    EXPECT_EQ(*ok.result, zps({"x^3", "y^2", "x^2*y"}));
    // x + p is x modulo p but not modulo p^2: a right-hand side with no unknown.
    const ZP shifted = ZP::from_terms(2, {{{1, 0}, Integer(1)}, {{0, 0}, Integer(p)}});
    const Lift bad = lift({shifted}, p, fps({"x"}, p));
    EXPECT_FALSE(bad.result);
    EXPECT_EQ(bad.steps, 1);
}

// For den*x - num the lifted coefficient at step k is num/den modulo
// p^(k+1), so the chain of reconstructions can be foretold: the step at
// which two agreeing candidates verify (0: none by the last step), and
// whether a failed reconstruction broke the chain before it.
struct Chain {
    int step = 0;
    bool broken = false;
};
Chain foretell(const Integer& num, const Integer& den, const Integer& p, const std::vector<ZP>& in) {
    Chain out;
    std::optional<std::vector<QP>> previous;
    Integer z = p * p;
    for (int k = 1; k <= mm::kMaxLiftSteps; ++k, z = z * p) {
        if (k < 2) continue;
        const Integer root = (num * *zelk_domain::number_theory::mod_inv(den, z)).mod_floor(z);
        const ZP g = ZP::from_terms(2, {{{1, 0}, Integer(1)}, {{0, 0}, -zelk_domain::number_theory::symmetric_mod(root, z)}});
        auto cand = mm::rr_candidate(std::vector<ZP>{g}, z);
        if (!cand) {
            previous.reset();
            out.broken = true;
        } else if (previous && *previous == *cand && mm::verify_candidate(in, *cand)) {
            out.step = k;
            return out;
        } else {
            previous = std::move(cand);
        }
    }
    return out;
}

TEST(PadicLift, ReconstructionChain) {
    const std::int64_t p = first_prime();
    const Integer pb(p);
    struct Case {
        const char* name;
        Integer num, den;
    };
    const Case cases[] = {
        {"small", Integer(3), Integer(2)},
        {"large numerator and denominator", pb.pow_u32(2) * Integer(5) + Integer(11), pb * Integer(3) + Integer(1)},
        {"never within p^65", pb.pow_u32(33) + Integer(1), Integer(1)},
    };
    std::vector<Chain> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ZP> in{ZP::from_terms(2, {{{1, 0}, c.den}, {{0, 0}, -c.num}})};
        const Integer root = (c.num * *zelk_domain::number_theory::mod_inv(c.den, pb)).mod_floor(pb);
        const FiniteField f = gf(p);
        const FP b = FP::from_terms(f, 2, {{{1, 0}, f.one()}, {{0, 0}, f.from_integer(-root)}});
        const Lift got = lift(in, p, {b});
        const Chain want = foretell(c.num, c.den, pb, in);
        seen.push_back(want);
        EXPECT_EQ(got.steps, want.step == 0 ? mm::kMaxLiftSteps : want.step);
        ASSERT_EQ(got.result.has_value(), want.step != 0);
        if (got.result) { EXPECT_EQ(*got.result, std::vector<ZP>{in[0].primitive_part()}); }
    }
    // The table covers what it means to: the earliest return, a chain broken
    // by a failed reconstruction, and the end after the last step.
    EXPECT_EQ(seen[0].step, 3);
    EXPECT_TRUE(seen[1].broken);
    EXPECT_GT(seen[1].step, 3);
    EXPECT_EQ(seen[2].step, 0);
}

TEST(PadicLift, Declines) {
    const std::int64_t p = first_prime();
    // Not monic: residuals has nothing to offer.
    const Lift nonmonic = lift(zps({"2*x + 1"}), p, fps({"2*x + 1"}, p));
    EXPECT_FALSE(nonmonic.result);
    EXPECT_EQ(nonmonic.steps, 1);
    // Not a basis of the inputs modulo p: a residual not divisible by p ends the first step.
    const Lift wrong = lift(zps({"x + 1", "y"}), p, fps({"x + y", "y"}, p));
    EXPECT_FALSE(wrong.result);
    EXPECT_EQ(wrong.steps, 1);
    // An empty basis and a zero basis polynomial.
    EXPECT_FALSE(lift(zps({"x"}), p, {}).result);
    EXPECT_FALSE(lift(zps({"x"}), p, fps({"x", "0"}, p)).result);
    // More slots than the cap: declined before the first step.
    ExponentVector e(2, 0);
    std::vector<std::pair<ExponentVector, Integer>> terms;
    for (std::uint64_t d = 0; d <= mm::kMaxLiftSlots + 1; ++d) terms.push_back({{0, d}, Integer(1)});
    const ZP wide = ZP::from_terms(2, terms);
    const auto img = fp_mod_p(std::vector<ZP>{wide}, p);
    const Lift capped = lift({wide}, p, *img);
    EXPECT_FALSE(capped.result);
    EXPECT_EQ(capped.steps, 0);
    // A step whose system would pass the entry cap declines, while the same
    // input lifts with the cap set high.
    const std::vector<ZP> in = katsura<IntegerDomain>(3);
    const auto katsura_img = fp_mod_p(in, p);
    const std::vector<FP> basis = zelk_poly::groebner::f5::f5_fp(*katsura_img, p);
    EXPECT_TRUE(mm::hensel_lift_groebner(in, p, basis));
    int steps = 0;
    EXPECT_FALSE(mm::hensel_lift_groebner(in, p, basis, [&] { ++steps; }, mm::LiftSettings{.entries = 10}));
    EXPECT_EQ(steps, 1);
}

// Through the engine: a point with 70-digit coordinates needs far more
// than the 17 primes after which the lifting is tried, and the lifting
// gives the basis that F5 over Q gives.
TEST(PadicLift, TheEngineTakesTheLiftedBasis) {
    auto big = [](const char* digits) { return Rational(*Integer::from_decimal(digits)); };
    const Rational a = big("7218403958123094857102938475610293847561029384756102938475610293847561"),
                   b = big("5102938475610293847561029384756102938475610293847561029384756102938473"),
                   c = big("9182736450918273645091827364509182736450918273645091827364509182736457"),
                   d = big("3141592653589793238462643383279502884197169399375105820974944592307817");
    auto mono = [](std::uint64_t i, std::uint64_t j, std::uint64_t k) { return ExponentVector{i, j, k}; };
    const std::vector<QP> in{
        QP::from_terms(3, {{mono(1, 0, 0), b}, {mono(0, 0, 0), -a}}),
        QP::from_terms(3, {{mono(0, 1, 0), d}, {mono(2, 0, 0), -c}}),
        QP::from_terms(3, {{mono(0, 0, 2), Rational(1)}, {mono(1, 0, 1), Rational(1)}, {mono(0, 0, 0), Rational(-2)}}),
    };
    // The default engine never lifts; this one lifts after 17 images, all
    // modulo 31-bit primes (17 of 62 bits would reach the answer first).
    std::vector<ZP> ints;
    for (const QP& f : in) ints.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
    mm::Engine engine = mm::default_engine(ints, in);
    engine.lift_after = mm::kLiftImages;
    engine.next_prime = mm::gb_primes();
    mm::Course course;
    const mm::QBasis got = mm::run_multi_modular(ints, engine, &course);
    EXPECT_EQ(course.end, mm::Course::End::Lifted);
    EXPECT_TRUE(course.lifting_tried);
    EXPECT_EQ(got.polys, (zelk_poly::groebner::f5::f5<RationalDomain, Lex>(in)));
}

TEST(PadicLift, PollCancelsBetweenSteps) {
    const std::int64_t p = first_prime();
    const std::vector<ZP> in = katsura<IntegerDomain>(3);
    const std::vector<FP> basis = zelk_poly::groebner::f5::f5_fp(*fp_mod_p(in, p), p);
    int steps = 0;
    struct Cancelled {};
    EXPECT_THROW(mm::hensel_lift_groebner(in, p, basis,
                                          [&] {
                                              if (++steps == 2) throw Cancelled{};
                                          }),
                 Cancelled);
}

}  // namespace
}  // namespace zelk_poly::sparse::test
