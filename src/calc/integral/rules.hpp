#pragma once
// The integral rule table: 172 closed forms tried by the "rules" stage, and
// the numeric readers (rational numbers, their exact square roots, the
// coefficients of a square-root radicand) that other integrators share.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/call.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/words.hpp"
#include "rewrite/matcher.hpp"
#include "rewrite/pattern.hpp"
#include "rewrite/rules.hpp"

namespace zelk_calc::integral::rules {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
using zelk_rewrite::matcher::Bindings;
using zelk_rewrite::pattern::Pattern;
using zelk_rewrite::rules::HeadKey;

// A condition on the bindings of a match, for the integration variable.
using Predicate = bool (*)(const Bindings&, Symbol);
// A closed form built from the bindings; nothing declines.
using BuilderFn = std::optional<Atom> (*)(AtomArena&, const Bindings&, Symbol);

struct Template {
    std::string_view pattern;
    std::string_view result;
    Predicate condition;
};
struct Builder {
    std::string_view pattern;
    BuilderFn build;
    Predicate condition;
};
using RuleSpec = std::variant<Template, Builder>;

// The entries in try order; "x" in the texts stands for the variable.
std::span<const RuleSpec> rule_specs();

struct ClosureRule {
    HeadKey head;
    Pattern pattern;
    BuilderFn build;
    Predicate condition;
};

struct RuleSource;

// The table for a variable over one store. The patterns are read once per
// thread and variable (RuleSource); a table copies a rule into its store only
// when the rule's pattern matches an integrand, so a call pays for the rules
// that can fire rather than for reading the table.
class IntegralRuleTable {
public:
    IntegralRuleTable(std::shared_ptr<const RuleSource> source, AtomArena& arena);
    ~IntegralRuleTable();
    IntegralRuleTable(IntegralRuleTable&&) noexcept;
    IntegralRuleTable& operator=(IntegralRuleTable&&) noexcept;

    // What the first template rule filed under key that applies makes of f.
    std::optional<Atom> apply_templates(const HeadKey& key, Atom f) const;
    // The left sides of those rules in table order, over the source's store.
    std::vector<const Pattern*> template_patterns(const HeadKey& key) const;
    // The builder rules in table order, over the source's store.
    std::span<const ClosureRule> builders() const;
    // Builder i over this table's store; null when it is not copied yet and
    // its pattern cannot match f (a copied one is matched by the caller).
    const ClosureRule* builder_for(std::size_t i, Atom f) const;

private:
    struct Copies;
    std::shared_ptr<const RuleSource> source_;
    AtomArena* arena_;
    std::unique_ptr<Copies> copies_;
};

// text with every identifier run that is exactly "x" replaced by var.
std::string bake_var(std::string_view text, std::string_view var);
// Appends the wildcard names of p, depth-first, left to right.
void wildcard_names(const Pattern& p, std::vector<Symbol>& out);
// The table for the variable; nothing for a name that is not ASCII
// letter-then-alphanumerics or that clashes with a wildcard.
std::optional<IntegralRuleTable> build_rule_table(AtomArena& arena, std::string_view var);

// The table for (arena, variable) while it lives: the one an enclosing
// visit of the stage on this thread holds, else a new one. Residual
// integrals re-enter the stage once per level; they share one build.
class TableLease {
public:
    TableLease(AtomArena& arena, std::string_view var);
    ~TableLease();
    TableLease(const TableLease&) = delete;
    TableLease& operator=(const TableLease&) = delete;

