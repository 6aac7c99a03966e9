#pragma once
// Distribution of products over sums and of small integer powers of sums
// (exponents 2 to 8). Results are raw atoms: sums stay nested, products are
// neither flattened nor sorted, like terms are not combined.
#include <cstdint>
#include <optional>

#include "atom/atom.hpp"

namespace zelk_calc::expand {

// Charges above this many terms make a bounded expansion give up.
inline constexpr std::uint64_t kTermBudget = 64;

// Expands `a`, charging `budget` for every expanded power (t^n for a sum of
// t terms) and every distribution (the terms of the distributed sum).
// Nothing once the counter passes kTermBudget; the counter keeps the charges
// made either way. Function arguments are never expanded.
std::optional<zelk_atom::Atom> expand_rec(zelk_atom::AtomArena& arena, zelk_atom::Atom a,
                                          std::uint64_t& budget);

// expand_rec with a fresh counter; nothing when the budget ran out or the
// expansion changed nothing.
std::optional<zelk_atom::Atom> expand_bounded(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

// The same distribution without a budget.
zelk_atom::Atom expand_unbounded(zelk_atom::AtomArena& arena, zelk_atom::Atom a);

}  // namespace zelk_calc::expand
