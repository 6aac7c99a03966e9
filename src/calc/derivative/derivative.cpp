/*
 * Computes symbolic derivatives of atoms in an arena. A Differ is the visitor of one post-order
 * walk. known() answers numbers, variables and calls whose derivative needs no child. between()
 * marks the later arguments of table functions so their subtrees are not walked. leave() builds a
 * node's derivative from its children's results by the sum, product, power, chain or
 * special-function rule. The chain rule takes its outer factor from a table of builders created
 * once on first use. diff runs the walk, then simplifies the result with the arena's calculus
 * rules and normalizes it.
 */
#include "calc/derivative/derivative.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/small_vector.hpp"
#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/rules.hpp"
#include "calc/terms/parts.hpp"
#include "core/interrupt.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::derivative {

using terms::recip;
using zelk_atom::Kind;
using zelk_atom::Symbol;

namespace {
// Declared ahead so the exported helpers below can name functions and constants before the cached
// lookup is defined.
Symbol sym(std::string_view name);
// Wraps the braced list in a span for the arena. The list's elements stay alive for the whole
// call.
Atom fun(AtomArena& ar, Symbol name, std::initializer_list<Atom> args) {
    return ar.fun(name, std::span<const Atom>(args.begin(), args.size()));
}
}  // namespace

// Builds the raw 1/sqrt(pi) factor as sqrt(pi)^(-1), the constant that the erf, erfc and erfi
// entries need.
Atom inv_sqrt_pi(AtomArena& arena) {
    return arena.pow(fun(arena, sym("sqrt"), {arena.var(sym("pi"))}), arena.num(-1));
}

// Raw -a^2, written as (-1)*a^2 because this file expresses negation and subtraction as products
// with -1.
Atom neg_square(AtomArena& arena, Atom a) { return arena.mul({arena.num(-1), arena.pow(a, arena.num(2))}); }

// Raw pi*a^2/2, the argument of sin and cos in the derivatives of fresnels and fresnelc.
Atom pi_half_square(AtomArena& arena, Atom a) {
    return arena.mul({arena.var(sym("pi")), arena.pow(a, arena.num(2)), arena.pow(arena.num(2), arena.num(-1))});
}

