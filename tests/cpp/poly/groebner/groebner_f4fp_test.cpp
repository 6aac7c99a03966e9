// F4 modulo word primes in Lex and grevlex, FGLM, and the route to the
// reduced Lex basis; every answer is checked against the Lex F5 engines.
// Over 800 lines by choice: every case shares the F5 cross-check and the
// prime and system fixtures at the top.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <numeric>
#include <optional>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f4_fp/parallel.hpp"
#include "poly/groebner/f4_fp/rows.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/groebner/memory.hpp"
#include "poly/groebner/packed.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::f4::f4_fp;
using zelk_poly::groebner::f4::F4Run;
using zelk_poly::groebner::f4::FpPoly;
using zelk_poly::groebner::f4::FpRoute;
using zelk_poly::groebner::f4::lex_basis_fp;
using zelk_poly::groebner::f4::lex_basis_fp_hilbert;
using zelk_poly::groebner::f5::f5_fp_packed;
using zelk_poly::groebner::f5::f5_fp;
using zelk_poly::groebner::packed::MonoOrder;

using GP = Poly<FiniteField>;
using ThreadCount = zelk_poly::pool::ScopedThreadCount;

constexpr std::int64_t kP = 2147483629;

struct System {
    std::string name;
    std::vector<GP> polys;
    FpRoute route;
};

std::vector<System> systems(const FiniteField& f) {
    std::vector<System> r;
    const auto texts = cross_engine_texts();
    // The second leaves z free: positive-dimensional, with fewer
    // generators than variables (Lex Buchberger's road).
    for (std::size_t k = 0; k < texts.size(); ++k)
        r.push_back({"cross" + std::to_string(k), parse_all<FiniteField>(texts[k], 3, f),
                     k == 1 ? FpRoute::Buchberger : FpRoute::F4Fglm});
    r.push_back({"katsura3", katsura<FiniteField>(3, f), FpRoute::F4Fglm});
    r.push_back({"katsura4", katsura<FiniteField>(4, f), FpRoute::F4Fglm});
    r.push_back({"cyclic4", cyclic<FiniteField>(4, f), FpRoute::F4Hilbert});
    r.push_back({"cyclic5", cyclic<FiniteField>(5, f), FpRoute::F4Fglm});
    // Positive-dimensional, and the unit ideal.
    r.push_back({"curve", parse_all<FiniteField>({"x^2 - y*z", "x*y - z^2"}, 3, f), FpRoute::Buchberger});
    r.push_back({"unit", parse_all<FiniteField>({"x*y - 1", "x", "z^2"}, 3, f), FpRoute::F4Fglm});
    // Not in shape position: x^2 and y^2 give a 4-dimensional quotient whose
    // Lex basis has three elements.
    r.push_back({"noshape", parse_all<FiniteField>({"x^2 - 1", "y^2 - 1", "z - x*y"}, 3, f), FpRoute::F4Fglm});
    // Linear elements led by x and y: their multiplication columns are
    // combinations of z's; the second has no constant term.
    r.push_back({"linear", parse_all<FiniteField>({"x + 2*y - 3*z + 1", "y - 5*z", "z^3 - 2*z + 7"}, 3, f),
                 FpRoute::F4Fglm});
    r.push_back({"linear2", parse_all<FiniteField>({"x - y + 4*z - 2", "y^2 + z^2 - 2", "y*z - 3"}, 3, f),
                 FpRoute::F4Fglm});
    // Quotients larger than the tiny primes below: in shape position (z's
    // map cyclic, the basis read off its sequence) and not (z of degree 5).
    r.push_back({"shape9", parse_all<FiniteField>({"x - y*z + 1", "y - z^2 - z", "z^9 - 3*z - 1"}, 3, f),
                 FpRoute::F4Fglm});
    r.push_back({"noshape10", parse_all<FiniteField>({"x - y*z + 1", "y^2 - z^3 - 2", "z^5 - 3*z - 1"}, 3, f),
                 FpRoute::F4Fglm});
    return r;
}

TEST(F4Fp, LexBasisEqualsTheF5Engines) {
    for (std::int64_t p : {std::int64_t{32003}, kP}) {
        const FiniteField f = gf(p);
        for (const System& s : systems(f)) {
            const std::vector<GP> want = f5_fp(s.polys, p);
            FpRoute route = FpRoute::None;
            EXPECT_EQ(lex_basis_fp(s.polys, p, nullptr, nullptr, false, &route), want) << s.name << " mod " << p;
            EXPECT_EQ(route, s.route) << s.name;
        }
    }
    // Tiny characteristics, where the systems change shape (routes vary).
    for (std::int64_t p : {std::int64_t{2}, std::int64_t{3}, std::int64_t{5}, std::int64_t{7}}) {
        const FiniteField f = gf(p);
        for (const System& s : systems(f)) EXPECT_EQ(lex_basis_fp(s.polys, p), f5_fp(s.polys, p)) << s.name << " mod " << p;
    }
}

