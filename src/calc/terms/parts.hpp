#pragma once
// The terms of a sum and the factors of a product, as views of the atom's
// children (one level: nested sums and products are not opened; the atom
// must outlive the view, so temporaries are refused), and the raw sums,
// products, negations and reciprocals built from them (no normal form).
#include <span>
#include <vector>

#include "atom/atom.hpp"
#include "atom/normalize.hpp"

namespace zelk_calc::terms {

// The terms of a sum, or e alone.
inline std::span<const zelk_atom::Atom> terms_of(const zelk_atom::Atom& e) {
    return e.is_add() ? e.args() : std::span<const zelk_atom::Atom>(&e, 1);
}
// The factors of a product, or e alone.
inline std::span<const zelk_atom::Atom> factors_of(const zelk_atom::Atom& e) {
    return e.is_mul() ? e.args() : std::span<const zelk_atom::Atom>(&e, 1);
}
std::span<const zelk_atom::Atom> terms_of(zelk_atom::Atom&&) = delete;
std::span<const zelk_atom::Atom> factors_of(zelk_atom::Atom&&) = delete;

// The factors of a product with nested products opened, left to right; else
// e alone.
inline std::vector<zelk_atom::Atom> flat_factors(zelk_atom::Atom e) {
    std::vector<zelk_atom::Atom> out;
    zelk_atom::normalize::collect_mul(std::span<const zelk_atom::Atom>(&e, 1), out);
    return out;
}

// 0, the one term, or their raw sum.
inline zelk_atom::Atom sum_of(zelk_atom::AtomArena& arena, std::span<const zelk_atom::Atom> terms) {
    if (terms.empty()) return arena.num(0);
    if (terms.size() == 1) return terms[0];
    return arena.add(terms);
}
// 1, the one factor, or their raw product.
inline zelk_atom::Atom product_of(zelk_atom::AtomArena& arena, std::span<const zelk_atom::Atom> factors) {
    if (factors.empty()) return arena.num(1);
    if (factors.size() == 1) return factors[0];
    return arena.mul(factors);
}
// -1*a and a^-1, raw.
inline zelk_atom::Atom neg(zelk_atom::AtomArena& arena, zelk_atom::Atom a) { return arena.mul({arena.num(-1), a}); }
inline zelk_atom::Atom recip(zelk_atom::AtomArena& arena, zelk_atom::Atom a) {
    return arena.pow(a, arena.num(-1));
}

}  // namespace zelk_calc::terms
