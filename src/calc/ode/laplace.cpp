/*
 * Solves linear initial-value problems of order 1 or 2 posed at x = 0. solve_ivp simplifies the
 * equation, checks that it is defined at 0 and reads integer coefficients a, b, c and the forcing
 * g. It transforms g through kernel_transform's table and forms Y(s) from the initial values.
 * inverse_laplace groups Y's terms by their one s-denominator and hands each group to
 * time_function's integer root formulas; if that fails, inverse_by_partial_fractions splits Y into
 * pieces that go back through inverse_laplace. When reading, transforming or inverting declines,
 * fitted_general fits C1, C2 of dsolve's general answer, and otherwise the simplified equation
 * comes back unsolved.
 */
#include "calc/ode/laplace.hpp"

#include "calc/terms/tidy.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/rational_complete.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/series/series.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/ode/util.hpp"
#include "calc/derivative/rules.hpp"
#include "calc/terms/words.hpp"
#include "calc/tower/convert.hpp"
#include "core/interrupt.hpp"
#include "rewrite/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::laplace {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
namespace pf = zelk_calc::integral::kernel_subst;

namespace {

using i64 = std::int64_t;

using terms::add_i64;
using terms::mul_i64;

// Negation with an overflow check: -INT64_MIN does not fit, so neg gives nothing for it.
std::optional<i64> neg(i64 a) { return mul_i64(a, -1); }
// a/b when b divides a (and the quotient fits).
std::optional<i64> exact_div(i64 a, i64 b) {
    // Declines a zero divisor, the one quotient that overflows (INT64_MIN / -1) and any remainder:
    // exact_div(-6, 3) is -2, exact_div(7, 2) is nothing.
    if (b == 0 || (a == INT64_MIN && b == -1) || a % b != 0) return std::nullopt;
    return a / b;
}


// f(k*t): the raw product of the number k and t as the argument; exp(0*t)
// is 1.
Atom fn_of(AtomArena& arena, std::string_view f, i64 k, Atom t) {
    // A zero root leaves no exponential behind: 4/(2*s) inverts to 2 rather than 2*exp(0*t).
    if (k == 0 && f == "exp") return arena.num(1);
    return arena.fun(f, {arena.mul({arena.num(k), t})});
}

// A term of F as numerator N times D^-1, D the one negative power of a
// polynomial in s raised to the opposite exponent.
struct Split {
    Atom numer;
    Atom den;
};

// A negative integer power whose base holds s becomes the denominator. Numbers and other factors
// holding s go to the numerator. A free symbol, a second such power, an exponent whose negation
// overflows or no denominator at all rejects the term. For 3*s*(s^2 + 1)^-1 the split is N = 3*s,
// D = s^2 + 1.
std::optional<Split> split_term(AtomArena& arena, Atom term, std::string_view s) {
    std::vector<Atom> numer;
    std::optional<Atom> den;
    for (Atom f : factors_of(term)) {
        if (f.is_pow() && f.exp().is_num() && f.exp().num() < 0 && contains_x(f.base(), s)) {
            auto e = neg(f.exp().num());
            if (den || !e) return std::nullopt;
            den = *e == 1 ? f.base() : arena.pow(f.base(), arena.num(*e));
        } else if (f.is_num() || contains_x(f, s)) {
            numer.push_back(f);
        } else {
            return std::nullopt;
        }
    }
    if (!den) return std::nullopt;
    return Split{product_of(arena, numer), *den};
}

// The time function of N/D.
std::optional<Atom> time_function(AtomArena& arena, Atom N, Atom den, std::string_view s, Atom t) {
    // Only N of degree at most 1 is inverted; u1, u0 are its s and constant coefficients, and d2,
    // d1, d0 are D's.
    const auto u = quadratic_coeffs_i64(arena, N, s);
    if (!u || u->c2 != 0) return std::nullopt;
    const auto d = quadratic_coeffs_i64(arena, den, s);
    if (!d) return std::nullopt;
    const i64 u1 = u->c1, u0 = u->c0, d2 = d->c2, d1 = d->c1, d0 = d->c0;

    // Linear D: N must be the constant u0, and u0/(d1*s + d0) = (u0/d1)/(s + d0/d1) gives
    // (u0/d1)*exp(-(d0/d1)*t), both divisions exact. For example, 6/(2*s + 4) gives 3*exp(-2*t).
    if (d2 == 0) {
        if (u1 != 0 || d1 == 0) return std::nullopt;
        auto k0 = exact_div(u0, d1), k1 = exact_div(d0, d1);
        if (!k0 || !k1) return std::nullopt;
        auto m = neg(*k1);
        if (!m) return std::nullopt;
        return arena.mul({arena.num(*k0), fn_of(arena, "exp", *m, t)});
    }

    // The discriminant d1^2 - 4*d2*d0 and w = 2*d2, the roots' denominator, are each computed with
    // overflow checks. The discriminant's sign picks distinct real roots, a double root or a
    // complex pair.
    const auto d1sq = mul_i64(d1, d1), four_d2 = mul_i64(4, d2);
    const auto four_d2d0 = four_d2 ? mul_i64(*four_d2, d0) : std::nullopt;
    const auto w = mul_i64(2, d2);
    if (!d1sq || !four_d2d0 || !w) return std::nullopt;
    i64 dsc;
    if (__builtin_sub_overflow(*d1sq, *four_d2d0, &dsc)) return std::nullopt;

    std::optional<Atom> body;
    // Roots r1, r2 of D/d2 must be integers, so the discriminant must be a perfect square and (-d1
    // ± q)/w must be exact. Then (u1*s + u0)/((s - r1)(s - r2)) = A/(s - r1) + B/(s - r2), with A
    // = (u1*r1 + u0)/(r1 - r2) and B = (u1*r2 + u0)/(r2 - r1). For (s + 3)/(s^2 + 3*s + 2): q = 1,
    // r1 = -1, r2 = -2, A = 2, B = -1, giving 2*exp(-t) - exp(-2*t).
    if (dsc > 0) {
        const i64 q = second_order::isqrt(dsc);
        if (q * q != dsc) return std::nullopt;
        auto q_minus = add_i64(q, -d1);  // d1 > INT64_MIN: d1^2 fits
        auto q_plus = add_i64(d1, q);
        if (!q_minus || !q_plus) return std::nullopt;
        auto r1 = exact_div(*q_minus, *w), r2n = neg(*q_plus);
        if (!r1 || !r2n) return std::nullopt;
        auto r2 = exact_div(*r2n, *w);
        if (!r2 || *r1 == *r2) return std::nullopt;
        auto a1 = mul_i64(u1, *r1), b1 = mul_i64(u1, *r2);
        auto an = a1 ? add_i64(*a1, u0) : std::nullopt, bn = b1 ? add_i64(*b1, u0) : std::nullopt;
        auto diff = add_i64(*r1, -*r2);  // |r1|, |r2| are far below 2^63
        auto rdiff = diff ? neg(*diff) : std::nullopt;
        if (!an || !bn || !diff || !rdiff) return std::nullopt;
        auto A = rat_atom(arena, *an, *diff), B = rat_atom(arena, *bn, *rdiff);
        if (!A || !B) return std::nullopt;
        body = arena.add({arena.mul({*A, fn_of(arena, "exp", *r1, t)}), arena.mul({*B, fn_of(arena, "exp", *r2, t)})});
    } else if (dsc == 0) {
        auto nd1 = neg(d1);
        auto r = nd1 ? exact_div(*nd1, *w) : std::nullopt;
        auto ru1 = r ? mul_i64(*r, u1) : std::nullopt;
        auto c = ru1 ? add_i64(*ru1, u0) : std::nullopt;
        if (!c) return std::nullopt;
        const Atom e = fn_of(arena, "exp", *r, t);
        body = arena.add({arena.mul({arena.num(u1), e}), arena.mul({arena.num(*c), t, e})});
    } else {
        auto p = neg(dsc);
        if (!p) return std::nullopt;
        const i64 c = second_order::isqrt(*p);
        auto nd1 = neg(d1);
        auto alpha = nd1 ? exact_div(*nd1, *w) : std::nullopt;
        if (!alpha || c * c != *p) return std::nullopt;
        auto beta = exact_div(c, *w);
        if (!beta || *beta == 0) return std::nullopt;
        auto ua = mul_i64(u1, *alpha);
        auto g = ua ? add_i64(*ua, u0) : std::nullopt;
        auto G = g ? exact_div(*g, *beta) : std::nullopt;
        if (!G) return std::nullopt;
        Atom wave = arena.add({arena.mul({arena.num(u1), fn_of(arena, "cos", *beta, t)}),
                               arena.mul({arena.num(*G), fn_of(arena, "sin", *beta, t)})});
        body = *alpha == 0 ? wave : arena.mul({wave, fn_of(arena, "exp", *alpha, t)});
    }
    // Each body above inverts N over the monic D/d2, so the result is scaled by 1/d2; rat_atom
    // moves a negative d2's sign into the numerator.
    if (d2 == 1) return body;
    auto scale = rat_atom(arena, 1, d2);
    if (!scale) return std::nullopt;
    return arena.mul({*scale, *body});
}

// n! for n <= 12 (fits 32 bits).
i64 factorial(i64 n) {
    i64 r = 1;
    for (i64 i = 2; i <= n; ++i) r *= i;
    return r;
}

// The transform of a kernel K (the factors of a forcing term containing x).
std::optional<Atom> kernel_transform(AtomArena& arena, std::span<const Atom> kernel, std::string_view x, Atom s) {
    const Atom minus_one = arena.num(-1), two = arena.num(2);
    // shifted(k) is s - k, the shift an exp(k*x) factor applies; sum_sq(b, k) is 1/(b^2 + k^2).
    auto shifted = [&](Atom k) { return arena.add({s, arena.mul({minus_one, k})}); };
    auto sum_sq = [&](Atom base, Atom k) { return recip(arena, arena.add({arena.pow(base, two), arena.pow(k, two)})); };
    if (kernel.empty()) return recip(arena, s);
    if (kernel.size() == 1) {
        const Atom K = kernel[0];
        if (is_var_named(K, x)) return recip(arena, arena.pow(s, two));
        if (K.is_pow() && is_var_named(K.base(), x) && K.exp().is_num() && K.exp().num() >= 0 && K.exp().num() <= 12) {
            const i64 n = K.exp().num();
            return arena.mul({arena.num(factorial(n)), recip(arena, arena.pow(s, arena.num(n + 1)))});
        }
    }
    // exp(p*x), sin(q*x), cos(q*x), alone or an exponential times one of the others.
    std::optional<Atom> p, q;
    bool cosine = false;
    for (Atom K : kernel) {
        if (!K.is_fun() || K.args().size() != 1) return std::nullopt;
        const auto name = K.name().name();
        const bool e = name == "exp", sn = name == "sin", cs = name == "cos";
        if (!e && !sn && !cs) return std::nullopt;
        auto k = linear_coeff_of(arena, K.args()[0], x);
        if (!k) return std::nullopt;
        // A repeated function is no table entry: exp(x)*exp(x) is not exp(x).
        if (e ? p.has_value() : q.has_value()) return std::nullopt;
        (e ? p : q) = *k;
        // cosine records whether the trigonometric factor was cos, choosing s (or s - p) rather
        // than q as the numerator.
        if (!e) cosine = cs;
    }
    if (p && !q) return recip(arena, shifted(*p));
    // sin(3*x) gives 3/(s^2 + 9) and cos(3*x) gives s/(s^2 + 9); alongside exp(2*x), each s
    // becomes s - 2.
    if (q && !p) return arena.mul({cosine ? s : *q, sum_sq(s, *q)});
    if (p && q) return arena.mul({cosine ? shifted(*p) : *q, sum_sq(shifted(*p), *q)});
    return std::nullopt;
}

// The transform of the forcing g, term by term.
std::optional<Atom> transform_forcing(AtomArena& arena, Atom g, std::string_view x, Atom s) {
    // Each term of the collected g splits into factors free of x, kept as a constant multiplier,
    // and the kernel. A single untransformable term fails the whole forcing. For example,
    // 3*exp(2*x) becomes 3/(s - 2).
    std::vector<Atom> out;
    const Atom collected = collect_terms(arena, g);
    for (Atom term : terms_of(collected)) {
        zelk_core::interrupt::poll();
        std::vector<Atom> consts, kernel;
        for (Atom f : factors_of(term)) (contains_x(f, x) ? kernel : consts).push_back(f);
        auto T = kernel_transform(arena, kernel, x, s);
        if (!T) return std::nullopt;
        out.push_back(collect_terms(arena, arena.mul({product_of(arena, consts), *T})));
    }
    return collect_terms(arena, sum_of(arena, out));
}

// Integer coefficients of a*y'' + b*y' + c*y = g, or of a*y' + b*y = g at order 1 with c left 0; g
// is the right-hand side.
struct Coeffs {
    i64 a = 0, b = 0, c = 0;
    Atom g;
};

std::optional<i64> number_of(AtomArena& arena, Atom a) {
    const Atom v = collect_terms(arena, a);
    if (!v.is_num()) return std::nullopt;
    return v.num();
}

// A term with a y' factor adds its other factors to a; else a term with a y factor adds its other
// factors to b. A term holding the function any other way declines, and the rest form the forcing.
// a and b must collect to integers. The forcing is negated because E = 0 moves it across: 2*y' +
// 3*y - sin(x) gives a = 2, b = 3, g = sin(x).
std::optional<Coeffs> read_first_order(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    std::vector<Atom> du, u, forcing;
    for (Atom t : terms_of(e)) {
        const auto fs = factors_of(t);
        auto others = [&](auto&& keep) {
            std::vector<Atom> rest;
            for (Atom f : fs)
                if (keep(f)) rest.push_back(f);
            return product_of(arena, rest);
        };
        bool has_du = false, has_u = false;
        for (Atom f : fs) {
            has_du |= dep.derivative_order(f) == 1;
            has_u |= dep.is_func(f);
        }
        if (has_du) {
            du.push_back(others([&](Atom f) { return dep.derivative_order(f) != 1; }));
        } else if (has_u) {
            u.push_back(others([&](Atom f) { return !dep.is_func(f); }));
        } else if (util::contains_func_inner(t, dep.func(), dep.var())) {
            return std::nullopt;
        } else {
            forcing.push_back(t);
        }
    }
    auto a = number_of(arena, sum_of(arena, du));
    auto b = number_of(arena, sum_of(arena, u));
    if (!a || !b) return std::nullopt;
    const Atom g = collect_terms(arena, terms::neg(arena, collect_terms(arena, sum_of(arena, forcing))));
    return Coeffs{*a, *b, 0, g};
}

// The same reading at order 2 through extract_second_order_coeffs; any coefficient that does not
// collect to an integer declines.
std::optional<Coeffs> read_second_order(AtomArena& arena, Atom e, Atom func, std::string_view var) {
    const auto r = second_order::extract_second_order_coeffs(arena, e, func, var);
    auto a = number_of(arena, r.a2), b = number_of(arena, r.a1), c = number_of(arena, r.a0);
    if (!a || !b || !c) return std::nullopt;
    return Coeffs{*a, *b, *c, r.g};
}

// Y as one quotient N/D over the integers, split into partial fractions, each
// piece scaled to integer coefficients and inverted on its own.
std::optional<Atom> inverse_by_partial_fractions(AtomArena& arena, Atom Y, std::string_view s, std::string_view t) {
    const Atom S = arena.var(s);
    const Atom vars[] = {S};
    const auto q = zelk_calc::tower::convert::atom_to_rational_extended(Y, vars, 1);
    if (!q) return std::nullopt;
    auto N = pf::sparse_to_dense(q->num), D = pf::sparse_to_dense(q->den);
    // Only a proper fraction whose denominator has degree at least 1 and both sizes within the
    // partial-fraction limits is split.
    if (!N || !D || D->len() < 2 || D->len() > pf::kMaxDenominatorCoeffs || N->len() > pf::kMaxNumeratorCoeffs ||
        N->len() >= D->len())
        return std::nullopt;
    // Dividing N and D by D's leading coefficient makes D monic before reduction and splitting.
    const pf::Rational lc_inv = D->lcoeff().inv();
    auto reduced = pf::reduce_pair(N->mul_scalar(lc_inv), D->mul_scalar(lc_inv));
    if (!reduced) return std::nullopt;
    auto split = pf::partial_fraction_pieces(reduced->first, reduced->second);
    // A nonzero polynomial part has no inverse here, so the split declines.
    if (!split || !split->first.is_zero()) return std::nullopt;
    std::vector<Atom> parts;
    for (const pf::Piece& piece : split->second) {
        zelk_core::interrupt::poll();
        // Clear the denominators of both polynomials at once.
        zelk_domain::integer::Integer l(1);
        // l is the lcm of every coefficient denominator of both polynomials, so scaling both by l
        // keeps their quotient and makes each coefficient integral. For example, 1/2 over s + 1/3
        // gives l = 6, turning into 3 over 6*s + 2.
        for (const auto* poly : {&piece.num, &piece.den})
            for (const pf::Rational& c : poly->coeffs) l = zelk_domain::integer::Integer::lcm(l, c.denom());
        auto as_atom = [&](const pf::QPoly& p) -> std::optional<Atom> {
            std::vector<Atom> ts;
            for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
                const pf::Rational v = p.coeffs[i] * pf::Rational(l);
                // l clears the denominator, so the numerator is the integer coefficient; one
                // outside 64 bits declines.
                auto k = v.numer().to_i64();
                if (!k) return std::nullopt;
                if (*k != 0) ts.push_back(arena.mul({arena.num(*k), arena.pow(S, arena.num(static_cast<i64>(i)))}));
            }
            return sum_of(arena, ts);
        };
        auto num = as_atom(piece.num), den = as_atom(piece.den);
        if (!num || !den) return std::nullopt;
        // The denominator as a power of the factor, as the transform's own terms have it.
        auto y = inverse_laplace(arena, arena.mul({*num, recip(arena, *den)}), s, t);
        if (!y) return std::nullopt;
        // Each piece is inverted by inverse_laplace on its own; a single failing piece fails the
        // whole split.
        parts.push_back(*y);
    }
    return collect_terms(arena, sum_of(arena, parts));
}

}  // namespace

