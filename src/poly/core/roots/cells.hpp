#pragma once
// Dyadic cells: the intervals (lo / 2^k, hi / 2^k] the isolation works on, the
// starting bound, and the refinement of a one-root interval to its final cell.
#include <cstdint>
#include <vector>

#include "poly/core/roots.hpp"

namespace zelk_poly::roots::detail {

// The interval with its ends as doubles.
RootInterval make_interval(Integer lo, Integer hi, std::uint32_t k);

// x / 2^a as a numerator over 2^b, rounded down.
Integer rescale(const Integer& x, std::uint64_t a, std::uint64_t b);

// ceil(max |a_i| / |a_n| + 1), over the coefficients below the leading one:
// every root lies in (-B, B), and (-B, B] is where the bisection starts.
Integer cauchy_bound(const std::vector<Rational>& coeffs);

// (lo, hi] / 2^k holds exactly one root, a simple one, of element 0 of s (df
// its derivative): the cell narrower than 1e-10 that halving would end in.
RootInterval refine(const ExactSturm& s, const std::vector<Integer>& df, Integer lo, Integer hi, std::uint32_t k);

}  // namespace zelk_poly::roots::detail