namespace {

using Table = boost::unordered_flat_map<Symbol, Atom (*)(AtomArena&, Atom), zelk_atom::SymbolHash>;

// Names are interned once: Symbol::intern takes the table's lock.
Symbol sym(std::string_view name);

// A one-argument call by name. This is the building block of every table entry.
Atom call(AtomArena& ar, std::string_view name, Atom u) { return fun(ar, sym(name), {u}); }

// The list covers every name this file passes to sym(), so the lock inside Symbol::intern is paid
// only while the static cache is built. Function-local static initialisation happens once, even
// when several threads arrive first.
Symbol sym(std::string_view name) {
    using Cache = boost::unordered_flat_map<std::string_view, Symbol>;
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
// Raw a^2. No simplification takes place, so sq(ar, num(3)) stays a power node.
Atom sq(AtomArena& ar, Atom a) { return ar.pow(a, ar.num(2)); }
// sqrt(1 - u^2), raw
Atom sqrt_one_minus_sq(AtomArena& ar, Atom u) {
    // 1 - u^2 is built as 1 + (-1)*u^2. The same shape is reused for asin and acos.
    return call(ar, "sqrt", ar.add({ar.num(1), ar.mul({ar.num(-1), sq(ar, u)})}));
}

// F(u) for the known one-argument functions: the derivative is F(u)*u'.
const Table& known_functions() {
    // Each entry maps a function name to a builder of F(u) with d/dx f(u) = F(u)*u'. The keys are
    // interned directly instead of through sym(), because most of these names are not in sym()'s
    // cache.
    static const Table table = [] {
        Table t;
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
        // d log(u) = u'/u, so F is 1/u.
        put("log", [](AtomArena& ar, Atom u) { return recip(ar, u); });
        // d sqrt(u) = u'/(2*sqrt(u)).
        put("sqrt", [](AtomArena& ar, Atom u) { return recip(ar, ar.mul({ar.num(2), call(ar, "sqrt", u)})); });
        put("asin", [](AtomArena& ar, Atom u) { return recip(ar, sqrt_one_minus_sq(ar, u)); });
        put("acos", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(-1), recip(ar, sqrt_one_minus_sq(ar, u))});
        });
        // d atan(u) = u'/(1 + u^2).
        put("atan", [](AtomArena& ar, Atom u) { return recip(ar, ar.add({ar.num(1), sq(ar, u)})); });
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
        // asinh and acosh differ only in the sign of the constant under the root: 1/sqrt(u^2 + 1)
        // and 1/sqrt(u^2 - 1).
        put("asinh", [](AtomArena& ar, Atom u) {
            return recip(ar, call(ar, "sqrt", ar.add({sq(ar, u), ar.num(1)})));
        });
        put("acosh", [](AtomArena& ar, Atom u) {
            return recip(ar, call(ar, "sqrt", ar.add({sq(ar, u), ar.num(-1)})));
        });
        // d atanh(u) = u'/(1 - u^2), with no root, unlike asin.
        put("atanh", [](AtomArena& ar, Atom u) {
            return recip(ar, ar.add({ar.num(1), ar.mul({ar.num(-1), sq(ar, u)})}));
        });
        // erf gives 2/sqrt(pi)*exp(-u^2). erfc below is its negative, and erfi uses exp(+u^2).
        put("erf", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(2), inv_sqrt_pi(ar), call(ar, "exp", neg_square(ar, u))});
        });
        put("erfc", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(-2), inv_sqrt_pi(ar), call(ar, "exp", neg_square(ar, u))});
        });
        put("erfi", [](AtomArena& ar, Atom u) {
            return ar.mul({ar.num(2), inv_sqrt_pi(ar), call(ar, "exp", sq(ar, u))});
        });
        // This entry is for one-argument Ei only. Two-argument Ei is classified Special by
        // call_rule before the table is consulted.
        put("Ei", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "exp", u), recip(ar, u)}); });
        // Si, Ci, Shi and Chi share the shape g(u)/u, with g being sin, cos, sinh or cosh.
        put("Si", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "sin", u), recip(ar, u)}); });
        put("Ci", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "cos", u), recip(ar, u)}); });
        put("Shi", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "sinh", u), recip(ar, u)}); });
        put("Chi", [](AtomArena& ar, Atom u) { return ar.mul({call(ar, "cosh", u), recip(ar, u)}); });
        // fresnels and fresnelc give sin(pi*u^2/2) and cos(pi*u^2/2).
        put("fresnels", [](AtomArena& ar, Atom u) { return call(ar, "sin", pi_half_square(ar, u)); });
        put("fresnelc", [](AtomArena& ar, Atom u) { return call(ar, "cos", pi_half_square(ar, u)); });
        return t;
    }();
    return table;
}

// n - 1 as a number, or as the raw sum n + (-1) when it leaves the 64-bit range.
Atom minus_one(AtomArena& ar, std::int64_t n) {
    // For INT64_MIN, computing n - 1 would overflow a signed integer, so the value is kept as a
    // sum node. Otherwise, for example, n = 5 yields num(4).
    if (n == std::numeric_limits<std::int64_t>::min()) return ar.add({ar.num(n), ar.num(-1)});
    return ar.num(n - 1);
}

// How a call is differentiated: from all its arguments' derivatives, from
// the first one's only (the table: later arguments are ignored), or from
// none (the unevaluated form, or 0 for a listed function without argument).
enum class CallRule { Special, FromTable, Leaf };

// The derivative as a post-order walk: a node's derivative is built from
// its children's. A raw product chain x1*x2*...*xn is one n-ary product (one
// sum of n products, so long products stay shallow); a raw sum chain keeps
// its nesting level by level.
class Differ {
public:
    static constexpr bool kFlattenChains = true;

    // zero_ and one_ are created once, so every number and variable leaf returns the same two
    // atoms.
    Differ(AtomArena& arena, Symbol var) : ar_(arena), var_(var), zero_(arena.num(0)), one_(arena.num(1)) {}

    // One Differ serves a single walk. memo_ and skip_next_ belong to it, and diff_raw creates a
    // fresh one per call.
    Atom run(Atom a) { return zelk_atom::traverse::post_order<Atom>(a, *this, &memo_); }

