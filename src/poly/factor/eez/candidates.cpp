#include "poly/factor/eez/candidates.hpp"

#include <algorithm>

#include "core/interrupt.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/factor/eez/padic.hpp"
#include "poly/factor/eez/recombine.hpp"
#include "poly/prs.hpp"
#include "domain/clear_denominators.hpp"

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
// factors by their values at the point; nothing fails the sample. With
// with_content, the image content may carry part of those values (a factor
// 2 x0 - 2 a1 has image content 2): a value may go to a factor when it
// divides the factor's leading coefficient times the content, and the image
// factors and the content are rescaled so that each L_j takes the value of
// its factor's leading coefficient at the point.
struct Distribution {
    std::vector<ZPolynomial> lcs;
    std::vector<ZDense> factors;
    Integer content;

    bool operator==(const Distribution&) const = default;
};

bool all_of_constant(std::span<const ZPolynomial> ps) {
    return std::all_of(ps.begin(), ps.end(), [](const ZPolynomial& p) { return is_constant(p); });
}

// Fixes L_j to take lc(u_j)'s value at the point (rescaling u_j and the
// content when with_content); nothing when that cannot be done or
// content * prod L_j differs from lc.
std::optional<Distribution> finish(Distribution out, const ZPolynomial& lc, const EvaluationSample& s,
                                   bool with_content) {
    std::vector<ZPolynomial>& L = out.lcs;
    for (std::size_t j = 0; j < L.size(); ++j) {
        const Integer c = value_at(L[j], s.point, 0);
        const Integer target = s.factors[j].lcoeff();
        if (c.is_zero()) return std::nullopt;
        if (!with_content) {
            if (!target.divisible_by(c)) return std::nullopt;
            L[j] = L[j].mul_scalar(Integer::divexact(target, c));
            continue;
        }
        // L_j (lc_j / g) and u_j (c / g) agree at the point; the content
        // gives up c / g.
        const Integer g = Integer::gcd(target, c).abs();
        const Integer up = Integer::divexact(c, g);
        if (!out.content.divisible_by(up)) return std::nullopt;
        out.content = Integer::divexact(out.content, up);
        L[j] = L[j].mul_scalar(Integer::divexact(target, g));
        out.factors[j] = out.factors[j].mul_scalar(up);
    }
    if (product_of(L, lc.n_vars()).mul_scalar(out.content) != lc) return std::nullopt;
    return out;
}

// At most this many content-aware distributions are tried per sample.
constexpr std::size_t kMaxDistributions = 32;

// The content-aware search state. L_j's value at the point is the product of
// its copies' signed values, and prod L_j is prod F_i^m_i times the scalars
// finish puts on, so each leaf is settled on integers and only a successful
// one builds polynomials.
struct Sharing {
    std::span<const std::size_t> copies;
    std::span<const ZPolynomial> F;
    std::span<const Integer> v;        // |F_i| at the point
    std::span<const Integer> signed_v;  // F_i at the point
    std::optional<Integer> ratio;       // lc / prod F_i^m_i when a constant
    const ZPolynomial& lc;
    const EvaluationSample& s;
    std::vector<Integer> d;               // lc(u_j) content, less the values given to j
    std::vector<Integer> value;           // L_j at the point so far
    std::vector<std::vector<std::size_t>> given;  // the copies given to j
    std::vector<Distribution> out;
};

// What finish(with_content) would give for the current leaf.
std::optional<Distribution> settle(const Sharing& st) {
    const std::size_t r = st.value.size();
    Integer content = st.s.content, scale(1);
    std::vector<Integer> up(r), lead(r);
    for (std::size_t j = 0; j < r; ++j) {
        const Integer target = st.s.factors[j].lcoeff();
        const Integer g = Integer::gcd(target, st.value[j]).abs();
        up[j] = Integer::divexact(st.value[j], g);
        if (!content.divisible_by(up[j])) return std::nullopt;
        content = Integer::divexact(content, up[j]);
        lead[j] = Integer::divexact(target, g);
        scale *= lead[j];
    }
    if (!st.ratio || scale * content != *st.ratio) return std::nullopt;
    const std::uint64_t n = st.lc.n_vars();
    Distribution done{{}, st.s.factors, std::move(content)};
    for (std::size_t j = 0; j < r; ++j) {
        ZPolynomial L = one_mpoly(IntegerDomain{}, n);
        for (std::size_t i : st.given[j]) L = L.mul(st.F[i].embed_new_main());
        done.lcs.push_back(L.mul_scalar(lead[j]));
        done.factors[j] = done.factors[j].mul_scalar(up[j]);
    }
    return done;
}

