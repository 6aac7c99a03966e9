/*
 * Builds the symbolic derivative of an atom with respect to one variable. Differ walks the tree
 * recursively and memoises by node, so shared subterms are differentiated only once per call. Sums
 * are differentiated term by term, products by the product rule and powers by the numeric-exponent
 * or general rule. Calls go through a table of outer derivatives for the chain rule, or through
 * dedicated rules for the full elliptic integrals and the two-argument Ei. Anything else is left
 * as Derivative(f, var). diff_raw returns the raw tree, and diff then simplifies it with the
 * calculus rules and normalises the result.
 */
#include "calc/derivative.hpp"

#include <limits>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/normalize.hpp"
#include "atom/walk.hpp"
#include "calc/rules.hpp"
#include "core/interrupt.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::derivative {

using zelk_atom::Kind;
using zelk_atom::Symbol;

namespace {
// Declared here so the helpers below, which sit outside this anonymous namespace, can name
// functions; the caching definition comes later.
Symbol sym(std::string_view name);
Atom fun(AtomArena& ar, Symbol name, std::initializer_list<Atom> args) {
    return ar.fun(name, std::span<const Atom>(args.begin(), args.size()));
}
}  // namespace

// 1/sqrt(pi) as a raw power with exponent -1, the constant factor in the derivatives of erf, erfc
// and erfi.
Atom inv_sqrt_pi(AtomArena& arena) {
    return arena.pow(fun(arena, sym("sqrt"), {arena.var(sym("pi"))}), arena.num(-1));
}

// The raw atom -(a^2), the exponent in the derivatives of erf and erfc.
Atom neg_square(AtomArena& arena, Atom a) { return arena.mul({arena.num(-1), arena.pow(a, arena.num(2))}); }

// pi*a^2/2, the argument of sin or cos in the Fresnel derivatives.
Atom pi_half_square(AtomArena& arena, Atom a) {
    return arena.mul({arena.var(sym("pi")), arena.pow(a, arena.num(2)), arena.pow(arena.num(2), arena.num(-1))});
}

