#include "poly/groebner/multi_modular/candidate.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "core/interrupt.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/multi_modular/acceptance.hpp"
#include "poly/groebner/multi_modular/residuals.hpp"
#include "poly/groebner/multi_modular/verify_shape.hpp"
#include "poly/groebner/packed.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::RationalDomain;

namespace {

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

// Monomials as exponent vectors: any size, never out of range.
struct VectorKeys {
    using Key = ExponentVector;
    using Order = LexGreater;
    std::size_t n;
    std::optional<Key> key(const ExponentVector& e) const { return e; }
    std::optional<Key> times(const Key& a, const Key& b) const { return multi_modular::times(a, b, n); }
    Key over(const Key& a, const Key& b) const { return multi_modular::over(a, b, n); }
    Key lcm(const Key& a, const Key& b) const { return zelk_poly::sparse::monomial_lcm(a, b); }
    bool divides(const Key& d, const Key& m) const { return zelk_poly::sparse::monomial_divides(d, m); }
};

// Monomials packed as the Groebner engines pack them (groebner/packed.hpp):
// the integers' order is Lex and a product is a sum; a product that sets a
// guard bit has left the range (the caller then reduces with exponent
// vectors).
template <unsigned Bits>
struct PackedKeys {
    using L = packed::Layout<Bits>;
    using Key = packed::PackedMono;
    using Order = std::greater<Key>;
    std::size_t n;

