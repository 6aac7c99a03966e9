// The tangent-secant family of the trig_kernel stage: constants times
// T(u)^i * S(u)^j, by w = T when j is even, by w = S when i and j are odd,
// and by T^2 = S^2 - 1 into powers of S (integrated again) otherwise.
#include <string_view>
#include <vector>

#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/trig_kernel.hpp"
#include "calc/integral/trig_kernel_util.hpp"

namespace zelk_calc::integral::trig_kernel {

using namespace trig_util;

std::optional<Atom> try_tan_sec_family(AtomArena& arena, Atom f, Symbol x, int family) {
    // d tan = sec^2, d sec = sec tan; d cot = -csc^2, d csc = -csc cot.
    const std::string_view t_name = family == 0 ? "tan" : "cot";
    const std::string_view s_name = family == 0 ? "sec" : "csc";
    const std::int64_t sigma = family == 0 ? 1 : -1;

    std::vector<Atom> constants;
    std::int64_t i = 0, j = 0;
    std::optional<Atom> u;
    for (Atom factor : split_factors(arena, f)) {
        if (is_constant(factor, x)) {
            constants.push_back(factor);
            continue;
        }
        const std::optional<TrigPow> t = match_trig_pow(factor);
        if (!t || (t->name != t_name && t->name != s_name) || t->power < 0) return std::nullopt;
        const Atom arg = normalize(arena, t->arg);
        if (u && *u != arg) return std::nullopt;
        u = arg;
        std::int64_t& e = t->name == t_name ? i : j;
        const std::optional<std::int64_t> sum = add_i64(e, t->power);
        if (!sum) return std::nullopt;
        e = *sum;
    }
    if (!u) return std::nullopt;
    const std::optional<LinearForm> lf = linear_form(arena, *u, x);
    if (!lf) return std::nullopt;
    const Atom slope = normalize(arena, lf->a);
    if (slope.is_num(0)) return std::nullopt;
    if (i < 1 || i > kMaxPower || j < 1 || j > kMaxPower) return std::nullopt;

    const Atom ia = reciprocal(arena, slope);
    const Atom tt = arena.fun(t_name, {*u});
    const Atom st = arena.fun(s_name, {*u});
    auto power_of = [&](Atom b, std::int64_t e) { return e == 1 ? b : arena.pow(b, arena.num(e)); };
    auto with_constants = [&](const std::vector<Atom>& pieces) {
        std::vector<Atom> product = constants;
        product.push_back(arena.add(pieces));
        return normalize(arena, arena.mul(product));
    };

    std::vector<Atom> pieces;
    if (j % 2 == 0) {
        // w = T: the integral of w^i (1 + w^2)^h, h = (j - 2)/2.
        const std::int64_t h = (j - 2) / 2;
        for (std::int64_t k = 0; k <= h; ++k) {
            const std::optional<std::int64_t> c = binomial(h, k);
            if (!c) return std::nullopt;
            const std::int64_t e = i + 2 * k + 1;
            const Atom coeff = normalize(arena, arena.mul({arena.num(sigma * *c), ia, rat_atom(arena, 1, e)}));
            pieces.push_back(normalize(arena, arena.mul({coeff, power_of(tt, e)})));
        }
        return with_constants(pieces);
    }
    if (i % 2 != 0) {
        // w = S: the integral of (w^2 - 1)^h w^(j-1), h = (i - 1)/2.
        const std::int64_t h = (i - 1) / 2;
        for (std::int64_t k = 0; k <= h; ++k) {
            const std::optional<std::int64_t> c = binomial(h, k);
            if (!c) return std::nullopt;
            const std::int64_t sign = (h - k) % 2 != 0 ? -sigma : sigma;
            const std::int64_t e = 2 * k + j;
            const Atom t = e == 1 ? arena.mul({ia, st}) : arena.mul({ia, rat_atom(arena, 1, e), power_of(st, e)});
            pieces.push_back(normalize(arena, arena.mul({arena.num(sign * *c), normalize(arena, t)})));
        }
        return with_constants(pieces);
    }
    // T^i = (S^2 - 1)^(i/2): powers of S alone, integrated again.
    const std::int64_t h = i / 2;
    for (std::int64_t k = 0; k <= h; ++k) {
        const std::optional<std::int64_t> c = binomial(h, k);
        if (!c) return std::nullopt;
        const std::int64_t sign = (h - k) % 2 != 0 ? -1 : 1;
        pieces.push_back(normalize(arena, arena.mul({arena.num(sign * *c), power_of(st, j + 2 * k)})));
    }
    const Atom g = with_constants(pieces);
    if (g == f || node_count(g) > kMaxRewrittenNodes) return std::nullopt;
    const Atom r = integrate_raw(arena, g, x, IntegrateCall::stage());
    if (contains_integral(r)) return std::nullopt;
    return r;
}

}  // namespace zelk_calc::integral::trig_kernel
