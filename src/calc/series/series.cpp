#include "calc/series/series.hpp"

#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/tidy.hpp"
#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "calc/derivative/rules.hpp"
#include "calc/series/series_coeff.hpp"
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

// Work on coefficients with generators one call may spend (term
// products); past it the symbolic route, with its own order limit, takes
// over.
// Enough for tan(x + 1) to order 30, past where its coefficients leave
// the 64-bit range.
constexpr std::uint64_t kMaxCoefficientWork = std::uint64_t{1} << 19;

// Poles divided out of a quotient (x/sin(x), x*cot(x)) at most this deep:
// each costs a term of precision, won back by one rerun at a higher order.
constexpr std::int64_t kMaxPoleOrder = 64;
// The precision of a polynomial known in full (nothing beyond its terms).
constexpr std::int64_t kExact = std::int64_t{1} << 40;

// A leading term that this order does not reach (x/sin(x) at order 0):
// the caller reruns at a higher order.
struct MoreTerms {};

// c[0]*t^v + c[1]*t^(v + 1) + ... + c[n - v]*t^n with t = x - a and v <= 0
// (a pole of order -v where a quotient has one on the way); each
// coefficient a rational or a polynomial in the generators (the values
// left as atoms). The coefficients of t^prec and below are exact; kExact:
// every term beyond the stored ones is zero.
struct Tps {
    std::vector<Coeff> c;
    std::int64_t v = 0;
    std::int64_t prec = kExact;
};

using terms::pi_multiple;
using terms::rational_of;

// True when the constant `a`, free of parameters, is zero to within the
// rounding of its terms (asin(1) - pi/2): a form that does not show it.
// With a parameter it is taken as nonzero.
bool zero_in_value(Atom a) {
    namespace ce = zelk_calc::complex_eval;
    static const ce::Env env{{zelk_atom::Symbol::intern("pi"), ce::Complex(std::numbers::pi)}};
    ce::Memo memo;
    const auto v = ce::evaluate(a, env, ce::principal_functions(), &memo);
    if (!v || !std::isfinite(v->real()) || !std::isfinite(v->imag())) return false;
    double scale = std::abs(*v);
    if (a.is_add())
        for (Atom t : a.children())
            if (auto w = ce::evaluate(t, env, ce::principal_functions(), &memo)) scale = std::max(scale, std::abs(*w));
    return std::abs(*v) <= 1e-9 * std::max(scale, 1.0);
}

// name(arg) on a pole or branch point its form does not show
// (tan(asin(1)), sqrt(cos(asin(1)))): the divisor of name's derivative is
// zero in value. Rationals and multiples of pi are judged exactly elsewhere.
bool pole_in_value(AtomArena& arena, std::string_view name, Atom arg) {
    if (rational_of(arg) || pi_multiple(arg)) return false;
    if (name == "tan" || name == "sec") return zero_in_value(arena.fun("cos", {arg}));
    if (name == "cot" || name == "csc") return zero_in_value(arena.fun("sin", {arg}));
    // sqrt(u)^-1 in the derivatives is the root of a rounding error (1e-8
    // for cos(asin(1))), too large to read as zero afterwards
    if (name == "log" || name == "sqrt") return zero_in_value(arg);
    // 1 - arg^2 under a root or a power -1 in the derivative: asin(x) at
    // 2*sin(asin(1)/3), which is 1
    if (name == "asin" || name == "acos" || name == "acosh" || name == "atanh")
        return zero_in_value(arena.add({arena.num(1), arena.mul({arena.num(-1), arena.pow(arg, arena.num(2))})}));
    return false;
}

class SeriesBuilder {
public:
    SeriesBuilder(AtomArena& arena, zelk_atom::Symbol x, Atom point, std::size_t n)
        : arena_(arena), x_(x), point_(point), n_(n) {}

    Tps of(Atom f) {
        // One series per distinct subterm is kept until the walk ends.
        // Distinct subterms, and the size of f as a tree: a tree without
        // shared subterms needs no memo (and no copy of each series into it).
        traverse::Memo<std::uint64_t> seen;
        const std::uint64_t tree = traverse::fold<std::uint64_t>(f, [&](const traverse::Node<std::uint64_t>& n) {
            std::uint64_t size = 1;
            for (std::uint64_t k : n.kids) size = std::min(size + k, kMaxCoefficientSlots);
            return size;
        }, &seen);
        const std::uint64_t nodes = seen.size();
        if (nodes > kMaxCoefficientSlots / (n_ + 1)) throw NoSeries{};
        auto visit = [&](const traverse::Node<Tps>& node) { return leave(node); };
        if (tree == nodes) return traverse::fold<Tps>(f, visit);
        // Only subterms met more than once are kept (a copy of each series
        // per node cost more than the walk); numbers and names are redone.
        traverse::Memo<std::uint32_t> uses;
        for (const auto& [a, size] : seen)
            if (!a.is_num() && !a.is_var())
                for (Atom k : a.args())
                    if (!k.is_num() && !k.is_var()) ++uses[k];
        struct Shared {
            SeriesBuilder& builder;
            const traverse::Memo<std::uint32_t>& uses;
            traverse::Memo<Tps> kept;
            bool known(Atom a, Tps& r) {
                auto it = kept.find(a);
                if (it == kept.end()) return false;
                r = it->second;
                return true;
            }
            Tps leave(const traverse::Node<Tps>& node) {
                Tps s = builder.leave(node);
                if (auto it = uses.find(node.atom); it != uses.end() && it->second > 1) kept.emplace(node.atom, s);
                return s;
            }
        } shared{*this, uses, {}};
        return traverse::post_order<Tps>(f, shared);
    }

