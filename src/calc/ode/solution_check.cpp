#include "calc/ode/solution_check.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/function_values.hpp"
#include "calc/ode/sample_points.hpp"
#include "calc/terms/tidy.hpp"


namespace zelk_calc::ode::solution_check {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
namespace traverse = zelk_atom::traverse;

namespace {


// The unevaluated integrals of a candidate, each stood for by a variable
// whose name no text can spell.
struct Integrals {
    std::vector<Symbol> names;
    std::vector<Atom> integrands;
    std::vector<Symbol> vars;

    // `a` with every Integral(f, v) replaced by its variable; nothing when
    // one has another shape.
    std::optional<Atom> hide(AtomArena& arena, Atom a) {
        bool bad = false;
        struct Visitor {
            AtomArena& arena;
            Integrals& self;
            bool& bad;
            bool known(Atom t, Atom& out) {
                if (t.is_num() || t.is_var()) {
                    out = t;
                    return true;
                }
                if (!t.is_fun() || t.name().name() != "Integral") return false;
                if (t.args().size() != 2 || !t.args()[1].is_var()) {
                    bad = true;
                    out = t;
                    return true;
                }
                std::size_t k = 0;
                while (k < self.integrands.size() && !(self.integrands[k] == t.args()[0] && self.vars[k] == t.args()[1].name()))
                    ++k;
                if (k == self.integrands.size()) {
                    self.names.push_back(Symbol::intern("\x01" "Integral" + std::to_string(k)));
                    self.integrands.push_back(t.args()[0]);
                    self.vars.push_back(t.args()[1].name());
                }
                out = arena.var(self.names[k]);
                return true;
            }
            Atom leave(const traverse::Node<Atom>& n) {
                return traverse::rebuild_if_changed(arena, n.atom, n.kids);
            }
        } visitor{arena, *this, bad};
        Atom out = traverse::post_order<Atom>(a, visitor);
        if (bad) return std::nullopt;
        return out;
    }

