/*
 * Solves second-order linear equations a2*y'' + a1*y' + a0*y = g by several methods, each
 * returning nothing when the equation does not suit it. read checks the order and the linear shape
 * and extracts the collected coefficients. The basis methods then build C1*y1 + C2*y2 plus a
 * particular solution and pass it through simplify20: constant coefficients through the
 * characteristic roots, Cauchy-Euler through powers of x, reduction of order from a guessed y1,
 * the normal form through a recursive dsolve, and a change of variable t. Particular solutions
 * come from undetermined coefficients for polynomial, exponential and sine/cosine forcing, or from
 * variation of parameters.
 */
#include "calc/ode/second_order.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/polynomial_operator.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rat.hpp"
#include "calc/terms/rational.hpp"
#include "calc/tower/convert.hpp"
#include "calc/derivative/rules.hpp"
#include "core/interrupt.hpp"
#include "domain/word_sqrt.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::second_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
namespace traverse = zelk_atom::traverse;

namespace {

// The empty product is 1, so callers need no special case for a term with no constant factors.
Atom product(AtomArena& arena, const std::vector<Atom>& v) { return v.empty() ? arena.num(1) : arena.mul(v); }

// Only a zero that collecting reduces to the literal 0 counts; a zero that collecting cannot show
// reads as nonzero.
bool is_zero(AtomArena& arena, Atom a) { return collect_terms(arena, a).is_num(0); }

Atom integrate(AtomArena& arena, Atom f, std::string_view v) {
    return zelk_calc::integral::integrate_with_options(arena, f, v, true);
}

// An integral the integrator could not do comes back as an Integral call, which callers treat as
// failure.
bool unevaluated(Atom a) { return a.is_fun() && a.name().name() == "Integral"; }

}  // namespace

// Terms are matched by their printed text against the printed y'', y' and y. The equation e = 0 is
// read as a2*y'' + a1*y' + a0*y = g, so terms free of y enter g negated: y'' + y - x gives a2 = 1,
// a0 = 1 and g = x.
SecondOrderCoeffs extract_second_order_coeffs(AtomArena& arena, Atom e, Atom u, std::string_view v) {
    Atom x = arena.var(v);
    const std::string d2 = zelk_atom::to_string(arena.fun("Derivative", {u, x, x}));
    const std::string d1 = zelk_atom::to_string(arena.fun("Derivative", {u, x}));
    const std::string d0 = zelk_atom::to_string(u);
    Atom a2 = arena.num(0), a1 = arena.num(0), a0 = arena.num(0);
    std::vector<Atom> forcing;
    auto bump = [&](Atom& acc, Atom t, const std::string& which) {
        // Only a product contributes: its factors other than the unknown form the coefficient, so
        // 3*x*y' adds 3*x to a1. A term like sin(y) adds nothing.
        if (!t.is_mul()) return;  // u inside something else: ignored
        std::vector<Atom> rest;
        for (Atom c : t.children())
            if (!util::prints_as(c, which)) rest.push_back(c);
        acc = arena.add({acc, rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest)});
    };
    for (Atom t : terms_of(e)) {
        // A term that is exactly y'', y' or y adds 1 to its coefficient; repeated terms
        // accumulate.
        if (util::prints_as(t, d2)) {
            a2 = arena.add({a2, arena.num(1)});
        } else if (util::prints_as(t, d1)) {
            a1 = arena.add({a1, arena.num(1)});
        } else if (util::prints_as(t, d0)) {
            a0 = arena.add({a0, arena.num(1)});
        } else {
            const std::string s = zelk_atom::to_string(t);
            // Searched from the highest order down, since the printed y also occurs inside the
            // printed derivatives; a term holding y'' must not be taken for one holding only y.
            if (s.find(d2) != std::string::npos) {
                bump(a2, t, d2);
            } else if (s.find(d1) != std::string::npos) {
                bump(a1, t, d1);
            } else if (s.find(d0) != std::string::npos) {
                bump(a0, t, d0);
            } else if (util::contains_func_inner(t, u, v)) {
                // a higher derivative: neither coefficient nor forcing
            } else {
                forcing.push_back(neg(arena, t));
            }
        }
    }
    // No forcing terms give g = 0; a single one is used as is.
    Atom g = forcing.empty() ? arena.num(0) : forcing.size() == 1 ? forcing[0] : arena.add(forcing);
    return {a2, a1, a0, g};
}

// True when every term is free of the function, is y, y' or y'' alone, or is a product with
// exactly one such factor and no other factor that mentions the function. y*y' fails with two
// hits, and y^2 or sin(y)*x fail because they mention y without being one of the three.
bool linear_shape(Atom e, const util::DependentFunction& dep) {
    auto unknown = [&](Atom c) { return dep.is_func(c) || dep.derivative_order(c) == 1 || dep.derivative_order(c) == 2; };
    for (Atom t : terms_of(e)) {
        if (!first_order::contains_str(t, dep.func_text())) continue;  // forcing
        if (unknown(t)) continue;
        if (!t.is_mul()) return false;
        int hits = 0;
        for (Atom c : t.children()) {
            if (unknown(c)) {
                ++hits;
            } else if (first_order::contains_str(c, dep.func_text())) {
                return false;
            }
        }
        if (hits != 1) return false;
    }
    return true;
}

std::int64_t isqrt(std::int64_t n) {
    // Negative input gives 0 rather than wrapping to a huge unsigned value.
    return n < 0 ? 0 : static_cast<std::int64_t>(zelk_domain::word_sqrt::isqrt(static_cast<std::uint64_t>(n)));
}

// b^2 - 4*a*c in 64 bits; nothing when b*b, a*c, the doubling to 4*a*c or the difference
// overflows.
std::optional<std::int64_t> discriminant(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t bb = 0, ac = 0, ac4 = 0, d = 0;
    if (__builtin_mul_overflow(b, b, &bb) || __builtin_mul_overflow(a, c, &ac) ||
        __builtin_mul_overflow(ac, std::int64_t{4}, &ac4) || __builtin_sub_overflow(bb, ac4, &d))
        return std::nullopt;
    return d;
}

Atom sqrt_atom(AtomArena& arena, std::int64_t n) {
    const std::int64_t s = isqrt(n);
    // A perfect square gives the plain integer: 9 gives 3.
    if (s * s == n) return arena.num(s);
    // square factors below 2^16 taken out: sqrt(8) is 2*2^(1/2)
    const std::int64_t f = zelk_calc::terms::take_square_part(n, 65535);
    const Atom root = arena.pow(arena.num(n), arena.pow(arena.num(2), arena.num(-1)));
    return f == 1 ? root : arena.mul({arena.num(f), root});
}

