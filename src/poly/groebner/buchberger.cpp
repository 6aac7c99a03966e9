#include "poly/groebner/buchberger.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <functional>
#include <tuple>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/f4.hpp"

namespace zelk_poly::groebner {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::QPolynomial;

namespace {

std::uint64_t degree(const ExponentVector& e) {
    std::uint64_t d = 0;
    for (std::uint64_t x : e) d += x;
    return d;
}

// (sugar, j, i): pairs of low sugar first (the degree the S-polynomial would
// have if the generators were homogenised), the oldest first among equals.
// Taken in hash order instead, most pairs of even cyclic-4 add an element
// and the coefficients explode, and by the plain lcm degree katsura-3 takes
// seven times as long; the order is free since every order that empties the
// set gives the same reduced basis.
using PairKey = std::tuple<std::uint64_t, std::size_t, std::size_t>;

PairKey pair_key(const std::vector<ExponentVector>& lead, const std::vector<std::uint64_t>& sugar, std::size_t i,
                 std::size_t j) {
    std::uint64_t d = 0;
    for (std::size_t k = 0; k < lead[i].size() && k < lead[j].size(); ++k) d += std::max(lead[i][k], lead[j][k]);
    // Wrapping arithmetic: the key only orders pairs.
    return {std::max(sugar[i] + d - degree(lead[i]), sugar[j] + d - degree(lead[j])), j, i};
}

// The pairs waiting, lowest key first, and which (i, j) they are.
class PairQueue {
public:
    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }
    const PairKey& top() const { return heap_.front(); }
    void push(const PairKey& k) {
        heap_.push_back(k);
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>{});
        const std::size_t j = std::get<1>(k);
        if (waiting_.size() < slot(j + 1, 0)) waiting_.resize(slot(j + 1, 0), 0);
        waiting_[slot(j, std::get<2>(k))] = 1;
    }
    void pop() {
        waiting_[slot(std::get<1>(top()), std::get<2>(top()))] = 0;
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<>{});
        heap_.pop_back();
    }
    bool waiting(std::size_t a, std::size_t b) const {
        const std::size_t at = a < b ? slot(b, a) : slot(a, b);
        return at < waiting_.size() && waiting_[at] != 0;
    }

private:
    static std::size_t slot(std::size_t j, std::size_t i) { return j * (j - 1) / 2 + i; }  // i < j
    std::vector<PairKey> heap_;
    std::vector<char> waiting_;
};

// Buchberger's chain criterion: the pair (i, j) reduces to zero once some
// other element's leading monomial divides the lcm of theirs and its pairs
// with i and with j are both gone from the queue (treated or skipped). Most
// pairs of binomial ideals fall to it; each would otherwise cost a chain of
// products of large coefficients. codes[k] is lead[k]'s divisor code: one
// AND rules out most non-divisors (the lcm's code is the union of the
// pair's), and no lcm is built.
bool chained(const std::vector<ExponentVector>& lead, const std::vector<std::uint64_t>& codes,
             const PairQueue& pairs, std::size_t i, std::size_t j) {
    const std::uint64_t code = codes[i] | codes[j];
    const ExponentVector &a = lead[i], &b = lead[j];
    for (std::size_t k = 0; k < lead.size(); ++k) {
        if ((codes[k] & ~code) != 0 || k == i || k == j || pairs.waiting(i, k) || pairs.waiting(j, k)) continue;
        const ExponentVector& m = lead[k];
        bool divides = true;
        for (std::size_t q = 0; q < m.size() && divides; ++q) divides = m[q] <= std::max(a[q], b[q]);
        if (divides) return true;
    }
    return false;
}

// Elements of at most two terms in the making, by descending Lex.
struct Term {
    ExponentVector m;
    f4::Integer c;
};
using Terms = boost::container::small_vector<Term, 3>;

void place(Terms& t, ExponentVector m, f4::Integer c) {
    for (Term& x : t) {
        if (x.m == m) {
            x.c += c;
            if (x.c.is_zero()) t.erase(t.begin() + (&x - t.data()));
            return;
        }
    }
    t.push_back(Term{std::move(m), std::move(c)});
    std::sort(t.begin(), t.end(), [](const Term& a, const Term& b) { return b.m < a.m; });
}

