#include "calc/series.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/tidy.hpp"
#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "calc/rules.hpp"
#include "core/error.hpp"
#include "rewrite/simplify.hpp"
#include "rewrite/transformer.hpp"

namespace zelk_calc::series {

using zelk_atom::Atom;

Atom substitute(zelk_atom::AtomArena& arena, Atom a, zelk_atom::Symbol var, Atom replacement) {
    return zelk_rewrite::transformer::recurse(arena, a, [var, replacement](Atom node) {
        return node.is_var() && node.name() == var ? replacement : node;
    });
}

Atom substitute(zelk_atom::AtomArena& arena, Atom a, std::string_view var, Atom replacement) {
    return substitute(arena, a, zelk_atom::Symbol::intern(var), replacement);
}

namespace {

using zelk_atom::AtomArena;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
namespace traverse = zelk_atom::traverse;

// Orders past this are refused: each coefficient must still fit a number
// atom, and no expression of interest keeps them that small for longer.
constexpr std::uint64_t kMaxSeriesOrder = 1000;
// A coefficient (numerator and denominator) past this many bits can no
// longer end as a 64-bit number atom in any but contrived cases: the
// symbolic route takes over, which bounds the time squared sums of squared
// sums would take.
constexpr std::uint64_t kMaxCoefficientBits = 2048;
// Distinct subterms times coefficients per series: the memory the series
// route may take (a few hundred MB at most); past it the symbolic route,
// with its own order limit, takes over.
constexpr std::uint64_t kMaxCoefficientSlots = std::uint64_t{1} << 22;

// The expression has no rational Taylor coefficients at the point (a free
// parameter, a value the rules leave as a call, a pole, an unknown
// function): the symbolic route takes over.
struct NoSeries {};

// c[0] + c[1]*t + ... + c[n]*t^n with t = x - a. The constant term is
// `head` instead when it is not a rational (pi for x about pi); then c[0]
// is 0 and only the functions whose value at `head` the rules fold can use
// the series.
struct Tps {
    std::optional<Atom> head;
    std::vector<Rational> c;
};

using terms::rational_of;

// num or num*den^-1 as number atoms; nothing past the 64-bit range.
std::optional<Atom> rational_atom(AtomArena& arena, const Rational& q) {
    auto n = q.numer().to_i64(), d = q.denom().to_i64();
    if (!n || !d) return std::nullopt;
    if (*d == 1) return arena.num(*n);
    Atom inv = arena.pow(arena.num(*d), arena.num(-1));
    return *n == 1 ? inv : arena.mul({arena.num(*n), inv});
}

class SeriesBuilder {
public:
    SeriesBuilder(AtomArena& arena, zelk_atom::Symbol x, Atom point, std::size_t n)
        : arena_(arena), x_(x), point_(point), n_(n) {}

    Tps of(Atom f) {
        // One series per distinct subterm is kept until the walk ends.
        traverse::Memo<traverse::Unit> seen;
        std::uint64_t nodes = 0;
        traverse::fold<traverse::Unit>(f, [&](const traverse::Node<traverse::Unit>&) {
            ++nodes;
            return traverse::Unit{};
        }, &seen);
        if (nodes > kMaxCoefficientSlots / (n_ + 1)) throw NoSeries{};
        traverse::Memo<Tps> memo;
        return traverse::fold<Tps>(f, [&](const traverse::Node<Tps>& node) { return leave(node); }, &memo);
    }

private:
    AtomArena& arena_;
    zelk_atom::Symbol x_;
    Atom point_;
    std::size_t n_;
    // Built on first use: most series need only the values special_value knows.
    std::optional<std::vector<zelk_rewrite::rules::Rule>> rules_;

    Tps constant(const Rational& q) const {
        Tps s{std::nullopt, std::vector<Rational>(n_ + 1)};
        s.c[0] = q;
        return s;
    }
    static bool is_constant(const Tps& s) {
        for (std::size_t k = 1; k < s.c.size(); ++k)
            if (!s.c[k].is_zero()) return false;
        return true;
    }

