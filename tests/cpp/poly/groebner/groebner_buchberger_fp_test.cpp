// Buchberger's algorithm modulo p in Lex: the reduced basis of the generic
// engine wherever it answers, its giving up past the caps and the packed
// range (the route then answers the same), and Ctrl-C.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/buchberger_fp.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::f4::buchberger_fp;
using zelk_poly::groebner::f4::BuchbergerFpCaps;
using zelk_poly::groebner::f4::FpRoute;
using zelk_poly::groebner::f4::lex_basis_fp;
using GP = Poly<FiniteField>;

constexpr BuchbergerFpCaps kAmple{std::size_t{1} << 30, std::size_t{1} << 24};

// Positive- and zero-dimensional ideals, inputs whose leading monomials
// divide one another (the inputs reduce by the ones before them), the unit
// ideal and zero generators; from characteristic 2 to a prime just below
// 2^62 (Shoup products past 32 bits).
TEST(BuchbergerFp, GivesTheReducedBasisOfTheGenericEngine) {
    const std::int64_t wide = static_cast<std::int64_t>(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    for (std::int64_t p : {std::int64_t{2}, std::int64_t{3}, std::int64_t{32003}, std::int64_t{2147483629}, wide}) {
        const FiniteField f = gf(p);
        std::vector<std::pair<std::string, std::vector<GP>>> cases{
            {"curve", parse_all<FiniteField>({"x^2 - y*z", "x*y - z^2"}, 3, f)},
            {"katsura3", katsura<FiniteField>(3, f)},
            {"cyclic4 without 3", cyclic_without(4, 3, f)},
            {"divided leads", parse_all<FiniteField>({"x^2*y - z", "x*y + 3*z^2", "x + y^3 - 1"}, 3, f)},
            {"unit", parse_all<FiniteField>({"x*y - 1", "x", "z^2"}, 3, f)},
            {"zeros among them", parse_all<FiniteField>({"0", "x*z - y^2", "0", "y - z^3"}, 3, f)},
            {"all zero", parse_all<FiniteField>({"0", "0"}, 3, f)},
        };
        std::mt19937_64 rng(17);
        for (int round = 0; round < 6; ++round) {
            const std::size_t n = 4 + round % 2;
            cases.emplace_back("random " + std::to_string(round),
                               random_nomials(rng, f, n, n - 1 - round % 2, 2 + round % 2));
        }
        for (const auto& [name, polys] : cases) {
            SCOPED_TRACE(name + " mod " + std::to_string(p));
            const auto got = buchberger_fp(polys, p, kAmple);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, zelk_poly::groebner::f5::f5_generic(std::span<const GP>(polys)));
        }
    }
}

// Past a cap, or when a product leaves the packed range, it gives up; the
// route then takes the grevlex road to the same basis. Cyclic-5 without
// its third generator grows past every small cap in Lex.
TEST(BuchbergerFp, GivesUpPastItsCapsAndTheRouteAnswers) {
    const std::int64_t p = 32003;
    const FiniteField f = gf(p);
    const auto grows = cyclic_without(5, 2, f);
    EXPECT_FALSE(buchberger_fp(grows, p, {std::size_t{1} << 17, std::size_t{1} << 16}).has_value());
    EXPECT_FALSE(buchberger_fp(grows, p, {std::size_t{1} << 30, 500}).has_value());
    FpRoute route = FpRoute::None;
    EXPECT_EQ(lex_basis_fp(grows, p, nullptr, nullptr, false, &route),
              zelk_poly::groebner::f5::f5_fp(grows, p));
    EXPECT_EQ(route, FpRoute::F4Hilbert);

    // The S-polynomial holds x^32768, past the 15-bit fields; nine
    // variables do not pack.
    const auto high = parse_all<FiniteField>({"x^32767*y - z", "y^2 - x"}, 3, f);
    EXPECT_FALSE(buchberger_fp(high, p, kAmple).has_value());
    EXPECT_EQ(lex_basis_fp(high, p), zelk_poly::groebner::f5::f5_generic(std::span<const GP>(high)));
    GP nine(f, 9);
    nine.append_monomial(f.one(), ExponentVector(9, 1));
    EXPECT_FALSE(buchberger_fp({nine}, p, kAmple).has_value());

    // Each S-polynomial polls: a pending Ctrl-C stops the run.
    static int calls = 0;
    calls = 0;
    zelk_core::interrupt::Scope stop([] { return ++calls > 2; });
    EXPECT_THROW(buchberger_fp(grows, p, kAmple), zelk_core::interrupt::Interrupted);
}

