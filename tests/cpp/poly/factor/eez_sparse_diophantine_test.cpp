// The sparse-interpolation Diophantine solver and its pieces: base points,
// skeleton groups, images, the choice of skeleton and the caps.
#include <gtest/gtest.h>

#include <random>

#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/sparse_diophantine.hpp"

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;
using zelk_core::random::SplitMix64;

TEST(RandomBase, SplitMix64StreamReducedModuloP) {
    SplitMix64 state(0);
    const FiniteField f = gf(101);
    const auto beta = random_base_fp(f, 4, state);
    ASSERT_EQ(beta.size(), 3u);
    EXPECT_EQ(beta[0], f.element(Integer(67)));  // 0xE220A8397B1DCDAF mod 101
    // The stream continues: the next draw is the fourth output of seed 0.
    SplitMix64 reference(0);
    for (int i = 0; i < 3; ++i) reference.next();
    const auto next = random_base_fp(f, 2, state);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], f.element(Integer(reference.next() % 101)));
    // No variable beyond x_0: nothing drawn.
    SplitMix64 untouched(5), fresh(5);
    EXPECT_TRUE(random_base_fp(f, 1, untouched).empty());
    EXPECT_EQ(untouched.next(), fresh.next());
    // GF(2): every value is 1 (a zero residue is drawn again).
    SplitMix64 s2(9);
    for (const auto& b : random_base_fp(gf(2), 40, s2)) EXPECT_EQ(b, gf(2).one());
}

TEST(SkeletonPieces, GroupsWeightsAndImages) {
    const FiniteField f = gf(101);
    const FPolynomial p = fp(f, 3, "x0^2*x1 + 3*x0^2*x2 + x1^4 + 5*x0 + 7");
    const auto groups = group_skeleton(p);
    // Groups in the order their x0 exponent first appears in the map's walk.
    std::vector<std::uint64_t> first_seen;
    for (const auto& [e, c] : p.terms()) {
        if (std::find(first_seen.begin(), first_seen.end(), e[0]) == first_seen.end()) first_seen.push_back(e[0]);
    }
    ASSERT_EQ(groups.size(), 3u);
    std::size_t total = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].degree, first_seen[g]);
        EXPECT_EQ(groups[g].monomials.size(), groups[g].degree == 1 ? 1u : 2u);
        for (const ExponentVector& m : groups[g].monomials) EXPECT_EQ(m[0], groups[g].degree);
        total += groups[g].monomials.size();
    }
    EXPECT_EQ(total, p.size());
    EXPECT_TRUE(group_skeleton(p.zero()).empty());

    const auto beta = point(f, {2, 3});
    EXPECT_EQ(monomial_eval_fp(f, {5, 2, 1}, beta), f.element(Integer(12)));
    EXPECT_EQ(monomial_eval_fp(f, {5, 0, 0}, beta), f.one());
    EXPECT_EQ(monomial_eval_fp(f, {5, 2}, beta), f.element(Integer(4)));  // missing entries count 0

    // The image at beta is p with x1 = 2, x2 = 3.
    const auto terms = snapshot_terms(p);
    std::vector<FiniteFieldElement> weights;
    for (const auto& [e, c] : terms) weights.push_back(monomial_eval_fp(f, e, beta));
    const auto image = build_image_fp(f, terms, weights);
    EXPECT_EQ(image, mpoly_to_dense(p.eval_keep(2, f.element(Integer(3))).eval_keep(1, f.element(Integer(2)))));
    // Weights paired up to the shorter list.
    EXPECT_TRUE(build_image_fp(f, terms, {}).is_zero());
}

struct Problem {
    std::vector<FPolynomial> f, sigma;
    FPolynomial c;
};

Problem make(const FiniteField& field, std::uint64_t n, std::vector<const char*> f, std::vector<const char*> sigma) {
    Problem p{{}, {}, FPolynomial(field, n)};
    for (const char* t : f) p.f.push_back(fp(field, n, t));
    for (const char* t : sigma) p.sigma.push_back(fp(field, n, t));
    p.c = combine(p.f, p.sigma);
    return p;
}

