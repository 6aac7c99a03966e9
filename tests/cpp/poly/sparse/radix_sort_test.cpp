// The radix sort of keyed pairs against the comparison sort it stands in
// for: the same order both ways, at keys of one digit and of several, the
// widest included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "poly/sparse/radix_sort.hpp"

namespace {

using Keyed = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

Keyed distinct_keys(std::mt19937_64& rng, std::size_t size, unsigned bits) {
    std::set<std::uint64_t> seen;
    Keyed out;
    while (out.size() < size) {
        const std::uint64_t k = bits == 64 ? rng() : rng() & ((std::uint64_t{1} << bits) - 1);
        if (seen.insert(k).second) out.emplace_back(k, static_cast<std::uint32_t>(out.size()));
    }
    return out;
}

TEST(RadixSort, MatchesTheComparisonSort) {
    std::mt19937_64 rng(5);
    // (terms, key bits): a digit, across digit edges, the widest keys
    for (const auto& [size, bits] : {std::pair<std::size_t, unsigned>{1, 1}, {300, 11}, {3000, 12}, {5000, 22},
                                     {5000, 33}, {4000, 40}, {2000, 64}}) {
        for (const bool descending : {false, true}) {
            Keyed got = distinct_keys(rng, size, bits);
            Keyed want = got;
            if (descending) {
                std::sort(want.begin(), want.end(), std::greater<>());
            } else {
                std::sort(want.begin(), want.end());
            }
            zelk_poly::radix::sort_by_key(got, descending);
            EXPECT_EQ(got, want) << size << " terms, " << bits << " bits, descending " << descending;
        }
    }
}

}  // namespace
