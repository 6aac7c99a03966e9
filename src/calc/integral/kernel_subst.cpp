/*
 * Integrates expressions built from one tangent-family kernel (tan/cot or tanh/coth) of an
 * argument linear in x by substituting t for that kernel, and chains this with the other
 * kernel-substitution methods. integrate_tan_kernels first repeats rewrite_pass to collapse
 * two-term Pythagorean sums into single squares. match_family then scans the rewritten or the
 * original integrand for one family and one argument. try_kernel uses subst_expr to put t for the
 * chosen kernel and 1/t for its partner, multiplies by dx/dt, integrates in t and puts the kernel
 * back. It keeps the result only if verify_derivative confirms it against the unrewritten
 * integrand.
 */
#include "calc/integral/kernel_subst.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/tan_continuity.hpp"
#include "calc/integral/kernel_admissible.hpp"
#include "calc/integral/kernel_algebraic.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/parts.hpp"
#include "calc/terms/rational.hpp"
#include "calc/derivative/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::integral::kernel_subst {

namespace traverse = zelk_atom::traverse;
using zelk_atom::normalize::normalize;

namespace {

// Upper bound on rewrite_pass rounds in integrate_tan_kernels; the loop stops earlier once a pass
// changes nothing.
constexpr int kMaxPasses = 12;
// Largest number of kernel calls scan_family accepts, repeats of the same call included; the 25th
// occurrence fails the scan.
constexpr unsigned kMaxKernels = 24;

bool is_named(Atom a, std::string_view name) {
    return a.is_fun() && a.args().size() == 1 && a.name().name() == name;
}

// The family of a kernel call (one argument), if it is one.
std::optional<Family> kernel_family(Atom a) {
    if (!a.is_fun() || a.args().size() != 1) return std::nullopt;
    const std::string_view n = a.name().name();
    if (n == "tan" || n == "cot") return Family::Trigonometric;
    if (n == "tanh" || n == "coth") return Family::Hyperbolic;
    return std::nullopt;
}

Atom negated(AtomArena& arena, Atom a) { return normalize(arena, arena.mul({arena.num(-1), a})); }

// name(v)^2 times k, normalised.
Atom times_square(AtomArena& arena, Atom k, std::string_view name, Atom v) {
    return normalize(arena, arena.mul({k, arena.pow(arena.fun(name, {v}), arena.num(2))}));
}

// The single atom, the normal form of the product, or 1 for none.
Atom normal_product(AtomArena& arena, const std::vector<Atom>& fs) {
    // An empty list gives 1. square_term_of then gets coefficient 1 when no factor is x-free, and
    // a core of 1, which is no square, when every factor is.
    if (fs.empty()) return arena.num(1);
    if (fs.size() == 1) return fs[0];
    return normalize(arena, arena.mul(fs));
}

// 1/a for the slope: nothing for 1, exact for integers.
std::optional<Atom> slope_reciprocal(AtomArena& arena, Atom a) {
    // A slope of 1 adds no factor in try_kernel; any other slope a contributes 1/a, since the
    // kernel's derivative carries a factor a.
    if (a.is_num(1)) return std::nullopt;
    return inv(arena, a);
}

// One kernel tried on the matched form; the verified antiderivative or nothing.
std::optional<Atom> try_kernel(AtomArena& arena, Atom f, Atom form, Symbol x, const FamilyMatch& m, int k) {
    // Works on form, which may be the rewritten integrand, but verifies against the original f. A
    // rewrite can therefore make a candidate possible but cannot make a wrong one pass.
    auto ts = pick_subst_symbol(form, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts);
    auto e = subst_expr(arena, form, x, m, k, t);
    // The substituted expression must already be admissible in t, with x gone, before the dx/dt
    // factors are attached.
    if (!e || !is_admissible_t(*e, x.name(), ts->name())) return std::nullopt;
    std::vector<Atom> fs{*e};
    if (auto r = slope_reciprocal(arena, m.slope)) fs.push_back(*r);
    const Atom t2 = arena.pow(t, arena.num(2));
    // dx/dt: tan' and cot' are plus and minus a*(1 + kernel^2), while tanh' and coth' are both
    // a*(1 - kernel^2), so only cot needs the -1 added below. For tan(2*x) the factors are e, 1/2
    // and 1/(1 + t^2).
    const Atom one_t2 = k < 2 ? arena.add({arena.num(1), t2}) : arena.add({arena.num(1), negated(arena, t2)});
    fs.push_back(arena.pow(one_t2, arena.num(-1)));
    if (k == 1) fs.push_back(arena.num(-1));
    // Size and admissibility are checked again because combining like powers can change both.
    const Atom p = combine_like_powers(arena, normalize(arena, arena.mul(fs)), ts->name());
    if (node_count(p) > kKernelNodes || !is_admissible_t(p, x.name(), ts->name())) return std::nullopt;
    // Factors free of t are split off so only the t-dependent rest goes to the integrator; they
    // are multiplied back onto the result below.
    auto [c, rest] = split_constants(arena, p, ts->name());
    Atom a;
    // A t-free rest integrates to rest*t, and a rest of 0 declines rather than give 0. If 1 +
    // tan(x)^2 reduces to 1 here, the result is t and so tan(x).
    if (is_constant(rest, *ts)) {
        Atom mr = normalize(arena, rest);
        if (mr.is_num(0)) return std::nullopt;
        a = normalize(arena, arena.mul({mr, t}));
    } else {
        auto r = integrate_algebraic(arena, rest, *ts, 0);
        // A result that still holds an unevaluated integral is no antiderivative, so this kernel
        // declines.
        if (!r || contains_integral(*r)) return std::nullopt;
        a = *r;
    }
    // t goes back as the kernel of index k on the matched argument, even where the integrand held
    // both kernels of the pair.
    const Atom kernel = arena.fun(kKernelNames[k], {m.arg});
    Atom g = normalize(arena, replace_symbol(arena, a, *ts, kernel));
    if (!c.empty()) {
        c.push_back(g);
        g = normalize(arena, arena.mul(c));
    }
    if (!verify_derivative(f, g, x.name(), kKernelSamples)) return std::nullopt;
    return g;
}

}  // namespace