// Each term of collected p gives an integer coefficient and a power of s. A number is power 0, s
// is power 1, s^n is power n, and a product multiplies its numbers and adds its s powers. Other
// symbols, powers outside 0..2 and overflow decline. For example, 3*s^2 - 2*s + 5 gives c2 = 3, c1
// = -2, c0 = 5.
std::optional<QuadraticCoeffs> quadratic_coeffs_i64(AtomArena& arena, Atom p, std::string_view s) {
    QuadraticCoeffs out;
    const Atom collected = collect_terms(arena, p);
    for (Atom term : terms_of(collected)) {
        zelk_core::interrupt::poll();
        i64 coeff = 1, power = 0;
        if (term.is_num()) {
            coeff = term.num();
        } else if (term.is_var()) {
            if (!is_var_named(term, s)) return std::nullopt;
            power = 1;
        } else if (term.is_pow() && is_var_named(term.base(), s) && term.exp().is_num()) {
            power = term.exp().num();
        } else if (term.is_mul()) {
            for (Atom f : term.args()) {
                std::optional<i64> next;
                if (f.is_num()) {
                    auto c = mul_i64(coeff, f.num());
                    if (!c) return std::nullopt;
                    coeff = *c;
                    continue;
                }
                if (is_var_named(f, s)) next = add_i64(power, 1);
                else if (f.is_pow() && is_var_named(f.base(), s) && f.exp().is_num())
                    next = add_i64(power, f.exp().num());
                if (!next) return std::nullopt;
                power = *next;
            }
        } else {
            return std::nullopt;
        }
        i64* slot = power == 0 ? &out.c0 : power == 1 ? &out.c1 : power == 2 ? &out.c2 : nullptr;
        if (slot == nullptr) return std::nullopt;
        auto v = add_i64(*slot, coeff);
        if (!v) return std::nullopt;
        *slot = *v;
    }
    return out;
}

