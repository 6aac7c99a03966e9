#include "atom/walk.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

namespace zelk_atom::walk {

void collect_funs_into(Atom root, std::vector<std::pair<Symbol, Atom>>& out) {
    // What `out` held before: checked by structure (it may come from other stores).
    const std::size_t before = out.size();
    // Found in this call: checked by identity first, structure as fallback
    // (atoms of one store are equal exactly when identical).
    boost::unordered_flat_set<Atom, AtomIdHash, AtomIdEq> seen;

    auto already = [&](Atom f) {
        if (seen.contains(f)) return true;
        for (std::size_t i = 0; i < before; ++i)
            if (out[i].second.hash() == f.hash() && out[i].second == f) return true;
        return false;
    };

    // Post-order walk on an explicit stack: (atom, children visited?).
    std::vector<std::pair<Atom, bool>> stack;
    stack.emplace_back(root, false);
    while (!stack.empty()) {
        auto [a, done] = stack.back();
        stack.pop_back();
        if (a.is_num() || a.is_var()) continue;
        if (done) {
            if (!already(a)) {
                seen.insert(a);
                out.emplace_back(a.name(), a);
            }
            continue;
        }
        if (a.is_fun()) stack.emplace_back(a, true);
        auto list = a.args();
        for (std::size_t i = list.size(); i-- > 0;) stack.emplace_back(list[i], false);
    }
}

std::vector<Atom> left_spine(Atom a) {
    std::vector<Atom> spine{a};
    if (!(a.is_add() || a.is_mul())) return spine;
    Kind k = a.kind();
    while (!a.args().empty() && a.args()[0].kind() == k) {
        a = a.args()[0];
        spine.push_back(a);
    }
    return spine;
}

Atom spine_bottom(Atom a) {
    if (!(a.is_add() || a.is_mul())) return a;
    Kind k = a.kind();
    while (!a.args().empty() && a.args()[0].kind() == k) a = a.args()[0];
    return a;
}

}  // namespace zelk_atom::walk