// Past 2^62, beyond the grevlex engines' residues, the route answers every
// input (zero-dimensional ones, ones the Buchberger road gives up on, and
// those it takes), as a basis and as an image, where it used to refuse all
// but the last kind.
// Every road from 2^62 on: grevlex F4 with FGLM (katsura: shape position;
// cyclic-5: not), with the Hilbert-driven Lex F4 (cyclic-4, positive-
// dimensional), the Lex engine (a power past the homogenised degrees) and
// Buchberger (the curve). Inverses near 2^63 overflowed the word (p plus
// a residue).
TEST(BuchbergerFp, RouteAnswersEveryInputForPrimesPast2Pow62) {
    const std::int64_t p = 9223372036854775783;  // the largest prime below 2^63
    const FiniteField f = gf(p);
    const std::vector<std::pair<std::string, std::vector<GP>>> cases{
        {"katsura3", katsura<FiniteField>(3, f)},
        {"katsura4", katsura<FiniteField>(4, f)},
        {"cyclic5", cyclic<FiniteField>(5, f)},
        {"cyclic4", cyclic<FiniteField>(4, f)},
        {"high power", parse_all<FiniteField>({"x^32767*y - z", "y^2 - x"}, 3, f)},
        {"curve", parse_all<FiniteField>({"x^2 - y*z", "x*y - z^2"}, 3, f)},
    };
    const FpRoute roads[] = {FpRoute::F4Fglm, FpRoute::F4Fglm,     FpRoute::F4Fglm,
                             FpRoute::F4Hilbert, FpRoute::Lex, FpRoute::Buchberger};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& [name, polys] = cases[k];
        SCOPED_TRACE(name);
        const auto want = zelk_poly::groebner::f5::f5_generic(std::span<const GP>(polys));
        FpRoute route = FpRoute::None;
        EXPECT_EQ(lex_basis_fp(polys, p, nullptr, nullptr, false, &route), want);
        EXPECT_EQ(route, roads[k]);
        std::vector<zelk_poly::groebner::f4::FpPoly> words;
        for (const GP& g : polys) words.push_back(zelk_poly::groebner::f4::FpPoly::from_sparse(g, p));
        EXPECT_EQ(zelk_poly::groebner::f4::lex_image_fp(words, p, polys.front().n_vars()).to_sparse(), want);
    }
}

// By hand: the slowest runs at the route's caps over random binomials in
// 3-8 variables, a third with one power near 2^15. Such an ideal in three
// variables (seed 5, round 126) spent 1.6 s scanning pairs before its caps
// stopped it, while the scans were not counted.
TEST(BuchbergerFp, DISABLED_ProbeSlowestGiveUp) {
    const std::int64_t p = 32003;
    const FiniteField f = gf(p);
    std::mt19937_64 rng(5);
    double worst = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = 3 + rng() % 6, k = 1 + rng() % 3;
        if (k >= n) continue;
        std::vector<GP> polys;
        const std::uint64_t deg = 2 + round % 5;
        for (std::size_t i = 0; i < k; ++i) {
            GP g(f, n);
            for (int j = 0; j < 2; ++j) {
                ExponentVector e(n, 0);
                for (std::uint64_t d = 1 + rng() % deg; d > 0; --d) ++e[rng() % n];
                if (round % 3 == 0) e[rng() % n] += rng() % 0x7ff0;
                g.append_monomial(f.element_i64(static_cast<std::int64_t>(rng() % 30000) + 1), e);
            }
            polys.push_back(std::move(g));
        }
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = buchberger_fp(polys, p, {std::size_t{1} << 17, 2048}).has_value();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s > worst || s > 0.5) std::printf("round %d n=%zu k=%zu %s %.3f s\n", round, n, k, ok ? "ok" : "gave up", s);
        worst = std::max(worst, s);
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