    const std::vector<Atom>& generators() const { return gens_; }

    // name(arg) at a pole or on a branch point the value alone shows:
    // tan(pi/2), cot(0), log(0), atanh(1).
    static bool singular_call(std::string_view name, Atom arg) {
        if (name == "log" || name == "cot" || name == "csc") {
            if (arg.is_num(0)) return true;
        }
        if (name == "atanh" && (arg.is_num(1) || arg.is_num(-1))) return true;
        auto q = pi_multiple(arg);
        if (!q) return false;
        if (name == "cot" || name == "csc") return q->is_integer();
        // sinh is zero on the real line only at 0: coth(pi) is a number
        if (name == "coth" || name == "csch") return q->is_zero();
        if (name == "tan" || name == "sec") return !q->is_integer() && (*q * Rational(2)).is_integer();
        return false;
    }

private:
    AtomArena& arena_;
    zelk_atom::Symbol x_;
    Atom point_;
    std::size_t n_;
    // Atoms the coefficients are polynomials in, by index.
    std::vector<Atom> gens_;
    // Built on first use: most series need only the values special_value knows.
    std::optional<std::span<const zelk_rewrite::rules::Rule>> rules_;
    std::optional<Coeff> point_coeff_;

    std::int64_t top() const { return static_cast<std::int64_t>(n_); }
    Tps constant(const Coeff& q) const {
        Tps s{std::vector<Coeff>(n_ + 1)};
        s.c[0] = q;
        return s;
    }
    // The known zero up to the order.
    Tps zero_to_order() const { return Tps{std::vector<Coeff>(n_ + 1), 0, top()}; }
    // The coefficient of t^e (zero outside the stored terms).
    static const Coeff& coeff_at(const Tps& s, std::int64_t e) {
        static const Coeff zero;
        const std::int64_t k = e - s.v;
        return k < 0 || k >= static_cast<std::int64_t>(s.c.size()) ? zero : s.c[static_cast<std::size_t>(k)];
    }
    static bool is_constant(const Tps& s) {
        for (std::size_t k = 0; k < s.c.size(); ++k)
            if (s.v + static_cast<std::int64_t>(k) != 0 && !s.c[k].is_zero()) return false;
        return s.prec >= 0;
    }
    // The lowest exponent with a nonzero coefficient among the known ones;
    // prec + 1 when there is none, kExact for the exact zero.
    static std::int64_t valuation(const Tps& s) {
        for (std::size_t k = 0; k < s.c.size(); ++k) {
            const std::int64_t e = s.v + static_cast<std::int64_t>(k);
            if (e > s.prec) break;
            if (!s.c[k].is_zero()) return e;
        }
        return s.prec == kExact ? kExact : s.prec + 1;
    }
    // The highest exponent with a nonzero coefficient; -kExact for zero.
    static std::int64_t degree(const Tps& s) {
        for (std::size_t k = s.c.size(); k > 0; --k)
            if (!s.c[k - 1].is_zero()) return s.v + static_cast<std::int64_t>(k) - 1;
        return -kExact;
    }
    // The precision of a function of s: exact for a constant, else up to
    // the order at most.
    std::int64_t image_precision(const Tps& s) const {
        if (s.prec == kExact) return degree(s) <= 0 ? kExact : top();
        return std::min(s.prec, top());
    }

public:
    // s with no negative powers (v = 0); NoSeries at a pole.
    static Tps regular(Tps s) {
        if (s.v == 0) return s;
        if (s.prec < 0) throw MoreTerms{};
        const auto drop = static_cast<std::size_t>(-s.v);
        for (std::size_t k = 0; k < drop; ++k)
            if (!s.c[k].is_zero()) throw NoSeries{};
        s.c.erase(s.c.begin(), s.c.begin() + static_cast<std::ptrdiff_t>(drop));
        s.v = 0;
        return s;
    }

private:

    // The point read like the constants of f (pi/4 as pi times 1/4), so that
    // x - pi/4 at pi/4 cancels to zero rather than to a difference of two
    // generators that the divisions below would take as nonzero.
    const Coeff& point_value() {
        if (!point_coeff_) {
            // A point in x itself (x^2 + x at x^2 + x): the symbolic route.
            if (traverse::any_node(point_, [this](Atom t) { return t.is_var() && t.name() == x_; })) throw NoSeries{};
            const Tps p = of(point_);
            if (!is_constant(p)) throw NoSeries{};
            point_coeff_ = coeff_at(p, 0);
        }
        return *point_coeff_;
    }

