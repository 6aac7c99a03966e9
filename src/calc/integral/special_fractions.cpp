// E(a*x + b)*R(x), E one of exp, sin, cos, sinh, cosh and R a rational
// function over Q whose denominator is no single linear power: R as its
// polynomial part and partial fractions, each term times E integrated on its
// own (exp(x)/(x^2 - 1) is (exp(1)*Ei(x - 1) - exp(-1)*Ei(x + 1))/2). A
// term that does not close (a quadratic factor) declines the whole.
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rational_complete.hpp"
#include "calc/integral/special.hpp"
#include "calc/terms/parts.hpp"
#include "calc/tower/convert.hpp"

namespace zelk_calc::integral::special {

using kernel_subst::QPoly;
namespace convert = zelk_calc::tower::convert;

namespace {

bool is_kernel_call(Atom g, Symbol x) {
    if (!g.is_fun() || g.args().size() != 1 || is_constant(g, x)) return false;
    const std::string_view h = g.name().name();
    return h == "exp" || h == "sin" || h == "cos" || h == "sinh" || h == "cosh";
}

}  // namespace

std::optional<Atom> integrate_special_fractions(AtomArena& arena, Atom f, Symbol x) {
    using zelk_atom::normalize::normalize;
    const std::vector<Atom> F = terms::flat_factors(f);
    std::optional<Atom> kernel;
    std::vector<Atom> rest;
    for (Atom g : F) {
        if (is_kernel_call(g, x)) {
            if (kernel) return std::nullopt;
            kernel = g;
        } else {
            rest.push_back(g);
        }
    }
    if (!kernel || rest.empty() || !lin_of(arena, kernel->args()[0], x)) return std::nullopt;
    const Atom R = rest.size() == 1 ? rest[0] : arena.mul(rest);
    const Atom X = arena.var(x);
    const Atom vars[] = {X};
    const auto q = convert::atom_to_rational_extended(R, vars, 1);
    if (!q) return std::nullopt;
    const std::optional<QPoly> N = kernel_subst::sparse_to_dense(q->num);
    const std::optional<QPoly> D = kernel_subst::sparse_to_dense(q->den);
    // A linear power below is the other phases' own case.
    if (!N || !D || D->degree() < 2) return std::nullopt;
    auto qr = N->div_rem(*D);
    if (!qr) return std::nullopt;
    std::vector<Atom> parts;
    if (!qr->first.is_zero()) {
        const std::optional<Atom> p = rational::fraction_atom(arena, qr->first, qr->first.one(), X);
        if (!p) return std::nullopt;
        parts.push_back(*p);
    }
    if (!qr->second.is_zero()) {
        const auto lc_inv = D->lcoeff().inv();
        const auto reduced = kernel_subst::reduce_pair(qr->second.mul_scalar(lc_inv), D->mul_scalar(lc_inv));
        if (!reduced) return std::nullopt;
        const auto pieces = kernel_subst::partial_fraction_pieces(reduced->first, reduced->second);
        if (!pieces) return std::nullopt;
        if (!pieces->first.is_zero()) return std::nullopt;  // proper already
        for (const auto& piece : pieces->second) {
            // Linear factors only: a quadratic one has no Ei/Si form here.
            if (piece.quartic) return std::nullopt;
            const std::optional<Atom> a = rational::fraction_atom(arena, piece.num, piece.den, X);
            if (!a) return std::nullopt;
            parts.push_back(*a);
        }
    }
    if (parts.size() < 2) return std::nullopt;
    std::vector<Atom> out;
    for (Atom p : parts) {
        const Atom r = integrate_raw(arena, normalize(arena, arena.mul({*kernel, p})), x, IntegrateCall::stage());
        if (contains_integral(r)) return std::nullopt;
        out.push_back(r);
    }
    return normalize(arena, arena.add(out));
}

}  // namespace zelk_calc::integral::special
