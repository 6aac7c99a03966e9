#include "calc/ode/solution_check.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/complex_eval.hpp"
#include "calc/derivative.hpp"
#include "calc/ode/first_order.hpp"


namespace zelk_calc::ode::solution_check {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
namespace traverse = zelk_atom::traverse;

namespace {

constexpr double kXs[] = {0.37, 0.83, 1.29, 1.71, 2.23};
constexpr double kYs[] = {0.61, 1.17, 0.93, 1.44, 0.52};  // paired with kXs for implicit solutions
constexpr double kC1 = 0.7, kC2 = 1.3;
// The other symbols, sorted by name, take these in turn.
constexpr double kParams[] = {0.7, 1.3, 0.37, 0.91, 1.73, 0.53, 1.11, 0.83, 1.47, 0.61};
constexpr int kMinUsable = 3;
constexpr double kTolerance = 1e-6;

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

    // The derivative of g in `name`, integrals included.
    std::optional<Atom> diff(AtomArena& arena, Atom g, std::string_view name) const {
        std::vector<Atom> terms{zelk_calc::derivative::diff(arena, g, name)};
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (!first_order::contains_x(g, names[k].name())) continue;
            Atom inner;
            if (vars[k].name() == name) inner = integrands[k];
            else if (first_order::contains_x(integrands[k], name)) return std::nullopt;
            else continue;
            terms.push_back(arena.mul({zelk_calc::derivative::diff(arena, g, names[k].name()), inner}));
        }
        return terms.size() == 1 ? terms[0] : zelk_atom::normalize::normalize(arena, arena.add(terms));
    }
};

std::span<const Atom> terms_of(const Atom& e) {
    if (e.is_add()) return e.children();
    return std::span<const Atom>(&e, 1);
}

namespace ce = zelk_calc::complex_eval;
using ce::Complex;

std::optional<Complex> finite(Complex z) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return std::nullopt;
    return z;
}

// The functions a solution may hold, on their principal branches.
const ce::FunctionEntry kFunctions[] = {
    {"sin", [](Complex z) { return finite(std::sin(z)); }},
    {"cos", [](Complex z) { return finite(std::cos(z)); }},
    {"tan", [](Complex z) { return finite(std::tan(z)); }},
    {"cot", [](Complex z) { return finite(1.0 / std::tan(z)); }},
    {"sec", [](Complex z) { return finite(1.0 / std::cos(z)); }},
    {"csc", [](Complex z) { return finite(1.0 / std::sin(z)); }},
    {"exp", [](Complex z) { return finite(std::exp(z)); }},
    {"log", [](Complex z) { return finite(std::log(z)); }},
    {"sqrt", [](Complex z) { return finite(std::sqrt(z)); }},
    {"sinh", [](Complex z) { return finite(std::sinh(z)); }},
    {"cosh", [](Complex z) { return finite(std::cosh(z)); }},
    {"tanh", [](Complex z) { return finite(std::tanh(z)); }},
    {"coth", [](Complex z) { return finite(1.0 / std::tanh(z)); }},
    {"sech", [](Complex z) { return finite(1.0 / std::cosh(z)); }},
    {"csch", [](Complex z) { return finite(1.0 / std::sinh(z)); }},
    {"asin", [](Complex z) { return finite(std::asin(z)); }},
    {"acos", [](Complex z) { return finite(std::acos(z)); }},
    {"atan", [](Complex z) { return finite(std::atan(z)); }},
    {"asinh", [](Complex z) { return finite(std::asinh(z)); }},
    {"acosh", [](Complex z) { return finite(std::acosh(z)); }},
    {"atanh", [](Complex z) { return finite(std::atanh(z)); }},
};

// Whether the collected residual r vanishes at enough of the points; the
// names in `fixed` are bound per point by `bind`.
bool vanishes_numerically(Atom r, const Integrals& integrals, std::span<const std::string_view> fixed,
                          const std::function<void(int, std::vector<std::pair<Symbol, double>>&)>& bind) {
    std::vector<std::string_view> others;
    traverse::fold<traverse::Unit>(r, [&](const traverse::Node<traverse::Unit>& n) {
        if (n.atom.is_var()) others.push_back(n.atom.name().name());
        return traverse::Unit{};
    });
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    std::erase_if(others, [&](std::string_view s) {
        if (s == "C1" || s == "C2" || s == "i" || s == "pi") return true;
        if (std::find(fixed.begin(), fixed.end(), s) != fixed.end()) return true;
        return std::any_of(integrals.names.begin(), integrals.names.end(), [&](Symbol k) { return k.name() == s; });
    });
    if (others.size() > std::size(kParams)) return false;
    int usable = 0;
    for (int p = 0; p < static_cast<int>(std::size(kXs)); ++p) {
        std::vector<std::pair<Symbol, double>> values;
        bind(p, values);
        values.push_back({Symbol::intern("C1"), kC1});
        values.push_back({Symbol::intern("C2"), kC2});
        values.push_back({Symbol::intern("pi"), std::numbers::pi});
        for (std::size_t k = 0; k < integrals.names.size(); ++k)
            values.push_back({integrals.names[k], 0.43 + 0.29 * static_cast<double>(k)});
        for (std::size_t k = 0; k < others.size(); ++k) values.push_back({Symbol::intern(others[k]), kParams[k]});
        ce::Env env;
        for (const auto& [s, v] : values) env.push_back({s, Complex(v, 0.0)});
        Complex total = 0.0;
        double size = 0.0;
        bool ok = true;
        for (Atom t : terms_of(r)) {
            auto v = ce::evaluate(t, env, kFunctions);
            if (!v || !finite(*v)) {
                ok = false;
                break;
            }
            total += *v;
            size += std::abs(*v);
        }
        if (!ok) continue;
        if (!(std::abs(total) <= kTolerance * (1.0 + size))) return false;
        ++usable;
    }
    return usable >= kMinUsable;
}

}  // namespace

bool check_explicit(AtomArena& arena, Atom equation, const util::DependentFunction& dep, Atom f) {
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
    Atom r = util::collect_terms(arena, residual);
    if (r.is_num(0)) return true;
    const std::string_view fixed[] = {dep.var()};
    const Symbol x = Symbol::intern(dep.var());
    return vanishes_numerically(r, integrals, fixed, [&](int p, auto& values) { values.push_back({x, kXs[p]}); });
}

bool check_implicit(AtomArena& arena, Atom m, Atom n, Atom f, std::string_view y, std::string_view x) {
    Integrals integrals;
    auto hidden = integrals.hide(arena, f);
    if (!hidden) return false;
    auto fy = integrals.diff(arena, *hidden, y);
    auto fx = integrals.diff(arena, *hidden, x);
    if (!fy || !fx) return false;
    Atom residual = arena.add({arena.mul({m, *fy}), arena.mul({arena.num(-1), n, *fx})});
    Atom r = util::collect_terms(arena, residual);
    if (r.is_num(0)) return true;
    const std::string_view fixed[] = {x, y};
    const Symbol xs = Symbol::intern(x), ys = Symbol::intern(y);
    return vanishes_numerically(r, integrals, fixed, [&](int p, auto& values) {
        values.push_back({xs, kXs[p]});
        values.push_back({ys, kYs[p]});
    });
}

}  // namespace zelk_calc::ode::solution_check