// Whether the parts of the content the leaf would need so far still fit in
// it: each L_j's need only grows as copies are added.
bool content_suffices(const Sharing& st) {
    Integer need(1);
    for (std::size_t j = 0; j < st.value.size(); ++j) {
        const Integer g = Integer::gcd(st.s.factors[j].lcoeff(), st.value[j]).abs();
        need *= Integer::divexact(st.value[j], g);
    }
    return st.s.content.divisible_by(need);
}

// Every way (up to the cap) of giving each copy of F_i to an image factor
// whose leading coefficient times the content its value divides.
void assign(std::size_t k, Sharing& st) {
    if (st.out.size() >= kMaxDistributions) return;
    if (k == st.copies.size()) {
        if (auto done = settle(st)) st.out.push_back(std::move(*done));
        return;
    }
    const std::size_t i = st.copies[k];
    for (std::size_t j = 0; j < st.d.size(); ++j) {
        if (!st.d[j].divisible_by(st.v[i])) continue;
        const Integer saved = st.value[j];
        st.value[j] *= st.signed_v[i];
        st.d[j] = Integer::divexact(st.d[j], st.v[i]);
        st.given[j].push_back(i);
        if (content_suffices(st)) assign(k + 1, st);
        st.given[j].pop_back();
        st.d[j] *= st.v[i];
        st.value[j] = saved;
    }
}

std::vector<Distribution> distribute(const FactorList& fl, const ZPolynomial& lc, const EvaluationSample& s,
                                     bool with_content) {
    const std::uint64_t n = lc.n_vars();
    std::vector<ZPolynomial> F;
    std::vector<Integer> v, signed_v;
    std::vector<std::size_t> mult;
    for (const auto& [g, m] : fl) {
        if (is_constant(g)) continue;
        Integer at = value_at(g, s.point, 1);
        Integer val = at.abs();
        if (val <= Integer(1)) return {};
        F.push_back(g);
        v.push_back(std::move(val));
        signed_v.push_back(std::move(at));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        for (std::size_t j = i + 1; j < v.size(); ++j) {
            if (!Integer::gcd(v[i], v[j]).abs().is_one()) return {};
        }
    }
    for (const ZPolynomial& g : F) {
        std::size_t m = 1;
        for (const auto& [h, mh] : fl) {
            if (h == g) {
                m = mh;
                break;
            }
        }
        mult.push_back(m);
    }
    const std::size_t r = s.factors.size();
    Distribution current{std::vector<ZPolynomial>(r, one_mpoly(IntegerDomain{}, n)), s.factors, s.content};
    std::vector<Distribution> out;
    if (with_content) {
        std::vector<std::size_t> copies;
        for (std::size_t i = 0; i < F.size(); ++i) copies.insert(copies.end(), mult[i], i);
        ZPolynomial all = one_mpoly(IntegerDomain{}, n);
        for (std::size_t i = 0; i < F.size(); ++i) {
            for (std::size_t c = 0; c < mult[i]; ++c) all = all.mul(F[i].embed_new_main());
        }
        std::optional<Integer> ratio;
        if (auto q = lc.checked_div_exact(all); q && is_constant(*q)) {
            ratio = q->is_zero() ? Integer() : q->coeff(ExponentVector(n, 0));
        }
        // prod L_j content = prod F_i^m_i prod lc(u_j) content / prod F_i(a)^m_i
        // whichever way the copies go: one check settles every leaf.
        if (!ratio) return {};
        Integer leads = s.content, values = *ratio;
        for (const ZDense& u : s.factors) leads *= u.lcoeff();
        for (std::size_t i : copies) values *= signed_v[i];
        if (leads != values) return {};
        Sharing st{copies, F, v, signed_v, std::move(ratio), lc, s, {}, {}, {}, {}};
        for (const ZDense& u : s.factors) st.d.push_back(u.lcoeff().abs() * s.content);
        st.value.assign(r, Integer(1));
        st.given.resize(r);
        assign(0, st);
        return std::move(st.out);
    }
    std::vector<std::size_t> count(F.size(), 0);
    for (std::size_t j = 0; j < r; ++j) {
        Integer dj = s.factors[j].lcoeff().abs();
        for (std::size_t i = 0; i < F.size(); ++i) {
            while (count[i] < mult[i] && dj.divisible_by(v[i])) {
                current.lcs[j] = current.lcs[j].mul(F[i].embed_new_main());
                dj = Integer::divexact(dj, v[i]);
                ++count[i];
            }
        }
    }
    for (std::size_t i = 0; i < F.size(); ++i) {
        if (count[i] < mult[i]) return {};
    }
    if (auto done = finish(std::move(current), lc, s, false)) out.push_back(std::move(*done));
    return out;
}