    // The derivative of g in `name`, integrals included. Unsimplified: the
    // checks evaluate it at numbers, and the calculus rules it would be
    // simplified with cost more to build than the check itself.
    static Atom raw_diff(AtomArena& arena, Atom g, std::string_view name) {
        return zelk_atom::normalize::normalize(arena, zelk_calc::derivative::diff_raw(arena, g, name));
    }
    std::optional<Atom> diff(AtomArena& arena, Atom g, std::string_view name) const {
        std::vector<Atom> terms{raw_diff(arena, g, name)};
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (!contains_x(g, names[k].name())) continue;
            Atom inner;
            if (vars[k].name() == name) inner = integrands[k];
            else if (contains_x(integrands[k], name)) return std::nullopt;
            else continue;
            terms.push_back(arena.mul({raw_diff(arena, g, names[k].name()), inner}));
        }
        return terms.size() == 1 ? terms[0] : zelk_atom::normalize::normalize(arena, arena.add(terms));
    }
};

namespace ce = zelk_calc::complex_eval;
using ce::Complex;



// The constants' values at a point beside the positive ones drawn: all of
// them negated, all 0, and with two or more, every other one negated (C1
// and C3, then C2 and C4). An answer right only on one branch of a root or
// a log (sqrt(a)/sqrt(b) taken for sqrt(a/b)) agrees with its equation
// while the constants are positive. Four at most, whatever the order: each
// costs an evaluation of the residual.
struct ConstantsVariant {
    double factor;  // -1 or 0 (-1.37 off a branch cut)
    int parity;     // the constants C(k+1) with k % 2 == parity change; -1: all
};
constexpr ConstantsVariant kVariants[] = {{-1.0, -1}, {0.0, -1}, {-1.0, 0}, {-1.0, 1}};
// Off a branch cut: neither sign of any product of constants meets a
// product of kParams, as negation alone does (C1*C2 for a*b)
constexpr ConstantsVariant kOffSamples{-1.37, -1};

// Whether one of the names (the constants, or x and y) sits under a branch
// cut in r: in the argument of a
// log, a root, an inverse or unknown function, or in the base of a power
// whose exponent is no integer. Elsewhere r is a meromorphic function of
// the constants (exp, the trigonometric and hyperbolic functions, erf,
// integer powers), which vanishes for every value once it does on an open
// set: no variant beyond one off the sample values could refute it.
bool under_branch(Atom r, const std::vector<Symbol>& constants) {
    if (constants.empty()) return false;
    static constexpr std::string_view kMeromorphic[] = {"exp",  "sin",  "cos",  "tan",  "cot",  "sec",
                                                       "csc",  "sinh", "cosh", "tanh", "coth", "sech",
                                                       "csch", "erf",  "erfi"};
    bool found = false;
    // per node: whether it holds a constant; shared subterms once
    traverse::Memo<bool> memo;
    traverse::fold<bool>(r, [&](const traverse::Node<bool>& n) {
        const Atom t = n.atom;
        if (t.is_var()) return std::find(constants.begin(), constants.end(), t.name()) != constants.end();
        const bool holds = std::any_of(n.kids.begin(), n.kids.end(), [](bool b) { return b; });
        if (t.is_pow() && !t.exp().is_num() && !n.kids.empty() && n.kids[0]) found = true;
        if (t.is_fun() && holds &&
            std::find(std::begin(kMeromorphic), std::end(kMeromorphic), t.name().name()) == std::end(kMeromorphic))
            found = true;
        return holds;
    }, &memo);
    return found;
}

// Whether the collected residual r vanishes at enough of the points (the
// near ones only when the others are not enough), and at a point of each
// variant of the constants' signs; the names in `fixed` are bound per point
// by `bind`, p below kPoints. Nothing when no point refutes it but too few
// confirm it.
// `real_only`, when not empty, limits the verdict to the points where each
// of its atoms (an explicit answer and its derivatives) is real: there the
// equation and the answer both are; x is then drawn from both signs, and
// each sign must give such a point.
std::optional<bool> vanishes_numerically(Atom r, const Integrals& integrals, std::span<const std::string_view> fixed,
                          const std::function<void(int, std::vector<std::pair<Symbol, double>>&)>& bind,
                          Judge judge = {}, std::span<const Atom> real_only = {}) {
    std::vector<std::string_view> others;
    traverse::Memo<traverse::Unit> seen;  // a raw residual's terms share most subterms
    traverse::fold<traverse::Unit>(r, [&](const traverse::Node<traverse::Unit>& n) {
        if (n.atom.is_var()) others.push_back(n.atom.name().name());
        return traverse::Unit{};
    }, &seen);
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    std::vector<Symbol> constants;
    for (std::string_view s : others)
        if (util::constant_index(s) != 0 && std::find(fixed.begin(), fixed.end(), s) == fixed.end())
            constants.push_back(Symbol::intern(s));
    std::erase_if(others, [&](std::string_view s) {
        if (s == "C1" || s == "C2" || s == "i" || s == "pi") return true;
        if (std::find(fixed.begin(), fixed.end(), s) != fixed.end()) return true;
        return std::any_of(integrals.names.begin(), integrals.names.end(), [&](Symbol k) { return k.name() == s; });
    });
    if (others.size() > std::size(kParams)) return std::nullopt;
    // the verdict at point p with the constants changed by `variant`
    static const Symbol c1 = Symbol::intern("C1"), c2 = Symbol::intern("C2"), pi = Symbol::intern("pi");
    std::vector<Symbol> other_symbols;
    for (std::string_view s : others) other_symbols.push_back(Symbol::intern(s));
    auto at = [&](int p, const ConstantsVariant* variant, bool mirrored = false) {
        std::vector<std::pair<Symbol, double>> values;
        bind(p, values);
        if (mirrored)
            for (auto& value : values) value.second = -value.second;
        values.push_back({c1, kC1});
        values.push_back({c2, kC2});
        values.push_back({pi, std::numbers::pi});
        for (std::size_t k = 0; k < integrals.names.size(); ++k)
            values.push_back({integrals.names[k], 0.43 + 0.29 * static_cast<double>(k)});
        for (std::size_t k = 0; k < others.size(); ++k) values.push_back({other_symbols[k], kParams[k]});
        if (variant)
            for (auto& [s, v] : values) {
                const unsigned k = util::constant_index(s.name());
                if (k != 0 && std::find(constants.begin(), constants.end(), s) != constants.end() &&
                    (variant->parity < 0 || static_cast<int>((k - 1) % 2) == variant->parity))
                    v *= variant->factor;
            }
        ce::Env env;
        for (const auto& [s, v] : values) env.push_back({s, Complex(v, 0.0)});
        for (Atom a : real_only) {
            const auto v = ce::evaluate(a, env, solution_functions());
            if (!v || !finite(*v) || std::fabs(v->imag()) > 1e-9 * (1.0 + std::fabs(v->real()))) return std::optional<bool>();
        }
        return vanishes_at(r, env, judge);
    };
    int usable = 0;
    bool sides[2] = {false, false};
    for (int p = 0; p < kPoints; ++p) {
        if (p >= static_cast<int>(std::size(kXs)) && usable >= kMinUsable && (real_only.empty() || (sides[0] && sides[1])))
            break;
        for (const bool mirrored : {false, true}) {
            if (mirrored && real_only.empty()) break;
            const auto zero = at(p, nullptr, mirrored);
            if (!zero) continue;
            if (!*zero) return false;
            ++usable;
            sides[mirrored] = true;
        }
    }
    if (usable < kMinUsable) return std::nullopt;
    // real on one side of x = 0 only (log(x) where the equation holds 1/x):
    // the answer leaves out the other side, where the equation has solutions
    if (!real_only.empty() && !(sides[0] && sides[1])) return std::nullopt;
    // These can only refute: the first point each variant can judge. Off a
    // branch cut one variant still runs, the constants moved off every
    // parameter's value: the positive ones are the parameters' own
    // (kParams), so C1*exp(C1*x) for y' = a*y vanishes at every point above.
    const bool branch = under_branch(r, constants);
    const std::size_t variants = constants.empty()       ? 0
                                 : !branch               ? 1
                                 : constants.size() == 1 ? 2
                                                         : std::size(kVariants);
    for (std::size_t v = 0; v < variants; ++v)
        for (int p = 0; p < 2 * kPoints; ++p)
            if (p >= kPoints && real_only.empty()) break;
            else if (const auto zero = at(p % kPoints, branch ? &kVariants[v] : &kOffSamples, p >= kPoints)) {
                if (!*zero) return false;
                break;
            }
    // x (and y) negated where they sit under a branch cut: an answer that
    // took sqrt(x^2) for x, or sqrt(a)/sqrt(b) for sqrt(a/b), holds for
    // x > 0 alone
    std::vector<Symbol> fixed_symbols;
    for (std::string_view f : fixed) fixed_symbols.push_back(Symbol::intern(f));
    if (under_branch(r, fixed_symbols))
        for (int p = 0; p < kPoints; ++p)
            if (const auto zero = at(p, nullptr, true)) {
                if (!*zero) return false;
                break;
            }
    return true;
}


// Whether the residual is 0: collected, then numerically; where the numbers
// cannot tell, with exponentials merged (exp(a)^2 and exp(b)*exp(c) into
// one exp, which collecting keeps apart) and tried again.
bool residual_vanishes(AtomArena& arena, Atom residual, const Integrals& integrals,
                       std::span<const std::string_view> fixed,
                       const std::function<void(int, std::vector<std::pair<Symbol, double>>&)>& bind) {
    Atom r = util::collect_bounded(arena, residual);
    if (r.is_num(0)) return true;
    if (auto zero = vanishes_numerically(r, integrals, fixed, bind)) return *zero;
    r = util::collect_bounded(arena, zelk_calc::terms::tidy(arena, r));
    if (r.is_num(0)) return true;
    return vanishes_numerically(r, integrals, fixed, bind).value_or(false);
}

// Whether the residual of an implicit answer F = C vanishes at points
// (x, y) of the plane. F free of y gives no slope: with N = 0 left
// uncollected (x*y + (x - x)*y') the cross-multiplied residual would vanish
// all the same. An F_y whose size hides whether it is 0 is no answer either;
// likewise for the other atoms in `nonzero`.
bool vanishes_in_plane(AtomArena& arena, Atom residual, std::span<const Atom> nonzero, const Integrals& integrals,
                       std::string_view x, std::string_view y) {
    const std::string_view fixed[] = {x, y};
    const Symbol xs = Symbol::intern(x), ys = Symbol::intern(y);
    auto bind = [&](int p, auto& values) {
        values.push_back({xs, point_x(p)});
        values.push_back({ys, point_y(p)});
    };
    for (Atom a : nonzero) {
        const Atom collected = util::collect_bounded(arena, a);
        if (collected.is_num(0) ||
            vanishes_numerically(collected, integrals, fixed, bind) != std::optional<bool>(false))
            return false;
    }
    return residual_vanishes(arena, residual, integrals, fixed, bind);
}


// |det m| relative to the product of the row sizes, by elimination.
double relative_det(std::vector<std::vector<Complex>> m) {
    const std::size_t n = m.size();
    // Columns first: a basis such as (x + 1)^7, (x + 1)^-3 has columns of
    // very different sizes, which alone would make the determinant small.
    for (std::size_t c = 0; c < n; ++c) {
        double s = 0.0;
        for (const auto& row : m) s = std::max(s, std::abs(row[c]));
        if (s == 0.0) return 0.0;
        for (auto& row : m) row[c] /= s;
    }
    double scale = 1.0;
    for (const auto& row : m) {
        double s = 0.0;
        for (Complex z : row) s = std::max(s, std::abs(z));
        if (s == 0.0) return 0.0;
        scale *= s;
    }
    Complex det = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
        if (m[pivot][c] == Complex(0.0)) return 0.0;
        if (pivot != c) std::swap(m[pivot], m[c]);
        det *= m[c][c];
        for (std::size_t r = c + 1; r < n; ++r) {
            const Complex k = m[r][c] / m[c][c];
            for (std::size_t j = c; j < n; ++j) m[r][j] -= k * m[c][j];
        }
    }
    return std::abs(det) / scale;
}


}  // namespace


