#include "calc/ode/first_order.hpp"

#include <vector>

namespace zelk_calc::ode::first_order {

bool contains_x(zelk_atom::Atom a, std::string_view name) {
    // Explicit stack: raw sums and products may nest arbitrarily deep.
    std::vector<zelk_atom::Atom> stack{a};
    while (!stack.empty()) {
        zelk_atom::Atom t = stack.back();
        stack.pop_back();
        if (t.is_var()) {
            if (t.name().name() == name) return true;
        } else if (!t.is_num()) {
            for (zelk_atom::Atom c : t.args()) stack.push_back(c);
        }
    }
    return false;
}

}  // namespace zelk_calc::ode::first_order
