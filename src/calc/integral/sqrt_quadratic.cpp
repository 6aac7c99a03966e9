// Just over 800 lines, one stage: its forms (polynomials times or over
// sqrt(Q), the x^-j and Laurent forms, Euler's substitution, the shifted
// linear denominator) share the context, the Poly2 arithmetic and the
// sqrt-atom rewriting, and one driver tries them in a fixed order.
#include "calc/integral/sqrt_quadratic.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rules.hpp"
#include "calc/integral/symbolic_rational.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rat.hpp"

namespace zelk_calc::integral::sqrt_quadratic {

namespace traverse = zelk_atom::traverse;
using terms::Rat;

namespace {

// Integrands with more nodes than this are declined by integrate_sqrt_quadratic before any form is
// tried.
constexpr std::uint64_t kMaxNodes = 200;
// Cap on the transformed integrand in euler, checked before the rational integrators are called.
constexpr std::uint64_t kMaxEulerNodes = 400;
// Largest total power j of x in a denominator that scan_factor accepts.
constexpr int kMaxXPower = 8;

using zelk_atom::normalize::normalize;

// Only a one-argument call named sqrt; Q^(k/2) powers are read separately by scan_factor and
// replace_sqrt_forms.
bool is_sqrt_call(Atom a) { return a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1; }

// Both parts within signed 64 bits.
std::optional<Rat> narrow(std::optional<Rat> r) {
    // An empty input passes through empty.
    if (!r || !terms::narrow_i64(r->num()) || !terms::narrow_i64(r->den())) return std::nullopt;
    return r;
}

// Negative, zero or positive numerator of a rational constant; nothing when
// the atom is not one.
std::optional<int> rat_sign(Atom a) {
    auto q = rules::rat_of(a);
    if (!q) return std::nullopt;
    return q->first < 0 ? -1 : q->first > 0 ? 1 : 0;
}

Atom log_of(AtomArena& arena, Atom u) { return arena.fun("log", {u}); }
Atom asin_of(AtomArena& arena, Atom u) { return arena.fun("asin", {u}); }

}  // namespace

Atom negated(AtomArena& arena, Atom e) { return normalize(arena, arena.mul({arena.num(-1), e})); }

// b^2 - 4ca of the context's quadratic, with like terms collected, then folded to one rational
// atom when every leaf is a number. Example: a = 1, b = 2, c = -3 gives 4 + 12 = 16.
Atom delta(AtomArena& arena, const SqrtQuadratic& ctx) {
    Atom four_ca = arena.mul({arena.num(4), ctx.c, ctx.a});
    // like terms collected: (2*a)^2 - 4*a^2 is 0, a square Q in a parameter
    const Atom d = normalize(arena, arena.add({arena.mul({ctx.b, ctx.b}), negated(arena, four_ca)}));
    return fold_rational(arena, normalize(arena, terms::collect_terms(arena, d)));
}

// A negative rational has no real root and gives nothing. A rational for which
// rules::rational_sqrt finds a root comes out exact, 9/4 as 3/2. Anything else, symbolic values
// included, becomes a sqrt call.
std::optional<Atom> sqrt_emit(AtomArena& arena, Atom e) {
    if (auto q = rules::rat_of(e)) {
        if (q->first < 0) return std::nullopt;
        if (auto r = rules::rational_sqrt(q->first, q->second)) return rat_atom(arena, r->first, r->second);
    }
    return arena.fun("sqrt", {e});
}

// Evaluates e exactly when it is built only from integers, sums, products and integer powers, with
// every partial result narrowed to 64 bits; a variable, a function or a non-literal exponent
// anywhere gives nothing. Example: (2 + 3)*4^-1 gives the pair (5, 4).
std::optional<std::pair<std::int64_t, std::int64_t>> eval_rational(Atom e) {
    using V = std::optional<Rat>;
    V r = traverse::fold<V>(e, [](const traverse::Node<V>& n) -> V {
        const Atom a = n.atom;
        switch (a.kind()) {
            case zelk_atom::Kind::Num: return Rat(a.num());
            case zelk_atom::Kind::Add:
            case zelk_atom::Kind::Mul: {
                const bool sum = a.is_add();
                Rat acc(sum ? 0 : 1);
                for (const V& k : n.kids) {
                    if (!k) return std::nullopt;
                    V next = narrow(sum ? acc + *k : acc * *k);
                    if (!next) return std::nullopt;
                    acc = *next;
                }
                return acc;
            }
            case zelk_atom::Kind::Pow: {
                if (!a.exp().is_num() || !n.kids[0]) return std::nullopt;
                const std::int64_t k = a.exp().num();
                // |k| below 2^32; 0^-k has no value (Rat::pow says so).
                if (k <= -(std::int64_t(1) << 32) || k >= (std::int64_t(1) << 32)) return std::nullopt;
                return narrow(n.kids[0]->pow(k));
            }
            default: return std::nullopt;
        }
    });
    if (!r) return std::nullopt;
    // Both parts passed narrow, so the casts keep their values.
    return std::pair{static_cast<std::int64_t>(r->num()), static_cast<std::int64_t>(r->den())};
}

// Returns e itself when it has no exact rational value.
Atom fold_rational(AtomArena& arena, Atom e) {
    if (auto v = eval_rational(e)) return rat_atom(arena, v->first, v->second);
    return e;
}

// Rebuilds e bottom-up with memoized nodes and merges the literal factors of every product into
// one rational: integers multiply into the numerator, n^-1 factors into the denominator, and the
// other factors are kept in order. Example: 3*y*5^-1 becomes the rational 3/5 times y.
// Non-products are rebuilt only when a child changed.
Atom fold_numeric_rationals(AtomArena& arena, Atom e) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        e,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            if (!a.is_mul()) {
                std::span<const Atom> old = a.args();
                for (std::size_t i = 0; i < old.size(); ++i)
                    if (!old[i].same(n.kids[i])) return traverse::rebuild(arena, a, n.kids);
                return a;
            }
            // Integers multiply into top, n^-1 into bottom, exactly in 128 bits.
            Rat top(1), bottom(1);
            bool numeric = false, overflow = false;
            std::vector<Atom> others;
            for (Atom k : n.kids) {
                std::optional<Rat> next;
                if (k.is_num()) {
                    numeric = true;
                    next = top * Rat(k.num());
                    if (next) top = *next;
                } else if (k.is_pow() && k.base().is_num() && k.exp().is_num(-1)) {
                    numeric = true;
                    next = bottom * Rat(k.base().num());
                    if (next) bottom = *next;
                } else {
                    others.push_back(k);
                    continue;
                }
                overflow = overflow || !next;
            }
            // the factors as folded below, numbers as they were
            auto kept = [&] { return traverse::rebuild_if_changed(arena, a, n.kids); };
            // With no literal factor there is nothing to merge.
            if (!numeric) return kept();
            // A zero denominator has no value: the product stays as it is.
            if (overflow || !terms::narrow_i64(top.num()) || !terms::narrow_i64(bottom.num()) ||
                bottom.is_zero())
                return kept();
            // The quotient must also fit in 64 bits for rat_atom; otherwise the product stays.
            auto r = narrow(Rat::make(top.num(), bottom.num()));
            if (!r) return kept();
            // A zero quotient makes the whole product 0 and drops the other factors.
            if (r->is_zero()) return arena.num(0);
            // A quotient of 1 disappears, leaving the other factors, or 1 when there are none.
            if (r->num() == 1 && r->den() == 1) {
                if (others.empty()) return arena.num(1);
                if (others.size() == 1) return others[0];
                return normalize(arena, arena.mul(others));
            }
            others.insert(others.begin(), rat_atom(arena, static_cast<std::int64_t>(r->num()),
                                                   static_cast<std::int64_t>(r->den())));
            return normalize(arena, arena.mul(others));
        },
        &memo);
}

