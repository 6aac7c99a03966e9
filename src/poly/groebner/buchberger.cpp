#include "poly/groebner/buchberger.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <functional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/sugar_pairs.hpp"

namespace zelk_poly::groebner {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::QPolynomial;

namespace {

std::uint64_t degree(const ExponentVector& e) {
    std::uint64_t d = 0;
    for (std::uint64_t x : e) d += x;
    return d;
}

using PairSet = SugarPairs<f4::Element>;

// Elements of at most two terms in the making, by descending Lex.
struct Term {
    ExponentVector m;
    f4::Integer c;
};
using Terms = boost::container::small_vector<Term, 3>;

// Exponent vectors of terms that cancelled, kept for the next S-polynomial:
// past four variables each lives on the heap, and most S-polynomials of a
// binomial ideal reduce to zero (bench/groebner/groebner_q.py
// --binomial-type, n = 5 and up).
struct Spare {
    std::vector<ExponentVector> vectors;
    void keep(ExponentVector&& m) {
        if (vectors.size() < 8) vectors.push_back(std::move(m));
    }
    // m / from * to.
    ExponentVector shifted(const ExponentVector& m, const ExponentVector& from, const ExponentVector& to) {
        ExponentVector r;
        if (!vectors.empty()) {
            r = std::move(vectors.back());
            vectors.pop_back();
        }
        r.resize(m.size());
        for (std::size_t q = 0; q < r.size(); ++q) r[q] = m[q] - from[q] + to[q];
        return r;
    }
};

void place(Terms& t, ExponentVector m, f4::Integer c, Spare& spare) {
    for (Term& x : t) {
        if (x.m == m) {
            spare.keep(std::move(m));
            x.c += c;
            if (x.c.is_zero()) {
                spare.keep(std::move(x.m));
                t.erase(t.begin() + (&x - t.data()));
            }
            return;
        }
    }
    t.push_back(Term{std::move(m), std::move(c)});
    for (std::size_t k = t.size() - 1; k > 0 && t[k - 1].m < t[k].m; --k) std::swap(t[k - 1], t[k]);
}

// Reduces the terms from position `from` on by the elements of g (at most
// two terms each) until no leading monomial divides one. Every step trades
// one term for at most one smaller one, so t keeps at most two terms and
// needs no matrix: it costs its chain of coefficient products alone. Each
// divisor is the smallest index, as the matrix road picks it; the content
// is left for the caller to take once.
// The coefficients swell by a product per step (x*y - 3, x^n - 2: 3^n), so
// each step is charged to the memory account.
void reduce_terms(Terms& t, std::size_t from, const std::vector<f4::Element>& g,
                  const std::vector<const ExponentVector*>& lead, const f4::DivisorIndex& index, Spare& spare,
                  const f4::QMemory& memory) {
    auto lead_of = [&](std::size_t k) { return lead[k]; };
    for (std::size_t at = from; at < t.size();) {
        zelk_core::interrupt::poll();
        std::uint64_t held = 0;
        for (const Term& x : t) held += f4::QMemory::bytes(x.c);
        memory.require(held);
        const std::optional<std::size_t> r = index.find_smallest(t[at].m, lead_of);
        if (!r) {
            ++at;
            continue;
        }
        // a * (this term) replaced by -c * b * (m / L) * T: the others take a.
        const f4::Element& e = g[*r];
        Term gone = std::move(t[at]);
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(at));
        if (!e.coeffs[0].is_one())
            for (Term& x : t) x.c *= e.coeffs[0];
        if (e.size() == 2) {
            // The new monomial and coefficient in the storage of the old.
            const ExponentVector &old_lead = *lead[*r], &tail = e.monomials[1];
            for (std::size_t q = 0; q < gone.m.size(); ++q) gone.m[q] = gone.m[q] - old_lead[q] + tail[q];
            gone.c *= e.coeffs[1];
            place(t, std::move(gone.m), -gone.c, spare);
        } else {
            spare.keep(std::move(gone.m));
        }
    }
}

f4::Element primitive(Terms& t, std::uint64_t n_vars) {
    f4::Element h;
    h.n_vars = n_vars;
    h.monomials.reserve(t.size());
    h.coeffs.reserve(t.size());
    for (Term& x : t) {
        h.monomials.push_back(std::move(x.m));
        h.coeffs.push_back(std::move(x.c));
    }
    f4::make_primitive(h.coeffs);
    return h;
}

// The S-polynomial of two elements of at most two terms each, fully reduced
// by g, primitive with a positive first coefficient; empty for zero.
f4::Element binomial_remainder(const std::vector<f4::Element>& g, const std::vector<const ExponentVector*>& lead,
                               const f4::DivisorIndex& index, std::size_t i, std::size_t j, const ExponentVector& l,
                               Spare& spare, const f4::QMemory& memory) {
    Terms t;
    // a_j * (l / L_i) * f_i - a_i * (l / L_j) * f_j: the leading terms cancel.
    const f4::Element &fi = g[i], &fj = g[j];
    if (fi.size() == 2) place(t, spare.shifted(fi.monomials[1], *lead[i], l), fj.coeffs[0] * fi.coeffs[1], spare);
    if (fj.size() == 2)
        place(t, spare.shifted(fj.monomials[1], *lead[j], l), -(fi.coeffs[0] * fj.coeffs[1]), spare);
    reduce_terms(t, 0, g, lead, index, spare, memory);
    return primitive(t, fi.n_vars);
}

// The reduced basis from a Groebner basis of elements of at most two terms:
// each tail of the minimal basis reduced by the others, term by term (the
// matrix that interreduce builds costs far more on long chains of products:
// bench/groebner/groebner_q.py --binomial-type, n = 7, degree 4).
GroebnerBasis<RationalDomain, Lex> binomial_interreduce(std::vector<f4::Element> g, f4::QMemory& memory) {
    g = f4::minimize(std::move(g));
    std::vector<const ExponentVector*> lead;
    f4::DivisorIndex index;
    for (const f4::Element& e : g) {
        lead.push_back(&e.monomials.front());
        index.push(*lead.back(), lead.size() - 1);
    }
    Spare spare;
    std::vector<f4::Element> reduced;
    reduced.reserve(g.size());
    for (const f4::Element& e : g) {
        Terms t;
        for (std::size_t k = 0; k < e.size(); ++k) t.push_back(Term{e.monomials[k], e.coeffs[k]});
        // A leading monomial divides no smaller one in Lex, so e never
        // reduces its own tail.
        reduce_terms(t, 1, g, lead, index, spare, memory);
        reduced.push_back(primitive(t, e.n_vars));
        memory.add(reduced.back());
    }
    std::sort(reduced.begin(), reduced.end(), [](const f4::Element& a, const f4::Element& b) {
        return Lex::compare(a.monomials.front(), b.monomials.front()) < 0;
    });
    GroebnerBasis<RationalDomain, Lex> r;
    for (const f4::Element& e : reduced) r.polys.push_back(f4::to_monic(e));
    return r;
}

}  // namespace

