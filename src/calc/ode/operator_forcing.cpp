/*
 * Splits a forcing g into terms coeff*scale*t^m*e^(a*t)*cos or sin(b*t) and finds an exact
 * particular solution of p(D)y = g term by term, using p(D)(e^(kt)q) = e^(kt)p(D+k)q with k =
 * a+ib. forcing_terms runs first; particular takes its list together with the operator's
 * coefficients p. In Euler mode t is log of the variable, so a power x^k becomes the rate k.
 * Degrees, trig powers and piece counts are capped, and a factor that fits none of these forms
 * fails the whole forcing.
 */
#include "calc/ode/operator_parts.hpp"

#include <string>
#include <utility>

#include "atom/print.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::ode::polynomial_operator {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::integer::Integer;

namespace {

// Exact complex rationals for the forcing's rate a + ib.
struct Complex {
    Rational re, im;
};
Complex operator+(const Complex& a, const Complex& b) { return {a.re + b.re, a.im + b.im}; }
Complex operator*(const Complex& a, const Complex& b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
bool is_zero(const Complex& a) { return a.re.is_zero() && a.im.is_zero(); }
// Callers must pass a nonzero value, since its norm n is the divisor; below it is only applied to
// c[s], which is chosen nonzero.
Complex inverse(const Complex& a) {
    const Rational n = a.re * a.re + a.im * a.im;
    return {a.re / n, -a.im / n};
}

// The rational r with w = r*u (u printing as `unit`); nothing otherwise.
std::optional<Rational> rate_of(AtomArena& arena, Atom w, const std::string& unit) {
    // A bare unit is rate 1. Otherwise w must be a product with exactly one unit factor and at
    // least one other factor, and the rest must read as a rational: 3*x gives 3.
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

// q with p(D + k) q = t^m, as coefficients of t^0, t^1, ...
std::vector<Complex> shifted_solution(const std::vector<Rational>& p, const Complex& k, std::int64_t m) {
    // p[i] is the coefficient of D^i; p needs p[n] nonzero and m >= 0. Example: p = D^2 - 1 ([-1,
    // 0, 1]), k = 1, m = 0 gives c = [0, 2, 1], s = 1, inv[0] = 1/2 and q = [0, 1/2], that is t/2;
    // indeed (D^2 - 1)(t*e^t/2) = e^t.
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
            // Steps binom(i, j) to binom(i, j+1) = binom(i, j)*(i - j)/(j + 1), an exact division.
            binom = binom * Integer(static_cast<std::int64_t>(i - j)) / Integer(static_cast<std::int64_t>(j + 1));
        }
    }
    // s is the multiplicity of k as a root of p, so p(D+k) = D^s times a series with a nonzero
    // constant term c[s] that can be inverted; terms past D^m vanish on t^m, so m + 1 inverse
    // terms suffice.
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
        // Series inverse from sum over l of c[s+l]*inv[i-l] = 0 for i >= 1, with l capped at the
        // operator's degree.
        inv[i] = Complex{-acc.re, -acc.im} * head;
    }
    std::vector<Complex> q(mm + s + 1, Complex{Rational(0), Rational(0)});
    Integer falling(1);  // m!/(m - i)!
    for (std::size_t i = 0; i <= mm; ++i) {
        // D^i t^m = falling * t^(m - i); integrating s times divides by (l+1)...(l+s)
        const std::size_t l = mm - i;
        Integer rise(1);
        for (std::size_t j = 1; j <= s; ++j) rise = rise * Integer(static_cast<std::int64_t>(l + j));
        // Integrating t^l s times with zero constants multiplies by 1/((l+1)...(l+s)), so q's
        // lowest s entries stay 0 and its degree is m + s.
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

}  // namespace

std::optional<std::vector<ForcingTerm>> forcing_terms(AtomArena& arena, Atom g, Atom var, bool euler) {
    const std::string var_text = zelk_atom::to_string(var);
    // In Euler mode exp factors are refused below, and powers of var add to the rate a rather than
    // to the degree m.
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
                // whole is set only for an integer exponent >= 0, which t powers and trig powers
                // require.
                if (!n || !d || *d != 1 || *n < 0) return std::nullopt;
                return *n;
            }();
            const std::string_view head = base.is_fun() && base.args().size() == 1 ? base.name().name() : "";
            const bool is_var = util::prints_as(base, var_text);
            if (is_var && euler) {
                for (ForcingTerm& f : pieces) f.a = f.a + k;
            } else if (util::prints_as(base, t_text)) {
                // Checking pieces[0] alone is enough, because every piece shares the same m.
                if (!whole || pieces[0].m + *whole > kMaxForcingDegree) return std::nullopt;
                for (ForcingTerm& f : pieces) f.m += *whole;
            } else if (!euler && head == "exp") {
                auto r = rate_of(arena, collect_terms(arena, base.args()[0]), t_text);
                if (!r) return std::nullopt;
                for (ForcingTerm& f : pieces) f.a = f.a + k * *r;
            } else if (head == "cos" || head == "sin" || head == "cosh" || head == "sinh") {
                auto r = rate_of(arena, collect_terms(arena, base.args()[0]), t_text);
                if (!r || !whole || *whole > kMaxTrigPower) return std::nullopt;
                // One factor is multiplied in per step: sin(x)^2 goes from sin(x) to the piece 1/2
                // with no wave plus -cos(2x)/2.
                for (std::int64_t i = 0; i < *whole; ++i) {
                    std::vector<ForcingTerm> next;
                    for (const ForcingTerm& f : pieces) {
                        auto with = [&](Wave w, const Rational& b, const Rational& scale, const Rational& da) {
                            ForcingTerm n = f;
                            n.a = n.a + da;
                            n.scale = n.scale * scale;
                            // cos(-b) = cos(b), sin(-b) = -sin(b), sin(0) = 0
                            if (b.sign() < 0 && w == Wave::Sin) n.scale = -n.scale;
                            // Rates are kept >= 0. A zero rate turns cos into no wave, and a sin
                            // piece at rate 0 is dropped as 0.
                            n.b = b.sign() < 0 ? -b : b;
                            n.wave = n.b.is_zero() ? Wave::None : w;
                            if (!(b.is_zero() && w == Wave::Sin)) next.push_back(std::move(n));
                        };
                        const Rational half(1, 2), zero(0);
                        if (head == "cosh" || head == "sinh") {
                            // cosh and sinh are (e^(rt) +- e^(-rt))/2, so each piece keeps its
                            // wave and splits into rates +r and -r; for sinh the -r piece takes
                            // -1/2.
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

std::optional<Atom> particular(Builder& b, const std::vector<Rational>& p, const std::vector<ForcingTerm>& fs,
                               const Frame& frame) {
    AtomArena& arena = b.arena;
    const Atom t = frame.t(arena);
    std::vector<Atom> parts;
    for (const ForcingTerm& f : fs) {
        zelk_core::interrupt::poll_now();
        // q solves p(D+a+ib)q = t^m, so e^((a+ib)t)q is a complex particular solution. Its real
        // and imaginary parts answer the cos and sin forcings; with no wave b is 0 and q is real.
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
    // The builder's ok flag is read once, after every term is built; when it is false, no result
    // is returned.
    if (!b.ok) return std::nullopt;
    if (parts.empty()) return arena.num(0);
    return collect_terms(arena, parts.size() == 1 ? parts[0] : arena.add(parts));
}

}  // namespace zelk_calc::ode::polynomial_operator