std::optional<Atom> rat_atom(AtomArena& arena, i64 p, i64 q) {
    // For example, rat_atom(3, -6) gives -3 times 6^-1, left unreduced.
    if (q == 0) return arena.num(0);
    auto n = q < 0 ? neg(p) : std::optional<i64>(p);
    auto m = q < 0 ? neg(q) : std::optional<i64>(q);
    if (!n || !m) return std::nullopt;
    if (*m == 1) return arena.num(*n);
    return arena.mul({arena.num(*n), recip(arena, arena.num(*m))});
}

std::optional<Atom> inverse_laplace(AtomArena& arena, Atom F, std::string_view s, std::string_view t) {
    const Atom f = collect_terms(arena, F);
    if (f.is_num(0)) return f;
    const Atom T = arena.var(t);
    // Collection spreads a numerator over its summands: terms over one
    // denominator are put back together first.
    std::vector<Atom> dens;
    std::vector<std::vector<Atom>> numers;
    // Denominators are compared structurally in a linear search, and each group's numerators are
    // summed. A term split_term rejects makes the whole inversion fail.
    for (Atom term : terms_of(f)) {
        zelk_core::interrupt::poll();
        auto part = split_term(arena, term, s);
        if (!part) return std::nullopt;
        std::size_t i = 0;
        while (i < dens.size() && !(dens[i] == part->den)) ++i;
        if (i == dens.size()) {
            dens.push_back(part->den);
            numers.emplace_back();
        }
        numers[i].push_back(part->numer);
    }
    std::vector<Atom> out;
    for (std::size_t i = 0; i < dens.size(); ++i) {
        auto y = time_function(arena, sum_of(arena, numers[i]), dens[i], s, T);
        if (!y) return std::nullopt;
        out.push_back(collect_terms(arena, *y));
    }
    return collect_terms(arena, sum_of(arena, out));
}

