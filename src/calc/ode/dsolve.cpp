#include "calc/ode/dsolve.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "core/interrupt.hpp"
#include "calc/ode/constants.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/polynomial_operator.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/ode/series.hpp"
#include "calc/ode/sample_points.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/derivative/rules.hpp"
#include "calc/terms/tidy.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/vars.hpp"
#include "calc/tower/convert.hpp"
#include "rewrite/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// A constant-coefficient equation forced by terms c*b^(m*x + n), b >= 2 an
// integer, m rational, c free of x: m*log(b) is transcendental, never a
// root of the operator's polynomial p, so c*b^(m*x + n)/p(m*log(b)) is
// their particular part (y'' - 9*y = 2^x: 2^x/(log(2)^2 - 9), where
// variation of parameters gives three exponentials); the equation without
// them is solved on its own.
std::optional<ODESolution> integer_base_forcing(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    const std::string_view v = in.dep.var();
    const auto r = polynomial_operator::read_linear(arena, in.equation, in.dep);
    if (!r || r->a.size() < 2) return std::nullopt;
    for (Atom a : r->a)
        if (zelk_calc::terms::contains_x(a, v)) return std::nullopt;
    // most forcing has no such term: nothing is collected for it
    if (!zelk_atom::traverse::any_node(r->g, [](Atom t) { return t.is_pow() && t.base().is_num() && !t.exp().is_num(); }))
        return std::nullopt;
    const Atom g = util::collect_bounded(arena, r->g);
    std::vector<Atom> taken, particular;
    for (Atom t : g.is_add() ? g.children() : std::span<const Atom>(&g, 1)) {
        std::optional<Atom> power;
        bool other_x = false;
        for (Atom f : t.is_mul() ? t.children() : std::span<const Atom>(&t, 1)) {
            if (!zelk_calc::terms::contains_x(f, v)) continue;
            if (!power && f.is_pow() && f.base().is_num() && f.base().num() >= 2) power = f;
            else other_x = true;
        }
        if (!power || other_x) continue;
        const auto e = util::polynomial_coefficients(arena, power->exp(), v, 1);
        if (!e || e->size() != 2 || zelk_calc::terms::contains_x((*e)[0], v)) continue;
        const auto m = zelk_calc::terms::rational_of((*e)[1]);
        if (!m || m->is_zero()) continue;
        const Atom rate = arena.mul({(*e)[1], arena.fun("log", {power->base()})});
        std::vector<Atom> p;
        for (std::size_t k = 0; k < r->a.size(); ++k)
            p.push_back(arena.mul({r->a[k], arena.pow(rate, arena.num(static_cast<std::int64_t>(k)))}));
        taken.push_back(t);
        particular.push_back(arena.mul({t, recip(arena, arena.add(p))}));
    }
    if (taken.empty()) return std::nullopt;
    zelk_core::interrupt::poll_now();
    taken.push_back(in.equation);
    const Atom rest = zelk_atom::normalize::normalize(arena, arena.add(taken));
    const ODESolution h = dsolve(arena, ODEInput{rest, in.dep.func(), std::string(v)}, kNoHint, in.calculus_rules);
    if (h.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(h.atoms[0], "Integral"))
        return std::nullopt;
    particular.push_back(h.atoms[0]);
    return ODESolution::explicit_solution(zelk_atom::normalize::normalize(arena, arena.add(particular)));
}

