#pragma once
// One bottom-up rebuild of an expression: children first, each rebuilt node
// (raw, interned) handed to a node function whose result replaces it and is
// not visited again. Substitution and every simplification pass use it.
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/atom.hpp"
#include "atom/walk.hpp"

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
    Atom pass(Atom a) { return visit(a).result; }

private:
    struct Entry {
        Atom result;
        bool fixed;  // the result is known to come back unchanged from a pass
    };

    Entry visit(Atom a) {
        if (auto it = memo_.find(a.id()); it != memo_.end()) return it->second;
        // Raw chains a + b + c + ... nest to the left without bound: walk
        // their spine bottom first so the recursion stays shallow.
        if ((a.is_add() || a.is_mul()) && !a.args().empty() && a.args()[0].kind() == a.kind()) {
            std::vector<Atom> spine = zelk_atom::walk::left_spine(a);
            for (auto it = spine.rbegin(); it != spine.rend(); ++it)
                if (!memo_.contains(it->id())) rebuild(*it);
            return memo_.find(a.id())->second;
        }
        return rebuild(a);
    }

    Entry rebuild(Atom a) {
        Atom node = a;
        bool children_fixed = true;
        switch (a.kind()) {
            case zelk_atom::Kind::Num:
            case zelk_atom::Kind::Var:
                break;
            case zelk_atom::Kind::Pow: {
                Entry b = visit(a.base());
                Entry e = visit(a.exp());
                children_fixed = b.fixed && e.fixed;
                if (!b.result.same(a.base()) || !e.result.same(a.exp())) node = arena_.pow(b.result, e.result);
                break;
            }
            default: {
                std::span<const Atom> kids = a.args();
                boost::container::small_vector<Atom, 8> out;
                out.reserve(kids.size());
                bool changed = false;
                for (Atom c : kids) {
                    Entry r = visit(c);
                    changed |= !r.result.same(c);
                    children_fixed &= r.fixed;
                    out.push_back(r.result);
                }
                if (changed) {
                    std::span<const Atom> list(out.data(), out.size());
                    node = a.is_fun()   ? arena_.fun(a.name(), list)
                           : a.is_add() ? arena_.add(list)
                                        : arena_.mul(list);
                }
                break;
            }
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
