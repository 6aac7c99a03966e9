#pragma once
// A private store for tensor tests, with a shorthand for calls of variables.
#include <string_view>
#include <vector>

#include "atom/atom.hpp"

struct TensorStore {
    zelk_core::arena::Arena arena{65536};
    zelk_atom::AtomArena atoms{arena};

    zelk_atom::Atom t(std::string_view name, std::initializer_list<std::string_view> idx) {
        std::vector<zelk_atom::Atom> args;
        for (auto i : idx) args.push_back(atoms.var(i));
        return atoms.fun(name, args);
    }
};
