#pragma once
// Fresh names for the dummy indices of a tensor expression: atoms that occur
// exactly twice as function arguments, numbered in first-occurrence order
// (depth first, left to right).
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_atom::tensor::dummy {

// Function-argument occurrences, in first-occurrence order. Arguments are
// counted whole and not looked into.
struct Counts {
    boost::unordered_flat_map<Atom, std::size_t, AtomHash> index;
    std::vector<std::pair<Atom, std::size_t>> entries;
};
void collect_counts(Atom a, Counts& counts);

using Renaming = boost::unordered_flat_map<Atom, Atom, AtomHash>;

// `a` with its variables replaced by their images (arguments included).
Atom rename_in_expr(AtomArena& arena, Atom a, const Renaming& map);

// Dummies renamed d0, d1, ..., skipping names the expression uses otherwise.
Atom refresh(AtomArena& arena, Atom a);

}  // namespace zelk_atom::tensor::dummy