using QDense = DenseUnivariatePolynomial<RationalDomain>;

// The Diophantine equation in x_0 alone, sigma_i = e s_i mod I_i, with the
// Bezout cofactors s_i of the images kept while the images stay the same (in
// x_1 they do for every order t). Its answer over Q is diophantine's at
// k = 1, read as integers: nothing when the solve fails or some sigma_i is
// not integral. Worked on integers: s_i = S_i / D_i, and the remainder over
// Q is the pseudo-remainder over lc(I_i)^(deg - deg I_i + 1).
class UnivariateSolver {
public:
    std::optional<std::vector<ZPolynomial>> solve(std::span<const ZPolynomial> images, const ZPolynomial& e) {
        if (images_.size() != images.size() || !std::equal(images.begin(), images.end(), images_.begin())) {
            prepare(images);
        }
        if (!ready_) return std::nullopt;
        const ZDense c = mpoly_to_dense(e);
        std::vector<ZPolynomial> out;
        out.reserve(dense_.size());
        for (std::size_t i = 0; i < dense_.size(); ++i) {
            const ZDense& f = dense_[i];
            if (f.is_zero()) return std::nullopt;  // division by zero fails over Q too
            ZDense rem = c.mul(numer_[i]);
            Integer den = denom_[i];
            if (!rem.is_zero() && rem.degree() >= f.degree()) {
                const auto scale = static_cast<std::uint64_t>(rem.degree() - f.degree()) + 1;
                den *= IntegerDomain{}.pow(f.lcoeff(), scale);
                rem = zelk_poly::prs::pseudo_remainder(rem, f);
            }
            for (Integer& x : rem.coeffs) {
                if (!x.divisible_by(den)) return std::nullopt;
                x = Integer::divexact(x, den);
            }
            out.push_back(dense_to_mpoly(ZDense::from_coeffs(std::move(rem.coeffs), IntegerDomain{}), e.n_vars()));
        }
        return out;
    }

private:
    void prepare(std::span<const ZPolynomial> images) {
        images_.assign(images.begin(), images.end());
        dense_.clear();
        numer_.clear();
        denom_.clear();
        std::vector<QDense> q;
        for (const ZPolynomial& p : images) {
            dense_.push_back(mpoly_to_dense(p));
            QDense::Coeffs c;
            for (const Integer& x : dense_.back().coeffs) c.emplace_back(x);
            q.push_back(QDense::from_coeffs(std::move(c), RationalDomain{}));
        }
        auto cofactors = bezout_coefficients<RationalDomain>(q);
        ready_ = cofactors.has_value();
        if (!ready_) return;
        for (const QDense& s : *cofactors) {
            auto cleared = zelk_domain::rational::clear_denominators(s.coeffs);
            numer_.push_back(ZDense::from_coeffs(std::move(cleared.numerators), IntegerDomain{}));
            denom_.push_back(std::move(cleared.denominator));
        }
    }

