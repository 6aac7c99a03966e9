#pragma once
// Checks a claimed antiderivative: its derivative, evaluated in complex
// doubles, must match the integrand at a few points. Names other than the
// variable get fixed generic values.
#include <cmath>
#include <complex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atom/atom.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_test {

using Complex = std::complex<double>;

inline Complex parameter_value(std::string_view name) {
    if (name == "a") return 1.7;
    if (name == "b") return 0.6;
    if (name == "c") return 2.3;
    if (name == "d") return -0.9;
    if (name == "k") return 3.1;
    if (name == "y") return 0.4;
    return 1.3;
}

// The value of e with x = at; nothing for an unknown function or an Integral.
inline std::optional<Complex> value_at(zelk_atom::Atom e, std::string_view x, Complex at) {
    using V = std::optional<Complex>;
    namespace traverse = zelk_atom::traverse;
    return traverse::fold<V>(e, [&](const traverse::Node<V>& n) -> V {
        const zelk_atom::Atom a = n.atom;
        for (const V& k : n.kids)
            if (!k) return std::nullopt;
        switch (a.kind()) {
            case zelk_atom::Kind::Num: return Complex(static_cast<double>(a.num()));
            case zelk_atom::Kind::Var: return a.name().name() == x ? at : parameter_value(a.name().name());
            case zelk_atom::Kind::Add: {
                Complex s = 0;
                for (const V& k : n.kids) s += *k;
                return s;
            }
            case zelk_atom::Kind::Mul: {
                Complex p = 1;
                for (const V& k : n.kids) p *= *k;
                return p;
            }
            case zelk_atom::Kind::Pow: {
                const zelk_atom::Atom ex = a.exp();
                if (ex.is_num() && std::abs(ex.num()) <= 64) {
                    Complex r = 1, b = *n.kids[0];
                    for (std::int64_t i = 0; i < std::abs(ex.num()); ++i) r *= b;
                    return ex.num() < 0 ? 1.0 / r : r;
                }
                return std::pow(*n.kids[0], *n.kids[1]);
            }
            case zelk_atom::Kind::Fun: {
                const std::string_view f = a.name().name();
                if (n.kids.size() != 1) return std::nullopt;
                const Complex u = *n.kids[0];
                if (f == "sqrt") return std::sqrt(u);
                if (f == "log") return std::log(u);
                if (f == "exp") return std::exp(u);
                if (f == "sin") return std::sin(u);
                if (f == "cos") return std::cos(u);
                if (f == "asin") return std::asin(u);
                if (f == "atan") return std::atan(u);
                if (f == "atanh") return std::atanh(u);
                if (f == "asinh") return std::asinh(u);
                if (f == "acosh") return std::acosh(u);
                if (f == "acos") return std::acos(u);
                if (f == "tan") return std::tan(u);
                if (f == "cot") return 1.0 / std::tan(u);
                if (f == "sec") return 1.0 / std::cos(u);
                if (f == "csc") return 1.0 / std::sin(u);
                if (f == "sinh") return std::sinh(u);
                if (f == "cosh") return std::cosh(u);
                if (f == "tanh") return std::tanh(u);
                if (f == "coth") return 1.0 / std::tanh(u);
                if (f == "sech") return 1.0 / std::cosh(u);
                if (f == "csch") return 1.0 / std::sinh(u);
                return std::nullopt;
            }
        }
        return std::nullopt;
    });
}

// a and b are equal after like-term collection.
inline bool same_collected(zelk_atom::AtomArena& arena, zelk_atom::Atom a, zelk_atom::Atom b) {
    return zelk_calc::terms::collect_terms(arena, arena.add({a, arena.mul({arena.num(-1), b})})).is_num(0);
}

// d/dx F equals f at every point.
inline void expect_antiderivative(zelk_atom::AtomArena& arena, zelk_atom::Atom f, zelk_atom::Atom big_f,
                                  std::string_view x, const std::vector<double>& points = {0.37, 1.9, 3.3}) {
    zelk_atom::Atom d = zelk_calc::derivative::diff(arena, big_f, x);
    for (double at : points) {
        auto want = value_at(f, x, at);
        auto got = value_at(d, x, at);
        ASSERT_TRUE(want && got) << "no value at " << at << " for " << big_f.to_string();
        EXPECT_LE(std::abs(*got - *want), 1e-9 * std::max(1.0, std::abs(*want)))
            << "at " << at << ": F = " << big_f.to_string() << ", F' = " << d.to_string();
    }
}

// An integrand, the expected antiderivative ("": only differentiated back)
// and two points inside the domain.
struct IntegrandCase {
    const char* f;
    const char* want;
    double lo, hi;
};

// Each case, in a fresh Store: integrate(s, f) answers without Integral,
// equals want by same(s, got, want) when want is given, and differentiates
// back to f at lo and hi.
template <class Store, class Integrate, class Same>
void expect_integrand_cases(std::span<const IntegrandCase> cases, Integrate integrate, Same same) {
    for (const IntegrandCase& c : cases) {
        SCOPED_TRACE(c.f);
        Store s;
        const zelk_atom::Atom f = s.norm(c.f);
        std::optional<zelk_atom::Atom> r = integrate(s, f);
        ASSERT_TRUE(r);
        ASSERT_FALSE(zelk_calc::integral::contains_integral(*r)) << r->to_string();
        if (*c.want != '\0') { EXPECT_TRUE(same(s, *r, s.norm(c.want))) << r->to_string(); }
        expect_antiderivative(s.atoms, f, *r, "x", {c.lo, c.hi});
    }
}

}  // namespace zelk_test
