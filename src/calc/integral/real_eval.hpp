#pragma once
// Real evaluation for the numeric checks of candidate antiderivatives.
// Numbers, names and sums and products are read alike by every check; powers
// and calls are each check's own, since their domains differ on purpose.
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "atom/traverse.hpp"

namespace zelk_calc::integral {

// Names and values; the first entry of a name wins.
using RealEnv = std::vector<std::pair<zelk_atom::Symbol, double>>;

// The functions every check reads alike: sin, cos, tan, exp, atan, sinh,
// cosh, tanh, coth = 1/tanh and log as the logarithm of |v|.
inline std::optional<double> common_call(std::string_view f, double v) {
    if (f == "sin") return std::sin(v);
    if (f == "cos") return std::cos(v);
    if (f == "tan") return std::tan(v);
    if (f == "exp") return std::exp(v);
    if (f == "atan") return std::atan(v);
    if (f == "sinh") return std::sinh(v);
    if (f == "cosh") return std::cosh(v);
    if (f == "tanh") return std::tanh(v);
    if (f == "coth") return 1.0 / std::tanh(v);
    if (f == "log") return std::log(std::fabs(v));
    return std::nullopt;
}

// The value of a: power(base, exponent) for a power, call(a, argument
// values) for a call (an argument may have no value), `keep` applied to the
// value of every sum, product, power and call. A number or a sum, product or
// power with a valueless child has no value; so has a name not in env.
template <class Power, class Call, class Keep>
std::optional<double> eval_real_with(zelk_atom::Atom a, const RealEnv& env, Power&& power, Call&& call, Keep&& keep) {
    using V = std::optional<double>;
    using zelk_atom::Kind;
    namespace traverse = zelk_atom::traverse;
    return traverse::fold<V>(a, [&](const traverse::Node<V>& n) -> V {
        const zelk_atom::Atom at = n.atom;
        if (at.is_fun()) {
            const V v = call(at, n.kids);
            return v ? keep(*v) : v;
        }
        for (const V& k : n.kids)
            if (!k) return std::nullopt;
        switch (at.kind()) {
            case Kind::Num: return static_cast<double>(at.num());
            case Kind::Var:
                for (const auto& [name, value] : env)
                    if (name == at.name()) return value;
                return std::nullopt;
            case Kind::Add: {
                double s = 0.0;
                for (const V& k : n.kids) s += *k;
                return keep(s);
            }
            case Kind::Mul: {
                double p = 1.0;
                for (const V& k : n.kids) p *= *k;
                return keep(p);
            }
            case Kind::Pow: {
                const V v = power(*n.kids[0], *n.kids[1]);
                return v ? keep(*v) : v;
            }
            case Kind::Fun: break;
        }
        return std::nullopt;
    });
}

}  // namespace zelk_calc::integral