// Roots (-b +- sqrt(d))/(2a) of the characteristic polynomial for a positive numeric discriminant
// d.
std::pair<Atom, Atom> real_roots(AtomArena& arena, Atom a, Atom b, std::int64_t d) {
    Atom q = sqrt_atom(arena, d);
    Atom two_a_inv = recip(arena, arena.mul({arena.num(2), a}));
    Atom r1 = collect_terms(arena, arena.mul({arena.add({neg(arena, b), q}), two_a_inv}));
    Atom r2 = collect_terms(arena, arena.mul({arena.add({neg(arena, b), neg(arena, q)}), two_a_inv}));
    return {r1, r2};
}

// Basis of a*r^2 + b*r + c = 0 in the variable atom x for a numeric discriminant. For y'' + 2*y' +
// 5*y, d = 4 - 20 = -16, alpha = -1 and beta = sqrt(16)/2 = 2, giving exp(-x)*cos(2*x) and
// exp(-x)*sin(2*x).
std::optional<std::pair<Atom, Atom>> constant_coeff_basis(AtomArena& arena, Atom a, Atom b, Atom disc, Atom x) {
    // A symbolic discriminant is left to square_root_basis or symbolic_roots.
    if (!disc.is_num()) return std::nullopt;
    const std::int64_t d = disc.num();
    auto e_to = [&](Atom r) { return arena.fun("exp", {arena.mul({r, x})}); };
    if (d > 0) {
        auto [r1, r2] = real_roots(arena, a, b, d);
        return std::pair{e_to(r1), e_to(r2)};
    }
    Atom two_a_inv = recip(arena, arena.mul({arena.num(2), a}));
    // A double root r = -b/(2a) gives exp(r*x) and x*exp(r*x), the second making the pair
    // independent.
    if (d == 0) {
        Atom r = collect_terms(arena, arena.mul({arena.num(-1), b, two_a_inv}));
        return std::pair{e_to(r), arena.mul({x, e_to(r)})};
    }
    // -d would overflow for the most negative value, so that discriminant is refused.
    if (d == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    Atom alpha = collect_terms(arena, arena.mul({arena.num(-1), b, two_a_inv}));
    Atom beta;
    Atom ac = collect_terms(arena, a);
    std::int64_t twice = 0;
    // beta = sqrt(-d)/(2|a|) when a collects to a number whose doubled magnitude fits in 64 bits;
    // otherwise beta is written as (-disc/(2a)^2)^(1/2).
    if (ac.is_num() && ac.num() != std::numeric_limits<std::int64_t>::min() &&
        !__builtin_mul_overflow(ac.num() < 0 ? -ac.num() : ac.num(), std::int64_t{2}, &twice)) {
        // collected, so that cos(1*x) reaches the integrator as cos(x)
        beta = collect_terms(arena, arena.mul({sqrt_atom(arena, -d), recip(arena, arena.num(twice))}));
    } else {
        Atom half = arena.pow(arena.num(2), arena.num(-1));
        Atom ratio = arena.mul({neg(arena, disc), recip(arena, arena.pow(arena.mul({arena.num(2), a}), arena.num(2)))});
        beta = collect_terms(arena, arena.pow(ratio, half));
    }
    // A zero alpha leaves cos(beta*x) and sin(beta*x) without an exp(0) factor.
    Atom scale = alpha.is_num(0) ? arena.num(1) : e_to(alpha);
    Atom bx = arena.mul({beta, x});
    return std::pair{arena.mul({scale, arena.fun("cos", {bx})}), arena.mul({scale, arena.fun("sin", {bx})})};
}

// True when a is a polynomial in v. Numbers, variables, calls free of v and Derivative calls count
// as polynomial pieces; a power with a non-numeric or negative exponent does not. x^2 + 3*x
// passes, while 1/x, sin(x) and 2^x fail.
bool is_polynomial_in(Atom a, std::string_view v) {
    struct Visitor {
        std::string_view v;
        // Decides from the node alone where it can, returning true with the verdict in out; other
        // nodes are judged by leave from their children.
        bool known(Atom t, bool& out) {
            if (t.is_num() || t.is_var()) {
                out = true;
                return true;
            }
            if (t.is_fun()) {
                out = !contains_x(t, v) || t.name().name() == "Derivative";
                return true;
            }
            if (t.is_pow() && !(t.exp().is_num() && t.exp().num() >= 0)) {
                out = false;
                return true;
            }
            return false;
        }
        bool leave(const traverse::Node<bool>& n) {
            // A power with an allowed exponent is polynomial exactly when its base is.
            if (n.atom.is_pow()) return n.kids[0];
            return std::all_of(n.kids.begin(), n.kids.end(), [](bool b) { return b; });
        }
    } visitor{v};
    return traverse::post_order<bool>(a, visitor);
}

// Degree in v read structurally: a sum takes the largest degree of its terms, a product the sum,
// and a power with a numeric exponent the exponent times the base's degree. 3*x^2*y + x gives
// max(2, 1) = 2, and x^-1 gives -1. Calls count as degree 0 even when they contain v, so callers
// check the shape separately.
std::int64_t polynomial_degree(Atom a, std::string_view v) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Overflow saturates at the largest or smallest value in the direction the exact result would
    // go.
    auto clamp = [&](bool overflow, std::int64_t r, bool up) { return overflow ? (up ? kMax : kMin) : r; };
    return traverse::fold<std::int64_t>(a, [&](const traverse::Node<std::int64_t>& n) -> std::int64_t {
        const Atom t = n.atom;
        switch (t.kind()) {
            // Only the variable v itself has degree 1; other variables are constants.
            case zelk_atom::Kind::Var: return t.name().name() == v ? 1 : 0;
            case zelk_atom::Kind::Add: {
                std::int64_t m = 0;
                for (std::size_t i = 0; i < n.kids.size(); ++i) m = i == 0 ? n.kids[0] : std::max(m, n.kids[i]);
                return m;
            }
            case zelk_atom::Kind::Mul: {
                std::int64_t s = 0;
                for (std::int64_t k : n.kids) {
                    std::int64_t r = 0;
                    const bool o = __builtin_add_overflow(s, k, &r);
                    s = clamp(o, r, k > 0);
                }
                return s;
            }
            case zelk_atom::Kind::Pow: {
                // A symbolic exponent gives degree 0.
                if (!t.exp().is_num()) return 0;
                std::int64_t r = 0;
                const bool o = __builtin_mul_overflow(t.exp().num(), n.kids[0], &r);
                // The product is positive when the exponent and the base degree have the same
                // sign, so overflow clamps upward then.
                return clamp(o, r, (t.exp().num() < 0) == (n.kids[0] < 0));
            }
            default: return 0;
        }
    });
}

