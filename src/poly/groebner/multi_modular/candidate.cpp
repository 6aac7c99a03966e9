#include "poly/groebner/multi_modular/candidate.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/interrupt.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/multi_modular/residuals.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::RationalDomain;

namespace {

struct Divisor {
    ZPolynomial poly;  // primitive, positive leading coefficient
    ExponentVector lm;
    Integer lc;
};

ExponentVector times(const ExponentVector& a, const ExponentVector& b, std::size_t n) {
    ExponentVector t(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = zelk_poly::sparse::add_exponents(i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0);
    }
    return t;
}

ExponentVector over(const ExponentVector& a, const ExponentVector& b, std::size_t n) {
    ExponentVector q(n, 0);
    for (std::size_t i = 0; i < n; ++i) q[i] = (i < a.size() ? a[i] : 0) - (i < b.size() ? b[i] : 0);
    return q;
}

// Whether f reduces to zero by the divisors, on integers: a rational
// remainder is zero exactly when a scaled one is, so every step scales the
// whole work polynomial instead of dividing (no gcd per coefficient as
// rationals would take), and the content comes out only when the
// coefficients have doubled in size. Terms are taken from the top down, so
// the first one no leading monomial divides is a term of the remainder.
using Work = std::map<ExponentVector, Integer, LexGreater>;

bool reduces_to_zero(Work work, std::span<const Divisor> divisors, std::size_t n) {
    std::uint64_t clean_bits = 0;
    for (const auto& [e, c] : work) clean_bits = std::max(clean_bits, c.bits());
    for (const Divisor& d : divisors) clean_bits = std::max(clean_bits, d.lc.bits());
    // A bound on the largest entry's size, kept up by the steps instead of
    // a walk over the work per step; only the cleaning waits on it.
    std::uint64_t top_bits = clean_bits;
    while (!work.empty()) {
        zelk_core::interrupt::poll();
        auto top = work.begin();
        const Divisor* d = first_divisor(std::span<const Divisor>(divisors), top->first);
        if (d == nullptr) return false;
        const Integer g = Integer::gcd(top->second, d->lc);
        const Integer a = Integer::divexact(d->lc, g);
        const Integer b = Integer::divexact(top->second, g);
        const ExponentVector q = over(top->first, d->lm, n);
        work.erase(top);
        if (!a.is_one()) {
            for (auto& [e, c] : work) c *= a;
            top_bits += a.bits();
        }
        const std::uint64_t b_bits = b.bits();
        for (const auto& [ge, gc] : d->poly.terms()) {
            if (ge == d->lm) continue;  // cancels the top term
            auto [it, fresh] = work.try_emplace(times(q, ge, n));
            it->second.sub_mul(b, gc);
            if (it->second.is_zero()) {
                work.erase(it);
            } else {
                top_bits = std::max(top_bits, b_bits + gc.bits() + 1);
            }
        }
        if (top_bits > 2 * clean_bits + 64) {
            Integer content;
            for (const auto& [e, c] : work) {
                content = Integer::gcd(content, c);
                if (content.is_one()) break;
            }
            if (!content.is_one() && !content.is_zero()) {
                for (auto& [e, c] : work) c = Integer::divexact(c, content);
            }
            clean_bits = 0;
            for (const auto& [e, c] : work) clean_bits = std::max(clean_bits, c.bits());
            top_bits = clean_bits;
        }
    }
    return true;
}

Work work_of(const ZPolynomial& f) {
    Work w;
    for (const auto& [e, c] : f.terms()) w.emplace(f.normalize_exp(e), c);
    return w;
}

// The S-polynomial of two divisors, scaled to integers.
Work spoly_of(const Divisor& x, const Divisor& y, std::size_t n) {
    const ExponentVector l = zelk_poly::sparse::monomial_lcm(x.lm, y.lm);
    const Integer g = Integer::gcd(x.lc, y.lc);
    const Integer a = Integer::divexact(y.lc, g);
    const Integer b = Integer::divexact(x.lc, g);
    const ExponentVector qx = over(l, x.lm, n);
    const ExponentVector qy = over(l, y.lm, n);
    Work w;
    for (const auto& [e, c] : x.poly.terms()) {
        if (e == x.lm) continue;
        w[times(qx, e, n)].add_mul(a, c);
    }
    for (const auto& [e, c] : y.poly.terms()) {
        if (e == y.lm) continue;
        auto it = w.try_emplace(times(qy, e, n)).first;
        it->second.sub_mul(b, c);
        if (it->second.is_zero()) w.erase(it);
    }
    std::erase_if(w, [](const auto& t) { return t.second.is_zero(); });
    return w;
}

// The pairs a Buchberger run over these divisors would reduce, Gebauer and
// Moeller's criteria applied as they join one by one: when all of them
// reduce to zero the divisors are a basis, as for that run.
struct Lead {
    ExponentVector lm;
};

}  // namespace
}  // namespace zelk_poly::groebner::multi_modular