// ∫dx/S for S = sqrt(a x^2 + b x + c), in three cases. A negative rational a gives asin((-2ax -
// b)/sqrt(Δ))/sqrt(-a), any other nonzero a gives log(2 sqrt(a) S + 2ax + b)/sqrt(a), and a = 0
// gives 2S/b. Example: Q = 1 - x^2 has Δ = 4, so the argument is 2x/2 and the result is asin(x).
std::optional<Atom> int_inv_sqrt(AtomArena& arena, const SqrtQuadratic& ctx) {
    const Atom a = ctx.a, b = ctx.b, x = ctx.var;
    if (!a.is_num(0) && rat_sign(a) == -1) {
        Atom d = delta(arena, ctx);
        // A symbolic delta (4*a^2 in sqrt(a^2 - x^2)) is taken as positive:
        // the root is real nowhere otherwise.
        const std::optional<int> ds = rat_sign(d);
        // A rational Δ that is zero or negative declines.
        if (ds && *ds != 1) return std::nullopt;
        auto r = sqrt_emit(arena, d);
        auto s = sqrt_emit(arena, negated(arena, a));
        if (!r || !s) return std::nullopt;
        Atom lin = normalize(arena, arena.add({arena.mul({arena.num(-2), a, x}), negated(arena, b)}));
        Atom arg = normalize(arena, arena.mul({lin, inv(arena, *r)}));
        return normalize(arena, arena.mul({inv(arena, *s), asin_of(arena, arg)}));
    }
    if (!a.is_num(0)) {
        // Q = a (x - r)^2: the argument below is 0 on one side of r.
        if (delta(arena, ctx).is_num(0)) return std::nullopt;
        auto r = sqrt_emit(arena, a);
        if (!r) return std::nullopt;
        Atom arg = normalize(arena, arena.add({arena.mul({arena.num(2), *r, ctx.root}), arena.mul({arena.num(2), a, x}), b}));
        return normalize(arena, arena.mul({inv(arena, *r), log_of(arena, arg)}));
    }
    // a and b both 0 leave a constant radicand, which this form does not take.
    if (b.is_num(0)) return std::nullopt;
    return normalize(arena, arena.mul({arena.num(2), ctx.root, inv(arena, b)}));
}

// ∫dx/(x S), in three cases by c. c = 0 gives -2S/(b x). Otherwise c must be a nonzero rational,
// so a symbolic c declines: a negative c needs a positive rational Δ and gives the atan form
// below, and a positive c gives a logarithm.
std::optional<Atom> int_inv_x_sqrt(AtomArena& arena, const SqrtQuadratic& ctx) {
    const Atom b = ctx.b, c = ctx.c, x = ctx.var;
    if (c.is_num(0)) {
        // Q = x (a x + b): -2 S/(b x), from d/dx(S/x) = -b/(2 x S).
        if (b.is_num(0)) return std::nullopt;
        return normalize(arena, arena.mul({arena.num(-2), ctx.root, inv(arena, normalize(arena, arena.mul({b, x})))}));
    }
    auto sign = rat_sign(c);
    if (!sign || *sign == 0) return std::nullopt;
    Atom two_c = arena.mul({arena.num(2), c});
    if (*sign < 0) {
        Atom d = delta(arena, ctx);
        // Δ must be a positive rational here; a symbolic Δ declines.
        if (rat_sign(d) != 1) return std::nullopt;
        auto s = sqrt_emit(arena, negated(arena, c));
        if (!s) return std::nullopt;
        // atan((b*x + 2c)/(2*sqrt(-c)*sqrt(Q)))/sqrt(-c): the asin form
        // (b*x + 2c)/(x*sqrt(delta)) holds for x > 0 only.
        Atom top = normalize(arena, arena.add({arena.mul({b, x}), two_c}));
        Atom arg = normalize(arena, arena.mul({top, inv(arena, normalize(arena, arena.mul({arena.num(2), *s, ctx.root})))}));
        return normalize(arena, arena.mul({inv(arena, *s), arena.fun("atan", {arg})}));
    }
    // Q = a (x - r)^2: den is 0 on one side of r.
    if (delta(arena, ctx).is_num(0)) return std::nullopt;
    auto r = sqrt_emit(arena, c);
    if (!r) return std::nullopt;
    Atom den = normalize(arena, arena.add({arena.mul({arena.num(2), *r, ctx.root}), arena.mul({b, x}), two_c}));
    // x/den changes sign at 0, where Q = c > 0 is real on both sides: the
    // log of its square, halved, keeps the answer real for x < 0
    // (sqrt(1 + 1/x)) and differentiates back in complex arithmetic too.
    Atom square = normalize(arena, arena.mul({arena.pow(x, arena.num(2)), arena.pow(den, arena.num(-2))}));
    // log(x^2/den^2)/2 is log|x/den|, so with 1/sqrt(c) in front the result is
    // -log|den/x|/sqrt(c).
    Atom half_log = arena.mul({log_of(arena, square), inv(arena, arena.num(2))});
    return normalize(arena, arena.mul({inv(arena, *r), half_log}));
}

// ∫dx/(x^2 S) = -S/(c x) - b/(2c) ∫dx/(x S). c = 0 declines. When b = 0 only the first term is
// built, so a symbolic c still succeeds then.
std::optional<Atom> int_inv_x2_sqrt(AtomArena& arena, const SqrtQuadratic& ctx) {
    const Atom b = ctx.b, c = ctx.c;
    if (c.is_num(0)) return std::nullopt;
    Atom first = negated(arena, normalize(arena, arena.mul({ctx.root, inv(arena, normalize(arena, arena.mul({c, ctx.var})))})));
    if (b.is_num(0)) return first;
    auto v = int_inv_x_sqrt(arena, ctx);
    if (!v) return std::nullopt;
    Atom two_c = arena.mul({arena.num(2), c});
    return normalize(arena, arena.add({first, negated(arena, normalize(arena, arena.mul({b, inv(arena, two_c), *v})))}));
}