    // The value of name(arg) that the calculus rules fold to a rational, or
    // that is rational at 0 or at a rational multiple of pi.
    Rational value_at(std::string_view name, Atom arg) {
        if (auto q = special_value(name, arg)) return *q;
        if (!rules_) rules_ = zelk_calc::rules::calculus_rules(arena_);
        Atom v = zelk_rewrite::simplify::simplify(arena_, arena_.fun(name, {arg}), *rules_, 20);
        if (auto q = rational_of(zelk_atom::normalize::normalize(arena_, v))) return *q;
        if (auto q = special_value(name, zelk_atom::normalize::normalize(arena_, arg))) return *q;
        throw NoSeries{};
    }

    // q with arg = q*pi (q = 0 for the number 0).
    static std::optional<Rational> pi_multiple(Atom arg) {
        if (arg.is_num(0)) return Rational(0);
        if (arg.is_var() && arg.name().name() == "pi") return Rational(1);
        if (!arg.is_mul()) return std::nullopt;
        Rational q(1);
        bool pi = false;
        for (Atom f : arg.children()) {
            if (f.is_var() && f.name().name() == "pi" && !pi) {
                pi = true;
                continue;
            }
            auto r = rational_of(f);
            if (!r) return std::nullopt;
            q *= *r;
        }
        if (!pi) return std::nullopt;
        return q;
    }

    // sin(q*pi) when it is rational: 0, +-1 at halves, +-1/2 at sixths.
    static std::optional<Rational> sin_pi(const Rational& q) {
        const Rational six = q * Rational(6);
        if (!six.is_integer()) return std::nullopt;
        auto k = (six.numer() % Integer(12)).to_i64();
        if (!k) return std::nullopt;
        const std::int64_t m = (*k % 12 + 12) % 12;  // sin(m*pi/6)
        switch (m) {
            case 0: case 6: return Rational(0);
            case 3: return Rational(1);
            case 9: return Rational(-1);
            case 1: case 5: return Rational(1, 2);
            case 7: case 11: return Rational(-1, 2);
            default: return std::nullopt;
        }
    }

    static std::optional<Rational> special_value(std::string_view name, Atom arg) {
        if (arg.is_num(1) && (name == "log" || name == "acos")) return Rational(0);
        auto q = pi_multiple(arg);
        if (!q) return std::nullopt;
        if (q->is_zero()) {
            for (std::string_view z : {"sin", "tan", "sinh", "tanh", "asin", "atan", "asinh", "atanh"})
                if (name == z) return Rational(0);
            for (std::string_view o : {"cos", "sec", "cosh", "exp"})
                if (name == o) return Rational(1);
            return std::nullopt;
        }
        auto s = sin_pi(*q), c = sin_pi(*q + Rational(1, 2));
        auto ratio = [](const std::optional<Rational>& a, const std::optional<Rational>& b) -> std::optional<Rational> {
            if (!a || !b || b->is_zero()) return std::nullopt;
            return *a / *b;
        };
        if (name == "sin") return s;
        if (name == "cos") return c;
        if (name == "sec") return ratio(Rational(1), c);
        if (name == "csc") return ratio(Rational(1), s);
        const Rational four = *q * Rational(4);
        if ((name == "tan" || name == "cot") && four.is_integer() && !(*q * Rational(2)).is_integer()) {
            // odd multiples of pi/4: tan is +-1
            auto k = (four.numer() % Integer(4)).to_i64();
            if (!k) return std::nullopt;
            return Rational(((*k % 4) + 4) % 4 == 1 ? 1 : -1);
        }
        if (name == "tan") return ratio(s, c);
        if (name == "cot") return ratio(c, s);
        return std::nullopt;
    }
    // The constant term as an atom, for the rules to fold a function of it.
    Atom head_atom(const Tps& s) {
        if (s.head) return *s.head;
        auto a = rational_atom(arena_, s.c[0]);
        if (!a) throw NoSeries{};
        return *a;
    }
    // The part without its constant term (the head dropped).
    Tps tail(const Tps& s) const {
        Tps t{std::nullopt, s.c};
        t.c[0] = Rational(0);
        return t;
    }

    Tps add(const Tps& a, const Tps& b) {
        Tps s{std::nullopt, a.c};
        for (std::size_t k = 0; k <= n_; ++k) s.c[k] += b.c[k];
        if (a.head || b.head) {
            Atom sum = arena_.add({a.head ? *a.head : head_atom(constant(a.c[0])), b.head ? *b.head : head_atom(constant(b.c[0]))});
            Atom h = zelk_atom::normalize::normalize(arena_, sum);
            if (auto q = rational_of(h)) {
                s.c[0] = *q;
            } else {
                s.head = h;
                s.c[0] = Rational(0);
            }
        }
        return s;
    }

