#include "calc/integral/rde.hpp"

#include <algorithm>
#include <vector>

#include "calc/integral/rational.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/matrix.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::integral::rde {

using zelk_calc::tower::elem::KPoly;
using zelk_calc::tower::elem::ratio_constant;
using zelk_domain::domain::RationalDomain;
using zelk_poly::rational::QPolynomial;
using zelk_poly::sparse::ExponentVector;

namespace {

QPoly dense(std::vector<Rational> c) { return QPoly::from_coeffs(std::move(c), RationalDomain{}); }

bool free_of(const QPolynomial& p, std::size_t v) {
    return std::all_of(p.terms().begin(), p.terms().end(), [&](const auto& t) { return t.first[v] == 0; });
}

// Matches the top coefficients of g against y' + f*y from the top down;
// nothing when a remainder is left.
std::optional<std::vector<Rational>> match_down(const QPoly& f, const QPoly& g) {
    const std::size_t df = static_cast<std::size_t>(f.degree());
    const std::size_t dg = static_cast<std::size_t>(g.degree());
    if (dg < df) return std::nullopt;
    // Each step touches only the df + 2 coefficients that c*t^k moves.
    tower::elem::charge_work(static_cast<std::uint64_t>(dg - df + 1) * (df + 2));
    std::vector<Rational> y(dg - df + 1);
    std::vector<Rational> r = g.coeffs;
    const Rational lf = f.lcoeff();
    for (std::size_t k = dg - df + 1; k-- > 0;) {
        zelk_core::interrupt::poll();
        const Rational c = r[k + df];
        if (c.is_zero()) continue;
        y[k] = c / lf;
        // The coefficients grow as n!/k! for f = 1, g = x^n: their words are
        // the work, or a large n fills memory before any step counts much.
        tower::elem::charge_work(y[k].bits() / 64);
        // r -= (y_k t^k)' + f * y_k t^k
        if (k > 0) r[k - 1] = r[k - 1] - y[k] * Rational(static_cast<std::int64_t>(k));
        for (std::size_t i = 0; i <= df; ++i) {
            if (!f.coeffs[i].is_zero()) r[k + i] = r[k + i] - f.coeffs[i] * y[k];
        }
    }
    for (const Rational& c : r)
        if (!c.is_zero()) return std::nullopt;
    return y;
}

}  // namespace

Rational coeff_at(const QPoly& p, std::size_t i) { return i < p.coeffs.size() ? p.coeffs[i] : Rational(0); }

QPoly monomial(const Rational& c, std::size_t k) {
    if (c.is_zero()) return dense({});
    std::vector<Rational> v(k + 1);
    v[k] = c;
    return dense(std::move(v));
}

std::optional<QPoly> kelem_to_dpoly(const KElem& k) {
    if (auto q = ratio_constant(k.num, k.den)) return dense({*q});
    auto only = [](const QPolynomial& p, std::size_t from) {
        return std::all_of(p.terms().begin(), p.terms().end(), [&](const auto& t) {
            return std::all_of(t.first.begin() + static_cast<std::ptrdiff_t>(std::min(from, t.first.size())),
                               t.first.end(), [](std::uint64_t e) { return e == 0; });
        });
    };
    if (!only(k.den, 0)) return std::nullopt;
    const Rational d = k.den.coeff(ExponentVector(k.den.n_vars(), 0));
    if (d.is_zero()) return std::nullopt;
    if (!only(k.num, 1)) return std::nullopt;
    std::size_t top = 0;
    for (const auto& [e, c] : k.num.terms()) top = std::max<std::size_t>(top, e[0]);
    std::vector<Rational> v(top + 1);
    const Rational inv = d.inv();
    for (const auto& [e, c] : k.num.terms()) v[e[0]] = c * inv;
    return dense(std::move(v));
}

namespace {

// sum c[k] x^k as an element of n variables.
KElem x_poly(const std::vector<Rational>& c, std::uint64_t n) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (c[k].is_zero()) continue;
        ExponentVector e(n, 0);
        e[0] = k;
        terms.emplace_back(std::move(e), c[k]);
    }
    return KElem{QPolynomial::from_terms(n, std::move(terms)), QPolynomial(n).one()};
}

}  // namespace