// ∫x dx/S = S/a - b/(2a) ∫dx/S, with ∫dx/S supplied by the caller as i0. i0 is read only when b is
// nonzero, so an empty i0 does no harm when b = 0.
std::optional<Atom> int_x_inv_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, std::optional<Atom> i0) {
    const Atom a = ctx.a, b = ctx.b;
    if (a.is_num(0)) return std::nullopt;
    Atom first = normalize(arena, arena.mul({ctx.root, inv(arena, a)}));
    if (b.is_num(0)) return first;
    if (!i0) return std::nullopt;
    Atom two_a = arena.mul({arena.num(2), a});
    return normalize(arena, arena.add({first, negated(arena, normalize(arena, arena.mul({b, inv(arena, two_a), *i0})))}));
}

// ∫x S dx = Q S/(3a) - b/(2a) ∫S dx; the caller passes the last integral in as f, and it is needed
// only when b is nonzero.
std::optional<Atom> int_x_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, std::optional<Atom> f) {
    const Atom a = ctx.a, b = ctx.b;
    if (a.is_num(0)) return std::nullopt;
    Atom three_a = arena.mul({arena.num(3), a});
    Atom first = normalize(arena, arena.mul({ctx.radicand, ctx.root, inv(arena, three_a)}));
    if (b.is_num(0)) return first;
    if (!f) return std::nullopt;
    Atom two_a = arena.mul({arena.num(2), a});
    return normalize(arena, arena.add({first, negated(arena, normalize(arena, arena.mul({b, inv(arena, two_a), *f})))}));
}

// ∫p0 dx/Q^(3/2) = p0 (4ax + 2b)/(-Δ S); a zero a or a zero Δ declines.
std::optional<Atom> int_inv_q32(AtomArena& arena, const SqrtQuadratic& ctx, Atom p0) {
    const Atom a = ctx.a, b = ctx.b;
    Atom d = delta(arena, ctx);
    if (a.is_num(0) || d.is_num(0)) return std::nullopt;
    Atom lin = normalize(arena, arena.add({arena.mul({arena.num(4), a, ctx.var}), arena.mul({arena.num(2), b})}));
    return normalize(arena, arena.mul({p0, lin, inv(arena, negated(arena, d)), inv(arena, ctx.root)}));
}

// ∫(p0 + p1 x + p2 x^2) S dx, built from F = ∫S dx, from G = ∫x S dx through int_x_sqrt, and from
// ∫x^2 S dx = x Q S/(4a) - 5b/(8a) G - c/(4a) F. Each zero coefficient is skipped, and all three
// zero declines.
std::optional<Atom> poly_times_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, const Poly2& p) {
    const Atom a = ctx.a, b = ctx.b, c = ctx.c, x = ctx.var, s = ctx.root;
    if (a.is_num(0)) return std::nullopt;
    auto over = [&](std::int64_t k) { return inv(arena, arena.mul({arena.num(k), a})); };
    // F = ∫ S dx = (2ax + b) S/(4a) - Δ/(8a) ∫ dx/S.
    std::optional<Atom> big_f;
    {
        Atom lin = normalize(arena, arena.add({arena.mul({arena.num(2), a, x}), b}));
        Atom first = normalize(arena, arena.mul({lin, s, over(4)}));
        Atom d = delta(arena, ctx);
        // With Δ = 0 the second term of F is zero, so int_inv_sqrt, which declines there, is not
        // called.
        if (d.is_num(0)) {
            big_f = first;
        } else if (auto i0 = int_inv_sqrt(arena, ctx)) {
            big_f = normalize(arena, arena.add({first, negated(arena, normalize(arena, arena.mul({d, over(8), *i0})))}));
        }
    }
    std::vector<Atom> terms;
    if (!p[0].is_num(0)) {
        // F stays empty when int_inv_sqrt declined, and every term that needs it then declines
        // too.
        if (!big_f) return std::nullopt;
        terms.push_back(arena.mul({p[0], *big_f}));
    }
    if (!p[1].is_num(0)) {
        auto g = int_x_sqrt(arena, ctx, big_f);
        if (!g) return std::nullopt;
        terms.push_back(arena.mul({p[1], *g}));
    }
    if (!p[2].is_num(0)) {
        std::vector<Atom> h{normalize(arena, arena.mul({x, ctx.radicand, s, over(4)}))};
        if (!b.is_num(0)) {
            auto g = int_x_sqrt(arena, ctx, big_f);
            if (!g) return std::nullopt;
            h.push_back(negated(arena, normalize(arena, arena.mul({arena.num(5), b, over(8), *g}))));
        }
        if (!c.is_num(0)) {
            if (!big_f) return std::nullopt;
            h.push_back(negated(arena, normalize(arena, arena.mul({c, over(4), *big_f}))));
        }
        terms.push_back(arena.mul({p[2], normalize(arena, arena.add(h))}));
    }
    if (terms.empty()) return std::nullopt;
    return normalize(arena, arena.add(terms));
}

// ∫(p0 + p1 x + p2 x^2)/S dx, from I0 = ∫dx/S, from I1 = ∫x/S through int_x_inv_sqrt, and from
// ∫x^2/S = x S/(2a) - 3b/(4a) I1 - c/(2a) I0. As in poly_times_sqrt, only the integrals that some
// nonzero coefficient needs must exist.
std::optional<Atom> poly_over_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, const Poly2& p) {
    const Atom a = ctx.a, b = ctx.b, c = ctx.c, x = ctx.var, s = ctx.root;
    if (a.is_num(0)) return std::nullopt;
    auto over = [&](std::int64_t k) { return inv(arena, arena.mul({arena.num(k), a})); };
    std::optional<Atom> i0 = int_inv_sqrt(arena, ctx);
    std::vector<Atom> terms;
    if (!p[0].is_num(0)) {
        if (!i0) return std::nullopt;
        terms.push_back(arena.mul({p[0], *i0}));
    }
    if (!p[1].is_num(0)) {
        auto i1 = int_x_inv_sqrt(arena, ctx, i0);
        if (!i1) return std::nullopt;
        terms.push_back(arena.mul({p[1], *i1}));
    }
    if (!p[2].is_num(0)) {
        std::vector<Atom> h{normalize(arena, arena.mul({x, s, over(2)}))};
        if (!b.is_num(0)) {
            auto i1 = int_x_inv_sqrt(arena, ctx, i0);
            if (!i1) return std::nullopt;
            h.push_back(negated(arena, normalize(arena, arena.mul({arena.num(3), b, over(4), *i1}))));
        }
        if (!c.is_num(0)) {
            if (!i0) return std::nullopt;
            h.push_back(negated(arena, normalize(arena, arena.mul({c, over(2), *i0}))));
        }
        terms.push_back(arena.mul({p[2], normalize(arena, arena.add(h))}));
    }
    if (terms.empty()) return std::nullopt;
    return normalize(arena, arena.add(terms));
}