// Monomials x0^d x1^i x2^j, (i, j) walking a square, until `count` terms.
FPolynomial padded(const FPolynomial& support, std::uint64_t d, std::size_t count) {
    FPolynomial s = support;
    for (std::uint64_t i = 0; s.size() < count; ++i) {
        for (std::uint64_t j = 0; j <= i && s.size() < count; ++j) {
            if (s.coeff({d, i, j}) == s.domain().zero()) s.set_term({d, i, j}, s.domain().one());
        }
    }
    return s;
}

TEST(SparseDiophantine, SolvesWithTheTrueSupports) {
    const FiniteField field = gf(2147483647);
    const Problem two = make(field, 3, {"x0^2 + x1*x2 + 1", "x0 + x2^2 + 3"}, {"x0*x1 + 4*x2 + 5*x1^2*x2", "x1*x2 + 9"});
    const Problem three = make(field, 4, {"x0 + x1 + x3", "x0^2 + x2*x0 + 2", "x0 + x3^2 + 7"},
                               {"x2*x3 + 1", "x0*x1 + x3", "x1*x2*x3 + 2*x1"});
    const Problem univariate = make(field, 1, {"x0^2 + 1", "x0 + 3"}, {"5*x0 + 2", "7"});
    for (const Problem* p : {&two, &three, &univariate}) {
        auto sigma = sparse_diophantine_fp(p->f, p->c, p->sigma, 0);
        ASSERT_TRUE(sigma);
        EXPECT_EQ(*sigma, p->sigma);
    }
    // Skeletons larger than the supports: the extra monomials come out zero.
    std::vector<FPolynomial> wide{padded(two.sigma[0], 0, 20), padded(two.sigma[1], 0, 30)};
    auto sigma = sparse_diophantine_fp(two.f, two.c, wide, 7);
    ASSERT_TRUE(sigma);
    EXPECT_EQ(*sigma, two.sigma);
}