// The image the multi-modular driver takes, from word generators with
// their terms in any order and zeros among them: the Lex basis of every
// road (the Lex engine's past the homogenised degree limit too), its route,
// at both row widths.
TEST(F4Fp, ImagesFromWordsAreTheLexBasis) {
    const std::int64_t wide = static_cast<std::int64_t>(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    for (std::int64_t p : {kP, wide}) {
        const FiniteField f = gf(p);
        std::vector<System> cases = systems(f);
        // The third generator lies in the ideal: as many generators as
        // variables keep Lex Buchberger out.
        cases.push_back({"grevlex degree 40", parse_all<FiniteField>({"x^40 - y", "y^2 - z", "x^40*z - y*z"}, 3, f),
                         FpRoute::Lex});
        cases.push_back({"zeros", parse_all<FiniteField>({"0", "0"}, 3, f), FpRoute::None});
        for (const System& s : cases) {
            SCOPED_TRACE(s.name + " mod " + std::to_string(p));
            const std::uint64_t n = s.polys.front().n_vars();
            std::vector<FpPoly> words;
            for (const GP& g : s.polys) {
                words.push_back(FpPoly::from_sparse(g, p));
                std::reverse(words.back().terms.begin(), words.back().terms.end());
            }
            words.push_back(FpPoly{{}, n});
            FpRoute route = FpRoute::None;
            const auto want = lex_basis_fp(s.polys, p, nullptr, nullptr, false, &route);
            const zelk_poly::groebner::f4::FpImage got = zelk_poly::groebner::f4::lex_image_fp(words, p, n);
            EXPECT_EQ(got.route, s.route);
            EXPECT_EQ(route, s.route);
            EXPECT_EQ(got.p, p);
            EXPECT_EQ(got.to_sparse(), want);
            EXPECT_EQ(got.basis, zelk_poly::groebner::f4::FpImage::from_sparse(want, p, n).basis);
        }
    }
}

// The twisted cubic in P^3: x z - y^2, y w - z^2, x w - y z.
std::vector<GP> twisted_cubic(const FiniteField& f) {
    auto binomial = [&](ExponentVector a, ExponentVector b) {
        GP g(f, 4);
        g.append_monomial(f.one(), a);
        g.append_monomial(f.element_i64(-1), b);
        return g;
    };
    return {binomial({1, 0, 1, 0}, {0, 2, 0, 0}), binomial({0, 1, 0, 1}, {0, 0, 2, 0}),
            binomial({1, 0, 0, 1}, {0, 1, 1, 0})};
}

// Modulo a prime just below 2^62 the rows hold 64-bit residues and sums in
// 128 bits: every route gives the generic engine's basis, and steps that
// reduce random combinations give the exact run's.
TEST(F4Fp, SixtyTwoBitPrimesGiveTheGenericEnginesBasis) {
    const std::int64_t p = static_cast<std::int64_t>(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    const FiniteField f = gf(p);
    std::vector<System> cases = systems(f);
    cases.push_back({"cyclic5 without 2", cyclic_without(5, 2, f), FpRoute::F4Hilbert});
    cases.push_back({"twisted cubic", twisted_cubic(f), FpRoute::Buchberger});
    std::mt19937_64 rng(7);
    for (std::size_t n : {4, 5}) cases.push_back({"random " + std::to_string(n), random_nomials(rng, f, n, n, 3), FpRoute::None});
    for (const System& s : cases) {
        SCOPED_TRACE(s.name);
        const auto want = zelk_poly::groebner::f5::f5_generic(std::span<const GP>(s.polys));
        FpRoute route = FpRoute::None;
        EXPECT_EQ(lex_basis_fp(s.polys, p, nullptr, nullptr, false, &route), want);
        if (s.route != FpRoute::None) {
            EXPECT_EQ(route, s.route);
        }
        EXPECT_EQ(lex_basis_fp_hilbert(s.polys, p), want);
    }
    for (const auto& polys : {katsura<FiniteField>(6, f), cyclic<FiniteField>(6, f)}) {
        const auto exact = f4_fp(polys, p, MonoOrder::Grevlex);
        ThreadCount tc(4);
        F4Run ran;
        const auto got = f4_fp(polys, p, MonoOrder::Grevlex, true, &ran);
        EXPECT_TRUE(ran.guessed);
        ASSERT_EQ(got.size(), exact.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].terms, exact[k].terms) << k;
    }
}

// The Hilbert-driven road sets the homogenising variable to 1 in the Lex
// engine's own monomials: 8-bit fields (12 variables and h) and exponent
// vectors (18 and h), at both coefficient widths. The chain
// x_i - x_(i+1) - x_(i+1) t (t = x_(n-1)) has the reduced Lex basis
// x_i - x_(n-2) (1 + t)^(n-2-i).
TEST(F4Fp, HilbertDrivenLexDehomogenisesNarrowAndVectorMonomials) {
    for (std::int64_t p : {kP, std::int64_t{9223372036854775783}}) {
        const FiniteField f = gf(p);
        for (std::size_t n : {std::size_t{12}, std::size_t{18}}) {
            SCOPED_TRACE(std::to_string(n) + " variables mod " + std::to_string(p));
            const GP t = var<FiniteField>(n - 1, n, f), s = var<FiniteField>(n - 2, n, f);
            std::vector<GP> polys, want;
            for (std::size_t i = 0; i + 2 < n; ++i) {
                const GP next = var<FiniteField>(i + 1, n, f);
                polys.push_back(var<FiniteField>(i, n, f) - next - next * t);
            }
            GP power = s;  // x_(n-2) (1 + t)^k
            for (std::size_t i = n - 2; i-- > 0;) {
                power = power + power * t;
                want.push_back(var<FiniteField>(i, n, f) - power);
            }
            FpRoute route = FpRoute::None;
            EXPECT_EQ(lex_basis_fp_hilbert(polys, p, &route), want);
            EXPECT_EQ(route, FpRoute::F4Hilbert);
        }
    }
}

// Positive-dimensional ideals, homogeneous and not: the Hilbert-driven Lex
// F4 gives the Lex engine's basis, the dimension staying as it was.
TEST(F4Fp, HilbertDrivenLexEqualsTheLexEngineOnPositiveDimensionalIdeals) {
    for (std::int64_t p : {std::int64_t{32003}, kP}) {
        const FiniteField f = gf(p);
        std::vector<std::pair<std::string, std::vector<GP>>> cases{
            {"cyclic5 without 2", cyclic_without(5, 2, f)},
            {"cyclic5 without 4", cyclic_without(5, 4, f)},
            {"cyclic6 without 5", cyclic_without(6, 5, f)},
            {"twisted cubic", twisted_cubic(f)},
            {"affine twisted cubic", parse_all<FiniteField>({"y - x^2", "z - x^3"}, 3, f)},
            {"surface", parse_all<FiniteField>({"x^2*y - z^3 + 1"}, 3, f)},
        };
        std::mt19937_64 rng(41);
        for (std::size_t round = 0; round < 6; ++round) {
            const std::size_t n = 4 + round % 3;
            cases.emplace_back("random " + std::to_string(round), random_nomials(rng, f, n, n - 1 - round % 2, 2 + round % 2));
        }
        for (const auto& [name, polys] : cases) {
            SCOPED_TRACE(name + " mod " + std::to_string(p));
            FpRoute route = FpRoute::None;
            const auto want = f5_fp_packed(polys, p);
            EXPECT_EQ(lex_basis_fp_hilbert(polys, p, &route), want);
            EXPECT_EQ(route, FpRoute::F4Hilbert);
            EXPECT_EQ(lex_basis_fp(polys, p), want);
        }
    }
}

// Two random monomials in n variables with exponents below `bound`: small
// or full-range by round, and on two rounds of three b differs from a by
// at most one in each exponent, so ties and near-ties come up often.
std::pair<ExponentVector, ExponentVector> near_monomials(std::mt19937_64& rng, int round, std::size_t n,
                                                         std::uint64_t bound) {
    ExponentVector a(n), b(n);
    for (std::size_t k = 0; k < n; ++k) {
        a[k] = round % 2 ? rng() % 3 : rng() % bound;
        b[k] = round % 3 ? a[k] + rng() % 2 - (a[k] > 0 ? rng() % 2 : 0) : rng() % bound;
    }
    return {a, b};
}

TEST(MonoOrder, PackedWordsAndVectorsAgree) {
    using zelk_poly::groebner::packed::greater;
    using zelk_poly::groebner::packed::pack;
    // Grevlex in x, y, z: degree first, then the smaller last exponent wins.
    const std::vector<ExponentVector> ascending{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 2}, {0, 1, 1},
                                                {1, 0, 1}, {0, 2, 0}, {1, 1, 0}, {2, 0, 0}, {0, 0, 3}};
    for (std::size_t a = 0; a < ascending.size(); ++a) {
        for (std::size_t b = 0; b < ascending.size(); ++b) {
            EXPECT_EQ(greater(ascending[a], ascending[b], MonoOrder::Grevlex), a > b) << a << " " << b;
            EXPECT_EQ(greater(pack(ascending[a]), pack(ascending[b]), MonoOrder::Grevlex), a > b) << a << " " << b;
        }
    }
    // Random monomials in eight variables, up to the largest packed exponent.
    std::mt19937_64 rng(5);
    for (int round = 0; round < 2000; ++round) {
        const auto [a, b] = near_monomials(rng, round, 8, 0x8000);
        for (MonoOrder o : {MonoOrder::Lex, MonoOrder::Grevlex})
            EXPECT_EQ(greater(a, b, o), greater(pack(a), pack(b), o)) << round;
    }
}

// Katsura-4 with more unknowns tied to it by x_{5+i} = x_{i mod 5}^2 - i,
// n variables in all: 9 runs on the 8-bit layout, 17 on exponent vectors.
std::vector<GP> widened(const FiniteField& f, std::size_t n) {
    std::vector<GP> s;
    for (const GP& g : katsura<FiniteField>(4, f)) {
        GP h(f, n);
        for (const auto& [e, c] : g.terms()) {
            ExponentVector w(n, 0);
            std::copy(e.begin(), e.end(), w.begin());
            h.append_monomial(c, w);
        }
        s.push_back(std::move(h));
    }
    for (std::size_t i = 0; i + 5 < n; ++i) {
        GP h(f, n);
        ExponentVector a(n, 0), b(n, 0);
        a[5 + i] = 1;
        b[i % 5] = 2;
        h.append_monomial(f.one(), a);
        h.append_monomial(f.element_i64(-1), b);
        h.append_monomial(f.element_i64(static_cast<std::int64_t>(i)), ExponentVector(n, 0));
        s.push_back(std::move(h));
    }
    return s;
}