    // The constant `a` (free of x): a rational, or a generator.
    Coeff generator(Atom a) {
        if (auto q = rational_of(a)) return Coeff(*q);
        a = zelk_atom::normalize::normalize(arena_, a);
        if (auto q = rational_of(a)) return Coeff(*q);
        for (std::size_t i = 0; i < gens_.size(); ++i)
            if (gens_[i].same(a)) return Coeff::generator(i);
        if (traverse::any_node(a, [this](Atom t) { return t.is_var() && t.name() == x_; })) throw NoSeries{};
        gens_.push_back(a);
        return Coeff::generator(gens_.size() - 1);
    }

    // The value of name(arg): a rational the calculus rules fold, or that
    // is rational at 0 or at a rational multiple of pi; else the call
    // itself as a generator where it is no pole or branch point.
    Coeff value_at(std::string_view name, Atom arg) {
        if (auto q = special_value(name, arg)) return *q;
        if (!rules_) rules_ = zelk_calc::rules::calculus_rules(arena_);
        Atom v = zelk_rewrite::simplify::simplify(arena_, arena_.fun(name, {arg}), *rules_, 20);
        v = zelk_atom::normalize::normalize(arena_, v);
        if (auto q = rational_of(v)) return *q;
        const Atom a = zelk_atom::normalize::normalize(arena_, arg);
        if (auto q = special_value(name, a)) return *q;
        // At a multiple of pi the unfolded values of sin, cos, tan are left
        // to the symbolic route, which folds them, or are poles (tan(pi/2));
        // the hyperbolic ones and exp are numbers there, and acos(0) is
        // pi/2 (under a removable singularity: acos(sin(x)/x - 1) at 0).
        if (auto q = pi_multiple(a)) {
            for (std::string_view f : {"exp", "sinh", "cosh", "tanh", "atan", "asinh"})
                if (name == f) return generator(v);
            if (name == "acos" && q->is_zero()) return Coeff(Rational(1, 2)) * generator(arena_.var(zelk_atom::Symbol::intern("pi")));
            throw NoSeries{};
        }
        if (auto q = rational_of(a)) {
            // log, asin, acos, atanh leave the reals or have a pole at some
            // rationals: the symbolic route judges those.
            for (std::string_view f : {"exp", "sin", "cos", "tan", "sinh", "cosh", "tanh", "atan", "asinh"})
                if (name == f) return generator(v);
            if (name == "log" && q->sign() > 0) return generator(v);
            throw NoSeries{};
        }
        return generator(v);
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
        return terms::rational_trig_at_pi_multiple(name, *q);
    }

    // A coefficient as an atom, for the rules to fold a function of it.
    Atom atom_of(const Coeff& q) {
        auto a = q.to_atom(arena_, gens_);
        if (!a) throw NoSeries{};
        return q.is_rational() ? *a : zelk_atom::normalize::normalize(arena_, *a);
    }

    Tps add(Tps s, const Tps& b) const {
        if (b.v < s.v) {
            s.c.insert(s.c.begin(), static_cast<std::size_t>(s.v - b.v), Coeff());
            s.v = b.v;
        }
        const auto shift = static_cast<std::size_t>(b.v - s.v);
        for (std::size_t k = 0; k < b.c.size(); ++k) s.c[k + shift] += b.c[k];
        s.prec = std::min(s.prec, b.prec);
        return s;
    }