    std::optional<Key> key(const ExponentVector& e) const {
        for (std::uint64_t x : e) {
            if (x > L::max_exponent) return std::nullopt;
        }
        return L::pack(e);
    }
    std::optional<Key> times(Key a, Key b) const {
        const Key t = a + b;
        if (L::overflowed(t)) return std::nullopt;
        return t;
    }
    Key over(Key a, Key b) const { return a - b; }
    Key lcm(Key a, Key b) const {
        Key l = 0;
        for (std::size_t k = 0; k < n; ++k) l |= Key{std::max(L::field(a, k), L::field(b, k))} << L::shift(k);
        return l;
    }
    bool divides(Key d, Key m) const { return L::divides(d, m); }
};

template <class K>
struct Divisor {
    typename K::Key lm;
    Integer lc;
    std::vector<std::pair<typename K::Key, Integer>> tail;  // the other terms
};

template <class K>
using Work = std::map<typename K::Key, Integer, typename K::Order>;

// Whether f reduces to zero by the divisors, on integers: a rational
// remainder is zero exactly when a scaled one is, so every step scales the
// whole work polynomial instead of dividing (no gcd per coefficient as
// rationals would take), and the content comes out only when the
// coefficients have doubled in size. Terms are taken from the top down, so
// the first one no leading monomial divides is a term of the remainder.
// Nothing when a monomial leaves the keys' range.
template <class K>
std::optional<bool> reduces_to_zero(Work<K> work, std::span<const Divisor<K>> divisors, const K& keys) {
    std::uint64_t clean_bits = 0;
    for (const auto& [e, c] : work) clean_bits = std::max(clean_bits, c.bits());
    for (const Divisor<K>& d : divisors) clean_bits = std::max(clean_bits, d.lc.bits());
    // A bound on the largest entry's size, kept up by the steps instead of
    // a walk over the work per step; only the cleaning waits on it.
    std::uint64_t top_bits = clean_bits;
    while (!work.empty()) {
        // By the step's work: it scales every term of a work polynomial whose
        // entries grow to thousands of digits.
        const std::uint64_t units = 1 + work.size() * (top_bits / 64 + 1) / 256;
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::uint64_t>(units, 4096)));
        auto top = work.begin();
        const Divisor<K>* d =
            first_divisor(divisors, top->first, [&keys](const auto& a, const auto& b) { return keys.divides(a, b); });
        if (d == nullptr) return false;
        const Integer g = Integer::gcd(top->second, d->lc);
        const Integer a = Integer::divexact(d->lc, g);
        const Integer b = Integer::divexact(top->second, g);
        const typename K::Key q = keys.over(top->first, d->lm);
        work.erase(top);
        if (!a.is_one()) {
            for (auto& [e, c] : work) c *= a;
            top_bits += a.bits();
        }
        const std::uint64_t b_bits = b.bits();
        for (const auto& [ge, gc] : d->tail) {
            const std::optional<typename K::Key> t = keys.times(q, ge);
            if (!t) return std::nullopt;
            auto [it, fresh] = work.try_emplace(*t);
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

template <class K>
std::optional<Work<K>> work_of(const ZPolynomial& f, const K& keys) {
    Work<K> w;
    for (const auto& [e, c] : f.terms()) {
        const std::optional<typename K::Key> k = keys.key(f.normalize_exp(e));
        if (!k) return std::nullopt;
        w.emplace(*k, c);
    }
    return w;
}

// The S-polynomial of two divisors, scaled to integers.
template <class K>
std::optional<Work<K>> spoly_of(const Divisor<K>& x, const Divisor<K>& y, const K& keys) {
    const Integer g = Integer::gcd(x.lc, y.lc);
    const Integer a = Integer::divexact(y.lc, g);
    const Integer b = Integer::divexact(x.lc, g);
    const auto l = keys.lcm(x.lm, y.lm);
    const auto qx = keys.over(l, x.lm), qy = keys.over(l, y.lm);
    Work<K> w;
    for (const auto& [e, c] : x.tail) {
        const std::optional<typename K::Key> t = keys.times(qx, e);
        if (!t) return std::nullopt;
        w[*t].add_mul(a, c);
    }
    for (const auto& [e, c] : y.tail) {
        const std::optional<typename K::Key> t = keys.times(qy, e);
        if (!t) return std::nullopt;
        auto it = w.try_emplace(*t).first;
        it->second.sub_mul(b, c);
        if (it->second.is_zero()) w.erase(it);
    }
    std::erase_if(w, [](const auto& t) { return t.second.is_zero(); });
    return w;
}

// The divisors with keys of K; nothing when a monomial is out of its range.
template <class K>
std::optional<std::vector<Divisor<K>>> divisors_of(std::span<const ZPolynomial> basis, const K& keys) {
    std::vector<Divisor<K>> out;
    out.reserve(basis.size());
    for (const ZPolynomial& z : basis) {
        const auto lt = z.leading_term();
        const ExponentVector lm = z.normalize_exp(lt->first);
        Divisor<K> d;
        std::optional<typename K::Key> k = keys.key(lm);
        if (!k) return std::nullopt;
        d.lm = *k;
        d.lc = lt->second;
        for (const auto& [e, c] : z.terms()) {
            const ExponentVector x = z.normalize_exp(e);
            if (x == lm) continue;
            std::optional<typename K::Key> t = keys.key(x);
            if (!t) return std::nullopt;
            d.tail.emplace_back(*t, c);
        }
        out.push_back(std::move(d));
    }
    return out;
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

Integer next_denominator_hint(const Integer& den, const Integer& d, const Integer& m) {
    if (den.divisible_by(d)) return den;
    return den.bits() + d.bits() <= m.bits() / 2 ? Integer::lcm(den, d) : d;
}

std::optional<std::vector<QPolynomial>> rr_candidate(std::span<const ZPolynomial> polys, const Integer& m) {
    std::vector<QPolynomial> out;
    out.reserve(polys.size());
    for (const ZPolynomial& f : polys) {
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(f.size());
        // The coefficients of one polynomial mostly share a denominator.
        Integer den(1);
        for (const auto& [e, c] : f.terms()) {
            std::optional<Rational> q = zelk_poly::rational_reconstruction_near(c, m, den);
            if (!q) return std::nullopt;
            den = next_denominator_hint(den, q->denom(), m);
            terms.emplace_back(e, std::move(*q));
        }
        out.push_back(QPolynomial::from_terms(f.n_vars(), std::move(terms)));
    }
    return out;
}

namespace {

bool verify(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> candidate, const AllOf& all_of,
            bool shape_route) {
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
    // The driver's candidates are reduced already (see reduced()).
    if (!is_reduced(g.polys)) g = auto_reduce(minimize(std::move(g)));
    const std::size_t n = g.polys.front().n_vars();
    // Side by side when all_of runs on threads: katsura-8's candidate has
    // 2,313 coefficients of 400,000 bits over their lcm
    // (bench/groebner/groebner_q.py, row katsura-8).
    std::vector<ZPolynomial> basis(g.polys.size(), ZPolynomial(n));
    auto convert = [&](std::size_t k) {
        basis[k] = zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(g.polys[k]);
        return true;
    };
    if (all_of) {
        (void)all_of(basis.size(), convert);
    } else {
        for (std::size_t k = 0; k < basis.size(); ++k) convert(k);
    }
    // Pairs with coprime leading monomials, or left out by the chain
    // criterion, need no reduction.
    std::vector<Lead> joined;
    std::vector<f4::CriticalPair> pairs;
    for (const ZPolynomial& f : basis) {
        f4::add_with_pairs(joined, pairs, Lead{f.normalize_exp(f.leading_term()->first)},
                           [](std::size_t) { return true; });
    }
    if (shape_route) {
        if (const std::optional<bool> r = verify_shape(inputs, basis, all_of)) return *r;
    }
    const VectorKeys vector_keys{n};
    const std::vector<Divisor<VectorKeys>> by_vector = *divisors_of(std::span<const ZPolynomial>(basis), vector_keys);
    auto one = [&]<class K>(std::size_t k, const std::vector<Divisor<K>>& ds, const K& keys) -> std::optional<bool> {
        const std::optional<Work<K>> w = k < pairs.size() ? spoly_of(ds[pairs[k].i], ds[pairs[k].j], keys)
                                                          : work_of(inputs[k - pairs.size()], keys);
        if (!w) return std::nullopt;
        return reduces_to_zero(std::move(*w), std::span<const Divisor<K>>(ds), keys);
    };
    // Packed monomials where they hold every exponent met (a reduction that
    // leaves their range is done again on exponent vectors).
    auto run = [&]<class P>(const std::optional<P>& packed_keys) {
        std::optional<std::vector<Divisor<P>>> by_packed;
        if (packed_keys) by_packed = divisors_of(std::span<const ZPolynomial>(basis), *packed_keys);
        // The S-polynomials, then the inputs.
        auto check = [&](std::size_t k) {
            if (by_packed) {
                if (const std::optional<bool> r = one(k, *by_packed, *packed_keys)) return *r;
            }
            return *one(k, by_vector, vector_keys);
        };
        const std::size_t count = pairs.size() + inputs.size();
        if (all_of) return all_of(count, check);
        for (std::size_t k = 0; k < count; ++k) {
            if (!check(k)) return false;
        }
        return true;
    };
    if (n <= packed::Layout<16>::max_vars) return run(std::optional{PackedKeys<16>{n}});
    if (n <= packed::Layout<8>::max_vars) return run(std::optional{PackedKeys<8>{n}});
    return run(std::optional<PackedKeys<8>>{});
}

}  // namespace

bool verify_candidate(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> candidate,
                      const AllOf& all_of) {
    return verify(inputs, candidate, all_of, true);
}

bool verify_candidate_by_reduction(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> candidate,
                                   const AllOf& all_of) {
    return verify(inputs, candidate, all_of, false);
}

QPolynomial zmpoly_to_qmpoly(const ZPolynomial& f) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) terms.emplace_back(e, Rational(c));
    return QPolynomial::from_terms(f.n_vars(), std::move(terms));
}

}  // namespace zelk_poly::groebner::multi_modular
