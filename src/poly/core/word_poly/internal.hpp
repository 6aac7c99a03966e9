#pragma once
// What the word-field kernels of word_poly.cpp share with its remainder
// sequences (word_poly/gcd.cpp): the interrupt poll by work, slices, sums and
// the Euclid step's row updates.
#include <cstddef>
#include <cstdint>
#include <span>

#include "poly/core/word_poly.hpp"

namespace zelk_poly::word_poly::detail {

using Span = std::span<const std::uint64_t>;

// Mersenne primes, whose Euclid steps have kernels of their own.
constexpr std::uint64_t kMersenne61 = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kMersenne31 = (std::uint64_t{1} << 31) - 1;
constexpr bool mersenne(std::uint64_t p) { return p == kMersenne61 || p == kMersenne31; }

// The cancellation point, weighted by the word operations about to be done.
void poll_work(std::size_t ops);
// a[from, to) clipped to a.
Span part(Span a, std::size_t from, std::size_t to);
// a + b, trimmed.
Words add(Span a, Span b, const WordField& F);
// a -= (q1 x + q0) b below x^len in one pass (a grows to len); p odd.
void submul_linear(Words& a, Span b, std::uint64_t q0, std::uint64_t q1, std::size_t len, const WordField& F);
// a mod b in place and (q) the quotient, for deg b >= 0 and a unit lc(b).
void long_division(Words& a, Span b, const WordField& F, Words* q);

}  // namespace zelk_poly::word_poly::detail
