#pragma once
// The canonical form of one tensor product term: factor order, slot order of
// symmetric tensors and dummy names chosen by canonical labelling of the
// term's coloured graph, so that every reordering of factors and renaming of
// dummies gives one text. Antisymmetric slots count as ordered; no sign.
#include <boost/unordered/unordered_flat_map.hpp>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "atom/atom.hpp"
#include "atom/tensor/graph.hpp"
#include "atom/tensor/spec.hpp"

namespace zelk_atom::tensor::canon {

struct CanonContext {
    spec::TensorRegistry registry;
    // Index name to group number; absent names are in group 0.
    boost::unordered_flat_map<Symbol, std::uint64_t, SymbolHash> index_groups;
};

struct CanonTerm {
    std::vector<Atom> free;
    std::vector<Atom> dummies;
    Atom term;
};

class TensorCanonError {
public:
    enum class Kind : std::uint8_t {
        ContractedMoreThanOnce,
        BadContraction,  // reserved
        NotATensor,
        InconsistentOpenIndices,
        UnsupportedPower,
    };
    explicit TensorCanonError(Kind kind, Symbol symbol = Symbol()) : kind_(kind), symbol_(symbol) {}
    Kind kind() const { return kind_; }
    Symbol symbol() const { return symbol_; }
    // E.g. NotATensor(Symbol("R")).
    std::string debug() const;
    bool operator==(const TensorCanonError&) const = default;

private:
    Kind kind_;
    Symbol symbol_;
};

using CanonResult = std::variant<CanonTerm, TensorCanonError>;

// SipHash-1-3 with the zero key over the UTF-8 bytes and one 0xFF byte.
std::uint64_t hash(std::string_view text);

struct TgNode {
    enum class Kind : std::uint8_t { Head, Slot, Scalar };
    Kind kind;
    std::uint64_t value;
    auto operator<=>(const TgNode&) const = default;
};

struct TgEdge {
    enum class Kind : std::uint8_t { HeadToSlot, Contraction };
    Kind kind;
    std::uint32_t position = 0;  // HeadToSlot
    bool ordered = false;        // HeadToSlot
    std::uint64_t group = 0;     // Contraction
    auto operator<=>(const TgEdge&) const = default;
};

using TermGraph = graph::Graph<TgNode, TgEdge>;

// The operands of `a` when it is a sum (kind Add) or product (kind Mul),
// nested nodes of that kind flattened in order; else `a` alone.
std::vector<Atom> flatten(Atom a, Kind kind);
inline std::vector<Atom> factors_of(Atom term) { return flatten(term, Kind::Mul); }
inline std::vector<Atom> terms_of(Atom sum) { return flatten(sum, Kind::Add); }

// The canonical form of `term`, new atoms interned in `arena`.
CanonResult canonicalize_single_term(AtomArena& arena, Atom term, const CanonContext& context);

}  // namespace zelk_atom::tensor::canon