    Tps mul(const Tps& a, const Tps& b) const {
        const std::int64_t v = a.v + b.v;
        if (v < -kMaxPoleOrder) throw NoSeries{};
        Tps s{std::vector<Coeff>(n_ + 1 + static_cast<std::size_t>(-v)), v, 0};
        const std::size_t len = s.c.size();
        std::size_t la = a.c.size(), lb = b.c.size();
        while (la > 0 && a.c[la - 1].is_zero()) --la;
        while (lb > 0 && b.c[lb - 1].is_zero()) --lb;
        CoeffDot acc;
        for (std::size_t k = 0; k < len && k + 1 < la + lb; ++k) {
            const std::size_t lo = k + 1 > lb ? k + 1 - lb : 0, hi = std::min(k + 1, la);
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(hi - std::min(lo, hi)));
            for (std::size_t i = lo; i < hi; ++i)
                if (!a.c[i].is_zero() && !b.c[k - i].is_zero()) acc.add_product(a.c[i], b.c[k - i]);
            s.c[k] = acc.take();
        }
        // A term of a unknown past a.prec meets b's lowest one.
        if (a.prec == kExact && b.prec == kExact) {
            s.prec = degree(a) + degree(b) <= top() ? kExact : top();
        } else {
            s.prec = top();
            if (a.prec != kExact) s.prec = std::min(s.prec, a.prec + valuation(b));
            if (b.prec != kExact) s.prec = std::min(s.prec, b.prec + valuation(a));
        }
        return s;
    }

    // For regular a (v = 0).
    Tps derivative(const Tps& a) const {
        Tps d{std::vector<Coeff>(n_ + 1)};
        for (std::size_t k = 1; k <= n_; ++k) (d.c[k - 1] = a.c[k]) *= Rational(static_cast<std::int64_t>(k));
        d.prec = a.prec == kExact ? kExact : a.prec - 1;
        return d;
    }
    // c0 + the integral of a from 0 (a's last coefficient is beyond the order).
    Tps integral(const Tps& a, const Coeff& c0) const {
        Tps s{std::vector<Coeff>(n_ + 1)};
        s.c[0] = c0;
        for (std::size_t k = 1; k <= n_; ++k) (s.c[k] = a.c[k - 1]) *= Rational(1, static_cast<std::int64_t>(k));
        s.prec = a.prec == kExact ? (degree(a) < top() ? kExact : top()) : std::min(a.prec + 1, top());
        return s;
    }

    // a^q for a rational q. A natural power by squaring where the constant
    // term is zero or symbolic; a negative integer power of a series with a
    // zero of order w at the point is t^(w*q) times the power of the rest;
    // any other power needs a nonzero constant term.
    Tps power(const Tps& a, const Rational& q) {
        const bool natural = q.is_integer() && q.sign() >= 0;
        const std::int64_t w = valuation(a);
        if (w == kExact) {  // the exact zero: 0^(1/2) is 0, 0^-1 a pole
            if (q.sign() < 0) throw NoSeries{};
            return constant(Coeff(q.is_zero() ? 1 : 0));
        }
        if (natural && (w != 0 || !coeff_at(a, 0).is_rational())) {
            auto k = q.numer().to_i64();
            if (w >= 1 && (!k || static_cast<std::uint64_t>(*k) > n_ / static_cast<std::uint64_t>(w)))
                return zero_to_order();
            if (!k || *k > 1000000) throw NoSeries{};
            Tps r = constant(Coeff(1)), b = a;
            for (std::int64_t e = *k; e > 0; e >>= 1) {
                if (e & 1) r = mul(r, b);
                if (e > 1) b = mul(b, b);
            }
            return r;
        }
        if (w > a.prec) throw MoreTerms{};
        if (w == 0) {
            Tps shifted;
            Tps g{power_unit(a.v == 0 ? a.c : (shifted = regular(a)).c, q, n_ + 1)};
            g.prec = natural && a.prec == kExact && q.numer() * Integer(degree(a)) <= Integer(top()) ? kExact
                                                                                                  : image_precision(a);
            return g;
        }
        // A fractional power at a zero or a pole is a branch point.
        if (!q.is_integer()) throw NoSeries{};
        auto qi = q.numer().to_i64();
        if (!qi || *qi < -1000000) throw NoSeries{};
        const std::int64_t m = w * *qi;
        if (m > top()) return zero_to_order();
        if (m < -kMaxPoleOrder) throw NoSeries{};
        // u = a/t^w, its terms up to the order that t^m times them reaches.
        const auto len = static_cast<std::size_t>(top() - m + 1);
        std::vector<Coeff> u(len);
        for (std::size_t k = 0; k < len; ++k) u[k] = coeff_at(a, w + static_cast<std::int64_t>(k));
        const std::vector<Coeff> g = power_unit(u, q, len);
        Tps r{std::vector<Coeff>(n_ + 1 + static_cast<std::size_t>(std::max<std::int64_t>(-m, 0))),
              std::min<std::int64_t>(m, 0), 0};
        for (std::size_t k = 0; k < len; ++k) r.c[static_cast<std::size_t>(m - r.v) + k] = g[k];
        r.prec = a.prec == kExact ? top() : std::min(top(), m + a.prec - w);
        return r;
    }
    // The first len terms of u^q, u[0] nonzero:
    // g_k = (sum_{j=1..k} (q*j - (k - j)) u_j g_{k-j}) / (k u0).
    std::vector<Coeff> power_unit(const std::vector<Coeff>& u, const Rational& q, std::size_t len) {
        const Coeff& a0 = u[0];
        require_nonzero(a0);
        std::vector<Coeff> g(len);
        g[0] = coeff_power(a0, q);
        // A divisor of several terms stands as one generator (1 + a).
        const Coeff d = a0.is_rational() || a0.single_term() ? a0 : generator(atom_of(a0));
        const Rational d_inv = d.is_rational() ? d.constant().inv() : Rational(0);
        std::size_t la = std::min(len, u.size());
        while (la > 1 && u[la - 1].is_zero()) --la;
        // The reciprocal, the common case: g_k = -(sum_{j=1..k} u_j g_{k-j}) / u0.
        const bool reciprocal = q == Rational(-1);
        for (std::size_t k = 1; k < len; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min(k, la)));
            CoeffDot dot;
            for (std::size_t j = 1; j <= k && j < la; ++j) {
                if (u[j].is_zero() || g[k - j].is_zero()) continue;
                if (reciprocal) {
                    dot.add_product(u[j], g[k - j]);
                    continue;
                }
                const Rational w = q * Rational(static_cast<std::int64_t>(j)) - Rational(static_cast<std::int64_t>(k - j));
                Coeff t = u[j];
                dot.add_product(t *= w, g[k - j]);
            }
            Coeff acc = dot.take();
            // The reciprocal's sum carries no weight k: g_k = -acc/u0.
            const Rational scale = reciprocal ? Rational(-1) : Rational(1, static_cast<std::int64_t>(k));
            if (d.is_rational()) {
                acc *= d_inv * scale;
                g[k] = std::move(acc);
            } else {
                acc *= scale;
                g[k] = acc / d;
            }
        }
        return g;
    }
    // A constant term zero in value though not in form (log(exp(1)) - 1,
    // 2^(1/2)*2^(1/2) - 2 at the point): a division by it would give a
    // wrong series.
    void require_nonzero(const Coeff& a0) {
        if (!a0.is_rational() && zero_in_value(atom_of(a0)))
            throw zelk_core::UserError(
                "taylor: a divisor at the point is zero, or too near zero to tell from its form");
    }
    // a0^q: rational, a term's integer power, or a generator (2^(1/2), a^(1/2)).
    Coeff coeff_power(const Coeff& a0, const Rational& q) {
        auto p = q.numer().to_i64(), r = q.denom().to_i64();
        if (!p || !r || *p > 1000000 || *p < -1000000) throw NoSeries{};
        if (a0.is_rational()) {
            const Rational& v = a0.constant();
            if (*r == 1) return v.pow(*p);
            if (v.is_one()) return Rational(1);
            if (v.sign() < 0) throw NoSeries{};  // off the reals: the symbolic route judges
            if (*r == 2) {
                Integer sn = v.numer().sqrt(), sd = v.denom().sqrt();
                if (Rational(sn * sn) == Rational(v.numer()) && Rational(sd * sd) == Rational(v.denom()))
                    return Rational(sn, sd).pow(*p);
            }
        } else if (*r == 1 && a0.single_term()) {
            return a0.pow(*p);
        }
        return generator(arena_.pow(atom_of(a0), arena_.pow(arena_.num(*r), arena_.num(-1)))).pow(*p);
    }

    // j*u_j at j: the weights of u' in the recurrences below.
    std::vector<Coeff> weighted(const Tps& u) const {
        std::vector<Coeff> d(n_ + 1);
        for (std::size_t j = 1; j <= n_; ++j)
            if (!u.c[j].is_zero()) (d[j] = u.c[j]) *= Rational(static_cast<std::int64_t>(j));
        return d;
    }
    // exp(u) for u without constant term: e' = u' e.
    Tps exp0(const Tps& u) const {
        Tps e{std::vector<Coeff>(n_ + 1)};
        e.c[0] = Coeff(1);
        const std::vector<Coeff> du = weighted(u);
        for (std::size_t k = 1; k <= n_; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(k));
            CoeffDot acc;
            for (std::size_t j = 1; j <= k; ++j)
                if (!du[j].is_zero()) acc.add_product(du[j], e.c[k - j]);
            e.c[k] = acc.take() *= Rational(1, static_cast<std::int64_t>(k));
        }
        e.prec = image_precision(u);
        return e;
    }
    // (sin(u), cos(u)) or, hyperbolic, (sinh(u), cosh(u)) for u without
    // constant term: s' = u' c, c' = -+u' s.
    std::pair<Tps, Tps> sin_cos0(const Tps& u, bool hyperbolic) const {
        Tps s{std::vector<Coeff>(n_ + 1)}, c = s;
        c.c[0] = Coeff(1);
        const std::vector<Coeff> du = weighted(u);
        for (std::size_t k = 1; k <= n_; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(k));
            CoeffDot as, ac;
            for (std::size_t j = 1; j <= k; ++j) {
                if (du[j].is_zero()) continue;
                if (!c.c[k - j].is_zero()) as.add_product(du[j], c.c[k - j]);
                if (!s.c[k - j].is_zero()) ac.add_product(du[j], s.c[k - j]);
            }
            const Rational inv(1, static_cast<std::int64_t>(k));
            s.c[k] = as.take() *= inv;
            c.c[k] = ac.take() *= hyperbolic ? inv : -inv;
        }
        s.prec = c.prec = image_precision(u);
        return {s, c};
    }
    // tan(t0 + u) or tanh(t0 + u) for u without constant term and t0 the
    // value at the point: t' = u' (1 +- t^2), one convolution for the square
    // and no quotient.
    Tps tan_at(const Tps& u, const Coeff& t0, bool hyperbolic) const {
        Tps t{std::vector<Coeff>(n_ + 1)};
        t.c[0] = t0;
        std::vector<Coeff> sq(n_ + 1);  // t^2, filled up to the last order known
        const std::vector<Coeff> du = weighted(u);
        for (std::size_t k = 1; k <= n_; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(k));
            // (t^2)_(k-1) from t_0 .. t_(k-1), each pair once
            CoeffDot dot;
            for (std::size_t i = 0; 2 * i < k - 1; ++i)
                if (!t.c[i].is_zero() && !t.c[k - 1 - i].is_zero()) dot.add_product(t.c[i], t.c[k - 1 - i]);
            Coeff s = dot.take();
            s *= Rational(2);
            if ((k - 1) % 2 == 0 && !t.c[(k - 1) / 2].is_zero()) s.add_product(t.c[(k - 1) / 2], t.c[(k - 1) / 2]);
            sq[k - 1] = std::move(s);
            CoeffDot acc;
            for (std::size_t j = 1; j <= k; ++j) {
                if (du[j].is_zero()) continue;
                if (j == k) acc.add(du[j]);
                if (!sq[k - j].is_zero()) {
                    if (hyperbolic) acc.add_product(-du[j], sq[k - j]);
                    else acc.add_product(du[j], sq[k - j]);
                }
            }
            t.c[k] = acc.take() *= Rational(1, static_cast<std::int64_t>(k));
        }
        t.prec = image_precision(u);
        return t;
    }
    Tps scale(Tps s, const Coeff& q) const {
        if (q.is_rational() && q.constant().is_one()) return s;
        if (q.is_zero()) return constant(Coeff());
        for (Coeff& v : s.c) {
            if (q.is_rational()) v *= q.constant();
            else v = v * q;
        }
        return s;
    }

    // f(a) for the functions the rules know, through the addition theorems
    // at the constant term and the series of the rest.
    Tps function(std::string_view name, const Tps& at) {
        Tps shifted;
        const Tps& a = at.v == 0 ? at : (shifted = regular(at));  // a pole inside a call: no series
        Atom h = atom_of(a.c[0]);
        // tan's recurrence divides by nothing: a pole must be caught here.
        if (!a.c[0].is_rational() && pole_in_value(arena_, name, h)) throw NoSeries{};
        // The recurrences below read u' only: a itself stands for u = a - a0.
        const Tps& u = a;
        if (name == "exp") return scale(exp0(u), value_at("exp", h));
        if (name == "tan" || name == "tanh") return tan_at(u, value_at(name, h), name == "tanh");
        if (name == "sin" || name == "cos" || name == "cot" || name == "sec" || name == "csc" || name == "sinh" ||
            name == "cosh") {
            const bool hyp = name == "sinh" || name == "cosh";
            const Coeff sh = value_at(hyp ? "sinh" : "sin", h), ch = value_at(hyp ? "cosh" : "cos", h);
            auto [su, cu] = sin_cos0(u, hyp);
            // sin(h + u) = sin h cos u + cos h sin u; cos(h + u) = cos h cos u -+ sin h sin u.
            // At h = 0 they are su and cu themselves (each taken once below).
            const bool at_zero = sh.is_zero() && ch.is_rational() && ch.constant().is_one();
            auto sine = [&] { return at_zero ? std::move(su) : add(scale(cu, sh), scale(su, ch)); };
            auto cosine = [&] { return at_zero ? std::move(cu) : add(scale(cu, ch), scale(su, hyp ? sh : -sh)); };
            if (name == "sin" || name == "sinh") return sine();
            if (name == "cos" || name == "cosh") return cosine();
            if (name == "cot") return mul(cosine(), power(sine(), Rational(-1)));
            if (name == "sec") return power(cosine(), Rational(-1));
            return power(sine(), Rational(-1));  // csc
        }
        if (name == "sqrt") return power(a, Rational(1, 2));
        // The rest through their derivatives: f(a) = f(h) + integral of f'(a)*a'.
        const Tps d = derivative(a);
        const Tps sq = name == "log" ? Tps{} : mul(a, a);
        const Tps one = constant(Coeff(1));
        Tps inner;
        if (name == "log") inner = power(a, Rational(-1));
        else if (name == "atan") inner = power(add(one, sq), Rational(-1));
        else if (name == "asin" || name == "acos") inner = power(add(one, scale(sq, Coeff(-1))), Rational(-1, 2));
        else if (name == "asinh") inner = power(add(one, sq), Rational(-1, 2));
        else if (name == "atanh") inner = power(add(one, scale(sq, Coeff(-1))), Rational(-1));
        else throw NoSeries{};
        Tps r = mul(d, inner);
        if (name == "acos") r = scale(std::move(r), Coeff(-1));
        return integral(r, value_at(name, h));
    }

    Tps leave(const traverse::Node<Tps>& node) {
        Tps s = leave_unchecked(node);
        // Sums and leaves add a bit at most: the products and calls are checked.
        if (node.atom.is_add() || node.atom.is_num() || node.atom.is_var()) return s;
        for (const Coeff& q : s.c)
            if (q.bits() > kMaxCoefficientBits) throw NoSeries{};
        return s;
    }

    Tps leave_unchecked(const traverse::Node<Tps>& node) {
        const Atom t = node.atom;
        switch (t.kind()) {
            case zelk_atom::Kind::Num: return constant(Coeff(t.num()));
            case zelk_atom::Kind::Var: {
                if (t.name() == x_) {
                    Tps s = constant(point_value());
                    if (n_ >= 1) s.c[1] = Coeff(1);
                    else s.prec = 0;
                    return s;
                }
                return constant(generator(t));
            }
            case zelk_atom::Kind::Add: {
                Tps s = node.kids[0];
                for (std::size_t i = 1; i < node.kids.size(); ++i) s = add(std::move(s), node.kids[i]);
                return s;
            }
            case zelk_atom::Kind::Mul: {
                if (node.kids.size() == 1) return node.kids[0];
                Tps s = mul(node.kids[0], node.kids[1]);
                for (std::size_t i = 2; i < node.kids.size(); ++i) s = mul(s, node.kids[i]);
                return s;
            }
            case zelk_atom::Kind::Pow: {
                const Tps& e = node.kids[1];
                if (!is_constant(e) || !coeff_at(e, 0).is_rational()) throw NoSeries{};
                return power(node.kids[0], coeff_at(e, 0).constant());
            }
            case zelk_atom::Kind::Fun:
                if (node.kids.size() != 1) throw NoSeries{};
                return function(t.name().name(), node.kids[0]);
        }
        throw NoSeries{};
    }
};

