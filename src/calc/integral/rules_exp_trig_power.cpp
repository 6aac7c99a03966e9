#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"

namespace zelk_calc::integral::rules {

namespace {

constexpr std::int64_t kMaxPower = 16;  // n!/(n - k)! and the binomials stay in 64 bits

std::int64_t binomial(std::int64_t n, std::int64_t k) {
    std::int64_t r = 1;
    for (std::int64_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

std::optional<Atom> power_exp_trig(AtomArena& arena, const Bindings& b, Symbol x, bool sine) {
    const zelk_rewrite::matcher::MatchValue *vn = b.get(Symbol::intern("n")), *va = b.get(Symbol::intern("a")),
                                            *vb = b.get(Symbol::intern("b"));
    if (vn == nullptr || va == nullptr || vb == nullptr || !vn->is_single() || !va->is_single() || !vb->is_single())
        return std::nullopt;
    const Atom N = vn->atom(), A = va->atom(), B = vb->atom();
    // Numbers on both sides are the Risch stage's; small powers keep the
    // answers the earlier routes gave.
    if (!N.is_num() || N.num() < 3 || N.num() > kMaxPower || (rat_of(A) && rat_of(B))) return std::nullopt;
    if (!is_constant(A, x) || !is_constant(B, x) || A.is_num(0) || B.is_num(0)) return std::nullopt;
    const std::int64_t n = N.num();
    const Atom X = arena.var(x), m1 = arena.num(-1);
    const Atom c = arena.fun("cos", {arena.mul({B, X})}), s = arena.fun("sin", {arena.mul({B, X})});
    const Atom r = arena.add({arena.pow(A, arena.num(2)), arena.pow(B, arena.num(2))});
    // x^n*exp(z*x) integrates to exp(z*x)*sum_k (-1)^k n!/(n - k)! x^(n - k)/z^(k + 1),
    // z = a + i*b; 1/z^(k + 1) = (P_k - i*Q_k)/r^(k + 1) with (a - i*b)^(k + 1) = P_k - i*Q_k.
    std::vector<Atom> terms;
    std::int64_t falling = 1;  // n!/(n - k)!
    for (std::int64_t k = 0; k <= n; ++k) {
        if (k > 0) falling *= n - k + 1;
        std::vector<Atom> p, q;
        for (std::int64_t j = 0; j <= k + 1; ++j) {
            // C(k + 1, j) a^(k + 1 - j) (-i b)^j: even j real, odd j imaginary.
            const std::int64_t sign = (j / 2) % 2 == 0 ? 1 : -1;
            const Atom t = arena.mul({arena.num(sign * binomial(k + 1, j)), int_pow(arena, A, k + 1 - j), int_pow(arena, B, j)});
            (j % 2 == 0 ? p : q).push_back(t);
        }
        const Atom P = arena.add(p), Q = arena.add(q);
        const Atom trig = sine ? arena.add({arena.mul({P, s}), arena.mul({m1, Q, c})}) : arena.add({arena.mul({P, c}), arena.mul({Q, s})});
        terms.push_back(arena.mul({arena.num(k % 2 == 0 ? falling : -falling), int_pow(arena, X, n - k), trig,
                                   arena.pow(r, arena.num(-(k + 1)))}));
    }
    return arena.mul({arena.fun("exp", {arena.mul({A, X})}), arena.add(terms)});
}

}  // namespace

std::optional<Atom> power_exp_sin(AtomArena& arena, const Bindings& b, Symbol x) { return power_exp_trig(arena, b, x, true); }
std::optional<Atom> power_exp_cos(AtomArena& arena, const Bindings& b, Symbol x) { return power_exp_trig(arena, b, x, false); }

}  // namespace zelk_calc::integral::rules
