#include "calc/integral/rules.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"

// The table in try order with its conditions, and the builders that read
// their bindings the way the conditions do. Reading it per variable is in
// rules_source.cpp, the stage in rules_stage.cpp, the radicand readers in
// rules_quadratic.cpp.
namespace zelk_calc::integral::rules {

using zelk_rewrite::matcher::MatchValue;

namespace {

const MatchValue* bound(const Bindings& b, std::string_view name) { return b.get(Symbol::intern(name)); }

// The single expression bound to name, if any.
std::optional<Atom> single(const Bindings& b, std::string_view name) {
    const MatchValue* v = bound(b, name);
    if (v == nullptr || !v->is_single()) return std::nullopt;
    return v->atom();
}

// The integer bound to name as a single number.
std::optional<std::int64_t> single_int(const Bindings& b, std::string_view name) {
    std::optional<Atom> a = single(b, name);
    if (!a || !a->is_num()) return std::nullopt;
    return a->num();
}

// Fails only for a single binding to one of the given integers.
bool not_bound_to(const Bindings& b, std::string_view name, std::initializer_list<std::int64_t> values) {
    std::optional<std::int64_t> v = single_int(b, name);
    if (!v) return true;
    for (std::int64_t w : values)
        if (*v == w) return false;
    return true;
}

bool int_in(const Bindings& b, std::string_view name, std::int64_t lo, std::int64_t hi) {
    std::optional<std::int64_t> v = single_int(b, name);
    return v && *v >= lo && *v <= hi;
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// sin^m*cos^n with an odd power of one: u = cos (cos_sub) or u = sin
// turns it into the sum over j <= k of the u^(base + 2*j) terms. The other
// power may be negative (sin(x)^5/cos(x)^2) unless some exponent would be 0
// (a logarithm: cos(x)^3/sin(x)).
struct OddPair {
    std::int64_t k;
    std::int64_t base;
    bool cos_sub;
};

std::optional<OddPair> odd_pair_of(std::int64_t m, std::int64_t n) {
    auto other = [](std::int64_t e) { return (e >= 2 && e <= 9) || (e >= -9 && e <= -1); };
    std::optional<OddPair> p;
    if (m % 2 != 0 && m >= 1 && m <= 9 && other(n)) p = OddPair{(m - 1) / 2, n + 1, true};
    else if (n % 2 != 0 && n >= 1 && n <= 9 && other(m)) p = OddPair{(n - 1) / 2, m + 1, false};
    if (p)
        for (std::int64_t j = 0; j <= p->k; ++j)
            if (p->base + 2 * j == 0) return std::nullopt;
    return p;
}

bool odd_pair(const Bindings& b) {
    std::optional<std::int64_t> m = single_int(b, "m"), n = single_int(b, "n");
    return m && n && odd_pair_of(*m, *n);
}

// The conditions of the table, each starting with free_q.
bool c_free(const Bindings& b, Symbol x) { return pred::free_q(b, x); }
bool c_n1(const Bindings& b, Symbol x) { return c_free(b, x) && not_bound_to(b, "n", {-1}); }
bool c_a0(const Bindings& b, Symbol x) { return c_free(b, x) && not_bound_to(b, "a", {0}); }
// a_ bound to a positive constant: asin(x/a) and asinh(x/a) hold for a > 0
// only; a symbolic a takes the forms in sqrt(a^2) (entries 109 to 112) or
// the later stages' logarithms.
bool c_a_pos(const Bindings& b, Symbol x) {
    if (!c_free(b, x)) return false;
    const std::optional<Atom> a = single(b, "a");
    if (!a) return false;
    const std::optional<double> v = kernel_subst::eval_real(*a, {});
    return v && std::isfinite(*v) && *v > 0;
}
bool c_b0(const Bindings& b, Symbol x) { return c_free(b, x) && not_bound_to(b, "b", {0}); }
bool c_b0_n1(const Bindings& b, Symbol x) { return c_b0(b, x) && not_bound_to(b, "n", {-1}); }
bool c_a0_m0(const Bindings& b, Symbol x) { return c_a0(b, x) && int_in(b, "m", 0, kMax); }
bool c_a0_n0(const Bindings& b, Symbol x) { return c_a0(b, x) && int_in(b, "n", 0, kMax); }
bool c_a0_n2(const Bindings& b, Symbol x) { return c_a0(b, x) && int_in(b, "n", 2, kMax); }
bool c_n3(const Bindings& b, Symbol x) { return c_free(b, x) && int_in(b, "n", 3, 64); }
// The builder reads the binding itself.
bool c_any(const Bindings&, Symbol) { return true; }
// Symbolic a or n only: numeric ones keep the answers the later stages give.
bool c_a_sym_n1(const Bindings& b, Symbol x) {
    const std::optional<Atom> a = single(b, "a");
    return c_a0(b, x) && not_bound_to(b, "n", {-1}) && a && !a->is_num();
}
bool c_n_sym(const Bindings& b, Symbol x) {
    const std::optional<Atom> n = single(b, "n");
    return c_free(b, x) && n && !n->is_num();
}
// a > 0 > b numbers and n one of 5/2, 7/2, ..., 21/2: the asin family
// above 3/2, which no later stage reduces.
bool c_circle_half_power(const Bindings& b, Symbol x) {
    if (!c_free(b, x)) return false;
    const std::optional<Atom> a = single(b, "a"), c = single(b, "b"), n = single(b, "n");
    if (!a || !c || !n || !a->is_num() || !c->is_num() || a->num() <= 0 || c->num() >= 0) return false;
    const std::optional<RatPair> r = rat_of(*n);
    return r && r->second == 2 && r->first % 2 != 0 && r->first >= 5 && r->first <= 21;
}
// a or b a symbol: numbers keep the answers of the earlier stages.
bool c_ab_sym(const Bindings& b, Symbol x) {
    const std::optional<Atom> a = single(b, "a"), c = single(b, "b");
    return c_free(b, x) && a && c && !(a->is_num() && c->is_num());
}
// a symbol in a or b, and a and b apart: numbers keep the partial
// fractions of the rational stage.
bool c_ab_sym_apart(const Bindings& b, Symbol x) {
    const std::optional<Atom> a = single(b, "a"), c = single(b, "b");
    return c_ab_sym(b, x) && !a->same(*c);
}
// n or m a symbol (numbers are merged by the normal form).
bool c_nm_sym(const Bindings& b, Symbol x) {
    const std::optional<Atom> n = single(b, "n"), m = single(b, "m");
    return c_free(b, x) && n && m && !(n->is_num() && m->is_num());
}
// n one of -5/2, -7/2, ..., -21/2 and a symbol in a or b: the numeric
// ones keep the answers the later stages give.
bool c_sym_circle_negative_half(const Bindings& b, Symbol x) {
    const std::optional<Atom> a = single(b, "a"), c = single(b, "b"), n = single(b, "n");
    if (!c_b0(b, x) || !a || !c || !n || (a->is_num() && c->is_num()) || a->is_num(0)) return false;
    const std::optional<RatPair> r = rat_of(*n);
    return r && r->second == 2 && r->first % 2 != 0 && r->first <= -5 && r->first >= -21;
}
// x^n times a root of a + b*x^2 with a symbol in a or b: the numeric ones
// keep the answers the later stages give.
bool c_sym_circle_power(const Bindings& b, Symbol x) {
    const std::optional<Atom> a = single(b, "a"), c = single(b, "b");
    return c_b0(b, x) && int_in(b, "n", 2, 32) && a && c && !(a->is_num() && c->is_num());
}
// a root of a + b*x^2 over x, a symbol in a or b and a != 0
bool c_sym_circle(const Bindings& b, Symbol x) {
    const std::optional<Atom> a = single(b, "a"), c = single(b, "b");
    return c_b0(b, x) && a && c && !(a->is_num() && c->is_num()) && !a->is_num(0);
}
bool c_even_power(const Bindings& b, Symbol x) { return c_free(b, x) && int_in(b, "n", 4, 16) && *single_int(b, "n") % 2 == 0; }
// n > 0 a number or a symbol: x^(n+1)*sign(x) is continuous at 0
bool c_n_pos(const Bindings& b, Symbol x) {
    const std::optional<Atom> n = single(b, "n");
    if (!c_free(b, x) || !n) return false;
    if (const std::optional<RatPair> r = rat_of(*n)) return r->first > 0;
    return !n->is_num();
}
bool c_n_not_m2(const Bindings& b, Symbol x) { return c_free(b, x) && not_bound_to(b, "n", {-2}); }
bool c_a0_n_not_m2(const Bindings& b, Symbol x) { return c_a0(b, x) && not_bound_to(b, "n", {-2}); }
bool c_a0_n1(const Bindings& b, Symbol x) { return c_a0(b, x) && not_bound_to(b, "n", {-1}); }
bool c_a_not_unit(const Bindings& b, Symbol x) { return c_free(b, x) && not_bound_to(b, "a", {-1, 1}); }
bool c_b_not_unit(const Bindings& b, Symbol x) { return c_free(b, x) && not_bound_to(b, "b", {-1, 1}); }
bool c_binomial(const Bindings& b, Symbol x) {
    return c_free(b, x) && int_in(b, "m", 0, 8) && int_in(b, "n", 0, 8) && single(b, "a") && single(b, "b");
}
bool c_m0(const Bindings& b, Symbol x) { return c_free(b, x) && int_in(b, "m", 0, kMax); }
bool c_n0(const Bindings& b, Symbol x) { return c_free(b, x) && int_in(b, "n", 0, kMax); }
bool c_n2(const Bindings& b, Symbol x) { return c_free(b, x) && int_in(b, "n", 2, kMax); }
bool c_n2_m1(const Bindings& b, Symbol x) { return c_n2(b, x) && not_bound_to(b, "m", {-1}); }
bool c_n12_a0(const Bindings& b, Symbol x) { return c_free(b, x) && int_in(b, "n", 0, 12) && not_bound_to(b, "a", {0}); }
bool c_nonres_b(const Bindings& b, Symbol x) { return c_free(b, x) && pred::nonresonant_q(b, "b"); }
bool c_nonres_c(const Bindings& b, Symbol x) { return c_free(b, x) && pred::nonresonant_q(b, "c"); }
bool c_odd_pair(const Bindings& b, Symbol x) { return c_free(b, x) && odd_pair(b); }

// acosh(x/a) holds for x >= a only; log(x + sqrt(x^2 - a^2)) differentiates
// back on both sides (entries 99, 100, 103, 104).
const std::array<RuleSpec, 203> kSpecs = {
    Template{"x^n_", "x^(n_+1)*(n_+1)^-1", c_n1},  // 0
    Template{"(a_+b_*x)^-1", "log(a_+b_*x)*b_^-1", c_b0},  // 1
    Template{"(a_+b_*x)^n_", "(a_+b_*x)^(n_+1)*(b_*(n_+1))^-1", c_b0_n1},  // 2
    Builder{"c___*x^m_*(a_+b_*x)^n_", binomial_integrate, c_binomial},  // 3
    Template{"exp(a_*x+b_)", "exp(a_*x+b_)*a_^-1", c_a0},  // 4
    Template{"x^n_*exp(a_*x)", "x^n_*exp(a_*x)*a_^-1 + (-1)*n_*a_^-1*Integral(x^(n_ - 1)*exp(a_*x), x)", c_n12_a0},  // 5
    Template{"x^n_*exp(a_*x+b_)", "x^n_*exp(a_*x+b_)*a_^-1 + (-1)*n_*a_^-1*Integral(x^(n_ - 1)*exp(a_*x+b_), x)", c_n12_a0},  // 6
    Template{"exp(a_*x)*sin(b_*x)", "exp(a_*x)*(a_*sin(b_*x) + (-1)*b_*cos(b_*x))*((a_^2+b_^2))^-1", c_a0},  // 7
    Template{"exp(a_*x)*cos(b_*x)", "exp(a_*x)*(a_*cos(b_*x) + b_*sin(b_*x))*((a_^2+b_^2))^-1", c_a0},  // 8
    Template{"exp(x)*sin(b_*x)", "exp(x)*(sin(b_*x) + (-1)*b_*cos(b_*x))*((1+b_^2))^-1", c_b0},  // 9
    Template{"exp(x)*cos(b_*x)", "exp(x)*(cos(b_*x) + b_*sin(b_*x))*((1+b_^2))^-1", c_b0},  // 10
    Template{"exp(a_*x)*sin(x)", "exp(a_*x)*(a_*sin(x) + (-1)*cos(x))*((a_^2+1))^-1", c_a0},  // 11
    Template{"exp(a_*x)*cos(x)", "exp(a_*x)*(a_*cos(x) + sin(x))*((a_^2+1))^-1", c_a0},  // 12
    Template{"log(x)^n_", "x*log(x)^n_ + (-1)*n_*Integral(log(x)^(n_ - 1), x)", c_n2},  // 13
    Template{"x^m_*log(x)^n_", "x^(m_+1)*log(x)^n_*(m_+1)^-1 + (-1)*n_*(m_+1)^-1*Integral(x^m_*log(x)^(n_ - 1), x)", c_n2_m1},  // 14
    Template{"x^-1*log(x)^-1", "log(log(x))", c_free},  // 15
    Template{"x*exp(a_*x^2)", "exp(a_*x^2)*(2*a_)^-1", c_a0},  // 16
    Template{"sin(x)^n_", "(-1)*sin(x)^(n_ - 1)*cos(x)*n_^-1 + (n_ - 1)*n_^-1*Integral(sin(x)^(n_ - 2), x)", c_n2},  // 17
    Template{"cos(x)^n_", "cos(x)^(n_ - 1)*sin(x)*n_^-1 + (n_ - 1)*n_^-1*Integral(cos(x)^(n_ - 2), x)", c_n2},  // 18
    Template{"tan(x)^n_", "tan(x)^(n_ - 1)*(n_ - 1)^-1 + (-1)*Integral(tan(x)^(n_ - 2), x)", c_n2},  // 19
    Template{"tan(x)", "(-1)*log(cos(x))", c_free},  // 20
    Template{"cot(x)", "log(sin(x))", c_free},  // 21
    Template{"sec(x)^n_", "sec(x)^(n_ - 2)*tan(x)*(n_ - 1)^-1 + (n_ - 2)*(n_ - 1)^-1*Integral(sec(x)^(n_ - 2), x)", c_n2},  // 22
    Template{"sec(x)", "log(sec(x)+tan(x))", c_free},  // 23
    Template{"csc(x)", "log(tan(x*2^-1))", c_free},  // 24
    Template{"tan(a_*x+b_)", "(-1)*log(cos(a_*x+b_))*a_^-1", c_a0},  // 25
    Template{"cot(a_*x+b_)", "log(sin(a_*x+b_))*a_^-1", c_a0},  // 26
    Template{"sec(a_*x+b_)", "log(sec(a_*x+b_)+tan(a_*x+b_))*a_^-1", c_a0},  // 27
    Template{"csc(a_*x+b_)", "log(tan((a_*x+b_)*2^-1))*a_^-1", c_a0},  // 28
    Template{"sin(a_*x+b_)^n_", "(-1)*sin(a_*x+b_)^(n_ - 1)*cos(a_*x+b_)*(n_*a_)^-1 + (n_ - 1)*(n_)^-1*Integral(sin(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 29
    Template{"cos(a_*x+b_)^n_", "cos(a_*x+b_)^(n_ - 1)*sin(a_*x+b_)*(n_*a_)^-1 + (n_ - 1)*(n_)^-1*Integral(cos(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 30
    Template{"tan(a_*x+b_)^n_", "tan(a_*x+b_)^(n_ - 1)*((n_ - 1)*a_)^-1 + (-1)*Integral(tan(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 31
    Template{"cot(a_*x+b_)^n_", "(-1)*cot(a_*x+b_)^(n_ - 1)*((n_ - 1)*a_)^-1 + (-1)*Integral(cot(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 32
    Template{"sec(a_*x+b_)^n_", "sec(a_*x+b_)^(n_ - 2)*tan(a_*x+b_)*((n_ - 1)*a_)^-1 + (n_ - 2)*(n_ - 1)^-1*Integral(sec(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 33
    Template{"csc(a_*x+b_)^n_", "(-1)*csc(a_*x+b_)^(n_ - 2)*cot(a_*x+b_)*((n_ - 1)*a_)^-1 + (n_ - 2)*(n_ - 1)^-1*Integral(csc(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 34
    Template{"sin(a_*x+b_)*sin(c_*x+d_)", "sin((a_+(-1)*c_)*x+(b_+(-1)*d_))*((a_+(-1)*c_)*2)^-1 + (-1)*sin((a_+c_)*x+(b_+d_))*((a_+c_)*2)^-1", c_nonres_c},  // 35
    Template{"cos(a_*x+b_)*cos(c_*x+d_)", "sin((a_+(-1)*c_)*x+(b_+(-1)*d_))*((a_+(-1)*c_)*2)^-1 + sin((a_+c_)*x+(b_+d_))*((a_+c_)*2)^-1", c_nonres_c},  // 36
    Template{"sin(a_*x+b_)*cos(a_*x+b_)", "(-1)*cos(a_*x+b_)^2*((2*a_)^-1)", c_a0},  // 37
    Template{"sin(a_*x+b_)*cos(c_*x+d_)", "(-1)*cos((a_+c_)*x+(b_+d_))*((a_+c_)*2)^-1 + (-1)*cos((a_+(-1)*c_)*x+(b_+(-1)*d_))*((a_+(-1)*c_)*2)^-1", c_nonres_c},  // 38
    Template{"cot(x)^n_", "(-1)*cot(x)^(n_ - 1)*(n_ - 1)^-1 + (-1)*Integral(cot(x)^(n_ - 2), x)", c_n2},  // 39
    Template{"csc(x)^n_", "(-1)*csc(x)^(n_ - 2)*cot(x)*(n_ - 1)^-1 + (n_ - 2)*(n_ - 1)^-1*Integral(csc(x)^(n_ - 2), x)", c_n2},  // 40
    Template{"sin(a_*x)*sin(b_*x)", "sin((a_+(-1)*b_)*x)*((a_+(-1)*b_)*2)^-1 + (-1)*sin((a_+b_)*x)*((a_+b_)*2)^-1", c_nonres_b},  // 41
    Template{"cos(a_*x)*cos(b_*x)", "sin((a_+(-1)*b_)*x)*((a_+(-1)*b_)*2)^-1 + sin((a_+b_)*x)*((a_+b_)*2)^-1", c_nonres_b},  // 42
    Template{"sin(a_*x)*cos(b_*x)", "(-1)*cos((a_+b_)*x)*((a_+b_)*2)^-1 + (-1)*cos((a_+(-1)*b_)*x)*((a_+(-1)*b_)*2)^-1", c_nonres_b},  // 43
    Template{"sin(x)*sin(b_*x)", "sin((1+(-1)*b_)*x)*((1+(-1)*b_)*2)^-1 + (-1)*sin((1+b_)*x)*((1+b_)*2)^-1", c_b_not_unit},  // 44
    Template{"sin(a_*x)*sin(x)", "sin((a_+(-1)*1)*x)*((a_+(-1)*1)*2)^-1 + (-1)*sin((a_+1)*x)*((a_+1)*2)^-1", c_a_not_unit},  // 45
    Template{"cos(x)*cos(b_*x)", "sin((1+(-1)*b_)*x)*((1+(-1)*b_)*2)^-1 + sin((1+b_)*x)*((1+b_)*2)^-1", c_b_not_unit},  // 46
    Template{"cos(a_*x)*cos(x)", "sin((a_+(-1)*1)*x)*((a_+(-1)*1)*2)^-1 + sin((a_+1)*x)*((a_+1)*2)^-1", c_a_not_unit},  // 47
    Template{"sin(x)*cos(b_*x)", "(-1)*cos((1+b_)*x)*((1+b_)*2)^-1 + (-1)*cos((1+(-1)*b_)*x)*((1+(-1)*b_)*2)^-1", c_b_not_unit},  // 48
    Template{"sin(a_*x)*cos(x)", "(-1)*cos((a_+1)*x)*((a_+1)*2)^-1 + (-1)*cos((a_+(-1)*1)*x)*((a_+(-1)*1)*2)^-1", c_a_not_unit},  // 49
    Template{"sin(x)*cos(x)^n_", "(-1)*cos(x)^(n_+1)*(n_+1)^-1", c_n0},  // 50
    Template{"sin(x)^m_*cos(x)", "sin(x)^(m_+1)*(m_+1)^-1", c_m0},  // 51
    Builder{"sin(x)^m_*cos(x)^n_", trig_odd_power, c_odd_pair},  // 52
    Template{"sin(a_*x+b_)*cos(a_*x+b_)^n_", "(-1)*cos(a_*x+b_)^(n_ + 1)*((n_ + 1)*a_)^-1", c_a0_n0},  // 53
    Template{"sin(a_*x+b_)^m_*cos(a_*x+b_)", "sin(a_*x+b_)^(m_ + 1)*((m_ + 1)*a_)^-1", c_a0_m0},  // 54
    Builder{"sin(a_*x+b_)^m_*cos(a_*x+b_)^n_", trig_odd_power_linear, c_odd_pair},  // 55
    Template{"sinh(x)^n_", "sinh(x)^(n_ - 1)*cosh(x)*n_^-1 + (-1)*(n_ - 1)*n_^-1*Integral(sinh(x)^(n_ - 2), x)", c_n2},  // 56
    Template{"cosh(x)^n_", "cosh(x)^(n_ - 1)*sinh(x)*n_^-1 + (n_ - 1)*n_^-1*Integral(cosh(x)^(n_ - 2), x)", c_n2},  // 57
    Template{"tanh(x)^n_", "(-1)*tanh(x)^(n_ - 1)*(n_ - 1)^-1 + Integral(tanh(x)^(n_ - 2), x)", c_n2},  // 58
    Template{"coth(x)^n_", "(-1)*coth(x)^(n_ - 1)*(n_ - 1)^-1 + Integral(coth(x)^(n_ - 2), x)", c_n2},  // 59
    Template{"sech(x)^n_", "sech(x)^(n_ - 2)*tanh(x)*(n_ - 1)^-1 + (n_ - 2)*(n_ - 1)^-1*Integral(sech(x)^(n_ - 2), x)", c_n2},  // 60
    Template{"csch(x)^n_", "(-1)*csch(x)^(n_ - 2)*coth(x)*(n_ - 1)^-1 + (-1)*(n_ - 2)*(n_ - 1)^-1*Integral(csch(x)^(n_ - 2), x)", c_n2},  // 61
    Template{"sinh(x)", "cosh(x)", c_free},  // 62
    Template{"cosh(x)", "sinh(x)", c_free},  // 63
    Template{"tanh(x)", "log(cosh(x))", c_free},  // 64
    Template{"coth(x)", "log(sinh(x))", c_free},  // 65
    Template{"sech(x)", "atan(sinh(x))", c_free},  // 66
    Template{"csch(x)", "log(tanh(x*2^-1))", c_free},  // 67
    Template{"sinh(a_*x+b_)^n_", "sinh(a_*x+b_)^(n_ - 1)*cosh(a_*x+b_)*(n_*a_)^-1 + (-1)*(n_ - 1)*(n_)^-1*Integral(sinh(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 68
    Template{"cosh(a_*x+b_)^n_", "cosh(a_*x+b_)^(n_ - 1)*sinh(a_*x+b_)*(n_*a_)^-1 + (n_ - 1)*(n_)^-1*Integral(cosh(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 69
    Template{"tanh(a_*x+b_)^n_", "(-1)*tanh(a_*x+b_)^(n_ - 1)*((n_ - 1)*a_)^-1 + Integral(tanh(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 70
    Template{"coth(a_*x+b_)^n_", "(-1)*coth(a_*x+b_)^(n_ - 1)*((n_ - 1)*a_)^-1 + Integral(coth(a_*x+b_)^(n_ - 2), x)", c_a0_n2},  // 71
    Template{"sinh(a_*x+b_)", "cosh(a_*x+b_)*a_^-1", c_a0},  // 72
    Template{"cosh(a_*x+b_)", "sinh(a_*x+b_)*a_^-1", c_a0},  // 73
    Template{"tanh(a_*x+b_)", "log(cosh(a_*x+b_))*a_^-1", c_a0},  // 74
    Template{"coth(a_*x+b_)", "log(sinh(a_*x+b_))*a_^-1", c_a0},  // 75
    Template{"asin(x)", "x*asin(x) + sqrt(1-x^2)", c_free},  // 76
    Template{"acos(x)", "x*acos(x) + (-1)*sqrt(1-x^2)", c_free},  // 77
    Template{"atan(x)", "x*atan(x) + (-1)*log(x^2+1)*2^-1", c_free},  // 78
    Template{"asinh(x)", "x*asinh(x) + (-1)*sqrt(x^2+1)", c_free},  // 79
    Template{"acosh(x)", "x*acosh(x) + (-1)*sqrt(x^2 - 1)", c_free},  // 80
    Template{"atanh(x)", "x*atanh(x) + log(1-x^2)*2^-1", c_free},  // 81
    Template{"x*asin(x)", "x^2*asin(x)*2^-1 + (-1)*asin(x)*4^-1 + x*(1-x^2)^(2^-1)*4^-1", c_free},  // 82
    Template{"x*atan(x)", "x^2*atan(x)*2^-1 + (-1)*x*2^-1 + atan(x)*2^-1", c_free},  // 83
    Template{"(a_^2+x^2)^-1", "atan(x*a_^-1)*a_^-1", c_a0},  // 84
    Template{"(a_^2+(-1)*x^2)^-1", "atanh(x*a_^-1)*a_^-1", c_a0},  // 85
    Template{"x*(a_+b_*x^2)^-1", "log(a_+b_*x^2)*(2*b_)^-1", c_b0},  // 86
    Template{"sqrt(a_+b_*x)", "2*(a_+b_*x)^(3*2^-1)*(3*b_)^-1", c_b0},  // 87
    Template{"(a_+b_*x)^(2^-1)", "2*(a_+b_*x)^(3*2^-1)*(3*b_)^-1", c_b0},  // 88
    Template{"sqrt(a_+b_*x)^-1", "2*sqrt(a_+b_*x)*b_^-1", c_b0},  // 89
    Template{"(a_+b_*x)^(-2^-1)", "2*(a_+b_*x)^(2^-1)*b_^-1", c_b0},  // 90
    Builder{"x*sqrt(a_+b_*x)^-1", x_over_sqrt_linear, c_b0},  // 91
    Builder{"x*(a_+b_*x)^(-2^-1)", x_over_sqrt_linear, c_b0},  // 92
    Template{"sqrt(a_^2+(-1)*x^2)", "x*sqrt(a_^2+(-1)*x^2)*2^-1 + a_^2*asin(x*a_^-1)*2^-1", c_a_pos},  // 93
    Template{"(a_^2+(-1)*x^2)^(2^-1)", "x*(a_^2+(-1)*x^2)^(2^-1)*2^-1 + a_^2*asin(x*a_^-1)*2^-1", c_a_pos},  // 94
    Template{"(a_^2+(-1)*x^2)^(-2^-1)", "asin(x*a_^-1)", c_a_pos},  // 95
    Template{"sqrt(a_^2+(-1)*x^2)^-1", "asin(x*a_^-1)", c_a_pos},  // 96
    Template{"(x^2+a_^2)^(-2^-1)", "asinh(x*a_^-1)", c_a_pos},  // 97
    Template{"sqrt(x^2+a_^2)^-1", "asinh(x*a_^-1)", c_a_pos},  // 98
    Template{"(x^2+(-1)*a_^2)^(-2^-1)", "log(x+(x^2+(-1)*a_^2)^(2^-1))", c_a0},  // 99
    Template{"sqrt(x^2+(-1)*a_^2)^-1", "log(x+sqrt(x^2+(-1)*a_^2))", c_a0},  // 100
    Template{"sqrt(x^2+a_^2)", "x*sqrt(x^2+a_^2)*2^-1 + a_^2*asinh(x*a_^-1)*2^-1", c_a_pos},  // 101
    Template{"(x^2+a_^2)^(2^-1)", "x*(x^2+a_^2)^(2^-1)*2^-1 + a_^2*asinh(x*a_^-1)*2^-1", c_a_pos},  // 102
    Template{"sqrt(x^2+(-1)*a_^2)", "x*sqrt(x^2+(-1)*a_^2)*2^-1 + (-1)*a_^2*log(x+sqrt(x^2+(-1)*a_^2))*2^-1", c_a0},  // 103
    Template{"(x^2+(-1)*a_^2)^(2^-1)", "x*(x^2+(-1)*a_^2)^(2^-1)*2^-1 + (-1)*a_^2*log(x+(x^2+(-1)*a_^2)^(2^-1))*2^-1", c_a0},  // 104
    Template{"x*sin(x^2)", "(-1)*cos(x^2)*2^-1", c_free},  // 105
    Template{"x*cos(x^2)", "sin(x^2)*2^-1", c_free},  // 106
    Template{"x*sinh(x^2)", "cosh(x^2)*2^-1", c_free},  // 107
    Template{"x*cosh(x^2)", "sinh(x^2)*2^-1", c_free},  // 108
    Template{"sqrt(a_^2+(-1)*x^2)", "x*sqrt(a_^2+(-1)*x^2)*2^-1 + a_^2*asin(x*(a_^2)^(-2^-1))*2^-1", c_a0},  // 109
    Template{"(a_^2+(-1)*x^2)^(2^-1)", "x*(a_^2+(-1)*x^2)^(2^-1)*2^-1 + a_^2*asin(x*(a_^2)^(-2^-1))*2^-1", c_a0},  // 110
    Template{"(a_^2+(-1)*x^2)^(-2^-1)", "asin(x*(a_^2)^(-2^-1))", c_a0},  // 111
    Template{"sqrt(a_^2+(-1)*x^2)^-1", "asin(x*(a_^2)^(-2^-1))", c_a0},  // 112
    // |u| = u*sign(u): the forms u*|u|/2 hold on both sides of u = 0.
    Template{"abs(x)", "x*abs(x)*2^-1", c_free},  // 113
    Template{"x*abs(x)", "x^2*abs(x)*3^-1", c_free},  // 114
    Template{"x^n_*abs(x)", "x^(n_+1)*abs(x)*(n_+2)^-1", c_n_not_m2},  // 115
    Template{"abs(a_*x+b_)", "(a_*x+b_)*abs(a_*x+b_)*(2*a_)^-1", c_a0},  // 116
    Builder{"sqrt(a_)", sqrt_half_angle, c_any},  // 117
    Builder{"a_^(2^-1)", sqrt_half_angle, c_any},  // 118
    // Symbolic frequencies: the hyperbolic stage reads numeric ones first.
    Template{"exp(a_*x)*sinh(b_*x)", "exp(a_*x)*(a_*sinh(b_*x) + (-1)*b_*cosh(b_*x))*((a_^2+(-1)*b_^2))^-1", c_nonres_b},  // 119
    Template{"exp(a_*x)*cosh(b_*x)", "exp(a_*x)*(a_*cosh(b_*x) + (-1)*b_*sinh(b_*x))*((a_^2+(-1)*b_^2))^-1", c_nonres_b},  // 120
    Template{"sinh(a_*x)*sinh(b_*x)", "sinh((a_+b_)*x)*((a_+b_)*2)^-1 + (-1)*sinh((a_+(-1)*b_)*x)*((a_+(-1)*b_)*2)^-1", c_nonres_b},  // 121
    Template{"cosh(a_*x)*cosh(b_*x)", "sinh((a_+b_)*x)*((a_+b_)*2)^-1 + sinh((a_+(-1)*b_)*x)*((a_+(-1)*b_)*2)^-1", c_nonres_b},  // 122
    Template{"sinh(a_*x)*cosh(b_*x)", "cosh((a_+b_)*x)*((a_+b_)*2)^-1 + cosh((a_+(-1)*b_)*x)*((a_+(-1)*b_)*2)^-1", c_nonres_b},  // 123
    Template{"x^2*sqrt(a_^2+(-1)*x^2)^-1", "(-1)*x*sqrt(a_^2+(-1)*x^2)*2^-1 + a_^2*asin(x*(a_^2)^(-2^-1))*2^-1", c_a0},  // 124
    Template{"x^2*(a_^2+(-1)*x^2)^(-2^-1)", "(-1)*x*(a_^2+(-1)*x^2)^(2^-1)*2^-1 + a_^2*asin(x*(a_^2)^(-2^-1))*2^-1", c_a0},  // 125
    // x^4 - a^4 = (x^2 - a^2)(x^2 + a^2); x^4 + a^4 splits over Q(sqrt(2)) for every a.
    Template{"(x^4+(-1)*a_^4)^-1", "log((x+(-1)*a_)*(x+a_)^-1)*(4*a_^3)^-1 + (-1)*atan(x*a_^-1)*(2*a_^3)^-1", c_a0},  // 126
    Template{"(x^4+a_^4)^-1", "log((x^2+2^(2^-1)*a_*x+a_^2)*(x^2+(-1)*2^(2^-1)*a_*x+a_^2)^-1)*(4*2^(2^-1)*a_^3)^-1 + (atan(2^(2^-1)*x*a_^-1+1) + atan(2^(2^-1)*x*a_^-1+(-1)))*(2*2^(2^-1)*a_^3)^-1", c_a0},  // 127
    // By parts, the rest being 1/log(x) = Ei(log(x))'.
    Template{"log(log(x))", "x*log(log(x)) + (-1)*Ei(log(x))", c_free},  // 128
    Builder{"(x^n_+1)^-1", over_power_plus_one, c_even_power},  // 129
    Template{"(a_*x)^n_", "(a_*x)^(n_+1)*(a_*(n_+1))^-1", c_a_sym_n1},  // 130
    // x*log(x^n) - n*x: right for every branch of log(x^n).
    Template{"log(x^n_)", "x*log(x^n_) + (-1)*n_*x", c_n_sym},  // 131
    Builder{"(a_+b_*x^2)^n_", circle_half_power, c_circle_half_power},  // 132
    // |u| for any slope: u/|u| is constant on each side of u = 0.
    Template{"abs(a_*x)", "x*abs(a_*x)*2^-1", c_a0},  // 133
    Template{"x*abs(a_*x)", "x^2*abs(a_*x)*3^-1", c_a0},  // 134
    Template{"x^n_*abs(a_*x)", "x^(n_+1)*abs(a_*x)*(n_+2)^-1", c_a0_n_not_m2},  // 135
    Template{"abs(a_*x+b_)^-1", "(a_*x+b_)*abs(a_*x+b_)^-1*log(abs(a_*x+b_))*a_^-1", c_a0},  // 136
    Template{"abs(a_*x)^-1", "x*abs(a_*x)^-1*log(abs(x))", c_a0},  // 137
    Template{"abs(a_*x+b_)^n_", "(a_*x+b_)*abs(a_*x+b_)^n_*(a_*(n_+1))^-1", c_a0_n1},  // 138
    Template{"abs(a_*x)^n_", "x*abs(a_*x)^n_*(n_+1)^-1", c_a0_n1},  // 139
    Builder{"(c_*x^n_+d_)^-1", over_scaled_power_sum, c_free},  // 140
    // x = (u - b)/a: u^2*|u|/3 - b*u*|u|/2 over a^2.
    Template{"x*abs(a_*x+b_)", "(a_*x+b_)*abs(a_*x+b_)*((a_*x+b_)*3^-1 + (-1)*b_*2^-1)*a_^-2", c_a0},  // 141
    // -cot(u)*|sin(u)| falls by 2 at every multiple of pi, where
    // 2*(u + atan(cot(u)))/pi rises by 2: the sum is continuous.
    Template{"abs(sin(x))", "2*(x + atan(cot(x)))*pi^-1 + (-1)*cot(x)*abs(sin(x))", c_free},  // 142
    Template{"abs(sin(a_*x+b_))", "(2*(a_*x+b_ + atan(cot(a_*x+b_)))*pi^-1 + (-1)*cot(a_*x+b_)*abs(sin(a_*x+b_)))*a_^-1", c_a0},  // 143
    Template{"abs(cos(x))", "2*(x + (-1)*atan(tan(x)))*pi^-1 + tan(x)*abs(cos(x))", c_free},  // 144
    Template{"abs(cos(a_*x+b_))", "(2*(a_*x+b_ + (-1)*atan(tan(a_*x+b_)))*pi^-1 + tan(a_*x+b_)*abs(cos(a_*x+b_)))*a_^-1", c_a0},  // 145
    Builder{"(a_*cos(x)^2+b_*sin(x)^2)^-1", over_cos2_sin2, c_free},  // 146
    // By parts twice: the sqrt(1 - x^2) of the first step differentiates back.
    Template{"asin(x)^n_", "x*asin(x)^n_ + n_*sqrt(1-x^2)*asin(x)^(n_ - 1) + (-1)*n_*(n_ - 1)*Integral(asin(x)^(n_ - 2), x)", c_n3},  // 147
    Template{"acos(x)^n_", "x*acos(x)^n_ + (-1)*n_*sqrt(1-x^2)*acos(x)^(n_ - 1) + (-1)*n_*(n_ - 1)*Integral(acos(x)^(n_ - 2), x)", c_n3},  // 148
    Builder{"x^n_*exp(a_*x)*sin(b_*x)", power_exp_sin, c_free},  // 149
    Builder{"x^n_*exp(a_*x)*cos(b_*x)", power_exp_cos, c_free},  // 150
    Builder{"x^2*(c_*x^n_+d_)^-1", square_over_scaled_quartic, c_free},  // 151
    // d(x^(n-1)*u^(3/2)) = (n-1)*a*x^(n-2)*sqrt(u) + (n+2)*b*x^n*sqrt(u), u = a + b*x^2
    Template{"x^n_*sqrt(a_+b_*x^2)", "x^(n_+(-1))*(a_+b_*x^2)^(3*2^-1)*((n_+2)*b_)^-1 + (-1)*(n_+(-1))*a_*((n_+2)*b_)^-1*Integral(x^(n_+(-2))*sqrt(a_+b_*x^2), x)", c_sym_circle_power},  // 152
    // sign(sin(x))*(sin(x) - x*cos(x)) falls by 2*k*pi at x = k*pi, where
    // (x + atan(cot(x)))^2/pi = pi*n*(n + 1) + pi/4, n = floor(x/pi), rises by as much.
    Template{"x*abs(sin(x))", "abs(sin(x)) + (-1)*x*cot(x)*abs(sin(x)) + (x + atan(cot(x)))^2*pi^-1", c_free},  // 153
    // the same in u = a*x + b, x = (u - b)/a, less b times the integral of |sin(u)|
    Template{"x*abs(sin(a_*x+b_))", "(abs(sin(a_*x+b_)) + (-1)*(a_*x+b_)*cot(a_*x+b_)*abs(sin(a_*x+b_)) + (a_*x+b_ + atan(cot(a_*x+b_)))^2*pi^-1 + (-1)*b_*(2*(a_*x+b_ + atan(cot(a_*x+b_)))*pi^-1 + (-1)*cot(a_*x+b_)*abs(sin(a_*x+b_))))*a_^-2", c_a0},  // 154
    // sign(sin(x))*(cos(x)^3/3 - cos(x)) falls by 4/3 at every multiple of pi
    Template{"abs(sin(x))^3", "cot(x)*abs(sin(x))*(cos(x)^2*3^-1 + (-1)) + 4*(x + atan(cot(x)))*(3*pi)^-1", c_free},  // 155
    Template{"abs(sin(a_*x+b_))^3", "(cot(a_*x+b_)*abs(sin(a_*x+b_))*(cos(a_*x+b_)^2*3^-1 + (-1)) + 4*(a_*x+b_ + atan(cot(a_*x+b_)))*(3*pi)^-1)*a_^-1", c_a0},  // 156
    // sign(cos(x))*(sin(x) - sin(x)^3/3) falls by 4/3 at every odd multiple of pi/2
    Template{"abs(cos(x))^3", "tan(x)*abs(cos(x))*(1 + (-1)*sin(x)^2*3^-1) + 4*(x + (-1)*atan(tan(x)))*(3*pi)^-1", c_free},  // 157
    Template{"abs(cos(a_*x+b_))^3", "(tan(a_*x+b_)*abs(cos(a_*x+b_))*(1 + (-1)*sin(a_*x+b_)^2*3^-1) + 4*(a_*x+b_ + (-1)*atan(tan(a_*x+b_)))*(3*pi)^-1)*a_^-1", c_a0},  // 158
    // d(x^(n-1)*sqrt(u)) = (n-1)*a*x^(n-2)/sqrt(u) + n*b*x^n/sqrt(u)
    Template{"x^n_*sqrt(a_+b_*x^2)^-1", "x^(n_+(-1))*sqrt(a_+b_*x^2)*(n_*b_)^-1 + (-1)*(n_+(-1))*a_*(n_*b_)^-1*Integral(x^(n_+(-2))*sqrt(a_+b_*x^2)^-1, x)", c_sym_circle_power},  // 159
    Builder{"(a_+b_*x^2)^n_", circle_half_power, c_sym_circle_negative_half},  // 160
    // the normal form keeps x^n*x^(1/2) apart: one power, on every branch
    Template{"x^n_*sqrt(x)", "x^(n_+3*2^-1)*(n_+3*2^-1)^-1", c_n_sym},  // 161
    Template{"x^n_*x^m_", "x^(n_+m_+1)*(n_+m_+1)^-1", c_nm_sym},  // 162
    // d log(a*cos(x) + b*sin(x)) = (b - a*tan(x))/(a + b*tan(x))
    Template{"(a_+b_*tan(x))^-1", "(a_*x + b_*log(a_*cos(x) + b_*sin(x)))*(a_^2+b_^2)^-1", c_ab_sym},  // 163
    // 1/((x^2 + a)*(x^2 + b)) = (1/(x^2 + a) - 1/(x^2 + b))/(b - a); x^2
    // and x^4 over it the same with -a, -b and a^2, b^2 over the terms
    Template{"((a_+x^2)*(b_+x^2))^-1", "(b_+(-1)*a_)^-1*(Integral((a_+x^2)^-1, x) + (-1)*Integral((b_+x^2)^-1, x))", c_ab_sym_apart},  // 164
    Template{"x^2*((a_+x^2)*(b_+x^2))^-1", "(b_+(-1)*a_)^-1*(b_*Integral((b_+x^2)^-1, x) + (-1)*a_*Integral((a_+x^2)^-1, x))", c_ab_sym_apart},  // 165
    Template{"x^4*((a_+x^2)*(b_+x^2))^-1", "x + (b_+(-1)*a_)^-1*(a_^2*Integral((a_+x^2)^-1, x) + (-1)*b_^2*Integral((b_+x^2)^-1, x))", c_ab_sym_apart},  // 166
    // sin(x) and cos(x) as c*D + d*D' over D = a*sin(x) + b*cos(x)
    Template{"sin(x)*(a_*sin(x)+b_*cos(x))^-1", "(a_*x + (-1)*b_*log(a_*sin(x) + b_*cos(x)))*(a_^2+b_^2)^-1", c_ab_sym},  // 167
    Template{"cos(x)*(a_*sin(x)+b_*cos(x))^-1", "(b_*x + a_*log(a_*sin(x) + b_*cos(x)))*(a_^2+b_^2)^-1", c_ab_sym},  // 168
    Template{"tan(x)*(a_+b_*tan(x))^-1", "(b_*x + (-1)*a_*log(a_*cos(x) + b_*sin(x)))*(a_^2+b_^2)^-1", c_ab_sym},  // 169
    // cot(x) = cos(x)/sin(x): the same over D = a*sin(x) + b*cos(x)
    Template{"(a_+b_*cot(x))^-1", "(a_*x + (-1)*b_*log(a_*sin(x) + b_*cos(x)))*(a_^2+b_^2)^-1", c_ab_sym},  // 170
    Template{"cot(x)*(a_+b_*cot(x))^-1", "(b_*x + a_*log(a_*sin(x) + b_*cos(x)))*(a_^2+b_^2)^-1", c_ab_sym},  // 171
    // Entries 7 and 8 with shifted arguments (exp(a*x)*sin(b*x + c)); a
    // shift pattern does not match a product without one, so each side
    // shifted alone has its own entry.
    Template{"exp(a_*x+c_)*sin(b_*x+d_)", "exp(a_*x+c_)*(a_*sin(b_*x+d_) + (-1)*b_*cos(b_*x+d_))*((a_^2+b_^2))^-1", c_a0},  // 172
    Template{"exp(a_*x+c_)*cos(b_*x+d_)", "exp(a_*x+c_)*(a_*cos(b_*x+d_) + b_*sin(b_*x+d_))*((a_^2+b_^2))^-1", c_a0},  // 173
    Template{"exp(a_*x)*sin(b_*x+d_)", "exp(a_*x)*(a_*sin(b_*x+d_) + (-1)*b_*cos(b_*x+d_))*((a_^2+b_^2))^-1", c_a0},  // 174
    Template{"exp(a_*x)*cos(b_*x+d_)", "exp(a_*x)*(a_*cos(b_*x+d_) + b_*sin(b_*x+d_))*((a_^2+b_^2))^-1", c_a0},  // 175
    Template{"exp(a_*x+c_)*sin(b_*x)", "exp(a_*x+c_)*(a_*sin(b_*x) + (-1)*b_*cos(b_*x))*((a_^2+b_^2))^-1", c_a0},  // 176
    Template{"exp(a_*x+c_)*cos(b_*x)", "exp(a_*x+c_)*(a_*cos(b_*x) + b_*sin(b_*x))*((a_^2+b_^2))^-1", c_a0},  // 177
    // The sawtooth atan(tan(u)) steps by -pi where its square does not: the
    // square over 2 is continuous (u*atan(tan(u)) - u^2/2 steps by u*pi).
    // Integrals of the staircases of the half-angle rows meet it.
    Template{"atan(tan(x))", "atan(tan(x))^2*2^-1", c_free},  // 178
    Template{"atan(tan(a_*x+b_))", "atan(tan(a_*x+b_))^2*(2*a_)^-1", c_a0},  // 179
    Template{"atan(cot(x))", "(-1)*atan(cot(x))^2*2^-1", c_free},  // 180
    Template{"atan(cot(a_*x+b_))", "(-1)*atan(cot(a_*x+b_))^2*(2*a_)^-1", c_a0},  // 181
    Template{"atan(tan(a_*x))", "atan(tan(a_*x))^2*(2*a_)^-1", c_a0},  // 182
    Template{"atan(cot(a_*x))", "(-1)*atan(cot(a_*x))^2*(2*a_)^-1", c_a0},  // 183
    // |cos(u)|*sin(u) and |sin(u)|*cos(u): the square of the trig factor, signed
    Template{"abs(cos(x))*sin(x)", "(-1)*cos(x)*abs(cos(x))*2^-1", c_free},  // 184
    Template{"abs(cos(a_*x+b_))*sin(a_*x+b_)", "(-1)*cos(a_*x+b_)*abs(cos(a_*x+b_))*(2*a_)^-1", c_a0},  // 185
    Template{"abs(sin(x))*cos(x)", "sin(x)*abs(sin(x))*2^-1", c_free},  // 186
    Template{"abs(sin(a_*x+b_))*cos(a_*x+b_)", "sin(a_*x+b_)*abs(sin(a_*x+b_))*(2*a_)^-1", c_a0},  // 187
    // sign(sin(x))*(x - sin(x)*cos(x))/2 steps by x at every multiple of pi;
    // -atan(cot(x)) in place of x is flat there up to the sign's own step
    Template{"abs(sin(x))*sin(x)", "(-1)*(atan(cot(x))*sin(x)^-1 + cos(x))*abs(sin(x))*2^-1", c_free},  // 188
    Template{"abs(sin(a_*x+b_))*sin(a_*x+b_)", "(-1)*(atan(cot(a_*x+b_))*sin(a_*x+b_)^-1 + cos(a_*x+b_))*abs(sin(a_*x+b_))*(2*a_)^-1", c_a0},  // 189
    Template{"abs(cos(x))*cos(x)", "(atan(tan(x))*cos(x)^-1 + sin(x))*abs(cos(x))*2^-1", c_free},  // 190
    Template{"abs(cos(a_*x+b_))*cos(a_*x+b_)", "(atan(tan(a_*x+b_))*cos(a_*x+b_)^-1 + sin(a_*x+b_))*abs(cos(a_*x+b_))*(2*a_)^-1", c_a0},  // 191
    // entry 153 shifted by pi/2: x*tan(x)*|cos(x)| falls by pi at each odd
    // multiple of pi/2, where (x - atan(tan(x)))^2/pi rises by as much
    Template{"x*abs(cos(x))", "abs(cos(x)) + x*tan(x)*abs(cos(x)) + (x + (-1)*atan(tan(x)))^2*pi^-1", c_free},  // 192
    Template{"x*abs(cos(a_*x+b_))", "(abs(cos(a_*x+b_)) + (a_*x+b_)*tan(a_*x+b_)*abs(cos(a_*x+b_)) + (a_*x+b_ + (-1)*atan(tan(a_*x+b_)))^2*pi^-1 + (-1)*b_*(2*(a_*x+b_ + (-1)*atan(tan(a_*x+b_)))*pi^-1 + tan(a_*x+b_)*abs(cos(a_*x+b_))))*a_^-2", c_a0},  // 193
    // sqrt(u)/x = (a + b*x^2)/(x*sqrt(u)): d sqrt(u) plus a/(x*sqrt(u))
    Template{"x^-1*sqrt(a_+b_*x^2)", "sqrt(a_+b_*x^2) + a_*Integral(x^-1*sqrt(a_+b_*x^2)^-1, x)", c_sym_circle},  // 194
    // t = tan(x): 1/((1 + t^2)*(a + b*t^2)) apart, one root r = sqrt(b/a)
    // on both sides; the entry adds the staircase
    Template{"(a_+b_*tan(x)^2)^-1", "(a_+(-1)*b_)^-1*(x + (-1)*(b_*a_^-1)^(2^-1)*atan(tan(x)*(b_*a_^-1)^(2^-1)))", c_ab_sym_apart},  // 195
    // sign(u) is flat off its zero, where these primitives are continuous
    Template{"sign(x)", "abs(x)", c_free},  // 196
    Template{"sign(a_*x+b_)", "abs(a_*x+b_)*a_^-1", c_a0},  // 197
    Template{"x^n_*sign(x)", "x^(n_+1)*sign(x)*(n_+1)^-1", c_n_pos},  // 198
    // without a shift (cosh(2*x) read through exp otherwise)
    Template{"sinh(a_*x)", "cosh(a_*x)*a_^-1", c_a0},  // 199
    Template{"cosh(a_*x)", "sinh(a_*x)*a_^-1", c_a0},  // 200
    Template{"sinh(a_*x)^n_", "sinh(a_*x)^(n_ - 1)*cosh(a_*x)*(n_*a_)^-1 + (-1)*(n_ - 1)*(n_)^-1*Integral(sinh(a_*x)^(n_ - 2), x)", c_a0_n2},  // 201
    Template{"cosh(a_*x)^n_", "cosh(a_*x)^(n_ - 1)*sinh(a_*x)*(n_*a_)^-1 + (n_ - 1)*(n_)^-1*Integral(cosh(a_*x)^(n_ - 2), x)", c_a0_n2},  // 202
};

// C(k, j) by the multiplicative formula, dividing exactly at each step.
std::int64_t binomial(std::int64_t k, std::int64_t j) {
    std::int64_t c = 1;
    for (std::int64_t i = 1; i <= j; ++i) c = c * (k - j + i) / i;
    return c;
}

// sin(arg)^m*cos(arg)^n for an odd m or n, each term times `factor` when set.
std::optional<Atom> odd_power_terms(AtomArena& arena, std::int64_t m, std::int64_t n, Atom arg,
                                    std::optional<Atom> factor) {
    const std::optional<OddPair> p = odd_pair_of(m, n);
    if (!p) return std::nullopt;
    const auto [k, base, cos_sub] = *p;
    Atom trig = arena.fun(cos_sub ? "cos" : "sin", {arg});
    std::vector<Atom> terms;
    for (std::int64_t j = 0; j <= k; ++j) {
        const bool negative = cos_sub ? (j + 1) % 2 != 0 : j % 2 != 0;
        const std::int64_t c = binomial(k, j);
        const std::int64_t e = base + 2 * j;
        std::vector<Atom> fs{arena.num(negative ? -c : c), arena.pow(trig, arena.num(e)),
                             arena.pow(arena.num(e), arena.num(-1))};
        if (factor) fs.push_back(*factor);
        terms.push_back(arena.mul(fs));
    }
    return arena.add(terms);
}

}  // namespace

std::span<const RuleSpec> rule_specs() { return kSpecs; }

std::optional<Atom> binomial_integrate(AtomArena& arena, const Bindings& b, Symbol x) {
    std::optional<std::int64_t> m = single_int(b, "m"), n = single_int(b, "n");
    if (!m || !n || *m < 0 || *m > 8 || *n < 0 || *n > 8) return std::nullopt;
    std::optional<Atom> a = single(b, "a"), bb = single(b, "b");
    if (!a || !bb) return std::nullopt;
    Atom k_factor = arena.num(1);
    if (const MatchValue* c = bound(b, "c"); c != nullptr && c->is_sequence()) {
        std::span<const Atom> items = c->atoms();
        for (Atom e : items)
            if (!is_constant(e, x)) return std::nullopt;
        if (items.size() == 1)
            k_factor = items[0];
        else if (items.size() > 1)
            k_factor = arena.mul(items);
    }
    Atom xv = arena.var(x);
    std::vector<Atom> terms;
    for (std::int64_t k = 0; k <= *n; ++k) {
        const std::int64_t e = *m + 1 + k;
        terms.push_back(arena.mul({arena.num(binomial(*n, k)), arena.pow(*a, arena.num(*n - k)),
                                   arena.pow(*bb, arena.num(k)), arena.pow(xv, arena.num(e)),
                                   arena.pow(arena.num(e), arena.num(-1))}));
    }
    Atom s = arena.add(terms);
    if (k_factor.is_num(1)) return s;
    return arena.mul({k_factor, s});
}

std::optional<Atom> trig_odd_power(AtomArena& arena, const Bindings& b, Symbol x) {
    std::optional<std::int64_t> m = single_int(b, "m"), n = single_int(b, "n");
    if (!m || !n) return std::nullopt;
    return odd_power_terms(arena, *m, *n, arena.var(x), std::nullopt);
}

std::optional<Atom> trig_odd_power_linear(AtomArena& arena, const Bindings& b, Symbol x) {
    std::optional<std::int64_t> m = single_int(b, "m"), n = single_int(b, "n");
    std::optional<Atom> a = single(b, "a"), c = single(b, "b");
    if (!m || !n || !a || !c) return std::nullopt;
    Atom arg = arena.add({arena.mul({*a, arena.var(x)}), *c});
    return odd_power_terms(arena, *m, *n, arg, arena.pow(*a, arena.num(-1)));
}

std::optional<Atom> x_over_sqrt_linear(AtomArena& arena, const Bindings& b, Symbol x) {
    std::optional<Atom> a = single(b, "a"), c = single(b, "b");
    if (!a || !c) return std::nullopt;
    Atom bx = arena.mul({*c, arena.var(x)});
    return arena.mul({arena.num(2), arena.add({bx, arena.mul({arena.num(-2), *a})}),
                      arena.fun("sqrt", {arena.add({*a, bx})}),
                      arena.pow(arena.mul({arena.num(3), *c, *c}), arena.num(-1))});
}

namespace pred {

bool free_q(const Bindings& b, Symbol x) {
    for (std::string_view name : {"a", "b", "c", "d", "m", "n", "p"}) {
        std::optional<Atom> v = single(b, name);
        if (v && !is_constant(*v, x)) return false;
    }
    return true;
}

bool nonresonant_q(const Bindings& b, std::string_view o) {
    if (b.size() == 0) return true;
    std::optional<Atom> oa = single(b, o), aa = single(b, "a");
    if (!oa || !aa) return true;
    const Atom A = *aa, O = *oa;
    if (A.same(O)) return false;
    if (A.is_num() && O.is_num()) {
        // -A overflows only for the least integer, which then differs from O.
        if (A.num() == std::numeric_limits<std::int64_t>::min()) return true;
        return O.num() != -A.num();
    }
    if (A.is_mul()) {
        if (O.is_mul()) {
            if (O.args().size() != A.args().size()) return true;
            std::size_t differing = 0;
            for (std::size_t i = 0; i < A.args().size(); ++i) {
                Atom u = A.args()[i], v = O.args()[i];
                if (u == v) continue;
                if (!u.is_num() || !v.is_num() || u.num() == std::numeric_limits<std::int64_t>::min() ||
                    v.num() != -u.num())
                    return true;
                ++differing;
            }
            return differing != 1;
        }
        if (A.args().size() == 2 && A.args()[0].is_num(-1)) return !(A.args()[1] == O);
        return true;
    }
    return !(O.is_mul() && O.args().size() == 2 && O.args()[0].is_num(-1) && O.args()[1] == A);
}

}  // namespace pred

}  // namespace zelk_calc::integral::rules