TEST(F4Fp, LexOrderGivesTheF5Basis) {
    const FiniteField f = gf(kP);
    // x - y^2 - z leads with x in Lex but is not linear.
    std::vector<std::pair<std::string, std::vector<GP>>> cases{
        {"katsura3", katsura<FiniteField>(3, f)},
        {"lex-led", parse_all<FiniteField>({"x - y^2 - z", "y^3 - 2*z + 1", "z^2 - 3"}, 3, f)}};
    for (const auto& t : cross_engine_texts()) cases.emplace_back(t.front(), parse_all<FiniteField>(t, 3, f));
    for (const auto& [name, polys] : cases) {
        std::vector<FpPoly> want;
        for (const GP& g : f5_fp(polys, kP)) want.push_back(FpPoly::from_sparse(g, kP));
        const std::vector<FpPoly> got = f4_fp(polys, kP, MonoOrder::Lex);
        ASSERT_EQ(got.size(), want.size()) << name;
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].terms, want[k].terms) << name << " " << k;
    }
}

TEST(F4Fp, WideSystemsRunOnTheNarrowLayoutAndOnVectors) {
    const FiniteField f = gf(kP);
    for (std::size_t n : {9, 17}) {
        const auto sys = widened(f, n);
        FpRoute route = FpRoute::None;
        EXPECT_EQ(lex_basis_fp(sys, kP, nullptr, nullptr, false, &route), f5_fp(sys, kP)) << n;
        EXPECT_EQ(route, FpRoute::F4Fglm);
    }
}

// x_0 * ... * x_{n-1} - 2 and x_1 - 3: a reducer is looked up among the
// elements whose leading support is within the monomial's, which must not
// mean every sub-support of n variables (2^n). Past 64 variables the
// supports stop at the first 64.
TEST(F4Fp, BinomialsInManyVariables) {
    const FiniteField f = gf(kP);
    for (std::size_t n : {40, 64, 70}) {
        SCOPED_TRACE(n);
        GP prod(f, n), lin(f, n);
        prod.append_monomial(f.one(), ExponentVector(n, 1));
        prod.append_monomial(f.from_integer(Integer(-2)), ExponentVector(n, 0));
        ExponentVector x1(n, 0);
        x1[1] = 1;
        lin.append_monomial(f.one(), x1);
        lin.append_monomial(f.from_integer(Integer(-3)), ExponentVector(n, 0));
        const std::vector<GP> polys{prod, lin};
        const auto want = f5_fp(polys, kP);
        ASSERT_EQ(want.size(), 2u);
        EXPECT_EQ(lex_basis_fp(polys, kP), want);
        const auto grevlex = f4_fp(polys, kP, MonoOrder::Grevlex);
        ASSERT_EQ(grevlex.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(grevlex[k].terms.size(), 2u);
    }
}

// katsura-9 (a quotient of 512 monomials) reaches the parallel paths:
// reducers and columns looked up by generations (new columns met in
// several blocks), tails reduced in blocks, the maps' products and the
// shape-position sequence in slices, the commutation test in blocks; with
// 32-bit and 64-bit residues, and on the Lex road after it. The matrices
// too are the same, row for row and column for column, at 1, 4 and 8
// threads.
TEST(F4Fp, ThreadCountAndGeneratorOrderDoNotChangeTheBasis) {
    const std::int64_t big = static_cast<std::int64_t>(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    struct Case {
        std::int64_t p;
        std::size_t katsura;
        bool lex;
    };
    auto sizes = [](const F4Run& r) { return std::array<std::uint64_t, 3>{r.rows, r.columns, r.entries}; };
    for (const Case c : {Case{32003, 5, false}, Case{32003, 9, false}, Case{big, 9, false}, Case{32003, 9, true}, Case{big, 9, true}}) {
        const FiniteField f = gf(c.p);
        for (const auto& polys : {katsura<FiniteField>(c.katsura, f), cyclic<FiniteField>(5, f)}) {
            SCOPED_TRACE(std::to_string(c.p) + " katsura-" + std::to_string(c.katsura) + (c.lex ? " lex" : ""));
            std::vector<FpPoly> one;
            std::vector<GP> one_lex;
            F4Run one_run;
            {
                ThreadCount tc(1);
                if (c.lex) one_lex = lex_basis_fp(polys, c.p, nullptr, nullptr, false, nullptr, &one_run);
                else one = f4_fp(polys, c.p, MonoOrder::Grevlex, false, &one_run);
            }
            ASSERT_GT(one_run.rows, 0u);
            for (const std::size_t threads : {4, 8}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                ThreadCount tc(threads);
                auto reversed = polys;
                std::reverse(reversed.begin(), reversed.end());
                for (const bool flip : {false, true}) {
                    const auto& in = flip ? reversed : polys;
                    F4Run run;
                    if (c.lex) {
                        EXPECT_EQ(lex_basis_fp(in, c.p, nullptr, nullptr, false, nullptr, &run), one_lex);
                    } else {
                        const auto got = f4_fp(in, c.p, MonoOrder::Grevlex, false, &run);
                        ASSERT_EQ(got.size(), one.size());
                        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].terms, one[k].terms);
                    }
                    // The reversed generators make other matrices.
                    if (!flip) {
                        EXPECT_EQ(sizes(run), sizes(one_run));
                    }
                }
            }
        }
    }
}

// Steps below the size rule run on the calling thread alone, a step at a
// time: whatever the rule, the basis and the matrices are the same, and
// the pool keeps its threads afterwards (a team scope ended out of order
// left every later stage of the thread on one).
TEST(F4Fp, SmallStepRuleKeepsTheBasisAndThePool) {
    const FiniteField f = gf(kP);
    const auto polys = katsura<FiniteField>(8, f);
    auto sizes = [](const F4Run& r) { return std::array<std::uint64_t, 3>{r.rows, r.columns, r.entries}; };
    struct Restore {
        std::size_t kept = zelk_poly::groebner::f4::f4_serial_step_entries;
        ~Restore() { zelk_poly::groebner::f4::f4_serial_step_entries = kept; }
    } restore;
    F4Run one_run;
    std::vector<FpPoly> one;
    {
        ThreadCount tc(1);
        one = f4_fp(polys, kP, MonoOrder::Grevlex, false, &one_run);
    }
    ThreadCount tc(4);
    for (const std::size_t rule : {std::size_t{0}, std::size_t{1} << 12, std::size_t{1} << 15, std::size_t{1} << 40}) {
        SCOPED_TRACE(rule);
        zelk_poly::groebner::f4::f4_serial_step_entries = rule;
        F4Run run;
        const auto got = f4_fp(polys, kP, MonoOrder::Grevlex, false, &run);
        ASSERT_EQ(got.size(), one.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].terms, one[k].terms);
        EXPECT_EQ(sizes(run), sizes(one_run));
        EXPECT_EQ(zelk_poly::pool::thread_count(), 4u);
    }
}

