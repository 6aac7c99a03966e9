#include "calc/series.hpp"

#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/derivative.hpp"
#include "calc/rules.hpp"
#include "core/error.hpp"
#include "rewrite/simplify.hpp"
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

namespace {

// k! in signed 64-bit arithmetic; nothing once it overflows (k > 20).
std::optional<std::int64_t> factorial(std::uint64_t k) {
    std::int64_t f = 1;
    for (std::uint64_t i = 2; i <= k; ++i) {
        if (__builtin_mul_overflow(f, static_cast<std::int64_t>(i), &f)) return std::nullopt;
    }
    return f;
}

}  // namespace

Atom taylor_series(zelk_atom::AtomArena& arena, Atom f, zelk_atom::Symbol x, Atom point, std::uint64_t order) {
    ZELK_ASSERT(factorial(order).has_value(), "factorial fits in i64");
    const std::vector<zelk_rewrite::rules::Rule> rules = zelk_calc::rules::calculus_rules(arena);
    const Atom shift = arena.add({arena.var(x), arena.mul({arena.num(-1), point})});
    Atom g = f;
    std::optional<Atom> sum;
    std::int64_t fact = 1;
    for (std::uint64_t k = 0; k <= order; ++k) {
        const Atom value = substitute(arena, g, x, point);
        Atom term = value;
        if (k > 0) {
            fact *= static_cast<std::int64_t>(k);  // checked above: order! fits
            const Atom coeff = arena.mul({value, arena.pow(arena.num(fact), arena.num(-1))});
            term = arena.mul({coeff, arena.pow(shift, arena.num(static_cast<std::int64_t>(k)))});
        }
        sum = sum ? arena.add({*sum, term}) : term;
        if (k < order) g = zelk_calc::derivative::diff(arena, g, x);
    }
    return zelk_atom::normalize::normalize(arena, zelk_rewrite::simplify::simplify(arena, *sum, rules, 20));
}

}  // namespace zelk_calc::series
