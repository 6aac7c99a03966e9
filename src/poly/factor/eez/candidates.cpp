#include "poly/factor/eez/candidates.hpp"

#include "core/interrupt.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/factor/eez/padic.hpp"
#include "poly/factor/eez/recombine.hpp"

namespace zelk_poly::factor::eez {

namespace {

using zelk_domain::rational::Rational;
using zelk_poly::sparse::QPolynomial;

// The constant left by putting point[i + shift] for every variable i.
Integer value_at(const ZPolynomial& g, std::span<const Integer> point, std::size_t shift) {
    ZPolynomial h = g;
    for (std::size_t i = g.n_vars(); i-- > 0;) {
        if (i + shift < point.size()) h = h.eval_keep(i, point[i + shift]);
    }
    return h.is_zero() ? Integer() : h.coeff(ExponentVector(g.n_vars(), 0));
}

QPolynomial to_q(const ZPolynomial& p) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    terms.reserve(p.size());
    for (const auto& [e, c] : p.terms()) terms.emplace_back(e, Rational(c));
    return QPolynomial::from_terms(RationalDomain{}, p.n_vars(), std::move(terms));
}

// The integer polynomial when every coefficient is an integer.
std::optional<ZPolynomial> to_z(const QPolynomial& p) {
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(p.size());
    for (const auto& [e, c] : p.terms()) {
        if (!c.denom().is_one()) return std::nullopt;
        terms.emplace_back(e, c.numer());
    }
    return ZPolynomial::from_terms(IntegerDomain{}, p.n_vars(), std::move(terms));
}

ZPolynomial constant(const Integer& c, std::uint64_t n) {
    ZPolynomial p(IntegerDomain{}, n);
    if (!c.is_zero()) p.set_term(ExponentVector(n, 0), c);
    return p;
}

// The leading coefficients of the lifted factors, shared out from lc's
// factors by their values at the point; nothing fails the sample.
std::optional<std::vector<ZPolynomial>> distribute(const ZPolynomial& lc, const EvaluationSample& s) {
    const std::uint64_t n = lc.n_vars();
    const ZPolynomial lc0 = lc.drop_main_var();
    auto fl = multivariate_factor_z(lc0);
    if (!fl) return std::nullopt;
    std::vector<ZPolynomial> F;
    std::vector<Integer> v;
    std::vector<std::size_t> mult;
    for (const auto& [g, m] : *fl) {
        if (is_constant(g)) continue;
        Integer val = value_at(g, s.point, 1).abs();
        if (val <= Integer(1)) return std::nullopt;
        F.push_back(g);
        v.push_back(std::move(val));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        for (std::size_t j = i + 1; j < v.size(); ++j) {
            if (!Integer::gcd(v[i], v[j]).abs().is_one()) return std::nullopt;
        }
    }
    for (const ZPolynomial& g : F) {
        std::size_t m = 1;
        for (const auto& [h, mh] : *fl) {
            if (h == g) {
                m = mh;
                break;
            }
        }
        mult.push_back(m);
    }
    const std::size_t r = s.factors.size();
    std::vector<ZPolynomial> L(r, one_mpoly(IntegerDomain{}, n));
    std::vector<std::size_t> count(F.size(), 0);
    for (std::size_t j = 0; j < r; ++j) {
        Integer dj = s.factors[j].lcoeff().abs();
        for (std::size_t i = 0; i < F.size(); ++i) {
            while (count[i] < mult[i] && dj.divisible_by(v[i])) {
                L[j] = L[j].mul(F[i].embed_new_main());
                dj = Integer::divexact(dj, v[i]);
                ++count[i];
            }
        }
    }
    for (std::size_t i = 0; i < F.size(); ++i) {
        if (count[i] < mult[i]) return std::nullopt;
    }
    for (std::size_t j = 0; j < r; ++j) {
        const Integer c = value_at(L[j], s.point, 0);
        const Integer target = s.factors[j].lcoeff();
        if (c.is_zero() || !target.divisible_by(c)) return std::nullopt;
        L[j] = L[j].mul_scalar(Integer::divexact(target, c));
    }
    if (product_of(L, n).mul_scalar(s.content) != lc) return std::nullopt;
    return L;
}

// Lifting variable by variable when every imposed leading coefficient is a
// constant; corrections from Diophantine equations over Q.
std::optional<std::vector<ZPolynomial>> lift_integer_route(const ZPolynomial& f, const EvaluationSample& s,
                                                           std::span<const ZPolynomial> L) {
    const std::uint64_t n = f.n_vars();
    const std::size_t r = s.factors.size();
    std::vector<ZPolynomial> V;
    for (std::size_t j = 0; j < r; ++j) {
        const Integer c = value_at(L[j], s.point, 0);
        const Integer lj = L[j].is_zero() ? Integer() : L[j].coeff(ExponentVector(n, 0));
        if (c.is_zero() || !lj.divisible_by(c)) return std::nullopt;
        V.push_back(dense_to_mpoly(s.factors[j], n).mul_scalar(Integer::divexact(lj, c)));
    }
    std::vector<Rational> qpoint(s.point.begin(), s.point.end());
    for (std::size_t k = 1; k < n; ++k) {
        ZPolynomial g = f;
        for (std::size_t i = n; i-- > k + 1;) g = g.eval_keep(i, s.point[i]);
        const std::uint64_t d = g.degree_in(k);
        if (d == 0) continue;
        const std::vector<ZPolynomial> tg = g.taylor_coefficients(k, s.point[k]);
        for (std::uint64_t t = 1; t <= d; ++t) {
            zelk_core::interrupt::poll();
            const std::vector<ZPolynomial> tp = product_of(V, n).taylor_coefficients(k, s.point[k]);
            ZPolynomial e = t < tg.size() ? tg[t] : ZPolynomial(IntegerDomain{}, n);
            if (t < tp.size()) e = e.sub(tp[t]);
            if (e.is_zero()) continue;
            std::vector<QPolynomial> images;
            for (const ZPolynomial& vj : V) images.push_back(to_q(vj.eval_keep(k, s.point[k])));
            auto sigma = diophantine<RationalDomain>(images, to_q(e), qpoint, k);
            if (!sigma || sigma->size() != r) return std::nullopt;
            const ZPolynomial b = x_minus_a_pow(IntegerDomain{}, n, k, s.point[k], t);
            for (std::size_t j = 0; j < r; ++j) {
                auto sj = to_z((*sigma)[j]);
                if (!sj) return std::nullopt;
                V[j] = impose_lcoeff_z(V[j].add(sj->mul(b)), L[j]);
            }
        }
    }
    if (equal_up_to_unit(product_of(V, n), f)) {
        std::vector<ZPolynomial> out = primitive_positive(V);
        if (out.size() > 1) sort_by_main_degree(out);
        return out;
    }
    // A recombination that leaves f whole proves nothing.
    auto rec = zassenhaus_multivariate(f, V);
    if (rec && rec->size() >= 2 && equal_up_to_unit(product_of(*rec, n), f)) return rec;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<ZPolynomial>> factor_square_free_z_candidates(const ZPolynomial& f, const ZPolynomial& lc,
                                                                        std::vector<EvaluationSample> samples) {
    const std::uint64_t n = f.n_vars();
    const bool integer_lc = is_constant(lc);
    for (const EvaluationSample& s : samples) {
        zelk_core::interrupt::poll();
        const std::size_t r = s.factors.size();
        if (r == 1) continue;
        std::vector<ZPolynomial> L;
        if (integer_lc) {
            for (const ZDense& u : s.factors) L.push_back(constant(u.is_zero() ? Integer(1) : u.lcoeff(), n));
        } else {
            auto d = distribute(lc, s);
            if (!d) continue;
            L = std::move(*d);
        }
        const bool all_constant = std::all_of(L.begin(), L.end(), [](const ZPolynomial& l) { return is_constant(l); });
        if (!all_constant) {
            if (auto res = padic_lift_factors(f, s.point, s.factors, s.content, L)) return res;
            continue;
        }
        if (auto res = lift_integer_route(f, s, L)) return res;
    }
    return std::nullopt;
}

}  // namespace zelk_poly::factor::eez