// Rows built on the pool (products looked up in blocks, new columns taken
// by the column map's shards and numbered by the block that met them first)
// hold the entries, and number the columns in the order (first met, row by
// row and term by term), of rows added one at a time, at every thread
// count; into an empty map, or one that knows some columns before; most
// new columns recur in many blocks.
TEST(F4Fp, RowsBuiltOnThePoolNumberColumnsAsOneAtATime) {
    namespace fp = zelk_poly::groebner::f4::fp;
    using Ops = fp::WithCoeff<fp::WideOps, std::int32_t>;
    using Mono = fp::MonoOf<Ops>;
    using Terms = fp::F4Monos<Ops>::Terms;
    constexpr std::uint64_t n = 4;
    std::mt19937_64 rng(5);
    auto mono_below = [&](std::uint64_t bound) {
        ExponentVector e(n);
        for (auto& x : e) x = rng() % bound;
        return Ops::from_exponents(e);
    };
    std::vector<Terms> polys(40);
    for (Terms& t : polys)
        for (int k = 0; k < 60; ++k) t.emplace_back(mono_below(6), static_cast<std::int64_t>(1 + rng() % 1000));
    std::vector<std::pair<const Terms*, Mono>> known, adds;
    for (int r = 0; r < 50; ++r) known.emplace_back(&polys[rng() % polys.size()], mono_below(4));
    for (int r = 0; r < 700; ++r) adds.emplace_back(&polys[rng() % polys.size()], mono_below(5));
    struct Built {
        std::vector<fp::RowOf<Ops>::Entries> rows;
        std::vector<Mono> columns, pending;
        std::uint64_t entries = 0;
    };
    auto build = [&](bool prefill) {
        std::vector<char> redundant;
        const zelk_poly::groebner::f4::Memory memory = fp::memory_for<Ops>(n);
        fp::F4Monos<Ops> mono{MonoOrder::Grevlex, &redundant, &memory, {}};
        fp::F4Monos<Ops>::Map map;
        std::vector<fp::RowOf<Ops>> rows;
        Built b;
        if (prefill) fp::add_rows<Ops>(mono, known, rows, map, b.columns, b.pending);
        fp::add_rows<Ops>(mono, adds, rows, map, b.columns, b.pending);
        for (auto& r : rows) b.rows.push_back(std::move(r.entries));
        b.entries = mono.entries;
        // Reducer rows of columns alone, packed once built, hold the same columns.
        fp::F4Monos<Ops> bare{MonoOrder::Grevlex, &redundant, &memory, {}};
        fp::F4Monos<Ops>::Map bare_map;
        std::vector<fp::ColumnRow> column_rows;
        std::vector<Mono> bare_columns, bare_pending;
        if (prefill) fp::add_rows<Ops, fp::ColumnRow>(bare, known, column_rows, bare_map, bare_columns, bare_pending);
        fp::add_rows<Ops, fp::ColumnRow>(bare, adds, column_rows, bare_map, bare_columns, bare_pending);
        EXPECT_TRUE(bare_columns == b.columns);
        for (std::size_t r = 0; r < column_rows.size(); ++r) {
            std::vector<std::uint32_t> got;
            fp::columns_of(column_rows[r], got);
            std::vector<std::uint32_t> want;
            for (const auto& e : b.rows[r]) want.push_back(e.second);
            EXPECT_EQ(got, want) << "row " << r;
            EXPECT_EQ(column_rows[r].lead, want.front());
        }
        return b;
    };
    for (const bool prefill : {true, false}) {
        Built one;
        {
            ThreadCount tc(1);
            one = build(prefill);
        }
        ASSERT_EQ(one.rows.size(), (prefill ? known.size() : 0) + adds.size());
        ASSERT_GT(one.columns.size(), 1000u);
        for (const std::size_t threads : {2, 4, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (prefill ? ", columns known before" : ""));
            ThreadCount tc(threads);
            const Built got = build(prefill);
            EXPECT_TRUE(got.columns == one.columns);
            EXPECT_TRUE(got.pending == one.pending);
            EXPECT_EQ(got.rows, one.rows);
            EXPECT_EQ(got.entries, one.entries);
        }
    }
}

// Reducer columns packed as differences come back as they went in: any
// order (columns numbered as first met), the extremes of 32 bits, the
// largest jumps both ways; sorted columns close together take at most two
// bytes each.
TEST(F4Fp, PackedReducerColumnsComeBackUnchanged) {
    namespace fp = zelk_poly::groebner::f4::fp;
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    const std::vector<std::vector<std::uint32_t>> cases = {
        {},
        {0},
        {top},
        {top, 0, top, 0},
        {5, 3, 1000000, 2, 70000, 69999},
        {0, 63, 64, 8191, 8192, 1u << 21, (1u << 28) + 7, top - 1, top},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> packed{7};  // appended after what it holds
        fp::pack_columns(c.data(), c.size(), packed);
        packed.erase(packed.begin());
        std::vector<std::uint32_t> back(c.size());
        fp::unpack_columns(packed.data(), c.size(), back.data());
        EXPECT_EQ(back, c);
    }
    std::vector<std::uint32_t> close;
    for (std::uint32_t k = 0; k < 1000; ++k) close.push_back(100000 + 4000 * k);
    fp::ColumnRow row;
    row.entries = close;
    fp::settle_row(row);
    EXPECT_TRUE(row.entries.empty());
    EXPECT_EQ(row.count, close.size());
    EXPECT_LE(row.packed.size(), 2 * close.size() + 2);
    std::vector<std::uint32_t> back;
    fp::columns_of(row, back);
    EXPECT_EQ(back, close);
}

// Rounds on one team: each round's blocks see what the previous between()
// wrote, the rounds stop when it says so, whatever the thread count; a
// poll that throws on the calling thread stops every member.
TEST(F4Fp, LockstepRoundsFollowEachOtherAndStopOnPoll) {
    using zelk_poly::groebner::f4::fp::lockstep;
    auto run = [](std::size_t rounds, std::uint32_t steps) {
        std::vector<std::uint64_t> cell(37, 0);
        std::uint64_t state = 1;
        std::size_t done = 0;
        lockstep(cell.size(), steps, [&](std::size_t b) { cell[b] = state * 31 + b; },
                 [&] {
                     for (const auto c : cell) state = state * 1000003 + c;
                     return ++done < rounds;
                 });
        return std::pair{state, done};
    };
    std::pair<std::uint64_t, std::size_t> one;
    {
        ThreadCount tc(1);
        one = run(200, 1);
    }
    EXPECT_EQ(one.second, 200u);
    for (const std::size_t threads : {2, 4, 8}) {
        ThreadCount tc(threads);
        EXPECT_EQ(run(200, 1), one);
        {
            static int calls = 0;
            calls = 0;
            zelk_core::interrupt::Scope stop([] { return ++calls > 2; });
            EXPECT_THROW(run(1000000, 1000), zelk_core::interrupt::Interrupted);
        }
        EXPECT_EQ(run(200, 1), one);
    }
}

// Tickets: each runs once whatever the thread count; a poll that throws on
// the calling thread stops every member long before the tickets run out.
TEST(F4Fp, TicketsRunOnceEachAndStopOnPoll) {
    using zelk_poly::groebner::f4::fp::for_tickets;
    for (const std::size_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        ThreadCount tc(threads);
        std::vector<std::atomic<int>> seen(1000);
        for_tickets(seen.size(), [&](std::size_t t) { seen[t].fetch_add(1, std::memory_order_relaxed); });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& x) { return x.load() == 1; }));
        static int calls = 0;
        calls = 0;
        zelk_core::interrupt::Scope stop([] { return ++calls > 2; });
        std::atomic<std::size_t> ran{0};
        constexpr std::size_t kMany = 1000000;
        EXPECT_THROW(for_tickets(kMany,
                                 [&](std::size_t) {
                                     volatile std::uint64_t x = 0;
                                     for (int k = 0; k < 2000; ++k) x = x + k;
                                     ran.fetch_add(1, std::memory_order_relaxed);
                                 }),
                     zelk_core::interrupt::Interrupted);
        EXPECT_LT(ran.load(), kMany / 10);
    }
}

