/*
 * Heuristic integration methods run after the exact stages: integration by parts (product and
 * single-call forms), direct patterns for square roots of k^2 - x^2, x^2 + k^2 and x^2 - k^2, the
 * tangent half-angle substitution for rational functions of sines and cosines, and Euler
 * substitutions for square roots of quadratics. heuristic_integrate is the entry and tries them in
 * a fixed order, returning the first that succeeds. Each method re-enters the integrator through
 * integrate_raw and rejects any result that still holds an unevaluated Integral. The substitution
 * walkers share the SUBST_NODES counter through count_visit, and each entry scopes that counter
 * with a SubstBudget. Both substitutions introduce the variable "_t".
 */
#include "calc/integral/heuristic.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/driver.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/tan_continuity.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rules.hpp"
#include "calc/integral/symbolic_rational.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/tower/convert.hpp"
#include "calc/derivative/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::integral::heuristic {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Kind;
using rules::RatPair;
using rules::quadratic_coeffs;
using rules::rat_of;
using rules::rational_sqrt;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

namespace {

// Name of the variable both substitutions introduce; each declines an integrand that already holds
// it, because that occurrence would be confused with the new variable.
constexpr std::string_view kSubstName = "_t";

bool is_fun_named(Atom a, std::string_view name) { return a.is_fun() && a.name().name() == name; }

bool is_sin_or_cos(Atom a) { return is_fun_named(a, "sin") || is_fun_named(a, "cos"); }

// x^2 with x the variable node.
bool is_x_squared(Atom a, Symbol x) { return a.is_pow() && is_var_named(a.base(), x) && a.exp().is_num(2); }

// The other factor of a two-factor product whose other factor is the integer -1.
std::optional<Atom> negated(Atom q) {
    // Only a literal two-factor product with a numeric -1 counts, so -1*x^2 matches but -2*x^2 or
    // a three-factor product does not.
    if (!q.is_mul() || q.args().size() != 2) return std::nullopt;
    if (q.args()[0].is_num(-1)) return q.args()[1];
    if (q.args()[1].is_num(-1)) return q.args()[0];
    return std::nullopt;
}

// The power 2^-1.
bool is_half(Atom a) { return a.is_pow() && a.base().is_num(2) && a.exp().is_num(-1); }

// Counts one visit of a substitution walker; false once the entry's budget is spent.
bool count_visit() {
    // The count stops at the maximum rather than wrapping to zero, so a saturated walk keeps
    // failing the limit test instead of getting its budget back.
    if (SUBST_NODES != std::numeric_limits<std::uint64_t>::max()) ++SUBST_NODES;
    return SUBST_NODES <= kSubstNodeLimit;
}

// Every entry gets its own visits; a nested entry (method 3 re-enters the
// driver) must not wipe the count of the walk that made it.
class SubstBudget {
public:
    // Saves the enclosing entry's count and starts this one at zero. The destructor puts the saved
    // count back, so visits spent by a nested entry are not charged to the walk that is still
    // running outside it.
    SubstBudget() : saved_(SUBST_NODES) { SUBST_NODES = 0; }
    ~SubstBudget() { SUBST_NODES = saved_; }
    SubstBudget(const SubstBudget&) = delete;
    SubstBudget& operator=(const SubstBudget&) = delete;

private:
    std::uint64_t saved_;
};

// Rank used to pick u in integration by parts; lower is chosen first. Logarithms 0, inverse
// trigonometric and hyperbolic 1, a variable 2 (assigned in liate_score), trigonometric and
// hyperbolic 3, exp 4, any other call 5.
unsigned fun_score(std::string_view f) {
    if (f == "log" || f == "ln") return 0;
    for (std::string_view g : {"asin", "acos", "atan", "acot", "asec", "acsc", "asinh", "acosh", "atanh"})
        if (f == g) return 1;
    for (std::string_view g : {"sin", "cos", "tan", "sec", "csc", "cot", "sinh", "cosh", "tanh"})
        if (f == g) return 3;
    if (f == "exp") return 4;
    return 5;
}

// p * q^-1 from an exact rational pair.
Atom root_atom(AtomArena& arena, const RatPair& r) {
    // The pair is always written as a raw quotient, even when q is 1: (3, 2) gives 3*2^-1 and (5,
    // 1) gives 5*1^-1. Normalization is left to later steps.
    return arena.mul({arena.num(r.first), arena.pow(arena.num(r.second), arena.num(-1))});
}

// Whether the rational integrand h in t that a substitution is about to
// expand fits its work budget.
bool substitution_fits(Atom h, Symbol t) {
    // The degree bound is capped at 2^20 so that its square, at most 2^40, cannot overflow. The
    // expansion work is estimated as the square of the degree in t.
    const std::uint64_t d = std::min<std::uint64_t>(symbolic_rational::degree_bound(h, t), 1u << 20);
    return d * d <= kSubstitutionWork;
}

// ---- Method 1 ----

std::optional<Atom> by_parts(AtomArena& arena, Atom f, Symbol x, unsigned depth) {
    // Factors free of x are set aside and multiplied back at the end; at least two factors that
    // hold x are needed to split into u and dv.
    std::vector<Atom> constants, others;
    for (Atom factor : f.args()) (is_constant(factor, x) ? constants : others).push_back(factor);
    if (others.size() < 2) return std::nullopt;
    // u is the factor with the lowest liate_score; on a tie the earliest factor wins. For
    // x*log(x), x scores 2 and log(x) scores 0, so u = log(x) and dv = x.
    std::size_t pick = 0;
    unsigned best = liate_score(others[0]);
    for (std::size_t i = 1; i < others.size(); ++i) {
        const unsigned s = liate_score(others[i]);
        if (s < best) best = s, pick = i;
    }
    const Atom u = others[pick];
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(pick));
    const Atom dv = others.size() == 1 ? others[0] : arena.mul(others);
    // Both nested integrations are called with depth + 1, and heuristic_integrate only tries by
    // parts below depth 2.
    const unsigned inner = 2 + depth;
    const Atom v = integrate_raw(arena, dv, x, IntegrateCall::heuristic(inner, depth + 1));
    // If dv has no closed antiderivative, integration by parts cannot proceed.
    if (contains_integral(v)) return std::nullopt;
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    // du is simplified with the calculus rules and then normalized before being multiplied by v.
    const Atom du = zelk_atom::normalize::normalize(
        arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, u, x), calculus, 20));
    if (is_fallback(du)) return std::nullopt;
    // v is raw: the elementary pass reads flat products only.
    const Atom dw = zelk_atom::normalize::normalize(arena, arena.mul({du, v}));
    const Atom w = integrate_raw(arena, dw, x, IntegrateCall::heuristic(inner, depth + 1));
    if (contains_integral(w)) return std::nullopt;
    // u*v - ∫v du, built raw, with the set-aside constant factors multiplied in front of the whole
    // difference.
    Atom r = arena.add({arena.mul({u, v}), arena.mul({arena.num(-1), w})});
    if (!constants.empty()) {
        constants.push_back(r);
        r = arena.mul(constants);
    }
    if (contains_integral(r)) return std::nullopt;
    return r;
}