// Walks until the first call, variable named v, or power with a non-numeric exponent. Numbers and
// other variables are leaves, and every other node is entered.
bool is_rational_form(Atom e, std::string_view v) {
    struct Search {
        std::string_view v;
        bool bad = false;
        // Stops at the first offending node; exponents are numbers, so
        // walking them finds nothing.
        bool known(Atom a, traverse::Unit&) {
            if (bad) return true;
            if (a.is_fun() || is_var_named(a, v) || (a.is_pow() && !a.exp().is_num())) {
                bad = true;
                return true;
            }
            return a.is_num() || a.is_var();
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } search{v};
    traverse::post_order<traverse::Unit>(e, search);
    return !search.bad;
}

Atom scale_by(AtomArena& arena, std::span<const Atom> factors, Atom a) {
    if (factors.empty()) return a;
    std::vector<Atom> fs(factors.begin(), factors.end());
    fs.push_back(a);
    return normalize(arena, arena.mul(fs));
}

// A product is split into x-free factors and the rest, and the rest must be the square of one of
// the listed one-argument calls. A non-product is its own core with coefficient 1. For example,
// 3*tan(x)^2 gives {3, tan, x}.
std::optional<SquareTerm> square_term_of(AtomArena& arena, Atom term, Symbol x) {
    Atom coeff = arena.num(1), core = term;
    if (term.is_mul()) {
        std::vector<Atom> cs, rest;
        for (Atom f : term.args()) (is_constant(f, x) ? cs : rest).push_back(f);
        coeff = normal_product(arena, cs);
        core = normal_product(arena, rest);
    }
    if (!core.is_pow() || !core.exp().is_num(2)) return std::nullopt;
    const Atom b = core.base();
    static constexpr std::string_view kNames[] = {"tan", "cot", "sin", "cos", "sec", "csc", "tanh", "sinh", "cosh"};
    for (std::string_view n : kNames)
        if (is_named(b, n)) return SquareTerm{coeff, b.name(), b.args()[0]};
    return std::nullopt;
}

// k must be x-free, and the square's coefficient must equal k (tan, cot) or -k (sin, tanh), both
// compared in normal form. So 2 + 2*tan(u)^2 becomes 2*sec(u)^2, and 2 - 2*sin(u)^2 becomes
// 2*cos(u)^2.
std::optional<Atom> rewrite_const_pair(AtomArena& arena, Atom k, Atom other, Symbol x) {
    if (!is_constant(k, x)) return std::nullopt;
    auto sq = square_term_of(arena, other, x);
    if (!sq) return std::nullopt;
    const Atom kn = normalize(arena, k);
    const Atom c = normalize(arena, sq->coeff);
    const std::string_view name = sq->name.name();
    if (name == "tan" && c == kn) return times_square(arena, kn, "sec", sq->arg);
    if (name == "cot" && c == kn) return times_square(arena, kn, "csc", sq->arg);
    if (name == "sin" && c == negated(arena, kn)) return times_square(arena, kn, "cos", sq->arg);
    if (name == "tanh" && c == negated(arena, kn)) return times_square(arena, kn, "sech", sq->arg);
    return std::nullopt;
}

// c*sec^2 plus an x-free term equal to -c gives c*tan^2. c*cosh^2 beside a sinh square with the
// same normal-form argument and coefficient -c collapses to c.
std::optional<Atom> rewrite_square_pair(AtomArena& arena, Atom first, Atom second, Symbol x) {
    auto sq = square_term_of(arena, first, x);
    if (!sq) return std::nullopt;
    const std::string_view name = sq->name.name();
    if (name == "sec" && is_constant(second, x) && normalize(arena, second) == negated(arena, sq->coeff))
        return times_square(arena, sq->coeff, "tan", sq->arg);
    if (name == "cosh") {
        auto other = square_term_of(arena, second, x);
        if (other && other->name.name() == "sinh" && normalize(arena, other->arg) == normalize(arena, sq->arg) &&
            normalize(arena, other->coeff) == negated(arena, sq->coeff))
            return sq->coeff;
    }
    return std::nullopt;
}

std::pair<Atom, bool> rewrite_pass(AtomArena& arena, Atom f, Symbol x) {
    using R = std::pair<Atom, bool>;
    struct Pass {
        AtomArena& arena;
        Symbol x;
        // Leaves and calls stay as they are: call arguments are not entered.
        bool known(Atom a, R& out) {
            if (a.is_num() || a.is_var() || a.is_fun()) {
                out = {a, false};
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) {
            std::vector<Atom> kids;
            kids.reserve(n.kids.size());
            bool changed = false;
            for (const R& k : n.kids) {
                kids.push_back(k.first);
                changed = changed || k.second;
            }
            // Only sums of exactly two terms are tried, each pair in both orders, so a third term
            // beside k + k*tan^2 blocks the rewrite. The children are already rewritten, so a
            // change below can enable one here.
            if (n.atom.is_add() && kids.size() == 2) {
                const Atom s = kids[0], u = kids[1];
                if (auto r = rewrite_const_pair(arena, s, u, x)) return {*r, true};
                if (auto r = rewrite_const_pair(arena, u, s, x)) return {*r, true};
                if (auto r = rewrite_square_pair(arena, s, u, x)) return {*r, true};
                if (auto r = rewrite_square_pair(arena, u, s, x)) return {*r, true};
            }
            // An untouched node comes back as the same atom with false, which is how
            // integrate_tan_kernels' loop detects a fixed point.
            if (!changed) return {n.atom, false};
            return {traverse::rebuild(arena, n.atom, kids), true};
        }
    } pass{arena, x};
    return traverse::post_order<R>(f, pass);
}

bool scan_family(AtomArena& arena, Atom f, Symbol x, std::optional<Atom>& arg, std::optional<Family>& family,
                 std::vector<Symbol>& names, unsigned& count) {
    struct Scan {
        AtomArena& arena;
        Symbol x;
        std::optional<Atom>& arg;
        std::optional<Family>& family;
        std::vector<Symbol>& names;
        unsigned& count;
        bool failed = false;

        // The first kernel fixes family and argument. A second family, a second normal-form
        // argument, or a 25th call fails the scan.
        bool kernel(Atom a, Family fam) {
            if (family && *family != fam) return false;
            family = fam;
            const Atom u = normalize(arena, a.args()[0]);
            if (arg && !(*arg == u)) return false;
            arg = u;
            if (++count > kMaxKernels) return false;
            if (std::find(names.begin(), names.end(), a.name()) == names.end()) names.push_back(a.name());
            return true;
        }
        // Pre-order, left to right: kernels are met in order of first occurrence.
        bool known(Atom a, traverse::Unit&) {
            // x-free subtrees are skipped whole. A variable reaching here is x outside any kernel
            // and fails the match. Square roots are entered, and every other call must be a
            // kernel.
            if (failed || is_constant(a, x)) return true;
            if (a.is_var()) {
                failed = true;
            } else if (a.is_fun()) {
                if (is_named(a, "sqrt")) return false;
                auto fam = kernel_family(a);
                if (!fam || !kernel(a, *fam)) failed = true;
            } else {
                return false;
            }
            return true;
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } scan{arena, x, arg, family, names, count};
    traverse::post_order<traverse::Unit>(f, scan);
    return !scan.failed;
}

std::optional<FamilyMatch> match_family(AtomArena& arena, Atom f, Symbol x) {
    std::optional<Atom> arg;
    std::optional<Family> family;
    std::vector<Symbol> names;
    unsigned count = 0;
    // Declines when no kernel was met, since then neither argument nor family is set.
    if (!scan_family(arena, f, x, arg, family, names, count) || !arg || !family) return std::nullopt;
    // The common argument must be linear in x with a nonzero slope; tan(3*x + 1) gives slope 3.
    // Slope 0 would leave dx/dt undefined.
    auto lin = linear_form(arena, *arg, x);
    if (!lin) return std::nullopt;
    const Atom slope = normalize(arena, lin->a);
    if (slope.is_num(0)) return std::nullopt;
    return FamilyMatch{std::move(names), *arg, slope, *family};
}

std::optional<Atom> kernel_image(AtomArena& arena, Symbol name, int kernel, Atom t) {
    const std::string_view n = name.name();
    // base is the family's primary index, and paired flips within the pair: 0 with 1, 1 with 0, 2
    // with 3, 3 with 2. Names from the other family give nothing, which subst_expr treats as
    // failure.
    const int base = kernel < 2 ? 0 : 2;
    const std::string_view own = kKernelNames[kernel], paired = kKernelNames[base + (kernel == base ? 1 : 0)];
    if (n == own) return t;
    if (n == paired) return arena.pow(t, arena.num(-1));
    return std::nullopt;
}

std::optional<Atom> subst_expr(AtomArena& arena, Atom f, Symbol x, const FamilyMatch& m, int kernel, Atom t) {
    using R = std::optional<Atom>;
    struct Subst {
        AtomArena& arena;
        Symbol x;
        const FamilyMatch& m;
        int kernel;
        Atom t;
        // x-free parts stay; kernels are answered at once; square roots are walked.
        bool known(Atom a, R& out) {
            // Any call other than sqrt must be a one-argument kernel of the pair on exactly m.arg;
            // otherwise out is empty and the whole substitution fails.
            if (constant_or_x(a, x, out)) return true;
            if (a.is_fun() && !is_named(a, "sqrt")) {
                out = std::nullopt;
                if (a.args().size() != 1) return true;
                auto img = kernel_image(arena, a.name(), kernel, t);
                if (img && normalize(arena, a.args()[0]) == m.arg) out = img;
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) {
            // sqrt is the only call that reaches leave, since every other call is answered in
            // known. It becomes a power of 1/2, so the result in t holds no call.
            R r = rebuild_all(arena, n.atom, n.kids);
            if (!r) return r;
            // Square roots become powers; powers are normalised, sums and products stay raw.
            if (r->is_fun()) return normalize(arena, arena.pow(r->args()[0], rat_atom(arena, 1, 2)));
            if (r->is_pow()) return normalize(arena, *r);
            return r;
        }
    } subst{arena, x, m, kernel, t};
    return traverse::post_order<R>(f, subst);
}

std::optional<Atom> integrate_kernel_subst(AtomArena& arena, Atom f, Symbol x) {
    // The methods are tried in this fixed order and the first result wins. Its logs are then made
    // real at the sample points before continuous_tan_atans adjusts it.
    std::optional<Atom> r = integrate_tan_kernels(arena, f, x);
    if (!r) r = integrate_derivative_divides(arena, f, x);
    if (!r) r = integrate_power_kernel(arena, f, x);
    if (!r) r = integrate_log_derivative(arena, f, x);
    if (!r) r = integrate_reciprocal_kernel(arena, f, x);
    if (!r) r = integrate_root_kernel(arena, f, x);
    if (!r) r = integrate_linear_fraction_root(arena, f, x);
    if (!r) return std::nullopt;
    return continuous_tan_atans(arena, real_logs(arena, *r, x, kKernelSamples), x);
}

std::optional<Atom> integrate_tan_kernels(AtomArena& arena, Atom f, Symbol x) {
    // Sums, x-free integrands and integrands over kKernelNodes nodes decline at once.
    if (is_constant(f, x) || node_count(f) > kKernelNodes || f.is_add()) return std::nullopt;
    std::optional<Atom> rewritten;
    Atom cur = normalize(arena, f);
    // Rewrites until a pass changes nothing or kMaxPasses is reached. rewritten keeps the last
    // changed form and stays empty if the first pass changes nothing.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        auto [next, changed] = rewrite_pass(arena, cur, x);
        if (!changed) break;
        cur = next;
        rewritten = cur;
    }
    std::optional<FamilyMatch> m;
    Atom form = f;
    // The rewritten form is used only if it matches a family; otherwise f is matched. For example,
    // 1 + tan(x)^2 rewrites to sec(x)^2, which matches no family, so f itself is used.
    if (rewritten) {
        m = match_family(arena, *rewritten, x);
        if (m) form = *rewritten;
    }
    if (!m) m = match_family(arena, f, x);
    if (!m) return std::nullopt;

    // primary is 0 (tan) or 2 (tanh). Present kernels come first, primary before secondary, then
    // absent ones. An integrand holding only cot(x) tries cot and then tan; any other integrand
    // tries primary and then secondary.
    const int primary = 2 * static_cast<int>(m->family), secondary = primary + 1;
    auto present = [&](int k) {
        return std::any_of(m->names.begin(), m->names.end(), [&](Symbol s) { return s.name() == kKernelNames[k]; });
    };
    std::vector<int> order;
    auto add = [&](int k) {
        if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
    };
    if (present(primary)) add(primary);
    if (present(secondary)) add(secondary);
    add(primary);
    add(secondary);
    for (int k : order)
        if (auto g = try_kernel(arena, f, form, x, *m, k)) return g;
    return std::nullopt;
}

}  // namespace zelk_calc::integral::kernel_subst
