/*
 * Two fallback integrators that rewrite hyperbolic functions and hand the result back to the
 * general integrator. One turns an even power of tanh or coth in a product into powers of sech or
 * csch. The other writes hyperbolic calls as exponentials and exp(c*log(h)) as h^c. Both rebuild f
 * bottom-up through rewrite_nodes and finish in integrate_again, which expands, integrates through
 * integrate_raw and keeps the answer only when its derivative matches f at sample points.
 */
#include <string_view>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/hyperbolic_reduction.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::hyperbolic_reduction {

namespace traverse = zelk_atom::traverse;
using zelk_atom::normalize::normalize;

namespace {

constexpr double kSamples[] = {-1.37, -0.71, -0.29, 0.37, 0.83, 1.21, 1.61, 2.3};
constexpr std::uint64_t kMaxNodes = 300;
// Where log(x) is real: the check reads log as log|x|, which the principal
// x^c = exp(c*log(x)) is not for x < 0.
constexpr double kPositiveSamples[] = {0.37, 0.83, 1.21, 1.61, 2.3};

// The hyperbolic call name(u) in exponentials of u, raw; nothing for another name.
std::optional<Atom> in_exponentials(AtomArena& arena, std::string_view name, Atom u) {
    // With em = exp(-u), sinh(u) becomes (exp(u) - exp(-u))*2^-1, and the reciprocal heads put the
    // sum or difference under a -1 power, e.g. sech(u) = 2*(exp(u) + exp(-u))^-1.
    const Atom m1 = arena.num(-1), half = arena.pow(arena.num(2), m1);
    const Atom ep = arena.fun("exp", {u}), em = arena.fun("exp", {arena.mul({m1, u})});
    const Atom plus = arena.add({ep, em}), minus = arena.add({ep, arena.mul({m1, em})});
    if (name == "sinh") return arena.mul({half, minus});
    if (name == "cosh") return arena.mul({half, plus});
    if (name == "tanh") return arena.mul({minus, arena.pow(plus, m1)});
    if (name == "coth") return arena.mul({plus, arena.pow(minus, m1)});
    if (name == "sech") return arena.mul({arena.num(2), arena.pow(plus, m1)});
    if (name == "csch") return arena.mul({arena.num(2), arena.pow(minus, m1)});
    return std::nullopt;
}

// f rebuilt bottom-up with every node passed through step (an optional
// replacement); nothing when step replaced none.
template <class Step>
std::optional<Atom> rewrite_nodes(AtomArena& arena, Atom f, Step step) {
    struct Walk {
        AtomArena& arena;
        Step& step;
        bool changed = false;
        Atom leave(const traverse::Node<Atom>& n) {
            // Children are rewritten before their parent is left, so for nested calls the inner
            // one is replaced first and the outer one sees the replacement as its argument.
            const Atom a = traverse::rebuild(arena, n.atom, n.kids);
            const std::optional<Atom> r = step(a);
            changed = changed || r.has_value();
            return r ? *r : a;
        }
    } walk{arena, step};
    const Atom g = traverse::post_order<Atom>(f, walk);
    if (!walk.changed) return std::nullopt;
    return g;
}

// tanh(u)^2 = 1 - sech(u)^2 and coth(u)^2 = 1 + csch(u)^2 in every even
// power, raw; nothing when there is none.
std::optional<Atom> squares_to_secants(AtomArena& arena, Atom f, Symbol x) {
    return rewrite_nodes(arena, f, [&](Atom a) -> std::optional<Atom> {
        // Only even numeric exponents of at least 2 qualify: tanh(u)^4 becomes (1 - sech(u)^2)^2
        // through int_pow with 4/2 = 2, while a call free of x, such as tanh(2)^2, is left alone.
        if (!a.is_pow() || !a.exp().is_num() || a.exp().num() < 2 || a.exp().num() % 2 != 0) return std::nullopt;
        const Atom b = a.base();
        if (!b.is_fun() || b.args().size() != 1 || is_constant(b, x)) return std::nullopt;
        const std::string_view name = b.name().name();
        if (name != "tanh" && name != "coth") return std::nullopt;
        const Atom sq = arena.pow(arena.fun(name == "tanh" ? "sech" : "csch", {b.args()[0]}), arena.num(2));
        const Atom one_pm = arena.add({arena.num(1), name == "tanh" ? arena.mul({arena.num(-1), sq}) : sq});
        return int_pow(arena, one_pm, a.exp().num() / 2);
    });
}

// g expanded, integrated again and checked against f at the points.
std::optional<Atom> integrate_again(AtomArena& arena, Atom f, Atom g0, Symbol x,
                                    std::span<const double> points = kSamples) {
    // If bounded expansion gives up, the unexpanded g0 is collected and integrated instead.
    const std::optional<Atom> e = expand::expand_bounded(arena, g0);
    const Atom g = normalize(arena, terms::collect_terms(arena, e ? *e : g0));
    // Expansion may grow the integrand; past 4*300 = 1200 nodes it is declined before integrating.
    if (node_count(g) > 4 * kMaxNodes) return std::nullopt;
    const Atom r = integrate_raw(arena, g, x, IntegrateCall::rewritten());
    if (contains_integral(r)) return std::nullopt;
    const Atom F = normalize(arena, r);
    // The check compares with the original f, not with the rewritten g.
    if (!kernel_subst::verify_derivative(f, F, x.name(), points)) return std::nullopt;
    return F;
}

}  // namespace