    Tps mul(const Tps& a, const Tps& b) {
        if (a.head || b.head) {
            // Only a rational constant may scale a series with a head.
            const Tps& h = a.head ? a : b;
            const Tps& k = a.head ? b : a;
            if (k.head || !is_constant(k)) throw NoSeries{};
            Tps s{std::nullopt, h.c};
            for (Rational& q : s.c) q *= k.c[0];
            if (k.c[0].is_zero()) return s;
            Atom scaled = zelk_atom::normalize::normalize(arena_, arena_.mul({head_atom(constant(k.c[0])), *h.head}));
            if (auto q = rational_of(scaled)) s.c[0] = *q;
            else s.head = scaled;
            return s;
        }
        Tps s{std::nullopt, std::vector<Rational>(n_ + 1)};
        std::size_t la = n_ + 1, lb = n_ + 1;
        while (la > 0 && a.c[la - 1].is_zero()) --la;
        while (lb > 0 && b.c[lb - 1].is_zero()) --lb;
        for (std::size_t i = 0; i < la; ++i) {
            if (a.c[i].is_zero()) continue;
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min(lb, n_ + 1 - i)));
            for (std::size_t j = 0; j < lb && i + j <= n_; ++j)
                if (!b.c[j].is_zero()) s.c[i + j] += a.c[i] * b.c[j];
        }
        return s;
    }

    Tps derivative(const Tps& a) const {
        Tps d{std::nullopt, std::vector<Rational>(n_ + 1)};
        for (std::size_t k = 1; k <= n_; ++k) d.c[k - 1] = a.c[k] * Rational(static_cast<std::int64_t>(k));
        return d;
    }
    // c0 + the integral of a from 0 (a's last coefficient is beyond the order).
    Tps integral(const Tps& a, const Rational& c0) const {
        Tps s{std::nullopt, std::vector<Rational>(n_ + 1)};
        s.c[0] = c0;
        for (std::size_t k = 1; k <= n_; ++k) s.c[k] = a.c[k - 1] / Rational(static_cast<std::int64_t>(k));
        return s;
    }