namespace {

using Table = boost::unordered_flat_map<Symbol, Atom (*)(AtomArena&, Atom), zelk_atom::SymbolHash>;

// Names are interned once: Symbol::intern takes the table's lock.
Symbol sym(std::string_view name);

Atom call(AtomArena& ar, std::string_view name, Atom u) { return fun(ar, sym(name), {u}); }

Symbol sym(std::string_view name) {
    using Cache = boost::unordered_flat_map<std::string_view, Symbol>;
    // Built once, on first use; names outside this list are interned again, under the lock, on
    // every call.
    static const Cache cache = [] {
        Cache c;
        for (std::string_view n : {"sin", "cos", "tan", "sec", "csc", "cot", "exp", "log", "sqrt", "sinh", "cosh",
                                   "sech", "csch", "tanh", "coth", "Ei", "pi", "Derivative"})
            c.emplace(n, Symbol::intern(n));
        return c;
    }();
    auto it = cache.find(name);
    return it != cache.end() ? it->second : Symbol::intern(name);
}
Atom inv(AtomArena& ar, Atom a) { return ar.pow(a, ar.num(-1)); }
Atom sq(AtomArena& ar, Atom a) { return ar.pow(a, ar.num(2)); }
// sqrt(1 - u^2), raw
Atom sqrt_one_minus_sq(AtomArena& ar, Atom u) {
    return call(ar, "sqrt", ar.add({ar.num(1), ar.mul({ar.num(-1), sq(ar, u)})}));
}

// F(u) for the known one-argument functions: the derivative is F(u)*u'.
const Table& known_functions() {
    static const Table table = [] {
        Table t;
        // Symbol::intern is used directly because the table itself is built only once.
        auto put = [&t](const char* name, Atom (*f)(AtomArena&, Atom)) { t.emplace(Symbol::intern(name), f); };
        put("sin", [](AtomArena& ar, Atom u) { return call(ar, "cos", u); });
        put("cos", [](AtomArena& ar, Atom u) { return ar.mul({ar.num(-1), call(ar, "sin", u)}); });
        put("tan", [](AtomArena& ar, Atom u) { return sq(ar, call(ar, "sec", u)); });
        put("sec", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "sec", u), call(ar, "tan", u)}); });
        put("csc", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(-1), call(ar, "csc", u), call(ar, "cot", u)});
        });
        put("cot", [](AtomArena& ar, Atom u) { return ar.mul({ar.num(-1), sq(ar, call(ar, "csc", u))}); });
        put("exp", [](AtomArena& ar, Atom u) { return call(ar, "exp", u); });
        put("log", [](AtomArena& ar, Atom u) { return inv(ar, u); });
        // d sqrt(u) = 1/(2 sqrt(u)), written as one raw power with exponent -1.
        put("sqrt", [](AtomArena& ar, Atom u) { return inv(ar, ar.mul({ar.num(2), call(ar, "sqrt", u)})); });
        put("asin", [](AtomArena& ar, Atom u) { return inv(ar, sqrt_one_minus_sq(ar, u)); });
        put("acos", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(-1), inv(ar, sqrt_one_minus_sq(ar, u))});
        });
        put("atan", [](AtomArena& ar, Atom u) { return inv(ar, ar.add({ar.num(1), sq(ar, u)})); });
        put("sinh", [](AtomArena& ar, Atom u) { return call(ar, "cosh", u); });
        put("cosh", [](AtomArena& ar, Atom u) { return call(ar, "sinh", u); });
        put("tanh", [](AtomArena& ar, Atom u) { return sq(ar, call(ar, "sech", u)); });
        put("coth", [](AtomArena& ar, Atom u) { return ar.mul({ar.num(-1), sq(ar, call(ar, "csch", u))}); });
        put("sech", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(-1), call(ar, "sech", u), call(ar, "tanh", u)});
        });
        put("csch", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(-1), call(ar, "csch", u), call(ar, "coth", u)});
        });
        put("asinh", [](AtomArena& ar, Atom u) {
            // asinh' = 1/sqrt(u^2 + 1) and acosh' = 1/sqrt(u^2 - 1), each kept as a single sqrt.
            return inv(ar, call(ar, "sqrt", ar.add({sq(ar, u), ar.num(1)})));
        });
        put("acosh", [](AtomArena& ar, Atom u) {
            return inv(ar, call(ar, "sqrt", ar.add({sq(ar, u), ar.num(-1)})));
        });
        put("atanh", [](AtomArena& ar, Atom u) {
            return inv(ar, ar.add({ar.num(1), ar.mul({ar.num(-1), sq(ar, u)})}));
        });
        put("erf", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(2), inv_sqrt_pi(ar), call(ar, "exp", neg_square(ar, u))});
        });
        put("erfc", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(-2), inv_sqrt_pi(ar), call(ar, "exp", neg_square(ar, u))});
        });
        put("erfi", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(2), inv_sqrt_pi(ar), call(ar, "exp", sq(ar, u))});
        });
        // For the exponential, sine and cosine integrals, the outer derivative is the integrand at
        // u, e.g. Si'(u) = sin(u)/u.
        put("Ei", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "exp", u), inv(ar, u)}); });
        put("Si", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "sin", u), inv(ar, u)}); });
        put("Ci", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "cos", u), inv(ar, u)}); });
        put("Shi", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "sinh", u), inv(ar, u)}); });
        put("Chi", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "cosh", u), inv(ar, u)}); });
        put("fresnels", [](AtomArena& ar, Atom u) { return call(ar, "sin", pi_half_square(ar, u)); });
        put("fresnelc", [](AtomArena& ar, Atom u) { return call(ar, "cos", pi_half_square(ar, u)); });
        return t;
    }();
    return table;
}

// n - 1 as a number, or as the raw sum n + (-1) when it leaves the 64-bit range.
Atom minus_one(AtomArena& ar, std::int64_t n) {
    // Subtracting 1 from the smallest int64 would overflow. Any other n, e.g. 5, simply gives 4.
    if (n == std::numeric_limits<std::int64_t>::min()) return ar.add({ar.num(n), ar.num(-1)});
    return ar.num(n - 1);
}

class Differ {
public:
    Differ(AtomArena& arena, Symbol var) : ar_(arena), var_(var) {}