std::optional<Atom> integrate_times_even_power(AtomArena& arena, Atom f, Symbol x) {
    if (!f.is_mul() || node_count(f) > kMaxNodes) return std::nullopt;
    int powers = 0, others = 0;
    // Factors free of x are ignored; any other factor that is not an even tanh or coth power must
    // have no function head.
    for (Atom a : f.args()) {
        const bool even = a.is_pow() && a.exp().is_num() && a.exp().num() >= 2 && a.exp().num() % 2 == 0 &&
                          a.base().is_fun() && a.base().args().size() == 1 &&
                          (a.base().name().name() == "tanh" || a.base().name().name() == "coth");
        if (even) {
            ++powers;
        } else if (!is_constant(a, x)) {
            if (has_function_head(a)) return std::nullopt;
            ++others;
        }
    }
    // Exactly one such power and at least one other x-dependent factor: x*tanh(x)^2 becomes x -
    // x*sech(x)^2 after expansion, while tanh(x)^2 alone or tanh(x)^2*coth(x)^2 is declined.
    if (powers != 1 || others == 0) return std::nullopt;
    const auto g = squares_to_secants(arena, f, x);
    if (!g) return std::nullopt;
    return integrate_again(arena, f, *g, x);
}

namespace {

// u is log(h) or c*log(h) with c free of x and h holding x.
bool log_multiple(Atom u, Symbol x) {
    // 3*log(x) qualifies; log(x)*log(x + 1) has two logs and x*log(x) an x-dependent cofactor, so
    // neither does.
    auto is_log = [&](Atom t) { return t.is_fun() && t.name().name() == "log" && t.args().size() == 1 && !is_constant(t, x); };
    if (is_log(u)) return true;
    if (!u.is_mul()) return false;
    std::size_t logs = 0;
    for (Atom t : u.args()) {
        if (is_log(t)) {
            ++logs;
        } else if (!is_constant(t, x)) {
            return false;
        }
    }
    return logs == 1;
}

}  // namespace

std::optional<Atom> integrate_as_exponentials(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kMaxNodes) return std::nullopt;
    const std::optional<Atom> g = rewrite_nodes(arena, f, [&](Atom a) -> std::optional<Atom> {
        if (!a.is_fun() || a.args().size() != 1 || is_constant(a, x)) return std::nullopt;
        // sinh(2*x + 1) and the like are always rewritten; names other than the six hyperbolic
        // ones come back unchanged from in_exponentials.
        const auto lin = linear_form(arena, a.args()[0], x);
        if (!lin || !is_constant(lin->a, x) || !is_constant(lin->c, x)) {
            // sinh and cosh of a quadratic are two Gaussians for the
            // special-function stage; the quotients would not integrate.
            // Of c*log(h), powers of h (below).
            const std::string_view name = a.name().name();
            if ((name != "sinh" && name != "cosh") ||
                (!rules::read_quadratic(arena, a.args()[0], x) && !log_multiple(a.args()[0], x)))
                return std::nullopt;
        }
        return in_exponentials(arena, a.name().name(), a.args()[0]);
    });
    if (!g) return std::nullopt;
    // exp(c*log(h)) is h^c on the principal branch: sinh(log(x)) is (x - 1/x)/2.
    bool powers = false;
    // Normalizing first puts each exp argument in its product form, so exp(-u) with u = log(x)
    // arrives as exp(-1*log(x)) and becomes x^-1.
    const Atom p = map_nodes(arena, zelk_atom::normalize::normalize(arena, *g), [&](Atom a) -> Atom {
        if (!a.is_fun() || a.name().name() != "exp" || a.args().size() != 1) return a;
        const Atom u = a.args()[0];
        if (!log_multiple(u, x)) return a;
        powers = true;
        // A bare log(h) gives h; for c*log(h) the log factor is found and the other factors become
        // the exponent, so exp(3*log(x)) gives x^3.
        if (u.is_fun()) return u.args()[0];
        std::vector<Atom> rest;
        Atom h = u;
        for (Atom t : u.args()) {
            if (t.is_fun() && t.name().name() == "log") {
                h = t;
            } else {
                rest.push_back(t);
            }
        }
        return arena.pow(h.args()[0], rest.size() == 1 ? rest[0] : arena.mul(rest));
    });
    // Any power rewrite restricts the check to the positive points.
    return integrate_again(arena, f, p, x, powers ? std::span<const double>(kPositiveSamples) : kSamples);
}

}  // namespace zelk_calc::integral::hyperbolic_reduction