// Multiplies two quadratics, coefficients low first, keeping the degree at most 2. Only index
// pairs with i + j <= 2 are summed, and a nonzero product from any pair that would reach x^3 or
// x^4 empties the result. Example: x times x gives {0, 0, 1}, while x times x^2 declines.
std::optional<Poly2> convolve(AtomArena& arena, const Poly2& p, const Poly2& q) {
    Poly2 r{arena.num(0), arena.num(0), arena.num(0)};
    auto product = [&](Atom u, Atom v) { return normalize(arena, arena.mul({u, v})); };
    const struct {
        int i, j;
    } into[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}};
    for (const auto& [i, j] : into) {
        Atom t = product(p[i], q[j]);
        if (t.is_num(0)) continue;
        Atom& slot = r[i + j];
        slot = normalize(arena, arena.add({slot, t}));
    }
    for (const auto& [i, j] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}})
        if (!product(p[i], q[j]).is_num(0)) return std::nullopt;
    return r;
}

// Rewrites e with the roots of q replaced by s. A sqrt(u) whose normalized u equals q becomes s,
// an integer power of such a root becomes the same power of s through int_pow, and q^(k/2) becomes
// s^k. Radicands are normalized before the comparison, so q written in another form still matches.
Atom replace_sqrt_forms(AtomArena& arena, Atom e, Atom q, Atom s) {
    struct Replace {
        AtomArena& arena;
        Atom q, s;
        bool root_of_q(Atom a) { return is_sqrt_call(a) && normalize(arena, a.args()[0]) == q; }
        // Roots and half-integer powers are answered whole; a root of
        // anything else is left as it is, unsearched.
        bool known(Atom a, Atom& out) {
            if (a.is_num() || a.is_var()) {
                out = a;
                return true;
            }
            if (is_sqrt_call(a)) {
                out = root_of_q(a) ? s : a;
                return true;
            }
            if (!a.is_pow()) return false;
            if (a.exp().is_num() && root_of_q(a.base())) {
                out = int_pow(arena, s, a.exp().num());
                return true;
            }
            auto k = rules::rat_of(a.exp());
            if (k && k->second == 2 && normalize(arena, a.base()) == q) {
                // k = 0 gives 1 and k = 1 gives s; any other k, such as -1 for q^(-1/2) or 3 for
                // q^(3/2), gives a pow of s.
                out = k->first == 0 ? arena.num(1) : k->first == 1 ? s : arena.pow(s, arena.num(k->first));
                return true;
            }
            return false;
        }
        // Nodes that known does not answer are rebuilt from their rewritten children.
        Atom leave(const traverse::Node<Atom>& n) { return traverse::rebuild(arena, n.atom, n.kids); }
    } visitor{arena, q, s};
    traverse::Memo<Atom> memo;
    return traverse::post_order<Atom>(e, visitor, &memo);
}

// Replaces only a sqrt(q) whose argument is the same atom as q, with no normalizing, and memoizes
// by node; everything else is rebuilt from its children.
Atom replace_sqrt_atom(AtomArena& arena, Atom e, Atom q, Atom s) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        e,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            if (is_sqrt_call(a) && a.args()[0].same(q)) return s;
            return traverse::rebuild(arena, a, n.kids);
        },
        &memo);
}

// ∫p0 S^sign/(m x + n) dx by T = m x + n and dx = dT/m. Q is rewritten in T with A2 = a/m^2, A1 =
// b/m - 2an/m^2 and A0 = c - bn/m + an^2/m^2, and the T integral comes from the ∫dx/(x S) family.
// sqrt(Q(T)) and T are then put back in x. Example: Q = x^2 + 1 and T = x + 1 give Q = T^2 - 2T +
// 2.
std::optional<Atom> try_linear_den(AtomArena& arena, Atom f, const SqrtQuadratic& ctx, Atom p0, int sign, Atom m,
                                   Atom n, Symbol x) {
    // Declines when pick_subst_symbol offers no symbol for f.
    auto t_name = pick_subst_symbol(f, x);
    if (!t_name) return std::nullopt;
    const Atom a = ctx.a, b = ctx.b, c = ctx.c, t = arena.var(*t_name);
    auto fold = [&](Atom e) { return fold_rational(arena, normalize(arena, e)); };
    // Q in T = m*x + n: x = (T - n)/m.
    const Atom m2 = fold(arena.mul({m, m})), n2 = fold(arena.mul({n, n}));
    const Atom inv_m = inv(arena, m), inv_m2 = inv(arena, m2);
    const Atom a2 = fold(arena.mul({a, inv_m2}));
    const Atom a1 = fold(arena.add({arena.mul({b, inv_m}), negated(arena, arena.mul({arena.num(2), a, n, inv_m2}))}));
    const Atom a0 = fold(arena.add({c, negated(arena, arena.mul({b, n, inv_m})), arena.mul({a, n2, inv_m2})}));
    const Atom q_t = normalize(arena, arena.add({a0, arena.mul({a1, t}), arena.mul({a2, arena.pow(t, arena.num(2))})}));
    const SqrtQuadratic ctx_t{a0, a1, a2, t, q_t, arena.fun("sqrt", {q_t})};
    Atom o;
    // A negative sign is p0/m ∫dT/(T S) directly.
    if (sign < 0) {
        auto v = int_inv_x_sqrt(arena, ctx_t);
        if (!v) return std::nullopt;
        o = normalize(arena, arena.mul({p0, inv_m, *v}));
    } else {
        // sqrt(Q)/T = (A0 + A1 T + A2 T^2)/(T sqrt(Q)).
        std::optional<Atom> i0 = int_inv_sqrt(arena, ctx_t);
        std::vector<Atom> terms;
        if (!a0.is_num(0)) {
            auto v = int_inv_x_sqrt(arena, ctx_t);
            if (!v) return std::nullopt;
            terms.push_back(arena.mul({a0, *v}));
        }
        if (!a1.is_num(0)) {
            if (!i0) return std::nullopt;
            terms.push_back(arena.mul({a1, *i0}));
        }
        if (!a2.is_num(0)) {
            auto v = int_x_inv_sqrt(arena, ctx_t, i0);
            if (!v) return std::nullopt;
            terms.push_back(arena.mul({a2, *v}));
        }
        if (terms.empty()) return std::nullopt;
        o = normalize(arena, arena.mul({p0, inv_m, normalize(arena, arena.add(terms))}));
    }
    // sqrt(Q(T)) goes back to the original root first, then T goes back to n + m x.
    Atom back = replace_sqrt_atom(arena, o, q_t, ctx.root);
    back = replace_symbol(arena, back, *t_name, normalize(arena, arena.add({n, arena.mul({m, arena.var(x)})})));
    return normalize(arena, back);
}

