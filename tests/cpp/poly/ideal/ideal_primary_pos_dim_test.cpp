// Primary decomposition of ideals with infinitely many points: the hand
// cases, and on ideals built from random primes the primaries meet in I,
// every prime is its primary's radical, primes differ, nothing is
// redundant and the minimal primes are the ones the ideal was built from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../groebner/groebner_test_util.hpp"
#include "ideal_prime_util.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/primary.hpp"
#include "poly/ideal/primary_pos_dim.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/core/pool.hpp"
#include "singular_oracle.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::groebner_basis;
using zelk_poly::ideal::contains_all;
using zelk_poly::ideal::ideal_radical;
using zelk_poly::ideal::primary_decomposition;
using zelk_poly::ideal::PrimaryComponent;

using QP = Poly<RationalDomain>;
using Basis = std::vector<QP>;

Basis gb(const std::vector<std::string>& texts, std::uint64_t n_vars) {
    return groebner_basis(parse_all<RationalDomain>(texts, n_vars)).polys;
}

std::vector<Basis> meet_all_but(const std::vector<PrimaryComponent>& comps, std::size_t skip) {
    std::vector<Basis> others;
    for (std::size_t j = 0; j < comps.size(); ++j) {
        if (j != skip) others.push_back(comps[j].primary);
    }
    return others;
}

// Everything a decomposition of the ideal of basis i must satisfy.
void expect_sound(const Basis& i, const std::vector<PrimaryComponent>& comps) {
    ASSERT_FALSE(comps.empty());
    std::vector<Basis> primaries;
    for (const auto& c : comps) primaries.push_back(c.primary);
    EXPECT_EQ(intersect_all(primaries), i);
    for (std::size_t k = 0; k < comps.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ideal_radical(comps[k].primary), comps[k].prime);
        for (std::size_t j = 0; j < k; ++j) EXPECT_NE(comps[j].prime, comps[k].prime);
        if (comps.size() > 1) { EXPECT_NE(intersect_all(meet_all_but(comps, k)), i) << "redundant"; }
    }
}

// The primes no other prime of the list lies in.
std::vector<Basis> minimal_primes(const std::vector<PrimaryComponent>& comps) {
    std::vector<Basis> out;
    for (const auto& c : comps) {
        bool minimal = true;
        for (const auto& d : comps) {
            if (d.prime != c.prime && contains_all(c.prime, d.prime)) minimal = false;
        }
        if (minimal) out.push_back(c.prime);
    }
    return out;
}

