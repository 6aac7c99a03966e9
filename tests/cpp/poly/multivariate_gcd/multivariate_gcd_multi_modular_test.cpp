// Multivariate gcd over Z with coefficients past a word: images modulo
// several primes, the later ones on the first's monomials, joined by CRT;
// and dense bivariate inputs, images with cofactors proven by their norms.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/multivariate_gcd/dense_pair.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/multi_modular.hpp"
#include "poly/multivariate_gcd/skeleton.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/word_image.hpp"
#include "../sparse/sparse_test_util.hpp"

namespace zelk_poly::test {
namespace {

using namespace zelk_poly::multivariate_gcd;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::sparse::ExponentVector;

Integer random_integer(std::mt19937_64& rng, unsigned bits) {
    std::vector<std::uint64_t> words((bits + 63) / 64);
    for (std::uint64_t& w : words) w = rng();
    if (bits % 64 != 0) words.back() >>= 64 - bits % 64;
    Integer c = Integer::from_words(words, rng() & 1);
    return c.is_zero() ? Integer(1) : c;
}

ZPolynomial random_poly(std::mt19937_64& rng, std::uint64_t n, int terms, unsigned bits, std::uint64_t max_exp) {
    std::vector<std::pair<ExponentVector, Integer>> out;
    for (int i = 0; i < terms; ++i) {
        ExponentVector e(n);
        for (std::uint64_t& x : e) x = rng() % (max_exp + 1);
        out.emplace_back(std::move(e), random_integer(rng, bits));
    }
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(out));
}

// gcd(g a, g b) = g for random g, a, b of 30 terms: the coefficient sizes
// that fell back to the recursion over Z (62 bits and past) and the
// many-variable case that did not finish.
TEST(MultiModularGcd, LargeCoefficients) {
    struct Case {
        std::uint64_t n;
        unsigned bits;
        std::uint64_t max_exp;
    };
    const Case cases[] = {{5, 62, 4}, {5, 128, 4}, {7, 128, 3}, {5, 256, 4}, {3, 200, 6}};
    std::mt19937_64 rng(9090);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " variables, " + std::to_string(c.bits) + " bits");
        const ZPolynomial g = make_lc_positive(random_poly(rng, c.n, 30, c.bits, c.max_exp).primitive_part());
        const ZPolynomial a = random_poly(rng, c.n, 30, c.bits, c.max_exp).primitive_part();
        const ZPolynomial b = random_poly(rng, c.n, 30, c.bits, c.max_exp).primitive_part();
        const std::optional<ZPolynomial> d = multivariate_gcd_z(g.mul(a), g.mul(b));
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, g);  // a and b random and primitive: coprime
    }
}

// A budget far below what the images and residues hold stops the gcd with
// its message; restored, the same gcd comes out.
// Words of numbers of 0-12 limbs modulo one modulus after another, the
// powers of 2^64 built afresh for each: as the magnitude modulo m.
TEST(MultiModularGcd, WordsModuloAWord) {
    std::mt19937_64 rng(90);
    for (const std::uint64_t m : {std::uint64_t{3}, (std::uint64_t{1} << 61) - 1, std::uint64_t{9223372036854775783ULL},
                                  std::uint64_t{4294967291ULL}, (std::uint64_t{1} << 63) - 1}) {
        const zelk_domain::modular::WordModulus mod(m);
        std::vector<std::uint64_t> radix;
        for (unsigned limbs = 0; limbs <= 12; ++limbs) {
            std::vector<std::uint64_t> w(limbs);
            for (std::uint64_t& x : w) x = rng() | (limbs % 3 == 0 ? ~std::uint64_t{0} : 0);
            const Integer want = Integer::from_words(w, false) % Integer::from_u64(m);
            EXPECT_EQ(words_mod(w, mod, radix), *want.to_u64()) << m << " " << limbs;
        }
    }
}

TEST(MultiModularGcd, StopsAtItsMemoryBudget) {
    struct Restore {
        ~Restore() { set_gcd_memory_budget(0); }
    } restore;
    std::mt19937_64 rng(9191);
    const ZPolynomial g = make_lc_positive(random_poly(rng, 5, 30, 128, 4).primitive_part());
    const ZPolynomial f1 = g.mul(random_poly(rng, 5, 30, 128, 4)), f2 = g.mul(random_poly(rng, 5, 30, 128, 4));
    set_gcd_memory_budget(2048);
    try {
        (void)multivariate_gcd_z(f1, f2);
        ADD_FAILURE() << "no budget error";
    } catch (const zelk_core::MemoryBudgetError& e) {
        EXPECT_STREQ(e.what(), "multivariate gcd needs more than its memory budget of 2048 bytes");
    }
    set_gcd_memory_budget(0);
    EXPECT_EQ(gcd_memory_budget(), kDefaultGcdBudget);
    EXPECT_EQ(multivariate_gcd_z(f1, f2), g);
}