    // Nothing where build_rule_table gives nothing.
    const IntegralRuleTable* table() const { return table_; }

private:
    AtomArena* arena_;
    std::string var_;
    std::optional<IntegralRuleTable> own_;
    const IntegralRuleTable* table_ = nullptr;
    const TableLease* outer_ = nullptr;
    bool pushed_ = false;
};

// The "rules" stage: nothing declines.
std::optional<Atom> integrate_rules(AtomArena& arena, const IntegralRuleTable& table, Atom f, Symbol x,
                                    unsigned rule_depth);
// abs(a*x + c)^s*g, s odd and g free of abs, as sign(a*x + c) times the
// integral of (a*x + c)^s*g, shifted to vanish at the root when s > 0 (so
// continuous across it); roots of sums whose terms all hold x^2 first have
// it taken out as abs(x). Nothing when the pieces do not close or the
// shift has no value.
std::optional<Atom> integrate_abs_linear(AtomArena& arena, Atom f, Symbol x, unsigned rule_depth);
// |trig|^n*R, trig = sin or cos of a*x + b (a, b rational), R the other
// factors: a polynomial, times powers of sin(m*a*x + m*b) and cos(m*a*x +
// m*b) for integers m, or c*exp(d*x); sign(trig) times the integral of
// trig^n*R plus a constant per half period that keeps it continuous.
// Nothing when the pieces do not close.
std::optional<Atom> integrate_abs_trig(AtomArena& arena, Atom trig, std::int64_t n, const std::vector<Atom>& rest,
                                       Symbol x, unsigned rule_depth);
// |tan(u)|^n, n odd, or |sin(u)|^n, |cos(u)|^n, n odd and negative, times
// constants, u = a*x + b: sign(call) times the integral with real logs,
// shifted by its value where |tan|^n is bounded and its sign steps.
std::optional<Atom> integrate_abs_periodic(AtomArena& arena, Atom call, std::int64_t n, const std::vector<Atom>& rest,
                                           Symbol x, unsigned rule_depth);
// P*(A + B*cos(u))^(k/2), B = +-A, A a positive number, k odd and positive:
// the root as (2*A)^(k/2)*|cos(u/2)|^k or |sin(u/2)|^k, by integrate_abs_trig.
std::optional<Atom> integrate_half_angle_root(AtomArena& arena, Atom f, Symbol x, unsigned rule_depth);
// f with each compound x-free slope of a call's linear argument (the -1*a of
// exp(-1*a*x), the 2*a of cos(2*a*x + b)) replaced by a fresh name: the
// table's a_ binds one factor, so exp(-a*x)*cos(b*x) matches only this way.
struct NamedSlopes {
    Atom g;
    std::vector<std::pair<Symbol, Atom>> names;  // name, the slope it stands for
};
// Nothing when f has no such slope.
std::optional<NamedSlopes> name_compound_slopes(AtomArena& arena, Atom f, Symbol x);
// r with the names back as their slopes, integer powers of them opened over
// the slopes' factors; raw.
Atom put_back_slopes(AtomArena& arena, Atom r, const NamedSlopes& named);
// f(a*x + b) through f(x), for the first linear argument other than x
// that holds every x (a bare x too when b = 0), over a: by the whole
// elementary pass, or by the table alone when a bare x was rescaled.
std::optional<Atom> integrate_rules_linear(AtomArena& arena, const IntegralRuleTable& table, Atom f, Symbol x,
                                          IntegrateCall call);
// f with b^1 -> b and b^0 -> 1, bottom-up, raw; f itself when unchanged.
Atom fold_trivial_powers(AtomArena& arena, Atom f);
// Some power with a negative integer exponent has a base that is 0.
bool has_zero_denominator(AtomArena& arena, Atom f);
// f with each Integral(g, x) replaced by what the elementary pass makes of it.
Atom resolve_residuals(AtomArena& arena, Atom f, Symbol x, unsigned rule_depth);

// Coefficients of x^2, x and 1.
struct QuadraticCoeffs {
    Atom c2;
    Atom c1;
    Atom c0;
};
// Of the first square-root radicand (pre-order) of degree at most 2 in x.
std::optional<QuadraticCoeffs> quadratic_coeffs(AtomArena& arena, Atom f, Symbol x);
// Of h itself as such a radicand: a sum of terms constant, x, c*x, x^2 or
// c*x^2 (c free of x), x, x^2, or a constant.
std::optional<QuadraticCoeffs> read_quadratic(AtomArena& arena, Atom h, Symbol x);

// (numerator, denominator >= 1), and n, a*p^-1 or c^-1 as such a pair,
// not reduced: the term toolkit's.
using terms::rat_of;
using terms::RatPair;
// The exact square root of n/d, in lowest terms.
std::optional<RatPair> rational_sqrt(std::int64_t n, std::int64_t d);

// Builders of closed forms that a template cannot express.
std::optional<Atom> binomial_integrate(AtomArena& arena, const Bindings& b, Symbol x);
std::optional<Atom> trig_odd_power(AtomArena& arena, const Bindings& b, Symbol x);
std::optional<Atom> trig_odd_power_linear(AtomArena& arena, const Bindings& b, Symbol x);
std::optional<Atom> x_over_sqrt_linear(AtomArena& arena, const Bindings& b, Symbol x);
// sqrt(A + B*T(u)) for T cos or sin, u linear in x and A^2 = B^2 (the
// half-angle square roots): 2*B*sin(u)/(u'*sqrt(...)) or -2*B*cos(u)/(...),
// right on every interval where the root is not 0.
std::optional<Atom> sqrt_half_angle(AtomArena& arena, const Bindings& b, Symbol x);
// 1/(x^n + 1) for even n: over the real quadratic factors
// x^2 - 2*cos(t)*x + 1, t = (2k - 1)*pi/n, in cos and sin of those angles.
std::optional<Atom> over_power_plus_one(AtomArena& arena, const Bindings& b, Symbol x);
// 1/(c*x^n + d) for even n in 4..16 when d/c is A^n for a real A read from its
// factors (positive numbers, powers p^k with n | k), else A = (d/c)^(1/n) for
// a d/c with a symbol and no negative number (taken as positive), through
// x/A; and 1/(c*x^4 - c*A^4) in log and atan of x/A.
std::optional<Atom> over_scaled_power_sum(AtomArena& arena, const Bindings& b, Symbol x);
// x^2/(c*x^4 + d) with a symbol in d/c, through the same fourth root A of
// d/c (or of -d/c, B): log and atan of x/A over Q(sqrt(2)), or of x/B.
std::optional<Atom> square_over_scaled_quartic(AtomArena& arena, const Bindings& b, Symbol x);
// (a + b*x^2)^n, n = p/2: x*u^n/(2n + 1) + 2*n*a/(2n + 1) times the integral of
// u^(n - 1), from d(x*u^n) = (2n + 1)*u^n - 2*n*a*u^(n - 1); for n <= -5/2
// the same identity read upwards, to the integral of u^(n + 1).
std::optional<Atom> circle_half_power(AtomArena& arena, const Bindings& b, Symbol x);
// 1/(A*cos(x)^2 + B*sin(x)^2) with a = sqrt(A), b = sqrt(B) (|p| for A = p^2):
// (x + atan((b - a)*sin(x)*cos(x)/(a*cos(x)^2 + b*sin(x)^2)))/(a*b), the
// continuous form of atan(b*tan(x)/a)/(a*b).
std::optional<Atom> over_cos2_sin2(AtomArena& arena, const Bindings& b, Symbol x);
// x^n*exp(a*x)*sin(b*x) and *cos(b*x) for n in 3..16 with a symbol in a or
// b: the real and imaginary parts of the integral of x^n*exp((a + i*b)*x),
// over powers of a^2 + b^2.
std::optional<Atom> power_exp_sin(AtomArena& arena, const Bindings& b, Symbol x);
std::optional<Atom> power_exp_cos(AtomArena& arena, const Bindings& b, Symbol x);

namespace pred {
// Every single binding of a, b, c, d, m, n, p is free of x.
bool free_q(const Bindings& b, Symbol x);
// The frequencies a and o are neither equal nor opposite.
bool nonresonant_q(const Bindings& b, std::string_view o);
}  // namespace pred

}  // namespace zelk_calc::integral::rules
