// The pair update: which new and old critical pairs survive, in which order.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groebner_test_util.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/groebner/signature.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::StoredMultiples;
using zelk_poly::groebner::f4::update_pairs;
using zelk_poly::groebner::f5::LabeledPoly;
using zelk_poly::groebner::f5::Signature;

using QP = Poly<RationalDomain>;

struct PairSpec {
    std::size_t i, j;
    ExponentVector lcm;
};

std::vector<PairSpec> specs(const std::vector<CriticalPair>& pairs) {
    std::vector<PairSpec> r;
    for (const CriticalPair& p : pairs) r.push_back({p.i, p.j, p.lcm});
    return r;
}

bool operator==(const PairSpec& a, const PairSpec& b) { return a.i == b.i && a.j == b.j && a.lcm == b.lcm; }
void PrintTo(const PairSpec& p, std::ostream* os) {
    *os << "(" << p.i << ", " << p.j << ") lcm (";
    for (std::size_t k = 0; k < p.lcm.size(); ++k) *os << (k ? ", " : "") << p.lcm[k];
    *os << ")";
}

CriticalPair pair_of(const std::vector<QP>& basis, std::size_t i, std::size_t j) {
    ExponentVector l = monomial_lcm(basis[i].leading_term()->first, basis[j].leading_term()->first);
    std::uint64_t d = 0;
    for (std::uint64_t e : l) d += e;
    return CriticalPair{l, i, j, d};
}