// Near its budget a gcd answers or refuses alike at every thread count: the
// pool's images hold to shares fixed before they run, not to a running
// total that the threads' timing decides.
TEST(MultiModularGcd, BudgetRefusalDoesNotDependOnThreads) {
    struct Restore {
        std::size_t threads = zelk_poly::pool::thread_count();
        ~Restore() {
            set_gcd_memory_budget(0);
            zelk_poly::pool::set_thread_count(threads);
        }
    } restore;
    std::mt19937_64 rng(11);
    const ZPolynomial g = make_lc_positive(random_poly(rng, 5, 40, 3000, 5).primitive_part());
    const ZPolynomial f1 = g.mul(random_poly(rng, 5, 40, 3000, 5)), f2 = g.mul(random_poly(rng, 5, 40, 3000, 5));
    ASSERT_GE(f1.size() + f2.size(), 2048u);  // the later primes run on the pool
    auto answers = [&](std::uint64_t budget) {
        set_gcd_memory_budget(budget);
        try {
            return multivariate_gcd_z(f1, f2) == g;
        } catch (const zelk_core::MemoryBudgetError&) {
            return false;
        }
    };
    // The least budget that answers at one thread, then its neighbours at four.
    zelk_poly::pool::set_thread_count(1);
    std::uint64_t lo = 1 << 10, hi = std::uint64_t{1} << 32;
    ASSERT_TRUE(answers(hi));
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (answers(mid) ? hi : lo) = mid;
    }
    zelk_poly::pool::set_thread_count(4);
    for (int run = 0; run < 3; ++run) {
        EXPECT_TRUE(answers(hi)) << "budget " << hi;
        EXPECT_FALSE(answers(lo)) << "budget " << lo;
    }
}

// Dense bivariate factors of total degree 20 (products of degree 40), small
// and past-a-word coefficients: the word images' dense route in two
// variables, not the recursion over Z.
TEST(MultiModularGcd, DenseBivariate) {
    std::mt19937_64 rng(4040);
    auto dense = [&](unsigned bits) {
        std::vector<std::pair<ExponentVector, Integer>> out;
        for (std::uint64_t i = 0; i <= 20; ++i) {
            for (std::uint64_t j = 0; i + j <= 20; ++j) out.push_back({{i, j}, random_integer(rng, bits)});
        }
        return ZPolynomial::from_terms(IntegerDomain{}, 2, std::move(out));
    };
    for (const unsigned bits : {20u, 100u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const ZPolynomial g = make_lc_positive(dense(bits).primitive_part());
        const ZPolynomial a = dense(bits).primitive_part(), b = dense(bits).primitive_part();
        EXPECT_EQ(multivariate_gcd_z(g.mul(a), g.mul(b)), g);
    }
}

// The later primes' images: the right coefficients on the right monomials
// (here with three monomials at the top degree of every variable, which
// leaves the scales of the univariate images to a linear system), and
// nothing on monomials that are not the gcd's.
TEST(MultiModularGcd, ImagesOnKnownMonomials) {
    const std::uint64_t p = 4611686018427387847ULL;
    const WordField F(p);
    // h = x^2 y + x^2 z + 3 x^2 + 5 x y z - 7 z^2 + 11 in x, y, z.
    std::mt19937_64 rng(5);
    const ZPolynomial h = ZPolynomial::from_terms(IntegerDomain{}, 3,
                                                  {{{2, 1, 0}, Integer(1)}, {{2, 0, 1}, Integer(1)}, {{2, 0, 0}, Integer(3)},
                                                   {{1, 1, 1}, Integer(5)}, {{0, 0, 2}, Integer(-7)}, {{0, 0, 0}, Integer(11)}});
    const ZPolynomial f = h.mul(random_poly(rng, 3, 6, 20, 3)), g = h.mul(random_poly(rng, 3, 6, 20, 3));
    const auto rf = zelk_poly::word_image::reduce(f, F), rg = zelk_poly::word_image::reduce(g, F);
    // Monomial 0 (x^2 z) gets coefficient 1; the rest follow h / 1.
    std::vector<std::uint64_t> mono = {2, 0, 1, 2, 1, 0, 2, 0, 0, 1, 1, 1, 0, 0, 2, 0, 0, 0};
    const auto c = gcd_on_monomials(p, {rf, rf.residues}, {rg, rg.residues}, mono, 17);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (std::vector<std::uint64_t>{1, 1, 3, 5, F.from_i64(-7), 11}));
    // Without x y z (the image then has no such term) and with an extra one.
    std::vector<std::uint64_t> fewer(mono.begin(), mono.begin() + 9);
    fewer.insert(fewer.end(), mono.begin() + 12, mono.end());
    EXPECT_FALSE(gcd_on_monomials(p, {rf, rf.residues}, {rg, rg.residues}, fewer, 17));
    std::vector<std::uint64_t> more = mono;
    more.insert(more.end(), {1, 0, 0});
    const auto extra = gcd_on_monomials(p, {rf, rf.residues}, {rg, rg.residues}, more, 17);
    // An extra monomial may fit with coefficient 0; a wrong form never fits.
    if (extra) {
        EXPECT_EQ(extra->back(), 0u);
    }
}