// One method on the simplified equation; nothing when it declines.
std::optional<ODESolution> run_method(ODEType method, const first_order::MethodInput& in) {
    switch (method) {
        case ODEType::Separable:
            if (auto s = first_order::separable(in)) return s;
            if (auto s = first_order::linear_argument(in)) return s;
            if (auto s = first_order::clairaut(in)) return s;
            return first_order::scaled_separable(in);
        case ODEType::LinearFirst:
            // constant coefficients with forcing of the undetermined-coefficient
            // forms: no integral to take
            if (auto s = integer_base_forcing(in)) return s;
            if (auto s = polynomial_operator::constant_coefficients(in)) return s;
            return first_order::linear_first(in);
        case ODEType::Bernoulli: return first_order::bernoulli(in);
        case ODEType::Exact: return first_order::exact(in);
        case ODEType::Homogeneous:
            // (x + y - 1)/(x - y + 3) is homogeneous about where the lines meet
            if (first_order::shifted_homogeneous_form(in)) return first_order::shifted_homogeneous(in);
            if (!first_order::homogeneous_form(in) && first_order::scaled_homogeneous_form(in))
                return first_order::scaled_homogeneous(in);
            return first_order::homogeneous(in);
        // Orders above 2, shifted Cauchy-Euler equations and y = x^r*u
        // reductions go to the polynomial-operator methods.
        case ODEType::LinearConstantCoeff:
            if (auto s = integer_base_forcing(in)) return s;
            if (auto s = second_order::linear_constant_coeff(in)) return s;
            if (auto s = polynomial_operator::constant_coefficients(in)) return s;
            return polynomial_operator::lowered(in);
        case ODEType::CauchyEuler: {
            // with forcing, exact undetermined coefficients first (numeric
            // coefficients); the second-order method's variation of
            // parameters leaves powers of sin(log(x)) uncombined
            const auto r = polynomial_operator::read_linear(in.arena, in.equation, in.dep);
            const bool forced = r && !collect_terms(in.arena, r->g).is_num(0);
            if (forced)
                if (auto s = polynomial_operator::euler(in)) return s;
            if (auto s = second_order::cauchy_euler(in)) return s;
            return forced ? std::nullopt : polynomial_operator::euler(in);
        }
        case ODEType::ReductionOfOrder:
            if (!util::is_linear(in.equation, in.dep.func(), in.dep.var())) {
                // Without y, Liouville's linearisation first: y'' + y'^2 + y'/x
                // is log|C1 + C2*log(x)|, which holds the constant solutions
                // that lowering by y' (C2 + log(C1 + log(x))) leaves out;
                // with y (y*y'' - y'^2), lowering by y' = p(y) gives the
                // tidier C2*exp(C1*x)
                const bool y_free = second_order::missing_dependent_order(in.arena, in.equation, in.dep) != 0;
                if (y_free)
                    if (auto s = second_order::liouville(in)) return s;
                if (auto s = second_order::missing_dependent(in)) return s;
                if (auto s = second_order::missing_independent(in)) return s;
                if (!y_free)
                    if (auto s = second_order::liouville(in)) return s;
                return second_order::autonomous_energy(in);
            }
            if (auto s = second_order::reduction_of_order(in)) return s;
            if (auto s = second_order::constant_coefficients_in_t(in)) return s;
            if (auto s = second_order::normal_form(in)) return s;
            if (auto s = polynomial_operator::power_reduced(in)) return s;
            // free of x: y' = p(y) lowers it too
            return second_order::missing_independent(in);
        case ODEType::PowerSeries: return series::power_series(in);
    }
    return std::nullopt;
}

// Whether `s` solves the equation; what cannot be checked is refused.
bool solves(const ODESolution& s, const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    switch (s.tag) {
        case ODESolution::Tag::Explicit: {
            std::vector<Atom> derivatives;
            return solution_check::check_explicit(arena, in.equation, in.dep, s.atoms[0], &derivatives) &&
                   solution_check::basis_independent(
                       arena, s.atoms[0], in.dep, util::ode_order_inner(in.equation, in.dep.func(), in.dep.var()),
                       &derivatives);
        }
        case ODESolution::Tag::Implicit: {
            Atom func = in.dep.func();
            if (!func.is_fun()) return false;
            Atom y = arena.var(func.name());
            auto plain = [&](Atom a) { return classify::replace_atom(arena, a, func, y); };
            // second order: F(x, y; C1) = C2 from a reduced equation
            if (util::ode_order_inner(in.equation, func, in.dep.var()) == 2)
                return solution_check::check_implicit_second(arena, in.equation, in.dep, plain(s.atoms[0]),
                                                             func.name().name());
            // Every first-order implicit method starts from M + N*y' = 0.
            auto mn = classify::split_mn(arena, in.equation, func, in.dep.var());
            if (!mn) return false;
            const Atom m = plain(mn->first), n = plain(mn->second), f = plain(s.atoms[0]);
            const Atom slope = arena.mul({arena.num(-1), m, arena.pow(n, arena.num(-1))});
            return solution_check::check_implicit(arena, m, n, f, func.name().name(), in.dep.var()) &&
                   !solution_check::jumps_where_crossed(f, slope, func.name().name(), in.dep.var());
        }
        // A truncated series solves the equation only to its order: the
        // series methods return one only when all its conditions hold. A
        // coefficient that is not analytic at the point, or that holds an
        // unknown function, shows as a value that is not a finite number.
        case ODESolution::Tag::Series: return solution_check::finite_at_sample(s.atoms[0]);
        case ODESolution::Tag::Parametric:
        case ODESolution::Tag::System:
        case ODESolution::Tag::Unsolved: return false;
    }
    return false;
}

// `a` with every Integral(f, v) that the integrator closes when asked
// alone replaced by its antiderivative (innermost first).
Atom close_integrals(AtomArena& arena, Atom a) {
    if (!zelk_calc::ode::first_order::contains_fun_named(a, "Integral")) return a;
    return zelk_atom::traverse::fold<Atom>(a, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_fun() || t.name().name() != "Integral" || t.args().size() != 2 || !t.args()[1].is_var()) return t;
        Atom r = zelk_calc::integral::integrate_with_options(arena, t.args()[0], t.args()[1].name().name(), true);
        return first_order::contains_fun_named(r, "Integral") ? t : r;
    });
}