    // Returning true ends the descent at `a` with `out` as its derivative. Returning false makes
    // the walk visit the children and later call leave(). A skipped argument gets a null atom, and
    // only kids[0] is read for a FromTable call, so that atom is never used. Calls with no
    // argument or an unlisted name are Leaf calls: listed ones give 0, and the rest give
    // Derivative(call, var) without checking whether the arguments contain var.
    bool known(Atom a, Atom& out) {
        if (skip_next_) {
            skip_next_ = false;
            out = Atom();  // never read
            return true;
        }
        switch (a.kind()) {
            case Kind::Num:
                out = zero_;
                return true;
            case Kind::Var:
                out = a.name() == var_ ? one_ : zero_;
                return true;
            case Kind::Fun:
                if (call_rule(a) != CallRule::Leaf) return false;
                out = known_functions().contains(a.name()) ? zero() : unevaluated(a);
                return true;
            default:
                return false;
        }
    }

    // Arguments after the first of a listed function are never differentiated.
    void between(Atom parent, std::size_t i) {
        // Set before each child after the first, and reset by the next known(). For sin(x, y), y
        // is neither walked nor differentiated.
        skip_next_ = i > 0 && parent.is_fun() && call_rule(parent) == CallRule::FromTable;
    }

    // Only composite nodes reach this point. Their kids are the children's derivatives, in
    // argument order, or spine order for chains.
    Atom leave(const zelk_atom::traverse::Node<Atom>& n) {
        Atom a = n.atom;
        switch (a.kind()) {
            case Kind::Add:
                return sum(n);
            case Kind::Mul:
                return product(n);
            case Kind::Pow:
                return power(a, n.kids[0], n.kids[1]);
            case Kind::Fun:
                return call_rule(a) == CallRule::Special ? special(a, n.kids) : table_rule(a, n.kids[0]);
            default:
                return zero();  // leaves are known() before they are entered
        }
    }

private:
    Atom zero() { return zero_; }
    Atom var_atom() { return ar_.var(var_); }
    // Derivative(a, var) is the result for any call without a rule.
    Atom unevaluated(Atom a) { return fun(ar_, sym("Derivative"), {a, var_atom()}); }

    // Interned once through a function-local static, because call_rule runs for every call node.
    struct Names {
        Symbol ei = Symbol::intern("Ei"), f = Symbol::intern("EllipticF"), e = Symbol::intern("EllipticE"),
               pi = Symbol::intern("EllipticPi");
    };
    static const Names& names() {
        static const Names n;
        return n;
    }

    // The rule depends on both the name and the argument count. EllipticPi with 3 arguments,
    // EllipticF and EllipticE with 2, and Ei with 2 are Special. A zero-argument call or an
    // unlisted name is a Leaf. Everything else, including Ei with 1 argument, uses the table.
    // EllipticPi with 2 arguments is therefore a Leaf and gives Derivative(...).
    static CallRule call_rule(Atom a) {
        const Names& is = names();
        const Symbol f = a.name();
        const std::size_t k = a.args().size();
        if ((f == is.pi && k == 3) || ((f == is.f || f == is.e) && k == 2) || (f == is.ei && k == 2))
            return CallRule::Special;
        // The elliptic integrals are not in the table.
        if (k == 0 || !known_functions().contains(f)) return CallRule::Leaf;
        return CallRule::FromTable;
    }

    // A sum keeps its shape; a chain is rebuilt level by level, bottom first.
    Atom sum(const zelk_atom::traverse::Node<Atom>& n) {
        // Without a spine, the node's children are its own arguments, and their derivatives are
        // summed in the same shape. With a spine, each level after the first contributes its own
        // arguments after the first, and the level below takes that first slot. Example: (a+b)+c
        // has levels a+b then (a+b)+c, and the result is (da+db)+dc.
        if (n.spine.empty()) return ar_.add(n.kids);
        std::span<const Atom> kids = n.kids;
        Atom below;
        boost::container::small_vector<Atom, 8> terms;
        for (Atom level : n.spine) {
            const std::size_t own = below.is_null() ? level.args().size() : level.args().size() - 1;
            terms.clear();
            if (!below.is_null()) terms.push_back(below);
            terms.insert(terms.end(), kids.begin(), kids.begin() + own);
            kids = kids.subspan(own);
            below = ar_.add(std::span<const Atom>(terms.data(), terms.size()));
        }
        return below;
    }

