// The divisor index: the literal sub-mask walk, and the two choice rules,
// which must give the walk's answer without walking 2^w masks.
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "poly/groebner/divisor_index.hpp"

namespace zelk_poly::groebner::f4 {
namespace {

using Strategy = DivisorIndex::Strategy;

ExponentVector ev(std::initializer_list<std::uint64_t> e) { return ExponentVector(e); }

// A basis seen by the index: leading monomials (null for zero) and term counts.
struct Basis {
    std::vector<std::optional<ExponentVector>> lead;
    std::vector<std::size_t> size;
    DivisorIndex index;

    void add(std::optional<ExponentVector> m, std::size_t terms = 1) {
        if (m) index.push(*m, lead.size());
        lead.push_back(std::move(m));
        size.push_back(terms);
    }
    auto lead_of() const {
        return [this](std::size_t i) -> const ExponentVector* {
            EXPECT_LT(i, lead.size());
            return lead[i] ? &*lead[i] : nullptr;
        };
    }
    auto size_of() const {
        return [this](std::size_t i) { return size[i]; };
    }
    std::vector<std::size_t> walked(const ExponentVector& m) const {
        std::vector<std::size_t> r;
        index.walk(DivisorIndex::support_mask(m), [&](std::size_t i) { r.push_back(i); });
        return r;
    }
    // F4's rule written against the walk: a later divisor replaces the
    // choice only with strictly fewer terms.
    std::optional<std::size_t> f4_by_walk(const ExponentVector& m) const {
        std::optional<std::size_t> best;
        for (std::size_t i : walked(m)) {
            if (lead[i] && zelk_poly::sparse::monomial_divides(*lead[i], m) && (!best || size[i] < size[*best]))
                best = i;
        }
        return best;
    }
};

TEST(GroebnerDivisorIndex, WalkVisitsSubMasksInDecreasingOrder) {
    Basis b;
    EXPECT_TRUE(b.walked(ev({1, 1})).empty());
    EXPECT_FALSE(b.index.find_smallest(ev({1, 1}), b.lead_of()));

    b.add(ev({2, 0}));  // 0: x0^2, mask 0b01
    b.add(ev({1, 1}));  // 1: x0*x1, mask 0b11
    b.add(ev({0, 0}));  // 2: 1, mask 0
    b.add(ev({1, 0}));  // 3: x0, mask 0b01, after 0 in its list
    EXPECT_EQ(b.walked(ev({1, 1})), (std::vector<std::size_t>{1, 0, 3, 2}));
    EXPECT_EQ(b.walked(ev({0, 0})), (std::vector<std::size_t>{2}));
    EXPECT_EQ(b.walked(ev({0, 5})), (std::vector<std::size_t>{2}));
    for (Strategy how : {Strategy::Walk, Strategy::Scan, Strategy::Auto}) {
        SCOPED_TRACE(static_cast<int>(how));
        // x0^2 is a candidate for x0*x1 but does not divide it.
        EXPECT_EQ(b.index.find_smallest(ev({1, 1}), b.lead_of(), how), 1u);
        EXPECT_EQ(b.index.find_smallest(ev({3, 0}), b.lead_of(), how), 0u);
        EXPECT_EQ(b.index.find_fewest_terms(ev({1, 1}), b.lead_of(), b.size_of(), how), 1u);
        EXPECT_EQ(b.index.find_smallest(ev({0, 0}), b.lead_of(), how), 2u);
    }
}

// Variables past 63 leave no trace in the mask: x65 is filed under 0 and is
// a candidate for everything, confirmed only where it divides.
TEST(GroebnerDivisorIndex, VariablesPast64AreConfirmedOnTheFullVector) {
    Basis b;
    ExponentVector x65(70, 0), x0(70, 0), x0x65(70, 0);
    x65[65] = 1;
    x0[0] = 1;
    x0x65[0] = x0x65[65] = 1;
    b.add(x65);
    EXPECT_EQ(DivisorIndex::support_mask(x65), 0u);
    EXPECT_EQ(b.walked(x0), std::vector<std::size_t>{0});
    for (Strategy how : {Strategy::Walk, Strategy::Scan}) {
        EXPECT_EQ(b.index.find_smallest(x0x65, b.lead_of(), how), 0u);
        EXPECT_FALSE(b.index.find_smallest(x0, b.lead_of(), how));
    }
}

// On random bases over 16 variables (repeated leading monomials, equal term
// counts, zero elements) every strategy picks what the walk picks, for both
// rules.
TEST(GroebnerDivisorIndex, ScanAgreesWithTheWalk) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Basis b;
        const int n = 1 + static_cast<int>(rng() % 120);
        for (int k = 0; k < n; ++k) {
            if (rng() % 10 == 0) {
                b.add(std::nullopt, 0);
                continue;
            }
            ExponentVector e(16, 0);
            for (int v = 0; v < 16; ++v) {
                if (rng() % 4 == 0) e[v] = rng() % 3;
            }
            b.add(e, 1 + rng() % 3);
            if (rng() % 5 == 0) b.add(e, 1 + rng() % 3);  // same mask, later in its list
        }
        for (int q = 0; q < 200; ++q) {
            ExponentVector m(16, 0);
            for (int v = 0; v < 16; ++v) {
                if (rng() % 3 != 0) m[v] = rng() % 4;
            }
            std::optional<std::size_t> smallest;
            for (std::size_t i : b.walked(m)) {
                if (b.lead[i] && zelk_poly::sparse::monomial_divides(*b.lead[i], m) && (!smallest || i < *smallest))
                    smallest = i;
            }
            const std::optional<std::size_t> f4 = b.f4_by_walk(m);
            for (Strategy how : {Strategy::Walk, Strategy::Scan, Strategy::Auto}) {
                EXPECT_EQ(b.index.find_smallest(m, b.lead_of(), how), smallest);
                EXPECT_EQ(b.index.find_fewest_terms(m, b.lead_of(), b.size_of(), how), f4);
            }
        }
    }
}

// [x0 x1 ... x39 - 1, x0 - 1]: a query with 40 nonzero exponents would walk
// 2^40 masks; the index holds two, so it scans those.
TEST(GroebnerDivisorIndex, WideQueriesScanTheFiledMasks) {
    Basis b;
    ExponentVector all(40, 1), x0(40, 0);
    x0[0] = 1;
    b.add(all, 2);
    b.add(x0, 2);
    EXPECT_EQ(b.index.find_fewest_terms(all, b.lead_of(), b.size_of()), 0u);  // larger mask wins the tie
    EXPECT_EQ(b.index.find_smallest(all, b.lead_of()), 0u);
    ExponentVector wide(64, 7);
    EXPECT_EQ(b.index.find_fewest_terms(wide, b.lead_of(), b.size_of()), 0u);
    wide[3] = 0;
    EXPECT_EQ(b.index.find_fewest_terms(wide, b.lead_of(), b.size_of()), 1u);
}

}  // namespace
}  // namespace zelk_poly::groebner::f4