    Atom d(Atom a) {
        // Memoised by node identity, so a subterm shared across the tree is differentiated once
        // per Differ.
        if (auto it = memo_.find(a.id()); it != memo_.end()) return it->second;
        // Raw left-nested chains can be arbitrarily long: do their spine
        // bottom first so the recursion stays shallow.
        if ((a.is_add() || a.is_mul()) && !a.args().empty() && a.args()[0].kind() == a.kind())
            return chain(a);
        Atom r = compute(a);
        memo_.emplace(a.id(), r);
        return r;
    }

private:
    // The recursion runs d -> compute -> product/power/function -> d once per
    // nesting level: their locals stay out of the frames on that path (kept
    // apart by noinline), so deep input fits a small stack, sanitizers' too.
    [[gnu::noinline]] Atom chain(Atom a) {
        std::vector<Atom> spine = zelk_atom::walk::left_spine(a);
        // Walking from the innermost node outward means each compute finds its first argument
        // already in the memo, so it recurses only into the remaining arguments.
        for (auto it = spine.rbegin(); it != spine.rend(); ++it)
            if (!memo_.contains(it->id())) memo_.emplace(it->id(), compute(*it));
        return memo_.find(a.id())->second;
    }

    Atom zero() { return ar_.num(0); }
    Atom var_atom() { return ar_.var(var_); }
    // The unknown derivative is kept as the call Derivative(a, var).
    Atom unevaluated(Atom a) { return fun(ar_, sym("Derivative"), {a, var_atom()}); }

    Atom compute(Atom a) {
        zelk_core::interrupt::poll();
        switch (a.kind()) {
            case Kind::Num:
                return zero();
            case Kind::Var:
                // Variables are compared by symbol: only the differentiation variable gives 1.
                return ar_.num(a.name() == var_ ? 1 : 0);
            case Kind::Add: {
                boost::container::small_vector<Atom, 8> terms;
                for (Atom t : a.args()) terms.push_back(d(t));
                return ar_.add(std::span<const Atom>(terms.data(), terms.size()));
            }
            case Kind::Mul:
                return product(a);
            case Kind::Pow:
                return power(a);
            case Kind::Fun:
                return function(a);
        }
        // Reached only for a kind the switch does not list.
        return zero();
    }

    [[gnu::noinline]] Atom product(Atom a) {
        std::span<const Atom> f = a.args();
        boost::container::small_vector<Atom, 8> summands;
        boost::container::small_vector<Atom, 8> factors(f.begin(), f.end());
        for (std::size_t k = 0; k < f.size(); ++k) {
            // The product rule: factor k is swapped for its derivative, the product is recorded,
            // and the factor is restored. So f*g*h yields f'gh + fg'h + fgh' from one buffer.
            factors[k] = d(f[k]);
            summands.push_back(ar_.mul(std::span<const Atom>(factors.data(), factors.size())));
            factors[k] = f[k];
        }
        return ar_.add(std::span<const Atom>(summands.data(), summands.size()));
    }

    [[gnu::noinline]] Atom power(Atom a) {
        Atom b = a.base(), e = a.exp();
        Atom db = d(b), de = d(e);
        // A numeric exponent uses e*b^(e-1)*b': x^3 gives 3*x^2*1.
        if (e.is_num()) return ar_.mul({e, ar_.pow(b, minus_one(ar_, e.num())), db});
        Atom log_b = call(ar_, "log", b);
        if (!b.is_num()) {
            // The general rule d(b^e) = b^e*(log(b)*e' + e*b'/b).
            return ar_.mul({a, ar_.add({ar_.mul({log_b, de}), ar_.mul({e, db, inv(ar_, b)})})});
        }
        // A numeric base has b' = 0, so only b^e*log(b)*e' remains: 2^x gives 2^x*log(2)*1.
        return ar_.mul({a, log_b, de});
    }

    [[gnu::noinline]] Atom function(Atom a) {
        std::string_view f = a.name().name();
        const std::size_t k = a.args().size();
        // Only these argument counts have dedicated rules; the one-argument Ei goes through the
        // table instead.
        if ((f == "EllipticPi" && k == 3) || ((f == "EllipticF" || f == "EllipticE") && k == 2) ||
            (f == "Ei" && k == 2))
            return special(a);
        if (f == "EllipticF" || f == "EllipticE" || f == "EllipticPi") return unevaluated(a);
        const Table& table = known_functions();
        if (auto it = table.find(a.name()); it != table.end()) {
            // A call with no arguments has nothing that could depend on the variable.
            if (k == 0) return zero();  // nothing it could depend on
            Atom u = a.args()[0];
            // The chain rule F(u)*u' uses the first argument only.
            return ar_.mul({it->second(ar_, u), d(u)});
        }
        return unevaluated(a);
    }

