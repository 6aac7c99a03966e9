#include "poly/factor/eez/candidates.hpp"

#include <algorithm>
#include <map>

#include "core/interrupt.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/factor/eez/padic.hpp"
#include "poly/factor/eez/recombine.hpp"

namespace zelk_poly::factor::eez {

namespace {

// g with point[i + shift] put for every variable x_i.
Integer value_at(const ZPolynomial& g, std::span<const Integer> point, std::size_t shift) {
    return PointEvaluator(g).value(point.subspan(shift));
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
    std::vector<ZPoly> factors;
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

// At most this many content-aware distributions are tried per sample
// (bench/factor/multivariate_factor_sweep.py, the factors axis).
constexpr std::size_t kMaxDistributions = 32;

// The content-aware search state. L_j's value at the point is the product of
// its copies' signed values, and prod L_j is prod F_i^m_i times the scalars
// finish puts on, so each leaf is settled on integers and only a successful
// one builds polynomials.
struct Sharing {
    std::span<const std::size_t> copies;
    std::span<const ZPolynomial> F;    // lc's factors, with x_0 (of degree 0)
    std::span<const Integer> v;        // |F_i| at the point
    std::span<const Integer> signed_v;  // F_i at the point
    std::optional<Integer> ratio;       // lc / prod F_i^m_i when a constant
    const ZPolynomial& lc;
    const EvaluationSample& s;
    std::vector<Integer> d;               // lc(u_j) content, less the values given to j
    std::vector<Integer> value;           // L_j at the point so far
    std::vector<std::vector<std::size_t>> given;  // the copies given to j
    std::vector<Distribution> out;
    std::map<std::vector<std::size_t>, ZPolynomial> products;  // by the copies multiplied
};

// What finish(with_content) would give for the current leaf.
std::optional<Distribution> settle(Sharing& st) {
    const std::size_t r = st.value.size();
    Integer content = st.s.content, scale(1);
    std::vector<Integer> up, lead;
    up.reserve(r);
    lead.reserve(r);
    for (std::size_t j = 0; j < r; ++j) {
        const Integer target = st.s.factors[j].lcoeff();
        const Integer g = Integer::gcd(target, st.value[j]).abs();
        up.push_back(Integer::divexact(st.value[j], g));
        if (!content.divisible_by(up[j])) return std::nullopt;
        content = Integer::divexact(content, up[j]);
        lead.push_back(Integer::divexact(target, g));
        scale *= lead[j];
    }
    if (!st.ratio || scale * content != *st.ratio) return std::nullopt;
    const std::uint64_t n = st.lc.n_vars();
    Distribution done{{}, st.s.factors, std::move(content)};
    for (std::size_t j = 0; j < r; ++j) {
        // Leaves share most of their products: each made once.
        std::vector<std::size_t> key = st.given[j];
        std::sort(key.begin(), key.end());
        auto it = st.products.find(key);
        if (it == st.products.end()) {
            ZPolynomial L = one_mpoly(IntegerDomain{}, n);
            for (std::size_t i : key) L = L.mul(st.F[i]);
            it = st.products.emplace(std::move(key), std::move(L)).first;
        }
        done.lcs.push_back(it->second.mul_scalar(lead[j]));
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
    // The factors as polynomials with x_0, made once for every leaf.
    std::vector<ZPolynomial> E;
    E.reserve(F.size());
    for (const ZPolynomial& g : F) E.push_back(g.embed_new_main());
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
            for (std::size_t c = 0; c < mult[i]; ++c) all = all.mul(E[i]);
        }
        std::optional<Integer> ratio;
        if (auto q = lc.checked_div_exact(all); q && is_constant(*q)) {
            ratio = q->is_zero() ? Integer() : q->coeff(ExponentVector(n, 0));
        }
        // prod L_j content = prod F_i^m_i prod lc(u_j) content / prod F_i(a)^m_i
        // whichever way the copies go: one check settles every leaf.
        if (!ratio) return {};
        Integer leads = s.content, values = *ratio;
        for (const ZPoly& u : s.factors) leads *= u.lcoeff();
        for (std::size_t i : copies) values *= signed_v[i];
        if (leads != values) return {};
        Sharing st{copies, E, v, signed_v, std::move(ratio), lc, s, {}, {}, {}, {}, {}};
        for (const ZPoly& u : s.factors) st.d.push_back((u.lcoeff() * s.content).abs());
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
                current.lcs[j] = current.lcs[j].mul(E[i]);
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

// Wang's sharing: F_i goes to image factor j as often as its distinguishing
// part q_i divides lc(u_j) (the primes of q_i come only from copies of
// F_i), then finish fixes the integer parts with the image content.
std::optional<Distribution> distribute_by_prime_parts(const FactorList& fl, const ZPolynomial& lc,
                                                      const EvaluationSample& s) {
    const std::uint64_t n = lc.n_vars();
    std::vector<const ZPolynomial*> F;
    std::vector<std::size_t> mult;
    std::vector<Integer> v;
    for (const auto& [g, m] : fl) {
        if (is_constant(g)) continue;
        Integer at = value_at(g, s.point, 1).abs();
        if (at <= Integer(1)) return std::nullopt;
        F.push_back(&g);
        mult.push_back(m);
        v.push_back(std::move(at));
    }
    std::vector<Integer> q;
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::vector<Integer> others{content_z(lc), s.content.abs()};
        for (std::size_t j = 0; j < v.size(); ++j) {
            if (j != i) others.push_back(v[j]);
        }
        q.push_back(distinguishing_part(v[i], others));
        if (q.back().is_one()) return std::nullopt;
    }
    const std::size_t r = s.factors.size();
    Distribution out{std::vector<ZPolynomial>(r, one_mpoly(IntegerDomain{}, n)), s.factors, s.content};
    std::vector<std::size_t> given(F.size(), 0);
    for (std::size_t j = 0; j < r; ++j) {
        for (std::size_t i = 0; i < F.size(); ++i) {
            Integer t = s.factors[j].lcoeff().abs();
            while (t.divisible_by(q[i])) {
                t = Integer::divexact(t, q[i]);
                if (++given[i] > mult[i]) return std::nullopt;
                out.lcs[j] = out.lcs[j].mul(F[i]->embed_new_main());
            }
        }
    }
    if (given != mult) return std::nullopt;
    return finish(std::move(out), lc, s, true);
}

}  // namespace

Integer distinguishing_part(const Integer& v, std::span<const Integer> others) {
    Integer q = v.abs();
    for (const Integer& w : others) {
        if (w.is_zero()) continue;
        for (Integer g = Integer::gcd(q, w).abs(); !g.is_one(); g = Integer::gcd(q, w).abs()) {
            q = Integer::divexact(q, g);
        }
    }
    return q;
}

std::optional<std::vector<ZPolynomial>> factor_square_free_z_candidates(LiftShared& shared, const ZPolynomial& lc,
                                                                        const FactorList& lc_factors,
                                                                        std::vector<EvaluationSample> samples,
                                                                        bool by_prime_parts) {
    const ZPolynomial& f = shared.f();
    const std::uint64_t n = f.n_vars();
    const bool integer_lc = is_constant(lc);
    for (EvaluationSample& s : samples) {
        zelk_core::interrupt::poll();
        const std::size_t r = s.factors.size();
        // The image factors have positive leading coefficients, so f's image
        // is their product times the content and the sign of lc at the
        // point: delta carries that sign, or no sharing of lc whose value is
        // negative there could match lc exactly.
        if (!integer_lc && value_at(lc, s.point, 0).is_negative()) s.content = -s.content;
        if (r == 1) continue;
        // The lifts from this point share its image, bound and prime images.
        std::optional<PointLifts> at_point;
        auto lift = [&](std::span<const ZPoly> factors, const Integer& delta, std::span<const ZPolynomial> lcs) {
            if (!at_point) at_point.emplace(shared, s.point);
            return at_point->lift(factors, delta, lcs);
        };
        if (by_prime_parts && !integer_lc) {
            if (auto d = distribute_by_prime_parts(lc_factors, lc, s)) {
                if (auto res = lift(d->factors, d->content, d->lcs)) return res;
            }
            continue;
        }
        std::vector<ZPolynomial> L;
        if (integer_lc) {
            for (const ZPoly& u : s.factors) L.push_back(constant(u.is_zero() ? Integer(1) : u.lcoeff(), n));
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
            if (!s.content.abs().is_one()) {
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
        // Constant leading coefficients go the p-adic way too: lifting over
        // GF(p) and then in powers of p keeps every Diophantine solve on
        // machine words, where lifting over Q (lift_integer_route) swells
        // the rationals (minutes on 4 factors in 5 variables).
        if (auto res = lift(s.factors, s.content, L)) return res;
    }
    return std::nullopt;
}

}  // namespace zelk_poly::factor::eez