    std::vector<ZPolynomial> images_;
    std::vector<ZDense> dense_, numer_;
    std::vector<Integer> denom_;
    bool ready_ = false;
};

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
    UnivariateSolver in_x0;
    for (std::size_t k = 1; k < n; ++k) {
        std::optional<RationalDiophantine> solver;
        std::vector<ZPolynomial> solver_images;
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
            std::optional<std::vector<ZPolynomial>> sigma;
            std::vector<ZPolynomial> images;
            for (const ZPolynomial& vj : V) images.push_back(vj.eval_keep(k, s.point[k]));
            if (k == 1) {
                sigma = in_x0.solve(images, e);
            } else {
                // The images at x_k = a_k stay the same for every order t.
                if (!solver || images != solver_images) {
                    std::vector<QPolynomial> q;
                    for (const ZPolynomial& p : images) q.push_back(to_q(p));
                    solver.emplace(q, qpoint, k);
                    solver_images = std::move(images);
                }
                auto q = solver->solve(to_q(e));
                if (q) {
                    sigma.emplace();
                    for (const QPolynomial& sj : *q) {
                        auto z = to_z(sj);
                        if (!z) return std::nullopt;
                        sigma->push_back(std::move(*z));
                    }
                }
            }
            if (!sigma || sigma->size() != r) return std::nullopt;
            const ZPolynomial b = x_minus_a_pow(IntegerDomain{}, n, k, s.point[k], t);
            for (std::size_t j = 0; j < r; ++j) V[j] = impose_lcoeff_z(V[j].add((*sigma)[j].mul(b)), L[j]);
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
                                                                        const FactorList& lc_factors,
                                                                        std::vector<EvaluationSample> samples) {
    const std::uint64_t n = f.n_vars();
    const bool integer_lc = is_constant(lc);
    for (const EvaluationSample& s : samples) {
        zelk_core::interrupt::poll();
        const std::size_t r = s.factors.size();
        if (r == 1) continue;
        // The lifts from this point share its image, bound and prime images.
        std::optional<PointLifts> at_point;
        auto lift = [&](std::span<const ZDense> factors, const Integer& delta, std::span<const ZPolynomial> lcs) {
            if (!at_point) at_point.emplace(f, s.point);
            return at_point->lift(factors, delta, lcs);
        };
        std::vector<ZPolynomial> L;
        if (integer_lc) {
            for (const ZDense& u : s.factors) L.push_back(constant(u.is_zero() ? Integer(1) : u.lcoeff(), n));
        } else {
            auto d = distribute(lc_factors, lc, s, false);
            const bool lifted_d = !d.empty() && !all_of_constant(d[0].lcs);
            if (lifted_d) {
                if (auto res = lift(s.factors, s.content, d[0].lcs)) return res;
            }
            // The image content may hold part of the factors' values: every
            // way of sharing them out with it. Copies of one factor are told
            // apart, so many ways give the same distribution; the lift is
            // deterministic, so a repeat would fail again.
            if (!s.content.is_one()) {
                const std::vector<Distribution> alts = distribute(lc_factors, lc, s, true);
                for (std::size_t a = 0; a < alts.size(); ++a) {
                    const Distribution& alt = alts[a];
                    const auto before = alts.begin() + static_cast<std::ptrdiff_t>(a);
                    if ((lifted_d && alt == d[0]) || std::find(alts.begin(), before, alt) != before) continue;
                    if (auto res = lift(alt.factors, alt.content, alt.lcs)) return res;
                }
            }
            if (d.empty() || !all_of_constant(d[0].lcs)) continue;
            L = std::move(d[0].lcs);
        }
        // Constant leading coefficients of an image with content carry that
        // content only after the p-adic route's scaling by delta.
        if (!s.content.is_one()) {
            if (auto res = lift(s.factors, s.content, L)) return res;
            continue;
        }
        if (auto res = lift_integer_route(f, s, L)) return res;
    }
    return std::nullopt;
}

}  // namespace zelk_poly::factor::eez
