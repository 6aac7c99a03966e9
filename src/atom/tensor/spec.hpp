#pragma once
// Slot symmetries of tensors and the registry of tensor names the
// canonicaliser reads them from.
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "atom/symbol.hpp"

namespace zelk_atom::tensor::spec {

// The text forms cover slots 0 to 63.
inline constexpr std::uint32_t kSpecSlots = 64;

struct SymmetrySpec {
    std::vector<std::vector<std::uint32_t>> symmetric;      // freely permutable groups
    std::vector<std::vector<std::uint32_t>> antisymmetric;  // antisymmetric groups
    std::optional<std::vector<std::uint32_t>> hidden;       // further slots whose position is hidden

    // In a symmetric group or among `hidden`; antisymmetric groups count as ordered.
    bool is_slot_hidden(std::size_t slot) const;
};

// "symmetric" and "antisymmetric", compared exactly; any other text is no symmetry.
SymmetrySpec parse_symmetry_spec(std::string_view text);

class TensorRegistry {
public:
    // Inserts or replaces.
    void register_tensor(Symbol name, SymmetrySpec spec) { map_.insert_or_assign(name, std::move(spec)); }
    const SymmetrySpec* find(Symbol name) const {
        auto it = map_.find(name);
        return it == map_.end() ? nullptr : &it->second;
    }
    bool empty() const { return map_.empty(); }

private:
    boost::unordered_flat_map<Symbol, SymmetrySpec, SymbolHash> map_;
};

}  // namespace zelk_atom::tensor::spec