// `a` with exp(c*log(u)) written u^c for c free of `var` (the principal
// power is that exponential: exp(sqrt(5)*log(x)) is x^sqrt(5)).
Atom powers_for_exp_logs(AtomArena& arena, Atom a, std::string_view var) {
    return zelk_atom::normalize::normalize(arena, zelk_atom::traverse::fold<Atom>(a, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_fun() || t.name().name() != "exp" || t.args().size() != 1 || !t.args()[0].is_mul()) return t;
        const Atom m = t.args()[0];
        std::optional<Atom> log_arg;
        std::vector<Atom> rest;
        for (Atom f : m.children()) {
            if (!log_arg && f.is_fun() && f.name().name() == "log" && f.args().size() == 1) log_arg = f.args()[0];
            else rest.push_back(f);
        }
        if (!log_arg || rest.empty()) return t;
        const Atom c = rest.size() == 1 ? rest[0] : arena.mul(rest);
        if (zelk_calc::terms::contains_x(c, var)) return t;
        return arena.pow(*log_arg, c);
    }));
}

// `a` with log(u) written log|u|, as log((u^2)^(1/2)), where u holds no
// name but `names`, is not a multiple of a power of one unless `powers`
// (an explicit log(x) keeps the x > 0 of the Cauchy-Euler methods) and is
// negative at one of the real `points`: -cos(x)*log(cos(x)) + C1*cos(x) is real where cos(x) < 0 only
// with a complex C1, while the log|cos(x)| form is real on every interval.
Atom logs_of_magnitudes(AtomArena& arena, Atom a, std::span<const zelk_atom::Symbol> names,
                        const std::vector<complex_eval::Env>& points, bool powers) {
    namespace ce = zelk_calc::complex_eval;
    if (!first_order::contains_fun_named(a, "log")) return a;
    auto named = [&](Atom t) { return std::ranges::any_of(names, [&](zelk_atom::Symbol s) { return t.name() == s; }); };
    // a point where some rewritten u is negative: the rewrite is kept only
    // when the answer is real there
    std::optional<std::size_t> where;
    auto negative_somewhere = [&](Atom u) {
        bool other = false, has_name = false;
        zelk_atom::traverse::any_node(u, [&](Atom t) {
            if (t.is_var()) (named(t) ? has_name : other) = true;
            return other;
        });
        if (other || !has_name) return false;
        const auto term = zelk_calc::terms::decompose_term(u);
        if (!powers && term && term->factors.size() == 1 && term->factors[0].base.is_var()) return false;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto w = ce::evaluate(u, points[i], ce::principal_functions());
            if (w && std::isfinite(w->real()) && std::abs(w->imag()) <= 1e-12 * (1.0 + std::abs(w->real())) &&
                w->real() < -1e-9) {
                if (!where) where = i;
                return true;
            }
        }
        return false;
    };
    const Atom half = arena.pow(arena.num(2), arena.num(-1));
    const Atom r = zelk_atom::traverse::fold<Atom>(a, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_fun() || t.name().name() != "log" || t.args().size() != 1 || !negative_somewhere(t.args()[0]))
            return t;
        return arena.fun("log", {arena.pow(arena.pow(t.args()[0], arena.num(2)), half)});
    });
    if (!where) return a;
    // (2 + x)^(1/2)*cos(log|2 + x|) is no more real for x < -2 than before
    ce::Env env = solution_check::sample_env(r, 0);
    env.insert(env.begin(), points[*where].begin(), points[*where].end());
    const auto w = ce::evaluate(r, env, ce::principal_functions());
    const bool real = w && std::isfinite(w->real()) && std::abs(w->imag()) <= 1e-9 * (1.0 + std::abs(w->real()));
    return real ? r : a;
}

constexpr double kRealPoints[] = {-3.1, -1.7, -0.55, 0.45, 1.3, 1.9, 2.6, 3.7, 5.3};

// An explicit answer's log arguments are tried on the real line.
Atom logs_of_magnitudes(AtomArena& arena, Atom a, std::string_view var) {
    namespace ce = zelk_calc::complex_eval;
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern(var);
    std::vector<ce::Env> points;
    for (double v : kRealPoints) points.push_back({{x, ce::Complex(v, 0.0)}});
    return logs_of_magnitudes(arena, a, std::span<const zelk_atom::Symbol>(&x, 1), points, false);
}

