#pragma once
// The printed form of atoms: the exchange text of the whole system (Python's
// str(), Expression equality and hashing, moving atoms between stores).
// Children of sums, products and powers that are calls, sums, products or
// powers are parenthesised; numbers and names never are.
#include <cstddef>
#include <iosfwd>
#include <string>

#include "atom/atom.hpp"

namespace zelk_atom {

// Shared subterms print once per use, so a small store can stand for a text
// of terabytes: printing raises MemoryBudgetError once `out` would pass
// `max_bytes`.
inline constexpr std::size_t kMaxPrintedBytes = std::size_t{1} << 28;

// Appends the printed form of `a` to `out` (one walk, no stack recursion).
void print_to(std::string& out, Atom a, std::size_t max_bytes = kMaxPrintedBytes);

// The printed form of `a`.
std::string to_string(Atom a);

}  // namespace zelk_atom
