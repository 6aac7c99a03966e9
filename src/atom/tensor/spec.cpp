/*
 * Parses the two text forms of a slot symmetry into one group covering slots 0 to kSpecSlots - 1,
 * and tells whether a slot is hidden by a symmetric group or by the hidden list.
 */
#include "atom/tensor/spec.hpp"

#include <algorithm>

namespace zelk_atom::tensor::spec {

bool SymmetrySpec::is_slot_hidden(std::size_t slot) const {
    for (const auto& group : symmetric)
        if (std::find(group.begin(), group.end(), slot) != group.end()) return true;
    return hidden && std::find(hidden->begin(), hidden->end(), slot) != hidden->end();
}

SymmetrySpec parse_symmetry_spec(std::string_view text) {
    SymmetrySpec spec;
    std::vector<std::uint32_t> all(kSpecSlots);
    for (std::uint32_t i = 0; i < kSpecSlots; ++i) all[i] = i;
    // Both checks run; any other text leaves the spec empty.
    if (text == "symmetric") spec.symmetric.push_back(all);
    if (text == "antisymmetric") spec.antisymmetric.push_back(all);
    return spec;
}

}  // namespace zelk_atom::tensor::spec
