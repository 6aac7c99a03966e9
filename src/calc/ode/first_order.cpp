#include "calc/ode/first_order.hpp"

#include "atom/traverse.hpp"

namespace zelk_calc::ode::first_order {

bool contains_x(zelk_atom::Atom a, std::string_view name) {
    // Leaves are answered before they are entered; once the name is found
    // the rest of the walk looks at nothing.
    struct Search {
        std::string_view name;
        bool found = false;
        bool known(zelk_atom::Atom t, zelk_atom::traverse::Unit&) {
            if (found || t.is_num()) return true;
            if (t.is_var()) {
                found = t.name().name() == name;
                return true;
            }
            return false;
        }
        zelk_atom::traverse::Unit leave(const zelk_atom::traverse::Node<zelk_atom::traverse::Unit>&) { return {}; }
    } search{name};
    zelk_atom::traverse::post_order<zelk_atom::traverse::Unit>(a, search);
    return search.found;
}

}  // namespace zelk_calc::ode::first_order
