#pragma once
// A tensor: a named list of index slots, each a label with its position,
// and a slot symmetry; and the contraction of two tensors.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_atom::tensor {

enum class Position : std::uint8_t { Upper = 0, Lower = 1 };
enum class TensorSymmetry : std::uint8_t { None = 0, Symmetric = 1, Antisymmetric = 2 };

const char* position_text(Position p);        // "upper", "lower"
const char* symmetry_text(TensorSymmetry s);  // "none", "symmetric", "antisymmetric"

struct Tensor {
    std::vector<std::pair<Atom, Position>> slots;  // labels live in the owner's store
    std::string name;
    TensorSymmetry symmetry = TensorSymmetry::None;

    // name(label, label, ...); positions are not part of the atom.
    Atom to_atom(AtomArena& arena) const;
};

struct ContractResult {
    // Either the tensors of a product, or the printed form of a full contraction.
    std::variant<std::vector<Tensor>, std::string> value;
    bool is_scalar() const { return value.index() == 1; }
};

// Contracts each slot of a with the first unused slot of b of equal label
// text and opposite position. Labels of the result are interned in `arena`.
ContractResult contract(const Tensor& a, const Tensor& b, AtomArena& arena);

}  // namespace zelk_atom::tensor