namespace {

// Largest degree of a polynomial solution the fraction case looks for.
constexpr std::ptrdiff_t kMaxSolutionDegree = 48;

// A polynomial z with a*z' + b*z = c (b not zero), from the degree bound
// and the linear system of the coefficients; nothing when there is none or
// it is not unique.
std::optional<QPoly> poly_rde(const QPoly& a, const QPoly& b, const QPoly& c) {
    const std::ptrdiff_t da = a.degree(), db = b.degree(), dc = c.degree();
    std::ptrdiff_t n = db > da - 1 ? dc - db : dc - da + 1;
    if (db == da - 1) {
        const Rational r = -(b.lcoeff() / a.lcoeff());
        if (r.is_integer()) {
            const std::optional<std::int64_t> k = r.numer().to_i64();
            if (k && *k > n && *k <= kMaxSolutionDegree) n = *k;
        }
    }
    if (n < 0 || n > kMaxSolutionDegree) return std::nullopt;
    const std::size_t unknowns = static_cast<std::size_t>(n) + 1;
    const std::size_t rows = static_cast<std::size_t>(std::max({da + n, db + n, dc})) + 1;
    tower::elem::charge_work(static_cast<std::uint64_t>(rows) * unknowns * unknowns);
    // Column k: a*(x^k)' + b*x^k.
    std::vector<Rational> m(rows * unknowns, Rational(0));
    for (std::size_t k = 0; k < unknowns; ++k) {
        for (std::ptrdiff_t i = 0; i <= db; ++i) {
            const std::size_t r = static_cast<std::size_t>(i) + k;
            m[r * unknowns + k] = m[r * unknowns + k] + b.coeffs[static_cast<std::size_t>(i)];
        }
        if (k == 0) continue;
        for (std::ptrdiff_t i = 0; i <= da; ++i) {
            const std::size_t r = static_cast<std::size_t>(i) + k - 1;
            m[r * unknowns + k] =
                m[r * unknowns + k] + a.coeffs[static_cast<std::size_t>(i)] * Rational(static_cast<std::int64_t>(k));
        }
    }
    std::vector<Rational> rhs(rows, Rational(0));
    for (std::size_t i = 0; i < c.coeffs.size(); ++i) rhs[i] = c.coeffs[i];
    const zelk_poly::matrix::Matrix<RationalDomain> mat(rows, unknowns, std::move(m), RationalDomain{});
    auto z = mat.solve(rhs);
    if (!z) return std::nullopt;
    return dense(std::move(z).value());
}

// y' + f*y = g over Q(x), f a polynomial not zero and g = gn/gd with gd not
// constant. A pole of y of order k is one of order k + 1 in y' + f*y, so
// y = z/h with h = gcd(gd, gd'), and h*z' + (f*h - h')*z = g*h^2 asks for a
// polynomial z (nothing when g*h^2 is not one: g has a simple pole).
std::optional<std::pair<QPoly, QPoly>> fraction_rde(const QPoly& f, const QPoly& gn, const QPoly& gd) {
    const QPoly h = gd.gcd(gd.derivative());
    if (h.degree() < 1) return std::nullopt;
    const auto c = gn.mul(h).mul(h).div_rem(gd);
    if (!c || !c->second.is_zero()) return std::nullopt;
    const QPoly b = f.mul(h).sub(h.derivative());
    if (b.is_zero()) return std::nullopt;
    const std::optional<QPoly> z = poly_rde(h, b, c->first);
    if (!z) return std::nullopt;
    return std::pair{*z, h};
}

}  // namespace