// Elements are given by their leading monomial; each carries a tail of lower
// monomials so that only the leading monomial can decide.
TEST(GroebnerUpdatePairs, PrunesNewAndOldPairs) {
    struct Case {
        const char* name;
        std::vector<std::string> basis;
        std::vector<std::pair<std::size_t, std::size_t>> pending;
        std::string h;
        std::vector<PairSpec> after;
    };
    const Case cases[] = {
        {"first element", {}, {}, "x + 1", {}},
        {"equal lcm: the smallest i survives", {"x^2 + z", "x^2*y + 1"}, {}, "x*y - z", {{0, 2, {2, 1, 0}}}},
        {"a coprime pair removes others, then goes", {"x*z + 1", "z + 1"}, {}, "x*y + y", {}},
        {"a later non-coprime pair never removes an earlier one",
         {"x^2 + 1", "x + 1"},
         {},
         "x*y + 1",
         {{0, 2, {2, 1, 0}}, {1, 2, {1, 1, 0}}}},
        {"an earlier kept pair removes a later one",
         {"x + 1", "x^2 + 1"},
         {},
         "x*y + 1",
         {{0, 2, {1, 1, 0}}}},
        {"the old pair is covered", {"x^2*y + 1", "x*y^2 + 1"}, {{0, 1}}, "x*y + 1",
         {{0, 2, {2, 1, 0}}, {1, 2, {1, 2, 0}}}},
        {"the old pair keeps its lcm with h",
         {"x^2*y + 1", "y^2*z + 1"},
         {{0, 1}},
         "x^2*y^2 + 1",
         {{0, 1, {2, 2, 1}}, {0, 2, {2, 2, 0}}}},
        {"old pairs filtered in place, new ones appended",
         {"x*y + 1", "z^2 + 1", "x*z + 1", "y^2 + 1"},
         {{0, 1}, {0, 2}, {1, 3}, {0, 3}, {2, 3}},
         "y*z + 1",
         {{0, 2, {1, 1, 1}}, {0, 3, {1, 2, 0}}, {0, 4, {1, 1, 1}}, {1, 4, {0, 1, 2}}, {3, 4, {0, 2, 1}}}},
        {"no lead divides the old lcm: kept", {"x^2 + 1", "y^2 + 1", "x*y + 1"}, {{0, 2}}, "z + 1",
         {{0, 2, {2, 1, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QP> basis = parse_all<RationalDomain>(c.basis);
        StoredMultiples<QP> multiples;
        for (const QP& b : basis) multiples.push_back({{ExponentVector(3, 0), b}});
        std::vector<CriticalPair> pairs;
        for (auto [i, j] : c.pending) pairs.push_back(pair_of(basis, i, j));
        QP h = parse<RationalDomain>(c.h);
        update_pairs(basis, pairs, multiples, h);
        ASSERT_EQ(basis.size(), c.basis.size() + 1);
        EXPECT_EQ(basis.back(), h);
        ASSERT_EQ(multiples.size(), basis.size());
        ASSERT_EQ(multiples.back().size(), 1u);
        EXPECT_EQ(multiples.back()[0].first, ExponentVector(3, 0));
        EXPECT_EQ(multiples.back()[0].second, h);
        EXPECT_EQ(specs(pairs), c.after);
        for (const CriticalPair& p : pairs) {
            std::uint64_t d = 0;
            for (std::uint64_t e : p.lcm) d += e;
            EXPECT_EQ(p.degree, d);
        }
    }
}

// With every proper divisor as a witness (criterion M in full), a later
// non-coprime pair removes an earlier one whose lcm it properly divides;
// equal lcms still keep the smallest i, and coprime pairs still go.
TEST(GroebnerUpdatePairs, AnyProperDivisorRemovesEarlierPairs) {
    struct Case {
        const char* name;
        std::vector<std::string> basis;
        std::string h;
        std::vector<PairSpec> after;
    };
    const Case cases[] = {
        {"a later proper divisor", {"x^2 + 1", "x + 1"}, "x*y + 1", {{1, 2, {1, 1, 0}}}},
        {"a chain of later ones", {"x^3 + 1", "x^2 + 1", "x + 1"}, "x*y + 1", {{2, 3, {1, 1, 0}}}},
        {"equal lcm: the smallest i survives", {"x^2 + z", "x^2*y + 1"}, "x*y - z", {{0, 2, {2, 1, 0}}}},
        {"a coprime pair removes others, then goes", {"x*z + 1", "z + 1"}, "x*y + y", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QP> basis = parse_all<RationalDomain>(c.basis);
        std::vector<CriticalPair> pairs;
        zelk_poly::groebner::f4::add_with_pairs(basis, pairs, parse<RationalDomain>(c.h),
                                                [](std::size_t) { return true; }, true);
        EXPECT_EQ(specs(pairs), c.after);
    }
}

// The chain pass skips a witness whose code is not a subset of the pair's:
// that must never skip a divisor, whatever the length and the exponents
// (past a variable's share of bits, and past 64 variables).
TEST(GroebnerUpdatePairs, DivisorCodesKeepEveryDivisor) {
    using zelk_poly::groebner::f4::detail::divisor_code;
    std::mt19937_64 rng(3);
    for (const std::size_t n : {1, 2, 3, 8, 21, 64, 70}) {
        for (int round = 0; round < 300; ++round) {
            ExponentVector b(n), a(n);
            for (std::size_t v = 0; v < n; ++v) {
                b[v] = rng() % 4 == 0 ? rng() % 100 : rng() % 4;
                a[v] = rng() % 3 == 0 ? b[v] : rng() % (b[v] + 1);
            }
            ASSERT_TRUE(monomial_divides(a, b));
            EXPECT_EQ(divisor_code(a) & ~divisor_code(b), 0u) << "n " << n;
        }
    }
    // It does rule out a non-divisor in reach of the codes.
    EXPECT_NE(divisor_code({2, 0, 0}) & ~divisor_code({1, 5, 5}), 0u);
}

// A zero element takes a position but no entry of the stored multiples and
// no pair, now or later.
TEST(GroebnerUpdatePairs, ZeroElementsTakeNoPart) {
    std::vector<QP> basis;
    StoredMultiples<QP> multiples;
    std::vector<CriticalPair> pairs;
    update_pairs(basis, pairs, multiples, parse<RationalDomain>("x*y + 1"));
    update_pairs(basis, pairs, multiples, parse<RationalDomain>("0"));
    EXPECT_EQ(basis.size(), 2u);
    EXPECT_EQ(multiples.size(), 1u);
    EXPECT_TRUE(pairs.empty());
    update_pairs(basis, pairs, multiples, parse<RationalDomain>("x^2 + z"));
    EXPECT_EQ(specs(pairs), (std::vector<PairSpec>{{0, 2, {2, 1, 0}}}));
    EXPECT_EQ(multiples.size(), 2u);
}

// Labeled polynomials go through the same update; the stored copy keeps its
// signature.
TEST(GroebnerUpdatePairs, LabeledPolynomialsUseTheSameRules) {
    using LP = LabeledPoly<FiniteField>;
    const FiniteField f = gf(101);
    std::vector<LP> basis;
    StoredMultiples<LP> multiples;
    std::vector<CriticalPair> pairs;
    const char* texts[] = {"x^2 + z", "x^2*y + 1", "x*y - z"};
    for (std::uint64_t k = 0; k < 3; ++k)
        update_pairs(basis, pairs, multiples, LP{Signature::unit(k, 3), parse<FiniteField>(texts[k], 3, f)});
    // (0, 1) stays: x^2 and x*y have the lcm x^2*y itself.
    EXPECT_EQ(specs(pairs), (std::vector<PairSpec>{{0, 1, {2, 1, 0}}, {0, 2, {2, 1, 0}}}));
    ASSERT_EQ(multiples.size(), 3u);
    EXPECT_EQ(multiples[2][0].second.sig, Signature::unit(2, 3));
    EXPECT_EQ(multiples[2][0].second.poly, parse<FiniteField>("x*y - z", 3, f));
}

// A pair-at-a-time loop that grows its basis only through update_pairs
// (or the pair update with every proper divisor as a witness).
template <class D>
std::vector<Poly<D>> grow_basis(const std::vector<Poly<D>>& gens, bool any_proper_divisor = false) {
    std::vector<Poly<D>> basis;
    std::vector<CriticalPair> pairs;
    StoredMultiples<Poly<D>> multiples;
    auto add = [&](Poly<D> h) {
        if (!any_proper_divisor) return update_pairs(basis, pairs, multiples, std::move(h));
        zelk_poly::groebner::f4::add_with_pairs(basis, pairs, std::move(h), [](std::size_t) { return true; }, true);
    };
    for (const Poly<D>& g : gens) add(g);
    while (!pairs.empty()) {
        auto low = std::min_element(pairs.begin(), pairs.end(),
                                    [](const CriticalPair& a, const CriticalPair& b) { return a.degree < b.degree; });
        const CriticalPair p = *low;
        pairs.erase(low);
        Poly<D> r = basis[p.i].spoly(basis[p.j]).reduce(basis);
        if (!r.is_zero()) add(std::move(r));
    }
    std::erase_if(basis, [](const Poly<D>& b) { return b.is_zero(); });
    return basis;
}

// The pruning must never drop a pair the basis needs: the loop above ends
// with a Groebner basis of the input ideal (over GF(101) checked by the
// S-polynomials directly).
TEST(GroebnerUpdatePairs, PruningKeepsEnoughPairs) {
    using zelk_poly::groebner::GroebnerBasis;
    const std::vector<std::string> fixed[] = {
        {"x + y + z", "x*y + y*z + z*x", "x*y*z - 1"},
        {"y - x^2", "z - x^3"},
        {"x^2*y - z", "x*y^2 - x", "y*z^2 - 1"},
    };
    for (const bool any_proper_divisor : {false, true}) {
        SCOPED_TRACE(any_proper_divisor);
        for (const auto& texts : fixed) {
            SCOPED_TRACE(texts[0]);
            std::vector<QP> gens = parse_all<RationalDomain>(texts);
            std::vector<QP> g = grow_basis(gens, any_proper_divisor);
            EXPECT_TRUE(zelk_poly::groebner::is_groebner_basis(GroebnerBasis<RationalDomain, Lex>{g}));
            for (const QP& f : gens) EXPECT_TRUE(f.reduce(g).is_zero());
        }
        std::mt19937_64 rng(8);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            std::vector<Poly<FiniteField>> gens;
            for (int k = 0; k < 3; ++k) gens.push_back(random_poly<FiniteField>(rng, 3, 3, 3));
            std::vector<Poly<FiniteField>> g = grow_basis(gens, any_proper_divisor);
            for (const auto& f : gens) EXPECT_TRUE(f.reduce(g).is_zero());
            for (std::size_t j = 1; j < g.size(); ++j) {
                for (std::size_t i = 0; i < j; ++i)
                    EXPECT_TRUE(g[i].spoly(g[j]).reduce(g).is_zero()) << i << ", " << j;
            }
        }
    }
}

// Adding elements together gives the basis, pairs (in order) and marks of
// adding them one at a time, each marking the earlier elements whose
// leading monomial its own divides: random leading monomials in three
// variables (many divide one another, many lcms coincide), a zero element
// among them, batches large enough for the pool, with both chain rules.
TEST(GroebnerUpdatePairs, AddingTogetherMatchesOneAtATime) {
    using zelk_poly::groebner::f4::add_all_with_pairs;
    using zelk_poly::groebner::f4::add_with_pairs;
    std::mt19937_64 rng(21);
    auto element = [&](bool zero) {
        if (zero) return parse<RationalDomain>("0");
        const std::string m = "x^" + std::to_string(rng() % 5) + "*y^" + std::to_string(rng() % 5) + "*z^" +
                              std::to_string(rng() % 4);
        return parse<RationalDomain>(m + " + 1");
    };
    for (const bool any_proper_divisor : {false, true}) {
        for (const std::size_t before : {0, 3, 40}) {
            for (const std::size_t batch : {1, 2, 9, 90}) {
                SCOPED_TRACE(std::to_string(any_proper_divisor) + " " + std::to_string(before) + " + " +
                             std::to_string(batch));
                std::vector<QP> one, together;
                std::vector<CriticalPair> pairs_one, pairs_together;
                std::vector<char> marks_one, marks_together;
                // One at a time, as F4's loop did: pair with the unmarked, then mark.
                auto add_one = [&](QP h) {
                    add_with_pairs(one, pairs_one, std::move(h), [&](std::size_t i) { return !marks_one[i]; },
                                   any_proper_divisor);
                    if (const auto lead = one.back().leading_term()) {
                        for (std::size_t i = 0; i + 1 < one.size(); ++i) {
                            const auto other = one[i].leading_term();
                            if (other && !marks_one[i] && monomial_divides(lead->first, other->first))
                                marks_one[i] = 1;
                        }
                    }
                    marks_one.push_back(0);
                };
                std::vector<QP> first, second;
                for (std::size_t k = 0; k < before; ++k) first.push_back(element(k == 1));
                for (std::size_t k = 0; k < batch; ++k) second.push_back(element(k == 4));
                for (const QP& h : first) add_one(h);
                add_all_with_pairs(together, pairs_together, first, marks_together, any_proper_divisor);
                ASSERT_EQ(specs(pairs_together), specs(pairs_one));
                for (const QP& h : second) add_one(h);
                add_all_with_pairs(together, pairs_together, second, marks_together, any_proper_divisor);
                EXPECT_EQ(together, one);
                EXPECT_EQ(specs(pairs_together), specs(pairs_one));
                EXPECT_EQ(marks_together, marks_one);
                EXPECT_TRUE(std::equal(pairs_one.begin(), pairs_one.end(), pairs_together.begin(),
                                       pairs_together.end(), [](const CriticalPair& a, const CriticalPair& b) {
                                           return a.degree == b.degree;
                                       }));
            }
        }
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
