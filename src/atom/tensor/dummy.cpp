/*
 * Renames the dummy indices of a tensor expression. collect_counts tallies every function argument
 * in first-occurrence order, refresh picks the arguments counted exactly twice and names them d0,
 * d1, ... avoiding names already in use, and rename_in_expr rebuilds the expression with those
 * variables replaced.
 */
#include "atom/tensor/dummy.hpp"

#include <boost/unordered/unordered_flat_set.hpp>
#include <string>

#include "atom/traverse.hpp"

namespace zelk_atom::tensor::dummy {

void collect_counts(Atom a, Counts& counts) {
    struct Visitor {
        Counts& counts;
        // Calls are not descended into: their arguments count whole.
        bool known(Atom x, traverse::Unit&) {
            if (!x.is_fun()) return false;
            for (Atom arg : x.args()) {
                auto [it, fresh] = counts.index.try_emplace(arg, counts.entries.size());
                if (fresh) counts.entries.emplace_back(arg, 0);
                ++counts.entries[it->second].second;
            }
            return true;
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    };
    traverse::post_order<traverse::Unit>(a, Visitor{counts});
}

Atom rename_in_expr(AtomArena& arena, Atom a, const Renaming& map) {
    // Bottom-up: a variable becomes its image or stays itself, and any other node is rebuilt from
    // its already renamed children.
    return traverse::fold<Atom>(a, [&](const traverse::Node<Atom>& n) {
        if (n.atom.is_var()) {
            auto it = map.find(n.atom);
            return it == map.end() ? n.atom : it->second;
        }
        return traverse::rebuild(arena, n.atom, n.kids);
    });
}

Atom refresh(AtomArena& arena, Atom a) {
    Counts counts;
    collect_counts(a, counts);
    boost::unordered_flat_set<std::string> taken;
    traverse::fold<traverse::Unit>(a, [&](const traverse::Node<traverse::Unit>& n) {
        if (n.atom.is_var()) taken.insert(std::string(n.atom.name().name()));
        return traverse::Unit{};
    });
    // Contracted variables release their names, which the new dummies may reuse.
    for (const auto& [atom, count] : counts.entries)
        if (count == 2 && atom.is_var()) taken.erase(std::string(atom.name().name()));
    Renaming map;
    // One counter runs over all dummies; a dummy that is not a variable still uses up a number
    // without being renamed. E.g. with d0 taken, two dummies get d1 and d2.
    std::size_t k = 0;
    for (const auto& [atom, count] : counts.entries) {
        if (count != 2) continue;
        std::string name = "d" + std::to_string(k);
        while (taken.contains(name)) name = "d" + std::to_string(++k);
        ++k;
        if (atom.is_var()) map.emplace(atom, arena.var(name));
    }
    return rename_in_expr(arena, a, map);
}

}  // namespace zelk_atom::tensor::dummy