namespace {

// Values of v where the argument d*v + m of a log in f is positive, one per
// sample point. Where it is negative, log has imaginary part pi and the Euler
// basis T^a*cos(b*log(T)), T^a*sin(b*log(T)) is dependent in doubles up to
// exp(-2*b*pi); the sample points may all lie there (T = x - 4).
std::vector<double> positive_log_points(AtomArena& arena, Atom f, std::string_view v) {
    std::vector<double> out;
    traverse::any_node(f, [&](Atom t) {
        if (!t.is_fun() || t.name().name() != "log" || t.args().size() != 1) return false;
        const auto cs = util::polynomial_coefficients(arena, t.args()[0], v, 1);
        if (!cs || cs->size() != 2) return false;
        const auto m = ce::evaluate((*cs)[0], {}, solution_functions());
        const auto d = ce::evaluate((*cs)[1], {}, solution_functions());
        if (!m || !d || m->imag() != 0.0 || d->imag() != 0.0 || d->real() == 0.0 || !finite(*m) || !finite(*d))
            return false;
        for (double s : kXs) out.push_back((s - m->real()) / d->real());
        return true;  // the first such log only
    });
    return out;
}

}  // namespace

namespace {

// The coefficient of the variable c in the sum `a` when every term that
// holds c holds it once as a factor of its own (C2*x*exp(x)); nothing
// otherwise. With `direct`, only factors are looked at: the terms of
// derivatives in x of such a sum hold c nowhere else (d/dx of C2*g is
// C2*g', flattened), and walking each term for c cost more than the
// derivatives it saves. Left raw: the entries are only evaluated.
std::optional<Atom> linear_coefficient(AtomArena& arena, Atom a, Symbol c, bool direct) {
    std::vector<Atom> out;
    for (Atom t : terms_of(a)) {
        if (t.is_var() && t.name() == c) {
            out.push_back(arena.num(1));
            continue;
        }
        if (!t.is_mul()) {
            if (!direct && contains_x(t, c.name())) return std::nullopt;
            continue;
        }
        std::vector<Atom> rest;
        int hits = 0;
        for (Atom k : t.children()) {
            if (k.is_var() && k.name() == c) ++hits;
            else if (!direct && contains_x(k, c.name())) return std::nullopt;
            else rest.push_back(k);
        }
        if (hits > 1) return std::nullopt;
        if (hits == 1) out.push_back(rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest));
    }
    if (out.empty()) return arena.num(0);
    return out.size() == 1 ? out[0] : arena.add(out);
}

}  // namespace

