#pragma once
// A fresh expression store for tests, with text helpers.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "atom/atom.hpp"
#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"

namespace zelk_test {

struct Store {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms{arena};

    // The raw atom of `text` (not normalised).
    zelk_atom::Atom raw(std::string_view text) {
        auto r = zelk_parse::parser::parse(atoms, text);
        if (!r) ADD_FAILURE() << "does not parse: " << text;
        return r ? *r : atoms.num(0);
    }
    zelk_atom::Atom norm(std::string_view text) { return zelk_atom::normalize::normalize(atoms, raw(text)); }
    zelk_atom::Atom norm(zelk_atom::Atom a) { return zelk_atom::normalize::normalize(atoms, a); }
    // The printed normal form of `text`.
    std::string canon(std::string_view text) { return zelk_atom::to_string(norm(text)); }
};

}  // namespace zelk_test
