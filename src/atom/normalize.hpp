#pragma once
// The normal form: flat, sorted sums and products, integer constants folded
// within the signed 64-bit range, integer powers evaluated, no trivial units.
// A light canonicaliser: like terms are not collected, nothing is expanded.
#include <span>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_atom::normalize {

// The normal form of `a` (an atom of `arena`), built in the same store.
// Numbers and variables come back unchanged; never fails. Normalising a
// normal form returns it unchanged (the same atom).
Atom normalize(AtomArena& arena, Atom a);

// Appends `atoms` in order, replacing each sum by its own terms, at any depth.
void collect_add(std::span<const Atom> atoms, std::vector<Atom>& out);
// The same for products.
void collect_mul(std::span<const Atom> atoms, std::vector<Atom>& out);

// Combines the run of numbers at the front of the sorted `list` into one
// number when their exact sum (is_sum) or product lies in the signed 64-bit
// range; otherwise leaves the list unchanged.
void merge_numbers(AtomArena& arena, std::vector<Atom>& list, bool is_sum);

}  // namespace zelk_atom::normalize