// A single logarithm or inverse trigonometric call u (or a power of one):
// u*x minus the integral of u'*x, when that one closes.
std::optional<Atom> by_parts_single(AtomArena& arena, Atom f, Symbol x, unsigned depth) {
    // Parts with dv = dx: the call itself is u and v = x. liate_score at most 1 admits only
    // logarithms and inverse trigonometric or hyperbolic calls, and for a power the score is the
    // base's.
    const Atom u = f.is_pow() ? f.base() : f;
    if (!u.is_fun() || u.args().size() != 1 || is_constant(f, x) || liate_score(f) > 1) return std::nullopt;
    // A power is admitted only with a numeric exponent above 1: log(x)^2 passes, but log(x)^-1 and
    // log(x)^a are declined.
    if (f.is_pow() && !(f.exp().is_num() && f.exp().num() > 1)) return std::nullopt;
    const Atom xv = arena.var(x);
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    const Atom du = zelk_atom::normalize::normalize(
        arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, f, x), calculus, 20));
    if (is_fallback(du) || contains_integral(du)) return std::nullopt;
    // atan(N/L), L linear: x - x0 for x, x0 the root of L, so the product
    // vanishes where the atan jumps and the answer is continuous there
    // (atan((x - 1)/(x + 1)) gives (x + 1)*atan(...) - ...).
    Atom v = xv;
    // Only for a bare atan. The loop counts factors of its argument that are negative powers
    // holding x, and records -c/a for each one whose base is linear with x-free coefficients. v is
    // shifted only when exactly one such pole exists. For (x - 1)*(x + 1)^-1 the pole is (x +
    // 1)^-1, with a = 1 and c = 1, so the root is -1 and v = x + 1.
    if (f == u && u.name().name() == "atan") {
        std::optional<Atom> root;
        int poles = 0;
        for (Atom q : factors_of(u.args()[0])) {
            if (!(q.is_pow() && q.exp().is_num() && q.exp().num() < 0) || is_constant(q, x)) continue;
            const std::optional<LinearForm> lf = linear_form(arena, q.base(), x);
            ++poles;
            if (lf && is_constant(lf->a, x) && is_constant(lf->c, x))
                root = arena.mul({arena.num(-1), lf->c, arena.pow(lf->a, arena.num(-1))});
        }
        if (poles == 1 && root) v = zelk_atom::normalize::normalize(arena, arena.add({xv, arena.mul({arena.num(-1), *root})}));
    }
    // For a bare log, du is first brought to lowest terms, which can shrink it a great deal (the
    // helpers' example reduces the derivative of log(x + s) to 1/s). It is then multiplied by v.
    const Atom dw = zelk_atom::normalize::normalize(
        arena, arena.mul({v, u.name().name() == "log" && f == u ? lowest_terms(arena, du, x) : du}));
    const Atom w = integrate_raw(arena, dw, x, IntegrateCall::heuristic(2 + depth, depth + 1));
    if (contains_integral(w)) return std::nullopt;
    // f*v - ∫v f' dx, raw.
    return arena.add({arena.mul({f, v}), arena.mul({arena.num(-1), w})});
}