// The polynomial sum c_k*(x - a)^k in the shape the symbolic route gives.
Atom polynomial(AtomArena& arena, const Tps& s, std::span<const Atom> gens, zelk_atom::Symbol x, Atom point,
                std::uint64_t order) {
    const Atom shift =
        point.is_num(0) ? arena.var(x) : arena.add({arena.var(x), arena.mul({arena.num(-1), point})});
    std::vector<Atom> terms;
    for (std::size_t k = 0; k < s.c.size(); ++k) {
        if (s.c[k].is_zero()) continue;
        auto too_large = [order] {
            return zelk_core::UserError("taylor: a coefficient of order " + std::to_string(order) +
                                        " leaves the 64-bit range of numbers");
        };
        const Atom power = k == 1 ? shift : arena.pow(shift, arena.num(static_cast<std::int64_t>(k)));
        if (k > 0 && s.c[k].is_rational()) {
            // num*den^-1*shift^k as one flat product: less for normalize to undo
            const Rational& q = s.c[k].constant();
            auto n = q.numer().to_i64(), d = q.denom().to_i64();
            if (!n || !d) throw too_large();
            Atom f[3];
            std::size_t m = 0;
            if (*n != 1) f[m++] = arena.num(*n);
            if (*d != 1) f[m++] = arena.pow(arena.num(*d), arena.num(-1));
            f[m++] = power;
            terms.push_back(m == 1 ? power : arena.mul(std::span<const Atom>(f, m)));
            continue;
        }
        std::optional<Atom> c = s.c[k].to_atom(arena, gens);
        if (!c) throw too_large();
        terms.push_back(k == 0 ? *c : arena.mul({*c, power}));
    }
    if (terms.empty()) return arena.num(0);
    return zelk_atom::normalize::normalize(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
}

// True when a power with a negative or fractional exponent has a base
// that vanishes at the point, or a call sits on a pole: the derivatives
// would divide by zero there, and a product with a factor 0 folds that
// away (x*x^-1 at 0 is 1, not 0), so the symbolic route must not start.
// At order 0 a call stays in sight (log(0)) and is let through.
bool singular_at(AtomArena& arena, Atom f, zelk_atom::Symbol x, Atom point, bool calls) {
    auto value = [&](Atom a) {
        return zelk_atom::normalize::normalize(arena, terms::tidy(arena, substitute(arena, a, x, point)));
    };
    traverse::Memo<bool> memo;
    return traverse::fold<bool>(f, [&](const traverse::Node<bool>& n) {
        for (bool k : n.kids)
            if (k) return true;
        const Atom t = n.atom;
        if (t.is_pow()) {
            auto e = rational_of(t.exp());
            if (e && e->is_integer() && e->sign() >= 0) return false;
            const Atom b = value(t.base());
            return b.is_num(0) || zero_in_value(b);
        }
        if (calls && t.is_fun() && t.args().size() == 1) {
            const Atom v = value(t.args()[0]);
            return SeriesBuilder::singular_call(t.name().name(), v) || pole_in_value(arena, t.name().name(), v);
        }
        return false;
    }, &memo);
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
        CoeffBudget budget(kMaxCoefficientWork);
        // A quotient with a removable pole (x/sin(x)) loses a term of
        // precision for each order of the pole: rerun that much higher.
        auto work = static_cast<std::int64_t>(order);
        const auto want = static_cast<std::int64_t>(order);
        for (int round = 0; round < 6 && work <= want + kMaxPoleOrder; ++round) {
            try {
                SeriesBuilder builder(arena, x, point, static_cast<std::size_t>(work));
                Tps s = SeriesBuilder::regular(builder.of(f));
                if (s.prec >= want) {
                    s.c.resize(static_cast<std::size_t>(order) + 1);
                    return polynomial(arena, s, builder.generators(), x, point, order);
                }
                work += want - std::max<std::int64_t>(s.prec, -kMaxPoleOrder);
            } catch (const MoreTerms&) {
                work += std::max<std::int64_t>(4, work - want);
            }
        }
    } catch (const NoSeries&) {
        // not all coefficients are rationals: the symbolic route below
    }
    return symbolic_taylor(arena, f, x, point, order);
}