    // a^q for a rational q, a's constant term a0 nonzero with a rational
    // a0^q: g_k = (sum_{j=1..k} (q*j - (k - j)) a_j g_{k-j}) / (k a0).
    Tps power(const Tps& a, const Rational& q) {
        if (a.head) throw NoSeries{};
        const Rational& a0 = a.c[0];
        if (a0.is_zero()) {
            if (!q.is_integer() || q.sign() < 0) throw NoSeries{};  // a pole or a branch point
            auto k = q.numer().to_i64();
            if (!k || static_cast<std::uint64_t>(*k) > n_ + 1) return constant(Rational(0));
            Tps r = constant(Rational(1)), b = a;
            for (std::int64_t e = *k; e > 0; e >>= 1) {
                if (e & 1) r = mul(r, b);
                if (e > 1) b = mul(b, b);
            }
            return r;
        }
        Tps g{std::nullopt, std::vector<Rational>(n_ + 1)};
        g.c[0] = rational_power(a0, q);
        std::size_t la = n_ + 1;
        while (la > 1 && a.c[la - 1].is_zero()) --la;
        for (std::size_t k = 1; k <= n_; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min(k, la)));
            Rational acc(0);
            for (std::size_t j = 1; j <= k && j < la; ++j) {
                if (a.c[j].is_zero()) continue;
                const Rational w = q * Rational(static_cast<std::int64_t>(j)) - Rational(static_cast<std::int64_t>(k - j));
                acc += w * a.c[j] * g.c[k - j];
            }
            g.c[k] = acc / (Rational(static_cast<std::int64_t>(k)) * a0);
        }
        return g;
    }
    // a0^q when it is rational.
    Rational rational_power(const Rational& a0, const Rational& q) {
        auto p = q.numer().to_i64(), r = q.denom().to_i64();
        if (!p || !r || *p > 1000000 || *p < -1000000) throw NoSeries{};
        if (*r == 1) return a0.pow(*p);
        if (a0.is_one()) return Rational(1);
        if (*r != 2 || a0.sign() < 0) throw NoSeries{};
        Integer sn = a0.numer().sqrt(), sd = a0.denom().sqrt();
        if (!(Rational(sn * sn) == Rational(a0.numer())) || !(Rational(sd * sd) == Rational(a0.denom())))
            throw NoSeries{};
        return Rational(sn, sd).pow(*p);
    }

    // exp(u) for u without constant term: e' = u' e.
    Tps exp0(const Tps& u) const {
        Tps e{std::nullopt, std::vector<Rational>(n_ + 1)};
        e.c[0] = Rational(1);
        for (std::size_t k = 1; k <= n_; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(k));
            Rational acc(0);
            for (std::size_t j = 1; j <= k; ++j)
                if (!u.c[j].is_zero()) acc += Rational(static_cast<std::int64_t>(j)) * u.c[j] * e.c[k - j];
            e.c[k] = acc / Rational(static_cast<std::int64_t>(k));
        }
        return e;
    }
    // (sin(u), cos(u)) or, hyperbolic, (sinh(u), cosh(u)) for u without
    // constant term: s' = u' c, c' = -+u' s.
    std::pair<Tps, Tps> sin_cos0(const Tps& u, bool hyperbolic) const {
        Tps s{std::nullopt, std::vector<Rational>(n_ + 1)}, c = s;
        c.c[0] = Rational(1);
        for (std::size_t k = 1; k <= n_; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(k));
            Rational as(0), ac(0);
            for (std::size_t j = 1; j <= k; ++j) {
                if (u.c[j].is_zero()) continue;
                const Rational ju = Rational(static_cast<std::int64_t>(j)) * u.c[j];
                as += ju * c.c[k - j];
                ac += ju * s.c[k - j];
            }
            const Rational kk(static_cast<std::int64_t>(k));
            s.c[k] = as / kk;
            c.c[k] = hyperbolic ? ac / kk : -(ac / kk);
        }
        return {s, c};
    }
    // tan(u) or tanh(u) for u without constant term: t' = u' (1 +- t^2),
    // one convolution instead of sin, cos and a quotient.
    Tps tan0(const Tps& u, bool hyperbolic) const {
        Tps t{std::nullopt, std::vector<Rational>(n_ + 1)};
        std::vector<Rational> sq(n_ + 1);  // t^2, filled up to the last order known
        sq[0] = Rational(0);
        for (std::size_t k = 1; k <= n_; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(k));
            // (t^2)_(k-1) from t_1 .. t_(k-2): t_0 is 0
            Rational s(0);
            for (std::size_t i = 1; i + 1 < k; ++i)
                if (!t.c[i].is_zero() && !t.c[k - 1 - i].is_zero()) s += t.c[i] * t.c[k - 1 - i];
            sq[k - 1] = s;
            Rational acc(0);
            for (std::size_t j = 1; j <= k; ++j) {
                if (u.c[j].is_zero()) continue;
                Rational w = hyperbolic ? -sq[k - j] : sq[k - j];
                if (k == j) w += Rational(1);
                if (!w.is_zero()) acc += Rational(static_cast<std::int64_t>(j)) * u.c[j] * w;
            }
            t.c[k] = acc / Rational(static_cast<std::int64_t>(k));
        }
        return t;
    }
    Tps scale(const Tps& a, const Rational& q) const {
        Tps s = a;
        for (Rational& v : s.c) v *= q;
        return s;
    }

    // f(a) for the functions the rules know, through the addition theorems
    // at the constant term and the series of the rest.
    Tps function(std::string_view name, const Tps& a) {
        Atom h = head_atom(a);
        const Tps u = tail(a);
        if (name == "exp") return scale(exp0(u), value_at("exp", h));
        if (name == "tan" || name == "tanh") {
            // (tan h + tan u)/(1 -+ tan h tan u): tan(pi/4) is rational where sin and cos are not
            const bool hyp = name == "tanh";
            const Rational th = value_at(name, h);
            const Tps tu = tan0(u, hyp);
            if (th.is_zero()) return tu;
            const Tps den = add(constant(Rational(1)), scale(tu, hyp ? th : -th));
            return mul(add(constant(th), tu), power(den, Rational(-1)));
        }
        if (name == "sin" || name == "cos" || name == "cot" || name == "sec" || name == "csc" || name == "sinh" ||
            name == "cosh") {
            const bool hyp = name == "sinh" || name == "cosh";
            const Rational sh = value_at(hyp ? "sinh" : "sin", h), ch = value_at(hyp ? "cosh" : "cos", h);
            auto [su, cu] = sin_cos0(u, hyp);
            // sin(h + u) = sin h cos u + cos h sin u; cos(h + u) = cos h cos u -+ sin h sin u
            Tps sn = add(scale(cu, sh), scale(su, ch));
            Tps cs = add(scale(cu, ch), scale(su, hyp ? sh : -sh));
            if (name == "sin" || name == "sinh") return sn;
            if (name == "cos" || name == "cosh") return cs;
            if (name == "cot") return mul(cs, power(sn, Rational(-1)));
            if (name == "sec") return power(cs, Rational(-1));
            return power(sn, Rational(-1));  // csc
        }
        if (name == "sqrt") return power(a, Rational(1, 2));
        // The rest through their derivatives: f(a) = f(h) + integral of f'(a)*a'.
        if (a.head) throw NoSeries{};
        const Tps d = derivative(a);
        const Tps sq = name == "log" ? Tps{} : mul(a, a);
        const Tps one = constant(Rational(1));
        Tps inner;
        if (name == "log") inner = power(a, Rational(-1));
        else if (name == "atan") inner = power(add(one, sq), Rational(-1));
        else if (name == "asin" || name == "acos") inner = power(add(one, scale(sq, Rational(-1))), Rational(-1, 2));
        else if (name == "asinh") inner = power(add(one, sq), Rational(-1, 2));
        else if (name == "atanh") inner = power(add(one, scale(sq, Rational(-1))), Rational(-1));
        else throw NoSeries{};
        Tps r = mul(d, inner);
        if (name == "acos") r = scale(r, Rational(-1));
        return integral(r, value_at(name, h));
    }

    Tps leave(const traverse::Node<Tps>& node) {
        Tps s = leave_unchecked(node);
        for (const Rational& q : s.c)
            if (q.numer().bits() + q.denom().bits() > kMaxCoefficientBits) throw NoSeries{};
        return s;
    }

    Tps leave_unchecked(const traverse::Node<Tps>& node) {
        const Atom t = node.atom;
        switch (t.kind()) {
            case zelk_atom::Kind::Num: return constant(Rational(t.num()));
            case zelk_atom::Kind::Var: {
                if (t.name() == x_) {
                    Tps s = constant(Rational(0));
                    if (n_ >= 1) s.c[1] = Rational(1);
                    if (auto q = rational_of(point_)) s.c[0] = *q;
                    else s.head = point_;
                    return s;
                }
                if (t.name().name() == "pi") return Tps{t, std::vector<Rational>(n_ + 1)};
                throw NoSeries{};
            }
            case zelk_atom::Kind::Add: {
                Tps s = node.kids[0];
                for (std::size_t i = 1; i < node.kids.size(); ++i) s = add(s, node.kids[i]);
                return s;
            }
            case zelk_atom::Kind::Mul: {
                Tps s = node.kids[0];
                for (std::size_t i = 1; i < node.kids.size(); ++i) s = mul(s, node.kids[i]);
                return s;
            }
            case zelk_atom::Kind::Pow: {
                const Tps& e = node.kids[1];
                if (e.head || !is_constant(e)) throw NoSeries{};
                return power(node.kids[0], e.c[0]);
            }
            case zelk_atom::Kind::Fun:
                if (node.kids.size() != 1) throw NoSeries{};
                return function(t.name().name(), node.kids[0]);
        }
        throw NoSeries{};
    }
};