// An implicit answer F(x, y) = C of m + n*y' = 0 (y plain) tries its log
// arguments at the points of the plane where the slope -m/n is real:
// log(y + sqrt(y^2 - 1)) - x = C for y' = sqrt(y^2 - 1) is complex for
// y <= -1, where log|y + sqrt(y^2 - 1)| - x = C holds; log(x) too, as F
// is to be real wherever the equation is.
Atom implicit_logs_of_magnitudes(AtomArena& arena, Atom f, Atom m, Atom n, std::string_view y, std::string_view x) {
    namespace ce = zelk_calc::complex_eval;
    if (!first_order::contains_fun_named(f, "log")) return f;
    const zelk_atom::Symbol names[] = {zelk_atom::Symbol::intern(x), zelk_atom::Symbol::intern(y)};
    const Atom slope = arena.mul({arena.num(-1), m, arena.pow(n, arena.num(-1))});
    const ce::Env others = solution_check::sample_env(slope, 0);
    std::vector<ce::Env> points;
    for (double xv : kRealPoints)
        for (double yv : kRealPoints) {
            ce::Env env{{names[0], ce::Complex(xv, 0.0)}, {names[1], ce::Complex(yv, 0.0)}};
            ce::Env full = env;
            full.insert(full.end(), others.begin(), others.end());
            const auto w = ce::evaluate(slope, full, ce::principal_functions());
            if (w && std::isfinite(w->real()) && std::abs(w->imag()) <= 1e-12 * (1.0 + std::abs(w->real())))
                points.push_back(std::move(env));
        }
    return logs_of_magnitudes(arena, f, names, points, true);
}

// The solution as it is shown, when it solves the equation: tidied where
// the tidy form still checks (one check when it does), implicit answers
// naming the function y(x) as the equation does.
std::optional<ODESolution> checked_presented(const ODESolution& s, const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    ODESolution t = s;
    bool changed = false;
    for (Atom& a : t.atoms) {
        Atom tidy = zelk_calc::terms::tidy(arena, a);
        if (t.tag == ODESolution::Tag::Explicit)
            tidy = constants::rescaled(
                arena, powers_for_exp_logs(arena, logs_of_magnitudes(arena, tidy, in.dep.var()), in.dep.var()),
                in.equation);
        else if (t.tag == ODESolution::Tag::Implicit && in.dep.func().is_fun() &&
                 util::ode_order_inner(in.equation, in.dep.func(), in.dep.var()) == 1)
            if (auto mn = classify::split_mn(arena, in.equation, in.dep.func(), in.dep.var())) {
                const Atom y = arena.var(in.dep.func().name());
                auto plain = [&](Atom e) { return classify::replace_atom(arena, e, in.dep.func(), y); };
                tidy = implicit_logs_of_magnitudes(arena, plain(tidy), plain(mn->first), plain(mn->second),
                                                   in.dep.func().name().name(), in.dep.var());
            }
        changed = changed || !tidy.same(a);
        a = tidy;
    }
    if (!solves(t, in)) {
        if (!changed) return std::nullopt;
        t = s;
        if (!solves(t, in)) return std::nullopt;
        for (Atom& a : t.atoms) a = zelk_atom::normalize::normalize(arena, a);
    }
    const Atom func = in.dep.func();
    if (t.tag == ODESolution::Tag::Implicit && func.is_fun())
        for (Atom& a : t.atoms)
            a = zelk_atom::normalize::normalize(arena, classify::replace_atom(arena, a, arena.var(func.name()), func));
    return t;
}

// A sum whose every term holds the same factor that is never 0, exp(u) or
// a power of it, or a negative power free of y, without it:
// y^2*exp(-x)*y'' - exp(-x)*y' is y^2*y'' - y' where it is defined.
Atom without_shared_factor(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    auto factors = [](Atom t) { return t.is_mul() ? t.children() : std::span<const Atom>(&t, 1); };
    for (Atom f : factors(e.children()[0])) {
        const Atom b = f.is_pow() ? f.base() : f;
        const bool exponential = b.is_fun() && b.name().name() == "exp";
        const bool reciprocal = f.is_pow() && f.exp().is_num() && f.exp().num() < 0 &&
                                !zelk_atom::traverse::any_node(f, [&](Atom a) {
                                    return dep.is_func(a) || util::is_derivative_call(a);
                                });
        if (!exponential && !reciprocal) continue;
        std::vector<Atom> terms;
        for (Atom t : e.children()) {
            std::vector<Atom> rest;
            bool found = false;
            for (Atom g : factors(t)) {
                if (!found && g.same(f)) found = true;
                else rest.push_back(g);
            }
            if (!found) break;
            terms.push_back(rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest));
        }
        if (terms.size() == e.children().size()) return zelk_atom::normalize::normalize(arena, arena.add(terms));
    }
    return e;
}