// The verifier decides: a candidate it rejects is never returned, and with
// every candidate rejected the primes stop at the coefficient bound.
TEST(MultiModularGcd, OnlyAcceptedCandidates) {
    std::mt19937_64 rng(31);
    const ZPolynomial g = make_lc_positive(random_poly(rng, 4, 12, 100, 3).primitive_part());
    const ZPolynomial f = g.mul(random_poly(rng, 4, 12, 100, 3)), h = g.mul(random_poly(rng, 4, 12, 100, 3));
    const WordField F(kGcdPrime);
    const auto rf = zelk_poly::word_image::reduce(f, F), rh = zelk_poly::word_image::reduce(h, F);
    int tried = 0;
    EXPECT_FALSE(multi_modular_gcd(f, h, rf, rh, [&](const ZPolynomial&) { return ++tried, false; }));
    EXPECT_GE(tried, 1);
    EXPECT_EQ(multi_modular_gcd(f, h, rf, rh, [&](const ZPolynomial& c) { return f.checked_div_exact(c) && h.checked_div_exact(c); }),
              g);
}

// ---- The dense route for two variables ----

// Every monomial x^i y^j with i <= dx, j <= dy, or with i + j <= dx when
// dy is 0 (a leading coefficient in x free of y then).
ZPolynomial dense(std::mt19937_64& rng, std::uint64_t dx, std::uint64_t dy, unsigned bits) {
    std::vector<std::pair<ExponentVector, Integer>> out;
    for (std::uint64_t i = 0; i <= dx; ++i) {
        for (std::uint64_t j = 0; dy == 0 ? i + j <= dx : j <= dy; ++j) out.push_back({{i, j}, random_integer(rng, bits)});
    }
    return ZPolynomial::from_terms(IntegerDomain{}, 2, std::move(out));
}

ZPolynomial in_y(std::initializer_list<long> c) {
    std::vector<std::pair<ExponentVector, Integer>> out;
    std::uint64_t j = 0;
    for (const long x : c) out.push_back({{0, j++}, Integer(x)});
    return ZPolynomial::from_terms(IntegerDomain{}, 2, std::move(out));
}

ZPolynomial normal(const ZPolynomial& p) { return make_lc_positive(p.primitive_part()); }