bool basis_independent(AtomArena& arena, Atom f, const util::DependentFunction& dep, unsigned order,
                       const std::vector<Atom>* derivatives) {
    if (order == 0) return true;
    Integrals integrals;
    auto hidden = integrals.hide(arena, f);
    if (!hidden) return false;
    // rows[k][i]: the k-th derivative in x of df/dC(i+1)
    std::vector<std::vector<Atom>> rows(order);
    // from the check's derivatives of f when C(i+1) stands as a factor in
    // each of their terms: no derivative taken again
    const bool known = derivatives && derivatives->size() >= order && (*derivatives)[0].same(*hidden) &&
                       integrals.names.empty();
    for (unsigned i = 0; i < order; ++i) {
        const std::string c = "C" + std::to_string(i + 1);
        if (!contains_x(*hidden, c)) return false;
        if (known && linear_coefficient(arena, *hidden, Symbol::intern(c), false)) {
            std::vector<Atom> column;
            for (unsigned k = 0; k < order; ++k) {
                auto a = linear_coefficient(arena, (*derivatives)[k], Symbol::intern(c), true);
                if (!a) break;
                column.push_back(*a);
            }
            if (column.size() == order) {
                for (unsigned k = 0; k < order; ++k) rows[k].push_back(column[k]);
                continue;
            }
        }
        // only the terms that hold C(i+1) or an integral (whose integrand
        // might) have a derivative in it: the others are left out unbuilt
        std::vector<Atom> holding;
        for (Atom t : terms_of(*hidden))
            if (contains_x(t, c) || std::any_of(integrals.names.begin(), integrals.names.end(),
                                                [&](Symbol k) { return contains_x(t, k.name()); }))
                holding.push_back(t);
        const Atom part = holding.size() == 1 ? holding[0] : arena.add(holding);
        auto d = integrals.diff(arena, part, c);
        if (!d) return false;
        rows[0].push_back(*d);
        for (unsigned k = 1; k < order; ++k) {
            d = integrals.diff(arena, *d, dep.var());
            if (!d) return false;
            rows[k].push_back(*d);
        }
    }
    // the sample points, then points where a log's argument is positive
    const std::vector<double> extra = positive_log_points(arena, *hidden, dep.var());
    const Symbol x = Symbol::intern(dep.var());
    // one env and one memo per point: the entries share most subterms
    std::vector<Symbol> names;
    traverse::Memo<traverse::Unit> seen;
    for (const auto& row : rows)
        for (Atom a : row)
            traverse::fold<traverse::Unit>(a, [&](const traverse::Node<traverse::Unit>& n) {
                if (n.atom.is_var() && n.atom.name().name() != "i") names.push_back(n.atom.name());
                return traverse::Unit{};
            }, &seen);
    std::sort(names.begin(), names.end(), [](Symbol a, Symbol b) { return a.name() < b.name(); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (int p = 0; p < kSamplePoints + static_cast<int>(extra.size()); ++p) {
        ce::Env env;
        if (p >= kSamplePoints) env.push_back({x, Complex(extra[p - kSamplePoints], 0.0)});
        for (std::size_t j = 0; j < integrals.names.size(); ++j)
            env.push_back({integrals.names[j], Complex(0.43 + 0.29 * static_cast<double>(j), 0.0)});
        for (Symbol s : names)
            env.push_back({s, Complex(s.name() == "pi" ? std::numbers::pi : sample_value(s.name(), p % kSamplePoints), 0.0)});
        ce::Memo memo;
        std::vector<std::vector<Complex>> m(order, std::vector<Complex>(order));
        bool ok = true;
        for (unsigned k = 0; ok && k < order; ++k) {
            for (unsigned i = 0; ok && i < order; ++i) {
                auto v = ce::evaluate(rows[k][i], env, solution_functions(), &memo);
                if (!v || !finite(*v)) ok = false;
                else m[k][i] = *v;
            }
        }
        if (ok && relative_det(m) > 1e-8) return true;
    }
    return false;
}

bool check_explicit(AtomArena& arena, Atom equation, const util::DependentFunction& dep, Atom f,
                    std::vector<Atom>* derivatives_out) {
    Integrals integrals;
    auto hidden = integrals.hide(arena, f);
    if (!hidden) return false;
    std::vector<Atom> derivatives{*hidden};
    bool failed = false;
    Atom residual = util::replace_dependent(arena, equation, dep, [&](unsigned k) {
        while (!failed && derivatives.size() <= k) {
            auto d = integrals.diff(arena, derivatives.back(), dep.var());
            if (!d) failed = true;
            else derivatives.push_back(*d);
        }
        return failed ? derivatives[0] : derivatives[k];
    });
    if (failed) return false;
    if (derivatives_out) *derivatives_out = derivatives;
    const std::string_view fixed[] = {dep.var()};
    const Symbol x = Symbol::intern(dep.var());
    auto bind = [&](int p, auto& values) { values.push_back({x, point_x(p)}); };
    // Numbers first: collecting the residual of a third derivative of logs
    // and trigonometric terms costs more than the rest of the solve. A
    // residual they do not confirm is collected and tried again.
    const Atom raw = zelk_atom::normalize::normalize(arena, residual);
    if (vanishes_numerically(raw, integrals, fixed, bind, kRawJudge) == std::optional<bool>(true)) return true;
    if (residual_vanishes(arena, residual, integrals, fixed, bind)) return true;
    // An answer real on part of the line only (C2 - sqrt(1 - (x + C1)^2)
    // for y'' = (1 + y'^2)^(3/2)): beyond it the equation's principal
    // powers of the complex values need not agree, so it is judged where
    // it is real. Not with integrals standing as names, nor an i.
    if (!integrals.names.empty() || contains_x(raw, "i")) return false;
    return vanishes_numerically(raw, integrals, fixed, bind, {}, derivatives) == std::optional<bool>(true);
}

bool check_implicit(AtomArena& arena, Atom m, Atom n, Atom f, std::string_view y, std::string_view x) {
    Integrals integrals;
    auto hidden = integrals.hide(arena, f);
    if (!hidden) return false;
    auto fy = integrals.diff(arena, *hidden, y);
    auto fx = integrals.diff(arena, *hidden, x);
    if (!fy || !fx) return false;
    const Atom residual = arena.add({arena.mul({m, *fy}), arena.mul({arena.num(-1), n, *fx})});
    const Atom nonzero[] = {*fy};
    return vanishes_in_plane(arena, residual, nonzero, integrals, x, y);
}

bool check_implicit_second(AtomArena& arena, Atom equation, const util::DependentFunction& dep, Atom f,
                           std::string_view y) {
    Integrals integrals;
    auto hidden = integrals.hide(arena, f);
    if (!hidden) return false;
    const std::string_view x = dep.var();
    auto fy = integrals.diff(arena, *hidden, y);
    auto fx = integrals.diff(arena, *hidden, x);
    if (!fy || !fx) return false;
    auto fxx = integrals.diff(arena, *fx, x);
    auto fxy = integrals.diff(arena, *fx, y);
    auto fyy = integrals.diff(arena, *fy, y);
    if (!fxx || !fxy || !fyy) return false;
    // y' = -F_x/F_y, y'' = -(F_xx + 2*F_xy*y' + F_yy*y'^2)/F_y along F = C
    const Atom minus_inv_fy = arena.mul({arena.num(-1), arena.pow(*fy, arena.num(-1))});
    const Atom slope = arena.mul({*fx, minus_inv_fy});
    const Atom bend = arena.mul(
        {arena.add({*fxx, arena.mul({arena.num(2), *fxy, slope}), arena.mul({*fyy, arena.pow(slope, arena.num(2))})}),
         minus_inv_fy});
    const Atom plain = arena.var(y);
    bool higher = false;
    Atom residual = util::replace_dependent(arena, equation, dep, [&](unsigned k) {
        if (k > 2) higher = true;
        return k == 0 ? plain : k == 1 ? slope : bend;
    });
    if (higher) return false;
    // Each curve of y - x + C1 = C2 solves y'' = 0, but through a point
    // they all run alike: a general answer's slope there moves with C1.
    const auto turn = integrals.diff(arena, slope, "C1");
    if (!turn) return false;
    const Atom nonzero[] = {*fy, *turn};
    return vanishes_in_plane(arena, zelk_atom::normalize::normalize(arena, residual), nonzero, integrals, x, y);
}

}  // namespace zelk_calc::ode::solution_check