// E = 0 without the factors of E that hold neither y nor a derivative of
// it: (x^2*y'' + x*y' - y)/x = 0 is a Cauchy-Euler equation wherever it is
// defined, and the method tests read the sum, not the product. Factors in
// y that are never 0, a negative power or an exponential, go too:
// (x^2 - y*y')/y = 0 is the separable x^2 - y*y' = 0 where it is defined.
Atom without_free_factors(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    if (e.is_add()) return without_shared_factor(arena, e, dep);
    if (!e.is_mul()) return e;
    auto holds_y = [&](Atom f) {
        return zelk_atom::traverse::any_node(f, [&](Atom a) { return dep.is_func(a) || util::is_derivative_call(a); });
    };
    auto never_zero = [&](Atom f) {
        if (zelk_atom::traverse::any_node(f, [](Atom a) { return util::is_derivative_call(a); })) return false;
        const bool power = f.is_pow() && f.exp().is_num();
        if (power && f.exp().num() < 0) return true;
        const Atom b = power ? f.base() : f;
        return b.is_fun() && b.name().name() == "exp";
    };
    // y'^-k: no solution of the rest has y' = 0 when the rest is a nonzero
    // number there, so that -(x*y'^2 - y*y' + 1)/y' is the Clairaut form
    auto over_slope = [](Atom f) {
        return f.is_pow() && f.exp().is_num() && f.exp().num() < 0 && util::is_derivative_call(f.base());
    };
    std::vector<Atom> kept, slopes;
    for (Atom f : e.args()) {
        if (over_slope(f))
            slopes.push_back(f);
        else if (holds_y(f) && !never_zero(f))
            kept.push_back(f);
    }
    if (kept.empty()) return e;
    const Atom rest = kept.size() == 1 ? kept[0] : arena.mul(kept);
    if (!slopes.empty()) {
        Atom at_rest = rest;
        for (Atom f : slopes) at_rest = classify::replace_atom(arena, at_rest, f.base(), arena.num(0));
        at_rest = zelk_atom::normalize::normalize(arena, at_rest);
        if (!at_rest.is_num() || at_rest.is_num(0)) kept.insert(kept.end(), slopes.begin(), slopes.end());
    }
    if (kept.size() == e.args().size()) return e;
    return zelk_atom::normalize::normalize(arena, kept.size() == 1 ? kept[0] : arena.mul(kept));
}

// A linear equation of order 2 or more whose coefficients hold fractions,
// y'' + y/(4*x^2) or y'' + 2*y'/3 + y/3, multiplied through by their common
// denominator: the method tests read 4*x^2*y'' + y and 3*y'' + 2*y' + y
// (the Cauchy-Euler test, and the real basis of integer coefficients). The
// forcing terms are multiplied too but never decide: y'' + y - exp(x)/x
// stays as it is.
Atom linear_denominators_cleared(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    if (!e.is_add() || util::ode_order_inner(e, dep.func(), dep.var()) < 2 ||
        !util::is_linear(e, dep.func(), dep.var()))
        return e;
    auto holds_y = [&](Atom f) {
        return zelk_atom::traverse::any_node(f, [&](Atom a) { return dep.is_func(a) || util::is_derivative_call(a); });
    };
    std::vector<Atom> with_y, forcing;
    for (Atom t : e.children()) (holds_y(t) ? with_y : forcing).push_back(t);
    // most equations have none: the gcd work of `together` is skipped
    const bool fractions = std::any_of(with_y.begin(), with_y.end(), [](Atom t) {
        const auto term = zelk_calc::terms::decompose_term(t);
        return !term || term->coeff.den() != 1 ||
               std::any_of(term->factors.begin(), term->factors.end(), [](const auto& f) { return f.exp.num() < 0; });
    });
    if (!fractions) return e;
    const Atom l = with_y.size() == 1 ? with_y[0] : arena.add(with_y);
    // y and its derivatives are kernels like any call
    const std::vector<Atom> kernels = first_order::rational_kernels(l, arena.var(dep.var()));
    const auto t = zelk_calc::tower::convert::together(arena, l, kernels);
    if (!t) return e;
    auto [top, bottom] = util::numerator_denominator(arena, *t);
    if (holds_y(bottom)) return e;
    top = util::collect_bounded(arena, top);
    // the numerator's numbers over their least common denominator
    zelk_calc::terms::i128 lcm = 1;
    for (Atom term : top.is_add() ? top.children() : std::span<const Atom>(&top, 1)) {
        const auto d = zelk_calc::terms::decompose_term(term);
        if (!d) return e;
        lcm = lcm / util::gcd(lcm, d->coeff.den()) * d->coeff.den();
        if (lcm > (zelk_calc::terms::i128{1} << 40)) return e;
    }
    if (lcm != 1) {
        const auto by = zelk_calc::terms::rat_to_atom(arena, lcm, 1);
        if (!by) return e;
        bottom = arena.mul({*by, bottom});
        top = util::collect_bounded(arena, arena.mul({*by, top}));
    }
    if (bottom.is_num(1)) return e;
    std::vector<Atom> sum{top};
    for (Atom g : forcing) sum.push_back(util::collect_bounded(arena, arena.mul({bottom, g})));
    return zelk_atom::normalize::normalize(arena, arena.add(sum));
}

// The ratio a/b cancelled, over the kernels it holds when the collector
// leaves the variable in it: (3*exp(x) + 3)/(exp(x) + 1) is 3.
Atom ratio(AtomArena& arena, Atom a, Atom b, std::string_view v) {
    const Atom q = util::collect_bounded(arena, arena.mul({a, zelk_calc::terms::recip(arena, b)}));
    if (!zelk_calc::terms::contains_x(q, v)) return q;
    const std::vector<Atom> kernels = first_order::rational_kernels(q, arena.var(v));
    const auto t = zelk_calc::tower::convert::together(arena, q, kernels);
    return t ? util::collect_bounded(arena, *t) : q;
}

