#include "calc/terms/vars.hpp"

#include "atom/traverse.hpp"

namespace zelk_calc::terms {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Atom;

bool contains_x(Atom a, std::string_view name) {
    // Leaves are answered before they are entered; once the name is found
    // the rest of the walk looks at nothing.
    struct Search {
        std::string_view name;
        bool found = false;
        bool known(Atom t, traverse::Unit&) {
            if (found || t.is_num()) return true;
            if (t.is_var()) {
                found = t.name().name() == name;
                return true;
            }
            return false;
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } search{name};
    traverse::post_order<traverse::Unit>(a, search);
    return search.found;
}

}  // namespace zelk_calc::terms
