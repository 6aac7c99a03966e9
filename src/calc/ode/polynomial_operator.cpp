#include "calc/ode/polynomial_operator.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/second_order.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/hensel.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::polynomial_operator {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::integer::Integer;
using zelk_poly::factor::hensel::ZPoly;

namespace {

// Orders and forcing degrees beyond these decline: the work grows with
// their product and no textbook equation comes near.
constexpr std::size_t kMaxOrder = 12;
constexpr std::int64_t kMaxForcingDegree = 32;

// Atoms of rationals; `ok` turns false once one leaves the 64-bit range and
// the caller then declines.
struct Builder {
    AtomArena& arena;
    bool ok = true;

    Atom num(const Rational& r) {
        const auto n = r.numer().to_i64();
        const auto d = r.denom().to_i64();
        std::optional<Atom> a;
        if (n && d) a = util::rat_to_atom(arena, *n, *d);
        if (!a) {
            ok = false;
            return arena.num(0);
        }
        return *a;
    }
    Atom power(Atom base, std::int64_t k) {
        return k == 0 ? arena.num(1) : k == 1 ? base : arena.pow(base, arena.num(k));
    }
};

// The variable t of the operator: x, or log(L) for Cauchy-Euler.
struct Frame {
    Atom x;
    std::optional<Atom> base;  // L
    // the variable of the powers t^j at a repeated root when not t: x for
    // t = m*x (C*x*cos(k*x) rather than C*k*x*cos(k*x))
    std::optional<Atom> plain = std::nullopt;