// A linear equation of order 2 or more whose terms in y share a factor
// that hides the constant-coefficient or Cauchy-Euler shape, divided by
// it: exp(x)*(y'' + 2*y' + 5*y) - 4*cos(2*x) and
// x^6*y'' + 9*x^5*y' + 16*x^4*y - 1 (the forcing kept whole, so the
// factor over the whole equation is gone but not the one inside).
Atom common_factor_divided(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    const unsigned n = util::ode_order_inner(e, dep.func(), dep.var());
    if (n < 2 || !util::is_linear(e, dep.func(), dep.var())) return e;
    const auto r = polynomial_operator::read_linear(arena, e, dep);
    const std::string_view v = dep.var();
    if (!r || r->a.size() != n + 1 || !zelk_calc::terms::contains_x(r->a[n], v)) return e;
    const Atom x = arena.var(v);
    // most equations have neither shape: a[n-1]*x^s/a[n] with s = 0 or 1
    // must have a derivative vanishing at the samples before any gcd work
    auto may_be = [&](std::int64_t s) {
        const Atom top = s == 0 ? r->a[n - 1] : arena.mul({r->a[n - 1], x});
        const Atom d = arena.add({arena.mul({zelk_calc::derivative::diff(arena, top, v), r->a[n]}),
                                  arena.mul({arena.num(-1), top, zelk_calc::derivative::diff(arena, r->a[n], v)})});
        return solution_check::vanishes_at_samples(zelk_atom::normalize::normalize(arena, d));
    };
    const bool constant = may_be(0), euler = !constant && may_be(1);
    if (!constant && !euler) return e;
    auto shape = [&](Atom scale, bool by_power) -> std::optional<std::vector<Atom>> {
        std::vector<Atom> cs;
        for (unsigned k = 0; k <= n; ++k) {
            Atom c = ratio(arena, r->a[k], scale, v);
            if (by_power) c = util::collect_bounded(arena, arena.mul({c, arena.pow(x, arena.num(-static_cast<std::int64_t>(k)))}));
            if (zelk_calc::terms::contains_x(c, v)) return std::nullopt;
            cs.push_back(by_power ? util::collect_bounded(arena, arena.mul({c, arena.pow(x, arena.num(k))})) : c);
        }
        return cs;
    };
    Atom scale = r->a[n];
    auto cs = constant ? shape(scale, false) : std::nullopt;
    if (!cs) {
        scale = util::collect_bounded(arena, arena.mul({r->a[n], arena.pow(x, arena.num(-static_cast<std::int64_t>(n)))}));
        if (!zelk_calc::terms::contains_x(scale, v)) return e;  // already Cauchy-Euler
        // x*y'' - y' is one already in the methods' reading
        const auto t = zelk_calc::terms::decompose_term(scale);
        if (t && t->factors.size() == 1 && t->factors[0].base.same(x) && t->factors[0].exp.num() < 0) return e;
        cs = shape(scale, true);
    }
    if (!cs) return e;
    std::vector<Atom> sum;
    for (unsigned k = 0; k <= n; ++k) {
        std::vector<Atom> args{dep.func()};
        for (unsigned i = 0; i < k; ++i) args.push_back(x);
        sum.push_back(arena.mul({(*cs)[k], k == 0 ? dep.func() : arena.fun("Derivative", args)}));
    }
    sum.push_back(arena.mul({arena.num(-1), ratio(arena, r->g, scale, v)}));
    return zelk_atom::normalize::normalize(arena, arena.add(sum));
}

// A second-order equation whose linear shape hides in a product over a sum,
// x*(x*y'' + y') - 4*y, multiplied out; first-order methods keep their
// factors (a separable right side is read factored).
Atom linear_terms_spread(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    if (util::ode_order_inner(e, dep.func(), dep.var()) != 2 || second_order::linear_shape(e, dep)) return e;
    auto spread = zelk_calc::expand::expand_bounded(arena, e);
    if (!spread) return e;
    const Atom n = zelk_atom::normalize::normalize(arena, *spread);
    return second_order::linear_shape(n, dep) ? n : e;
}

// `e` multiplied out, normalised; nothing when the expansion would be too
// large or changes nothing.
std::optional<Atom> multiplied_out(AtomArena& arena, Atom e) {
    // a product of 20 sums would be 2^20 terms
    if (!util::collectable(e)) return std::nullopt;
    auto spread = zelk_calc::expand::expand_bounded(arena, e);
    if (!spread) return std::nullopt;
    return zelk_atom::normalize::normalize(arena, *spread);
}