// gcd(g a, g b) on the dense route: leading coefficients in x free of y or
// not, contents in y shared in part, a divisor among the inputs, coprime
// inputs, coefficients near the route's threshold and far past it, and a
// gcd much smaller or larger than its cofactors.
TEST(DensePairGcd, Table) {
    std::mt19937_64 rng(5150);
    struct Case {
        std::string name;
        ZPolynomial f, g, want;
    };
    std::vector<Case> cases;
    for (const unsigned bits : {60u, 300u}) {
        const std::string b = std::to_string(bits) + " bits";
        const ZPolynomial g = dense(rng, 8, 0, bits), a = dense(rng, 7, 0, bits), c = dense(rng, 6, 0, bits);
        cases.push_back({"total degree, " + b, g.mul(a), g.mul(c), normal(g)});
        const ZPolynomial gr = dense(rng, 5, 4, bits), ar = dense(rng, 4, 3, bits), cr = dense(rng, 3, 5, bits);
        cases.push_back({"leading coefficients in y, " + b, gr.mul(ar), gr.mul(cr), normal(gr)});
        const ZPolynomial u = in_y({3, 0, 1}), v = in_y({-5, 1});
        cases.push_back({"contents in y, " + b, u.mul(g).mul(a), u.mul(v).mul(g).mul(c), normal(u.mul(g))});
        cases.push_back({"a divisor, " + b, g, g.mul(a), normal(g)});
        cases.push_back({"coprime, " + b, g.mul(a), c, normal(in_y({1}))});
    }
    // Lopsided sizes: the lift settles on fewer primes than the inputs'
    // coefficients need, and further primes check the identities alone.
    for (const auto& [gb, cb] : {std::pair{16u, 300u}, std::pair{300u, 16u}}) {
        const std::string b = "gcd of " + std::to_string(gb) + " bits, cofactors of " + std::to_string(cb);
        const ZPolynomial g = dense(rng, 5, 4, gb), a = dense(rng, 4, 3, cb), c = dense(rng, 3, 5, cb);
        cases.push_back({b, g.mul(a), g.mul(c), normal(g)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dense_pair_fits(c.f, c.g));
        EXPECT_EQ(multivariate_gcd_z(c.f, c.g), c.want);
        EXPECT_EQ(multivariate_gcd_z(c.g, c.f), c.want);
    }
}

// The route answers on its own (no fallback), with H = gamma / lc(G) G:
// here gamma an integer, so H is G times an integer. Degrees in y of 16 and
// 15 take an odd and an even number of points (interpolated by pairs +-y,
// the odd one's last point alone); a wrong interpolant fails the proof.
TEST(DensePairGcd, AnswersWithoutFallback) {
    std::mt19937_64 rng(8080);
    auto rows = [](const ZPolynomial& p) {
        std::vector<std::vector<Integer>> c(p.degree_in(0) + 1);
        for (const auto& [e, x] : p.terms()) {
            if (c[e[0]].size() <= e[1]) c[e[0]].resize(e[1] + 1);
            c[e[0]][e[1]] = x;
        }
        std::vector<zelk_poly::dense::ZPoly> out;
        for (auto& r : c) out.push_back(zelk_poly::dense::ZPoly::from_coeffs(std::move(r), IntegerDomain{}));
        return out;
    };
    for (const std::uint64_t second : {7u, 6u}) {
        SCOPED_TRACE(second);
        const ZPolynomial g = dense(rng, 9, 0, 200), f1 = g.mul(dense(rng, 6, 0, 200)), f2 = g.mul(dense(rng, second, 0, 200));
        const auto r1 = rows(f1), r2 = rows(f2);
        const Integer gamma = Integer::gcd(r1.back().lcoeff(), r2.back().lcoeff());
        const auto h = dense_pair_gcd(r1, r2, zelk_poly::dense::ZPoly::from_coeffs({gamma}, IntegerDomain{}));
        ASSERT_TRUE(h.has_value());
        std::vector<std::pair<ExponentVector, Integer>> terms;
        for (std::size_t i = 0; i < h->size(); ++i) {
            for (std::size_t j = 0; j < (*h)[i].coeffs.size(); ++j) terms.push_back({{i, j}, (*h)[i].coeffs[j]});
        }
        EXPECT_EQ(normal(ZPolynomial::from_terms(IntegerDomain{}, 2, std::move(terms))), normal(g));
    }
}

// mended: H's images at y = +-1, +-2 lie on y + 5, a wrong guess of H's
// leading row that vanishes at y = -5, where gamma does not; dividing by
// that image threw "division by a nonzero polynomial".
TEST(DensePairGcd, GuessedLeadingRowVanishing) {
    const Integer c = Integer(1).mul_2exp(100);
    auto term = [](std::uint64_t i, std::uint64_t j, Integer x) {
        return ZPolynomial::from_terms(IntegerDomain{}, 2, {{{i, j}, std::move(x)}});
    };
    // gamma = y + 5 + c (y^2 - 1)(y^2 - 4), the leading coefficient of both
    const ZPolynomial gamma = term(0, 0, c * Integer(4) + Integer(5)) + term(0, 1, Integer(1)) +
                              term(0, 2, c * Integer(-5)) + term(0, 4, c);
    const ZPolynomial g = term(1, 0, Integer(1)) + term(0, 0, Integer(1));
    const ZPolynomial x = term(1, 0, Integer(1));
    const ZPolynomial f1 = g.mul(gamma.mul(x) + term(0, 0, Integer(1)));
    const ZPolynomial f2 = g.mul(gamma.mul(x) + term(0, 0, Integer(2)) + term(0, 6, Integer(1)));
    ASSERT_TRUE(dense_pair_fits(f1, f2));
    EXPECT_EQ(multivariate_gcd_z(f1, f2), g);
    EXPECT_EQ(multivariate_gcd_z(f1.mul(x + term(0, 1, Integer(-1))), f2.mul(x + term(0, 1, Integer(-1)))),
              g.mul(x + term(0, 1, Integer(-1))));
}

// A lift that reads small modulo every prime so far need not be the gcd:
// g's coefficient P + 1, P the product of the first primes the route takes
// (those below 2^63), reads 1 modulo them; only the primes that check the
// identities tell, and the lift goes on.
TEST(DensePairGcd, SmallLiftIsChecked) {
    std::mt19937_64 rng(31);
    zelk_domain::modular::PrimeStream primes = zelk_domain::modular::PrimeStream::descending(std::uint64_t{1} << 63);
    Integer p(1);
    for (int k = 0; k < 8; ++k) p *= Integer::from_u64(*primes.next());
    const ZPolynomial g = dense(rng, 5, 4, 8) + ZPolynomial::from_terms(IntegerDomain{}, 2, {{{2, 2}, p + Integer(1)}});
    const ZPolynomial f1 = g.mul(dense(rng, 4, 3, 8)), f2 = g.mul(dense(rng, 3, 5, 8));
    ASSERT_TRUE(dense_pair_fits(f1, f2));
    EXPECT_EQ(multivariate_gcd_z(f1, f2), normal(g));
}

// The rule: full grids with large coefficients only, in two variables.
TEST(DensePairGcd, Rule) {
    std::mt19937_64 rng(77);
    const ZPolynomial big = dense(rng, 10, 0, 250), small = dense(rng, 10, 0, 40);
    EXPECT_TRUE(dense_pair_fits(big, big));
    EXPECT_FALSE(dense_pair_fits(small, small));
    std::vector<std::pair<ExponentVector, Integer>> sparse{{{40, 0}, random_integer(rng, 250)},
                                                           {{0, 40}, random_integer(rng, 250)},
                                                           {{3, 7}, random_integer(rng, 250)}};
    const ZPolynomial thin = ZPolynomial::from_terms(IntegerDomain{}, 2, std::move(sparse));
    EXPECT_FALSE(dense_pair_fits(thin, big));
    // Degrees whose grid would wrap a word.
    const std::uint64_t top = (std::uint64_t{1} << 32) - 1;
    const ZPolynomial huge =
            ZPolynomial::from_terms(IntegerDomain{}, 2, {{{top, 0}, random_integer(rng, 250)}, {{0, top}, Integer(1)}});
    EXPECT_FALSE(dense_pair_fits(huge, huge));
    const ZPolynomial three = ZPolynomial::from_terms(IntegerDomain{}, 3, {{{1, 1, 1}, Integer(1)}});
    EXPECT_FALSE(dense_pair_fits(three, three));
}

// The route stops at its memory budget with the gcd's message, and at
// Ctrl-C; afterwards the same gcd comes out.
TEST(DensePairGcd, BudgetAndInterrupt) {
    struct Restore {
        ~Restore() { set_gcd_memory_budget(0); }
    } restore;
    std::mt19937_64 rng(31);
    const ZPolynomial g = dense(rng, 12, 0, 256), a = dense(rng, 12, 0, 256), b = dense(rng, 12, 0, 256);
    const ZPolynomial f1 = g.mul(a), f2 = g.mul(b);
    ASSERT_TRUE(dense_pair_fits(f1, f2));
    set_gcd_memory_budget(4096);
    EXPECT_THROW((void)multivariate_gcd_z(f1, f2), zelk_core::MemoryBudgetError);
    set_gcd_memory_budget(0);
    static int asks = 0;
    {
        zelk_core::interrupt::Scope scope([] { return ++asks < 0; });
        (void)multivariate_gcd_z(f1, f2);
    }
    ASSERT_GE(asks, 4);
    static int asks_left = 0;
    asks_left = asks / 2;
    {
        zelk_core::interrupt::Scope scope([] { return --asks_left < 0; });
        EXPECT_THROW((void)multivariate_gcd_z(f1, f2), zelk_core::interrupt::Interrupted);
    }
    EXPECT_EQ(multivariate_gcd_z(f1, f2), normal(g));
}

}  // namespace
}  // namespace zelk_poly::test