namespace {

// Caps the ansatz so the coefficient vector and the recurrence below stay bounded.
constexpr std::int64_t kMaxAnsatzDegree = 4096;

// Undetermined coefficients for polynomial forcing h of degree d: y = x^s*(A0 + ... + Ad*x^d),
// with s raised past zero coefficients. The coefficients come by back-substitution from the top
// degree. For y'' + y = x^2: A2 = 1, A1 = 0, A0 = -2*1*1*A2 = -2, giving x^2 - 2.
std::optional<Atom> polynomial_case(AtomArena& arena, Atom h, Atom a, Atom b, Atom c, Atom x, std::string_view v) {
    const std::int64_t d = polynomial_degree(h, v);
    // Negative degrees (a negative power of v) and degrees past the cap are refused.
    if (d < 0 || d > kMaxAnsatzDegree) return std::nullopt;
    auto read = util::polynomial_coefficients(arena, h, v, d);
    if (!read) return std::nullopt;
    std::vector<Atom> g = std::move(*read);
    // Missing top coefficients are padded with zeros so that g[j] exists for each j up to d.
    g.resize(static_cast<std::size_t>(d) + 1, arena.num(0));
    // s = 0 when c is nonzero, 1 when only b and a remain, 2 when only a remains; callers keep a
    // nonzero.
    const int s = !is_zero(arena, c) ? 0 : !is_zero(arena, b) ? 1 : 2;
    // Two extra zero slots let A[j + 1] and A[j + 2] be read as 0 at the top degree.
    std::vector<Atom> A(static_cast<std::size_t>(d) + 3, arena.num(0));
    for (std::int64_t j = d; j >= 0; --j) {
        Atom j1 = arena.num(j + 1), j2 = arena.num(j + 2);
        Atom value;
        if (s == 0) {
            // Matching x^j in c*y + b*y' + a*y'': c*A_j + b*(j+1)*A_{j+1} + a*(j+2)*(j+1)*A_{j+2}
            // = g_j, solved for A_j.
            value = arena.mul({arena.add({g[j], neg(arena, arena.mul({b, j1, A[j + 1]})),
                                          neg(arena, arena.mul({a, j2, j1, A[j + 2]}))}),
                               recip(arena, c)});
        } else if (s == 1) {
            // With c = 0 and the ansatz shifted by one: b*(j+1)*A_j + a*(j+2)*(j+1)*A_{j+1} = g_j.
            value = arena.mul({arena.add({g[j], neg(arena, arena.mul({a, j2, j1, A[j + 1]}))}),
                               recip(arena, arena.mul({b, j1}))});
        } else {
            // With b = c = 0, y'' alone must match: a*(j+2)*(j+1)*A_j = g_j.
            value = arena.mul({g[j], recip(arena, arena.mul({a, j2, j1}))});
        }
        A[j] = collect_terms(arena, value);
    }
    std::vector<Atom> sum;
    for (std::int64_t j = 0; j <= d; ++j) sum.push_back(arena.mul({A[j], arena.pow(x, arena.num(s + j))}));
    return collect_terms(arena, sum.size() == 1 ? sum[0] : arena.add(sum));
}

// Forcing C*exp(k*x) with C free of x and exactly one exp factor: tries A*exp(k*x), then
// x*exp(k*x) when k is a root of p(r) = a*r^2 + b*r + c, then x^2*exp(k*x) for a double root. For
// y'' - y = exp(x): p(1) = 0 and p'(1) = 2, giving x*exp(x)/2.
std::optional<Atom> exponential_case(AtomArena& arena, Atom h, Atom a, Atom b, Atom c, Atom x, std::string_view v) {
    std::optional<Atom> k;
    std::vector<Atom> coeff;
    for (Atom f : factors_of(h)) {
        if (f.is_fun() && f.name().name() == "exp" && f.args().size() == 1) {
            // A second exp factor in the same term cannot be handled here.
            if (k) return std::nullopt;
            Atom w = f.args()[0];
            // The exponent must be x, or a two-factor product of x and something free of x;
            // exp(x^2) and exp(x + 1) are refused.
            if (is_var_named(w, v)) {
                k = arena.num(1);
            } else if (w.is_mul() && w.children().size() == 2) {
                Atom p = w.children()[0], q = w.children()[1];
                if (is_var_named(p, v) && !contains_x(q, v)) {
                    k = q;
                } else if (is_var_named(q, v) && !contains_x(p, v)) {
                    k = p;
                } else {
                    return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
        } else if (contains_x(f, v)) {
            return std::nullopt;
        } else {
            coeff.push_back(f);
        }
    }
    if (!k) return std::nullopt;
    Atom C = product(arena, coeff);
    Atom e = arena.fun("exp", {arena.mul({*k, x})});
    Atom p = collect_terms(arena, arena.add({arena.mul({a, arena.pow(*k, arena.num(2))}), arena.mul({b, *k}), c}));
    // A*exp(k*x) with A = C/p(k) when k is not a root.
    if (!p.is_num(0)) return arena.mul({collect_terms(arena, arena.mul({C, recip(arena, p)})), e});
    Atom p1 = collect_terms(arena, arena.add({arena.mul({arena.num(2), a, *k}), b}));
    // When p(k) = 0 but p'(k) = 2*a*k + b does not vanish, A = C/p'(k).
    if (!p1.is_num(0)) return arena.mul({collect_terms(arena, arena.mul({C, recip(arena, p1)})), x, e});
    // A double root gives C/(2a)*x^2*exp(k*x).
    return arena.mul({collect_terms(arena, arena.mul({C, recip(arena, arena.mul({arena.num(2), a}))})),
                      arena.pow(x, arena.num(2)), e});
}

// Forcing P*cos(k*x) + Q*sin(k*x) with P, Q free of x and one frequency k, compared by printed
// text. Trying A*cos + B*sin gives d1*A + d2*B = P and -d2*A + d1*B = Q, with d1 = c - a*k^2 and
// d2 = b*k. For y'' + y' + y = cos(x): d1 = 0, d2 = 1, so A = 0, B = 1 and y = sin(x).
std::optional<Atom> trigonometric_case(AtomArena& arena, Atom h, Atom a, Atom b, Atom c, Atom x, std::string_view v) {
    Atom P = arena.num(0), Q = arena.num(0);
    std::optional<Atom> k;
    bool any = false;
    const Atom collected = collect_terms(arena, h);
    for (Atom t : terms_of(collected)) {
        std::optional<Atom> trig;
        std::vector<Atom> coeff;
        for (Atom f : factors_of(t)) {
            const bool is_trig = f.is_fun() && f.args().size() == 1 &&
                                 (f.name().name() == "cos" || f.name().name() == "sin");
            if (is_trig) {
                // Each term must hold exactly one sin or cos factor; a product of two, or a term
                // with none, is refused.
                if (trig) return std::nullopt;
                trig = f;
            } else if (contains_x(f, v)) {
                return std::nullopt;
            } else {
                coeff.push_back(f);
            }
        }
        if (!trig) return std::nullopt;
        Atom arg = trig->args()[0];
        Atom w;
        if (is_var_named(arg, v)) {
            w = arena.num(1);
        } else if (arg.is_mul()) {
            int hits = 0;
            std::vector<Atom> rest;
            for (Atom f : arg.children()) {
                if (is_var_named(f, v)) {
                    ++hits;
                } else if (contains_x(f, v)) {
                    return std::nullopt;
                } else {
                    rest.push_back(f);
                }
            }
            if (hits != 1) return std::nullopt;
            w = rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest);
        } else {
            return std::nullopt;
        }
        // Each term must have the same frequency, so cos(x) + sin(2*x) is refused here; split sums
        // reach this function one term at a time anyway.
        if (k && zelk_atom::to_string(w) != zelk_atom::to_string(*k)) return std::nullopt;
        k = w;
        (trig->name().name() == "cos" ? P : Q) = product(arena, coeff);
        any = true;
    }
    if (!any) return std::nullopt;
    Atom d1 = collect_terms(arena, arena.add({c, neg(arena, arena.mul({a, arena.pow(*k, arena.num(2))}))}));
    Atom d2 = collect_terms(arena, arena.mul({b, *k}));
    Atom delta = collect_terms(arena, arena.add({arena.pow(d1, arena.num(2)), arena.pow(d2, arena.num(2))}));
    Atom kx = arena.mul({*k, x});
    Atom cs = arena.fun("cos", {kx}), sn = arena.fun("sin", {kx});
    // Cramer's rule on the 2x2 system, whose determinant is d1^2 + d2^2.
    if (!delta.is_num(0)) {
        Atom di = recip(arena, delta);
        Atom A = collect_terms(arena, arena.mul({arena.add({arena.mul({P, d1}), neg(arena, arena.mul({Q, d2}))}), di}));
        Atom B = collect_terms(arena, arena.mul({arena.add({arena.mul({P, d2}), arena.mul({Q, d1})}), di}));
        return collect_terms(arena, arena.add({arena.mul({A, cs}), arena.mul({B, sn})}));
    }
    // A zero determinant with d1 or d2 not collected to zero cannot be solved here.
    if (!d1.is_num(0) || !d2.is_num(0)) return std::nullopt;
    // Resonance (a*k^2 = c, b*k = 0): y = x*(P*sin - Q*cos)/(2*k*a); y'' + y = cos(x) gives
    // x*sin(x)/2.
    return collect_terms(arena, arena.mul({recip(arena, arena.mul({arena.num(2), *k, a})), x,
                                           arena.add({arena.mul({P, sn}), neg(arena, arena.mul({Q, cs}))})}));
}

}  // namespace

std::optional<Atom> particular_solution_undetermined(AtomArena& arena, Atom g, Atom a, Atom b, Atom c, Atom x,
                                                     std::string_view v) {
    // A sum of two or more terms is solved term by term and the parts added, by linearity; any
    // failing term fails the whole sum.
    Atom h = collect_terms(arena, g);
    if (h.is_add() && h.children().size() >= 2) {
        std::vector<Atom> parts;
        for (Atom t : h.children()) {
            auto p = particular_solution_undetermined(arena, t, a, b, c, x, v);
            if (!p) return std::nullopt;
            parts.push_back(*p);
        }
        return collect_terms(arena, arena.add(parts));
    }
    // Polynomial forcing is tried first, so constants go to polynomial_case; products such as
    // x*exp(x) fit no case here and return nothing.
    if (is_polynomial_in(h, v)) return polynomial_case(arena, h, a, b, c, x, v);
    if (auto e = exponential_case(arena, h, a, b, c, x, v)) return e;
    return trigonometric_case(arena, h, a, b, c, x, v);
}

namespace {

// The coefficients of an equation the explicit methods may read: order 2,
// every term linear (see linear_shape); a2, a1, a0, f collected.
std::optional<SecondOrderCoeffs> read(const first_order::MethodInput& in) {
    const Atom func = in.dep.func();
    // Only an equation of order exactly 2 qualifies.
    if (util::ode_order_inner(in.equation, func, in.dep.var()) != 2) return std::nullopt;
    if (!linear_shape(in.equation, in.dep)) return std::nullopt;
    SecondOrderCoeffs c = extract_second_order_coeffs(in.arena, in.equation, func, in.dep.var());
    AtomArena& arena = in.arena;
    // Each coefficient is collected so that later is_num(0) tests see zeros that cancel.
    return SecondOrderCoeffs{collect_terms(arena, c.a2), collect_terms(arena, c.a1), collect_terms(arena, c.a0),
                             collect_terms(arena, c.g)};
}

Atom simplify20(const first_order::MethodInput& in, Atom a) {
    // Simplifies with the default rules and a limit of 20.
    return zelk_rewrite::simplify::simplify(in.arena, a, in.default_rules, 20);
}

Atom general(AtomArena& arena, Atom y1, Atom y2) {
    // The constants are always named C1 and C2.
    return arena.add({arena.mul({arena.var("C1"), y1}), arena.mul({arena.var("C2"), y2})});
}

// (-b +- disc^(1/2))/(2a), collected: the roots when disc is not a number.
std::pair<Atom, Atom> symbolic_roots(AtomArena& arena, Atom a, Atom b, Atom disc) {
    Atom q = arena.pow(disc, arena.pow(arena.num(2), arena.num(-1)));
    Atom two_a_inv = recip(arena, arena.mul({arena.num(2), a}));
    return {collect_terms(arena, arena.mul({arena.add({neg(arena, b), q}), two_a_inv})),
            collect_terms(arena, arena.mul({arena.add({neg(arena, b), neg(arena, q)}), two_a_inv}))};
}

// A symbolic discriminant c*m^2 (c a nonzero number, m a monomial in the
// parameters): the sign of c and R = |c|^(1/2)*m. The sign of R is free: both
// roots -b +- R and the pair cos(R*x), sin(R*x) span the same solutions, so
// k^2 has the root k whatever the sign of k.
struct SquareRoot {
    // True when the numeric factor c of the discriminant is negative.
    bool negative;
    // R = |c|^(1/2)*m, collected.
    Atom root;
};

// Accepts a discriminant that is one term whose factor exponents are all even integers, halving
// each; -4*k^2 gives negative with root 4^(1/2)*k, collected. A discriminant with no non-numeric
// factors is refused.
std::optional<SquareRoot> square_monomial_root(AtomArena& arena, Atom disc) {
    auto t = util::decompose_term(disc);
    if (!t || t->coeff.is_zero() || t->factors.empty()) return std::nullopt;
    std::vector<Atom> parts;
    for (const util::Factor& f : t->factors) {
        if (f.exp.den() != 1 || f.exp.num() % 2 != 0) return std::nullopt;
        const util::i128 half = f.exp.num() / 2;
        // Halved exponents outside the 32-bit range are refused.
        if (half < std::numeric_limits<std::int32_t>::min() || half > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        parts.push_back(arena.pow(f.base, arena.num(static_cast<std::int64_t>(half))));
    }
    const bool negative = t->coeff.num() < 0;
    auto c = util::rat_to_atom(arena, negative ? -t->coeff.num() : t->coeff.num(), t->coeff.den());
    if (!c) return std::nullopt;
    // The square root of |c| is kept symbolic, for collecting to reduce when it can.
    parts.push_back(arena.pow(*c, arena.pow(arena.num(2), arena.num(-1))));
    return SquareRoot{negative, collect_terms(arena, arena.mul(parts))};
}

// The basis for a symbolic discriminant that is a signed square: real
// exponentials for a positive one, exp(alpha*t)*cos(beta*t) and
// exp(alpha*t)*sin(beta*t) for a negative one; t is x, or log(x) for
// Cauchy-Euler (where exp(r*log(x)) is written x^r).
std::optional<std::pair<Atom, Atom>> square_root_basis(AtomArena& arena, Atom a, Atom b, Atom disc, Atom t,
                                                       bool euler) {
    auto r = square_monomial_root(arena, disc);
    if (!r) return std::nullopt;
    Atom two_a_inv = recip(arena, arena.mul({arena.num(2), a}));
    auto power = [&](Atom e) {
        // For Cauchy-Euler t is log(x), so exp(e*log(x)) is written x^e with t.args()[0] as the
        // base.
        return euler ? arena.pow(t.args()[0], e) : arena.fun("exp", {arena.mul({e, t})});
    };
    if (!r->negative) {
        Atom r1 = collect_terms(arena, arena.mul({arena.add({neg(arena, b), r->root}), two_a_inv}));
        Atom r2 = collect_terms(arena, arena.mul({arena.add({neg(arena, b), neg(arena, r->root)}), two_a_inv}));
        return std::pair{power(r1), power(r2)};
    }
    Atom alpha = collect_terms(arena, arena.mul({arena.num(-1), b, two_a_inv}));
    // beta = R/(2a); its sign does not matter, as SquareRoot notes.
    Atom beta = collect_terms(arena, arena.mul({r->root, two_a_inv}));
    Atom scale = alpha.is_num(0) ? arena.num(1) : power(alpha);
    Atom bt = arena.mul({beta, t});
    return std::pair{arena.mul({scale, arena.fun("cos", {bt})}), arena.mul({scale, arena.fun("sin", {bt})})};
}

}  // namespace

// Constant-coefficient method: a2 nonzero and a2, a1, a0 all free of x. The discriminant a1^2 -
// 4*a2*a0 selects the basis from constant_coeff_basis, then square_root_basis, then plain
// exponentials of symbolic roots.
std::optional<ODESolution> linear_constant_coeff(const first_order::MethodInput& in) {
    auto c = read(in);
    if (!c) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view v = in.dep.var();
    if (c->a2.is_num(0) || contains_x(c->a2, v) || contains_x(c->a1, v) || contains_x(c->a0, v)) return std::nullopt;
    Atom x = arena.var(v);
    Atom disc = collect_terms(arena, arena.add({arena.pow(c->a1, arena.num(2)), arena.mul({arena.num(-4), c->a2, c->a0})}));
    auto basis = constant_coeff_basis(arena, c->a2, c->a1, disc, x);
    if (!basis && !disc.is_num()) basis = square_root_basis(arena, c->a2, c->a1, disc, x, false);
    if (!basis) {
        if (disc.is_num()) return std::nullopt;  // -disc out of range
        auto [r1, r2] = symbolic_roots(arena, c->a2, c->a1, disc);
        // With roots that stay symbolic, two exponentials serve as the basis.
        basis = std::pair{arena.fun("exp", {arena.mul({r1, x})}), arena.fun("exp", {arena.mul({r2, x})})};
    }
    Atom yp = arena.num(0);
    if (!c->g.is_num(0)) {
        // Undetermined coefficients first, since their answers are exact and short.
        auto p = particular_solution_undetermined(arena, c->g, c->a2, c->a1, c->a0, x, v);
        // x*exp(x), exp(x)*sin(x): exact undetermined coefficients when the
        // coefficients are numbers
        if (!p)
            if (auto s = polynomial_operator::constant_coefficients(in)) return s;
        // an integral that stays open is kept: the answer is still exact
        if (!p) p = variation_of_parameters(arena, basis->first, basis->second,
                                            collect_terms(arena, arena.mul({c->g, recip(arena, c->a2)})), v, true);
        if (!p) return std::nullopt;
        yp = *p;
    }
    // The general solution C1*y1 + C2*y2 plus the particular part, simplified once.
    return ODESolution::explicit_solution(simplify20(in, arena.add({general(arena, basis->first, basis->second), yp})));
}

// Cauchy-Euler method: a2 = A*x^2 and a1 = B*x with A, B and a0 free of x. Trying y = x^r gives
// A*r^2 + (B - A)*r + a0 = 0. For x^2*y'' - x*y' + y = 0: A = 1, B = -1, b = -2 and disc = 0,
// alpha = 1, so y1 = x and y2 = x*log(x).
std::optional<ODESolution> cauchy_euler(const first_order::MethodInput& in) {
    auto c = read(in);
    if (!c || c->a2.is_num(0)) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view v = in.dep.var();
    Atom x = arena.var(v);
    Atom A = collect_terms(arena, arena.mul({c->a2, recip(arena, arena.pow(x, arena.num(2)))}));
    Atom B = collect_terms(arena, arena.mul({c->a1, recip(arena, x)}));
    // An equation with constant a2 makes A depend on x and is refused here.
    if (contains_x(A, v) || contains_x(B, v) || contains_x(c->a0, v)) return std::nullopt;
    // The middle coefficient of the indicial polynomial is B - A.
    Atom b = arena.add({B, neg(arena, A)});
    Atom disc = collect_terms(arena, arena.add({arena.pow(b, arena.num(2)), arena.mul({arena.num(-4), A, c->a0})}));
    Atom log_x = arena.fun("log", {x});
    auto power = [&](Atom r) { return arena.pow(x, r); };
    Atom y1, y2;
    if (!disc.is_num()) {
        // A symbolic signed-square discriminant gives powers of x, or x^alpha times cos and sin of
        // beta*log(x); otherwise the symbolic roots become powers.
        if (auto basis = square_root_basis(arena, A, b, disc, log_x, true)) {
            y1 = basis->first;
            y2 = basis->second;
        } else {
            auto [r1, r2] = symbolic_roots(arena, A, b, disc);
            y1 = power(r1);
            y2 = power(r2);
        }
    } else {
        const std::int64_t d = disc.num();
        Atom two_a = arena.mul({arena.num(2), A});
        // collected, so that a zero alpha leaves no x^0 behind
        Atom alpha = collect_terms(arena, arena.mul({arena.num(-1), b, recip(arena, two_a)}));
        Atom scale = alpha.is_num(0) ? arena.num(1) : power(alpha);
        if (d > 0) {
            auto [r1, r2] = real_roots(arena, A, b, d);
            y1 = power(r1);
            y2 = power(r2);
        } else if (d == 0) {
            y1 = scale;
            y2 = arena.mul({scale, log_x});
        } else {
            if (d == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
            // sqrt(-d)/(2|A|) for a number A, as the constant-coefficient basis does
            Atom beta;
            std::int64_t twice = 0;
            if (A.is_num() && A.num() != std::numeric_limits<std::int64_t>::min() &&
                !__builtin_mul_overflow(A.num() < 0 ? -A.num() : A.num(), std::int64_t{2}, &twice)) {
                beta = collect_terms(arena, arena.mul({sqrt_atom(arena, -d), recip(arena, arena.num(twice))}));
            } else {
                // For a symbolic A, beta = (-d/(2A)^2)^(1/2).
                beta = arena.pow(arena.mul({arena.num(-d), recip(arena, arena.pow(two_a, arena.num(2)))}),
                                 arena.pow(arena.num(2), arena.num(-1)));
            }
            Atom bl = arena.mul({beta, log_x});
            // Complex roots alpha +- i*beta give x^alpha*cos(beta*log(x)) and
            // x^alpha*sin(beta*log(x)).
            y1 = arena.mul({scale, arena.fun("cos", {bl})});
            y2 = arena.mul({scale, arena.fun("sin", {bl})});
        }
    }
    Atom yp = arena.num(0);
    if (!c->g.is_num(0)) {
        // Dividing g by a2 = A*x^2 puts the forcing in the standard form y'' + ... = g/a2 that
        // variation of parameters takes.
        Atom g = collect_terms(arena, arena.mul({c->g, recip(arena, arena.mul({A, arena.pow(x, arena.num(2))}))}));
        auto p = variation_of_parameters(arena, y1, y2, g, v, true);
        if (!p) return std::nullopt;
        yp = *p;
    }
    return ODESolution::explicit_solution(simplify20(in, arena.add({general(arena, y1, y2), yp})));
}

namespace {

// exp(u)^n written exp(n*u) in the factors of each term: the integrator
// takes exp(-2*x) far more directly than exp(x)^-2.
Atom exp_powers_merged(AtomArena& arena, Atom a) {
    // Only an exp of one argument raised to a numeric power is rewritten; exp(x)^-2 becomes
    // exp(-2*x).
    auto merge = [&](Atom f) {
        if (f.is_pow() && f.exp().is_num() && f.base().is_fun() && f.base().name().name() == "exp" &&
            f.base().args().size() == 1)
            return arena.fun("exp", {collect_terms(arena, arena.mul({f.exp(), f.base().args()[0]}))});
        return f;
    };
    auto term = [&](Atom t) {
        if (!t.is_mul()) return merge(t);
        std::vector<Atom> fs;
        for (Atom f : t.children()) fs.push_back(merge(f));
        return arena.mul(fs);
    };
    // Works on the top-level terms and their factors only; deeper nesting is left as it is.
    if (!a.is_add()) return term(a);
    std::vector<Atom> ts;
    for (Atom t : a.children()) ts.push_back(term(t));
    return arena.add(ts);
}

// Every term c*log(a*x + b) of the sum `a` (c free of x) as c*log(x + b/a):
// the logs of one factor that the integrator writes in two forms
// (log(2*x - 1) beside log(x - 1/2), from (2*x + 1)/(2*x - 1)) then
// combine. Changes exp(a) by a factor constant on each interval, which the
// Wronskian of reduction of order may carry; a log inside another function
// stays, as that would not be a constant factor.
Atom monic_logs(AtomArena& arena, Atom a, std::string_view v) {
    // The log's argument must be of degree at most 1 in v, with a numeric leading coefficient
    // other than 1 and a constant part free of v; log(2*x - 1) becomes log(x - 1/2).
    auto monic = [&](Atom t) {
        if (!t.is_fun() || t.name().name() != "log" || t.args().size() != 1) return t;
        const auto cs = util::polynomial_coefficients(arena, t.args()[0], v, 1);
        if (!cs || cs->size() != 2 || !(*cs)[1].is_num() || (*cs)[1].is_num(1) || contains_x((*cs)[0], v))
            return t;
        return arena.fun("log", {collect_terms(arena, arena.mul({t.args()[0], recip(arena, (*cs)[1])}))});
    };
    auto term = [&](Atom t) {
        if (!t.is_mul()) return monic(t);
        std::vector<Atom> fs;
        std::size_t with_x = 0;
        // Only terms with exactly one factor depending on v are rewritten, so c*log(...) qualifies
        // and log(...)*x does not.
        for (Atom f : t.children()) with_x += contains_x(f, v);
        if (with_x != 1) return t;
        for (Atom f : t.children()) fs.push_back(monic(f));
        return arena.mul(fs);
    };
    std::vector<Atom> ts;
    for (Atom t : terms_of(a)) ts.push_back(term(t));
    return ts.size() == 1 ? ts[0] : arena.add(ts);
}

// -c*log(D) when p = c*D'/D with D a polynomial in v and c free of v:
// the integrator may write the integral through the roots of D, as logs
// whose coefficients cancel (1/sqrt(2) beside sqrt(2)/2) unseen by the
// collector, from 2*(1 + x)/(1 - 2*x - x^2).
std::optional<Atom> minus_log_of_denominator(AtomArena& arena, Atom p, std::string_view v) {
    const Atom x = arena.var(v);
    // Puts p over one denominator in x so that numerator and denominator can be compared.
    const auto one = zelk_calc::tower::convert::together(arena, p, std::span<const Atom>(&x, 1));
    if (!one) return std::nullopt;
    const auto [top, bottom] = util::numerator_denominator(arena, *one);
    // Without a denominator there is no log to produce.
    if (bottom.is_num(1)) return std::nullopt;
    const Atom d = util::collect_bounded(arena, bottom);
    // Coefficients of D' and of the numerator up to degree 16, and D up to 17, keep the work
    // bounded.
    const auto ds = util::polynomial_coefficients(arena, util::collect_bounded(arena, zelk_calc::derivative::diff(arena, d, v)), v, 16);
    const auto ts = util::polynomial_coefficients(arena, util::collect_bounded(arena, top), v, 16);
    if (!ds || !ts || ds->size() != ts->size() || ds->empty() || !util::polynomial_coefficients(arena, d, v, 17))
        return std::nullopt;
    // c is the ratio of the leading coefficients; the numerator must then equal c*D' in every
    // coefficient. For 2*(1 + x)/(1 - 2*x - x^2), D' = -2 - 2*x, so c = -1 and the result is log(1
    // - 2*x - x^2).
    const Atom c = util::collect_bounded(arena, arena.mul({ts->back(), recip(arena, ds->back())}));
    if (contains_x(c, v)) return std::nullopt;
    for (std::size_t i = 0; i < ds->size(); ++i)
        if (!util::collect_bounded(arena, arena.add({(*ts)[i], neg(arena, arena.mul({c, (*ds)[i]}))})).is_num(0))
            return std::nullopt;
    return arena.mul({neg(arena, c), arena.fun("log", {d})});
}

}  // namespace

// Reduction of order: for each candidate y1 that solves the homogeneous equation, y2 = y1*integral
// of W/y1^2 with W = exp(-integral of a1/a2). A forcing term is then handled by variation of
// parameters. The first candidate that yields an independent y2, and a particular part when one is
// needed, gives the answer.
std::optional<ODESolution> reduction_of_order(const first_order::MethodInput& in) {
    auto c = read(in);
    if (!c || c->a2.is_num(0)) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view v = in.dep.var();
    Atom x = arena.var(v);
    Atom p = collect_terms(arena, arena.mul({c->a1, recip(arena, c->a2)}));
    std::vector<Atom> candidates{arena.num(1),
                                 x,
                                 arena.pow(x, arena.num(2)),
                                 arena.fun("exp", {x}),
                                 arena.fun("exp", {arena.mul({arena.num(-1), x})}),
                                 arena.fun("exp", {arena.mul({arena.num(2), x})}),
                                 // Hermite-type weights, then a polynomial solution
                                 // (Legendre's P2 = (3*x^2 - 1)/2) when one exists
                                 arena.fun("exp", {arena.pow(x, arena.num(2))}),
                                 arena.fun("exp", {arena.mul({arena.num(-1), arena.pow(x, arena.num(2))})}),
                                 // trigonometric coefficients: y'' - 2*tan(x)*y' - y has sec(x)
                                 arena.pow(x, arena.num(-1)),
                                 arena.fun("sin", {x}),
                                 arena.fun("cos", {x}),
                                 arena.pow(arena.fun("cos", {x}), arena.num(-1)),
                                 arena.pow(arena.fun("sin", {x}), arena.num(-1)),
                                 arena.fun("tan", {x}),
                                 arena.fun("cot", {x})};
    // (2*x + 1)*y'' + (4*x - 2)*y' - 8*y has exp(-2*x) beside 4*x^2 + 1
    for (Atom k : {arena.num(-2), arena.num(3), arena.num(-3), arena.pow(arena.num(2), arena.num(-1)),
                   arena.mul({arena.num(-1), arena.pow(arena.num(2), arena.num(-1))})})
        candidates.push_back(arena.fun("exp", {arena.mul({k, x})}));
    // powers of sin and cos: y'' + tan(x)*y' - 6*cot(x)^2*y has sin(x)^3
    for (const char* f : {"sin", "cos"})
        for (int n : {2, 3, 4, -2, -3})
            candidates.push_back(arena.pow(arena.fun(f, {x}), arena.num(n)));
    // the polynomial solution is sought only when the fixed candidates fail
    const std::size_t fixed = candidates.size();
    // Derivatives for the symbolic test are simplified with the calculus rules and normalized, so
    // a residual of a true solution can collect to 0.
    auto derive = [&](Atom y) {
        const Atom d = zelk_calc::derivative::diff_raw(arena, y, v);
        return zelk_atom::normalize::normalize(arena, zelk_rewrite::simplify::simplify(arena, d, in.calculus_rules, 20));
    };
    std::optional<Atom> w;  // the same for every candidate
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        // Polled once per candidate, since each one costs derivatives and an integral.
        zelk_core::interrupt::poll_now();
        const Atom y1 = candidates[k];
        // When the fixed candidates are exhausted and the equation is homogeneous, one polynomial
        // or rational solution, if found, is appended so the loop reaches it next.
        if (k + 1 == fixed && c->g.is_num(0)) {
            if (auto poly = polynomial_operator::polynomial_solution(arena, in.equation, in.dep))
                candidates.push_back(*poly);
            else if (auto q = polynomial_operator::rational_solution(arena, in.equation, in.dep))
                candidates.push_back(*q);
        }
        // most candidates fail: refused at a number before the symbolic test
        const Atom r1 = zelk_calc::derivative::diff_raw(arena, y1, v);
        const Atom r2 = zelk_calc::derivative::diff_raw(arena, r1, v);
        // Raw derivatives are enough for a numeric refusal, and are cheaper than the simplified
        // ones.
        if (solution_check::nonzero_at_sample(zelk_atom::normalize::normalize(
                arena, arena.add({arena.mul({c->a2, r2}), arena.mul({c->a1, r1}), arena.mul({c->a0, y1})}))))
            continue;
        Atom d1 = derive(y1);
        Atom d2 = derive(d1);
        // sec(x)'' holds sin^2/cos^3 where the equation holds tan(x): the
        // collector cannot cancel them, the samples can (the answer is
        // checked by substitution at the end)
        const Atom residual =
            arena.add({arena.mul({c->a2, d2}), arena.mul({c->a1, d1}), arena.mul({c->a0, y1})});
        // A residual that does not collect to 0 may still pass when the samples confirm it
        // vanishes.
        if (!is_zero(arena, residual) &&
            !solution_check::vanishes_at_samples(zelk_atom::normalize::normalize(arena, residual)))
            continue;
        // W depends only on p, so it is built once, by the first candidate that passes, and
        // reused.
        if (!w) {
            // exp of a sum as a product of exps, so that exp(x + log(x))
            // becomes x*exp(x) and cancels against y1^2
            const auto direct = minus_log_of_denominator(arena, p, v);
            Atom minus = collect_terms(
                arena, monic_logs(arena, collect_terms(arena, direct ? *direct : arena.mul({arena.num(-1), integrate(arena, p, v)})), v));
            std::vector<Atom> parts;
            for (Atom t : terms_of(minus)) parts.push_back(util::exp_simplify(arena, t));
            // exp(-integral of tan(x)) is cos(x), not (1 + tan(x)^2)^(-1/2)
            w = first_order::integrating_factor(arena, collect_terms(arena, product(arena, parts)));
        }
        // W/y1^2, the derivative of y2/y1.
        Atom integrand = collect_terms(arena, arena.mul({*w, recip(arena, arena.pow(y1, arena.num(2)))}));
        // a rational integrand over one denominator: (x - 1)^2/(x*(1 - x)^2)
        // from y1 = 1/(x - 1) is 1/x
        if (const auto one = zelk_calc::tower::convert::together(arena, integrand, std::span<const Atom>(&x, 1))) {
            const Atom t = util::collect_bounded(arena, *one);
            // The one-denominator form is kept only when it prints shorter.
            if (zelk_atom::to_string(t).size() < zelk_atom::to_string(integrand).size()) integrand = t;
        }
        Atom u = integrate(arena, exp_powers_merged(arena, integrand), v);
        // A candidate whose integral stays open is dropped.
        if (unevaluated(u)) continue;
        Atom y2 = util::trig_quotients_merged(arena, collect_terms(arena, arena.mul({y1, u})));
        // a rational y2 over one denominator when that is shorter:
        // x + x^2 + 2*x/(1 + x) + 2/(1 + x) is x^2 + x + 2
        if (const auto one = zelk_calc::tower::convert::together(arena, y2, std::span<const Atom>(&x, 1))) {
            const Atom t = util::collect_bounded(arena, *one);
            if (zelk_atom::to_string(t).size() < zelk_atom::to_string(y2).size()) y2 = t;
        }
        // A y2 printing the same as y1 gives no second independent solution.
        if (zelk_atom::to_string(y2) == zelk_atom::to_string(y1)) continue;
        Atom yp = arena.num(0);
        if (!c->g.is_num(0)) {
            const Atom g = collect_terms(arena, arena.mul({c->g, recip(arena, c->a2)}));
            auto part = variation_of_parameters(arena, y1, y2, g, v);
            // A candidate whose particular part fails is dropped, and the next one is tried.
            if (!part) continue;
            yp = *part;
        }
        return ODESolution::explicit_solution(simplify20(in, arena.add({general(arena, y1, y2), yp})));
    }
    return std::nullopt;
}

// Normal form: y = m*u with m = exp(-1/2*integral of p) removes the y' term, leaving u'' + I*u = 0
// with I = q - p'/2 - p^2/4. For x*y'' + 2*y' + x*y = 0: p = 2/x, q = 1 and I = 1, m = 1/x, so y =
// (C1*cos(x) + C2*sin(x))/x.
std::optional<ODESolution> normal_form(const first_order::MethodInput& in) {
    auto c = read(in);
    // Only homogeneous equations, since the forcing would also need rescaling.
    if (!c || c->a2.is_num(0) || !c->g.is_num(0)) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view v = in.dep.var();
    const Atom x = arena.var(v);
    const Atom p = collect_terms(arena, arena.mul({c->a1, recip(arena, c->a2)}));
    if (!contains_x(p, v)) return std::nullopt;  // constant p: the basis methods'
    const Atom q = collect_terms(arena, arena.mul({c->a0, recip(arena, c->a2)}));
    const Atom dp = zelk_calc::derivative::diff(arena, p, v);
    const Atom quarter = arena.pow(arena.num(4), arena.num(-1));
    const Atom i = collect_terms(arena, arena.add({q, arena.mul({arena.num(-1), arena.num(2), quarter, dp}),
                                                   arena.mul({arena.num(-1), quarter, arena.pow(p, arena.num(2))})}));
    if (contains_x(i, v) && contains_x(collect_terms(arena, arena.mul({i, arena.pow(x, arena.num(2))})), v))
        return std::nullopt;
    const Atom half_integral = integrate(arena, arena.mul({arena.num(-1), arena.pow(arena.num(2), arena.num(-1)), p}), v);
    if (unevaluated(half_integral)) return std::nullopt;
    const Atom m = first_order::integrating_factor(arena, util::exp_simplify(arena, collect_terms(arena, half_integral)));
    const Atom func = in.dep.func();
    const Atom in_u = zelk_atom::normalize::normalize(
        arena, arena.add({arena.fun("Derivative", {func, x, x}), arena.mul({i, func})}));
    zelk_core::interrupt::poll_now();
    // u'' + I*u = 0 is solved by a recursive dsolve call without a hint.
    const ODESolution u = dsolve(arena, ODEInput{in_u, func, std::string(v)}, kNoHint, in.calculus_rules);
    if (u.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(u.atoms[0], "Integral"))
        return std::nullopt;
    // m multiplies the whole general solution in u, constants included.
    return ODESolution::explicit_solution(simplify20(in, arena.mul({m, u.atoms[0]})));
}

// Change of variable t = integral of s for q = sign*m^2*x^(2k) and s = m*x^k, making y_tt + K*y_t
// + sign*y = 0 with K = (s' + p*s)/s^2, which the code computes as (q' + 2*p*q)/(2*q*s). For y'' -
// y'/x + 4*x^2*y: s = 2*x, t = x^2, K = 0, giving cos(x^2) and sin(x^2).
std::optional<ODESolution> constant_coefficients_in_t(const first_order::MethodInput& in) {
    auto c = read(in);
    if (!c || c->a2.is_num(0) || !c->g.is_num(0)) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view v = in.dep.var();
    const Atom p = collect_terms(arena, arena.mul({c->a1, recip(arena, c->a2)}));
    const Atom q = collect_terms(arena, arena.mul({c->a0, recip(arena, c->a2)}));
    // q = sign*m^2*x^(2k): s = m*x^k
    const auto term = zelk_calc::terms::decompose_term(q);
    // q must be a number times a single power of x.
    if (!term || term->factors.size() != 1 || !is_var_named(term->factors[0].base, v)) return std::nullopt;
    const auto e = term->factors[0].exp;
    // The exponent must be an even integer; 0 (constant q) and -2 are refused.
    if (e.den() != 1 || e.num() % 2 != 0 || e.num() == 0 || e.num() == -2) return std::nullopt;
    const std::int64_t sign = term->coeff.num() < 0 ? -1 : 1;
    auto root = zelk_calc::terms::Rat::make(sign * term->coeff.num(), term->coeff.den());
    if (!root) return std::nullopt;
    const auto n = zelk_calc::terms::narrow_i64(root->num()), d = zelk_calc::terms::narrow_i64(root->den());
    if (!n || !d) return std::nullopt;
    // Numerator and denominator of |coefficient| must both be perfect squares, so that m is
    // rational.
    const auto rn = zelk_domain::word_sqrt::exact_isqrt(static_cast<std::uint64_t>(*n));
    const auto rd = zelk_domain::word_sqrt::exact_isqrt(static_cast<std::uint64_t>(*d));
    if (!rn || !rd) return std::nullopt;
    const auto m = zelk_calc::terms::rat_to_atom(arena, static_cast<std::int64_t>(*rn), static_cast<std::int64_t>(*rd));
    if (!m) return std::nullopt;
    const Atom x = arena.var(v);
    const Atom s = arena.mul({*m, arena.pow(x, arena.num(static_cast<std::int64_t>(e.num() / 2)))});
    // K = (q' + 2*p*q)/(2*q*s), a number
    const Atom dq = zelk_calc::derivative::diff(arena, q, v);
    const Atom k = collect_terms(arena, arena.mul({arena.add({dq, arena.mul({arena.num(2), p, q})}),
                                                   recip(arena, arena.mul({arena.num(2), q, s}))}));
    // K must be a number or a rational; otherwise the equation in t does not have constant
    // coefficients.
    if (!k.is_num() && !zelk_calc::terms::rational_of(k)) return std::nullopt;
    const Atom t = collect_terms(arena, integrate(arena, s, v));
    if (unevaluated(t)) return std::nullopt;
    // Discriminant of r^2 + K*r + sign: K^2 - 4*sign.
    const Atom disc = collect_terms(arena, arena.add({arena.pow(k, arena.num(2)), arena.num(-4 * sign)}));
    // The constant-coefficient basis is built in t instead of x.
    auto basis = constant_coeff_basis(arena, arena.num(1), k, disc, t);
    if (!basis) return std::nullopt;
    return ODESolution::explicit_solution(simplify20(in, general(arena, basis->first, basis->second)));
}

}  // namespace zelk_calc::ode::second_order
