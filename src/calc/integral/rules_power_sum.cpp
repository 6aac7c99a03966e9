#include <cmath>

#include "atom/normalize.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"

namespace zelk_calc::integral::rules {

namespace {

// The integral of 1/(X^n + 1) for an even n, X any argument (d/dx of it
// not applied): over the real quadratic factors X^2 - 2*cos(t)*X + 1,
// t = (2k - 1)*pi/n, in cos and sin of those angles.
Atom power_plus_one_sum(AtomArena& arena, std::int64_t n, Atom X) {
    const Atom pi = arena.var("pi"), m1 = arena.num(-1);
    std::vector<Atom> terms;
    for (std::int64_t k = 1; k <= n / 2; ++k) {
        if (2 * (2 * k - 1) == n) {
            // t = pi/2: the factor is x^2 + 1.
            terms.push_back(arena.mul({rat_atom(arena, 2, n), arena.fun("atan", {X})}));
            continue;
        }
        const Atom t = arena.mul({rat_atom(arena, 2 * k - 1, n), pi});
        const Atom c = arena.fun("cos", {t}), s = arena.fun("sin", {t});
        // -cos(t)/n*log(x^2 - 2*cos(t)*x + 1) + 2*sin(t)/n*atan((x - cos(t))/sin(t))
        const Atom quad = arena.add({arena.pow(X, arena.num(2)), arena.mul({arena.num(-2), c, X}), arena.num(1)});
        terms.push_back(arena.mul({m1, rat_atom(arena, 1, n), c, arena.fun("log", {quad})}));
        const Atom arg = arena.mul({arena.add({X, arena.mul({m1, c})}), arena.pow(s, m1)});
        terms.push_back(arena.mul({rat_atom(arena, 2, n), s, arena.fun("atan", {arg})}));
    }
    return arena.add(terms);
}

std::optional<std::int64_t> even_power(const Bindings& b) {
    const zelk_rewrite::matcher::MatchValue* v = b.get(Symbol::intern("n"));
    if (v == nullptr || !v->is_single() || !v->atom().is_num()) return std::nullopt;
    const std::int64_t n = v->atom().num();
    if (n < 2 || n % 2 != 0 || n > 64) return std::nullopt;
    return n;
}

// The exact k-th root of v >= 0, if v is a k-th power.
std::optional<std::int64_t> exact_root(std::int64_t v, std::int64_t k) {
    if (v < 0) return std::nullopt;
    auto r = static_cast<std::int64_t>(std::llround(std::pow(static_cast<double>(v), 1.0 / static_cast<double>(k))));
    for (std::int64_t c = r > 0 ? r - 1 : 0; c <= r + 1; ++c) {
        __int128 p = 1;
        for (std::int64_t i = 0; i < k && p <= static_cast<__int128>(v); ++i) p *= c;
        if (p == static_cast<__int128>(v)) return c;
    }
    return std::nullopt;
}

// A real A with A^n = q for an even n, read factor by factor: a positive
// number (its exact root, else number^(1/n)) and powers p^k with n | k
// (p^(k/n), of either sign). Nothing for a negative q or any other factor.
std::optional<Atom> real_root(AtomArena& arena, Atom q, std::int64_t n) {
    const std::span<const Atom> fs = q.is_mul() ? q.args() : std::span<const Atom>(&q, 1);
    std::vector<Atom> out;
    for (Atom f : fs) {
        if (const std::optional<RatPair> r = rat_of(f)) {
            if (r->first <= 0) return std::nullopt;
            const std::optional<std::int64_t> a = exact_root(r->first, n), b = exact_root(r->second, n);
            out.push_back(a && b ? rat_atom(arena, *a, *b) : arena.pow(f, rat_atom(arena, 1, n)));
        } else if (f.is_pow() && f.exp().is_num() && f.exp().num() % n == 0) {
            out.push_back(int_pow(arena, f.base(), f.exp().num() / n));
        } else {
            return std::nullopt;
        }
    }
    return out.size() == 1 ? out[0] : arena.mul(out);
}

// real_root, else q^(1/n) for a q with a symbol in it and no negative
// number factor: (b/a)^(1/4), real where b/a > 0 (the one-interval list in
// the README says so).
std::optional<Atom> root_taken_positive(AtomArena& arena, Atom q, std::int64_t n) {
    if (std::optional<Atom> r = real_root(arena, q, n)) return r;
    const std::span<const Atom> fs = q.is_mul() ? q.args() : std::span<const Atom>(&q, 1);
    bool symbolic = false;
    for (Atom f : fs) {
        if (const std::optional<RatPair> r = rat_of(f)) {
            if (r->first <= 0) return std::nullopt;
        } else {
            symbolic = true;
        }
    }
    if (!symbolic) return std::nullopt;
    return arena.pow(q, rat_atom(arena, 1, n));
}

}  // namespace

std::optional<Atom> over_power_plus_one(AtomArena& arena, const Bindings& b, Symbol x) {
    const std::optional<std::int64_t> n = even_power(b);
    if (!n) return std::nullopt;
    return power_plus_one_sum(arena, *n, arena.var(x));
}

std::optional<Atom> over_scaled_power_sum(AtomArena& arena, const Bindings& b, Symbol x) {
    const std::optional<std::int64_t> n = even_power(b);
    const zelk_rewrite::matcher::MatchValue *c = b.get(Symbol::intern("c")), *d = b.get(Symbol::intern("d"));
    if (!n || *n < 4 || *n > 16 || c == nullptr || d == nullptr || !c->is_single() || !d->is_single()) return std::nullopt;
    const Atom C = c->atom(), D = d->atom(), X = arena.var(x), m1 = arena.num(-1);
    using zelk_atom::normalize::normalize;
    const Atom q = normalize(arena, arena.mul({D, inv(arena, C)}));
    // c*x^n + d = c*(x^n + A^n): 1/c*A^(1-n) times the x/A integral of 1/(u^n + 1);
    // for n = 4 over Q(sqrt(2)), log((x^2 + r*A*x + A^2)/(x^2 - r*A*x + A^2))/(4*r*A^3)
    // + (atan(r*x/A + 1) + atan(r*x/A - 1))/(2*r*A^3), r = sqrt(2).
    const std::optional<Atom> A = root_taken_positive(arena, q, *n);
    if (A && *n == 4) {
        const Atom r = arena.pow(arena.num(2), rat_atom(arena, 1, 2)), x2 = arena.pow(X, arena.num(2));
        const Atom a2 = int_pow(arena, *A, 2), rax = arena.mul({r, *A, X}), rxa = arena.mul({r, X, inv(arena, *A)});
        const Atom ratio = arena.mul({arena.add({x2, rax, a2}), inv(arena, arena.add({x2, arena.mul({m1, rax}), a2}))});
        const Atom atans = arena.add({arena.fun("atan", {arena.add({rxa, arena.num(1)})}),
                                      arena.fun("atan", {arena.add({rxa, m1})})});
        const Atom a3 = int_pow(arena, *A, 3);
        return arena.mul({inv(arena, C), arena.add({arena.mul({arena.fun("log", {ratio}), inv(arena, arena.mul({arena.num(4), r, a3}))}),
                                                    arena.mul({atans, inv(arena, arena.mul({arena.num(2), r, a3}))})})});
    }
    if (A)
        return arena.mul({inv(arena, C), int_pow(arena, *A, 1 - *n),
                          power_plus_one_sum(arena, *n, arena.mul({X, inv(arena, *A)}))});
    // c*x^4 - c*B^4: (log((x - B)/(x + B)) - 2*atan(x/B))/(4*c*B^3).
    if (*n != 4) return std::nullopt;
    const std::optional<Atom> B = root_taken_positive(arena, normalize(arena, arena.mul({m1, q})), 4);
    if (!B) return std::nullopt;
    const Atom ratio = arena.mul({arena.add({X, arena.mul({m1, *B})}), inv(arena, arena.add({X, *B}))});
    return arena.mul({inv(arena, arena.mul({arena.num(4), C, int_pow(arena, *B, 3)})),
                      arena.add({arena.fun("log", {ratio}),
                                 arena.mul({arena.num(-2), arena.fun("atan", {arena.mul({X, inv(arena, *B)})})})})});
}

std::optional<Atom> square_over_scaled_quartic(AtomArena& arena, const Bindings& b, Symbol x) {
    const zelk_rewrite::matcher::MatchValue *c = b.get(Symbol::intern("c")), *d = b.get(Symbol::intern("d"));
    const std::optional<std::int64_t> n = even_power(b);
    if (!n || *n != 4 || c == nullptr || d == nullptr || !c->is_single() || !d->is_single()) return std::nullopt;
    const Atom C = c->atom(), X = arena.var(x), m1 = arena.num(-1);
    using zelk_atom::normalize::normalize;
    const Atom q = normalize(arena, arena.mul({d->atom(), inv(arena, C)}));
    // numbers keep the partial fractions of the rational stage
    if (rat_of(q)) return std::nullopt;
    // x^2/(x^4 + A^4) is 1/A times the x/A integral of u^2/(u^4 + 1):
    // log((x^2 - r*A*x + A^2)/(x^2 + r*A*x + A^2))/(4*r*A)
    // + (atan(r*x/A + 1) + atan(r*x/A - 1))/(2*r*A), r = sqrt(2).
    if (const std::optional<Atom> A = root_taken_positive(arena, q, 4)) {
        const Atom r = arena.pow(arena.num(2), rat_atom(arena, 1, 2)), x2 = arena.pow(X, arena.num(2));
        const Atom a2 = int_pow(arena, *A, 2), rax = arena.mul({r, *A, X}), rxa = arena.mul({r, X, inv(arena, *A)});
        const Atom ratio = arena.mul({arena.add({x2, arena.mul({m1, rax}), a2}), inv(arena, arena.add({x2, rax, a2}))});
        const Atom atans = arena.add({arena.fun("atan", {arena.add({rxa, arena.num(1)})}),
                                      arena.fun("atan", {arena.add({rxa, m1})})});
        return arena.mul({inv(arena, C), arena.add({arena.mul({arena.fun("log", {ratio}), inv(arena, arena.mul({arena.num(4), r, *A}))}),
                                                    arena.mul({atans, inv(arena, arena.mul({arena.num(2), r, *A}))})})});
    }
    // x^2/(x^4 - B^4) = (1/(x^2 - B^2) + 1/(x^2 + B^2))/2:
    // log((x - B)/(x + B))/(4*B) + atan(x/B)/(2*B).
    const std::optional<Atom> B = root_taken_positive(arena, normalize(arena, arena.mul({m1, q})), 4);
    if (!B) return std::nullopt;
    const Atom ratio = arena.mul({arena.add({X, arena.mul({m1, *B})}), inv(arena, arena.add({X, *B}))});
    return arena.mul({inv(arena, C),
                      arena.add({arena.mul({arena.fun("log", {ratio}), inv(arena, arena.mul({arena.num(4), *B}))}),
                                 arena.mul({arena.fun("atan", {arena.mul({X, inv(arena, *B)})}),
                                            inv(arena, arena.mul({arena.num(2), *B}))})})});
}

std::optional<Atom> circle_half_power(AtomArena& arena, const Bindings& b, Symbol x) {
    auto get = [&](std::string_view name) -> std::optional<Atom> {
        const zelk_rewrite::matcher::MatchValue* v = b.get(Symbol::intern(name));
        if (v == nullptr || !v->is_single()) return std::nullopt;
        return v->atom();
    };
    const std::optional<Atom> a = get("a"), c = get("b"), n = get("n");
    if (!a || !c || !n) return std::nullopt;
    const std::optional<RatPair> r = rat_of(*n);
    if (!r || r->second != 2 || r->first < -21 || r->first > 21 || (r->first > -5 && r->first < 3)) return std::nullopt;
    const std::int64_t p = r->first;  // n = p/2, 2n + 1 = p + 1
    const Atom X = arena.var(x);
    const Atom u = arena.add({*a, arena.mul({*c, arena.pow(X, arena.num(2))})});
    if (p < 0) {
        // d(x*u^(n+1)) = (2*n + 3)*u^(n+1) - (2*n + 2)*a*u^n: with m = -p,
        // u^(-m/2) = (d(x*u^(1-m/2)) + (m - 3)*u^(1-m/2))/((m - 2)*a)
        const std::int64_t m = -p;
        const Atom up = arena.pow(u, rat_atom(arena, 2 - m, 2));
        const Atom scale = inv(arena, arena.mul({arena.num(m - 2), *a}));
        return arena.mul({scale, arena.add({arena.mul({X, up}),
                                            arena.mul({arena.num(m - 3), arena.fun("Integral", {up, X})})})});
    }
    const Atom lead = arena.mul({X, arena.pow(u, rat_atom(arena, p, 2)), rat_atom(arena, 1, p + 1)});
    const Atom down = arena.fun("Integral", {arena.pow(u, rat_atom(arena, p - 2, 2)), X});
    return arena.add({lead, arena.mul({rat_atom(arena, p, p + 1), *a, down})});
}

}  // namespace zelk_calc::integral::rules