namespace {

// The factors of f read as prefix * R^(t/2) / (x^j * (m x + n)).
struct Scan {
    // Polynomial prefix p0 + p1 x + p2 x^2, gathered from constant, x, x^2 and quadratic factors.
    Poly2 p;
    // The single radicand; a second root declines the scan.
    std::optional<Atom> radicand;
    // Power of sqrt(radicand): -3, -1, 1 or 3 once a root is seen.
    int t = 0;
    // Total power of x dividing the integrand, at most kMaxXPower.
    int j = 0;
    // Slope and intercept of a single (m x + n)^-1 factor, both nonzero.
    std::optional<std::pair<Atom, Atom>> lin;
};

// Folds one factor g into sc and returns false to decline the whole integrand. x-free factors
// scale every coefficient of p, roots and odd half-powers set the radicand and t, negative powers
// of x add to j, and x, x^2 and quadratics multiply p through convolve. One (m x + n)^-1 is kept
// in lin. Example: x^2*sqrt(1 - x^2) leaves p = {0, 0, 1}, t = 1 and radicand 1 - x^2.
bool scan_factor(AtomArena& arena, Scan& sc, Atom g, Symbol x) {
    auto times = [&](const Poly2& q) {
        auto r = convolve(arena, sc.p, q);
        if (r) sc.p = *r;
        return r.has_value();
    };
    const Atom zero = arena.num(0), one = arena.num(1);
    if (is_constant(g, x)) {
        for (Atom& c : sc.p) c = normalize(arena, arena.mul({c, g}));
        return true;
    }
    if (is_sqrt_call(g)) {
        if (sc.radicand) return false;
        sc.radicand = g.args()[0];
        sc.t = 1;
        return true;
    }
    if (g.is_pow() && is_sqrt_call(g.base())) {
        const Atom u = g.exp();
        if (sc.radicand || !(u.is_num(-3) || u.is_num(-1) || u.is_num(1) || u.is_num(3))) return false;
        sc.radicand = g.base().args()[0];
        sc.t = static_cast<int>(u.num());
        return true;
    }
    if (g.is_pow() && is_var_named(g.base(), x)) {
        const Atom u = g.exp();
        // Past x^-2 only S/x^j closes (over_x_power); the other cases decline.
        if (u.is_num() && u.num() < 0 && u.num() >= -kMaxXPower) {
            sc.j += static_cast<int>(-u.num());
            // x^-j and a linear denominator exclude each other; the check on sc.j below covers the
            // other order.
            return sc.j <= kMaxXPower && !sc.lin;
        }
        if (u.is_num(1)) return times({zero, one, zero});
        if (u.is_num(2)) return times({zero, zero, one});
        return false;
    }
    if (g.is_pow()) {
        auto k = rules::rat_of(g.exp());
        if (k && k->second == 2 && (k->first == -3 || k->first == -1 || k->first == 1 || k->first == 3) &&
            !is_constant(g.base(), x)) {
            if (sc.radicand) return false;
            sc.radicand = g.base();
            sc.t = static_cast<int>(k->first);
            return true;
        }
        // Otherwise only one first-power reciprocal is taken, and only when no x^-j has been seen.
        if (!g.exp().is_num(-1) || sc.lin || sc.j != 0) return false;
        auto lf = linear_form(arena, g.base(), x);
        // A zero intercept, as in (2x)^-1, or a zero slope declines.
        if (!lf || lf->a.is_num(0) || lf->c.is_num(0)) return false;
        sc.lin = std::pair{normalize(arena, lf->a), normalize(arena, lf->c)};
        return true;
    }
    auto q = rules::read_quadratic(arena, g, x);
    // Anything else must read as a quadratic factor, and convolve refuses when p would pass degree
    // 2.
    return q && times({q->c0, q->c1, q->c2});
}

// ∫ p(x) S/x^j dx for Q = a x^2 + c, a > 0 > c, every term of p below x^j,
// by I_k = ((4 - k) a I_{k-2} - S^3/x^(k-1)) / ((k - 1) c) from
// I_1 = c ∫dx/(x S) + S and I_2 = -S/x + a ∫dx/S. The integrand is real for
// x < 0 as for x > 0: the atan form of ∫dx/(x S) and atanh(S/(sqrt(a) x))
// for ∫dx/S hold on both sides, where Euler's substitution and log(x + S)
// hold on one.
std::optional<Atom> over_x_power(AtomArena& arena, const SqrtQuadratic& ctx, const Poly2& p, int j) {
    const Atom a = ctx.a, c = ctx.c, x = ctx.var, s = ctx.root;
    // Only b = 0, a positive rational a and a negative rational c take this recurrence;
    // closed_form_of passes other radicands on to laurent_over_sqrt.
    if (!ctx.b.is_num(0) || rat_sign(a) != 1 || rat_sign(c) != -1) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!p[i].is_num(0) && j - i < 1) return std::nullopt;
    std::vector<Atom> by_k(j + 1, arena.num(0));
    for (int k = 1; k <= j; ++k) {
        // I_1 and I_2 come from closed forms, and each I_k for k >= 3 from I_(k-2).
        if (k == 1) {
            auto v = int_inv_x_sqrt(arena, ctx);
            if (!v) return std::nullopt;
            by_k[1] = normalize(arena, arena.add({arena.mul({c, *v}), s}));
        } else if (k == 2) {
            auto r = sqrt_emit(arena, a);
            if (!r) return std::nullopt;
            Atom i0 = arena.mul({inv(arena, *r), arena.fun("atanh", {normalize(arena, arena.mul({s, inv(arena, arena.mul({*r, x}))}))})});
            by_k[2] = normalize(arena, arena.add({negated(arena, normalize(arena, arena.mul({s, inv(arena, x)}))), arena.mul({a, i0})}));
        } else {
            Atom tail = negated(arena, normalize(arena, arena.mul({int_pow(arena, s, 3), inv(arena, int_pow(arena, x, k - 1))})));
            // At k = 4 the factor 4 - k is zero, so I_2 is not used. For j = 3: I_3 = (a I_1 -
            // S^3/x^2)/(2c).
            Atom top = k == 4 ? tail : normalize(arena, arena.add({arena.mul({arena.num(4 - k), a, by_k[k - 2]}), tail}));
            by_k[k] = normalize(arena, arena.mul({top, inv(arena, normalize(arena, arena.mul({arena.num(k - 1), c})))}));
        }
    }
    std::vector<Atom> terms;
    for (int i = 0; i < 3; ++i)
        if (!p[i].is_num(0)) terms.push_back(arena.mul({p[i], by_k[j - i]}));
    if (terms.empty()) return std::nullopt;
    return normalize(arena, arena.add(terms));
}