// Two factors interpolate the smaller nonzero skeleton (the first on a tie)
// and divide for the other, whose skeleton is never read: a wrong skeleton
// there still solves, a wrong chosen one does not.
TEST(SparseDiophantine, ChoosesTheSmallerSkeleton) {
    const FiniteField field = gf(2147483647);
    const char* f0 = "x0^2 + x1 + 2";
    const char* f1 = "x0 + x1*x2 + 1";
    struct Case { const char* name; const char *s0, *s1, *skel0, *skel1; bool solves; };
    const Case cases[] = {
        {"3 and 3: the first", "x1 + x2 + 1", "x1 + x2^2 + 5", "x1 + x2 + 1", "x1^7 + x2^7 + x1*x2", true},
        {"3 and 3: a wrong first fails", "x1 + x2 + 1", "x1 + x2^2 + 5", "x1^7 + x2^7 + x1*x2", "x1 + x2^2 + 5", false},
        {"0 and 5: the second", "x1 + x2 + 1", "x1 + x2 + x1*x2 + x2^2 + 5", "", "x1 + x2 + x1*x2 + x2^2 + 5", true},
        {"5 and 2: the second", "x1 + x2 + x1*x2 + x2^2 + 1", "x1 + 5", "x1^9 + x2^9 + x1^8 + x2^8 + x1^7",
         "x1 + 5", true},
        {"both zero", "x1", "1", "", "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Problem p = make(field, 3, {f0, f1}, {k.s0, k.s1});
        const std::vector<FPolynomial> skeletons{fp(field, 3, k.skel0), fp(field, 3, k.skel1)};
        auto sigma = sparse_diophantine_fp(p.f, p.c, skeletons, 1);
        ASSERT_EQ(sigma.has_value(), k.solves);
        if (sigma) {
            EXPECT_EQ(*sigma, p.sigma);
        }
    }
}

TEST(SparseDiophantine, CapsAndRefusals) {
    const FiniteField field = gf(2147483647);
    const Problem two = make(field, 3, {"x0^2 + x1 + 2", "x0 + x1*x2 + 1"}, {"x0*x1 + x2 + 1", "x2^2 + 3"});
    auto solve2 = [&](std::size_t terms) {
        return sparse_diophantine_fp(two.f, two.c, std::vector<FPolynomial>{padded(two.sigma[0], 0, terms), two.c.zero()}, 0);
    };
    EXPECT_TRUE(solve2(512));
    EXPECT_FALSE(solve2(513));

    const Problem three = make(field, 3, {"x0 + x1", "x0 + x2 + 1", "x0 + 2"}, {"x1", "x2 + 1", "3"});
    auto solve3 = [&](std::size_t terms) {
        std::vector<FPolynomial> s{padded(three.sigma[0], 0, terms - 3), three.sigma[1], three.sigma[2]};
        return sparse_diophantine_fp(three.f, three.c, s, 0);
    };
    EXPECT_TRUE(solve3(512));
    EXPECT_FALSE(solve3(513));

    // The true solution needs x1 in sigma_0, which its skeleton lacks.
    EXPECT_FALSE(sparse_diophantine_fp(three.f, three.c,
                                       std::vector<FPolynomial>{fp(field, 3, "x2"), three.sigma[1], three.sigma[2]}, 0));
    // One factor: nothing, at once.
    EXPECT_FALSE(sparse_diophantine_fp(std::vector<FPolynomial>{three.f[0]}, three.c,
                                       std::vector<FPolynomial>{three.sigma[0]}, 0));
    // A group of p or more monomials: nothing over GF(2) with two, over GF(3) with three.
    for (auto [p, skeleton] : {std::pair<std::int64_t, const char*>{2, "x1 + x2"}, {3, "x1 + x2 + x1*x2"}}) {
        const FiniteField small = gf(p);
        const Problem q = make(small, 3, {"x0", "x0 + 1"}, {"x1 + x2", "x1"});
        EXPECT_FALSE(sparse_diophantine_fp(q.f, q.c, std::vector<FPolynomial>{fp(small, 3, skeleton), q.c.zero()}, 0))
            << "p = " << p;
    }
    // One skeleton per factor, or a panic.
    EXPECT_THROW(sparse_diophantine_fp(three.f, three.c, std::vector<FPolynomial>{three.sigma[0]}, 0),
                 zelk_core::Panic);
}

// Skeletons from the dense solver's answers: the sparse solver must agree
// with it, on words and above 2^63.
TEST(SparseDiophantine, AgreesWithTheDenseSolver) {
    std::mt19937_64 rng(99);
    for (const FiniteField& field : {gf(2147483647), FiniteField(*Integer::from_decimal("18446744073709551557"))}) {
        for (int trial = 0; trial < 8; ++trial) {
            const std::uint64_t n = 3 + trial % 3;
            const std::size_t r = 2 + trial % 2;
            std::vector<FPolynomial> f, planted;
            for (std::size_t i = 0; i < r; ++i) {
                FPolynomial fi(field, n), si(field, n);
                const std::uint64_t deg = 1 + rng() % 3;
                ExponentVector top(n, 0);
                top[0] = deg;
                fi.set_term(top, field.one());
                fi.set_term(ExponentVector(n, 0), field.element(Integer(rng() >> 1)));  // x0 divides no two factors
                for (int t = 0; t < 3; ++t) {
                    ExponentVector e(n, 0), s(n, 0);
                    e[0] = rng() % deg;
                    s[0] = rng() % deg;
                    for (std::uint64_t v = 1; v < n; ++v) {
                        e[v] = rng() % 3;
                        s[v] = rng() % 3;
                    }
                    fi.append_monomial(field.element(Integer(rng() >> 1)), e);
                    si.append_monomial(field.element(Integer(rng() >> 1)), s);
                }
                f.push_back(fi);
                planted.push_back(si);
            }
            const FPolynomial c = combine(f, planted);
            std::vector<FiniteFieldElement> at{field.zero()};
            for (std::uint64_t v = 1; v < n; ++v) at.push_back(field.element(Integer(rng() >> 1)));
            auto dense = diophantine<FiniteField>(f, c, at, n);
            ASSERT_TRUE(dense);
            auto sparse = sparse_diophantine_fp(f, c, *dense, trial);
            ASSERT_TRUE(sparse) << field.name() << " trial " << trial;
            EXPECT_EQ(*sparse, *dense);
            EXPECT_EQ(*dense, planted);
        }
    }
}

}  // namespace
}  // namespace zelk_poly::eez_test