// The numerator of `e` over one denominator, y and its derivatives read as
// kernels, when that denominator is free of them: the equation where it is
// defined.
std::optional<Atom> numerator_over_y_free(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    if (!e.is_add() || !util::collectable(e)) return std::nullopt;
    const std::vector<Atom> kernels = first_order::rational_kernels(e, arena.var(dep.var()));
    const auto t = zelk_calc::tower::convert::together(arena, e, kernels);
    if (!t) return std::nullopt;
    auto [top, bottom] = util::numerator_denominator(arena, *t);
    if (bottom.is_num(1) || zelk_atom::traverse::any_node(bottom, [&](Atom a) {
            return dep.is_func(a) || util::is_derivative_call(a);
        }))
        return std::nullopt;
    return zelk_atom::normalize::normalize(arena, util::collect_bounded(arena, top));
}

// `e` with each sin and cos of a sum of terms in y and terms free of it
// split by the addition theorems: sin(x + y) + sin(x - y) is 2*sin(x)*cos(y),
// separable; nothing when there is none.
std::optional<Atom> trig_sums_split(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    auto holds_y = [&](Atom f) {
        return zelk_atom::traverse::any_node(f, [&](Atom a) { return dep.is_func(a) || util::is_derivative_call(a); });
    };
    bool changed = false;
    const Atom r = zelk_atom::traverse::fold<Atom>(e, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        const Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_fun() || t.args().size() != 1 || !t.args()[0].is_add()) return t;
        const std::string_view f = t.name().name();
        if (f != "sin" && f != "cos") return t;
        std::vector<Atom> a, b;
        for (Atom c : t.args()[0].children()) (holds_y(c) ? b : a).push_back(c);
        if (a.empty() || b.empty()) return t;
        // sin(-w) as -sin(w), cos(-w) as cos(w), so that the parts of
        // sin(x + y) and sin(x - y) meet
        auto parts = [&](std::vector<Atom>& terms) {
            const Atom w = terms.size() == 1 ? terms[0] : arena.add(terms);
            const bool minus = w.is_mul() && std::any_of(w.children().begin(), w.children().end(),
                                                         [](Atom c) { return c.is_num() && c.num() < 0; });
            const Atom p = minus ? zelk_atom::normalize::normalize(arena, arena.mul({arena.num(-1), w})) : w;
            const Atom sin = arena.fun("sin", {p});
            return std::pair{minus ? arena.mul({arena.num(-1), sin}) : sin, arena.fun("cos", {p})};
        };
        const auto [su, cu] = parts(a);
        const auto [sv, cv] = parts(b);
        changed = true;
        if (f == "sin") return arena.add({arena.mul({su, cv}), arena.mul({cu, sv})});
        return arena.add({arena.mul({cu, cv}), arena.mul({arena.num(-1), su, sv})});
    });
    if (!changed) return std::nullopt;
    const Atom spread = zelk_atom::normalize::normalize(arena, r);
    if (!util::collectable(spread)) return std::nullopt;
    return zelk_atom::normalize::normalize(arena, util::collect_bounded(arena, spread));
}

}  // namespace

namespace {

// Whether e holds a parameter named like a constant of its answer (C1 up to
// Cn for order n): y' = C1*y would be answered y = C1*exp(C1*x), and the
// check, giving both the same value, would pass it.
bool names_a_constant(Atom e, const util::DependentFunction& dep) {
    const unsigned n = util::ode_order_inner(e, dep.func(), dep.var());
    return zelk_atom::traverse::any_node(e, [&](Atom t) {
        if (!t.is_var()) return false;
        const unsigned k = util::constant_index(t.name().name());
        return k != 0 && k <= n;
    });
}

// The implicit answer's F = C with C a name that neither F nor the equation
// holds: with a parameter named C, y' = C*x would read y - C*x^2/2 = C.
ODESolution implicit_constant_named(ODESolution s, Atom equation) {
    if (s.tag != ODESolution::Tag::Implicit) return s;
    auto taken = [&](const std::string& name) {
        return zelk_calc::terms::contains_x(equation, name) ||
               std::any_of(s.atoms.begin(), s.atoms.end(), [&](Atom a) { return zelk_calc::terms::contains_x(a, name); });
    };
    for (int k = 1; taken(s.constant); ++k) s.constant = "C" + std::to_string(k);
    return s;
}

// log(u^w) as w*log(u) where w holds y(x): u^w is real for such a varying
// exponent only where u > 0, and there the two agree (y' = log(x^y) is
// y' = y*log(x), y = C1*exp(x*log(x) - x)); log(exp(w)) as w.
Atom logs_of_varying_powers(AtomArena& arena, Atom e, Atom func) {
    const auto holds_func = [&](Atom a) { return zelk_atom::traverse::any_node(a, [&](Atom t) { return t.same(func); }); };
    return zelk_atom::traverse::fold<Atom>(e, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_fun() || t.name().name() != "log" || t.args().size() != 1) return t;
        const Atom u = t.args()[0];
        // log(exp(w)) is w for real w (y' = log(exp(y)) is y' = y)
        if (u.is_fun() && u.name().name() == "exp" && u.args().size() == 1 && holds_func(u.args()[0]) &&
            !zelk_calc::terms::contains_x(u.args()[0], "i"))
            return u.args()[0];
        if (!u.is_pow() || !holds_func(u.exp()) || holds_func(u.base())) return t;
        return arena.mul({u.exp(), arena.fun("log", {u.base()})});
    });
}

}  // namespace

