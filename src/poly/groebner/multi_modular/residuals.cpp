/*
 * Computes, over the integers modulo m, how far a basis is from being a Groebner basis: the full
 * remainders of given polynomials by the basis, and of the S-polynomials of every pair of basis
 * members. divisors_of checks once that each nonzero member is monic modulo m. reduce_by then
 * works down a Lex-ordered map of residues, moving each term either to the remainder or cancelling
 * it with the first member whose leading monomial divides it. residuals applies this first to the
 * generators, then to each pair's S-polynomial.
 */
#include "poly/groebner/multi_modular/residuals.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::Lex;

namespace {

// A nonzero basis member with its leading monomial, the field first_divisor tests; poly points
// into the caller's span, which must outlive the vector.
struct Divisor {
    const ZPolynomial* poly;
    ExponentVector lm;
};

// The divisors in basis order; nothing when one is not monic modulo m.
std::optional<std::vector<Divisor>> divisors_of(std::span<const ZPolynomial> g, const Integer& m) {
    std::vector<Divisor> out;
    out.reserve(g.size());
    // Comparing with the residue of 1 rather than with 1 means m = 1, where every residue is 0,
    // accepts every member.
    const Integer one_mod_m = Integer(1).mod_floor(m);
    for (const ZPolynomial& gk : g) {
        const auto lt = gk.leading_term();
        // Zero members are dropped, so divisor positions may differ from basis indices while
        // keeping their order.
        if (!lt) continue;
        if (lt->second.mod_floor(m) != one_mod_m) return std::nullopt;
        out.push_back({&gk, lt->first});
    }
    return out;
}

ZPolynomial reduce_by(const ZPolynomial& f, const std::vector<Divisor>& divisors, const Integer& m) {
    // Taking terms from the top down gives the same remainder as always
    // eliminating the greatest reducible term: every term an elimination
    // adds lies below the term it cancels, so a term passed over stays final.
    std::map<ExponentVector, Integer, LexGreater> work;
    for (const auto& [e, c] : f.terms()) {
        Integer r = c.mod_floor(m);
        // Coefficients divisible by m never enter the map, so every entry holds a residue in [1,
        // m-1].
        if (!r.is_zero()) work.emplace(f.normalize_exp(e), std::move(r));
    }
    const std::size_t n = f.n_vars();
    // Filled in descending Lex order, since each term leaves from the front of the map.
    std::vector<std::pair<ExponentVector, Integer>> remainder;
    while (!work.empty()) {
        auto top = work.begin();
        // The smallest-index dividing member wins, giving the deterministic remainder
        // reduce_mod_ring promises.
        const Divisor* d = first_divisor(std::span<const Divisor>(divisors), top->first);
        if (d == nullptr) {
            remainder.emplace_back(top->first, std::move(top->second));
            work.erase(top);
            continue;
        }
        const ExponentVector e = top->first;
        const Integer c = std::move(top->second);
        work.erase(top);
        // The quotient monomial is e - lm over the shorter vector; positions past it count as
        // zero.
        const std::size_t nq = e.size() < d->lm.size() ? e.size() : d->lm.size();
        for (const auto& [ge, gc] : d->poly->terms()) {
            ExponentVector t(n, 0);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t q = i < nq ? e[i] - d->lm[i] : 0;
                t[i] = zelk_poly::sparse::add_exponents(q, i < ge.size() ? ge[i] : 0);
            }
            if (t == e) continue;  // the leading term cancels: its coefficient is 1 modulo m
            // One division per product: (W[t] - c*gc) mod m equals the
            // remainder of W[t] minus that of the product.
            auto it = work.find(t);
            // With m = 9, W[t] = 2, c = 5 and gc = 3, this gives (2 - 15) mod 9 = 5.
            Integer nv = ((it == work.end() ? Integer(0) : it->second) - c * gc).mod_floor(m);
            // A sum that vanishes modulo m deletes its entry, keeping the map free of zero
            // residues.
            if (nv.is_zero()) {
                if (it != work.end()) work.erase(it);
            } else if (it != work.end()) {
                it->second = std::move(nv);
            } else {
                work.emplace(std::move(t), std::move(nv));
            }
        }
    }
    return ZPolynomial::from_terms(f.n_vars(), std::move(remainder));
}

}  // namespace

std::optional<ZPolynomial> reduce_mod_ring(const ZPolynomial& f, std::span<const ZPolynomial> g, const Integer& m) {
    const std::optional<std::vector<Divisor>> divisors = divisors_of(g, m);
    if (!divisors) return std::nullopt;
    return reduce_by(f, *divisors, m);
}

std::optional<ZPolynomial> spoly_mod_ring(const ZPolynomial& gi, const ZPolynomial& gj, const Integer& m) {
    const auto lti = gi.leading_term();
    const auto ltj = gj.leading_term();
    // A zero member has no leading monomial, so no S-polynomial exists.
    if (!lti || !ltj) return std::nullopt;
    const ExponentVector& a = lti->first;
    const ExponentVector& b = ltj->first;
    const ExponentVector l = zelk_poly::sparse::monomial_lcm(a, b);
    auto cofactor = [&](const ExponentVector& x, std::uint64_t n) {
        ExponentVector q(n, 0);
        // The cofactor L/x, zero where either vector stops.
        for (std::size_t k = 0; k < l.size() && k < x.size() && k < n; ++k) q[k] = l[k] - x[k];
        return q;
    };
    const ZPolynomial A = gi.mul_monomial(cofactor(a, gi.n_vars()));
    const ZPolynomial B = gj.mul_monomial(cofactor(b, gj.n_vars()));
    // Exponent vectors are stored at full length, so the term at L is found by equality.
    ZPolynomial::TermMap work;
    for (const auto& [e, c] : A.terms()) {
        // The term at L is dropped from both products because both leading coefficients are taken
        // as 1, so it cancels.
        if (e == l) continue;
        // operator[] inserts a zero Integer for a new key; entries that end at zero are filtered
        // out below.
        Integer& w = work[e];
        w = (w + c).mod_floor(m);
    }
    for (const auto& [e, c] : B.terms()) {
        if (e == l) continue;
        Integer& w = work[e];
        w = (w - c).mod_floor(m);
    }
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(work.size());
    for (auto& [e, c] : work) {
        if (!c.is_zero()) terms.emplace_back(e, std::move(c));
    }
    return ZPolynomial::from_terms(gi.n_vars(), std::move(terms));
}

std::optional<std::vector<ZPolynomial>> residuals(std::span<const ZPolynomial> g, std::span<const ZPolynomial> f,
                                                  const Integer& m) {
    // Also keeps g.size() - 1 in the reserve below from wrapping around.
    if (g.empty()) return std::nullopt;
    const std::optional<std::vector<Divisor>> divisors = divisors_of(g, m);
    if (!divisors) return std::nullopt;
    std::vector<ZPolynomial> out;
    // For example, 2 generators and 4 basis members reserve 2 + 6 = 8 slots.
    out.reserve(f.size() + g.size() * (g.size() - 1) / 2);
    for (const ZPolynomial& fr : f) out.push_back(reduce_by(fr, *divisors, m));
    for (std::size_t i = 0; i + 1 < g.size(); ++i) {
        for (std::size_t j = i + 1; j < g.size(); ++j) {
            std::optional<ZPolynomial> s = spoly_mod_ring(g[i], g[j], m);
            // A zero basis member fails here even though divisors_of skipped it.
            if (!s) return std::nullopt;
            out.push_back(reduce_by(*s, *divisors, m));
        }
    }
    return out;
}

}  // namespace zelk_poly::groebner::multi_modular