std::optional<Atom> linear_coeff_of(AtomArena& arena, Atom w, std::string_view x) {
    // Exactly one factor must be x itself, with at least one other factor and none of the others
    // holding x. For example, 2*a*x gives 2*a, while the sum 2*x + 1 is not a product and gives
    // nothing.
    if (!w.is_mul()) return is_var_named(w, x) ? std::optional<Atom>(arena.num(1)) : std::nullopt;
    std::size_t xs = 0;
    std::vector<Atom> rest;
    for (Atom f : w.args()) {
        if (is_var_named(f, x)) ++xs;
        else if (contains_x(f, x)) return std::nullopt;
        else rest.push_back(f);
    }
    if (xs != 1 || rest.empty()) return std::nullopt;
    return product_of(arena, rest);
}

namespace {

// The general answer y = f of E = 0 with its constants fitted to y(0) = y0
// (and y'(0) = y1 at order 2): f is linear in C1..Cn, so y(0) and y'(0)
// give a linear system. Nothing when the answer is not explicit, not
// linear in its constants, not finite at 0, or the system is singular;
// the fitted answer is checked against E and the initial values.
std::optional<Atom> fitted_general(AtomArena& arena, Atom e, const util::DependentFunction& dep, unsigned order,
                                   Atom y0, Atom y1, std::span<const zelk_rewrite::rules::Rule> calculus) {
    // Only an explicit general answer free of unevaluated Integral can have its constants fitted.
    const ODESolution general = dsolve(arena, ODEInput{e, dep.func(), std::string(dep.var())}, kNoHint, calculus);
    if (general.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(general.atoms[0], "Integral"))
        return std::nullopt;
    const Atom f = general.atoms[0];
    const std::string_view x = dep.var();
    auto tidy = [&](Atom a) { return zelk_calc::terms::tidy(arena, collect_terms(arena, a)); };
    auto at_zero = [&](Atom a) {
        // tidy folds Si(0), li(0) and their kin to 0 (y' = sin(x)/x, y(0) = 1
        // answers 1 + Si(x)); Ci, Chi and Ei have no value at 0: the fit declines
        return tidy(zelk_calc::series::substitute(arena, a, x, arena.num(0)));
    };
    std::vector<std::string> names;
    for (unsigned k = 1; k <= order; ++k) names.push_back("C" + std::to_string(k));
    // the basis b_k = df/dC_k, free of the constants, and the rest p
    std::vector<Atom> basis;
    Atom rest = f;
    // Each basis element is df/dC_k; one still holding any constant means f is not linear in them.
    // rest ends as f with every constant set to 0.
    for (const std::string& c : names) {
        const Atom b = tidy(zelk_calc::derivative::diff(arena, f, c));
        for (const std::string& d : names)
            if (contains_x(b, d)) return std::nullopt;
        basis.push_back(b);
        rest = zelk_calc::series::substitute(arena, rest, c, arena.num(0));
    }
    rest = tidy(rest);
    // values[j][i]: the j-th derivative at 0 of basis i (i = order: of the rest)
    std::vector<std::vector<Atom>> values(order);
    // Rows are the value (j = 0) and, at order 2, the first derivative (j = 1) at 0; any value
    // that is not finite declines.
    for (unsigned j = 0; j < order; ++j)
        for (unsigned i = 0; i <= order; ++i) {
            Atom g = i < order ? basis[i] : rest;
            if (j == 1) g = zelk_calc::derivative::diff(arena, g, x);
            const Atom v = at_zero(g);
            if (!solution_check::finite_at_sample(v)) return std::nullopt;
            values[j].push_back(v);
        }
    auto minus = [&](Atom a, Atom b) { return arena.add({a, arena.mul({arena.num(-1), b})}); };
    const Atom r0 = minus(y0, values[0][order]);
    std::vector<Atom> cs;
    // Order 1: C1 = (y0 - rest(0))/b1(0), declining when b1(0) is zero at the samples.
    if (order == 1) {
        const Atom den = values[0][0];
        if (!solution_check::nonzero_at_sample(den)) return std::nullopt;
        cs.push_back(tidy(arena.mul({r0, recip(arena, den)})));
    } else {
        const Atom r1 = minus(y1, values[1][order]);
        const Atom det = tidy(minus(arena.mul({values[0][0], values[1][1]}), arena.mul({values[0][1], values[1][0]})));
        if (!solution_check::nonzero_at_sample(det)) return std::nullopt;
        cs.push_back(tidy(arena.mul({minus(arena.mul({r0, values[1][1]}), arena.mul({values[0][1], r1})), recip(arena, det)})));
        cs.push_back(tidy(arena.mul({minus(arena.mul({values[0][0], r1}), arena.mul({r0, values[1][0]})), recip(arena, det)})));
    }
    std::vector<Atom> sum{rest};
    for (unsigned k = 0; k < order; ++k) sum.push_back(arena.mul({cs[k], basis[k]}));
    const Atom y = tidy(arena.add(sum));
    // The fitted answer must still satisfy E before the initial values are checked on it.
    if (!solution_check::check_explicit(arena, e, dep, y)) return std::nullopt;
    // y(0) = y0 and y'(0) = y1, numerically where the parameters take values
    auto holds = [&](Atom difference) {
        const Atom d = collect_terms(arena, difference);
        // A difference counts as zero when it collects to 0 or, normalized, vanishes at the sample
        // points.
        return d.is_num(0) || solution_check::vanishes_at_samples(zelk_atom::normalize::normalize(arena, d));
    };
    if (!holds(minus(at_zero(y), y0))) return std::nullopt;
    if (order == 2 && !holds(minus(at_zero(zelk_calc::derivative::diff(arena, y, x)), y1))) return std::nullopt;
    return y;
}

// Whether the linear E of `order` is defined at x = 0: y^(order) = R(x, y,
// ..., y^(order-1)) with R finite there, x put in raw (0*log(0) is not
// folded to 0), or with a removable singularity there (sin(x)/x, x*y' +
// x*y = 0). At x = 0 of y'' = log(x) or x*y'' + y' = 0 a fit would take a
// one-sided limit for the value of a solution the point does not have.
bool defined_at_zero(AtomArena& arena, Atom e, const util::DependentFunction& dep, unsigned order) {
    std::vector<Atom> ds;
    // Each derivative y^(k) becomes its own variable ds[k], turning E into an ordinary expression
    // in x and these variables.
    for (unsigned k = 0; k <= order; ++k) ds.push_back(arena.var("\x01" "d" + std::to_string(k)));
    const Atom plain = zelk_atom::normalize::normalize(
        arena, util::replace_dependent(arena, e, dep, [&](unsigned k) { return ds[std::min(k, order)]; }));
    // E is linear, so its derivative in the top variable is that variable's coefficient, and
    // plain/lead is y^(order) minus R: finite wherever R is.
    const Atom lead = zelk_calc::derivative::diff(arena, plain, ds[order].name().name());
    const Atom r = arena.mul({plain, recip(arena, lead)});
    return solution_check::finite_at_sample(classify::replace_atom(arena, r, arena.var(dep.var()), arena.num(0))) ||
           solution_check::settles_at_zero(r, dep.var());
}

}  // namespace

