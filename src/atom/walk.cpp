#include "atom/walk.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include "atom/traverse.hpp"

namespace zelk_atom::walk {

void collect_funs_into(Atom root, std::vector<std::pair<Symbol, Atom>>& out) {
    // What `out` held before: checked by structure (it may come from other stores).
    const std::size_t before = out.size();
    // Nodes walked in this call, by identity (atoms of one store are equal
    // exactly when identical): a shared subterm is walked once.
    boost::unordered_flat_set<Atom, AtomIdHash, AtomIdEq> walked;
    struct Finder {
        std::vector<std::pair<Symbol, Atom>>& out;
        std::size_t before;
        boost::unordered_flat_set<Atom, AtomIdHash, AtomIdEq>& walked;

        bool known(Atom a, traverse::Unit&) { return a.is_num() || a.is_var() || walked.contains(a); }
        traverse::Unit leave(const traverse::Node<traverse::Unit>& n) {
            Atom f = n.atom;
            walked.insert(f);
            if (!f.is_fun()) return {};
            for (std::size_t i = 0; i < before; ++i)
                if (out[i].second.hash() == f.hash() && out[i].second == f) return {};
            out.emplace_back(f.name(), f);
            return {};
        }
    };
    traverse::post_order<traverse::Unit>(root, Finder{out, before, walked});
}

}  // namespace zelk_atom::walk