// Tails reduced on the pool, each group reading the rows done before it
// reduced and those in flight as they stood, equal the tails reduced one
// row at a time from the bottom up, at every thread count. The rows lead
// at distinct columns and every row is listed, so each pivot a row meets is
// itself being reduced meanwhile.
TEST(F4Fp, TailsReducedOnThePoolEqualTheSerialOnes) {
    using Row = zelk_poly::groebner::f5::LabeledFpRow<zelk_poly::groebner::f4::fp::Rank, std::int32_t>;
    using Entries = Row::Entries;
    constexpr std::size_t kRows = 700, kCols = 900;
    for (const std::int64_t p : {std::int64_t{32003}, kP}) {
        std::mt19937_64 rng(7 + static_cast<std::uint64_t>(p));
        std::vector<Row> rows(kRows);
        // Row r leads at column 2r / 1.5 or so, monic, tail of ~70 random later columns.
        for (std::size_t r = 0; r < kRows; ++r) {
            const std::uint32_t lead = static_cast<std::uint32_t>(r * (kCols - 100) / kRows);
            Entries& e = rows[r].entries;
            e.emplace_back(1, lead);
            for (std::uint32_t c = lead + 1; c < kCols; ++c)
                if (rng() % 12 == 0) e.emplace_back(static_cast<std::int32_t>(1 + rng() % (p - 1)), c);
        }
        std::vector<std::uint32_t> pivot(kCols, zelk_poly::groebner::f4::fp::kNoRow);
        for (std::size_t r = 0; r < kRows; ++r) pivot[rows[r].entries.front().second] = static_cast<std::uint32_t>(r);
        auto pivot_in = [&](std::vector<Row>& rs) {
            return [&rs, &pivot](std::size_t c) -> const Entries* {
                return pivot[c] == zelk_poly::groebner::f4::fp::kNoRow ? nullptr : &rs[pivot[c]].entries;
            };
        };
        std::vector<Row> want = rows;
        Entries tail;
        for (std::size_t r = kRows; r-- > 0;)
            zelk_poly::groebner::f4::fp::reduce_tail(want[r].entries, p, kCols, pivot_in(want), tail);
        for (const std::size_t threads : {1, 4, 8}) {
            SCOPED_TRACE(std::to_string(p) + " at " + std::to_string(threads) + " threads");
            ThreadCount tc(threads);
            std::vector<Row> got = rows;
            std::vector<std::uint32_t> listed(kRows);
            std::iota(listed.begin(), listed.end(), 0u);
            zelk_poly::groebner::f4::fp::reduce_tails_upward(got, listed, p, kCols, pivot_in(got));
            for (std::size_t r = 0; r < kRows; ++r) ASSERT_EQ(got[r].entries, want[r].entries) << r;
        }
    }
}

// The exact elimination on the pool (rows made monic there, blocks of rows
// reduced together, a block's rows that meet none of its new pivots kept
// as they stand) equals it done one row at a time: every row reduced by
// the reducers, the first row leading at each column its pivot, the others
// in order reduced by every pivot so far. Leads crowd into a few columns
// and some rows are sums of others, so blocks meet their own pivots, skip
// them and leave zero rows; the rows come out the same at every thread
// count. The rows are enough work for the team of threads (at 900 rows one
// prime's matrix fell below its size rule).
TEST(F4Fp, ExactEliminationEqualsRowByRowReduction) {
    using Row = zelk_poly::groebner::f5::LabeledFpRow<zelk_poly::groebner::f4::fp::Rank, std::int32_t>;
    using Entries = Row::Entries;
    using zelk_poly::groebner::f4::fp::kNoRow;
    constexpr std::size_t kCols = 700, kReducers = 250, kRows = 1200;
    for (const std::int64_t p : {std::int64_t{32003}, kP}) {
        std::mt19937_64 rng(11 + static_cast<std::uint64_t>(p));
        auto coeff = [&] { return static_cast<std::int32_t>(1 + rng() % static_cast<std::uint64_t>(p - 1)); };
        std::vector<Row> rows;
        for (std::size_t r = 0; r < kReducers; ++r) {
            Entries e{{1, static_cast<std::uint32_t>(2 * r + 1)}};
            for (std::uint32_t c = e.front().second + 1; c < kCols; ++c)
                if (rng() % 16 == 0) e.emplace_back(coeff(), c);
            rows.push_back(Row{{0}, std::move(e)});
        }
        for (std::size_t r = 0; r < kRows; ++r) {
            Entries e;
            if (r % 9 == 8) {  // the sum of the two rows before it
                std::vector<std::uint64_t> dense(kCols, 0);
                for (const Row* q : {&rows[rows.size() - 1], &rows[rows.size() - 2]})
                    for (const auto& [a, c] : q->entries) dense[c] = (dense[c] + static_cast<std::uint64_t>(a)) % p;
                for (std::uint32_t c = 0; c < kCols; ++c)
                    if (dense[c] != 0) e.emplace_back(static_cast<std::int32_t>(dense[c]), c);
            } else {
                for (std::uint32_t c = static_cast<std::uint32_t>(rng() % 40); c < kCols; ++c)
                    if (e.empty() || rng() % 10 == 0) e.emplace_back(coeff(), c);
            }
            rows.push_back(Row{{1}, std::move(e)});
        }
        std::vector<Row> want = rows;
        {
            std::vector<std::uint32_t> pivot(kCols, kNoRow);
            auto pivot_of = [&](std::size_t c) -> const Entries* {
                return pivot[c] == kNoRow ? nullptr : &want[pivot[c]].entries;
            };
            for (std::size_t r = 0; r < kReducers; ++r)
                pivot[want[r].entries.front().second] = static_cast<std::uint32_t>(r);
            for (std::size_t r = kReducers; r < want.size(); ++r)
                zelk_poly::groebner::f5::reduce_row_dense(want[r].entries, p, kCols, pivot_of, true);
            std::fill(pivot.begin(), pivot.end(), kNoRow);
            std::vector<std::size_t> left;
            for (std::size_t r = kReducers; r < want.size(); ++r) {
                Entries& e = want[r].entries;
                if (e.empty()) continue;
                if (pivot[e.front().second] != kNoRow) {
                    left.push_back(r);
                    continue;
                }
                zelk_poly::groebner::f4::make_row_monic(e, p);
                pivot[e.front().second] = static_cast<std::uint32_t>(r);
            }
            ASSERT_GT(left.size(), kRows / 2);
            for (const std::size_t r : left) {
                Entries& e = want[r].entries;
                zelk_poly::groebner::f5::reduce_row_dense(e, p, kCols, pivot_of, true);
                if (e.empty()) continue;
                zelk_poly::groebner::f4::make_row_monic(e, p);
                pivot[e.front().second] = static_cast<std::uint32_t>(r);
            }
        }
        std::size_t zeros = 0;
        for (const Row& r : want) zeros += r.entries.empty();
        EXPECT_GE(zeros, kRows / 9);
        for (const std::size_t threads : {1, 4, 8}) {
            SCOPED_TRACE(std::to_string(p) + " at " + std::to_string(threads) + " threads");
            ThreadCount tc(threads);
            std::vector<Row> got = rows;
            zelk_poly::groebner::f4::fp::eliminate_exact(got, kReducers, kCols, p);
            for (std::size_t r = 0; r < got.size(); ++r) ASSERT_EQ(got[r].entries, want[r].entries) << r;
        }
    }
}

// Steps with many rows reduce random combinations of them; the basis must
// be the one every row gives. A zero-dimensional ideal is certified on the
// spot; a positive-dimensional one
// (katsura-7 without its last equation) has no certificate, so the exact
// run follows.
TEST(F4Fp, RandomCombinationsGiveTheExactBasis) {
    for (std::int64_t p : {std::int64_t{32003}, kP}) {
        const FiniteField f = gf(p);
        auto curve = katsura<FiniteField>(7, f);
        curve.pop_back();
        const std::vector<std::tuple<std::string, std::vector<GP>, bool>> cases{
            {"katsura6", katsura<FiniteField>(6, f), false},
            {"cyclic6", cyclic<FiniteField>(6, f), false},
            {"katsura7-curve", curve, true}};
        for (const auto& [name, polys, reran] : cases) {
            SCOPED_TRACE(name + " mod " + std::to_string(p));
            F4Run exact;
            const auto want = f4_fp(polys, p, MonoOrder::Grevlex, false, &exact);
            EXPECT_FALSE(exact.guessed);
            for (std::size_t threads : {1, 4}) {
                ThreadCount tc(threads);
                F4Run ran;
                const auto got = f4_fp(polys, p, MonoOrder::Grevlex, true, &ran);
                EXPECT_TRUE(ran.guessed);
                EXPECT_EQ(ran.reran, reran);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].terms, want[k].terms) << k;
            }
        }
    }
}