    // The elliptic integrals and Ei(n, x) with their full argument lists.
    [[gnu::noinline]] Atom special(Atom a) {
        std::string_view f = a.name().name();
        std::span<const Atom> args = a.args();
        const std::size_t k = args.size();
        const bool elliptic_fe = f == "EllipticF" || f == "EllipticE";
        if ((f == "EllipticPi" && k == 3) || (elliptic_fe && k == 2)) {
            Atom phi = elliptic_fe ? args[0] : args[1];
            Atom m = elliptic_fe ? args[1] : args[2];
            // Only phi may depend on the variable: a varying n (for EllipticPi) or m leaves the
            // derivative unevaluated.
            if (f == "EllipticPi" && !d(args[0]).is_num(0)) return unevaluated(a);
            if (!d(m).is_num(0)) return unevaluated(a);
            Atom dphi = d(phi);
            if (dphi.is_num(0)) return zero();
            Atom sin2 = sq(ar_, call(ar_, "sin", phi));
            // With D = sqrt(1 - m sin^2 phi): F' = phi'/D, E' = D*phi', and Pi' = phi'/((1 - n
            // sin^2 phi)*D).
            Atom big_d = call(ar_, "sqrt", ar_.add({ar_.num(1), ar_.mul({ar_.num(-1), m, sin2})}));
            if (f == "EllipticF") return ar_.mul({inv(ar_, big_d), dphi});
            if (f == "EllipticE") return ar_.mul({big_d, dphi});
            Atom n = args[0];
            Atom denom = ar_.mul({ar_.add({ar_.num(1), ar_.mul({ar_.num(-1), n, sin2})}), big_d});
            return ar_.mul({inv(ar_, denom), dphi});
        }
        if (f == "Ei" && k == 2) {
            Atom n = args[0], x = args[1];
            // The order n must not depend on the variable; otherwise the derivative stays
            // unevaluated.
            if (!d(n).is_num(0)) return unevaluated(a);
            Atom dx = d(x);
            if (dx.is_num(0)) return zero();
            Atom minus = ar_.num(-1);
            // For n = 1, d/dx Ei(1, x) = -exp(-x)/x.
            if (n.is_num(1)) {
                Atom f1 = ar_.mul({minus, call(ar_, "exp", ar_.mul({minus, x})), inv(ar_, x)});
                return ar_.mul({f1, dx});
            }
            // Otherwise the rule d/dx Ei(n, x) = -Ei(n-1, x) applies: Ei(3, x) gives -Ei(2, x)*x'.
            // A symbolic n is lowered as the raw sum n + (-1).
            Atom lower = n.is_num() ? minus_one(ar_, n.num()) : ar_.add({n, minus});
            return ar_.mul({ar_.mul({minus, fun(ar_, sym("Ei"), {lower, x})}), dx});
        }
        return unevaluated(a);
    }

    AtomArena& ar_;
    Symbol var_;
    // Lives only as long as one Differ, so separate diff_raw calls share nothing.
    boost::unordered_flat_map<const zelk_atom::AtomNode*, Atom> memo_;
};

}  // namespace

Atom diff_raw(AtomArena& arena, Atom a, Symbol var) {
    Differ differ(arena, var);
    return differ.d(a);
}

Atom diff_raw(AtomArena& arena, Atom a, std::string_view var) { return diff_raw(arena, a, Symbol::intern(var)); }

Atom diff(AtomArena& arena, Atom a, Symbol var) {
    // The rule list is built anew on every call to diff.
    std::vector<zelk_rewrite::rules::Rule> rules = zelk_calc::rules::calculus_rules(arena);
    Atom raw = diff_raw(arena, a, var);
    // The simplified tree is normalised last, so the result has normal form regardless of what the
    // rules left.
    Atom tidy = zelk_rewrite::simplify::simplify(arena, raw, rules, 20);
    return zelk_atom::normalize::normalize(arena, tidy);
}

Atom diff(AtomArena& arena, Atom a, std::string_view var) { return diff(arena, a, Symbol::intern(var)); }

}  // namespace zelk_calc::derivative