// ---- Method 2 ----

using PairMatch = std::optional<Atom> (*)(AtomArena&, Atom, Atom, Symbol);

// The match on the two terms of u in order, then swapped.
std::optional<Atom> match_two_terms(AtomArena& arena, Atom u, Symbol x, PairMatch match) {
    // Only sums of exactly two terms are tried. Both orders are attempted because the pair
    // matchers expect one particular term first.
    if (!u.is_add() || u.args().size() != 2) return std::nullopt;
    const Atom t0 = u.args()[0], t1 = u.args()[1];
    if (auto k = match(arena, t0, t1, x)) return k;
    return match(arena, t1, t0, x);
}

std::optional<Atom> square_roots(AtomArena& arena, Atom f, Symbol x) {
    const Atom xv = arena.var(x);
    // arg(k) is x/k, or x alone when k is the number 1.
    auto arg = [&](Atom k) { return k.is_num(1) ? xv : arena.mul({xv, arena.pow(k, arena.num(-1))}); };
    // Reciprocal square roots map straight to inverse functions: (k^2 - x^2)^(-1/2) to asin(x/k),
    // (x^2 + k^2)^(-1/2) to asinh(x/k), and (x^2 - k^2)^(-1/2) to acosh(x/k).
    if (auto u = get_sqrt_base(f)) {
        if (auto k = match_two_terms(arena, *u, x, match_subtracted_squares)) return arena.fun("asin", {arg(*k)});
        if (auto k = match_sum_squares_pattern(arena, *u, x)) return arena.fun("asinh", {arg(*k)});
        if (auto k = match_two_terms(arena, *u, x, match_x_minus_a_squared)) return arena.fun("acosh", {arg(*k)});
    }
    // A square root itself integrates to (x*f ± k^2*F(x/k))/2, with F = asin, asinh or acosh and
    // the term subtracted for acosh. For sqrt(4 - x^2), k = 2, which gives (x*sqrt(4 - x^2) +
    // 2^2*asin(x/2))/2.
    if (auto u = get_sqrt_base_positive(f)) {
        const Atom half = arena.pow(arena.num(2), arena.num(-1));
        auto shape = [&](Atom k, std::string_view name, bool subtract) {
            Atom tail = arena.mul({arena.pow(k, arena.num(2)), arena.fun(name, {arg(k)})});
            if (subtract) tail = arena.mul({arena.num(-1), tail});
            return arena.mul({arena.add({arena.mul({xv, f}), tail}), half});
        };
        if (auto k = match_two_terms(arena, *u, x, match_subtracted_squares)) return shape(*k, "asin", false);
        if (auto k = match_sum_squares_pattern(arena, *u, x)) return shape(*k, "asinh", false);
        if (auto k = match_two_terms(arena, *u, x, match_x_minus_a_squared)) return shape(*k, "acosh", true);
    }
    return std::nullopt;
}

}  // namespace

unsigned liate_score(Atom a) {
    // A power scores as its base (whatever the exponent), so only bases and
    // factors matter; function arguments are not entered.
    struct Score {
        // Calls, variables, numbers and sums are scored whole, so their insides are never entered;
        // every variable scores 2 whatever its name. Products and powers are descended.
        bool known(Atom t, unsigned& out) {
            switch (t.kind()) {
                case Kind::Fun: out = fun_score(t.name().name()); return true;
                case Kind::Var: out = 2; return true;
                case Kind::Num:
                case Kind::Add: out = 5; return true;
                default: return false;
            }
        }
        // A power takes its base's score. Any other descended node takes the minimum over its
        // children, capped at 5: x^2*exp(x) scores min(2, 4) = 2.
        unsigned leave(const traverse::Node<unsigned>& n) {
            if (n.atom.is_pow()) return n.kids[0];
            unsigned s = 5;
            for (unsigned k : n.kids) s = std::min(s, k);
            return s;
        }
    } score;
    return traverse::post_order<unsigned>(a, score);
}

std::optional<Atom> get_sqrt_base_positive(Atom a) {
    // Accepts an exponent of 2^-1, or a two-factor product of the number 1 and 2^-1 in either
    // order, and returns the base. A plain numeric exponent is not matched by these tests.
    if (!a.is_pow()) return std::nullopt;
    const Atom e = a.exp();
    if (is_half(e)) return a.base();
    if (e.is_mul() && e.args().size() == 2) {
        const Atom p = e.args()[0], q = e.args()[1];
        if ((p.is_num(1) && is_half(q)) || (q.is_num(1) && is_half(p))) return a.base();
    }
    return std::nullopt;
}

