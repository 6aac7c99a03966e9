#pragma once
// One bottom-up rebuild of an expression: children first, each rebuilt node
// (raw, interned) handed to a node function whose result replaces it and is
// not visited again. Substitution and every simplification pass use it; it
// walks with atom/traverse.hpp, so depth costs no C stack.
#include <cstdint>
#include <span>
#include <utility>

#include "core/small_vector.hpp"
#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/atom.hpp"
#include "atom/traverse.hpp"

namespace zelk_rewrite::transformer {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

// Runs passes with one node function. The function must depend only on the
// node it is given (as rule application and substitution do): each distinct
// node is then transformed once and its result reused, within a pass and
// across passes of the same Transformer, which gives the same atoms as
// visiting every occurrence.
template <class NodeFn>
class Transformer {
public:
    // `passes_follow`: more passes will run over the results, so fixed points
    // are worth recording.
    Transformer(AtomArena& arena, NodeFn fn, bool passes_follow = true)
        : arena_(arena), fn_(std::move(fn)), passes_follow_(passes_follow) {}

    // One bottom-up pass over `a`.
    Atom pass(Atom a) { return zelk_atom::traverse::post_order<Entry>(a, *this).result; }

    // The walk's hooks (see atom/traverse.hpp).
    struct Entry {
        Atom result;
        // The result is known to come back unchanged from a pass. A full word:
        // entries are copied whole, and a padded one stalls those copies.
        std::uint64_t fixed = 0;
    };

    // The walk's visitor: a node already transformed is answered from the memo.
    bool known(Atom a, Entry& out) {
        auto it = memo_.find(a.id());
        if (it == memo_.end()) return false;
        out = it->second;
        return true;
    }

    Entry leave(const zelk_atom::traverse::Node<Entry>& n) {
        const Atom a = n.atom;
        Atom node = a;
        bool children_fixed = true, changed = false;
        std::span<const Atom> kids = a.args();
        for (std::size_t i = 0; i < kids.size(); ++i) {
            changed |= !n.kids[i].result.same(kids[i]);
            children_fixed &= n.kids[i].fixed;
        }
        if (changed) {
            boost::container::small_vector<Atom, 8> out;
            out.reserve(kids.size());
            for (const Entry& e : n.kids) out.push_back(e.result);
            node = zelk_atom::traverse::rebuild(arena_, a, std::span<const Atom>(out.data(), out.size()));
        }
        Atom result = fn_(node);
        // A node the function leaves alone over children that a pass leaves
        // alone is itself left alone by the next pass: remembering that lets
        // later passes stop at it.
        bool fixed = passes_follow_ && children_fixed && result.same(node);
        if (passes_follow_ && !result.same(node)) {
            // A rewritten node is often one already known (x + 0 gives x).
            auto it = memo_.find(result.id());
            fixed = it != memo_.end() && it->second.fixed && it->second.result.same(result);
        }
        memo_.emplace(a.id(), Entry{result, fixed});
        if (fixed && !node.same(a)) memo_.emplace(node.id(), Entry{node, true});
        return Entry{result, fixed};
    }

private:
    AtomArena& arena_;
    NodeFn fn_;
    bool passes_follow_;
    boost::unordered_flat_map<const zelk_atom::AtomNode*, Entry> memo_;
};

// One bottom-up pass of `fn` over `a`; the result is raw.
template <class NodeFn>
Atom recurse(AtomArena& arena, Atom a, NodeFn fn) {
    Transformer<NodeFn> t(arena, std::move(fn), /*passes_follow=*/false);
    return t.pass(a);
}

}  // namespace zelk_rewrite::transformer