ODESolution dsolve(AtomArena& arena, const ODEInput& in, std::uint8_t method) {
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    return dsolve(arena, in, method, calculus);
}

ODESolution dsolve(AtomArena& arena, const ODEInput& in, std::uint8_t method,
                   std::span<const zelk_rewrite::rules::Rule> calculus) {
    // the calculus set begins with the default one
    const auto defaults = calculus.first(zelk_rewrite::rules::kDefaultRuleCount);
    Atom e = zelk_rewrite::simplify::simplify(arena, in.equation, defaults, 20);
    e = zelk_atom::normalize::normalize(arena, zelk_rewrite::simplify::simplify(arena, e, calculus, 10));
    if (first_order::contains_fun_named(e, "log")) e = zelk_atom::normalize::normalize(arena, logs_of_varying_powers(arena, e, in.func));

    const util::DependentFunction dep(in.func, in.var);
    const Atom simplified = e;
    auto prepared = [&](Atom form) {
        form = common_factor_divided(arena, linear_terms_spread(arena, without_free_factors(arena, form, dep), dep), dep);
        return linear_denominators_cleared(arena, form, dep);
    };
    e = prepared(e);
    const first_order::MethodInput first_input{arena, e, dep, defaults, calculus};
    const first_order::MethodInput* input = &first_input;
    // An answer that keeps an unevaluated integral waits for the later
    // methods: a separable reading often closes what the linear one cannot.
    std::optional<ODESolution> closed, partial, series_answer;
    auto attempt = [&](ODEType m) {
        zelk_core::interrupt::poll_now();
        // an exact answer that keeps an integral beats a truncated series
        if (m == ODEType::PowerSeries && (partial || series_answer)) return true;
        auto s = run_method(m, *input);
        if (!s) return false;
        for (Atom& a : s->atoms) a = close_integrals(arena, a);
        s = checked_presented(*s, *input);
        if (!s) return false;
        if (std::none_of(s->atoms.begin(), s->atoms.end(),
                         [](Atom a) { return first_order::contains_fun_named(a, "Integral"); })) {
            closed = std::move(s);
            return true;
        }
        if (!partial) partial = std::move(s);
        return false;
    };
    if (names_a_constant(simplified, dep)) {
        // declined: no method can tell the parameter from its constant
    } else if (method == kNoHint) {
        // Methods are tried as classification lists them, and the tests of
        // those after the first that closes are never run.
        classify::for_each_method(arena, ODEInput{e, in.func, in.var}, defaults, calculus, attempt);
        // Declined in the form given: once more multiplied out, then over one
        // denominator (also with tan, cot, sec, csc in sin and cos), then
        // with sines and cosines of x + y split, where the method tests read a sum of plain terms
        // (exp(y)*(y' + 1) - x is exact once expanded; a Liouville equation
        // divided by x^2 + 1 and expanded is one again over its denominator).
        // Only declines and series answers pay for it; a series found there
        // stays the answer unless a closed form turns up.
        if (closed && closed->tag == ODESolution::Tag::Series) series_answer = std::exchange(closed, std::nullopt);
        for (int k = 0; k < 4 && !closed; ++k) {
            std::optional<Atom> form;
            if (k == 0) form = multiplied_out(arena, e);
            else if (k == 1) form = numerator_over_y_free(arena, e, dep);
            else if (k == 2) {
                // (1 - x*cot(x))*y'' - x*y' + y over sin(x) shows the factor
                // sin(x) - x*cos(x) that the quotient hides
                if (util::collectable(e))
                    if (auto sc = util::sin_cos_form(arena, e)) form = numerator_over_y_free(arena, *sc, dep);
            } else form = trig_sums_split(arena, e, dep);
            if (!form || zelk_atom::to_string(*form) == zelk_atom::to_string(e)) continue;
            const Atom again = prepared(*form);
            const first_order::MethodInput other{arena, again, dep, defaults, calculus};
            input = &other;
            classify::for_each_method(arena, ODEInput{again, in.func, in.var}, defaults, calculus, attempt);
            input = &first_input;
        }
        if (!closed) closed = std::move(series_answer);
    } else {
        ZELK_ASSERT(method < classify::kODETypeCount, "ODE method code out of range");
        attempt(static_cast<ODEType>(method));
    }
    if (closed) return implicit_constant_named(*closed, simplified);
    if (partial) return implicit_constant_named(*partial, simplified);
    ODESolution unsolved;
    unsolved.atoms.push_back(simplified);
    unsolved.func = in.func;
    unsolved.var = in.var;
    return unsolved;
}

}  // namespace zelk_calc::ode