// ∫ p(x) S^t/x^j dx (t = ±1) with b or the sign of c outside over_x_power:
// p Q^((1+t)/2)/x^j as a Laurent polynomial, each power over S integrated
// on its own. Every piece (log and atan forms) differentiates back on both
// sides of the branch points, which Euler's substitution does not.
std::optional<Atom> laurent_over_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, const Poly2& p, int j, int t) {
    std::vector<Atom> num(p.begin(), p.end());
    // For t = 1, S/x^j is Q/(x^j S), so the numerator becomes p*Q with up to five coefficients; q
    // lists Q from the constant up.
    if (t == 1) {
        const Atom q[3] = {ctx.c, ctx.b, ctx.a};
        std::vector<Atom> pq(5, arena.num(0));
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                if (!p[i].is_num(0) && !q[k].is_num(0))
                    pq[i + k] = normalize(arena, arena.add({pq[i + k], arena.mul({p[i], q[k]})}));
        num = std::move(pq);
    }
    // by_k[k] = ∫dx/(x^k S) from (k - 1) c I_k = -S/x^(k-1) + (2 - k) a I_(k-2)
    // + (3 - 2k) (b/2) I_(k-1), which is d/dx(S/x^(k-1)) read backwards.
    const int top = std::max(j, 2);
    // top is at least 2, so slots 1 and 2 exist even for j = 1.
    std::vector<std::optional<Atom>> by_k(top + 1);
    // I_1 and I_2 are computed on first use and cached; higher ones come only from the loop below.
    auto inv_xk = [&](int k) -> std::optional<Atom> {
        if (by_k[k]) return by_k[k];
        if (k == 1) return by_k[1] = int_inv_x_sqrt(arena, ctx);
        if (k == 2) return by_k[2] = int_inv_x2_sqrt(arena, ctx);
        return std::nullopt;
    };
    for (int k = 3; k <= top; ++k) {
        auto lower = inv_xk(k - 1);
        // At k = 3, by_k[1] may still be empty, since inv_xk(2) fills slot 2 only, so I_1 is
        // computed directly.
        auto lowest = k == 3 ? int_inv_x_sqrt(arena, ctx) : by_k[k - 2];
        // A missing lower integral, or a zero (k - 1) c, stops the recurrence. The slots above
        // stay empty, and any term that needs them declines below.
        if (!lower || !lowest) break;
        const Atom head = negated(arena, normalize(arena, arena.mul({ctx.root, inv(arena, int_pow(arena, ctx.var, k - 1))})));
        const Atom mid = arena.mul({arena.num(2 - k), ctx.a, *lowest});
        const Atom low = arena.mul({arena.num(3 - 2 * k), ctx.b, inv(arena, arena.num(2)), *lower});
        const Atom den = normalize(arena, arena.mul({arena.num(k - 1), ctx.c}));
        if (den.is_num(0)) break;
        by_k[k] = normalize(arena, arena.mul({normalize(arena, arena.add({head, mid, low})), inv(arena, den)}));
    }
    Poly2 whole{arena.num(0), arena.num(0), arena.num(0)};
    std::vector<Atom> parts;
    for (int m = 0; m < static_cast<int>(num.size()); ++m) {
        if (num[m].is_num(0)) continue;
        // num[m] x^m / x^j is x^(m-j). Powers 0 to 2 gather into a polynomial over S, higher ones
        // decline, and negative ones take I_(j-m). Example: S/x with Q = x^2 + 1 has numerator 1 +
        // x^2, so it becomes ∫dx/(x S) plus ∫x dx/S.
        const int k = m - j;
        if (k > 2) return std::nullopt;
        if (k >= 0) {
            whole[k] = num[m];
            continue;
        }
        auto v = inv_xk(-k);
        if (!v) return std::nullopt;
        parts.push_back(arena.mul({num[m], *v}));
    }
    // The non-negative powers go to poly_over_sqrt together.
    if (!whole[0].is_num(0) || !whole[1].is_num(0) || !whole[2].is_num(0)) {
        auto v = poly_over_sqrt(arena, ctx, whole);
        if (!v) return std::nullopt;
        parts.push_back(*v);
    }
    if (parts.empty()) return std::nullopt;
    // The pieces share their logarithms and arctangents: like terms collected.
    return normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(parts))));
}

// The normal form keeps 1/(x*sqrt(Q)) as (x*sqrt(Q))^-1: an integer power
// of a product is read as the powers of its factors.
std::vector<Atom> powers_opened(AtomArena& arena, Atom f) {
    // Only top-level factors with a literal exponent are opened, and only one level deep:
    // (x*sqrt(Q))^-1 gives x^-1 and sqrt(Q)^-1, each normalized. A non-product f is a single
    // factor.
    std::span<const Atom> factors = f.is_mul() ? f.args() : std::span<const Atom>(&f, 1);
    std::vector<Atom> flat;
    for (Atom g : factors) {
        if (g.is_pow() && g.base().is_mul() && g.exp().is_num()) {
            for (Atom p : g.base().args()) flat.push_back(normalize(arena, arena.pow(p, g.exp())));
        } else {
            flat.push_back(g);
        }
    }
    return flat;
}

std::optional<Scan> scan_all(AtomArena& arena, Atom f, Symbol x) {
    // The prefix starts at 1, with no radicand, t = 0 and j = 0.
    Scan sc{{arena.num(1), arena.num(0), arena.num(0)}, {}, 0, 0, {}};
    for (Atom g : powers_opened(arena, f))
        if (!scan_factor(arena, sc, g, x)) return std::nullopt;
    // An integrand with no root in x is not this stage's form.
    if (!sc.radicand) return std::nullopt;
    return sc;
}

