#include "calc/integral/sum_parts.hpp"

#include <algorithm>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/derivative/rules.hpp"
#include "calc/terms/collect.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::integral {

namespace {

using zelk_atom::normalize::normalize;

// sec(u)^2 as 1 + tan(u)^2 and csc(u)^2 as 1 + cot(u)^2: the derivative of
// tan meets the tan^2 of the other terms in one form.
Atom squares_as_tangents(AtomArena& arena, Atom a) {
    return map_nodes(arena, a, [&](Atom r) -> Atom {
        if (!r.is_pow() || !r.exp().is_num(2) || !r.base().is_fun() || r.base().args().size() != 1) return r;
        const std::string_view h = r.base().name().name();
        if (h != "sec" && h != "csc") return r;
        const Atom t = arena.fun(h == "sec" ? "tan" : "cot", {r.base().args()[0]});
        return arena.add({arena.num(1), arena.pow(t, arena.num(2))});
    });
}

// a expanded when that stays within bounds, like terms collected.
Atom collected(AtomArena& arena, Atom a) {
    a = squares_as_tangents(arena, a);
    if (auto e = expand::expand_bounded(arena, a)) a = *e;
    return normalize(arena, terms::collect_terms(arena, normalize(arena, a)));
}

}  // namespace

std::optional<Atom> integrate_sum_by_parts(AtomArena& arena, std::span<const Atom> terms, std::span<const Atom> parts,
                                           Symbol x, IntegrateCall call) {
    std::vector<std::size_t> open;
    std::vector<Atom> closed;
    std::uint64_t nodes = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        nodes += node_count(terms[i]);
        if (contains_integral(parts[i])) {
            open.push_back(i);
        } else {
            closed.push_back(parts[i]);
        }
    }
    if (open.size() < kSumPartsMinOpen || open.size() > kSumPartsMaxOpen || nodes > kSumPartsMaxNodes)
        return std::nullopt;
    // Rational terms are the rational stages' to close: by parts only
    // trades them for others as large.
    if (std::all_of(terms.begin(), terms.end(), [](Atom t) { return kernel_subst::is_rational_form(t, ""); }))
        return std::nullopt;
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    const IntegrateCall inner = call.nested();
    for (std::size_t i : open) {
        std::vector<Atom> constants, varying;
        for (Atom factor : factors_of(terms[i])) (is_constant(factor, x) ? constants : varying).push_back(factor);
        if (varying.size() < 2 || varying.size() > kSumPartsMaxFactors) continue;
        for (std::size_t k = 0; k < varying.size(); ++k) {
            const Atom u = varying[k];
            std::vector<Atom> rest = constants;
            for (std::size_t m = 0; m < varying.size(); ++m)
                if (m != k) rest.push_back(varying[m]);
            const Atom dv = normalize(arena, arena.mul(rest));
            const Atom v = integrate_raw(arena, dv, x, inner);
            if (contains_integral(v)) continue;
            const Atom du = normalize(arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, u, x), calculus, 20));
            if (contains_integral(du)) continue;
            // What is left to integrate: the other open terms and -u'*v.
            std::vector<Atom> left{arena.mul({arena.num(-1), du, v})};
            for (std::size_t j : open)
                if (j != i) left.push_back(terms[j]);
            const Atom rest_sum = collected(arena, arena.add(left));
            std::vector<Atom> answer = closed;
            answer.push_back(arena.mul({u, v}));
            if (!rest_sum.is_num(0)) {
                if (node_count(rest_sum) > kSumPartsMaxNodes) continue;
                const Atom w = integrate_raw(arena, rest_sum, x, inner);
                if (contains_integral(w)) continue;
                answer.push_back(w);
            }
            // Residual special functions of the halves cancel here.
            return normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(answer))));
        }
    }
    return std::nullopt;
}

}  // namespace zelk_calc::integral