std::optional<Atom> get_sqrt_base(Atom a) {
    // A reciprocal root, written either as a square root raised to -1 or as an exponent -1*2^-1 in
    // either factor order.
    if (!a.is_pow()) return std::nullopt;
    const Atom e = a.exp();
    if (e.is_num(-1)) return get_sqrt_base_positive(a.base());
    if (auto h = negated(e); h && is_half(*h)) return a.base();
    return std::nullopt;
}

std::optional<Atom> extract_square_base(AtomArena& arena, Atom e, Symbol x) {
    // Returns k for k^2 with k free of x, or for a positive number whose exact integer root
    // rational_sqrt finds: 9 gives 3.
    if (e.is_pow() && e.exp().is_num(2) && is_constant(e.base(), x)) return e.base();
    // Exact in integers: a double root that equals its floor also holds
    // for large non-squares.
    if (e.is_num() && e.num() > 0) {
        if (auto r = rational_sqrt(e.num(), 1)) return arena.num(r->first);
    }
    return std::nullopt;
}

std::optional<Atom> match_subtracted_squares(AtomArena& arena, Atom p, Atom q, Symbol x) {
    // p is the k^2 part and q must be -1*x^2: (9, -1*x^2) gives 3.
    if (auto s = negated(q); s && is_x_squared(*s, x)) return extract_square_base(arena, p, x);
    return std::nullopt;
}

std::optional<Atom> match_sum_squares_pattern(AtomArena& arena, Atom s, Symbol x) {
    if (!s.is_add() || s.args().size() != 2) return std::nullopt;
    const Atom t0 = s.args()[0], t1 = s.args()[1];
    // x^2 + k^2 with the constant on either side; extract_square_base decides whether it is a
    // square.
    if (is_x_squared(t0, x) && is_constant(t1, x)) return extract_square_base(arena, t1, x);
    if (is_x_squared(t1, x) && is_constant(t0, x)) return extract_square_base(arena, t0, x);
    return std::nullopt;
}

std::optional<Atom> match_x_minus_a_squared(AtomArena& arena, Atom p, Atom q, Symbol x) {
    // p must be x^2 and q must be -1*k^2 with k free of x.
    if (!is_x_squared(p, x)) return std::nullopt;
    if (auto s = negated(q); s && is_constant(*s, x)) return extract_square_base(arena, *s, x);
    return std::nullopt;
}

bool is_linear_in(Atom a, Symbol x) {
    // Only sums are entered; a term that is free of x is linear enough.
    struct Linear {
        Symbol x;
        // top marks the first node the walk answers, which is the root. Only nodes below a root
        // sum may be accepted whole for being free of x, so an x-free variable or product at the
        // root is not linear.
        bool top = true;
        bool known(Atom t, bool& out) {
            const bool root = top;
            top = false;
            // Sums are descended, and leave requires every term to be linear. For 2*x + 1 both
            // terms pass; for x^2 + 1, x^2 is a power holding x and fails.
            if (t.is_add()) return false;
            if (!root && is_constant(t, x)) {
                out = true;
                return true;
            }
            if (is_var_named(t, x) || t.is_num()) {
                out = true;
            } else if (t.is_mul()) {
                // A product passes when x is one of its factors and every other factor is a
                // variable or free of x.
                bool seen = false, ok = true;
                for (Atom f : t.args()) {
                    if (is_var_named(f, x)) seen = true;
                    else if (!f.is_var() && !is_constant(f, x)) ok = false;
                }
                out = ok && seen;
            } else {
                out = false;
            }
            return true;
        }
        bool leave(const traverse::Node<bool>& n) {
            return std::all_of(n.kids.begin(), n.kids.end(), [](bool b) { return b; });
        }
    } linear{x};
    return traverse::post_order<bool>(a, linear);
}

bool is_trig_rational(Atom a, Symbol x) {
    struct TrigRational {
        Symbol x;
        bool known(Atom t, bool& out) {
            switch (t.kind()) {
                case Kind::Num: out = true; return true;
                // A bare x outside sin or cos makes the whole atom false, so x*sin(x) is not a
                // rational function of sines and cosines.
                case Kind::Var: out = t.name() != x; return true;
                case Kind::Fun:
                    // sin and cos of one argument pass when that argument is linear in x; any
                    // other call must be free of x.
                    out = is_sin_or_cos(t) && t.args().size() == 1 ? is_linear_in(t.args()[0], x) : is_constant(t, x);
                    return true;
                case Kind::Pow:
                    // Powers with a numeric exponent are descended into their base; any other
                    // exponent makes the atom false.
                    if (t.exp().is_num()) return false;
                    out = false;
                    return true;
                default: return false;
            }
        }
        bool leave(const traverse::Node<bool>& n) {
            return std::all_of(n.kids.begin(), n.kids.end(), [](bool b) { return b; });
        }
    } walk{x};
    return traverse::post_order<bool>(a, walk);
}

