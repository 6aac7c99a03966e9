#pragma once
// Young projectors on the slots of one tensor call: row symmetrisation, then
// column antisymmetrisation, expanded into a sum of permuted calls.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_atom::tensor::young {

using SlotMap = std::vector<std::uint32_t>;
using SignedMap = std::pair<SlotMap, int>;

// Identity of length n with map[boxes[i]] = arrangement[i].
SlotMap build_map(const std::vector<std::uint32_t>& boxes, const std::vector<std::uint32_t>& arrangement,
                  std::size_t n);

// All k! rearrangements of the boxes (Heap's order), with alternating signs.
std::vector<SignedMap> box_permutations(const std::vector<std::uint32_t>& boxes, std::size_t n);

inline constexpr std::uint64_t kMaxTerms = 100000;

// The number of terms of the projector: product of the row and column
// factorials (0 with an empty row); nothing when above kMaxTerms.
std::optional<std::uint64_t> term_count(const std::vector<std::uint64_t>& tableau);

// The projected call; `call` has as many arguments as the tableau's sum.
// Throws UserError when the projector would have more than kMaxTerms terms.
Atom apply_projector(AtomArena& arena, Atom call, const std::vector<std::uint64_t>& tableau);

}  // namespace zelk_atom::tensor::young