ODESolution solve_ivp(AtomArena& arena, Atom equation, Atom func, std::string_view var, Atom y0, Atom y1) {
    const auto defaults = zelk_rewrite::rules::default_rules(arena);
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    // Default rules, then calculus rules, then normalization; the unsolved result carries this
    // simplified form.
    Atom e = zelk_rewrite::simplify::simplify(arena, equation, defaults, 20);
    e = zelk_atom::normalize::normalize(arena, zelk_rewrite::simplify::simplify(arena, e, calculus, 10));
    ODESolution unsolved;
    unsolved.atoms.push_back(e);
    unsolved.func = func;
    unsolved.var = std::string(var);

    const unsigned order = util::ode_order_inner(e, func, var);
    // Only linear equations of order 1 or 2 go on; others come back unsolved.
    if ((order != 1 && order != 2) || !util::is_linear(e, func, var)) return unsolved;
    const util::DependentFunction dep(func, var);
    // Checked before any method, so both the transform and the fitted fallback need E defined at
    // 0.
    if (!defined_at_zero(arena, e, dep, order)) return unsolved;
    // outside the transform's reach: the general answer, its constants fitted
    auto general = [&] {
        if (auto y = fitted_general(arena, e, dep, order, y0, y1, calculus)) return ODESolution::explicit_solution(*y);
        return unsolved;
    };
    // Symbolic coefficients, or forcing terms with no table entry, fall back to the fitted general
    // answer.
    const auto k = order == 1 ? read_first_order(arena, e, dep) : read_second_order(arena, e, func, var);
    if (!k) return general();
    const Atom S = arena.var("s");
    const auto G = transform_forcing(arena, k->g, var, S);
    if (!G) return general();

    const Atom a = arena.num(k->a), b = arena.num(k->b), c = arena.num(k->c);
    Atom Y;
    if (order == 1) {
        // From L{y'} = s*Y - y0: (a*s + b)*Y = G + a*y0. For y' + y = 0 with y(0) = 1, Y = 1/(s +
        // 1), which inverts to exp(-t).
        Y = arena.mul({arena.add({*G, arena.mul({a, y0})}), recip(arena, arena.add({arena.mul({a, S}), b}))});
    } else {
        // From L{y''} = s^2*Y - s*y0 - y1: (a*s^2 + b*s + c)*Y = G + a*(s*y0 + y1) + b*y0.
        const Atom start = arena.add({*G, arena.mul({a, arena.add({arena.mul({S, y0}), y1})}), arena.mul({b, y0})});
        const Atom den = arena.add({arena.mul({a, arena.pow(S, arena.num(2))}), arena.mul({b, S}), c});
        Y = arena.mul({start, recip(arena, den)});
    }
    Y = collect_terms(arena, Y);
    // s names the transform variable used for G and Y; the answer comes back in the equation's own
    // variable.
    auto y = inverse_laplace(arena, Y, "s", var);
    // The forcing's transform and the characteristic factor sit in one term:
    // split them into partial fractions first.
    if (!y) y = inverse_by_partial_fractions(arena, Y, "s", var);
    if (!y) return general();
    return ODESolution::explicit_solution(zelk_calc::terms::tidy(arena, collect_terms(arena, *y)));
}

}  // namespace zelk_calc::ode::laplace