// A trace recorded modulo one prime leaves out the rows that reduced to
// zero there; following it modulo other primes (both row widths) gives the
// basis of the full run. A positive-dimensional ideal's trace cannot be
// certified and is not offered.
TEST(F4Fp, ATraceFromOnePrimeGivesTheSameBasisModuloOthers) {
    using zelk_poly::groebner::f4::F4Trace;
    using Make = std::vector<GP> (*)(const FiniteField&);
    const std::vector<std::tuple<std::string, Make, bool>> cases{
        {"katsura5", [](const FiniteField& f) { return katsura<FiniteField>(5, f); }, true},
        {"cyclic5", [](const FiniteField& f) { return cyclic<FiniteField>(5, f); }, true},
        {"noshape", [](const FiniteField& f) { return parse_all<FiniteField>({"x^2 - 1", "y^2 - 1", "z - x*y"}, 3, f); },
         true},
        {"curve", [](const FiniteField& f) { return parse_all<FiniteField>({"x^2 - y*z", "x*y - z^2"}, 3, f); }, false}};
    const std::int64_t wide = static_cast<std::int64_t>(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    for (const auto& [name, make, usable] : cases) {
        SCOPED_TRACE(name);
        F4Trace trace;
        const auto at_first = lex_basis_fp(make(gf(32003)), 32003, &trace, nullptr);
        EXPECT_EQ(at_first, lex_basis_fp(make(gf(32003)), 32003));
        ASSERT_EQ(trace.usable(), usable);
        // Certified on random vectors (checked), the run gives the same
        // basis and a trace that ends at the same step.
        F4Trace sampled;
        EXPECT_EQ(lex_basis_fp(make(gf(32003)), 32003, &sampled, nullptr, true), at_first);
        EXPECT_EQ(sampled.certify_after, trace.certify_after);
        EXPECT_EQ(sampled.steps.size(), trace.steps.size());
        std::size_t dropped = 0;
        for (const auto& step : trace.steps) dropped += std::count(step.keep.begin(), step.keep.end(), 0);
        if (name == "katsura5") {
            EXPECT_GT(dropped, 0u);
        }
        bool first = true;
        for (std::int64_t p : {std::int64_t{1073741827}, kP, wide}) {
            SCOPED_TRACE(p);
            const auto polys = make(gf(p));
            const auto want = lex_basis_fp(polys, p);
            for (std::size_t threads : {1, 4}) {
                ThreadCount tc(threads);
                F4Run ran;
                EXPECT_EQ(lex_basis_fp(polys, p, nullptr, &trace, false, nullptr, &ran), want);
                EXPECT_EQ(ran.followed, usable);
                // The first run lays the matrices out; the others copy their
                // coefficients into every step's matrix and the certificate's
                // three (the reduced basis, the inputs, the border).
                EXPECT_EQ(ran.layouts, usable && !first ? 3 : 0);
                EXPECT_EQ(ran.laid_steps, usable && !first ? static_cast<int>(trace.certify_after + 1) : 0);
                first = false;
            }
        }
    }
}

// A run whose prime goes otherwise than the trace's is redone in full and
// gives the same basis: a trace of another ideal, one recorded modulo a
// prime that kills a leading coefficient (and the other way round), one that leaves
// out a row that gave an element, one that names a step before the basis
// is complete for the test, and one recorded at a prime whose quotient is
// too large: modulo 3 the inputs `points` are a basis of the ideal of
// three points, while modulo other primes their ideal is one point.
// Following that trace leaves every row out and ends with the inputs,
// which reduce to zero by themselves; only the multiplication maps, which
// do not commute, tell the run to redo.
TEST(F4Fp, ARunThatDepartsFromItsTraceIsRedoneInFull) {
    using zelk_poly::groebner::f4::F4Trace;
    auto trace_of = [](const std::vector<GP>& polys, std::int64_t p) {
        F4Trace t;
        lex_basis_fp(polys, p, &t, nullptr);
        EXPECT_TRUE(t.usable());
        return t;
    };
    // Modulo 3 the first generator leads at x*y instead of x*y*z.
    const std::vector<std::string> texts{"3*x*y*z + x*y - z", "y^2 + x*z - 2", "z^2 + x - y"};
    const F4Trace k5 = trace_of(katsura<FiniteField>(5, gf(kP)), kP);
    F4Trace missing = k5;
    for (auto& step : missing.steps) {
        if (auto it = std::find(step.keep.begin(), step.keep.end(), 1); it != step.keep.end()) {
            *it = 0;
            break;
        }
    }
    F4Trace early = k5;
    early.certify_after = 0;
    std::vector<std::tuple<std::string, std::vector<GP>, std::int64_t, F4Trace>> cases{
        {"another ideal", cyclic<FiniteField>(5, gf(kP)), kP, trace_of(katsura<FiniteField>(4, gf(kP)), kP)},
        {"traced modulo 3", parse_all<FiniteField>(texts, 3, gf(kP)), kP, trace_of(parse_all<FiniteField>(texts, 3, gf(3)), 3)},
        {"followed modulo 3", parse_all<FiniteField>(texts, 3, gf(3)), 3, trace_of(parse_all<FiniteField>(texts, 3, gf(kP)), kP)},
        {"a needed row left out", katsura<FiniteField>(5, gf(kP)), kP, missing},
        {"tested too early", katsura<FiniteField>(5, gf(kP)), kP, early}};
    const std::vector<std::string> points{"x^2 - 1", "y^2 - 1", "x*y - x - y + 1 + 3*x - 3*y"};
    const F4Trace three_points = trace_of(parse_all<FiniteField>(points, 2, gf(3)), 3);
    // The same points with x = y + z: every pair of the three maps is tested at once.
    const std::vector<std::string> lifted{"y^2 - 1", "z^2 - 1", "y*z - y - z + 1 + 3*y - 3*z", "x - y - z"};
    const F4Trace three_lifted = trace_of(parse_all<FiniteField>(lifted, 3, gf(3)), 3);
    const std::int64_t wide = static_cast<std::int64_t>(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    for (std::int64_t p : {std::int64_t{5}, kP, wide}) {
        cases.emplace_back("maps that do not commute modulo " + std::to_string(p),
                           parse_all<FiniteField>(points, 2, gf(p)), p, three_points);
        EXPECT_EQ(lex_basis_fp(std::get<1>(cases.back()), p).size(), 2u) << "one point modulo " << p;
        cases.emplace_back("three maps that do not commute modulo " + std::to_string(p),
                           parse_all<FiniteField>(lifted, 3, gf(p)), p, three_lifted);
        EXPECT_EQ(lex_basis_fp(std::get<1>(cases.back()), p).size(), 3u) << "one point modulo " << p;
    }
    for (const auto& [name, polys, p, trace] : cases) {
        SCOPED_TRACE(name);
        const auto want = lex_basis_fp(polys, p);
        F4Run ran;
        EXPECT_EQ(lex_basis_fp(polys, p, nullptr, &trace, false, nullptr, &ran), want);
        EXPECT_FALSE(ran.followed);
    }
}

// The matrices are laid out as in the first run following the trace only
// where the elements and the inputs have the same monomials. Modulo 7 a
// constant of the inputs vanishes: the run follows the trace on matrices
// built afresh. Modulo 13 a coefficient of an element vanishes after the
// run went on laid-out steps without forming pairs: it is redone in full.
// Either way the basis is the full run's.
TEST(F4Fp, OtherMonomialsLeaveTheRecordedLayoutsAside) {
    using zelk_poly::groebner::f4::F4Trace;
    const std::vector<std::string> texts{"x^2 + y*z + 5", "y^2 + x*z - 7", "z^2 + x*y - 11"};
    F4Trace trace;
    lex_basis_fp(parse_all<FiniteField>(texts, 3, gf(kP)), kP, &trace, nullptr);
    ASSERT_TRUE(trace.usable());
    lex_basis_fp(parse_all<FiniteField>(texts, 3, gf(kP)), kP, nullptr, &trace);
    const std::vector<std::tuple<std::int64_t, bool, int>> cases{{13, false, 0}, {7, true, 0}, {1073741827, true, 3}};
    for (const auto& [p, followed, layouts] : cases) {
        SCOPED_TRACE(p);
        const auto polys = parse_all<FiniteField>(texts, 3, gf(p));
        const auto want = lex_basis_fp(polys, p);
        for (std::size_t threads : {1, 4}) {
            ThreadCount tc(threads);
            F4Run ran;
            EXPECT_EQ(lex_basis_fp(polys, p, nullptr, &trace, false, nullptr, &ran), want);
            EXPECT_EQ(ran.followed, followed);
            EXPECT_EQ(ran.layouts, layouts);
        }
    }
}

// Matrices laid out from a trace count as the ones built afresh: on
// katsura-4 the least budget a replay passes is the same with and without
// the layouts (a fresh copy of the trace has none), and one byte less is
// declined with the message.
TEST(F4Fp, LaidOutMatricesKeepTheBudget) {
    using zelk_poly::groebner::f4::F4Trace;
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const auto k4 = katsura<FiniteField>(4, gf(kP));
    F4Trace trace;
    lex_basis_fp(k4, kP, &trace, nullptr);
    lex_basis_fp(k4, kP, nullptr, &trace);
    // How the last run went, counted as it went (a declined one too).
    F4Run ran;
    auto passes = [&](const F4Trace& t, std::uint64_t budget) {
        set_f4_memory_budget(budget);
        try {
            lex_basis_fp(k4, kP, nullptr, &t, false, nullptr, &ran);
            return true;
        } catch (const zelk_core::MemoryBudgetError& e) {
            EXPECT_EQ(e.what(), "F4 modulo p needs more than its memory budget of " + std::to_string(budget) + " bytes");
            return false;
        }
    };
    std::uint64_t lo = 1000, hi = std::uint64_t{1} << 26;
    while (hi - lo > 1) {
        const std::uint64_t mid = (lo + hi) / 2;
        (passes(trace, mid) ? hi : lo) = mid;
    }
    EXPECT_FALSE(passes(trace, lo));
    EXPECT_GT(ran.laid_steps, 0);
    EXPECT_FALSE(passes(F4Trace(trace), lo));
    EXPECT_EQ(ran.laid_steps, 0);
    EXPECT_TRUE(passes(F4Trace(trace), hi));
    EXPECT_TRUE(passes(trace, hi));
    EXPECT_EQ(ran.layouts, 3);
}

// A basis term is counted at the bytes it takes in an element's terms: a
// 128-bit packed monomial beside its coefficient pads to 32 bytes, not 24.
TEST(F4Fp, TermsAreCountedAtTheirRealSize) {
    namespace fp = zelk_poly::groebner::f4::fp;
    auto real = [](auto ops) {
        using Ops = decltype(ops);
        return std::pair{fp::memory_for<Ops>(4).term_bytes(), sizeof(typename fp::F4Monos<Ops>::Terms::value_type)};
    };
    for (const auto& [counted, size] : {real(fp::WithCoeff<fp::WideOps, std::int32_t>{}),
                                        real(fp::WithCoeff<fp::NarrowOps, std::uint64_t>{})}) {
        EXPECT_EQ(counted, size);
    }
}

// A budget F4 stays within changes nothing; one it would pass is declined
// with the budget in the message, by F4, by the route through FGLM and by a
// run that follows a trace.
TEST(F4Fp, MemoryBudgetDeclinesWithItsMessage) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const FiniteField f = gf(kP);
    const auto k6 = katsura<FiniteField>(6, f);
    const auto want = f4_fp(k6, kP, MonoOrder::Grevlex);
    set_f4_memory_budget(std::uint64_t{64} << 20);
    const auto got = f4_fp(k6, kP, MonoOrder::Grevlex);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].terms, want[k].terms) << k;
    set_f4_memory_budget(20000);
    const std::string text = "F4 modulo p needs more than its memory budget of 20000 bytes";
    zelk_poly::groebner::f4::F4Trace trace;
    set_f4_memory_budget(0);
    lex_basis_fp(k6, kP, &trace, nullptr);
    set_f4_memory_budget(20000);
    for (int route : {0, 1, 2}) {
        try {
            if (route == 2) {
                lex_basis_fp(k6, kP, nullptr, &trace);
            } else if (route == 1) {
                lex_basis_fp(k6, kP);
            } else {
                f4_fp(k6, kP, MonoOrder::Grevlex);
            }
            ADD_FAILURE() << "no MemoryBudgetError, route " << route;
        } catch (const zelk_core::MemoryBudgetError& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
}

// Near the budget's margin the threads' scratch must not decide: the least
// budget a run passes at one thread (found by halving) is passed at 2, 4 and
// 8 threads with the same basis, and one byte less is declined at each, by
// F4 in grevlex and the route through FGLM.
TEST(F4Fp, TheBudgetsMarginDoesNotDependOnTheThreadCount) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const FiniteField f = gf(kP);
    const auto k5 = katsura<FiniteField>(5, f);
    auto check = [&](const char* name, auto run) {
        SCOPED_TRACE(name);
        decltype(run()) got, at_one;
        auto passes = [&](std::uint64_t budget) {
            set_f4_memory_budget(budget);
            try {
                got = run();
                return true;
            } catch (const zelk_core::MemoryBudgetError&) {
                return false;
            }
        };
        std::uint64_t lo = 1000, hi = std::uint64_t{1} << 28;
        {
            ThreadCount one(1);
            while (hi - lo > 1) {
                const std::uint64_t mid = (lo + hi) / 2;
                (passes(mid) ? hi : lo) = mid;
            }
            ASSERT_TRUE(passes(hi));
            at_one = got;
        }
        for (std::size_t threads : {2, 4, 8}) {
            ThreadCount tc(threads);
            EXPECT_FALSE(passes(lo)) << threads;
            ASSERT_TRUE(passes(hi)) << threads;
            EXPECT_EQ(got, at_one) << threads;
        }
    };
    check("f4 grevlex", [&] { return f4_fp(k5, kP, MonoOrder::Grevlex); });
    check("lex via fglm", [&] { return lex_basis_fp(k5, kP); });
}

