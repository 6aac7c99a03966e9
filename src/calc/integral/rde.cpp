#include "calc/integral/rde.hpp"

#include <algorithm>
#include <vector>

#include "calc/integral/rational.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::integral::rde {

using zelk_calc::tower::elem::KPoly;
using zelk_calc::tower::elem::ratio_constant;
using zelk_domain::domain::RationalDomain;
using zelk_poly::rational::QPolynomial;
using zelk_poly::sparse::ExponentVector;

namespace {

QDense dense(std::vector<Rational> c) { return QDense::from_coeffs(std::move(c), RationalDomain{}); }

bool free_of(const QPolynomial& p, std::size_t v) {
    return std::all_of(p.terms().begin(), p.terms().end(), [&](const auto& t) { return t.first[v] == 0; });
}

// Matches the top coefficients of g against y' + f*y from the top down;
// nothing when a remainder is left.
std::optional<std::vector<Rational>> match_down(const QDense& f, const QDense& g) {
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

Rational coeff_at(const QDense& p, std::size_t i) { return i < p.coeffs.size() ? p.coeffs[i] : Rational(0); }

QDense monomial(const Rational& c, std::size_t k) {
    if (c.is_zero()) return dense({});
    std::vector<Rational> v(k + 1);
    v[k] = c;
    return dense(std::move(v));
}

std::optional<QDense> kelem_to_dpoly(const KElem& k) {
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

std::optional<KElem> base_rde_kelem(const KElem& f, const KElem& g) {
    const std::optional<QDense> fd = kelem_to_dpoly(f);
    const std::optional<QDense> gd = kelem_to_dpoly(g);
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
    const std::uint64_t n = f.nvars();
    std::vector<std::pair<ExponentVector, Rational>> terms;
    for (std::size_t k = 0; k < y.size(); ++k) {
        if (y[k].is_zero()) continue;
        ExponentVector e(n, 0);
        e[0] = k;
        terms.emplace_back(std::move(e), y[k]);
    }
    return KElem{QPolynomial::from_terms(n, std::move(terms)), QPolynomial(n).one()};
}

std::optional<KElem> rde_solve(std::span<const GenInfo> gens, std::size_t l, const KElem& f, const KElem& g) {
    const std::uint64_t n = f.nvars();
    if (g.is_zero()) return KElem::zero(n);
    if (l == 0) return base_rde_kelem(f, g);
    ZELK_ASSERT(l <= gens.size(), "rde_solve: level beyond the tower");
    const GenInfo& gen = gens[l - 1];
    if (!free_of(f.num, l) || !free_of(f.den, l)) return std::nullopt;
    const KElem inv_den{QPolynomial(n).one(), g.den};
    const KPoly p = KPoly::from_sparse(g.num, l).mul_kelem(inv_den);
    const std::size_t len = p.len();
    std::vector<KElem> y(len, KElem::zero(n));
    if (gen.kind == tower::build::kExp) {
        const std::optional<KElem> e = gen.deriv.div(KElem::var(l, n));
        if (!e) return std::nullopt;
        for (std::size_t j = len; j-- > 0;) {
            const KElem fj = f.add(e->scaled(Rational(static_cast<std::int64_t>(j))));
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
    return out.kelem();
}

}  // namespace zelk_calc::integral::rde