    // Add[P1, ..., Pn], Pk the factors in order with factor k differentiated.
    Atom product(const zelk_atom::traverse::Node<Atom>& n) {
        // The factors are the innermost spine level's arguments followed by every higher level's
        // arguments after its first, in order. Example: (x*y)*z gives [x, y, z], matching kids
        // [dx, dy, dz].
        boost::container::small_vector<Atom, 8> factors;
        if (n.spine.empty()) {
            factors.assign(n.atom.args().begin(), n.atom.args().end());
        } else {
            for (Atom level : n.spine) {
                auto own = level.args();
                if (!level.same(n.spine.front())) own = own.subspan(1);
                factors.insert(factors.end(), own.begin(), own.end());
            }
        }
        std::span<const Atom> df = n.kids;
        // A factor whose derivative is 0 gives no summand, and equal factors
        // (one atom) give one summand times their count: x*x*...*x of n
        // factors would otherwise build n products of n factors.
        boost::container::small_vector<std::uint64_t, 8> count(factors.size(), 0);
        boost::unordered_flat_map<Atom, std::size_t, zelk_atom::AtomIdHash, zelk_atom::AtomIdEq> first;
        for (std::size_t k = 0; k < factors.size(); ++k) {
            // Skipped factors keep count 0, so they produce no summand below.
            if (df[k].is_num(0)) continue;
            std::size_t at = k;
            // A linear scan suffices for up to 16 factors, and a map is used beyond that. In both
            // cases equal factors with non-zero derivative are credited to the first index where
            // they occur.
            if (factors.size() <= 16) {
                for (std::size_t j = 0; j < k; ++j)
                    if (count[j] > 0 && factors[j].same(factors[k])) at = j;
            } else {
                at = first.try_emplace(factors[k], k).first->second;
            }
            // Example: x*x*x gives count [3, 0, 0], and therefore one summand Mul[3, 1, x, x]
            // instead of three.
            ++count[at];
        }
        boost::container::small_vector<Atom, 8> summands, with_count;
        for (std::size_t k = 0; k < factors.size(); ++k) {
            if (count[k] == 0) continue;
            // Each summand charges the interrupt check in proportion to the product's width,
            // capped at 2^20.
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(factors.size(), 1u << 20)));
            const Atom f = factors[k];
            // The derivative is swapped into slot k in place and restored afterwards, so one
            // buffer serves every summand.
            factors[k] = df[k];
            if (count[k] == 1) {
                summands.push_back(ar_.mul(std::span<const Atom>(factors.data(), factors.size())));
            } else {
                with_count.assign(1, ar_.num(static_cast<std::int64_t>(count[k])));
                with_count.insert(with_count.end(), factors.begin(), factors.end());
                summands.push_back(ar_.mul(std::span<const Atom>(with_count.data(), with_count.size())));
            }
            factors[k] = f;
        }
        // With every derivative 0 the result is 0. A single summand is returned without a
        // one-element Add around it.
        if (summands.empty()) return zero();
        if (summands.size() == 1) return summands[0];
        return ar_.add(std::span<const Atom>(summands.data(), summands.size()));
    }

    // db and de are the derivatives of the base and exponent. For a numeric exponent:
    // e*b^(e-1)*db, for example x^3 becomes 3*x^2*1. For a non-numeric exponent: b^e*(log(b)*de +
    // e*db/b). For a numeric base, db is 0, so the result is b^e*log(b)*de.
    Atom power(Atom a, Atom db, Atom de) {
        Atom b = a.base(), e = a.exp();
        if (e.is_num()) return ar_.mul({e, ar_.pow(b, minus_one(ar_, e.num())), db});
        Atom log_b = call(ar_, "log", b);
        if (!b.is_num()) {
            return ar_.mul({a, ar_.add({ar_.mul({log_b, de}), ar_.mul({e, db, recip(ar_, b)})})});
        }
        return ar_.mul({a, log_b, de});
    }

    Atom table_rule(Atom a, Atom du) {
        // find cannot miss, because call_rule returns FromTable only for names in the table. Only
        // the first argument feeds the rule.
        return ar_.mul({known_functions().find(a.name())->second(ar_, a.args()[0]), du});
    }

    // The elliptic integrals and Ei(n, x) with their full argument lists;
    // `d` holds the derivatives of the arguments.
    Atom special(Atom a, std::span<const Atom> d) {
        // d holds derivatives for every argument, because Special calls are never skipped by
        // between().
        const Names& is = names();
        const Symbol f = a.name();
        std::span<const Atom> args = a.args();
        if (f == is.ei) {
            Atom n = args[0], x = args[1];
            // Ei(n, x): the result stays unevaluated if n depends on the variable, and is 0 if x
            // does not. For n = 1 it is -exp(-x)/x*dx. Otherwise it is -Ei(n-1, x)*dx, with n-1
            // built by minus_one for numbers and as a sum otherwise.
            if (!d[0].is_num(0)) return unevaluated(a);
            Atom dx = d[1];
            if (dx.is_num(0)) return zero();
            Atom minus = ar_.num(-1);
            if (n.is_num(1)) {
                Atom f1 = ar_.mul({minus, call(ar_, "exp", ar_.mul({minus, x})), recip(ar_, x)});
                return ar_.mul({f1, dx});
            }
            Atom lower = n.is_num() ? minus_one(ar_, n.num()) : ar_.add({n, minus});
            return ar_.mul({ar_.mul({minus, fun(ar_, sym("Ei"), {lower, x})}), dx});
        }
        // Pi takes (n, phi, m) and F and E take (phi, m), so phi sits at index 1 for Pi and 0 for
        // the others.
        const bool pi = f == is.pi;
        const std::size_t at_phi = pi ? 1 : 0;
        Atom phi = args[at_phi], m = args[at_phi + 1];
        // Only phi may depend on the variable. A dependent m, or a dependent n for Pi, leaves the
        // call unevaluated.
        if (pi && !d[0].is_num(0)) return unevaluated(a);
        if (!d[at_phi + 1].is_num(0)) return unevaluated(a);
        Atom dphi = d[at_phi];
        if (dphi.is_num(0)) return zero();
        Atom sin2 = sq(ar_, call(ar_, "sin", phi));
        // big_d = sqrt(1 - m*sin(phi)^2). dF/dphi = 1/big_d, dE/dphi = big_d, and dPi/dphi = 1/((1
        // - n*sin(phi)^2)*big_d), each multiplied by dphi.
        Atom big_d = call(ar_, "sqrt", ar_.add({ar_.num(1), ar_.mul({ar_.num(-1), m, sin2})}));
        if (f == is.f) return ar_.mul({recip(ar_, big_d), dphi});
        if (f == is.e) return ar_.mul({big_d, dphi});
        Atom n = args[0];
        Atom denom = ar_.mul({ar_.add({ar_.num(1), ar_.mul({ar_.num(-1), n, sin2})}), big_d});
        return ar_.mul({recip(ar_, denom), dphi});
    }

    AtomArena& ar_;
    Symbol var_;
    Atom zero_, one_;
    // Set by between() and consumed by the next known() call.
    bool skip_next_ = false;
    // Handed to every post_order call of this Differ.
    zelk_atom::traverse::Memo<Atom> memo_;
};

}  // namespace

Atom diff_raw(AtomArena& arena, Atom a, Symbol var) { return Differ(arena, var).run(a); }

Atom diff_raw(AtomArena& arena, Atom a, std::string_view var) { return diff_raw(arena, a, Symbol::intern(var)); }

// The rules are cached in the arena, so repeated calls build them only once. Simplification comes
// first and normalisation runs on its output.
Atom diff(AtomArena& arena, Atom a, Symbol var) {
    const auto rules = zelk_calc::rules::calculus_rules(arena);
    Atom raw = diff_raw(arena, a, var);
    Atom tidy = zelk_rewrite::simplify::simplify(arena, raw, rules, 20);
    return zelk_atom::normalize::normalize(arena, tidy);
}

Atom diff(AtomArena& arena, Atom a, std::string_view var) { return diff(arena, a, Symbol::intern(var)); }

}  // namespace zelk_calc::derivative