TEST(PrimaryPosDim, HandCases) {
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::string> in;
        // (primary, prime) in output order
        std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> comps;
    };
    const std::vector<Case> cases = {
        {"two lines", 2, {"x*y"}, {{{"y"}, {"y"}}, {{"x"}, {"x"}}}},
        {"double line and line", 2, {"x^2*y"}, {{{"y"}, {"y"}}, {{"x^2"}, {"x"}}}},
        {"line and a point", 2, {"x^2 - x", "x*y"}, {{{"y", "x - 1"}, {"y", "x - 1"}}, {{"x"}, {"x"}}}},
        {"cusp is prime", 2, {"x^2 - y^3"}, {{{"x^2 - y^3"}, {"x^2 - y^3"}}}},
        {"double plane", 3, {"x^2 - 2*x*y + y^2"}, {{{"x^2 - 2*x*y + y^2"}, {"x - y"}}}},
        {"irreducible over Q only", 2, {"x^2 - 2*y^2"}, {{{"x^2 - 2*y^2"}, {"x^2 - 2*y^2"}}}},
        // Principal, its one variable in Y not the first.
        {"tripled plane and a plane", 3, {"y^3*z - y^3"}, {{{"y^3"}, {"y"}}, {{"z - 1"}, {"z - 1"}}}},
        {"three planes", 3, {"y^2*z - y*z^2 - y*z"}, {{{"y"}, {"y"}}, {{"z"}, {"z"}}, {{"y - z - 1"}, {"y - z - 1"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto comps = primary_decomposition(parse_all<RationalDomain>(c.in, c.n_vars));
        ASSERT_EQ(comps.size(), c.comps.size());
        // Isolated components are unique; match them as a set.
        for (const auto& [q, p] : c.comps) {
            const PrimaryComponent want{gb(q, c.n_vars), gb(p, c.n_vars)};
            EXPECT_NE(std::find(comps.begin(), comps.end(), want), comps.end()) << q.front();
        }
        expect_sound(gb(c.in, c.n_vars), comps);
    }
}

TEST(PrimaryPosDim, EmbeddedComponent) {
    // <x^2, x y> = <x> ∩ <x^2, x y, y^k> for any k: the embedded primary is
    // not unique, its prime <x, y> is.
    const auto i = gb({"x^2", "x*y"}, 2);
    const auto comps = primary_decomposition(i);
    ASSERT_EQ(comps.size(), 2u);
    EXPECT_EQ(comps[0], (PrimaryComponent{gb({"x"}, 2), gb({"x"}, 2)}));
    EXPECT_EQ(comps[1].prime, gb({"x", "y"}, 2));
    expect_sound(i, comps);
    // Embedded components inside embedded ones: <x^2 y, x y^2> over a point.
    const auto j = gb({"x^3*y", "x*y^3", "x^2*y^2*z"}, 3);
    expect_sound(j, primary_decomposition(j));
}

TEST(PrimaryPosDim, RandomIdealsFromPrimes) {
    std::mt19937_64 rng(3301);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t n = 3;
        std::vector<Basis> primes;
        for (std::size_t k = 0; k < std::size_t(2 + round % 2); ++k) primes.push_back(random_prime(rng, n, 1 + (round + k) % 3, 1 + round % 2));
        // Products give embedded components where the primes meet; a power
        // makes one primary component proper.
        Basis gens = ideal_product(primes[0], primes[0]);
        for (std::size_t k = 1; k < primes.size(); ++k) gens = round % 2 ? ideal_product(gens, primes[k])
                                                                         : intersect_all({gens, primes[k]});
        const auto i = groebner_basis(gens).polys;
        const auto comps = primary_decomposition(i);
        expect_sound(i, comps);
        {
            // One thread takes other roads (two primes one after the other).
            zelk_poly::pool::ScopedThreadCount one(1);
            EXPECT_EQ(primary_decomposition(i), comps);
        }
        // The minimal primes are the minimal ones among those used.
        std::vector<Basis> want;
        for (const auto& p : primes) {
            bool minimal = true;
            for (const auto& q : primes) {
                if (q != p && contains_all(p, q)) minimal = false;
            }
            if (minimal && std::find(want.begin(), want.end(), p) == want.end()) want.push_back(p);
        }
        const auto got = minimal_primes(comps);
        EXPECT_EQ(got.size(), want.size());
        for (const auto& p : want) EXPECT_NE(std::find(got.begin(), got.end(), p), got.end());
        // Each prime decomposes as itself.
        for (const auto& c : comps) EXPECT_EQ(primary_decomposition(c.prime), (std::vector<PrimaryComponent>{{c.prime, c.prime}}));
    }
}

TEST(PrimaryPosDim, LinearInAVariableAndCoprimeIsPrime) {
    struct Case {
        const char* f;
        bool prime;
    };
    const Case cases[] = {
        {"x^1000 + y", true},         {"x^4294967296 + y", true}, {"2*x + 4", true},
        {"x", true},                  {"x*y - 1", true},          {"x^3*z + y^2*z + x*y", true},
        {"x*y", false},               {"x*y + x", false},         {"x^2 - y^2", false},
        {"x*y*z + x*z + z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        const QP f = parse<RationalDomain>(c.f, 3);
        EXPECT_EQ(zelk_poly::ideal::linear_irreducible(f), c.prime);
    }
    // x^n + y: the ideal itself, for any n, and its own radical.
    for (const char* f : {"x^1000 + y", "x^4294967296 + y", "3*x^5*z - 2*y + z"}) {
        SCOPED_TRACE(f);
        const Basis i = gb({f}, 3);
        EXPECT_EQ(primary_decomposition(i), (std::vector<PrimaryComponent>{{i, i}}));
        EXPECT_EQ(ideal_radical(parse_all<RationalDomain>({f}, 3)), i);
    }
}

// The radical, the component count and the minimal primes of the ideal of
// gens are Singular's; false when Singular is absent.
bool expect_as_singular(const Basis& gens) {
    const auto oracle = ask_singular(gens, gens.front().n_vars());
    if (!oracle) return false;
    const auto i = groebner_basis(gens).polys;
    EXPECT_EQ(ideal_radical(i), oracle->radical);
    const auto comps = primary_decomposition(i);
    EXPECT_EQ(comps.size(), oracle->components);
    const auto mine = minimal_primes(comps);
    EXPECT_EQ(mine.size(), oracle->minimal_primes.size());
    for (const auto& p : oracle->minimal_primes) EXPECT_NE(std::find(mine.begin(), mine.end(), p), mine.end());
    return true;
}

// The radical, the minimal primes and the number of components agree with
// Singular's radical, minAssGTZ and primdecGTZ.
TEST(PrimaryPosDim, AgreesWithSingular) {
    std::mt19937_64 rng(4133);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::vector<Basis> primes;
        for (std::size_t k = 0; k < 3; ++k) primes.push_back(random_prime(rng, 3, 1 + (round + k) % 3, 2));
        Basis gens = ideal_product(ideal_product(primes[0], primes[1]), round % 2 ? primes[2] : primes[0]);
        if (!expect_as_singular(gens)) GTEST_SKIP() << "Singular is not available";
    }
}

// Named ideals against Singular's radical, minAssGTZ and primdecGTZ.
TEST(PrimaryPosDim, NamedIdealsAgreeWithSingular) {
    const std::vector<QP> c4 = cyclic<RationalDomain>(4);
    std::vector<QP> c4_squared;
    for (std::size_t i = 0; i < c4.size(); ++i) {
        for (std::size_t j = i; j < c4.size(); ++j) c4_squared.push_back(c4[i] * c4[j]);
    }
    auto var = [](std::size_t i) {
        ExponentVector e(4, 0);
        e[i] = 1;
        return QP::from_terms(4, {{e, zelk_domain::rational::Rational(1)}});
    };
    const QP q = var(0) * var(0) + var(1) * var(3) - var(2);
    struct Case {
        const char* name;
        std::vector<QP> gens;
        bool slow;
    };
    const Case cases[] = {
        {"x^20 + y", parse_all<RationalDomain>({"x^20 + y"}, 2), false},
        {"two lines and an embedded point", parse_all<RationalDomain>({"x^2*y", "x*y^2"}, 2), false},
        {"twisted cubic and a line", parse_all<RationalDomain>({"x*z - y^2", "x*y*z - y^3", "x^2*z - x*y^2"}, 3),
         false},
        {"katsura-3", katsura<RationalDomain>(3), false},
        {"cyclic-4", c4, false},
        {"cyclic-4 squared", c4_squared, false},
        {"minors times a quadric", {(var(0) * var(2) - var(1) * var(3)) * q, (var(0) * var(3) - var(1) * var(2)) * q},
         false},
        {"cyclic-5", cyclic<RationalDomain>(5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.slow && std::getenv("ZELK_SLOW") == nullptr) continue;
        if (!expect_as_singular(c.gens)) GTEST_SKIP() << "Singular is not available";
    }
}

// Curves over Q(z) whose points split into several factors, the curves
// meeting each other and the leading coefficients vanishing somewhere: each
// prime, taken by saturating rather than from its own split basis, must be
// its own contraction (a saturation by too little keeps lower components).
TEST(PrimaryPosDim, OneParameterPrimesAreContracted) {
    // Each generator a product of factors.
    const std::vector<std::vector<std::vector<std::string>>> cases = {
        {{"x - z", "x + z", "x - 2"}, {"y - x*z"}},
        {{"z*x - 1", "x^2 - z"}, {"y^2 - x"}},
        {{"x^2 - 2", "x - z^2"}, {"x^2 - 2", "y^2 - z"}, {"y - z", "x - z^2"}, {"y - z", "y^2 - z"}},
        {{"x*y - z", "x*y - z", "x - y"}, {"y^2 - z", "x + y"}},
    };
    for (const auto& gens : cases) {
        SCOPED_TRACE(gens.front().front());
        std::vector<QP> polys;
        for (const auto& factors : gens) {
            QP p = parse_all<RationalDomain>({"1"}, 3).front();
            for (const QP& f : parse_all<RationalDomain>(factors, 3)) p = p * f;
            polys.push_back(p);
        }
        const Basis i = groebner_basis(polys).polys;
        const auto comps = primary_decomposition(i);
        expect_sound(i, comps);
        for (const auto& c : comps) {
            EXPECT_EQ(zelk_poly::ideal::contract(c.prime, zelk_poly::ideal::independent_split(c.prime)), c.prime);
        }
    }
}

// The minimal polynomial of a form over Q(U) by fraction-free linear algebra
// equals the one the elimination of Y from J + <T - l> gives, on the
// saturated ideal and its contracted radical, separating or not, nilpotent
// forms included.
TEST(PrimaryPosDim, MinimalPolynomialRoadsAgree) {
    using zelk_poly::ideal::linear_form;
    const std::vector<QP> c4 = cyclic<RationalDomain>(4);
    std::vector<QP> c4_squared;
    for (std::size_t i = 0; i < c4.size(); ++i) {
        for (std::size_t j = i; j < c4.size(); ++j) c4_squared.push_back(c4[i] * c4[j]);
    }
    const std::vector<std::vector<QP>> cases = {
        parse_all<RationalDomain>({"x^2"}, 2),
        parse_all<RationalDomain>({"x^2*y", "x*y^2"}, 2),
        parse_all<RationalDomain>({"x^2 - y*z"}, 3),  // two parameters, two points
        parse_all<RationalDomain>({"x^3 - x*y^2", "x^2*z - y"}, 3),
        parse_all<RationalDomain>({"x*z - y^2", "x*y*z - y^3", "x^2*z - x*y^2"}, 3),
        parse_all<RationalDomain>({"x^4 - 2*x^2*y*z + y^2*z^2", "x*y^2 - 2*x*z - y^2*z + 2*z^2"}, 3),
        c4,
        c4_squared,
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const Basis basis = groebner_basis(cases[k]).polys;
        const auto sp = zelk_poly::ideal::split_positive_dim(basis);
        const Basis r = zelk_poly::ideal::contracted_radical(sp.saturated, sp.split);
        const std::size_t n = basis.front().n_vars();
        for (std::uint64_t c = 0; c < 3; ++c) {
            const QP form = linear_form(sp.split.y.size(), n, c);
            for (const Basis* b : {&sp.saturated, &r}) {
                const QP want = zelk_poly::ideal::minimal_polynomial_by_elimination(*b, sp.split, form);
                EXPECT_EQ(zelk_poly::ideal::minimal_polynomial_fraction_free(*b, sp.split, form), want);
                // A spent budget declines; a small one answers right or not at all.
                EXPECT_FALSE(zelk_poly::ideal::minimal_polynomial_fraction_free(*b, sp.split, form, 0));
                const auto small = zelk_poly::ideal::minimal_polynomial_fraction_free(*b, sp.split, form, 2048);
                if (small) {
                    EXPECT_EQ(*small, want);
                }
            }
        }
    }
}

// The descent stops once the saturations met meet in I; walked to the end
// it must give the same components in the same order. minors*q stops two
// levels early, the others are checked and go on or stop at once.
TEST(PrimaryPosDim, EarlyStopKeepsTheComponents) {
    std::vector<std::pair<const char*, std::vector<QP>>> cases = descent_cases();
    cases.push_back({"two lines and an embedded point", parse_all<RationalDomain>({"x^2*y", "x*y^2"}, 2)});
    cases.push_back({"embedded inside embedded", parse_all<RationalDomain>({"x^3*y", "x*y^3", "x^2*y^2*z"}, 3)});
    cases.push_back({"a surface squared", parse_all<RationalDomain>({"x^2*y^2*z^2 - 2*x*y*z^4 + z^6"}, 3)});
    for (const auto& [name, gens] : cases) {
        SCOPED_TRACE(name);
        const Basis i = groebner_basis(gens).polys;
        const auto early = zelk_poly::ideal::primary_decomp_pos_dim(i);
        EXPECT_EQ(early, zelk_poly::ideal::primary_decomp_pos_dim(i, {}, false));
        expect_sound(i, early);
    }
    // Random products of primes whose later levels may or may not be redundant.
    std::mt19937_64 rng(7707);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const Basis a = random_prime(rng, 3, 1 + round % 2, 2);
        const Basis b = random_prime(rng, 3, 2, 2);
        const Basis i = groebner_basis(ideal_product(ideal_product(a, b), a)).polys;
        if (i.size() == 1 && i.front().total_degree().value_or(0) == 0) continue;
        EXPECT_EQ(zelk_poly::ideal::primary_decomp_pos_dim(i), zelk_poly::ideal::primary_decomp_pos_dim(i, {}, false));
    }
}

// The descent saturates either the generators or the basis, by their
// degrees; both starts give the same components in the same order.
TEST(PrimaryPosDim, GeneratorsOrBasisGiveTheSameComponents) {
    std::vector<std::pair<const char*, std::vector<QP>>> cases = descent_cases();
    cases.push_back({"a surface squared", parse_all<RationalDomain>({"x^2*y^2*z^2 - 2*x*y*z^4 + z^6"}, 3)});
    // Generators of half the basis' degree: the descent starts from them.
    cases.push_back({"cyclic-4", cyclic<RationalDomain>(4)});
    for (const auto& [name, gens] : cases) {
        SCOPED_TRACE(name);
        const Basis i = groebner_basis(gens).polys;
        if (std::string(name) == "cyclic-4") {
            EXPECT_EQ(zelk_poly::ideal::smaller_generators(i, gens).data(), gens.data());
        }
        const auto from_basis = zelk_poly::ideal::primary_decomp_pos_dim(i);
        EXPECT_EQ(zelk_poly::ideal::primary_decomp_pos_dim(i, gens), from_basis);
        EXPECT_EQ(primary_decomposition(gens), from_basis);
    }
}

// A level's components are found beside the descent below it, and a
// level's primes and primary parts on tasks of their own: several levels
// and several components per level here.
TEST(PrimaryPosDim, SameResultOnEveryThreadCount) {
    std::vector<std::pair<const char*, std::vector<QP>>> cases = descent_cases();
    cases.push_back({"three levels", parse_all<RationalDomain>(
                                         {"x^2*y*z - x*y^2*z", "x*z^3 - x^2*z^2", "y^3*z - x^2*y^2"}, 3)});
    // Its second level is radical over Q(U) with two points: one thread
    // tells it from the form's minimal polynomial, more take the radical.
    auto x = [](std::size_t i) {
        ExponentVector e(6, 0);
        e[i] = 1;
        return QP::from_terms(6, {{e, zelk_domain::rational::Rational(1)}});
    };
    const QP two = x(0).one() + x(0).one();
    const QP q = x(0) * x(0) - two * x(1) * x(5) + x(2) * x(4) - x(3) * x(3) + x(0) * x(5) + two;
    cases.push_back({"minors of a 2x3 matrix times a quadric",
                     {(x(0) * x(4) - x(1) * x(3)) * q, (x(0) * x(5) - x(2) * x(3)) * q, (x(1) * x(5) - x(2) * x(4)) * q}});
    for (const auto& [name, gens] : cases) {
        SCOPED_TRACE(name);
        const Basis i = groebner_basis(gens).polys;
        std::vector<PrimaryComponent> first;
        for (std::size_t threads : {1u, 4u}) {
            zelk_poly::pool::ScopedThreadCount scope(threads);
            for (int again = 0; again < 2; ++again) {
                const auto comps = primary_decomposition(gens);
                if (first.empty()) first = comps;
                EXPECT_EQ(comps, first);
            }
        }
        expect_sound(i, first);
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