// The closed form of the scanned integrand f with radicand a x^2 + b x + c.
std::optional<Atom> closed_form_of(AtomArena& arena, Atom f, Symbol x, const Scan& sc, Atom a, Atom b, Atom c) {
    const Atom xv = arena.var(x);
    const Atom q = normalize(arena, arena.add({c, arena.mul({b, xv}), arena.mul({a, arena.pow(xv, arena.num(2))})}));
    // The radicand is rebuilt as c + b x + a x^2, so its root is the S that every formula uses.
    const SqrtQuadratic ctx{c, b, a, xv, q, arena.fun("sqrt", {q})};
    const auto& [p0, p1, p2] = sc.p;
    // The prefix is the constant p0 alone.
    const bool prefix_constant = p1.is_num(0) && p2.is_num(0);
    // No x^-j and no linear denominator.
    const bool plain = sc.j == 0 && !sc.lin;
    // (p0 + p1 x)/(x^j S) as p0 * first + p1 * second.
    auto split = [&](auto first, auto second) -> std::optional<Atom> {
        std::vector<Atom> parts;
        if (!p0.is_num(0)) {
            auto v = first(arena, ctx);
            if (!v) return std::nullopt;
            parts.push_back(arena.mul({p0, *v}));
        }
        if (!p1.is_num(0)) {
            auto v = second(arena, ctx);
            if (!v) return std::nullopt;
            parts.push_back(arena.mul({p1, *v}));
        }
        if (parts.empty()) return std::nullopt;
        return normalize(arena, arena.add(parts));
    };
    switch (sc.t) {
        case 1:
            if (plain) return poly_times_sqrt(arena, ctx, sc.p);
            // j = 0 and not plain means lin is set. A linear denominator beside a non-constant
            // prefix declines on the next line and is left to shifted_linear.
            if (sc.j == 0 && prefix_constant) return try_linear_den(arena, f, ctx, p0, 1, sc.lin->first, sc.lin->second, x);
            if (sc.lin) return std::nullopt;
            // over_x_power has the narrower conditions and is tried first; laurent_over_sqrt takes
            // the rest.
            if (auto r = over_x_power(arena, ctx, sc.p, sc.j)) return r;
            return laurent_over_sqrt(arena, ctx, sc.p, sc.j, 1);
        case 3:
            // S^3 = Q S, so the constant p0 becomes the quadratic p0 Q times S.
            if (plain && prefix_constant) {
                Poly2 pq{normalize(arena, arena.mul({p0, c})), normalize(arena, arena.mul({p0, b})),
                         normalize(arena, arena.mul({p0, a}))};
                return poly_times_sqrt(arena, ctx, pq);
            }
            return std::nullopt;
        case -3:
            if (plain && prefix_constant) return int_inv_q32(arena, ctx, p0);
            return std::nullopt;
        case -1:
            if (plain) return poly_over_sqrt(arena, ctx, sc.p);
            if (sc.j == 0 && prefix_constant)
                return try_linear_den(arena, f, ctx, p0, -1, sc.lin->first, sc.lin->second, x);
            // (p0 + p1 x)/(x S) splits into p0/(x S) and p1/S.
            if (sc.j == 1 && !sc.lin && p2.is_num(0)) return split(int_inv_x_sqrt, int_inv_sqrt);
            // (p0 + p1 x)/(x^2 S) splits into p0/(x^2 S) and p1/(x S).
            if (sc.j == 2 && !sc.lin && p2.is_num(0)) return split(int_inv_x2_sqrt, int_inv_x_sqrt);
            // An x^2 term in p, or j above 2, goes through the Laurent expansion.
            if (sc.j > 0 && !sc.lin) return laurent_over_sqrt(arena, ctx, sc.p, sc.j, -1);
            return std::nullopt;
        default: return std::nullopt;
    }
}

std::optional<Atom> closed_form(AtomArena& arena, Atom f, Symbol x) {
    const std::optional<Scan> sc = scan_all(arena, f, x);
    if (!sc) return std::nullopt;
    auto coeffs = rules::read_quadratic(arena, *sc->radicand, x);
    if (!coeffs) return std::nullopt;
    return closed_form_of(arena, f, x, *sc, coeffs->c2, coeffs->c1, coeffs->c0);
}

// Euler's substitution sqrt(Q) = T (x - r+) for Q = a (x - r-)(x - r+) with
// distinct rational roots: the integrand becomes rational in T.
std::optional<Atom> euler(AtomArena& arena, Atom f, Symbol x) {
    auto coeffs = rules::quadratic_coeffs(arena, f, x);
    if (!coeffs) return std::nullopt;
    const Atom a = coeffs->c2, b = coeffs->c1, c = coeffs->c0, xv = arena.var(x);
    auto ra = rules::rat_of(a);
    // a must be a nonzero rational, and Δ below a positive rational with a rational root, so the
    // roots r- and r+ are distinct rationals. Example: Q = x^2 - 1 has Δ = 4, root 2, r- = -1 and
    // r+ = 1.
    if (!ra || ra->first == 0) return std::nullopt;
    Atom d = fold_rational(arena, normalize(arena, arena.add({arena.mul({b, b}), negated(arena, arena.mul({arena.num(4), c, a}))})));
    auto rd = rules::rat_of(d);
    if (!rd || rd->first <= 0) return std::nullopt;
    auto root = rules::rational_sqrt(rd->first, rd->second);
    if (!root) return std::nullopt;
    const Atom sqrt_d = rat_atom(arena, root->first, root->second);
    const Atom over_2a = inv(arena, normalize(arena, arena.mul({arena.num(2), a})));
    const Atom r_minus =
        fold_rational(arena, normalize(arena, arena.mul({normalize(arena, arena.add({negated(arena, b), negated(arena, sqrt_d)})), over_2a})));
    const Atom r_plus = fold_rational(arena, normalize(arena, arena.mul({normalize(arena, arena.add({negated(arena, b), sqrt_d})), over_2a})));

    auto t_name = pick_subst_symbol(f, x);
    if (!t_name) return std::nullopt;
    const Atom t = arena.var(*t_name), t2 = arena.pow(t, arena.num(2));
    // From a (x - r-)(x - r+) = T^2 (x - r+)^2: x = (T^2 r+ - a r-)/(T^2 - a), S = a T (r+ -
    // r-)/(T^2 - a) and dx/dT = 2aT (r- - r+)/(T^2 - a)^2. For x^2 - 1 these are (T^2 + 1)/(T^2 -
    // 1), 2T/(T^2 - 1) and -4T/(T^2 - 1)^2.
    const Atom w = normalize(arena, arena.add({t2, negated(arena, a)}));
    const Atom inv_w = inv(arena, w);
    const Atom x_t = normalize(arena, arena.mul({normalize(arena, arena.add({arena.mul({t2, r_plus}), negated(arena, arena.mul({a, r_minus}))})), inv_w}));
    const Atom s_t = normalize(arena, arena.mul({t, a, normalize(arena, arena.add({r_plus, negated(arena, r_minus)})), inv_w}));
    const Atom dx_dt = normalize(arena, arena.mul({arena.num(2), t, a, normalize(arena, arena.add({r_minus, negated(arena, r_plus)})),
                                              inv(arena, arena.pow(w, arena.num(2)))}));

    const Atom q = normalize(arena, arena.add({c, arena.mul({b, xv}), arena.mul({a, arena.pow(xv, arena.num(2))})}));
    const Atom q_t = normalize(arena, replace_symbol(arena, q, x, x_t));
    const Atom f_t = replace_symbol(arena, f, x, x_t);
    // Roots of Q(x(T)) in the substituted integrand become S(T).
    const Atom g = replace_sqrt_forms(arena, f_t, q_t, s_t);
    const Atom m = normalize(arena, arena.mul({g, dx_dt}));
    // A transformed integrand that is too large, or that is_rational_form rejects, declines.
    if (node_count(m) > kMaxEulerNodes || !kernel_subst::is_rational_form(m, x.name())) return std::nullopt;

    // m is rational in T: what the rational stages leave open, the others
    // would only fan out over (x^16 S took seconds to decline).
    // Factors free of T (parameters of f) stay outside, as integrate_raw keeps them.
    std::vector<Atom> outside, inside;
    // Factors of m split by whether they contain T.
    for (Atom k : m.is_mul() ? m.args() : std::span<const Atom>(&m, 1))
        (is_constant(k, *t_name) ? outside : inside).push_back(k);
    if (inside.empty()) return std::nullopt;
    const Atom m_t = inside.size() == 1 ? inside[0] : normalize(arena, arena.mul(inside));
    // The rational integrator runs first and the symbolic one only if it gives nothing; a result
    // still holding an unevaluated integral declines.
    std::optional<Atom> closed = rational::integrate_rational(arena, m_t, t_name->name());
    if (!closed) closed = symbolic_rational::integrate_rational_symbolic_inner(arena, m_t, t_name->name());
    if (!closed || contains_integral(*closed)) return std::nullopt;
    outside.push_back(*closed);
    const Atom r = normalize(arena, arena.mul(outside));
    // T = S/(x - r+), not sqrt(a (x - r-)/(x - r+)): the two differ in sign
    // on one side of the roots, and only the first keeps S = T (x - r+) and
    // x(T) there too, so the answer holds on both sides.
    const Atom back_t = normalize(arena, arena.mul({arena.fun("sqrt", {q}), inv(arena, normalize(arena, arena.add({xv, negated(arena, r_plus)})))}));
    // T goes back as S/(x - r+), and numeric products are merged once more.
    const Atom back = replace_symbol(arena, r, *t_name, back_t);
    return fold_numeric_rationals(arena, normalize(arena, back));
}