// The polynomial sum c_k*(x - a)^k in the shape the symbolic route gives.
Atom polynomial(AtomArena& arena, const Tps& s, zelk_atom::Symbol x, Atom point, std::uint64_t order) {
    const Atom shift =
        point.is_num(0) ? arena.var(x) : arena.add({arena.var(x), arena.mul({arena.num(-1), point})});
    std::vector<Atom> terms;
    for (std::size_t k = 0; k < s.c.size(); ++k) {
        if (s.c[k].is_zero() && !(k == 0 && s.head)) continue;
        std::optional<Atom> c = rational_atom(arena, s.c[k]);
        if (!c)
            throw zelk_core::UserError("taylor: a coefficient of order " + std::to_string(order) +
                                       " leaves the 64-bit range of numbers");
        Atom coeff = k == 0 && s.head ? arena.add({*s.head, *c}) : *c;
        terms.push_back(k == 0 ? coeff : arena.mul({coeff, arena.pow(shift, arena.num(static_cast<std::int64_t>(k)))}));
    }
    if (terms.empty()) return arena.num(0);
    return zelk_atom::normalize::normalize(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
}

// k! in signed 64-bit arithmetic; nothing once it overflows (k > 20).
std::optional<std::int64_t> factorial(std::uint64_t k) {
    std::int64_t f = 1;
    for (std::uint64_t i = 2; i <= k; ++i) {
        if (__builtin_mul_overflow(f, static_cast<std::int64_t>(i), &f)) return std::nullopt;
    }
    return f;
}

}  // namespace