template <>
struct zelk_poly::groebner::f4::PolyKind<zelk_poly::groebner::multi_modular::Lead> {
    using P = zelk_poly::groebner::multi_modular::Lead;
    static const ExponentVector* leading_monomial(const P& p) { return &p.lm; }
    static std::uint64_t n_vars(const P& p) { return p.lm.size(); }
    static P copy(const P& p) { return p; }
};

namespace zelk_poly::groebner::multi_modular {

std::optional<std::vector<QPolynomial>> rr_candidate(std::span<const ZPolynomial> polys, const Integer& m) {
    std::vector<QPolynomial> out;
    out.reserve(polys.size());
    for (const ZPolynomial& f : polys) {
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(f.size());
        for (const auto& [e, c] : f.terms()) {
            std::optional<Rational> q = zelk_poly::rational_reconstruction(c, m);
            if (!q) return std::nullopt;
            terms.emplace_back(e, std::move(*q));
        }
        out.push_back(QPolynomial::from_terms(f.n_vars(), std::move(terms)));
    }
    return out;
}

bool verify_candidate(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> candidate,
                      const AllOf& all_of) {
    GroebnerBasis<RationalDomain, Lex> g;
    for (const QPolynomial& f : candidate) {
        if (!f.is_zero()) g.polys.push_back(f);
    }
    if (g.polys.empty()) {
        for (const ZPolynomial& f : inputs) {
            if (!f.is_zero()) return false;
        }
        return true;
    }
    g = auto_reduce(minimize(std::move(g)));
    const std::size_t n = g.polys.front().n_vars();
    std::vector<Divisor> divisors;
    divisors.reserve(g.polys.size());
    for (const QPolynomial& f : g.polys) {
        ZPolynomial z = zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f);
        const auto lt = z.leading_term();
        ExponentVector lm = z.normalize_exp(lt->first);
        Integer lc = lt->second;
        divisors.push_back({std::move(z), std::move(lm), std::move(lc)});
    }
    // Pairs with coprime leading monomials, or left out by the chain
    // criterion, need no reduction.
    std::vector<Lead> leads;
    std::vector<f4::CriticalPair> pairs;
    for (const Divisor& d : divisors) {
        f4::add_with_pairs(leads, pairs, Lead{d.lm}, [](std::size_t) { return true; });
    }
    // The S-polynomials, then the inputs.
    auto check = [&](std::size_t k) {
        if (k < pairs.size()) return reduces_to_zero(spoly_of(divisors[pairs[k].i], divisors[pairs[k].j], n), divisors, n);
        return reduces_to_zero(work_of(inputs[k - pairs.size()]), divisors, n);
    };
    const std::size_t count = pairs.size() + inputs.size();
    if (all_of) return all_of(count, check);
    for (std::size_t k = 0; k < count; ++k) {
        if (!check(k)) return false;
    }
    return true;
}

QPolynomial zmpoly_to_qmpoly(const ZPolynomial& f) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) terms.emplace_back(e, Rational(c));
    return QPolynomial::from_terms(f.n_vars(), std::move(terms));
}

std::optional<std::vector<FPolynomial>> qmpolys_mod_p(std::span<const QPolynomial> polys, std::int64_t p) {
    const Integer pz(p);
    const FiniteField field(pz);
    std::vector<FPolynomial> out;
    out.reserve(polys.size());
    for (const QPolynomial& f : polys) {
        std::vector<std::pair<ExponentVector, FiniteField::Element>> terms;
        terms.reserve(f.size());
        for (const auto& [e, c] : f.terms()) {
            const Integer d = c.denom().mod_floor(pz);
            if (d.is_zero()) return std::nullopt;
            terms.emplace_back(e, *field.div(field.element(c.numer()), field.element(d)));
        }
        out.push_back(FPolynomial::from_terms(field, f.n_vars(), std::move(terms)));
    }
    return out;
}

}  // namespace zelk_poly::groebner::multi_modular