// A linear denominator m x + n beside a polynomial factor: u = m x + n
// turns it into 1/u, which the Laurent forms close on both sides.
std::optional<Atom> shifted_linear(AtomArena& arena, Atom f, Symbol x) {
    const std::optional<Scan> sc = scan_all(arena, f, x);
    // Needs a linear denominator and no x^-j.
    if (!sc || !sc->lin || sc->j != 0) return std::nullopt;
    auto coeffs = rules::read_quadratic(arena, *sc->radicand, x);
    const auto u = pick_subst_symbol(f, x);
    if (!coeffs || !u) return std::nullopt;
    // m is the slope and n the intercept, as scan_factor stored them.
    const auto [m, n] = *sc->lin;
    // p(x) and Q(x) at x = (u - n)/m, coefficients low to high.
    const Atom k = inv(arena, m), h = normalize(arena, arena.mul({arena.num(-1), n, k}));
    // x = k u + h with k = 1/m and h = -n/m. moved evaluates c0 + c1 x + c2 x^2 there, giving c0 +
    // c1 h + c2 h^2, (c1 + 2 c2 h) k and c2 k^2 for u^0, u^1 and u^2. Example: 1/((x + 1) S) with
    // Q = x^2 + 1 has k = 1, h = -1 and Q = u^2 - 2u + 2.
    auto moved = [&](Atom c0, Atom c1, Atom c2) {
        auto fold = [&](Atom e) { return fold_numeric_rationals(arena, fold_rational(arena, normalize(arena, e))); };
        return Poly2{fold(arena.add({c0, arena.mul({c1, h}), arena.mul({c2, h, h})})),
                     fold(arena.add({arena.mul({c1, k}), arena.mul({arena.num(2), c2, h, k})})),
                     fold(arena.mul({c2, k, k}))};
    };
    Scan shifted = *sc;
    shifted.p = moved(sc->p[0], sc->p[1], sc->p[2]);
    shifted.lin.reset();
    // The linear factor is now u, read as j = 1.
    shifted.j = 1;
    const Poly2 q = moved(coeffs->c0, coeffs->c1, coeffs->c2);
    // Integrated in u, with the moved prefix and radicand.
    const std::optional<Atom> r = closed_form_of(arena, f, *u, shifted, q[2], q[1], q[0]);
    if (!r) return std::nullopt;
    const Atom back = replace_symbol(arena, *r, *u, normalize(arena, arena.add({arena.mul({m, arena.var(x)}), n})));
    // k is dx/du and is applied once to the whole answer, after u goes back to m x + n.
    return normalize(arena, arena.mul({k, back}));
}

// f with a product under a root written out when that makes a quadratic:
// sqrt(x*(1 - x)) is sqrt(x - x^2), the same value. Nothing when none is.
std::optional<Atom> radicands_expanded(AtomArena& arena, Atom f, Symbol x) {
    bool changed = false;
    const Atom g = map_nodes(arena, f, [&](Atom a) -> Atom {
        const bool call = a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1;
        const Atom h = call ? a.args()[0] : a.is_pow() ? a.base() : a;
        // Only a product containing x, under a sqrt call or a power, is opened; every other node
        // is kept.
        if (!h.is_mul() || is_constant(h, x) || (!call && !a.is_pow())) return a;
        if (!call) {
            const std::optional<terms::RatPair> e = terms::rat_of(a.exp());
            // A power must have a literal half-integer exponent k/2.
            if (!e || e->second != 2) return a;
        }
        const std::optional<Atom> e = expand::expand_bounded(arena, h);
        // Expansion must succeed and give a sum.
        if (!e || !e->is_add()) return a;
        const Atom q = normalize(arena, terms::collect_terms(arena, *e));
        // The rewrite is kept only when the collected sum reads as a quadratic under a root.
        if (!rules::quadratic_coeffs(arena, arena.fun("sqrt", {q}), x)) return a;
        changed = true;
        // A power keeps its exponent over the expanded base.
        return call ? arena.fun("sqrt", {q}) : arena.pow(q, a.exp());
    });
    if (!changed) return std::nullopt;
    return normalize(arena, g);
}

}  // namespace

std::optional<Atom> integrate_sqrt_quadratic(AtomArena& arena, Atom f, Symbol x) {
    // Declines constants, sums and integrands over kMaxNodes nodes. It then tries the direct
    // closed forms, the shifted linear denominator and Euler's substitution in that order, and
    // repeats all three on f with its radicands expanded when expanding changes anything.
    if (is_constant(f, x) || f.is_add() || node_count(f) > kMaxNodes) return std::nullopt;
    if (auto r = closed_form(arena, f, x)) return fold_numeric_rationals(arena, *r);
    if (auto r = shifted_linear(arena, f, x)) return fold_numeric_rationals(arena, *r);
    // euler's answer is not refolded here, since euler merges numeric products itself before
    // returning.
    if (auto r = euler(arena, f, x)) return r;
    const std::optional<Atom> g = radicands_expanded(arena, f, x);
    if (!g) return std::nullopt;
    if (auto r = closed_form(arena, *g, x)) return fold_numeric_rationals(arena, *r);
    if (auto r = shifted_linear(arena, *g, x)) return fold_numeric_rationals(arena, *r);
    return euler(arena, *g, x);
}

}  // namespace zelk_calc::integral::sqrt_quadratic