// The Hilbert-driven Lex road counts its matrices, basis and pairs: the
// least budget (by doubling) that holds the grevlex run of a
// positive-dimensional ideal cannot hold its far larger Lex basis.
TEST(F4Fp, TheHilbertDrivenLexRoadKeepsTheBudget) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const FiniteField f = gf(kP);
    const auto polys = cyclic_without(6, 5, f);
    std::uint64_t budget = 4096;
    for (;; budget *= 2) {
        set_f4_memory_budget(budget);
        try {
            f4_fp(polys, kP, MonoOrder::Grevlex);
            break;
        } catch (const zelk_core::MemoryBudgetError&) {
        }
    }
    EXPECT_THROW(lex_basis_fp_hilbert(polys, kP), zelk_core::MemoryBudgetError);
    set_f4_memory_budget(0);
    EXPECT_EQ(lex_basis_fp_hilbert(polys, kP), f5_fp_packed(polys, kP));
}

TEST(MonoOrder, NarrowLayoutAgreesWithVectors) {
    using L = zelk_poly::groebner::packed::Layout<8>;
    using zelk_poly::groebner::f4::DivisorIndex;
    std::mt19937_64 rng(11);
    for (int round = 0; round < 2000; ++round) {
        const auto [a, b] = near_monomials(rng, round, 16, 128);
        for (MonoOrder o : {MonoOrder::Lex, MonoOrder::Grevlex})
            EXPECT_EQ(zelk_poly::groebner::packed::greater(a, b, o), L::greater(L::pack(a), L::pack(b), o)) << round;
        EXPECT_EQ(L::unpack(L::pack(a), 16), a);
        EXPECT_EQ(L::support_mask(L::pack(a)), DivisorIndex::support_mask(a));
        EXPECT_EQ(L::divides(L::pack(a), L::pack(b)), monomial_divides(a, b)) << round;
        EXPECT_EQ(L::degree(L::pack(a)), std::accumulate(a.begin(), a.end(), std::uint64_t{0}));
    }
    // 127 + 1 sets the guard bit: the product has left the layout.
    ExponentVector big(16, 0), one(16, 0);
    big[15] = 127;
    one[15] = 1;
    EXPECT_FALSE(L::overflowed(L::pack(big)));
    EXPECT_TRUE(L::overflowed(L::pack(big) + L::pack(one)));
}

