#include "calc/integral/kernel_subst.hpp"

#include "atom/traverse.hpp"

namespace zelk_calc::integral::kernel_subst {

namespace traverse = zelk_atom::traverse;

bool is_rational_form(zelk_atom::Atom e, std::string_view v) {
    struct Search {
        std::string_view v;
        bool bad = false;
        // Stops at the first offending node; exponents are numbers, so
        // walking them finds nothing.
        bool known(zelk_atom::Atom a, traverse::Unit&) {
            if (bad) return true;
            if (a.is_fun() || (a.is_var() && a.name().name() == v) || (a.is_pow() && !a.exp().is_num())) {
                bad = true;
                return true;
            }
            return a.is_num() || a.is_var();
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } search{v};
    traverse::post_order<traverse::Unit>(e, search);
    return !search.bad;
}

}  // namespace zelk_calc::integral::kernel_subst
