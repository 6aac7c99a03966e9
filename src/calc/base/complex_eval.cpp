/*
 * Evaluates an atom as a complex number through a post-order fold. Numbers convert to double, and
 * names come from the environment (the first matching binding) or stand for i. Sums and products
 * combine their children, and powers go through power. One-argument functions are looked up by
 * name in a caller-given table; principal_functions supplies one built on the std::complex
 * functions. A child without a value leaves every ancestor without one, so one unknown name gives
 * nothing for the whole expression. The memo lets shared subterms be evaluated once and reused
 * across calls.
 */
#include "calc/base/complex_eval.hpp"

#include <cmath>
#include <cstdint>

#include "atom/traverse.hpp"

namespace zelk_calc::complex_eval {

namespace {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Kind;
using V = std::optional<Complex>;

const Complex kI(0.0, 1.0);

// z^n by squaring: exact for small integers, where exp(n*log z) would not be
// (and would give NaN at z = 0).
Complex int_power(Complex z, std::int64_t n) {
    const bool invert = n < 0;
    // Computing 0 minus the unsigned value gives |n| even for the most negative int64, where
    // negating the signed value would overflow.
    std::uint64_t e = invert ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    Complex r = 1.0;
    // Square-and-multiply: for n = 5 (binary 101), r takes z and then z^4, which gives z^5 in
    // three squarings.
    while (e != 0) {
        if (e & 1) r *= z;
        z *= z;
        e >>= 1;
    }
    // A negative exponent inverts only at the end, so z = 0 with n = -1 divides 1 by 0.
    return invert ? 1.0 / r : r;
}

Complex power(Complex b, Complex e) {
    // An integral real exponent of magnitude at most 1024 goes through int_power: e = 3 gives z^3
    // exactly, while e = 2.5 falls through.
    if (e.imag() == 0.0 && e.real() == std::trunc(e.real()) && std::abs(e.real()) <= 1024.0)
        return int_power(b, static_cast<std::int64_t>(e.real()));
    // A zero base is handled here because log(0) is undefined: a positive real part gives 0, any
    // other gives infinity.
    if (b == 0.0) return e.real() > 0.0 ? Complex(0.0) : Complex(INFINITY, 0.0);
    return std::exp(e * std::log(b));
}

V f_sin(Complex z) { return std::sin(z); }
V f_cos(Complex z) { return std::cos(z); }
V f_tan(Complex z) { return std::tan(z); }
// cot, sec, csc and the hyperbolic reciprocals are built as 1 divided by the std function, and
// acoth is atanh of 1/z.
V f_cot(Complex z) { return 1.0 / std::tan(z); }
V f_sec(Complex z) { return 1.0 / std::cos(z); }
V f_csc(Complex z) { return 1.0 / std::sin(z); }
V f_sinh(Complex z) { return std::sinh(z); }
V f_cosh(Complex z) { return std::cosh(z); }
V f_tanh(Complex z) { return std::tanh(z); }
V f_coth(Complex z) { return 1.0 / std::tanh(z); }
V f_sech(Complex z) { return 1.0 / std::cosh(z); }
V f_csch(Complex z) { return 1.0 / std::sinh(z); }
V f_exp(Complex z) { return std::exp(z); }
V f_log(Complex z) { return std::log(z); }
V f_sqrt(Complex z) { return std::sqrt(z); }
V f_asin(Complex z) { return std::asin(z); }
V f_acos(Complex z) { return std::acos(z); }
V f_atan(Complex z) { return std::atan(z); }
V f_asinh(Complex z) { return std::asinh(z); }
V f_acosh(Complex z) { return std::acosh(z); }
V f_atanh(Complex z) { return std::atanh(z); }
V f_acoth(Complex z) { return std::atanh(1.0 / z); }

const FunctionEntry kPrincipal[] = {
    {"sin", f_sin},     {"cos", f_cos},     {"tan", f_tan},     {"cot", f_cot},     {"sec", f_sec},
    {"csc", f_csc},     {"sinh", f_sinh},   {"cosh", f_cosh},   {"tanh", f_tanh},   {"coth", f_coth},
    {"sech", f_sech},   {"csch", f_csch},   {"exp", f_exp},     {"log", f_log},     {"sqrt", f_sqrt},
    {"asin", f_asin},   {"acos", f_acos},   {"atan", f_atan},   {"asinh", f_asinh}, {"acosh", f_acosh},
    {"atanh", f_atanh}, {"acoth", f_acoth},
};

}  // namespace

FunctionTable principal_functions() { return kPrincipal; }

std::optional<Complex> evaluate(Atom a, const Env& env, FunctionTable functions, Memo* memo) {
    // The name is interned once per call, not once per node.
    const Symbol imaginary = Symbol::intern("i");
    return traverse::fold<V>(a, [&](const traverse::Node<V>& n) -> V {
        // Any child without a value propagates nothing upward.
        for (const V& k : n.kids)
            if (!k) return std::nullopt;
        const Atom at = n.atom;
        switch (at.kind()) {
            case Kind::Num: return Complex(static_cast<double>(at.num()));
            case Kind::Var: {
                const Symbol s = at.name();
                // A binding named i takes precedence over the imaginary unit.
                for (const Binding& b : env)
                    if (b.name == s) return b.value;
                if (s == imaginary) return kI;
                return std::nullopt;
            }
            case Kind::Add: {
                Complex sum = 0.0;
                for (const V& k : n.kids) sum += *k;
                return sum;
            }
            case Kind::Mul: {
                Complex product = 1.0;
                for (const V& k : n.kids) product *= *k;
                return product;
            }
            case Kind::Pow: return power(*n.kids[0], *n.kids[1]);
            case Kind::Fun: {
                // Functions called with any other number of arguments have no value.
                if (n.kids.size() != 1) return std::nullopt;
                const std::string_view name = at.name().name();
                for (const FunctionEntry& f : functions)
                    if (f.name == name) return f.fn(*n.kids[0]);
                return std::nullopt;
            }
        }
        // Reached only for a kind outside the switch.
        return std::nullopt;
    }, memo);
}

}  // namespace zelk_calc::complex_eval