std::optional<KElem> base_rde_kelem(const KElem& f, const KElem& g) {
    const std::optional<QPoly> fd = kelem_to_dpoly(f);
    const std::optional<QPoly> gd = kelem_to_dpoly(g);
    if (fd && !fd->is_zero() && !gd) {
        const std::optional<QPoly> num = kelem_to_dpoly(KElem{g.num, QPolynomial(g.nvars()).one()});
        const std::optional<QPoly> den = kelem_to_dpoly(KElem{g.den, QPolynomial(g.nvars()).one()});
        if (!num || !den) return std::nullopt;
        const auto zh = fraction_rde(*fd, *num, *den);
        if (!zh) return std::nullopt;
        return x_poly(zh->first.coeffs, f.nvars()).div(x_poly(zh->second.coeffs, f.nvars()));
    }
    if (!fd || !gd) return std::nullopt;
    std::vector<Rational> y;
    if (gd->is_zero()) {
        // y = 0
    } else if (fd->is_zero()) {
        y = rational::poly_integrate(gd->coeffs);
    } else {
        auto m = match_down(*fd, *gd);
        if (!m) return std::nullopt;
        y = std::move(*m);
    }
    return x_poly(y, f.nvars());
}

std::optional<std::pair<KElem, KElem>> split_unit(const KElem& e, std::size_t l) {
    const std::uint64_t n = e.nvars();
    // p(I) = p0 + I*p1 from the powers of I: 1, I, -1, -I, ...
    auto reduce = [&](const QPolynomial& p) {
        const KPoly k = KPoly::from_sparse(p, l);
        KElem p0 = KElem::zero(n), p1 = KElem::zero(n);
        for (std::size_t i = 0; i < k.len(); ++i) {
            const KElem& c = k.coeffs[i];
            KElem& part = i % 2 == 0 ? p0 : p1;
            part = (i % 4 < 2) ? part.add(c) : part.sub(c);
        }
        return std::pair{p0, p1};
    };
    const auto [n0, n1] = reduce(e.num);
    const auto [d0, d1] = reduce(e.den);
    // (n0 + I n1)/(d0 + I d1) = ((n0 d0 + n1 d1) + I (n1 d0 - n0 d1))/(d0^2 + d1^2)
    const KElem norm = d0.mul(d0).add(d1.mul(d1));
    const std::optional<KElem> re = n0.mul(d0).add(n1.mul(d1)).div(norm);
    const std::optional<KElem> im = n1.mul(d0).sub(n0.mul(d1)).div(norm);
    if (!re || !im) return std::nullopt;
    return std::pair{*re, *im};
}

namespace {

// y' + (f0 + I f1) y = g0 + I g1 with f0, f1 rational constants and g0, g1
// polynomials in x: y = sum_j (-1)^j g^(j) / phi^(j+1) over Q(I)[x], or the
// integral of g for phi = 0.
std::optional<KElem> unit_rde(const KElem& f, const KElem& g, std::size_t l) {
    const std::uint64_t n = f.nvars();
    const auto fs = split_unit(f, l);
    const auto gs = split_unit(g, l);
    if (!fs || !gs) return std::nullopt;
    const std::optional<Rational> a = fs->first.is_zero() ? Rational(0) : ratio_constant(fs->first.num, fs->first.den);
    const std::optional<Rational> b =
        fs->second.is_zero() ? Rational(0) : ratio_constant(fs->second.num, fs->second.den);
    std::optional<QPoly> g0 = kelem_to_dpoly(gs->first), g1 = kelem_to_dpoly(gs->second);
    if (!a || !b || !g0 || !g1) return std::nullopt;
    std::vector<Rational> u, v;
    if (a->is_zero() && b->is_zero()) {
        u = rational::poly_integrate(g0->coeffs);
        v = rational::poly_integrate(g1->coeffs);
    } else {
        // psi = 1/phi = (a - I b)/(a^2 + b^2); the running term is g^(j) psi^(j+1) (-1)^j.
        const Rational m = *a * *a + *b * *b;
        const Rational pr = *a / m, pi = -*b / m;
        Rational wr = pr, wi = pi;  // psi^(j+1)
        QPoly h0 = *g0, h1 = *g1;
        const std::size_t top = std::max(h0.len(), h1.len());
        // top derivatives of top coefficients each: charged before the work.
        if (!rational::charge(static_cast<std::uint64_t>(top) * top)) return std::nullopt;
        u.assign(top, Rational(0));
        v.assign(top, Rational(0));
        bool minus = false;
        for (std::size_t j = 0; j < top && !(h0.is_zero() && h1.is_zero()); ++j) {
            zelk_core::interrupt::poll();
            for (std::size_t i = 0; i < top; ++i) {
                const Rational c0 = coeff_at(h0, i), c1 = coeff_at(h1, i);
                Rational re = c0 * wr - c1 * wi, im = c0 * wi + c1 * wr;
                if (minus) re = -re, im = -im;
                u[i] = u[i] + re;
                v[i] = v[i] + im;
            }
            const Rational nr = wr * pr - wi * pi, ni = wr * pi + wi * pr;
            wr = nr, wi = ni;
            h0 = h0.derivative();
            h1 = h1.derivative();
            minus = !minus;
        }
    }
    return x_poly(u, n).add(x_poly(v, n).mul(KElem::var(l, n)));
}

}  // namespace

