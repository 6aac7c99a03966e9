// Factorisation over prime fields: the exact list orders users see, the
// seeded candidates, the fatal invariants, and agreement of Berlekamp with
// Cantor-Zassenhaus on random input over word-size and larger primes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/error.hpp"
#include "../core/dense_test_util.hpp"
#include "poly/factor/finite_field.hpp"

namespace zelk_poly::test {
namespace {

namespace ff = zelk_poly::factor::finite_field;

using List = std::vector<Coeffs>;
using Pairs = std::vector<std::pair<Coeffs, std::uint64_t>>;

// Lexicographic on the coefficients, for comparing lists as sets.
bool by_coeffs(const GFPoly& a, const GFPoly& b) {
    return std::lexicographical_compare(a.coeffs.begin(), a.coeffs.end(), b.coeffs.begin(), b.coeffs.end(),
                                        [](const auto& x, const auto& y) { return x.value < y.value; });
}

List lists(const std::vector<GFPoly>& v) {
    List out;
    for (const GFPoly& p : v) out.push_back(ints(p));
    return out;
}

Pairs pairs(const ff::FactorList<GFPoly>& v) {
    Pairs out;
    for (const auto& [p, m] : v) out.emplace_back(ints(p), m);
    return out;
}

FiniteField big_gf(const char* p) { return FiniteField(*Integer::from_decimal(p)); }

template <class F>
void expect_panic(F&& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "expected the panic \"" << text << "\"";
    } catch (const zelk_core::Panic& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(FiniteFieldFactor, DriverOrders) {
    struct Case { const char* name; std::int64_t p; Coeffs f; Pairs expected; };
    const Case cases[] = {
        {"zero", 5, {}, {}},
        {"one", 5, {1}, {}},
        {"a constant unit", 5, {3}, {{{3}, 1}}},
        {"unit first, then Berlekamp's order", 5, {2, 0, 2}, {{{2}, 1}, {{3, 1}, 1}, {{2, 1}, 1}}},
        {"p-th root part", 3, {1, 0, 0, 1}, {{{1, 1}, 3}}},
        {"loop part before the lower-degree root part", 2, {0, 0, 1, 1}, {{{1, 1}, 1}, {{0, 1}, 2}}},
        {"multiplicity p + 1 by the loop", 2, {1, 1, 1, 1}, {{{1, 1}, 3}}},
        {"Berlekamp at 3", 3, {0, 2, 0, 1}, {{{0, 1}, 1}, {{2, 1}, 1}, {{1, 1}, 1}}},
        {"Berlekamp at 997", 997, {-1, 0, 1}, {{{996, 1}, 1}, {{1, 1}, 1}}},
        {"Cantor-Zassenhaus at 1009", 1009, {-1, 0, 1}, {{{1008, 1}, 1}, {{1, 1}, 1}}},
        {"cubic at 1009", 1009, {0, -1, 0, 1}, {{{1, 1}, 1}, {{0, 1}, 1}, {{1008, 1}, 1}}},
        {"monic irreducible", 1009, {9, 1, 0, 1}, {{{9, 1, 0, 1}, 1}}},
        {"non-monic irreducible", 7, {3, 0, 3}, {{{3}, 1}, {{1, 0, 1}, 1}}},
        {"mixed multiplicities at 5",
         5,
         // (x + 1)^2 (x + 2)^5 x
         {0, 2, 4, 2, 0, 0, 1, 2, 1},
         {{{0, 1}, 1}, {{1, 1}, 2}, {{2, 1}, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pairs(ff::factor_over_finite_field(fpoly(gf(c.p), c.f))), c.expected);
    }
}

TEST(FiniteFieldFactor, SquareFreePartsAndPthRoot) {
    const FiniteField f3 = gf(3);
    EXPECT_EQ(ints(ff::pth_root_prime(fpoly(f3, {1, 0, 0, 2, 0, 0, 1}))), (Coeffs{1, 2, 1}));
    EXPECT_EQ(ints(ff::pth_root_prime(fpoly(f3, {1, 5, 1, 1, 0, 2, 2}))), (Coeffs{1, 1, 2}));  // others ignored
    EXPECT_TRUE(ff::square_free_factorization_ff(fpoly(f3, {2})).empty());
    // x (x + 1)^3 (x + 2)^4 over GF(3): the loop finds x and (x + 2)^4, the root (x + 1)^3.
    GFPoly f = fpoly(f3, {0, 1}) * fpoly(f3, {1, 1}).pow(3) * fpoly(f3, {2, 1}).pow(4);
    EXPECT_EQ(pairs(ff::square_free_factorization_ff(f)), (Pairs{{{0, 1}, 1}, {{2, 1}, 4}, {{1, 1}, 3}}));
    expect_panic([] { ff::pth_root_prime(fpoly(big_gf("618970019642690137449562111"), {1, 1})); },
                 "p-th root extraction requires a prime fitting in u64");
}

TEST(FiniteFieldFactor, BerlekampOrders) {
    struct Case { const char* name; std::int64_t p; Coeffs f; List expected; };
    const Case cases[] = {
        {"zero", 5, {}, {}},
        {"constant", 5, {4}, {}},
        {"linear", 5, {1, 2}, {{3, 1}}},
        {"identity Q", 5, {1, 0, 1}, {{3, 1}, {2, 1}}},
        {"x^4 - 1", 5, {-1, 0, 0, 0, 1}, {{4, 1}, {3, 1}, {2, 1}, {1, 1}}},
        {"x^3 + 2x", 3, {0, 2, 0, 1}, {{0, 1}, {2, 1}, {1, 1}}},
        {"x^4 + 1", 3, {1, 0, 0, 0, 1}, {{2, 2, 1}, {2, 1, 1}}},
        {"irreducible", 2, {1, 1, 1}, {{1, 1, 1}}},
        {"x^8 + x", 2, {0, 1, 0, 0, 0, 0, 0, 0, 1}, {{0, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}, {1, 1}}},
        {"not square-free stays whole", 7, {0, 0, 1}, {{0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lists(ff::berlekamp(fpoly(gf(c.p), c.f))), c.expected);
    }
}

TEST(FiniteFieldFactor, CantorZassenhausOrders) {
    struct Case { const char* name; std::int64_t p; Coeffs f; List expected; };
    const Case cases[] = {
        {"zero", 1009, {}, {}},
        {"constant", 1009, {5}, {}},
        {"linear", 1009, {1, 2}, {{505, 1}}},
        {"x^2 - 1", 1009, {-1, 0, 1}, {{1008, 1}, {1, 1}}},
        {"x^3 - x", 1009, {0, -1, 0, 1}, {{1, 1}, {0, 1}, {1008, 1}}},
        {"linear piece, then the rest", 1019, {-1, 1, -1, 1}, {{1018, 1}, {1, 0, 1}}},
        {"trace mode, degree 3", 2, {1, 1, 1, 1, 1, 1, 1}, {{1, 1, 0, 1}, {1, 0, 1, 1}}},
        {"trace mode, x^8 + x", 2, {0, 1, 0, 0, 0, 0, 0, 0, 1}, {{1, 1}, {0, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}}},
        // Splitting powers taken as norms through the table of x^(ip): the
        // order is the one of the plain (p^4 - 1) / 2 power.
        {"six quartics x^4 + 3x + a",
         1000003,
         {88308, 643158, 353802, 397509, 632994, 263084, 398238, 558144, 751340, 133961, 279072, 30240, 127049,
          62016, 10080, 540, 5168, 1680, 135, 0, 112, 18, 0, 0, 1},
         {{21, 3, 0, 0, 1}, {18, 3, 0, 0, 1}, {17, 3, 0, 0, 1}, {27, 3, 0, 0, 1}, {16, 3, 0, 0, 1}, {13, 3, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lists(ff::cantor_zassenhaus(fpoly(gf(c.p), c.f))), c.expected);
    }
}

TEST(FiniteFieldFactor, EqualDegreeSplitting) {
    // Twenty distinct irreducible quadratics x^2 - a (a a non-residue) over GF(1009).
    const FiniteField f = gf(1009);
    GFPoly prod = fpoly(f, {1});
    std::vector<GFPoly> quads;
    for (std::int64_t a = 2; quads.size() < 20; ++a) {
        if (f.pow(f.element_i64(a), 504) != f.element_i64(-1)) continue;
        quads.push_back(fpoly(f, {-a, 0, 1}));
        prod = prod * quads.back();
    }
    std::vector<GFPoly> got = ff::equal_degree_factorization(prod, 2);
    std::sort(got.begin(), got.end(), by_coeffs);
    std::sort(quads.begin(), quads.end(), by_coeffs);
    EXPECT_EQ(got, quads);

    // Degree d itself: no candidate is drawn, so even a prime beyond 64 bits works.
    const FiniteField huge = big_gf("618970019642690137449562111");
    const GFPoly q = fpoly(huge, {2, 3, 2});
    EXPECT_EQ(ff::equal_degree_factorization(q, 2), std::vector<GFPoly>{ff::monic(q)});
    expect_panic([&] { ff::cantor_zassenhaus(fpoly(huge, {2, -3, 1})); },
                 "EDF candidate generation requires a prime fitting in u64");
}

TEST(FiniteFieldFactor, EqualDegreeNeverPassesOffACoarseFactor) {
    // x^2 + 1 is irreducible over GF(7): with d = 1 no candidate can split it.
    expect_panic([] { ff::equal_degree_factorization(fpoly(gf(7), {1, 0, 1}), 1); },
                 "equal-degree factorisation did not split");
}

// The prefix split leaves its leading pieces exactly where the full split
// puts its first factors, however many it is asked for, and stops early.
TEST(FiniteFieldFactor, EqualDegreePrefixMatchesTheFullSplit) {
    const ff::WordField field(101);
    // x^100 - 1 splits into 100 linear factors over GF(101)
    std::vector<std::uint64_t> c(101, 0);
    c[0] = 100;
    c[100] = 1;
    const ff::WPoly linear = ff::WPoly::from_coeffs(c, field);
    for (std::size_t m : {1, 2, 17, 60, 100}) {
        SCOPED_TRACE(m);
        const std::vector<ff::WPoly> full = ff::equal_degree_factorization(linear, 1);
        const auto prefix =
            ff::detail::edf_prefix(linear, 1, [&](const std::vector<std::vector<std::uint64_t>>&) { return m; });
        ASSERT_GE(prefix.size(), m);
        for (std::size_t i = 0; i < m; ++i) EXPECT_EQ(prefix[i], full[i].coeffs);
        std::size_t degree = 0;
        for (const auto& q : prefix) degree += q.size() - 1;
        EXPECT_EQ(degree, 100u);
        if (m < 50) {
            EXPECT_LT(prefix.size(), full.size());
        }
    }
}

TEST(FiniteFieldFactor, RandomCandidateAndTools) {
    EXPECT_EQ(ints(ff::random_candidate(gf(1009), 4, 0)), (Coeffs{987, 13, 980, 225}));
    EXPECT_EQ(ints(ff::random_candidate(gf(7), 3, 0)), (Coeffs{5, 4}));
    EXPECT_EQ(ints(ff::random_candidate(gf(1009), 2, 0x61C8864680B583EBULL)), (Coeffs{217, 484}));
    EXPECT_TRUE(ff::random_candidate(gf(1009), 0, 5).is_zero());
    EXPECT_EQ(ff::random_candidate(ff::WordField(1009), 4, 0).coeffs, (std::vector<std::uint64_t>{987, 13, 980, 225}));

    const FiniteField f = gf(13);
    EXPECT_EQ(ints(ff::x_var(f)), (Coeffs{0, 1}));
    EXPECT_EQ(ff::poly_pow_mod(fpoly(f, {3, 4, 5}), Integer(7), fpoly(f, {})), fpoly(f, {3, 4, 5}));
    EXPECT_EQ(ints(ff::poly_pow_mod(fpoly(f, {3, 4}), Integer(0), fpoly(f, {1}))), (Coeffs{1}));
    EXPECT_TRUE(ff::poly_pow_mod(fpoly(f, {3, 4}), Integer(5), fpoly(f, {2})).is_zero());
    EXPECT_EQ(ints(ff::monic(fpoly(f, {1, 0, 2}))), (Coeffs{7, 0, 1}));
    GFPoly untrimmed = fpoly(f, {1, 1});
    untrimmed.coeffs.push_back(f.zero());
    expect_panic([&] { ff::monic(untrimmed); }, "leading coefficient is nonzero");
}

// b^e mod m by repeated products and the plain division, against
// poly_pow_mod's reduction (which switches to the precomputed inverse for
// large moduli), on a word prime and on one beyond 64 bits.
TEST(FiniteFieldFactor, PowModMatchesRepeatedProducts) {
    std::mt19937_64 rng(7);
    for (const FiniteField& f : {gf(2147483647), big_gf("618970019642690137449562111")}) {
        for (std::size_t n : {5u, 60u, 130u}) {
            SCOPED_TRACE(f.name() + " degree " + std::to_string(n));
            auto random_poly = [&](std::size_t len) {
                std::vector<FiniteField::Element> c;
                for (std::size_t i = 0; i < len; ++i) c.push_back(f.random_element(rng));
                return GFPoly::from_coeffs(std::move(c), f);
            };
            const GFPoly m = random_poly(n + 1), b = random_poly(2 * n);
            GFPoly expected = fpoly(f, {1});
            for (int i = 0; i < 11; ++i) expected = (expected * b).div_rem(m)->second;
            EXPECT_EQ(ff::poly_pow_mod(b, Integer(11), m), expected);
        }
    }
}

// Two independent splitters agree (as sets) on square-free random input, and
// the driver's factors multiply back to the input.
TEST(FiniteFieldFactor, BerlekampAndCantorZassenhausAgree) {
    std::mt19937_64 rng(20261212);
    const FiniteField fields[] = {gf(2), gf(3), gf(997), gf(1009), gf(2147483647),
                                  big_gf("9223372036854775783"), big_gf("18446744073709551557")};
    for (const FiniteField& f : fields) {
        for (std::size_t n : {7u, 40u, 70u}) {
            SCOPED_TRACE(f.name() + " degree " + std::to_string(n));
            std::vector<FiniteField::Element> c;
            for (std::size_t i = 0; i < n; ++i) c.push_back(f.random_element(rng));
            c.push_back(f.element_i64(3));
            const GFPoly p = GFPoly::from_coeffs(std::move(c), f);
            const ff::FactorList<GFPoly> fl = ff::factor_over_finite_field(p);
            GFPoly product = fpoly(f, {1});
            for (const auto& [g, m] : fl) product = product * g.pow(static_cast<std::uint32_t>(m));
            EXPECT_EQ(product, p);
            for (const auto& [g, m] : ff::square_free_factorization_ff(ff::monic(p))) {
                std::vector<GFPoly> a = ff::berlekamp(g), b = ff::cantor_zassenhaus(g);
                std::sort(a.begin(), a.end(), by_coeffs);
                std::sort(b.begin(), b.end(), by_coeffs);
                EXPECT_EQ(a, b);
            }
        }
    }
}

// The interval route (baby and giant steps) and the degree-by-degree route
// give the same distinct-degree pieces, over primes that take each branch
// (the trace and squarings at 2, powering at small p, compositions above,
// 128-bit sums near 2^62 and 2^63), on products of random factors of
// degrees 1-40 so that intervals hold several degrees and several factors,
// and of sizes on both sides of the moduli's Newton degrees.
TEST(FiniteFieldFactor, DistinctDegreeRoutesAgree) {
    std::mt19937_64 rng(7);
    const std::uint64_t primes[] = {2, 3, 23, 1009, 2147483647, 2305843009213693951ULL, 9223372036854775783ULL};
    for (std::uint64_t p : primes) {
        const ff::WordField field(p);
        for (std::size_t pieces : {3u, 12u, 30u}) {
            ff::WPoly f = ff::WPoly::from_coeffs({1}, field);
            for (std::size_t i = 0; i < pieces; ++i) {
                std::vector<std::uint64_t> c(1 + rng() % (i % 3 == 0 ? 40 : 8));
                for (auto& x : c) x = rng() % p;
                c.push_back(1);
                f = f * ff::WPoly::from_coeffs(std::move(c), field);
            }
            for (const auto& [g, m] : ff::square_free_factorization_ff(f)) {
                SCOPED_TRACE("p " + std::to_string(p) + " degree " + std::to_string(g.degree()));
                const auto steps = ff::detail::distinct_degree_pieces(g, false);
                EXPECT_EQ(ff::detail::distinct_degree_pieces(g, true), steps);
                // The factors multiply back to g and each is irreducible of its piece's degree.
                ff::WPoly product = ff::WPoly::from_coeffs({1}, field);
                for (const ff::WPoly& u : ff::cantor_zassenhaus(g)) {
                    product = product * u;
                    EXPECT_EQ(ff::cantor_zassenhaus(u).size(), 1u);
                }
                EXPECT_EQ(product, g);
            }
        }
    }
}

// Above degree 1024 small primes take Cantor-Zassenhaus and Berlekamp's
// order: that order, computed from the factors alone, is the one Berlekamp
// lists, for factors given in any order, over primes 2 to 997, with many
// factors (several linear ones that one basis vector cannot separate).
TEST(FiniteFieldFactor, BerlekampOrderFromTheFactors) {
    std::mt19937_64 rng(1024);
    for (std::uint64_t p : {2u, 3u, 5u, 101u, 997u}) {
        const ff::WordField field(p);
        for (std::size_t pieces : {2u, 9u, 25u}) {
            ff::WPoly f = ff::WPoly::from_coeffs({1}, field);
            for (std::size_t i = 0; i < pieces; ++i) {
                std::vector<std::uint64_t> c(1 + rng() % (i % 2 ? 2 : 12));
                for (auto& x : c) x = rng() % p;
                c.push_back(1);
                f = f * ff::WPoly::from_coeffs(std::move(c), field);
            }
            for (const auto& [g, m] : ff::square_free_factorization_ff(f)) {
                SCOPED_TRACE("p " + std::to_string(p) + " degree " + std::to_string(g.degree()));
                std::vector<ff::WPoly> factors = ff::cantor_zassenhaus(g);
                std::shuffle(factors.begin(), factors.end(), rng);
                EXPECT_EQ(ff::detail::in_berlekamp_order(g, factors), ff::berlekamp(g));
            }
        }
    }
}

// Past Berlekamp's range (degree 512 for 5 <= p < 50 down to 192 near
// p = 1000) the driver splits by Cantor-Zassenhaus and
// lists Berlekamp's order.
TEST(FiniteFieldFactor, DriverPastBerlekampKeepsItsOrder) {
    std::mt19937_64 rng(512);
    for (auto [p, n] : {std::pair<std::uint64_t, std::size_t>{5, 520}, {101, 410}, {257, 300}, {997, 200}}) {
        SCOPED_TRACE("p " + std::to_string(p));
        const ff::WordField field(p);
        std::vector<std::uint64_t> c(n);
        for (auto& x : c) x = rng() % p;
        c.push_back(1);
        const ff::WPoly f = ff::WPoly::from_coeffs(std::move(c), field);
        std::vector<ff::WPoly> want;
        for (const auto& [g, m] : ff::square_free_factorization_ff(f)) {
            for (ff::WPoly& u : ff::berlekamp(g)) want.push_back(std::move(u));
        }
        std::vector<ff::WPoly> got;
        for (auto& [u, m] : ff::factor_over_finite_field(f)) got.push_back(std::move(u));
        EXPECT_EQ(got, want);
    }
}

// Word remainders by divisors of degree 10 and more gather products unreduced
// below 2^62 (folded every fifteen steps past degree 15) and run the plain
// loop otherwise (small divisors, moduli above 2^62, long dividends):
// a = q g + r with deg r < deg g, residues below n, both trimmed.
TEST(FiniteFieldFactor, WordRemainderByMonicDivisor) {
    namespace w = ff::words;
    std::mt19937_64 rng(11);
    const std::uint64_t moduli[] = {7, 2147483647, 1350851717672992089ULL /* 3^38 */, (1ULL << 62) - 1,
                                    (1ULL << 62) + 1};
    for (std::uint64_t n : moduli) {
        const w::WordModulus M(n);
        for (std::size_t dg : {1u, 5u, 10u, 15u, 16u, 40u}) {
            for (std::size_t len : {dg, dg + 1, 2 * dg + 3, std::size_t{96}, std::size_t{120}}) {
                SCOPED_TRACE("n " + std::to_string(n) + " deg " + std::to_string(dg) + " len " + std::to_string(len));
                w::Words g(dg + 1), a(len);
                for (auto& x : g) x = rng() % n;
                g.back() = 1;
                for (auto& x : a) x = n - 1 - rng() % 3;  // near n: the largest sums
                w::Words r = a, q;
                w::rem_monic(r, g, M, &q);
                EXPECT_LT(r.size(), g.size());
                EXPECT_TRUE(r.empty() || r.back() != 0);
                EXPECT_TRUE(q.empty() || q.back() != 0);
                w::Words back = w::mul(q, g, M);
                back.resize(std::max(back.size(), r.size()), 0);
                for (std::size_t i = 0; i < r.size(); ++i) back[i] = M.add(back[i], r[i]);
                w::trim(back);
                w::Words want = a;
                w::trim(want);
                EXPECT_EQ(back, want);
            }
        }
    }
}

// Word vectors made monic in place, also modulo a prime power (the lifting
// moduli): the inverse used comes back, and a leading coefficient sharing a
// factor with n is a broken invariant, not a silent wrong answer.
TEST(FiniteFieldFactor, WordMakeMonic) {
    namespace w = ff::words;
    struct Case { std::uint64_t n; w::Words a, monic; std::uint64_t inv; };
    const Case cases[] = {
        {7, {}, {}, 1},
        {7, {3, 1}, {3, 1}, 1},
        {7, {1, 2, 3}, {5, 3, 1}, 5},
        {125, {10, 0, 2}, {5, 0, 1}, 63},
        {(1ULL << 62) + 1, {4, (1ULL << 62)}, {(1ULL << 62) - 3, 1}, 1ULL << 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n));
        w::Words a = c.a;
        EXPECT_EQ(w::make_monic(a, w::WordModulus(c.n)), c.inv);
        EXPECT_EQ(a, c.monic);
    }
    w::Words a{1, 5};
    expect_panic([&] { w::make_monic(a, w::WordModulus(25)); }, "leading coefficient is a unit");
}

}  // namespace
}  // namespace zelk_poly::test
