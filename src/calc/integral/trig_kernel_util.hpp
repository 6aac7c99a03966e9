#pragma once
// Small pieces shared by the trigonometric stages (kernel, tangent-secant
// family, product-to-sum prepass, reduction): the normal form, the
// factors of a product with its powers of products opened, and checked
// 64-bit arithmetic.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "atom/atom.hpp"
#include "atom/normalize.hpp"
#include "calc/integral/helpers.hpp"

namespace zelk_calc::integral::trig_util {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

using zelk_atom::normalize::normalize;

// The factors of f, where a factor (p1*p2*...)^k with an integer k counts
// as the factors p1^k, p2^k, ... (normalised): the normal form keeps a
// reciprocal product such as 1/(sin(x)*(2 + sin(x))) in one power.
inline std::vector<Atom> split_factors(AtomArena& arena, Atom f) {
    std::vector<Atom> out;
    for (Atom factor : factors_of(f)) {
        if (factor.is_pow() && factor.base().is_mul() && factor.exp().is_num()) {
            for (Atom p : factor.base().args()) out.push_back(normalize(arena, arena.pow(p, factor.exp())));
        } else {
            out.push_back(factor);
        }
    }
    return out;
}

// 1/a: 1 for 1, the exact fraction of another number, else a^-1 raw.
inline Atom reciprocal(AtomArena& arena, Atom a) {
    if (a.is_num(1)) return a;
    if (a.is_num() && a.num() != 0 && a.num() != std::numeric_limits<std::int64_t>::min())
        return rat_atom(arena, 1, a.num());
    return arena.pow(a, arena.num(-1));
}

}  // namespace zelk_calc::integral::trig_util