// m / from * to.
ExponentVector shifted(const ExponentVector& m, const ExponentVector& from, const ExponentVector& to) {
    ExponentVector r = m;
    for (std::size_t q = 0; q < r.size(); ++q) r[q] = r[q] - from[q] + to[q];
    return r;
}

// Reduces the terms from position `from` on by the elements of g (at most
// two terms each) until no leading monomial divides one. Every step trades
// one term for at most one smaller one, so t keeps at most two terms and
// needs no matrix: it costs its chain of coefficient products alone. Each
// divisor is the smallest index, as the matrix road picks it; the content
// is left for the caller to take once.
void reduce_terms(Terms& t, std::size_t from, const std::vector<f4::Element>& g,
                  const std::vector<ExponentVector>& lead, const f4::DivisorIndex& index) {
    auto lead_of = [&](std::size_t k) -> const ExponentVector* { return &lead[k]; };
    for (std::size_t at = from; at < t.size();) {
        zelk_core::interrupt::poll();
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
        if (e.size() == 2) place(t, shifted(e.monomials[1], lead[*r], gone.m), -(gone.c * e.coeffs[1]));
    }
}

f4::Element primitive(Terms& t, std::uint64_t n_vars) {
    f4::Element h;
    h.n_vars = n_vars;
    for (Term& x : t) {
        h.monomials.push_back(std::move(x.m));
        h.coeffs.push_back(std::move(x.c));
    }
    f4::make_primitive(h.coeffs);
    return h;
}

// The S-polynomial of two elements of at most two terms each, fully reduced
// by g, primitive with a positive first coefficient; empty for zero.
f4::Element binomial_remainder(const std::vector<f4::Element>& g, const std::vector<ExponentVector>& lead,
                               const f4::DivisorIndex& index, std::size_t i, std::size_t j, const ExponentVector& l) {
    Terms t;
    // a_j * (l / L_i) * f_i - a_i * (l / L_j) * f_j: the leading terms cancel.
    const f4::Element &fi = g[i], &fj = g[j];
    if (fi.size() == 2) place(t, shifted(fi.monomials[1], lead[i], l), fj.coeffs[0] * fi.coeffs[1]);
    if (fj.size() == 2) place(t, shifted(fj.monomials[1], lead[j], l), -(fi.coeffs[0] * fj.coeffs[1]));
    reduce_terms(t, 0, g, lead, index);
    return primitive(t, fi.n_vars);
}