Atom taylor_series(zelk_atom::AtomArena& arena, Atom f, zelk_atom::Symbol x, Atom point, std::uint64_t order) {
    if (order > kMaxSeriesOrder)
        throw zelk_core::UserError("taylor: the order is above the limit of " + std::to_string(kMaxSeriesOrder));
    try {
        // The polynomial's nodes, about eight a term, interned without
        // growing the table on the way.
        arena.reserve(8 * (static_cast<std::size_t>(order) + 1));
        SeriesBuilder builder(arena, x, point, static_cast<std::size_t>(order));
        return polynomial(arena, builder.of(f), x, point, order);
    } catch (const NoSeries&) {
        // not all coefficients are rationals: the symbolic route below
    }
    return symbolic_taylor(arena, f, x, point, order);
}

Atom symbolic_taylor(zelk_atom::AtomArena& arena, Atom f, zelk_atom::Symbol x, Atom point, std::uint64_t order) {
    if (!factorial(order))
        throw zelk_core::UserError("taylor: with symbolic coefficients the order is at most 20 (20! is the largest "
                                   "factorial of a 64-bit number)");
    const std::vector<zelk_rewrite::rules::Rule> rules = zelk_calc::rules::calculus_rules(arena);
    const Atom shift = arena.add({arena.var(x), arena.mul({arena.num(-1), point})});
    Atom g = f;
    std::optional<Atom> sum;
    std::int64_t fact = 1;
    for (std::uint64_t k = 0; k <= order; ++k) {
        const Atom value = terms::tidy(arena, substitute(arena, g, x, point));
        Atom term = value;
        if (k > 0) {
            fact *= static_cast<std::int64_t>(k);  // checked above: order! fits
            const Atom coeff = arena.mul({value, arena.pow(arena.num(fact), arena.num(-1))});
            term = arena.mul({coeff, arena.pow(shift, arena.num(static_cast<std::int64_t>(k)))});
        }
        sum = sum ? arena.add({*sum, term}) : term;
        // Like terms merged at every order: raw derivatives of tan(x + 1)
        // grow fivefold per order, merged ones stay a polynomial in tan(1).
        if (k < order) g = terms::tidy(arena, zelk_calc::derivative::diff(arena, g, x));
    }
    const Atom r = zelk_atom::normalize::normalize(arena, zelk_rewrite::simplify::simplify(arena, *sum, rules, 20));
    // A derivative that divides by zero at the point: no Taylor polynomial
    // (a pole, or a removable singularity that these derivatives cannot see
    // through), rather than terms with 0^-1 in them.
    auto negative = [](Atom e) {
        auto q = terms::exponent_rat(e);
        return q && q->num() < 0;
    };
    if (traverse::any_node(r, [&](Atom t) { return t.is_pow() && t.base().is_num(0) && negative(t.exp()); }))
        throw zelk_core::UserError("taylor: the expression is not analytic at the point");
    // Each term's numbers folded and like factors merged (2*(2^-1), a*a),
    // without multiplying out the powers of the shift.
    std::vector<Atom> terms;
    for (Atom t : r.is_add() ? r.children() : std::span<const Atom>(&r, 1))
        terms.push_back(terms::fold_term(arena, t));
    return zelk_atom::normalize::normalize(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
}

}  // namespace zelk_calc::series
