/*
 * Gives the text forms of positions and symmetries, turns a tensor into a function atom of its
 * labels, and contracts two tensors. contract first re-interns both tensors' labels in one arena,
 * so labels of equal text become the same atom. It then pairs each slot of the first tensor with
 * the first unused slot of the second that has that label and the opposite position. The result is
 * both tensors unchanged when nothing pairs, or one tensor of the unpaired slots, or the printed
 * product when every slot pairs.
 */
#include "atom/tensor/tensor.hpp"

#include "atom/print.hpp"

namespace zelk_atom::tensor {

const char* position_text(Position p) { return p == Position::Upper ? "upper" : "lower"; }

const char* symmetry_text(TensorSymmetry s) {
    switch (s) {
        case TensorSymmetry::None: return "none";
        case TensorSymmetry::Symmetric: return "symmetric";
        case TensorSymmetry::Antisymmetric: return "antisymmetric";
    }
    return "none";
}

Atom Tensor::to_atom(AtomArena& arena) const {
    std::vector<Atom> args;
    args.reserve(slots.size());
    for (const auto& s : slots) args.push_back(s.first);
    return arena.fun(name, args);
}

ContractResult contract(const Tensor& a, const Tensor& b, AtomArena& arena) {
    // One store, labels by their text: the two tensors' labels compare.
    auto rebuild = [&](const Tensor& t) {
        Tensor out{{}, t.name, t.symmetry};
        for (const auto& [label, pos] : t.slots) out.slots.emplace_back(arena.var(to_string(label)), pos);
        return out;
    };
    const Tensor x = rebuild(a), y = rebuild(b);
    std::vector<bool> used_x(x.slots.size(), false), used_y(y.slots.size(), false);
    bool contracted = false;
    for (std::size_t i = 0; i < x.slots.size(); ++i) {
        for (std::size_t j = 0; j < y.slots.size(); ++j) {
            // A slot of y that is already paired is skipped, so a label repeated in x pairs with
            // successive matching slots of y.
            if (used_y[j] || !x.slots[i].first.same(y.slots[j].first) || x.slots[i].second == y.slots[j].second)
                continue;
            used_x[i] = used_y[j] = true;
            contracted = true;
            break;
        }
    }
    if (!contracted) return {std::vector<Tensor>{x, y}};
    Tensor rest{{}, a.name + "_contract_" + b.name, TensorSymmetry::None};
    for (std::size_t i = 0; i < x.slots.size(); ++i)
        if (!used_x[i]) rest.slots.push_back(x.slots[i]);
    for (std::size_t j = 0; j < y.slots.size(); ++j)
        if (!used_y[j]) rest.slots.push_back(y.slots[j]);
    // For example, T(i upper) with U(i lower) leaves no slot, so the printed product is returned
    // instead of a tensor.
    if (!rest.slots.empty()) return {std::vector<Tensor>{rest}};
    return {to_string(arena.mul({x.to_atom(arena), y.to_atom(arena)}))};
}

}  // namespace zelk_atom::tensor