Atom symbolic_taylor(zelk_atom::AtomArena& arena, Atom f, zelk_atom::Symbol x, Atom point, std::uint64_t order) {
    if (!factorial(order))
        throw zelk_core::UserError("taylor: with symbolic coefficients the order is at most 20 (20! is the largest "
                                   "factorial of a 64-bit number)");
    if (singular_at(arena, f, x, point, order > 0))
        throw zelk_core::UserError("taylor: the expression is not analytic at the point");
    const auto rules = zelk_calc::rules::calculus_rules(arena);
    const Atom shift = arena.add({arena.var(x), arena.mul({arena.num(-1), point})});
    Atom g = f;
    std::optional<Atom> sum;
    std::int64_t fact = 1;
    for (std::uint64_t k = 0; k <= order; ++k) {
        // trigonometric values at multiples of pi folded: cot(-pi/4) is -1
        const Atom value = terms::tidy(arena, terms::fold_constant_calls(arena, substitute(arena, g, x, point)));
        Atom term = value;
        if (k > 0) {
            fact *= static_cast<std::int64_t>(k);  // checked above: order! fits
            const Atom coeff = arena.mul({value, arena.pow(arena.num(fact), arena.num(-1))});
            term = arena.mul({coeff, arena.pow(shift, arena.num(static_cast<std::int64_t>(k)))});
        }
        sum = sum ? arena.add({*sum, term}) : term;
        // Like terms merged at every order: raw derivatives of tan(x + 1)
        // grow fivefold per order, merged ones stay a polynomial in tan(1).
        if (k < order) {
            g = terms::tidy(arena, zelk_calc::derivative::diff(arena, g, x));
            // A call with no derivative rule (gamma, abs, an undefined f)
            // stays Derivative(f(x), x); at the point it would read
            // Derivative(f(a), a), a derivative in a number: refused.
            std::string unknown;
            if (traverse::any_node(g, [&](Atom t) {
                    if (!t.is_fun() || t.name().name() != "Derivative" || t.args().empty() ||
                        !traverse::any_node(t, [&](Atom v) { return v.is_var() && v.name() == x; }))
                        return false;
                    const Atom call = t.args()[0];
                    unknown = call.is_fun() ? std::string(call.name().name()) : std::string("a term");
                    return true;
                }))
                throw zelk_core::UserError("taylor: no derivative rule for " + unknown);
        }
    }
    const Atom r = zelk_atom::normalize::normalize(arena, zelk_rewrite::simplify::simplify(arena, *sum, rules, 20));
    // A derivative that divides by zero at the point: no Taylor polynomial
    // (a pole, or a removable singularity that these derivatives cannot see
    // through), rather than terms with 0^-1 in them.
    auto negative = [](Atom e) {
        auto q = terms::exponent_rat(e);
        return q && q->num() < 0;
    };
    auto log_of_zero = [order](Atom t) {
        return order > 0 && t.is_fun() && t.name().name() == "log" && t.args()[0].is_num(0);
    };
    auto division_by_zero = [&](Atom t) {
        return t.is_pow() && negative(t.exp()) && (t.base().is_num(0) || zero_in_value(t.base()));
    };
    if (traverse::any_node(r, [&](Atom t) { return division_by_zero(t) || log_of_zero(t); }))
        throw zelk_core::UserError("taylor: the expression is not analytic at the point");
    // At order 0 a call on a pole is let through to stay in sight (log(0)),
    // but a zero factor folds it away: (x - pi/2)*tan(x) would give 0, not
    // its limit -1.
    auto singular = [&](Atom t) {
        return t.is_fun() && t.args().size() == 1 &&
               SeriesBuilder::singular_call(t.name().name(), zelk_atom::normalize::normalize(arena, t.args()[0]));
    };
    if (order == 0 && singular_at(arena, f, x, point, true) && !traverse::any_node(r, singular))
        throw zelk_core::UserError("taylor: the expression is not analytic at the point");
    // Each term's numbers folded and like factors merged (2*(2^-1), a*a),
    // without multiplying out the powers of the shift.
    std::vector<Atom> terms;
    for (Atom t : r.is_add() ? r.children() : std::span<const Atom>(&r, 1))
        terms.push_back(terms::fold_term(arena, t));
    return zelk_atom::normalize::normalize(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
}

}  // namespace zelk_calc::series