// The 741 binomial 2x2 minors of the rational normal curve in 40 variables
// and x0*x1*...*x39 - 2. Past 2^31 the Lex road is the generic signature
// engine, whose pairs, elements and matrices grew for gigabytes outside
// the budget (the multi-modular images' primes are there). Under a small
// budget the grevlex road and the generic engine decline, having held no
// more than it (an image's account keeps the high-water mark), and Ctrl-C
// stops either within a second of the polling thread's CPU time (which
// load does not stretch, as it did a wall-clock bound).
std::chrono::nanoseconds thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(F4Fp, ManyBinomialsKeepTheBudgetAndStopOnInterrupt) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    constexpr std::int64_t kWide = 4611686018427387847;  // 2^62 - 57
    for (const std::int64_t p : {kP, kWide}) {
        SCOPED_TRACE(p);
        const std::vector<GP> polys = normal_curve_minors_and_product(40, gf(p));
        const auto basis = [&] {
            return p == kWide ? zelk_poly::groebner::f5::f5(std::span<const GP>(polys)) : lex_basis_fp(polys, p);
        };
        constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;
        set_f4_memory_budget(kBudget);
        zelk_poly::groebner::f4::SharedAccount account;
        EXPECT_THROW(account.run(basis), zelk_core::MemoryBudgetError);
        EXPECT_GT(account.peak(), 0u);
        EXPECT_LE(account.peak(), kBudget);
        set_f4_memory_budget(0);
        // Asked to stop after 0.3 s of this thread's CPU time.
        static std::chrono::nanoseconds asked;
        asked = thread_cpu() + std::chrono::milliseconds(300);
        zelk_core::interrupt::Scope stop([] { return thread_cpu() > asked; });
        EXPECT_THROW(basis(), zelk_core::interrupt::Interrupted);
        EXPECT_LT(thread_cpu() - asked, std::chrono::seconds(1));
    }
}

// x_i^2 = x_{i+1} + 1 around nine variables: a grevlex basis of squares, but
// a Lex basis in x_8 alone of degree 512, past the 8-bit layout's exponents.
TEST(F4Fp, FglmPastTheNarrowLayoutMovesToVectors) {
    const FiniteField f = gf(32003);
    std::vector<GP> sys;
    for (std::size_t i = 0; i < 9; ++i) {
        GP g(f, 9);
        ExponentVector sq(9, 0), next(9, 0);
        sq[i] = 2;
        next[(i + 1) % 9] = 1;
        g.append_monomial(f.one(), sq);
        g.append_monomial(f.element_i64(-1), next);
        g.append_monomial(f.element_i64(-1), ExponentVector(9, 0));
        sys.push_back(std::move(g));
    }
    FpRoute route = FpRoute::None;
    const auto lex = lex_basis_fp(sys, 32003, nullptr, nullptr, false, &route);
    EXPECT_EQ(route, FpRoute::F4Fglm);
    ASSERT_EQ(lex.size(), 9u);
    ExponentVector top(9, 0);
    top[8] = 512;
    EXPECT_EQ(lex.front().leading_term()->first, top);
    EXPECT_EQ(lex, f5_fp(sys, 32003));
}

// Zero-dimensional ideals, where FGLM is the oracle (their homogenisations
// are one-dimensional); nine variables run on the 8-bit layout.
TEST(F4Fp, HilbertDrivenLexEqualsFglm) {
    for (std::int64_t p : {std::int64_t{32003}, kP}) {
        const FiniteField f = gf(p);
        for (const System& s : systems(f)) {
            if (s.route != FpRoute::F4Fglm) continue;
            SCOPED_TRACE(s.name + " mod " + std::to_string(p));
            EXPECT_EQ(lex_basis_fp_hilbert(s.polys, p), lex_basis_fp(s.polys, p));
        }
        for (const auto& polys : {katsura<FiniteField>(5, f), cyclic<FiniteField>(6, f), widened(f, 9)})
            EXPECT_EQ(lex_basis_fp_hilbert(polys, p), lex_basis_fp(polys, p));
    }
}


// Around the budget at which one thread just passes, the Lex road modulo p
// answers, or declines, alike at 1, 2 and 8 threads, with and without an
// image's shared account (whose room also sizes the teams): a step's team
// shrinks to fit, and only one thread's need can decline.
TEST(F4Fp, AtTheOneThreadMarginTheThreadCountDoesNotDecide) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const FiniteField f = gf(kP);
    // Five dense quadrics in five variables: a quotient of 32 monomials.
    std::mt19937_64 rng(7);
    auto c = [&] { return f.from_integer(Integer(static_cast<std::int64_t>(rng() % 1000 + 1))); };
    constexpr std::size_t n = 5;
    std::vector<GP> quadrics;
    for (std::size_t k = 0; k < n; ++k) {
        GP s = GP(f, n).one().mul_scalar(c());
        for (std::size_t i = 0; i < n; ++i) {
            s = s + var(i, n, f).mul_scalar(c());
            for (std::size_t j = i; j < n; ++j) s = s + (var(i, n, f) * var(j, n, f)).mul_scalar(c());
        }
        quadrics.push_back(s);
    }
    for (const auto& [name, polys] : std::vector<std::pair<std::string, std::vector<GP>>>{
             {"katsura5", katsura<FiniteField>(5, f)}, {"cyclic5", cyclic<FiniteField>(5, f)}, {"quadrics5", quadrics}}) {
        set_f4_memory_budget(0);
        const auto free = lex_basis_fp(polys, kP);
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(name + (shared ? " shared" : ""));
            auto run = [&](std::uint64_t budget, std::size_t threads) -> std::optional<std::vector<GP>> {
                ThreadCount tc(threads);
                set_f4_memory_budget(budget);
                try {
                    if (!shared) return lex_basis_fp(polys, kP);
                    zelk_poly::groebner::f4::SharedAccount account;
                    return account.run([&] { return lex_basis_fp(polys, kP); });
                } catch (const zelk_core::MemoryBudgetError&) {
                    return std::nullopt;
                }
            };
            // The least budget one thread passes at, within 16 bytes.
            std::uint64_t lo = 1 << 10, hi = 1 << 24;
            while (hi - lo > 16) {
                const std::uint64_t mid = (lo + hi) / 2;
                (run(mid, 1) ? hi : lo) = mid;
            }
            for (const std::uint64_t budget : {lo, hi, hi + hi / 100, hi + hi / 5}) {
                const bool passes = budget >= hi;
                for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
                    const auto got = run(budget, threads);
                    EXPECT_EQ(got.has_value(), passes) << budget << " at " << threads << " threads";
                    if (got) {
                        EXPECT_EQ(*got, free) << budget << " at " << threads << " threads";
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