std::uint64_t trig_count(Atom a) {
    traverse::Memo<std::uint64_t> memo;
    return traverse::fold<std::uint64_t>(
        a,
        [](const traverse::Node<std::uint64_t>& n) {
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            std::uint64_t s = is_sin_or_cos(n.atom) ? 1 : 0;
            // Saturating sum of the sin and cos nodes below each node; the callers only test
            // whether the count is zero.
            for (std::uint64_t k : n.kids) s = k > kMax - s ? kMax : s + k;
            return s;
        },
        &memo);
}

// Finds the single argument holding x that every sin and cos call shares, storing it in state,
// which may already be set on entry. It fails on a bare x, on any other call holding x, and on a
// second distinct argument: sin(2*x) + cos(2*x) gives 2*x, while sin(x)*cos(2*x) fails. Arguments
// free of x are ignored.
bool trig_linear_arg::visit(Atom a, Symbol x, std::optional<Atom>& state) {
    // Calls are answered before their arguments are entered, left to right,
    // so the first argument met is the one kept.
    struct Visit {
        Symbol x;
        std::optional<Atom>& state;
        bool failed = false;
        bool known(Atom t, traverse::Unit&) {
            // After a failure, every remaining node is answered without being looked at, so the
            // walk ends quickly.
            if (failed) return true;
            if (is_var_named(t, x)) {
                failed = true;
            } else if (t.is_fun()) {
                if (is_sin_or_cos(t) && t.args().size() == 1) {
                    const Atom arg = t.args()[0];
                    if (contains_symbol(arg, x)) {
                        if (state && *state != arg) failed = true;
                        else state = arg;
                    }
                } else if (contains_symbol(t, x)) {
                    failed = true;
                }
            } else if (!t.is_num() && !t.is_var()) {
                return false;
            }
            return true;
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } v{x, state};
    traverse::post_order<traverse::Unit>(a, v);
    return !v.failed;
}

std::optional<Atom> substitute_trig_arg(AtomArena& arena, Atom a, Atom u, Symbol x, Atom s, Atom c) {
    using R = std::optional<Atom>;
    struct Subst {
        AtomArena& arena;
        Atom u, s, c;
        Symbol x;
        bool failed = false;
        // Leaves are sin(u) and cos(u), replaced by s and c, and atoms free of x, kept unchanged.
        // A bare x, a sin or cos of any other argument, or another call holding x leaves out empty
        // and fails. Sums, products and powers are descended and rebuilt, and rebuild_all drops
        // any node with a missing child.
        bool known(Atom t, R& out) {
            if (failed) return true;
            // Each answered node costs one visit of the entry's substitution budget, and running
            // out fails the whole substitution.
            if (!count_visit()) {
                failed = true;
                return true;
            }
            if (t.is_add() || t.is_mul() || t.is_pow()) return false;
            if (is_sin_or_cos(t) && t.args().size() == 1) {
                if (t.args()[0] == u) out = is_fun_named(t, "sin") ? s : c;
            } else if (!contains_symbol(t, x)) {
                out = t;
            }
            failed = !out;
            return true;
        }
        R leave(const traverse::Node<R>& n) { return rebuild_all(arena, n.atom, n.kids); }
    } walk{arena, u, s, c, x};
    R r = traverse::post_order<R>(a, walk);
    if (walk.failed) return std::nullopt;
    return r;
}

std::optional<Atom> substitute_atom(AtomArena& arena, Atom a, Symbol x, Atom r) {
    using R = std::optional<Atom>;
    struct Subst {
        AtomArena& arena;
        Symbol x;
        Atom r;
        bool failed = false;
        // Unlike substitute_trig_arg, calls are descended too, so x is replaced at any depth. The
        // walk fails only when the visit budget runs out.
        bool known(Atom t, R& out) {
            if (failed) return true;
            if (!count_visit()) {
                failed = true;
                return true;
            }
            if (t.is_num() || t.is_var()) {
                out = is_var_named(t, x) ? r : t;
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) { return rebuild_all(arena, n.atom, n.kids); }
    } walk{arena, x, r};
    R out = traverse::post_order<R>(a, walk);
    if (walk.failed) return std::nullopt;
    return out;
}

Atom replace_sqrt(AtomArena& arena, Atom a, Atom r, Atom s) {
    // A power of a replaced sqrt with exponent -1 is rebuilt as s^-1 by the
    // ordinary rebuild of its replaced base.
    struct Replace {
        AtomArena& arena;
        Atom r, s;
        // Compares the normalized argument of each sqrt call with r, which the caller passes
        // normalized. Square roots written as powers are not touched, and the insides of sqrt
        // calls are not entered.
        bool known(Atom t, Atom& out) {
            if (t.is_num() || t.is_var()) {
                out = t;
                return true;
            }
            if (is_fun_named(t, "sqrt") && t.args().size() == 1) {
                out = zelk_atom::normalize::normalize(arena, t.args()[0]) == r ? s : t;
                return true;
            }
            return false;
        }
        Atom leave(const traverse::Node<Atom>& n) { return traverse::rebuild(arena, n.atom, n.kids); }
    } walk{arena, r, s};
    return traverse::post_order<Atom>(a, walk);
}

namespace {

// f with sines and cosines of k*u (u = v/L for their arguments v, the
// ratios of the arguments rational, 2 <= |k| <= 6) written as polynomials
// in sin(u) and cos(u): the driver makes sin(x)*cos(x) into sin(2*x)/2,
// which the half-angle substitution of sin(x) + cos(x) beside it would
// not meet. Nothing when no argument is a multiple of another.
std::optional<Atom> multiple_angles_expanded(AtomArena& arena, Atom f, Symbol x) {
    std::vector<Atom> args;
    // Collects the distinct arguments holding x of sin and cos calls, stopping once there are more
    // than six.
    traverse::any_node(f, [&](Atom a) {
        if (is_sin_or_cos(a) && a.args().size() == 1 && contains_symbol(a.args()[0], x) &&
            std::none_of(args.begin(), args.end(), [&](Atom b) { return b.same(a.args()[0]); }))
            args.push_back(a.args()[0]);
        return args.size() > 6;
    });
    if (args.size() < 2 || args.size() > 6) return std::nullopt;
    // the ratio of each argument to the first, and their common denominator
    std::vector<Rational> ratio;
    Integer den(1);
    // Each argument divided by the first must normalize to a nonzero rational. den is the lcm of
    // their denominators and becomes l, at most 6. For x/2 and x/3 the ratios are 1 and 2/3, so l
    // = 3 and u = x/6.
    for (Atom v : args) {
        const Atom q = zelk_atom::normalize::normalize(
            arena, terms::collect_terms(arena, arena.mul({v, arena.pow(args[0], arena.num(-1))})));
        const std::optional<Rational> r = terms::rational_of(q);
        if (!r || r->is_zero()) return std::nullopt;
        ratio.push_back(*r);
        den = Integer::lcm(den, r->denom());
    }
    const std::optional<std::int64_t> l = den.to_i64();
    if (!l || *l > 6) return std::nullopt;
    const Atom u =
        zelk_atom::normalize::normalize(arena, arena.mul({args[0], arena.pow(arena.num(*l), arena.num(-1))}));
    const Atom s = arena.fun("sin", {u}), c = arena.fun("cos", {u});
    // sin(k*u) and cos(k*u) for k = 0..6 by the addition formulas
    std::vector<std::pair<Atom, Atom>> multiple{{arena.num(0), arena.num(1)}};
    // Entry k holds (sin(k*u), cos(k*u)), built from entry k - 1 by the addition formulas, raw.
    for (int k = 1; k <= 6; ++k) {
        const auto [sk, ck] = multiple.back();
        multiple.emplace_back(arena.add({arena.mul({sk, c}), arena.mul({ck, s})}),
                              arena.add({arena.mul({ck, c}), arena.mul({arena.num(-1), sk, s})}));
    }
    bool changed = false;
    std::vector<std::pair<Atom, std::int64_t>> times;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // k = ratio*l must be an integer in -6..6; for x/2 and x/3 it is 3 and 2. If every k is 1,
        // nothing would change and the expansion is declined.
        const Rational k = ratio[i] * Rational(Integer(*l));
        const std::optional<std::int64_t> n = k.numer().to_i64();
        if (!k.is_integer() || !n || *n > 6 || *n < -6) return std::nullopt;
        changed = changed || *n != 1;
        times.emplace_back(args[i], *n);
    }
    if (!changed) return std::nullopt;
    const Atom r = map_nodes(arena, f, [&](Atom a) -> Atom {
        if (!is_sin_or_cos(a) || a.args().size() != 1) return a;
        for (const auto& [v, n] : times) {
            if (!a.args()[0].same(v)) continue;
            // cos is even, so a negative k reuses cos(|k|*u); sin is odd and takes a -1 factor.
            const auto& [sk, ck] = multiple[static_cast<std::size_t>(n < 0 ? -n : n)];
            if (a.name().name() == "cos") return ck;
            return n < 0 ? arena.mul({arena.num(-1), sk}) : sk;
        }
        return a;
    });
    return zelk_atom::normalize::normalize(arena, r);
}

}  // namespace

std::optional<Atom> try_half_angle(AtomArena& arena, Atom f, Symbol x) {
    const Symbol ts = Symbol::intern(kSubstName);
    // Rejects trig rationals with no sin or cos. When the calls have different arguments,
    // expanding multiple angles can give them one shared argument, and the function then calls
    // itself on the result.
    if (contains_symbol(f, ts)) return std::nullopt;  // the new variable would capture it
    if (!is_trig_rational(f, x) || trig_count(f) == 0) return std::nullopt;
    std::optional<Atom> u;
    if (!trig_linear_arg::visit(f, x, u) || !u) {
        const std::optional<Atom> one_angle = multiple_angles_expanded(arena, f, x);
        return one_angle ? try_half_angle(arena, *one_angle, x) : std::nullopt;
    }
    const auto lf = linear_form(arena, *u, x);
    if (!lf) return std::nullopt;
    // u = a*x + c; a zero slope would make dx = 2/(a*(1 + t^2)) dt undefined.
    const Atom a = zelk_atom::normalize::normalize(arena, lf->a);
    if (a.is_num(0)) return std::nullopt;
    const Atom t = arena.var(ts);
    const Atom one = arena.num(1), m1 = arena.num(-1);
    const Atom t2 = arena.pow(t, arena.num(2));
    // t = tan(u/2): sin(u) = 2t/(1 + t^2), cos(u) = (1 - t^2)/(1 + t^2), and j = 2/(a*(1 + t^2))
    // is dx/dt.
    const Atom p_inv = arena.pow(arena.add({one, t2}), m1);
    const Atom s = arena.mul({arena.num(2), t, p_inv});
    const Atom c = arena.mul({arena.add({one, arena.mul({m1, t2})}), p_inv});
    const Atom j = arena.mul({arena.num(2), arena.pow(a, m1), p_inv});
    const auto g = substitute_trig_arg(arena, f, *u, x, s, c);
    if (!g) return std::nullopt;
    const Atom h = arena.mul({*g, j});
    // The rational integrand in t must pass the node gate, the degree-work bound and the rational
    // complexity check before it is integrated.
    if (node_count(h) > kNodeGate || !substitution_fits(h, ts) ||
        !symbolic_rational::rational_complexity_ok(arena, h, kSubstName))
        return std::nullopt;
    const Atom r = integrate_raw(arena, h, ts, IntegrateCall::rewritten());
    if (is_fallback(r)) return std::nullopt;
    // The result in t is rewritten through tan(u/2) and then passed to continuous_tan_atans before
    // it is returned.
    const Atom back = arena.fun("tan", {arena.mul({*u, arena.pow(arena.num(2), m1)})});
    const auto res = substitute_atom(arena, r, ts, back);
    if (!res || contains_integral(*res)) return std::nullopt;
    return continuous_tan_atans(arena, *res, x);
}

std::optional<Atom> try_euler_substitution(AtomArena& arena, Atom f, Symbol x) {
    const Symbol ts = Symbol::intern(kSubstName);
    if (contains_symbol(f, ts)) return std::nullopt;
    const auto q = quadratic_coeffs(arena, f, x);
    if (!q) return std::nullopt;
    // The quadratic's outer coefficients must be exact rationals; c1 is only needed for the square
    // check below.
    const auto c2 = rat_of(q->c2), c0 = rat_of(q->c0);
    if (!c2 || !c0) return std::nullopt;
    // Q = a (x - r)^2: t = S - sqrt(a) x is constant on one side of r, and
    // the answer holds on the other side only.
    if (const auto c1 = rat_of(q->c1)) {
        // With every numerator and denominator below 2^30 in size, each four-factor product stays
        // below 2^120, so the cross-multiplied test b^2 = 4ac fits exactly in 128 bits.
        constexpr std::int64_t kSmall = std::int64_t(1) << 30;
        for (const RatPair& p : {*c2, *c1, *c0})
            if (p.first <= -kSmall || p.first >= kSmall || p.second >= kSmall) return std::nullopt;
        const __int128 b2 = static_cast<__int128>(c1->first) * c1->first * c2->second * c0->second;
        const __int128 four_ac = static_cast<__int128>(4) * c2->first * c0->first * c1->second * c1->second;
        if (b2 == four_ac) return std::nullopt;
    }
    // If c2 is a rational square r^2, the substitution is sqrt(Q) = t + r*x. Otherwise, if c0 is a
    // rational square s^2, it is sqrt(Q) = t*x + s. If neither holds, the method is declined.
    const auto rho = rational_sqrt(c2->first, c2->second);
    const auto sigma = rho ? std::optional<RatPair>() : rational_sqrt(c0->first, c0->second);
    if (!rho && !sigma) return std::nullopt;

    const Atom t = arena.var(ts), xv = arena.var(x);
    const Atom m1 = arena.num(-1), two = arena.num(2);
    const Atom t2 = arena.pow(t, two);
    auto neg = [&](Atom e) { return arena.mul({m1, e}); };
    auto inv_sq = [&](Atom e) { return arena.pow(arena.pow(e, two), m1); };
    Atom xt, st, dt;
    if (rho) {
        // Squaring t + r*x = sqrt(Q) cancels r^2*x^2, so x = (t^2 - c0)/(c1 - 2*r*t). dt is the
        // quotient rule: (2t*den + 2r*num)/den^2.
        const Atom r = root_atom(arena, *rho);
        const Atom num = arena.add({t2, neg(q->c0)});
        const Atom den = arena.add({q->c1, arena.mul({arena.num(-2), r, t})});
        xt = arena.mul({num, arena.pow(den, m1)});
        st = arena.add({arena.mul({r, xt}), t});
        dt = arena.mul({arena.add({arena.mul({two, t, den}), arena.mul({two, r, num})}), inv_sq(den)});
    } else {
        // Squaring t*x + s = sqrt(Q) cancels c0 = s^2, so x = (2*s*t - c1)/(c2 - t^2). dt is
        // (2s*den + 2t*num)/den^2.
        const Atom sg = root_atom(arena, *sigma);
        const Atom num = arena.add({arena.mul({two, sg, t}), neg(q->c1)});
        const Atom den = arena.add({q->c2, neg(t2)});
        xt = arena.mul({num, arena.pow(den, m1)});
        st = arena.add({arena.mul({t, xt}), sg});
        dt = arena.mul({arena.add({arena.mul({two, sg, den}), arena.mul({two, t, num})}), inv_sq(den)});
    }
    auto g = substitute_atom(arena, f, x, xt);
    if (!g) return std::nullopt;
    // Normalized so that replace_sqrt can find sqrt(Q(x(t))) in g and replace it by the square
    // root in t.
    const Atom radicand = zelk_atom::normalize::normalize(
        arena, arena.add({arena.mul({q->c2, arena.pow(xt, two)}), arena.mul({q->c1, xt}), q->c0}));
    const Atom h = arena.mul({replace_sqrt(arena, *g, radicand, st), dt});
    if (node_count(h) > kNodeGate || !substitution_fits(h, ts)) return std::nullopt;
    const auto r = rational::integrate_rational(arena, h, kSubstName);
    if (!r) return std::nullopt;
    const Atom root_q = arena.fun(
        "sqrt", {arena.add({arena.mul({q->c2, arena.pow(xv, two)}), arena.mul({q->c1, xv}), q->c0})});
    // The inverse substitution: t = sqrt(Q) - r*x, or t = (sqrt(Q) - s)/x.
    const Atom back = rho ? arena.add({root_q, arena.mul({m1, root_atom(arena, *rho), xv})})
                          : arena.mul({arena.add({root_q, neg(root_atom(arena, *sigma))}), arena.pow(xv, m1)});
    const auto res = substitute_atom(arena, *r, ts, back);
    if (!res || contains_integral(*res)) return std::nullopt;
    return zelk_atom::normalize::normalize(arena, *res);
}

namespace {

// A negative power of a sum or a product holding x occurs in f.
bool has_denominator(Atom f, Symbol x) {
    struct Walk {
        Symbol x;
        bool found = false;
        // Numbers and variables end the walk, and once a match is found every node ends it.
        bool known(Atom a, zelk_atom::traverse::Unit&) { return found || a.is_num() || a.is_var(); }
        zelk_atom::traverse::Unit leave(const zelk_atom::traverse::Node<zelk_atom::traverse::Unit>& n) {
            const Atom a = n.atom;
            // Matches a negative numeric power of a sum or product holding x: (x + 1)^-2 matches,
            // but x^-1 does not.
            found = found || (a.is_pow() && a.exp().is_num() && a.exp().num() < 0 &&
                              (a.base().is_add() || a.base().is_mul()) && !is_constant(a.base(), x));
            return {};
        }
    } walk{x};
    zelk_atom::traverse::post_order<zelk_atom::traverse::Unit>(f, walk);
    return walk.found;
}

}  // namespace

std::optional<Atom> heuristic_integrate(AtomArena& arena, Atom f, Symbol x, unsigned depth) {
    // Scopes the substitution visit count to this entry and restores the outer count on return.
    const SubstBudget budget;
    // By parts turns a rational function with a denominator into another one
    // as large; the rational stages have already declined it.
    if (kernel_subst::is_rational_form(f, "") && has_denominator(f, x)) return std::nullopt;
    // A polynomial whose antiderivative has numbers no atom holds: by parts
    // and the substitutions expand it and meet them again.
    if (rational::declined_on_numbers(arena, f, x.name())) return std::nullopt;
    // A rational function of sines and cosines is the half-angle
    // substitution's: by parts would only trade it for a larger one, and
    // spend the substitution budget the half-angle step needs.
    if (is_trig_rational(f, x) && trig_count(f) > 0)
        if (auto r = try_half_angle(arena, f, x)) return r;
    // By parts runs only below depth 2; products go to the general split, and anything else to the
    // single-call form.
    if (depth < 2 && f.is_mul()) {
        if (auto r = by_parts(arena, f, x, depth)) return r;
    }
    if (depth < 2 && !f.is_mul()) {
        if (auto r = by_parts_single(arena, f, x, depth)) return r;
    }
    // After by parts: the direct square-root patterns, then the half-angle substitution, then
    // Euler substitution last.
    if (auto r = square_roots(arena, f, x)) return r;
    if (auto r = try_half_angle(arena, f, x)) return r;
    return try_euler_substitution(arena, f, x);
}

}  // namespace zelk_calc::integral::heuristic
