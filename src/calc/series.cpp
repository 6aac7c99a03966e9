#include "calc/series.hpp"

#include "rewrite/transformer.hpp"

namespace zelk_calc::series {

using zelk_atom::Atom;

Atom substitute(zelk_atom::AtomArena& arena, Atom a, zelk_atom::Symbol var, Atom replacement) {
    return zelk_rewrite::transformer::recurse(arena, a, [var, replacement](Atom node) {
        return node.is_var() && node.name() == var ? replacement : node;
    });
}

Atom substitute(zelk_atom::AtomArena& arena, Atom a, std::string_view var, Atom replacement) {
    return substitute(arena, a, zelk_atom::Symbol::intern(var), replacement);
}

}  // namespace zelk_calc::series
