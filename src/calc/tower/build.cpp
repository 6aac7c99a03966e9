/*
 * Derives tower elements and polynomials by the chain rule through the generators' stored
 * derivatives, and tests atoms for fitting a tower. tower_diff sums the partial derivatives, each
 * scaled by its generator's deriv, and tower_diff_kpoly applies it to every coefficient before
 * adding the dP/dt part. The atom tests all rest on converting with no variables, so any symbol or
 * function makes an atom non-constant.
 */
#include "calc/tower/build.hpp"

#include <algorithm>

#include "atom/traverse.hpp"
#include "calc/terms/vars.hpp"
#include "calc/tower/convert.hpp"

namespace zelk_calc::tower::build {

namespace traverse = zelk_atom::traverse;

KElem tower_diff(const KElem& u, std::span<const GenInfo> gens, std::size_t m) {
    // Variable 0 is x with x' = 1, so its partial derivative enters unscaled; generator i is
    // variable i, and its derivative is gens[i - 1].
    KElem acc = u.partial_deriv(0);
    for (std::size_t i = 1; i <= m; ++i) {
        const KElem p = u.partial_deriv(i);
        const KElem& d = gens[i - 1].deriv;
        // A zero factor is skipped, which saves the add and its charged polynomial products.
        if (p.is_zero() || d.is_zero()) continue;
        acc = acc.add(p.mul(d));
    }
    return acc;
}

namespace {

bool free_of(const KElem& k, std::size_t v) {
    auto none = [v](const auto& p) {
        return std::all_of(p.terms().begin(), p.terms().end(), [v](const auto& t) { return t.first[v] == 0; });
    };
    return none(k.num) && none(k.den);
}

}  // namespace

KPoly tower_diff_kpoly(const KPoly& p, std::span<const GenInfo> gens, std::size_t m, const KElem& dt) {
    KPoly c{{}, p.var, p.nvars};
    c.coeffs.reserve(p.len());
    for (const KElem& a : p.coeffs) c.coeffs.push_back(tower_diff(a, gens, m));
    KPoly dp = p.derivative_dt();
    // Over t = exp(u), Dt = t*u': the factor t raises the power instead of
    // entering the coefficients, which must stay free of t for the
    // coefficient-wise derivative above to be right.
    if (!dp.is_zero() && !dt.is_zero() && p.var < dt.nvars()) {
        // eta = Dt/t. Example p = t^2: dp = [0, 2], times eta gives [0, 2*eta], and the inserted
        // zero makes [0, 0, 2*eta], that is 2*eta*t^2. The p.var < nvars test keeps KElem::var in
        // range.
        if (std::optional<KElem> eta = dt.div(KElem::var(p.var, dt.nvars())); eta && free_of(*eta, p.var)) {
            KPoly shifted = dp.mul_kelem(*eta);
            // A zero product stays empty instead of gaining a lone zero coefficient.
            if (!shifted.is_zero()) shifted.coeffs.insert(shifted.coeffs.begin(), KElem::zero(p.nvars));
            return c.add(shifted);
        }
    }
    return c.add(dp.mul_kelem(dt));
}

bool is_rational_constant(Atom a) { return convert::atom_to_rational_extended(a, {}, 0).has_value(); }

bool only_integer_powers(Atom a) {
    traverse::Memo<bool> memo;
    return traverse::fold<bool>(
        a,
        [](const traverse::Node<bool>& n) {
            for (bool k : n.kids) {
                if (!k) return false;
            }
            const Atom x = n.atom;
            // Numeric exponents pass unchecked; only a symbolic exponent must reduce, with its
            // base, to rational constants.
            if (x.is_pow() && !x.exp().is_num()) return is_rational_constant(x.base()) && is_rational_constant(x.exp());
            return true;
        },
        &memo);
}

bool contains_var(Atom a) { return zelk_calc::terms::contains_symbol(a, zelk_atom::Symbol::intern("I")); }

std::optional<Atom> strip_const_factor(Atom a) {
    if (!a.is_mul() || a.args().size() != 2) return std::nullopt;
    if (is_rational_constant(a.args()[0])) return a.args()[1];
    if (is_rational_constant(a.args()[1])) return a.args()[0];
    return std::nullopt;
}

}  // namespace zelk_calc::tower::build
