#pragma once
// Owned trees of double-precision nodes: the numeric copy of an expression,
// folded and scanned before compilation.
//
// A tree keeps its nodes in one list in post-order (children before their
// parent, the root last), so folding and scanning are loops over the list and
// the walk in `walk` keeps its stack on the heap: no depth costs C stack.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_eval {

class EvalTree {
public:
    enum class Kind : std::uint8_t { Const, Var, Fun, Add, Mul, Pow };

    struct Node {
        Kind kind;
        double value = 0.0;               // Const
        std::string name;                 // Var, Fun (case kept)
        std::vector<std::uint32_t> kids;  // Fun: arguments; Add, Mul: children; Pow: base, exponent
    };

    static EvalTree constant(double v);
    static EvalTree var(std::string name);
    static EvalTree fun(std::string name, std::vector<EvalTree> args);
    static EvalTree add(std::vector<EvalTree> terms);
    static EvalTree mul(std::vector<EvalTree> factors);
    static EvalTree pow(EvalTree base, EvalTree exponent);

    // The raw atom node by node: no normalisation, reordering or simplification.
    static EvalTree from_atom(zelk_atom::Atom root);

    // Constant subtrees folded to one constant each; this tree is unchanged.
    EvalTree fold_constants() const;

    std::uint32_t root() const { return static_cast<std::uint32_t>(nodes_.size() - 1); }
    const Node& node(std::uint32_t i) const { return nodes_[i]; }
    const Node& top() const { return nodes_.back(); }
    std::size_t size() const { return nodes_.size(); }

    // A readable form for tests: Add(Var(x), Const(3)), Fun(f, [Const(2)]).
    std::string debug() const;

    // Depth-first from the root. The visitor has
    //     bool enter(std::uint32_t i);                   // false ends the walk
    //     bool between(std::uint32_t i, std::size_t k);  // false skips child k
    //     bool leave(std::uint32_t i);                   // false ends the walk
    // and walk returns false when the visitor ended it.
    template <class V>
    bool walk(V& v) const;

private:
    // Appends `t`'s nodes; returns the index of its root here.
    std::uint32_t append(EvalTree&& t);
    std::uint32_t push(Node n) {
        nodes_.push_back(std::move(n));
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    static EvalTree with_kids(Kind kind, std::string name, std::vector<EvalTree> kids);

    std::vector<Node> nodes_;
};

// Adds every variable name of `tree` to `names` and every constant node to `count`.
void scan_tree(const EvalTree& tree, std::set<std::string>& names, std::size_t& count);

template <class V>
bool EvalTree::walk(V& v) const {
    struct Frame {
        std::uint32_t node;
        std::uint32_t next;
    };
    std::vector<Frame> stack;
    if (!v.enter(root())) return false;
    stack.push_back({root(), 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Node& n = nodes_[f.node];
        if (f.next < n.kids.size()) {
            const std::uint32_t k = f.next++;
            const std::uint32_t parent = f.node;
            if (!v.between(parent, k)) continue;
            const std::uint32_t child = n.kids[k];
            if (!v.enter(child)) return false;
            stack.push_back({child, 0});  // f is not used after this
            continue;
        }
        const std::uint32_t done = f.node;
        stack.pop_back();
        if (!v.leave(done)) return false;
    }
    return true;
}

}  // namespace zelk_eval