// The reduced basis from a Groebner basis of elements of at most two terms:
// each tail of the minimal basis reduced by the others, term by term (the
// matrix that interreduce builds costs far more on long chains of products:
// bench/groebner/groebner_q.py --binomial-type, n = 7, degree 4).
GroebnerBasis<RationalDomain, Lex> binomial_interreduce(std::vector<f4::Element> g) {
    g = f4::minimize(std::move(g));
    std::vector<ExponentVector> lead;
    f4::DivisorIndex index;
    for (const f4::Element& e : g) {
        lead.push_back(e.monomials.front());
        index.push(lead.back(), lead.size() - 1);
    }
    std::vector<f4::Element> reduced;
    for (const f4::Element& e : g) {
        Terms t;
        for (std::size_t k = 0; k < e.size(); ++k) t.push_back(Term{e.monomials[k], e.coeffs[k]});
        // A leading monomial divides no smaller one in Lex, so e never
        // reduces its own tail.
        reduce_terms(t, 1, g, lead, index);
        reduced.push_back(primitive(t, e.n_vars));
    }
    std::sort(reduced.begin(), reduced.end(), [](const f4::Element& a, const f4::Element& b) {
        return Lex::compare(a.monomials.front(), b.monomials.front()) < 0;
    });
    GroebnerBasis<RationalDomain, Lex> r;
    for (const f4::Element& e : reduced) r.polys.push_back(f4::to_monic(e));
    return r;
}

}  // namespace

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
    for (const QPolynomial& p : polys) {
        if (!p.is_zero()) g.push_back(f4::to_element(p));
    }
    // Leading monomials kept beside G: elements never change in the loop.
    std::vector<ExponentVector> lead;
    std::vector<std::uint64_t> codes;  // lead's divisor codes
    std::vector<std::uint64_t> sugar;  // per element: the generator's degree, else its pair's sugar
    f4::DivisorIndex index;
    for (const Element& e : g) {
        lead.push_back(e.monomials.front());
        codes.push_back(f4::detail::divisor_code(lead.back()));
        std::uint64_t d = 0;
        for (const ExponentVector& m : e.monomials) d = std::max(d, degree(m));
        sugar.push_back(d);
        index.push(lead.back(), lead.size() - 1);
    }

    auto hand_over = [&]() -> GroebnerBasis<RationalDomain, Lex> {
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
    if (g.size() > 1 && g.size() * (g.size() - 1) / 2 > kBuchbergerPairsHeld) return hand_over();
    PairQueue pairs;
    for (std::size_t j = 1; j < g.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) pairs.push(pair_key(lead, sugar, i, j));
    }

    Matrix m;
    std::vector<std::uint64_t> u;  // a multiplier
    std::size_t taken = 0;
    bool swollen = false;
    std::size_t reductions = 0;
    // Generators of at most two terms keep every S-polynomial and remainder
    // at two: the run stays cheap at any coefficient size, where the images
    // would need a prime per 31 bits of the answer's coefficients
    // (bench/groebner/groebner_q.py --binomial-type), so neither the
    // reduction cap nor the bit cap applies.
    const bool binomial = std::all_of(g.begin(), g.end(), [](const Element& e) { return e.coeffs.size() <= 2; });
    const std::size_t cap = std::min(max_reductions, kBuchbergerReductionCap);
    const std::size_t pair_cap = binomial ? kBinomialPairCap : kBuchbergerPairCap;
    auto join = [&](Element h, std::uint64_t s) {
        const std::size_t t = g.size();
        lead.push_back(h.monomials.front());
        codes.push_back(f4::detail::divisor_code(lead.back()));
        sugar.push_back(s);
        g.push_back(std::move(h));
        index.push(lead.back(), t);
        for (std::size_t k = 0; k < t; ++k) pairs.push(pair_key(lead, sugar, k, t));
    };
    while (!pairs.empty() && taken < pair_cap && !swollen && pairs.size() <= kBuchbergerPairsHeld) {
        zelk_core::interrupt::poll();
        const auto [s, j, i] = pairs.top();
        ZELK_ASSERT(i < g.size() && j < g.size(), "Buchberger pair refers to no basis element");
        const bool skip = f4::detail::coprime(lead[i], lead[j]) || chained(lead, codes, pairs, i, j);
        // Past the reduction cap the pair stays in the set, for the finish.
        if (!skip && !binomial && reductions >= cap) break;
        pairs.pop();
        // A binomial pair the criteria skip costs less than its push did:
        // counted, the pairs of 741 binomials alone pass the cap (the 2x2
        // minors of the rational normal curve in 40 variables).
        if (!skip || !binomial) ++taken;
        if (skip) continue;
        ++reductions;
        const ExponentVector l = zelk_poly::sparse::monomial_lcm(lead[i], lead[j]);
        if (binomial) {
            f4::Element h = binomial_remainder(g, lead, index, i, j, l);
            if (!h.is_zero()) join(std::move(h), s);
            continue;
        }
        m.reset();
        for (std::size_t k : {i, j}) {
            u.resize(l.size());
            for (std::size_t q = 0; q < u.size(); ++q) u[q] = l[q] - lead[k][q];
            m.add_product_of(k, g[k], u);
        }
        // Every product comes from the element itself.
        const f4::StoredMultiples<Element> none(g.size());
        m.symbolic_preprocessing(g, none, index, Matrix::Reducer::Smallest);
        m.order();
        m.eliminate();
        // One remainder, or two when the lcm's own reducer is a third product.
        for (f4::IntRow& row : m.reduced) {
            Element h;
            h.n_vars = g.front().n_vars;
            for (std::size_t c : row.columns) h.monomials.emplace_back(m.monomial(c).begin(), m.monomial(c).end());
            h.coeffs = std::move(row.coeffs);
            for (const auto& c : h.coeffs) swollen = swollen || c.bits() > kBuchbergerCoefficientBits;
            join(std::move(h), s);
        }
    }
    if (!pairs.empty()) {
        pairs = PairQueue{};  // not held through the finish
        return hand_over();
    }
    if (binomial) return binomial_interreduce(std::move(g));
    return f4::interreduce(f4::minimize(std::move(g)));
}

}  // namespace zelk_poly::groebner
