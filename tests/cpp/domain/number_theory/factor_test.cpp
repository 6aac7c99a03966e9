#include "domain/number_theory/factor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cstdlib>
#include <vector>

#include "core/error.hpp"
#include "domain/number_theory/primes.hpp"
#include "domain/number_theory/qsieve.hpp"
#include "helpers.hpp"

using namespace zelk_domain::number_theory;
using factor::Factorization;
using nt_test::big;
using nt_test::pow2;

namespace {
Factorization fl(std::initializer_list<std::pair<Integer, std::uint32_t>> l) { return Factorization(l); }
Integer product(const Factorization& f) {
    Integer r(1);
    for (const auto& [p, e] : f) r *= p.pow_u32(e);
    return r;
}
factor::Rng seeded(std::uint64_t s) { return factor::Rng::from_u64(s); }
}  // namespace

TEST(Factor, KnownFactorisations) {
    struct Case {
        const char* name;
        Integer n;
        Factorization expected;
    };
    const Case cases[] = {
        {"zero", 0, {}},
        {"one", 1, {}},
        {"minus one", -1, {}},
        {"two", 2, fl({{2, 1}})},
        {"negative", -12, fl({{2, 2}, {3, 1}})},
        {"thousand", 1000, fl({{2, 3}, {5, 3}})},
        {"square by trial division", 997 * 997, fl({{997, 2}})},
        {"square above the trial primes", 1009 * 1009, fl({{1009, 2}})},
        {"prime above the trial primes", 1000003, fl({{1000003, 1}})},
        {"2^64 + 1", pow2(64) + 1, fl({{274177, 1}, {big("67280421310721"), 1}})},
        {"2^128 + 1", pow2(128) + 1,
         fl({{big("59649589127497217"), 1}, {big("5704689200685129054721"), 1}})},
        {"mixed powers", Integer(1000003) * Integer(1000003) * Integer(1000033) * (pow2(61) - 1) * 8,
         fl({{2, 3}, {1000003, 2}, {1000033, 1}, {pow2(61) - 1, 1}})},
        {"cube of a wide prime", (pow2(89) - 1).pow_u32(3), fl({{pow2(89) - 1, 3}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(factor::factor_integer(c.n), c.expected);
    }
}

TEST(Factor, SemiprimesOfEveryWidthClass) {
    // Factors of 10, 12 and 15 digits: products in one, two and three machine words.
    const char* pairs[][2] = {{"3000000019", "7000000001"},
                              {"100000000003", "300000000077"},
                              {"300000000000089", "700000000000051"},
                              {"1000000000000000003", "1000000000000000009"}};
    for (auto& pq : pairs) {
        Integer p = big(pq[0]), q = big(pq[1]);
        SCOPED_TRACE((p * q).to_string());
        EXPECT_EQ(factor::factor_integer(p * q), fl({{p, 1}, {q, 1}}));
    }
}

TEST(Factor, WordSizeCompositesUnderManySeeds) {
    // Factors just above the trial primes collide inside one batch of rho (the
    // step-by-step retry); three- and four-factor words, and balanced
    // semiprimes at the top of each route: below 2^60 (residues in [0, 3n)),
    // just above it and below 2^62 (in [0, 2n)), just above that, and below 2^64.
    const Factorization cases[] = {
        fl({{1009, 1}, {1013, 1}}),
        fl({{1009, 2}, {1013, 1}}),
        fl({{1009, 1}, {1013, 1}, {1019, 1}, {1021, 1}}),
        fl({{65537, 1}, {big("4294967291"), 1}}),
        fl({{1000003, 1}, {1000033, 1}, {1000037, 1}}),
        fl({{big("1073741789"), 1}, {big("1073741827"), 1}}),
        fl({{big("1073741827"), 1}, {big("1073741831"), 1}}),
        fl({{big("2147483629"), 1}, {big("2147483647"), 1}}),
        fl({{big("2147483647"), 1}, {big("2147483659"), 1}}),
        fl({{big("4294967279"), 1}, {big("4294967291"), 1}}),
    };
    for (const Factorization& expected : cases) {
        const Integer n = product(expected);
        SCOPED_TRACE(n.to_string());
        for (std::uint64_t s = 1; s <= 40; ++s) {
            auto rng = seeded(s);
            ASSERT_EQ(factor::factor_integer_with_rng(n, rng), expected);
        }
    }
}

TEST(Factor, ResultDoesNotDependOnTheSeed) {
    const Integer n = big("100000000003") * big("300000000077") * Integer(1009) * Integer(1009);
    const Factorization first = factor::factor_integer(n);
    for (std::uint64_t s : {1u, 2u, 3u}) {
        auto rng = seeded(s);
        EXPECT_EQ(factor::factor_integer_with_rng(n, rng), first);
    }
    EXPECT_EQ(product(first), n);
}

TEST(Factor, EachMethodFindsAProperDivisor) {
    auto rng = seeded(7);
    auto proper = [](const std::optional<Integer>& d, const Integer& n) {
        return d && *d > Integer(1) && *d < n && n.divisible_by(*d);
    };
    // 1000003 * 1000033: rho needs about a thousand steps.
    const Integer small = Integer(1000003) * Integer(1000033);
    EXPECT_TRUE(proper(factor::pollard_rho(small, rng), small));
    // Each one-word route at the top of its range (lazy residues below 2^62,
    // reduced ones above): a miss of every seed would show a broken step.
    for (const Integer& n : {big("2147483629") * big("2147483647"), big("4294967279") * big("4294967291")}) {
        int found = 0;
        for (std::uint64_t s = 1; s <= 5; ++s) {
            auto r = seeded(s);
            found += proper(factor::pollard_rho(n, r), n);
        }
        EXPECT_GE(found, 4) << n.to_string();
    }
    // p = 1008767761: p - 1 = 2^4 * 3 * 5 * 7 * 11 * 13^2 * 17 * 19 is 2000-powersmooth.
    const Integer pm1_target = Integer(1008767761) * big("1000000000000000003");
    EXPECT_TRUE(proper(factor::pollard_pm1(pm1_target, 2000, rng), pm1_target));
    // p = 10507538409829: p + 1 is 2000-powersmooth, p - 1 is not.
    const Integer pp1_target = big("10507538409829") * big("1000000000000000009");
    std::optional<Integer> d;
    for (int i = 0; i < 4 && !d; ++i) d = factor::williams_pp1(pp1_target, 2000, rng);
    EXPECT_TRUE(proper(d, pp1_target));
    const Integer ecm_target = big("100000000003") * big("300000000077");
    EXPECT_TRUE(proper(factor::ecm(ecm_target, 2000, 60, rng), ecm_target));
}

TEST(Factor, CurveDoublingAndAdditionAgree) {
    const Integer n = big("1000000000000000003") * big("1000000000000000009");
    const Integer a24(123456789);
    const factor::Point p{5, 7};
    auto p2 = factor::ecm_double(p, a24, n);
    auto p3 = factor::ecm_add(p2, p, p, n);
    auto p4a = factor::ecm_double(p2, a24, n);
    auto p4b = factor::ecm_add(p3, p, p2, n);
    // Same projective x-coordinate: X_a Z_b = X_b Z_a (mod n).
    EXPECT_EQ((p4a.first * p4b.second).mod_floor(n), (p4b.first * p4a.second).mod_floor(n));
}

TEST(Factor, GivesUpWithAClearErrorInsteadOfAWrongPrime) {
    // Two 60-digit primes (beyond the sieve's range) with a tiny stage bound:
    // no method can split the product.
    const Integer p = big("100000000000000000000000000000000000000000000000000000000019");
    const Integer q = big("300000000000000000000000000000000000000000000000000000000017");
    ASSERT_TRUE(primes::is_prime_bpsw(p));
    ASSERT_TRUE(primes::is_prime_bpsw(q));
    auto rng = seeded(1);
    try {
        factor::factor_integer_with_rng(p * q * Integer(6), rng, 2000);
        FAIL() << "expected the factoriser to give up";
    } catch (const zelk_core::UserError& e) {
        EXPECT_NE(std::string(e.what()).find("factorisation gave up"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find((p * q).to_string()), std::string::npos);
    }
}

TEST(Factor, GcdOfMagnitudes) {
    EXPECT_EQ(factor::gcd_int(Integer(-12), Integer(18)), Integer(6));
    EXPECT_EQ(factor::gcd_int(Integer(-5), Integer(0)), Integer(5));
    EXPECT_EQ(factor::gcd_int(Integer(0), Integer(0)), Integer(0));
}

TEST(Factor, QuadraticSieveSplitsBalancedSemiprimes) {
    auto rng = seeded(3);
    // Products of two primes of 10 to 25 digits (30 and 35 with ZELK_SLOW).
    std::vector<std::array<const char*, 2>> pairs = {
        {"3000000019", "7000000001"},
        {"300000000000089", "700000000000051"},
        {"30000000000000000041", "70000000000000000013"},
        {"1000000000000000000000007", "3000000000000000000000007"}};
    if (std::getenv("ZELK_SLOW")) {
        pairs.push_back({"300000000000000000000000000007", "700000000000000000000000000033"});
        pairs.push_back({"30000000000000000000000000000000029", "70000000000000000000000000000000027"});
        // 64 digits: the values of some polynomials fit in 128 bits and of others not.
        pairs.push_back({"30000000000000000000000000000109", "70000000000000000000000000000121"});
    }
    for (auto& pq : pairs) {
        const Integer p = big(pq[0]), q = big(pq[1]), n = p * q;
        SCOPED_TRACE(n.to_string());
        auto d = factor::quadratic_sieve(n, rng);
        ASSERT_TRUE(d);
        EXPECT_TRUE(*d == p || *d == q);
    }
}

TEST(Factor, QuadraticSieveSplitsEveryWidthOfItsSmallestSizes) {
    // From 64 to 92 bits the factor bases are small (60 and 80 primes): the
    // As must still land on their target, and enough of them exist, at
    // every width (with too large A primes for such a base, As ran out and
    // the sieve gave up).
    auto rng = seeded(21);
    for (std::uint32_t bits = 64; bits <= 92; bits += 2) {
        SCOPED_TRACE(bits);
        for (int k = 0; k < 3; ++k) {
            // Primes of bits / 2 bits.
            Integer p = next_prime(Integer(rng.next() >> (65 - bits / 2)) + pow2(bits / 2 - 1));
            Integer q = next_prime(Integer(rng.next() >> (65 - bits / 2)) + pow2(bits / 2 - 1));
            const Integer n = p * q;
            auto d = factor::quadratic_sieve(n, rng);
            ASSERT_TRUE(d);
            EXPECT_TRUE(*d == p || *d == q);
        }
    }
}

namespace {
// The first prime above c * 10^k.
Integer prime_above(std::uint32_t c, std::uint32_t k) {
    return next_prime(Integer(c) * Integer(10).pow_u32(k));
}
}  // namespace

TEST(Factor, SieveSizesAndRepeatedPrimesGiveTheConstructedFactorisation) {
    // Balanced products at every sieve size from 20 to 50 digits, where rho
    // only probes and the sieve splits, and cofactors with repeated primes,
    // where a dependency may split off p, p^2 or p q.
    struct Case {
        const char* name;
        Factorization expected;
    };
    const Integer p10 = prime_above(3, 9), q10 = prime_above(7, 9);
    const Integer p12 = prime_above(2, 11), q12 = prime_above(5, 11);
    const Case cases[] = {
        {"20 digits", fl({{p10, 1}, {q10, 1}})},
        {"25 digits", fl({{prime_above(4, 11), 1}, {prime_above(6, 12), 1}})},
        {"30 digits", fl({{prime_above(2, 14), 1}, {prime_above(9, 14), 1}})},
        {"35 digits", fl({{prime_above(3, 16), 1}, {prime_above(8, 17), 1}})},
        {"40 digits", fl({{prime_above(1, 19), 1}, {prime_above(5, 19), 1}})},
        // A matrix large enough for the structured elimination.
        {"50 digits", fl({{prime_above(2, 24), 1}, {prime_above(4, 24), 1}})},
        {"square times a prime", fl({{p12, 2}, {q12, 1}})},
        {"cube times a square", fl({{p10, 3}, {q10, 2}})},
        {"trial primes with sieve-sized cofactor", fl({{3, 2}, {997, 1}, {p12, 1}, {q12, 1}})},
        {"prime just above the trial bound", fl({{1009, 1}, {p12, 1}, {q12, 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Integer n = product(c.expected);
        for (std::uint64_t s : {11u, 12u}) {
            auto rng = seeded(s);
            EXPECT_EQ(factor::factor_integer_with_rng(n, rng), c.expected);
        }
    }
}

TEST(Factor, SeveralMediumPrimesSplitBeforeTheSieve) {
    // Products of 3-6 primes of 8-20 digits, 90-330 bits, where the curves
    // run before the sieve: any divisor a curve or the sieve finds, prime or
    // not, must end in the same factorisation, under any seed.
    const Factorization cases[] = {
        fl({{prime_above(1, 7), 1}, {prime_above(2, 8), 1}, {prime_above(3, 9), 1}, {prime_above(4, 10), 1},
            {prime_above(5, 11), 1}, {prime_above(6, 11), 1}}),
        fl({{prime_above(7, 11), 2}, {prime_above(8, 12), 1}, {prime_above(9, 13), 1}, {prime_above(2, 14), 1}}),
        fl({{prime_above(3, 15), 1}, {prime_above(4, 17), 1}, {prime_above(5, 19), 1}}),
    };
    for (const Factorization& c : cases) {
        const Integer n = product(c);
        SCOPED_TRACE(n.to_string());
        for (std::uint64_t s : {21u, 22u}) {
            auto rng = seeded(s);
            EXPECT_EQ(factor::factor_integer_with_rng(n, rng), c);
        }
    }
}

TEST(Factor, QuadraticSieveOnRepeatedAndFactorBasePrimes) {
    auto rng = seeded(5);
    const Integer p = prime_above(2, 11), q = prime_above(5, 11);
    struct Case {
        const char* name;
        Integer n;
    };
    // A prime of the factor base dividing n is returned as it is met; a
    // square factor still leaves dependencies that split.
    const Case cases[] = {
        {"factor-base prime", Integer(1013) * p * q},
        {"square times a prime", p * p * q},
        {"prime times a square", p * q * q},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = factor::quadratic_sieve(c.n, rng);
        ASSERT_TRUE(d);
        EXPECT_TRUE(*d > Integer(1) && *d < c.n && c.n.divisible_by(*d));
    }
}

TEST(Factor, PartialRelationCyclesMakeSquareCofactors) {
    // Each relation is tagged by its y (the edge number); a full relation
    // built from a cycle must use every cofactor of its edges exactly twice,
    // counted as the squares listed in `large`.
    struct Edge {
        std::uint64_t p, q;
    };
    const std::vector<Edge> edges = {
        {1, 101}, {101, 103}, {103, 107}, {1, 107},  // a cycle through 1 of four edges
        {1, 109}, {1, 109},                          // two single-large-prime relations with one prime
        {211, 223}, {223, 227}, {211, 227},          // a triangle without 1
        {229, 229},                                  // a square cofactor
        {101, 211}, {1, 223},                        // joins the two components, then a cycle across them
    };
    factor::qs::PartialGraph graph;
    std::size_t fulls = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        factor::qs::Relation rel;
        rel.ys.push_back(Integer(static_cast<std::int64_t>(i)));
        rel.factors.push_back(static_cast<std::uint32_t>(i));
        auto full = graph.add(edges[i].p, edges[i].q, std::move(rel));
        if (!full) continue;
        ++fulls;
        SCOPED_TRACE(i);
        std::map<std::uint64_t, int> count;
        for (const Integer& y : full->ys) {
            const Edge& e = edges[*y.to_u64()];
            ++count[e.p];
            ++count[e.q];
        }
        EXPECT_EQ(full->ys.size(), full->factors.size());
        count.erase(1);
        std::map<std::uint64_t, int> twice;
        for (std::uint64_t l : full->large) twice[l] += 2;
        EXPECT_EQ(count, twice);
    }
    // Cycles close at edges 3, 5, 8, 9 and 11.
    EXPECT_EQ(fulls, 5u);
    // The same relation met twice is no cycle.
    factor::qs::Relation again;
    again.ys.push_back(Integer(0));
    again.factors.push_back(0);
    EXPECT_FALSE(graph.add(1, 101, std::move(again)));
}

TEST(Factor, PartialRelationCyclesOnARandomGraph) {
    // Trees joined in every order, so the forest is re-rooted often: each
    // edge that closes a cycle gives a relation whose cofactors pair up, and
    // there are as many as edges minus vertices plus components.
    auto rng = factor::Rng::from_u64(9);
    factor::qs::PartialGraph graph;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
    std::vector<std::uint32_t> comp(400);
    for (std::uint32_t i = 0; i < comp.size(); ++i) comp[i] = i;
    auto root = [&](std::uint32_t v) {
        while (comp[v] != v) v = comp[v];
        return v;
    };
    std::size_t fulls = 0, cycles = 0;
    for (std::size_t i = 0; i < 1500; ++i) {
        // Vertex 0 is the missing cofactor 1; others are the odd numbers 3, 5, ...
        std::uint32_t a = static_cast<std::uint32_t>(rng.next() % 400), b = static_cast<std::uint32_t>(rng.next() % 400);
        if (a == b) continue;
        const std::uint64_t p = a == 0 ? 1 : 2 * a + 1, q = b == 0 ? 1 : 2 * b + 1;
        if (root(a) == root(b)) ++cycles;
        else comp[root(a)] = root(b);
        factor::qs::Relation rel;
        rel.ys.push_back(Integer(static_cast<std::int64_t>(edges.size())));
        edges.emplace_back(p, q);
        auto full = graph.add(p, q, std::move(rel));
        if (!full) continue;
        ++fulls;
        std::map<std::uint64_t, int> count, twice;
        for (const Integer& y : full->ys) {
            ++count[edges[*y.to_u64()].first];
            ++count[edges[*y.to_u64()].second];
        }
        count.erase(1);
        for (std::uint64_t l : full->large) twice[l] += 2;
        ASSERT_EQ(count, twice) << "edge " << i;
    }
    EXPECT_EQ(fulls, cycles);
}

namespace {
using Rows = std::vector<std::vector<std::uint32_t>>;

// Rank over GF(2) of sets of indices below n, each taken as a bit vector.
std::size_t gf2_rank(const Rows& sets, std::size_t n) {
    const std::size_t w = (n + 63) / 64;
    std::vector<std::vector<std::uint64_t>> m;
    for (const auto& s : sets) {
        std::vector<std::uint64_t> v(w, 0);
        for (std::uint32_t i : s) v[i / 64] ^= std::uint64_t{1} << (i % 64);
        m.push_back(std::move(v));
    }
    std::size_t rank = 0;
    for (std::size_t c = 0; c < n && rank < m.size(); ++c) {
        const std::uint64_t bit = std::uint64_t{1} << (c % 64);
        std::size_t piv = rank;
        while (piv < m.size() && !(m[piv][c / 64] & bit)) ++piv;
        if (piv == m.size()) continue;
        std::swap(m[piv], m[rank]);
        for (std::size_t r = 0; r < m.size(); ++r)
            if (r != rank && (m[r][c / 64] & bit))
                for (std::size_t k = 0; k < w; ++k) m[r][k] ^= m[rank][k];
        ++rank;
    }
    return rank;
}

// Rows shaped like the sieve's: about `per_row` columns each, column c drawn
// with weight 1 / (c + 8) (small primes divide many values), sorted, unique.
Rows sieve_like_rows(std::size_t nrows, std::uint32_t ncols, std::size_t per_row, std::uint64_t seed) {
    auto rng = factor::Rng::from_u64(seed);
    std::vector<double> cum(ncols);
    double total = 0;
    for (std::uint32_t c = 0; c < ncols; ++c) cum[c] = total += 1.0 / (c + 8);
    Rows rows(nrows);
    for (auto& row : rows) {
        for (std::size_t k = 0; k < per_row; ++k) {
            const double u = static_cast<double>(rng.next() >> 11) / 9007199254740992.0 * total;
            row.push_back(static_cast<std::uint32_t>(std::lower_bound(cum.begin(), cum.end(), u) - cum.begin()));
        }
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
    }
    return rows;
}
}  // namespace

TEST(Factor, StructuredEliminationFindsAllDependenciesOfTheDenseOne) {
    struct Case {
        const char* name;
        Rows rows;
        std::uint32_t ncols;
    };
    Rows with_repeats = sieve_like_rows(300, 280, 12, 3);
    with_repeats.push_back(with_repeats[5]);  // a repeated row: {5, 300} is a dependency
    with_repeats.push_back({});               // a zero row is one alone
    with_repeats.push_back({279});            // a column of one row
    const Case cases[] = {
        {"no rows", {}, 10},
        {"fewer rows than columns", sieve_like_rows(50, 200, 10, 1), 200},
        {"sieve-like, 64 more rows than columns", sieve_like_rows(1064, 1000, 15, 2), 1000},
        {"repeated, zero and singleton rows", with_repeats, 280},
        {"dense rows", sieve_like_rows(180, 150, 60, 4), 150},
        {"sieve-like, wide", sieve_like_rows(3060, 3000, 20, 5), 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rows dense = factor::qs::dependencies_dense(c.rows, c.ncols);
        const Rows sparse = factor::qs::dependencies(c.rows, c.ncols);
        // Both are bases of the same space: as many sets, each summing to
        // zero, independent; the dense count is rows - rank of the rows.
        EXPECT_EQ(dense.size(), c.rows.size() - gf2_rank(c.rows, c.ncols));
        EXPECT_EQ(sparse.size(), dense.size());
        for (const Rows* deps : {&dense, &sparse}) {
            EXPECT_EQ(gf2_rank(*deps, c.rows.size()), deps->size());
            for (const auto& d : *deps) {
                ASSERT_FALSE(d.empty());
                EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
                std::vector<char> sum(c.ncols, 0);
                for (std::uint32_t r : d)
                    for (std::uint32_t col : c.rows[r]) sum[col] ^= 1;
                EXPECT_EQ(std::count(sum.begin(), sum.end(), 1), 0);
            }
        }
    }
}

TEST(Factor, DependenciesOneAtATimeAreTheDenseOnesInOrder) {
    // The sets come as the elimination finds them, the same as the dense
    // basis in its order, and stop once the caller has what it wants.
    Rows rows = sieve_like_rows(140, 120, 10, 6);
    rows.push_back(rows[3]);
    const Rows all = factor::qs::dependencies_dense(rows, 120);
    ASSERT_GE(all.size(), 3u);
    Rows seen;
    EXPECT_FALSE(factor::qs::for_each_dependency(rows, 120, [&](const std::vector<std::uint32_t>& d) {
        seen.push_back(d);
        return false;
    }));
    EXPECT_EQ(seen, all);
    seen.clear();
    EXPECT_TRUE(factor::qs::for_each_dependency(rows, 120, [&](const std::vector<std::uint32_t>& d) {
        seen.push_back(d);
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen, Rows(all.begin(), all.begin() + 2));
}

// Short first stages leave most 10-digit factors to the second stage (giant
// steps made affine a block at a time, the babies once): across seeds the
// curves must still find them, on moduli of two to six words alike (five
// and six words, the sieve's largest sizes, once ran on plain Integers).
TEST(Factor, EcmSecondStageFindsWhatTheFirstMisses) {
    const Integer p = big("3000000019");
    for (const Integer& n : {p * big("7000000000000000013"), p * big("7000000000000000013") * big("7000000000000000013"),
                             p * prime_above(1, 80), p * prime_above(1, 100)}) {
        int found = 0;
        for (std::uint64_t s = 1; s <= 6; ++s) {
            auto r = seeded(s);
            auto d = factor::ecm(n, 150, 40, r);
            found += d && *d < n && d->divisible_by(p);
        }
        EXPECT_GE(found, 5) << n.bits();
    }
}