    Atom t(AtomArena& arena) const { return base ? arena.fun("log", {*base}) : x; }
    // exp(r*t) for a collected exponent r.
    Atom exp_t(AtomArena& arena, Atom r) const {
        if (r.is_num(0)) return arena.num(1);
        if (base) return r.is_num(1) ? *base : arena.pow(*base, r);
        return arena.fun("exp", {r.is_num(1) ? x : arena.mul({r, x})});
    }
};

// Exact complex rationals for the forcing's rate a + ib.
struct Complex {
    Rational re, im;
};
Complex operator+(const Complex& a, const Complex& b) { return {a.re + b.re, a.im + b.im}; }
Complex operator*(const Complex& a, const Complex& b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
bool is_zero(const Complex& a) { return a.re.is_zero() && a.im.is_zero(); }
Complex inverse(const Complex& a) {
    const Rational n = a.re * a.re + a.im * a.im;
    return {a.re / n, -a.im / n};
}

// The rational square root of r >= 0, or nothing.
std::optional<Rational> rational_sqrt(const Rational& r) {
    if (r.sign() < 0) return std::nullopt;
    const auto n = r.numer().to_i64(), d = r.denom().to_i64();
    if (!n || !d) return std::nullopt;
    const std::int64_t sn = second_order::isqrt(*n), sd = second_order::isqrt(*d);
    if (sn * sn != *n || sd * sd != *d) return std::nullopt;
    return Rational(sn, sd);
}

// sqrt(r) for r >= 0, square factors taken out as sqrt_atom does; nothing
// when a number leaves 64 bits.
std::optional<Atom> surd(Builder& b, const Rational& r) {
    if (auto s = rational_sqrt(r)) return b.num(*s);
    // sqrt(n/d) = sqrt(n*d)/d
    const auto n = r.numer().to_i64(), d = r.denom().to_i64();
    std::int64_t m = 0;
    if (!n || !d || __builtin_mul_overflow(*n, *d, &m)) return std::nullopt;
    AtomArena& arena = b.arena;
    const Atom root = second_order::sqrt_atom(arena, m);
    const Atom scale = b.num(Rational(1, *d));
    if (!b.ok) return std::nullopt;
    return collect_terms(arena, arena.mul({scale, root}));
}

// The basis of p(D) y = 0 in the frame; nothing when p has an irreducible
// factor of degree 3 or more over Q, or a number leaves 64 bits.
std::optional<std::vector<Atom>> basis(Builder& b, const std::vector<Rational>& p, const Frame& frame) {
    AtomArena& arena = b.arena;
    Integer scale(1);
    for (const Rational& c : p) scale = scale * c.denom();
    std::vector<Integer> z;
    for (const Rational& c : p) {
        const Rational v = c * Rational(scale);
        z.push_back(v.numer());
    }
    const ZPoly poly = ZPoly::from_coeffs(std::move(z), zelk_poly::dense::IntegerDomain{});
    const Atom t = frame.t(arena);
    const Atom power_of = frame.plain.value_or(t);
    std::vector<Atom> out;
    auto add = [&](Atom f, std::size_t mult) {
        for (std::size_t j = 0; j < mult; ++j)
            out.push_back(j == 0 ? f : arena.mul({b.power(power_of, static_cast<std::int64_t>(j)), f}));
    };
    for (const auto& [factor, mult] : zelk_poly::factor::hensel::factor_primitive(poly)) {
        zelk_core::interrupt::poll_now();
        if (factor.degree() == 1) {
            add(frame.exp_t(arena, b.num(Rational(-factor.coeffs[0], factor.coeffs[1]))), mult);
            continue;
        }
        if (factor.degree() == 4 && factor.coeffs[1].is_zero() && factor.coeffs[3].is_zero()) {
            // r^4 + P r^2 + s^2 with P^2 < 4 s^2 splits over R into
            // r^2 -+ sqrt(2s - P) r + s: roots +-alpha +- i beta
            const Rational P(factor.coeffs[2], factor.coeffs[4]), q(factor.coeffs[0], factor.coeffs[4]);
            const auto s = rational_sqrt(q);
            if (!s || (P * P - Rational(4) * q).sign() >= 0) return std::nullopt;
            const auto alpha = surd(b, (Rational(2) * *s - P) / Rational(4));
            const auto beta = surd(b, (Rational(2) * *s + P) / Rational(4));
            if (!alpha || !beta) return std::nullopt;
            const Atom bt = collect_terms(arena, arena.mul({*beta, t}));
            for (Atom a : {*alpha, collect_terms(arena, neg(arena, *alpha))}) {
                add(arena.mul({frame.exp_t(arena, a), arena.fun("cos", {bt})}), mult);
                add(arena.mul({frame.exp_t(arena, a), arena.fun("sin", {bt})}), mult);
            }
            continue;
        }
        if (factor.degree() != 2) return std::nullopt;
        const Rational c2(factor.coeffs[2]), c1(factor.coeffs[1]), c0(factor.coeffs[0]);
        const Rational d = (c1 * c1 - Rational(4) * c2 * c0) / (Rational(4) * c2 * c2);
        const Atom alpha = b.num(-c1 / (Rational(2) * c2));
        // the roots alpha +- sqrt(d); d is no rational square (the factor is irreducible)
        const auto root = surd(b, d.sign() < 0 ? -d : d);
        if (!root) return std::nullopt;
        if (d.sign() >= 0) {
            add(frame.exp_t(arena, collect_terms(arena, arena.add({alpha, *root}))), mult);
            add(frame.exp_t(arena, collect_terms(arena, arena.add({alpha, neg(arena, *root)}))), mult);
            continue;
        }
        const Atom scale_t = frame.exp_t(arena, alpha);
        const Atom bt = collect_terms(arena, arena.mul({*root, t}));
        add(arena.mul({scale_t, arena.fun("cos", {bt})}), mult);
        add(arena.mul({scale_t, arena.fun("sin", {bt})}), mult);
    }
    if (out.size() + 1 != p.size()) return std::nullopt;
    return out;
}

// One forcing term coeff * scale * t^m * exp(a*t) * {1, cos(b*t), sin(b*t)}.
enum class Wave { None, Cos, Sin };
struct ForcingTerm {
    Atom coeff;
    Rational scale{1};
    Rational a, b;
    std::int64_t m = 0;
    Wave wave = Wave::None;
};

// The rational r with w = r*u (u printing as `unit`); nothing otherwise.
std::optional<Rational> rate_of(AtomArena& arena, Atom w, const std::string& unit) {
    if (util::prints_as(w, unit)) return Rational(1);
    if (!w.is_mul()) return std::nullopt;
    std::vector<Atom> rest;
    int hits = 0;
    for (Atom f : w.children()) {
        if (util::prints_as(f, unit)) {
            ++hits;
        } else {
            rest.push_back(f);
        }
    }
    if (hits != 1 || rest.empty()) return std::nullopt;
    return terms::rational_of(rest.size() == 1 ? rest[0] : arena.mul(rest));
}

// The forcing g as a list of terms in t. For constant coefficients t = x
// and the units are x and exp(.); for Cauchy-Euler g is written in T = L
// and t = log(T): T^a is exp(a*t).
std::optional<std::vector<ForcingTerm>> forcing_terms(AtomArena& arena, Atom g, Atom var, bool euler) {
    const std::string var_text = zelk_atom::to_string(var);
    const std::string t_text = euler ? zelk_atom::to_string(arena.fun("log", {var})) : var_text;
    const std::string_view v = var.name().name();
    // Products and powers of cos, sin, cosh and sinh become sums (cos(x)^2
    // is 1/2 + cos(2*x)/2): one term of g may give several.
    constexpr std::size_t kMaxPieces = 64;
    constexpr std::int64_t kMaxTrigPower = 8;
    std::vector<ForcingTerm> out;
    const Atom collected = collect_terms(arena, g);
    for (Atom term : terms_of(collected)) {
        if (term.is_num(0)) continue;
        std::vector<ForcingTerm> pieces(1);
        std::vector<Atom> coeff;
        for (Atom c : factors_of(term)) {
            Atom base = c;
            Rational k(1);
            if (c.is_pow()) {
                auto e = terms::rational_of(c.exp());
                if (!e) return std::nullopt;
                base = c.base();
                k = *e;
            }
            const auto whole = [&]() -> std::optional<std::int64_t> {
                const auto n = k.numer().to_i64(), d = k.denom().to_i64();
                if (!n || !d || *d != 1 || *n < 0) return std::nullopt;
                return *n;
            }();
            const std::string_view head = base.is_fun() && base.args().size() == 1 ? base.name().name() : "";
            const bool is_var = util::prints_as(base, var_text);
            if (is_var && euler) {
                for (ForcingTerm& f : pieces) f.a = f.a + k;
            } else if (util::prints_as(base, t_text)) {
                if (!whole || pieces[0].m + *whole > kMaxForcingDegree) return std::nullopt;
                for (ForcingTerm& f : pieces) f.m += *whole;
            } else if (!euler && head == "exp") {
                auto r = rate_of(arena, collect_terms(arena, base.args()[0]), t_text);
                if (!r) return std::nullopt;
                for (ForcingTerm& f : pieces) f.a = f.a + k * *r;
            } else if (head == "cos" || head == "sin" || head == "cosh" || head == "sinh") {
                auto r = rate_of(arena, collect_terms(arena, base.args()[0]), t_text);
                if (!r || !whole || *whole > kMaxTrigPower) return std::nullopt;
                for (std::int64_t i = 0; i < *whole; ++i) {
                    std::vector<ForcingTerm> next;
                    for (const ForcingTerm& f : pieces) {
                        auto with = [&](Wave w, const Rational& b, const Rational& scale, const Rational& da) {
                            ForcingTerm n = f;
                            n.a = n.a + da;
                            n.scale = n.scale * scale;
                            // cos(-b) = cos(b), sin(-b) = -sin(b), sin(0) = 0
                            if (b.sign() < 0 && w == Wave::Sin) n.scale = -n.scale;
                            n.b = b.sign() < 0 ? -b : b;
                            n.wave = n.b.is_zero() ? Wave::None : w;
                            if (!(b.is_zero() && w == Wave::Sin)) next.push_back(std::move(n));
                        };
                        const Rational half(1, 2), zero(0);
                        if (head == "cosh" || head == "sinh") {
                            with(f.wave, f.b, half, *r);
                            with(f.wave, f.b, head == "cosh" ? half : -half, -*r);
                        } else if (f.wave == Wave::None) {
                            with(head == "cos" ? Wave::Cos : Wave::Sin, *r, Rational(1), zero);
                        } else {
                            // product to sum, f.b with the new rate *r
                            const bool fc = f.wave == Wave::Cos, nc = head == "cos";
                            const Rational minus = f.b - *r, plus = f.b + *r;
                            if (fc && nc) {
                                with(Wave::Cos, minus, half, zero);
                                with(Wave::Cos, plus, half, zero);
                            } else if (!fc && !nc) {
                                with(Wave::Cos, minus, half, zero);
                                with(Wave::Cos, plus, -half, zero);
                            } else if (!fc) {  // sin(f.b)*cos(r)
                                with(Wave::Sin, plus, half, zero);
                                with(Wave::Sin, minus, half, zero);
                            } else {  // cos(f.b)*sin(r)
                                with(Wave::Sin, plus, half, zero);
                                with(Wave::Sin, minus, -half, zero);
                            }
                        }
                    }
                    if (next.size() > kMaxPieces) return std::nullopt;
                    pieces = std::move(next);
                }
            } else if (contains_x(c, v)) {
                return std::nullopt;
            } else {
                coeff.push_back(c);
            }
        }
        const Atom cf = coeff.empty() ? arena.num(1) : coeff.size() == 1 ? coeff[0] : arena.mul(coeff);
        for (ForcingTerm& f : pieces) {
            f.coeff = cf;
            out.push_back(std::move(f));
        }
        if (out.size() > kMaxPieces) return std::nullopt;
    }
    return out;
}

// q with p(D + k) q = t^m, as coefficients of t^0, t^1, ...
std::vector<Complex> shifted_solution(const std::vector<Rational>& p, const Complex& k, std::int64_t m) {
    const std::size_t n = p.size() - 1;
    // Taylor coefficients c[j] = sum_i p[i] * binom(i, j) * k^(i - j)
    std::vector<Complex> kp(n + 1);
    kp[0] = {Rational(1), Rational(0)};
    for (std::size_t i = 1; i <= n; ++i) kp[i] = kp[i - 1] * k;
    std::vector<Complex> c(n + 1, Complex{Rational(0), Rational(0)});
    for (std::size_t i = 0; i <= n; ++i) {
        Integer binom(1);
        for (std::size_t j = 0; j <= i; ++j) {
            const Complex term = Complex{p[i] * Rational(binom), Rational(0)} * kp[i - j];
            c[j] = c[j] + term;
            binom = binom * Integer(static_cast<std::int64_t>(i - j)) / Integer(static_cast<std::int64_t>(j + 1));
        }
    }
    std::size_t s = 0;
    while (is_zero(c[s])) ++s;  // c[n] = p[n] != 0
    const auto mm = static_cast<std::size_t>(m);
    // u = (c[s] + c[s+1] D + ...)^-1 t^m, then q = the s-fold integral of u
    std::vector<Complex> inv(mm + 1, Complex{Rational(0), Rational(0)});
    const Complex head = inverse(c[s]);
    inv[0] = head;
    for (std::size_t i = 1; i <= mm; ++i) {
        Complex acc{Rational(0), Rational(0)};
        for (std::size_t l = 1; l <= i && s + l <= n; ++l) acc = acc + c[s + l] * inv[i - l];
        inv[i] = Complex{-acc.re, -acc.im} * head;
    }
    std::vector<Complex> q(mm + s + 1, Complex{Rational(0), Rational(0)});
    Integer falling(1);  // m!/(m - i)!
    for (std::size_t i = 0; i <= mm; ++i) {
        // D^i t^m = falling * t^(m - i); integrating s times divides by (l+1)...(l+s)
        const std::size_t l = mm - i;
        Integer rise(1);
        for (std::size_t j = 1; j <= s; ++j) rise = rise * Integer(static_cast<std::int64_t>(l + j));
        const Rational f(falling, rise);
        q[l + s] = q[l + s] + inv[i] * Complex{f, Rational(0)};
        falling = falling * Integer(static_cast<std::int64_t>(mm - i));
    }
    return q;
}

Atom polynomial_in(Builder& b, const std::vector<Rational>& q, Atom t) {
    std::vector<Atom> terms;
    for (std::size_t l = 0; l < q.size(); ++l)
        if (!q[l].is_zero()) terms.push_back(b.arena.mul({b.num(q[l]), b.power(t, static_cast<std::int64_t>(l))}));
    return terms.empty() ? b.arena.num(0) : terms.size() == 1 ? terms[0] : b.arena.add(terms);
}

// A particular solution of p(D) y = the forcing terms; nothing when one
// leaves 64 bits.
std::optional<Atom> particular(Builder& b, const std::vector<Rational>& p, const std::vector<ForcingTerm>& fs,
                               const Frame& frame) {
    AtomArena& arena = b.arena;
    const Atom t = frame.t(arena);
    std::vector<Atom> parts;
    for (const ForcingTerm& f : fs) {
        zelk_core::interrupt::poll_now();
        const std::vector<Complex> q = shifted_solution(p, Complex{f.a, f.b}, f.m);
        std::vector<Rational> re, im;
        for (const Complex& c : q) {
            re.push_back(c.re);
            im.push_back(c.im);
        }
        const Atom scale = frame.exp_t(arena, b.num(f.a));
        Atom wave;
        if (f.wave == Wave::None) {
            wave = polynomial_in(b, re, t);
        } else {
            const Atom bt = collect_terms(arena, arena.mul({b.num(f.b), t}));
            const Atom cs = arena.fun("cos", {bt}), sn = arena.fun("sin", {bt});
            const Atom qr = polynomial_in(b, re, t), qi = polynomial_in(b, im, t);
            // Re and Im of (cos + i sin)(qr + i qi)
            wave = f.wave == Wave::Cos ? arena.add({arena.mul({qr, cs}), neg(arena, arena.mul({qi, sn}))})
                                       : arena.add({arena.mul({qi, cs}), arena.mul({qr, sn})});
        }
        parts.push_back(arena.mul({f.coeff, b.num(f.scale), scale, wave}));
    }
    if (!b.ok) return std::nullopt;
    if (parts.empty()) return arena.num(0);
    return collect_terms(arena, parts.size() == 1 ? parts[0] : arena.add(parts));
}

Atom general(AtomArena& arena, const std::vector<Atom>& basis) {
    std::vector<Atom> terms;
    for (std::size_t i = 0; i < basis.size(); ++i)
        terms.push_back(arena.mul({arena.var("C" + std::to_string(i + 1)), basis[i]}));
    return terms.size() == 1 ? terms[0] : arena.add(terms);
}

Atom simplify20(const first_order::MethodInput& in, Atom a) {
    return zelk_rewrite::simplify::simplify(in.arena, a, in.default_rules, 20);
}

// The polynomial coefficients of `a` in v (entry i for v^i), or nothing
// when `a` is no polynomial with rational coefficients.
std::optional<std::vector<Rational>> rational_polynomial(AtomArena& arena, Atom a, std::string_view v) {
    std::vector<Rational> out;
    const Atom collected = collect_terms(arena, a);
    for (Atom term : terms_of(collected)) {
        std::int64_t k = 0;
        std::vector<Atom> rest;
        for (Atom f : factors_of(term)) {
            if (is_var_named(f, v)) {
                ++k;
            } else if (f.is_pow() && is_var_named(f.base(), v) && f.exp().is_num() && f.exp().num() >= 0 &&
                       f.exp().num() <= static_cast<std::int64_t>(kMaxOrder)) {
                k += f.exp().num();
            } else {
                rest.push_back(f);
            }
        }
        auto c = rest.empty() ? std::optional<Rational>(Rational(1))
                              : terms::rational_of(rest.size() == 1 ? rest[0] : arena.mul(rest));
        if (!c || k > static_cast<std::int64_t>(kMaxOrder)) return std::nullopt;
        if (out.size() <= static_cast<std::size_t>(k)) out.resize(static_cast<std::size_t>(k) + 1, Rational(0));
        out[static_cast<std::size_t>(k)] = out[static_cast<std::size_t>(k)] + *c;
    }
    while (!out.empty() && out.back().is_zero()) out.pop_back();
    return out;
}

// The answer C1*y1 + ... + Cn*yn + yp of p(D) y = g in the frame, with g
// read as the forcing terms `fs`; for a second-order equation whose forcing
// is no sum of such terms, the particular part by variation of parameters
// with g/a2.
std::optional<ODESolution> solve(const first_order::MethodInput& in, const std::vector<Rational>& p, Atom g,
                                 const std::optional<std::vector<ForcingTerm>>& fs, const Frame& frame, Atom a2) {
    AtomArena& arena = in.arena;
    Builder b{arena};
    auto ys = basis(b, p, frame);
    if (!ys || !b.ok) return std::nullopt;
    Atom yp = arena.num(0);
    if (!collect_terms(arena, g).is_num(0)) {
        std::optional<Atom> part;
        if (fs) part = particular(b, p, *fs, frame);
        if (!part && ys->size() == 2)
            part = second_order::variation_of_parameters(arena, (*ys)[0], (*ys)[1],
                                                         collect_terms(arena, arena.mul({g, recip(arena, a2)})),
                                                         in.dep.var());
        if (!part) return std::nullopt;
        yp = *part;
    }
    return ODESolution::explicit_solution(simplify20(in, arena.add({general(arena, *ys), yp})));
}

// The reading times L^e when the coefficients hold powers L^-k of one
// linear L (y'' + y'/(x + 1) - y/(x + 1)^2): the Euler shape is then read
// from polynomials. The reading itself when they hold none; nothing when
// they hold two different such bases.
std::optional<Reading> cleared(AtomArena& arena, const Reading& r, std::string_view v) {
    std::optional<Atom> base;
    std::int64_t e = 0;
    for (Atom a : r.a)
        for (Atom t : terms_of(a))
            for (Atom f : factors_of(t)) {
                if (!f.is_pow() || !f.exp().is_num() || f.exp().num() >= 0 || !contains_x(f.base(), v)) continue;
                auto p = rational_polynomial(arena, f.base(), v);
                if (!p || p->size() != 2) return std::nullopt;
                if (base && zelk_atom::to_string(*base) != zelk_atom::to_string(f.base())) return std::nullopt;
                base = f.base();
                e = std::max(e, -f.exp().num());
            }
    if (!base) return r;
    if (e > static_cast<std::int64_t>(kMaxOrder)) return std::nullopt;
    // term by term, exponents of L added before collecting: the collector
    // would expand L^e and keep L^-k beside it
    const std::string text = zelk_atom::to_string(*base);
    auto times = [&](Atom a) {
        std::vector<Atom> sum;
        for (Atom t : terms_of(a)) {
            std::int64_t k = e;
            std::vector<Atom> fs;
            for (Atom f : factors_of(t)) {
                if (util::prints_as(f, text)) {
                    ++k;
                } else if (f.is_pow() && f.exp().is_num() && util::prints_as(f.base(), text)) {
                    k += f.exp().num();
                } else {
                    fs.push_back(f);
                }
            }
            if (k != 0) fs.push_back(arena.pow(*base, arena.num(k)));
            sum.push_back(fs.empty() ? arena.num(1) : fs.size() == 1 ? fs[0] : arena.mul(fs));
        }
        return collect_terms(arena, sum.size() == 1 ? sum[0] : arena.add(sum));
    };
    Reading out;
    for (Atom a : r.a) out.a.push_back(times(a));
    out.g = times(r.g);
    return out;
}

}  // namespace

std::optional<Reading> read_linear(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    std::vector<std::vector<Atom>> parts;
    std::vector<Atom> forcing;
    auto order_of = [&](Atom c) -> int {
        if (dep.is_func(c)) return 0;
        const unsigned k = dep.derivative_order(c);
        return k == 0 ? -1 : static_cast<int>(k);
    };
    auto put = [&](int k, Atom c) {
        if (parts.size() <= static_cast<std::size_t>(k)) parts.resize(static_cast<std::size_t>(k) + 1);
        parts[static_cast<std::size_t>(k)].push_back(c);
    };
    for (Atom t : terms_of(e)) {
        if (!first_order::contains_str(t, dep.func_text())) {
            forcing.push_back(neg(arena, t));
            continue;
        }
        const int direct = order_of(t);
        if (direct >= 0) {
            put(direct, arena.num(1));
            continue;
        }
        if (!t.is_mul()) return std::nullopt;
        int k = -1;
        std::vector<Atom> rest;
        for (Atom c : t.children()) {
            const int o = order_of(c);
            if (o >= 0 && k < 0) {
                k = o;
            } else if (o >= 0 || first_order::contains_str(c, dep.func_text())) {
                return std::nullopt;
            } else {
                rest.push_back(c);
            }
        }
        if (k < 0) return std::nullopt;
        put(k, rest.size() == 1 ? rest[0] : arena.mul(rest));
    }
    if (parts.size() < 2 || parts.size() > kMaxOrder + 1) return std::nullopt;
    Reading r;
    for (const auto& ps : parts)
        r.a.push_back(ps.empty()       ? arena.num(0)
                      : ps.size() == 1 ? collect_terms(arena, ps[0])
                                       : collect_terms(arena, arena.add(ps)));
    if (r.a.back().is_num(0)) return std::nullopt;
    r.g = forcing.empty() ? arena.num(0) : forcing.size() == 1 ? forcing[0] : arena.add(forcing);
    return r;
}

std::optional<EulerShape> euler_shape(AtomArena& arena, const Reading& r, std::string_view v) {
    const std::size_t n = r.a.size() - 1;
    std::vector<std::vector<Rational>> ps;
    for (Atom a : r.a) {
        auto p = rational_polynomial(arena, a, v);
        if (!p) return std::nullopt;
        ps.push_back(std::move(*p));
    }
    if (ps[n].size() != n + 1) return std::nullopt;
    EulerShape out;
    out.s = ps[n][n - 1] / (Rational(static_cast<std::int64_t>(n)) * ps[n][n]);
    for (std::size_t k = 0; k <= n; ++k) {
        const std::vector<Rational>& p = ps[k];
        if (p.size() > k + 1) return std::nullopt;
        const Rational c = p.size() == k + 1 ? p[k] : Rational(0);
        // c*(x + s)^k, coefficient by coefficient
        Rational binom(1), s_power(1);
        for (std::size_t j = k + 1; j-- > 0;) {
            const Rational want = c * binom * s_power;
            const Rational have = j < p.size() ? p[j] : Rational(0);
            if (!(want - have).is_zero()) return std::nullopt;
            binom = binom * Rational(static_cast<std::int64_t>(j)) / Rational(static_cast<std::int64_t>(k - j + 1));
            s_power = s_power * out.s;
        }
        out.c.push_back(c);
    }
    return out;
}

bool shifted_euler(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    auto r = read_linear(arena, e, dep);
    if (r) r = cleared(arena, *r, dep.var());
    return r && euler_shape(arena, *r, dep.var());
}

namespace {

// a[j] = p[j]*m^(n - j) for rational p[j] and one monomial m in the
// parameters with integer exponents (y^(4) - k^4*y: m = k): then p(D) y = 0
// in t = m*x. Nothing when the coefficients have no such form.
std::optional<std::pair<std::vector<Rational>, Atom>> parameter_scaled(AtomArena& arena, const std::vector<Atom>& a,
                                                                       std::string_view v) {
    const std::size_t n = a.size() - 1;
    auto lead = terms::rational_of(a[n]);
    if (!lead || lead->is_zero()) return std::nullopt;
    std::vector<Rational> p(n + 1, Rational(0));
    p[n] = *lead;
    std::vector<std::pair<Atom, std::int64_t>> m;  // base, exponent
    bool first = true;
    for (std::size_t j = 0; j < n; ++j) {
        if (a[j].is_num(0)) continue;
        auto t = util::decompose_term(a[j]);
        if (!t || t->factors.empty()) return std::nullopt;
        const auto d = static_cast<util::i128>(n - j);
        std::vector<std::pair<Atom, std::int64_t>> here;
        for (const util::Factor& f : t->factors) {
            if (f.exp.den() != 1 || f.exp.num() % d != 0 || contains_x(f.base, v)) return std::nullopt;
            const util::i128 w = f.exp.num() / d;
            if (w < -64 || w > 64) return std::nullopt;
            here.emplace_back(f.base, static_cast<std::int64_t>(w));
        }
        if (first) {
            m = here;
            first = false;
        } else if (here.size() != m.size()) {
            return std::nullopt;
        } else {
            for (std::size_t i = 0; i < m.size(); ++i)
                if (!here[i].first.same(m[i].first) || here[i].second != m[i].second) return std::nullopt;
        }
        const util::i128 num = t->coeff.num(), den = t->coeff.den();
        if (num < INT64_MIN || num > INT64_MAX || den > INT64_MAX) return std::nullopt;
        p[j] = Rational(static_cast<std::int64_t>(num), static_cast<std::int64_t>(den));
    }
    if (first) return std::nullopt;
    std::vector<Atom> fs;
    for (const auto& [base, w] : m) fs.push_back(arena.pow(base, arena.num(w)));
    return std::pair{p, collect_terms(arena, fs.size() == 1 ? fs[0] : arena.mul(fs))};
}

}  // namespace

std::optional<ODESolution> constant_coefficients(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (!r) return std::nullopt;
    const Atom x = arena.var(in.dep.var());
    std::vector<Rational> p;
    for (Atom a : r->a) {
        auto c = terms::rational_of(a);
        if (!c) {
            // a parameter scale: homogeneous equations only, the forcing
            // would need rates in t = m*x
            auto scaled = parameter_scaled(arena, r->a, in.dep.var());
            if (!scaled || !collect_terms(arena, r->g).is_num(0)) return std::nullopt;
            const Atom t = collect_terms(arena, arena.mul({scaled->second, x}));
            return solve(in, scaled->first, r->g, std::nullopt, Frame{t, std::nullopt, x}, r->a.back());
        }
        p.push_back(*c);
    }
    return solve(in, p, r->g, forcing_terms(arena, r->g, x, false), Frame{x, std::nullopt}, r->a.back());
}

std::optional<ODESolution> euler(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (r) r = cleared(arena, *r, in.dep.var());
    if (!r) return std::nullopt;
    const std::string_view v = in.dep.var();
    auto shape = euler_shape(arena, *r, v);
    if (!shape) return std::nullopt;
    // L^k y^(k) = theta (theta - 1) ... (theta - k + 1) y with theta = d/dt
    const std::size_t n = shape->c.size() - 1;
    std::vector<Rational> p(n + 1, Rational(0));
    std::vector<Rational> falling{Rational(1)};
    for (std::size_t k = 0; k <= n; ++k) {
        for (std::size_t i = 0; i < falling.size(); ++i) p[i] = p[i] + shape->c[k] * falling[i];
        // times (theta - k)
        std::vector<Rational> next(falling.size() + 1, Rational(0));
        for (std::size_t i = 0; i < falling.size(); ++i) {
            next[i + 1] = next[i + 1] + falling[i];
            next[i] = next[i] - Rational(static_cast<std::int64_t>(k)) * falling[i];
        }
        falling = std::move(next);
    }
    if (p[n].is_zero()) return std::nullopt;
    // L = d*x + m with s = m/d; the forcing is read in a fresh variable T = L
    Builder b{arena};
    const Atom x = arena.var(v);
    const Atom d = b.num(Rational(shape->s.denom())), m = b.num(Rational(shape->s.numer()));
    if (!b.ok) return std::nullopt;
    const Atom base = collect_terms(arena, arena.add({arena.mul({d, x}), m}));
    static constexpr std::string_view kFresh = "zelk_euler_T";
    if (contains_x(r->g, kFresh)) return std::nullopt;
    const Atom T = arena.var(kFresh);
    Atom gt = classify::replace_atom(arena, r->g, x, arena.mul({arena.add({T, neg(arena, m)}), recip(arena, d)}));
    // arguments collected too, so that log((T - 1) + 1) is log(T)
    gt = zelk_atom::traverse::fold<Atom>(gt, [&](const zelk_atom::traverse::Node<Atom>& nd) -> Atom {
        const Atom t = zelk_atom::traverse::rebuild_if_changed(arena, nd.atom, nd.kids);
        if (!t.is_fun()) return t;
        std::vector<Atom> args;
        for (Atom a : t.args()) args.push_back(collect_terms(arena, a));
        return arena.fun(t.name().name(), args);
    });
    const auto fs = forcing_terms(arena, gt, T, true);
    if (fs || shape->s.is_zero()) return solve(in, p, r->g, fs, Frame{x, base}, r->a.back());
    // Other forcing of a shifted equation: the plain Euler equation
    // sum c[k] T^k y^(k)(T) = g in T = L, solved by the whole driver
    // (variation of parameters with the basis T^r), then T = L.
    const Atom func = in.dep.func();
    if (!func.is_fun()) return std::nullopt;
    const Atom yt = arena.fun(func.name().name(), {T});
    std::vector<Atom> terms{neg(arena, gt)};
    for (std::size_t k = 0; k <= n; ++k) {
        if (shape->c[k].is_zero()) continue;
        std::vector<Atom> args{yt};
        for (std::size_t i = 0; i < k; ++i) args.push_back(T);
        const Atom dk = k == 0 ? yt : arena.fun("Derivative", args);
        terms.push_back(arena.mul({b.num(shape->c[k]), b.power(T, static_cast<std::int64_t>(k)), dk}));
    }
    if (!b.ok) return std::nullopt;
    const Atom plain = zelk_atom::normalize::normalize(arena, arena.add(terms));
    const ODESolution u = dsolve(arena, ODEInput{plain, yt, std::string(kFresh)}, kNoHint);
    if (u.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(u.atoms[0], "Integral"))
        return std::nullopt;
    return ODESolution::explicit_solution(simplify20(in, classify::replace_atom(arena, u.atoms[0], T, base)));
}

namespace {

// a = c + k*x^e (e < 0): the part c free of x (collected) and the rational
// k; nothing when a term holding x is no rational multiple of x^e.
std::optional<std::pair<Atom, Rational>> inverse_power_part(AtomArena& arena, Atom a, std::string_view v,
                                                            std::int64_t e) {
    std::vector<Atom> free;
    Rational k(0);
    for (Atom t : terms_of(a)) {
        if (!contains_x(t, v)) {
            free.push_back(t);
            continue;
        }
        std::vector<Atom> rest;
        int hits = 0;
        for (Atom f : factors_of(t)) {
            if (f.is_pow() && is_var_named(f.base(), v) && f.exp().is_num(e)) {
                ++hits;
            } else {
                rest.push_back(f);
            }
        }
        auto c = rest.empty() ? std::optional<Rational>(Rational(1))
                              : terms::rational_of(rest.size() == 1 ? rest[0] : arena.mul(rest));
        if (hits != 1 || !c) return std::nullopt;
        k = k + *c;
    }
    const Atom c = free.empty() ? arena.num(0) : collect_terms(arena, free.size() == 1 ? free[0] : arena.add(free));
    return std::pair{c, k};
}

// The basis x*j_n(w*x), x*y_n(w*x) of u'' + (w^2 - n(n + 1)/x^2) u = 0
// for q0 = w^2 - n(n + 1)/x^2 (w^2 > 0 rational, 1 <= n <= 8), up to
// constant factors: x^(n+1) ((1/x) d/dx)^n of sin(w*x)/x and cos(w*x)/x.
std::optional<std::vector<Atom>> riccati_bessel(Builder& b, Atom q0, Atom x, std::string_view v) {
    AtomArena& arena = b.arena;
    const auto split = inverse_power_part(arena, q0, v, -2);
    if (!split) return std::nullopt;
    const auto w2 = terms::rational_of(split->first);
    const Rational d = split->second;
    if (!w2 || w2->sign() <= 0 || d.sign() >= 0) return std::nullopt;
    // n(n + 1) = -d
    std::int64_t n = 1;
    while (n <= 8 && !(Rational(n * (n + 1)) + d).is_zero()) ++n;
    if (n > 8) return std::nullopt;
    const auto w = surd(b, *w2);
    if (!w) return std::nullopt;
    const Atom wx = collect_terms(arena, arena.mul({*w, x}));
    std::vector<Atom> out;
    for (const char* f : {"sin", "cos"}) {
        Atom g = arena.mul({arena.fun(f, {wx}), recip(arena, x)});
        for (std::int64_t i = 0; i < n; ++i) {
            zelk_core::interrupt::poll_now();
            g = collect_terms(arena, arena.mul({recip(arena, x), zelk_calc::derivative::diff(arena, g, v)}));
        }
        out.push_back(collect_terms(arena, arena.mul({arena.pow(x, arena.num(n + 1)), g})));
    }
    return out;
}

}  // namespace

std::optional<Atom> polynomial_solution(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    constexpr std::size_t kMaxDegree = 8;
    auto r = read_linear(arena, e, dep);
    if (!r || !collect_terms(arena, r->g).is_num(0)) return std::nullopt;
    const std::string_view v = dep.var();
    std::vector<std::vector<Rational>> ps;
    for (Atom a : r->a) {
        auto p = rational_polynomial(arena, a, v);
        if (!p) return std::nullopt;
        ps.push_back(std::move(*p));
    }
    // column i: the coefficients of L[x^i] = sum_k P_k * i!/(i - k)! x^(i - k)
    const std::size_t cols = kMaxDegree + 1;
    std::size_t rows = 0;
    for (std::size_t k = 0; k < ps.size(); ++k) rows = std::max(rows, ps[k].size() + kMaxDegree + 1);
    std::vector<std::vector<Rational>> m(rows, std::vector<Rational>(cols, Rational(0)));
    for (std::size_t i = 0; i < cols; ++i)
        for (std::size_t k = 0; k < ps.size() && k <= i; ++k) {
            Rational falling(1);
            for (std::size_t j = 0; j < k; ++j) falling = falling * Rational(static_cast<std::int64_t>(i - j));
            for (std::size_t l = 0; l < ps[k].size(); ++l)
                m[l + i - k][i] = m[l + i - k][i] + ps[k][l] * falling;
        }
    // reduced row echelon form; the first free column gives a kernel vector
    std::vector<std::size_t> pivot_col;
    std::size_t row = 0;
    for (std::size_t c = 0; c < cols && row < rows; ++c) {
        std::size_t p = row;
        while (p < rows && m[p][c].is_zero()) ++p;
        if (p == rows) continue;
        std::swap(m[p], m[row]);
        const Rational inv = Rational(1) / m[row][c];
        for (Rational& x : m[row]) x = x * inv;
        for (std::size_t q = 0; q < rows; ++q) {
            if (q == row || m[q][c].is_zero()) continue;
            const Rational f = m[q][c];
            for (std::size_t j = 0; j < cols; ++j) m[q][j] = m[q][j] - f * m[row][j];
        }
        pivot_col.push_back(c);
        ++row;
    }
    std::optional<std::size_t> free;
    for (std::size_t c = 0; c < cols && !free; ++c)
        if (std::find(pivot_col.begin(), pivot_col.end(), c) == pivot_col.end()) free = c;
    if (!free) return std::nullopt;
    std::vector<Rational> y(cols, Rational(0));
    y[*free] = Rational(1);
    for (std::size_t i = 0; i < pivot_col.size(); ++i) y[pivot_col[i]] = -m[i][*free];
    // integer coefficients: the denominators' product clears them
    Integer scale(1);
    for (const Rational& c : y) scale = scale * c.denom();
    Builder b{arena};
    std::vector<Atom> terms;
    const Atom x = arena.var(v);
    for (std::size_t i = 0; i < cols; ++i)
        if (!y[i].is_zero())
            terms.push_back(arena.mul({b.num(y[i] * Rational(scale)), b.power(x, static_cast<std::int64_t>(i))}));
    if (!b.ok || terms.empty()) return std::nullopt;
    Atom sum = collect_terms(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
    return sum;
}

std::optional<ODESolution> power_reduced(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (!r || r->a.size() != 3) return std::nullopt;
    const std::string_view v = in.dep.var();
    const Atom x = arena.var(v);
    const Atom inv_a2 = recip(arena, r->a[2]);
    const Atom p1 = collect_terms(arena, arena.mul({r->a[1], inv_a2}));
    const Atom p0 = collect_terms(arena, arena.mul({r->a[0], inv_a2}));
    // p1 = c + k/x fixes r = -k/2
    const auto split = inverse_power_part(arena, p1, v, -1);
    if (!split) return std::nullopt;
    const Rational k = split->second;
    Builder b{arena};
    const Rational rr = -k / Rational(2);
    const Atom ra = b.num(rr), rm1 = b.num(rr - Rational(1));
    if (!b.ok) return std::nullopt;
    const Atom xi = recip(arena, x);
    // y = x^r u: u'' + (p1 + 2r/x) u' + (p0 + r p1/x + r(r - 1)/x^2) u = g/(a2 x^r)
    const Atom q1 = collect_terms(arena, arena.add({p1, arena.mul({arena.num(2), ra, xi})}));
    const Atom q0 = collect_terms(
        arena, arena.add({p0, arena.mul({ra, p1, xi}), arena.mul({ra, rm1, arena.pow(x, arena.num(-2))})}));
    auto c1 = terms::rational_of(q1), c0 = terms::rational_of(q0);
    const Atom xr = arena.pow(x, ra);
    if (!c1 || !c0) {
        // u'' + (w^2 - n(n + 1)/x^2) u = 0: x times spherical Bessel functions
        if (!q1.is_num(0)) return std::nullopt;
        auto u = riccati_bessel(b, q0, x, v);
        if (!u) return std::nullopt;
        Atom yp = arena.num(0);
        if (!collect_terms(arena, r->g).is_num(0)) {
            const Atom y1 = collect_terms(arena, arena.mul({xr, (*u)[0]}));
            const Atom y2 = collect_terms(arena, arena.mul({xr, (*u)[1]}));
            auto part = second_order::variation_of_parameters(arena, y1, y2,
                                                              collect_terms(arena, arena.mul({r->g, inv_a2})), v);
            if (!part) return std::nullopt;
            yp = *part;
        }
        return ODESolution::explicit_solution(
            simplify20(in, arena.add({arena.mul({xr, general(arena, *u)}), yp})));
    }
    if (k.is_zero()) return std::nullopt;  // constant coefficients already
    const Atom g = collect_terms(arena, arena.mul({r->g, inv_a2, recip(arena, xr)}));
    auto u = solve(in, {*c0, *c1, Rational(1)}, g, forcing_terms(arena, g, x, false), Frame{x, std::nullopt},
                   arena.num(1));
    if (!u) return std::nullopt;
    return ODESolution::explicit_solution(simplify20(in, arena.mul({xr, u->atoms[0]})));
}

std::optional<ODESolution> lowered(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (!r || r->a.size() < 4) return std::nullopt;
    std::size_t j = 0;
    while (j + 1 < r->a.size() && r->a[j].is_num(0)) ++j;
    const std::size_t n = r->a.size() - 1;
    if (j == 0 || j >= n) return std::nullopt;
    const Atom func = in.dep.func();
    const Atom x = arena.var(in.dep.var());
    auto derivative = [&](std::size_t k) {
        if (k == 0) return func;
        std::vector<Atom> args{func};
        for (std::size_t i = 0; i < k; ++i) args.push_back(x);
        return arena.fun("Derivative", args);
    };
    std::vector<Atom> terms{neg(arena, r->g)};
    for (std::size_t k = j; k <= n; ++k)
        if (!r->a[k].is_num(0)) terms.push_back(arena.mul({r->a[k], derivative(k - j)}));
    const Atom reduced = zelk_atom::normalize::normalize(arena, arena.add(terms));
    const ODESolution v = dsolve(arena, ODEInput{reduced, func, std::string(in.dep.var())}, kNoHint);
    if (v.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(v.atoms[0], "Integral"))
        return std::nullopt;
    Atom w = v.atoms[0];
    for (std::size_t i = 0; i < j; ++i) {
        zelk_core::interrupt::poll_now();
        w = zelk_calc::integral::integrate_with_options(arena, collect_terms(arena, w), in.dep.var(), true);
        if (first_order::contains_fun_named(w, "Integral")) return std::nullopt;
    }
    std::vector<Atom> sum{w};
    for (std::size_t i = 0; i < j; ++i)
        sum.push_back(arena.mul({arena.var("C" + std::to_string(n - j + 1 + i)),
                                 i == 0 ? arena.num(1) : arena.pow(x, arena.num(static_cast<std::int64_t>(i)))}));
    return ODESolution::explicit_solution(simplify20(in, arena.add(sum)));
}

}  // namespace zelk_calc::ode::polynomial_operator