std::optional<KElem> rde_solve(std::span<const GenInfo> gens, std::size_t l, const KElem& f, const KElem& g) {
    const std::uint64_t n = f.nvars();
    if (g.is_zero()) return KElem::zero(n);
    if (l == 0) return base_rde_kelem(f, g);
    ZELK_ASSERT(l <= gens.size(), "rde_solve: level beyond the tower");
    const GenInfo& gen = gens[l - 1];
    // The imaginary unit is a constant of the field, not a generator to
    // recurse over: the equation is solved over Q(I) at once.
    if (gen.kind == tower::build::kConstantI) {
        if (l != 1) return std::nullopt;
        return unit_rde(f, g, l);
    }
    if (!free_of(f.num, l) || !free_of(f.den, l)) return std::nullopt;
    // Over t = exp(u) in a tower carrying I, a denominator c*t^m makes g a
    // Laurent polynomial (exp(-I*u) = 1/t): its power j sits at index j + m.
    // Other towers keep the polynomial equation.
    std::size_t shift = 0;
    KElem inv_den{QPolynomial(n).one(), g.den};
    if (gen.kind == tower::build::kExp && gens.front().kind == tower::build::kConstantI) {
        const KPoly d = KPoly::from_sparse(g.den, l);
        bool monomial = true;
        for (std::size_t i = 0; i + 1 < d.len(); ++i) monomial = monomial && d.coeffs[i].is_zero();
        if (monomial && d.len() > 1) {
            std::optional<KElem> inv = KElem::one(n).div(d.lc());
            if (!inv) return std::nullopt;
            shift = d.len() - 1;
            inv_den = std::move(*inv);
        }
    }
    const KPoly p = KPoly::from_sparse(g.num, l).mul_kelem(inv_den);
    const std::size_t len = p.len();
    std::vector<KElem> y(len, KElem::zero(n));
    if (gen.kind == tower::build::kExp) {
        const std::optional<KElem> e = gen.deriv.div(KElem::var(l, n));
        if (!e) return std::nullopt;
        for (std::size_t j = len; j-- > 0;) {
            zelk_core::interrupt::poll();
            const std::int64_t power = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(shift);
            const KElem fj = f.add(e->scaled(Rational(power)));
            std::optional<KElem> yj = rde_solve(gens, l - 1, fj, p.coeffs[j]);
            if (!yj) return std::nullopt;
            y[j] = std::move(*yj);
        }
    } else {
        for (std::size_t j = len; j-- > 0;) {
            KElem rhs = p.coeffs[j];
            if (j + 1 < len) {
                const KElem& next = y[j + 1];
                if (!next.is_zero() && !gen.deriv.is_zero()) {
                    const KElem s = next.scaled(Rational(static_cast<std::int64_t>(j + 1)));
                    rhs = rhs.sub(s.mul(gen.deriv));
                }
            }
            std::optional<KElem> yj = rde_solve(gens, l - 1, f, rhs);
            if (!yj) return std::nullopt;
            y[j] = std::move(*yj);
        }
    }
    KPoly out{std::move(y), l, n};
    out.trim();
    if (shift == 0) return out.kelem();
    KPoly tm{std::vector<KElem>(shift + 1, KElem::zero(n)), l, n};
    tm.coeffs[shift] = KElem::one(n);
    return out.kelem().div(tm.kelem());
}

}  // namespace zelk_calc::integral::rde