bool small_quadrics(std::span<const QPolynomial> polys) {
    for (const QPolynomial& p : polys) {
        if (p.n_vars() > 3) return false;
        for (const auto& [e, c] : p.terms())
            if (degree(e) > 2) return false;
    }
    return true;
}

GroebnerBasis<RationalDomain, Lex> buchberger(std::span<const QPolynomial> polys, const BuchbergerFinish& finish,
                                              std::size_t max_reductions) {
    using f4::Element;
    using f4::Matrix;
    // G as F4 holds it: primitive integer elements that rows refer to. Each
    // S-polynomial is reduced as one small matrix: the two products, then a
    // reducer for every monomial from the first element (in index order)
    // whose leading monomial divides it, the remainder up to a factor. Over
    // the rationals the reduction spent four fifths of its time in gcds.
    std::vector<Element> g;
    // Leading monomials beside G, in place: elements never change in the
    // loop, and moving an element keeps its terms where they are.
    std::vector<const ExponentVector*> lead;
    f4::DivisorIndex index;
    PairSet pairs;
    Spare spare;  // the binomial road's
    f4::QMemory memory("Buchberger");
    auto join = [&](Element h, std::uint64_t sugar) {
        memory.add(h);
        lead.push_back(&h.monomials.front());
        index.push(*lead.back(), lead.size() - 1);
        pairs.join(g, std::move(h), sugar);
    };
    const bool binomial = std::all_of(polys.begin(), polys.end(), [](const QPolynomial& p) { return p.size() <= 2; });
    const std::uint64_t max_bits = small_quadrics(polys) ? kSmallQuadricsBits : kBuchbergerCoefficientBits;
    const std::size_t pairs_held = kBuchbergerPairBytes / PairSet::pair_bytes(polys.empty() ? 0 : polys[0].n_vars());

    auto hand_over = [&]() -> GroebnerBasis<RationalDomain, Lex> {
        pairs.clear();  // not held through the finish
        // A capped run still spans the ideal, but its swollen elements cost
        // the multi-modular finish far more than the generators do (the
        // buchberger rows of bench/groebner/groebner_q).
        if (!finish) {
            std::vector<QPolynomial> b;
            for (const Element& e : g) b.push_back(f4::to_monic(e));
            return f4::f4(b);
        }
        GroebnerBasis<RationalDomain, Lex> done;
        done.polys = finish(polys);
        return done;
    };
    for (const QPolynomial& p : polys) {
        if (p.is_zero()) continue;
        zelk_core::interrupt::poll();
        Element e = f4::to_element(p);
        if (pairs.size() > pairs_held) {
            g.push_back(std::move(e));  // for the finish alone
            continue;
        }
        std::uint64_t d = 0;
        for (const ExponentVector& m : e.monomials) d = std::max(d, degree(m));
        join(std::move(e), d);
    }

    Matrix m;
    std::vector<std::uint64_t> u;  // a multiplier
    std::size_t taken = 0;
    bool swollen = false;
    // Generators of at most two terms keep every S-polynomial and remainder
    // at two: the run stays cheap at any coefficient size, where the images
    // would need a prime per 31 bits of the answer's coefficients
    // (bench/groebner/groebner_q.py --binomial-type), so neither the
    // reduction cap nor the bit cap applies.
    const std::size_t cap = binomial ? kBinomialPairCap : std::min({max_reductions, kBuchbergerReductionCap,
                                                                      kBuchbergerPairCap});
    // A constant remainder: the ideal is the whole ring, whose reduced
    // basis is 1.
    auto unit = [&](const Element& h) {
        return std::all_of(h.monomials.front().begin(), h.monomials.front().end(),
                           [](std::uint64_t x) { return x == 0; });
    };
    while (!pairs.empty() && taken < cap && !swollen && pairs.size() <= pairs_held) {
        zelk_core::interrupt::poll();
        const f4::CriticalPair c = pairs.take();
        const std::uint64_t s = pairs.sugar(c);
        const std::size_t i = c.i, j = c.j;
        ZELK_ASSERT(i < g.size() && j < g.size(), "Buchberger pair refers to no basis element");
        ++taken;
        if (binomial) {
            f4::Element h = binomial_remainder(g, lead, index, i, j, c.lcm, spare, memory);
            if (h.is_zero()) continue;
            if (unit(h)) return {{f4::to_monic(h)}};
            join(std::move(h), s);
            continue;
        }
        m.reset();
        for (std::size_t k : {i, j}) {
            u.resize(c.lcm.size());
            for (std::size_t q = 0; q < u.size(); ++q) u[q] = c.lcm[q] - (*lead[k])[q];
            m.add_product_of(k, g[k], u);
        }
        // Every product comes from the element itself.
        const f4::StoredMultiples<Element> none(g.size());
        m.symbolic_preprocessing(g, none, index, Matrix::Reducer::Smallest);
        m.order();
        m.eliminate(&memory);
        // One remainder, or two when the lcm's own reducer is a third product.
        for (f4::IntRow& row : m.reduced) {
            Element h;
            h.n_vars = g.front().n_vars;
            for (std::size_t col : row.columns)
                h.monomials.emplace_back(m.monomial(col).begin(), m.monomial(col).end());
            h.coeffs = std::move(row.coeffs);
            if (unit(h)) return {{f4::to_monic(h)}};
            for (const auto& x : h.coeffs) swollen = swollen || x.bits() > max_bits;
            join(std::move(h), s);
        }
    }
    if (!pairs.empty()) return hand_over();
    if (binomial) return binomial_interreduce(std::move(g), memory);
    return f4::interreduce(f4::minimize(std::move(g)), &memory);
}

}  // namespace zelk_poly::groebner
