#include "domain/word_denominators.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/interrupt.hpp"

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_domain::rational::WordDenominators;

// One word prime under every entry: the split of each denominator, before
// the budget sends the product to the gcd route, must still stop on Ctrl-C.
TEST(WordDenominators, SplittingLongInputsPolls) {
    const Integer q(std::uint64_t{18446744073709551557u});
    std::vector<Rational> a, b;
    for (int i = 0; i < 6000; ++i) {
        a.emplace_back(Integer(i % 97 + 1), q);
        b.emplace_back(Integer(i % 89 - 40), q);
    }
    zelk_core::interrupt::Scope stop([] { return true; });
    EXPECT_THROW((void)WordDenominators::of(a, b, std::size_t{1} << 20), zelk_core::interrupt::Interrupted);
}

}  // namespace
