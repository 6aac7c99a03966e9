#include "poly/groebner/buchberger_fp.hpp"

#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/interrupt.hpp"
#include "domain/modular/word_modulus.hpp"
#include "poly/groebner/packed.hpp"
#include "poly/groebner/sugar_pairs.hpp"

namespace zelk_poly::groebner::f4 {

namespace {

namespace packed = zelk_poly::groebner::packed;
using packed::PackedMono;
using Terms = std::vector<std::pair<PackedMono, std::int64_t>>;

// A basis element: monic, terms strictly descending in Lex (the word
// order), the leading monomial unpacked for the pair update.
struct LexElement {
    ExponentVector lm;
    Terms terms;
    std::uint64_t n_vars = 0;
};

}  // namespace

template <>
struct PolyKind<LexElement> {
    static const ExponentVector* leading_monomial(const LexElement& e) { return e.terms.empty() ? nullptr : &e.lm; }
    static std::uint64_t n_vars(const LexElement& e) { return e.n_vars; }
    static LexElement copy(const LexElement& e) { return e; }
};

namespace {

// A product that set a guard bit has left the packed range.
struct Overflow {};

class Run {
public:
    Run(std::int64_t p, std::uint64_t n, const BuchbergerFpCaps& caps)
        : m_(static_cast<std::uint64_t>(p)), n_(n), caps_(caps) {}

    // The reduced basis, or nothing past a cap.
    std::optional<std::vector<FpPoly>> run(std::vector<Terms> inputs) {
        for (Terms& t : inputs) {
            if (t.empty()) continue;
            std::uint64_t sugar = 0;
            for (const auto& [mono, c] : t) sugar = std::max(sugar, packed::degree(mono));
            // Reduced by the elements before it, so that no leading monomial
            // of the basis divides a later one's.
            load(t, 0);
            Terms h;
            if (!reduce(h, true)) return std::nullopt;
            if (!h.empty() && !join(std::move(h), sugar)) return unit();
        }
        while (!pairs_.empty()) {
            zelk_core::interrupt::poll();
            // Taking a pair scans the set, and a join's update passes over
            // it and the basis: counted as products, since many elements of
            // two terms each (high powers in few variables) would otherwise
            // spend seconds in these scans before the caps stop the run.
            products_ += pairs_.size() + g_.size();
            if (products_ > caps_.products) return std::nullopt;
            const CriticalPair c = pairs_.take();
            const std::uint64_t sugar = pairs_.sugar(c);
            // (l / L_i) tail(g_i) - (l / L_j) tail(g_j): the leading terms cancel.
            const PackedMono l = packed::pack(c.lcm);
            const LexElement &gi = g_[c.i], &gj = g_[c.j];
            add_multiple(gi, l - gi.terms.front().first, 1);
            add_multiple(gj, l - gj.terms.front().first, m_.neg(1));
            Terms h;
            if (!reduce(h, true)) return std::nullopt;
            if (h.empty()) continue;
            if (!join(std::move(h), sugar)) return unit();
        }
        // The elements no later leading monomial divides are the minimal
        // basis (a new element's leading monomial no earlier one divides);
        // each tail is reduced by them.
        std::vector<FpPoly> out;
        for (std::size_t i = 0; i < g_.size(); ++i) {
            if (pairs_.redundant(i)) continue;
            load(g_[i].terms, 1);
            Terms tail;
            if (!reduce(tail, false)) return std::nullopt;
            FpPoly f;
            f.n_vars = n_;
            f.terms.reserve(tail.size() + 1);
            f.terms.emplace_back(g_[i].lm, 1);
            for (const auto& [mono, c] : tail) f.terms.emplace_back(packed::unpack(mono, n_), c);
            out.push_back(std::move(f));
        }
        std::sort(out.begin(), out.end(), [](const FpPoly& a, const FpPoly& b) {
            return zelk_poly::sparse::Lex::compare(a.terms.front().first, b.terms.front().first) < 0;
        });
        return out;
    }

private:
    // The basis 1.
    std::optional<std::vector<FpPoly>> unit() const {
        FpPoly one;
        one.n_vars = n_;
        one.terms.emplace_back(ExponentVector(n_, 0), 1);
        return std::vector<FpPoly>{std::move(one)};
    }

    // h made monic joins the basis; false when h is a constant (the ideal
    // is the whole ring).
    bool join(Terms h, std::uint64_t sugar) {
        const std::uint64_t lc = static_cast<std::uint64_t>(h.front().second);
        if (lc != 1) {
            const std::uint64_t w = *m_.inv(lc), wq = m_.shoup(w);
            for (auto& [mono, c] : h) c = static_cast<std::int64_t>(m_.mul_shoup(static_cast<std::uint64_t>(c), w, wq));
        }
        if (h.front().first == 0) return false;
        held_ += h.size();
        lead_.push_back(h.front().first);
        LexElement e{packed::unpack(h.front().first, n_), std::move(h), n_};
        pairs_.join(g_, std::move(e), sugar);
        active_.clear();
        for (std::size_t i = 0; i < g_.size(); ++i)
            if (!pairs_.redundant(i)) active_.push_back(i);
        return true;
    }

    // The polynomial in reduction: its terms by monomial, with the
    // monomials not yet taken on a max-heap. A reduction step adds one
    // multiple of a reducer's tail, at the cost of that tail alone (merging
    // it into the whole remainder cost a pass over the remainder per step:
    // trinom6 of bench/groebner/groebner_fp.py). Every monomial added is
    // below the one being reduced, so a monomial once taken never returns.
    // A geobucket (sorted runs, merged four to one) in their place spent
    // more: 10.8 against 8.7 million instructions per trinom6 run, its
    // merges copying the long remainder again and again.
    void add_multiple(const LexElement& e, PackedMono u, std::uint64_t c) {
        const std::uint64_t wq = m_.shoup(c);
        products_ += e.terms.size() - 1;
        for (std::size_t k = 1; k < e.terms.size(); ++k) {
            const PackedMono t = e.terms[k].first + u;
            seen_ |= t;
            const std::uint64_t y = m_.mul_shoup(static_cast<std::uint64_t>(e.terms[k].second), c, wq);
            auto [it, fresh] = acc_.try_emplace(t, y);
            if (fresh) {
                heap_.push_back(t);
                std::push_heap(heap_.begin(), heap_.end());
            } else {
                it->second = m_.add(it->second, y);
            }
        }
    }

    // The accumulated polynomial reduced by the basis into out (not
    // monic), the accumulator left empty; false past the term cap or the
    // packed range. With top, only until its leading term is irreducible:
    // the new elements' tails are reduced once at the end, by the final
    // basis, not by each basis on the way (trinom6 of
    // bench/groebner/groebner_fp.py: 50900 -> 36600 term products). The
    // reduced basis is the same: normal forms by a Groebner basis do not
    // depend on its elements' tails.
    bool reduce(Terms& out, bool top) {
        out.clear();
        bool ok = true;
        while (!heap_.empty()) {
            zelk_core::interrupt::poll();
            std::pop_heap(heap_.begin(), heap_.end());
            const PackedMono t = heap_.back();
            heap_.pop_back();
            const auto it = acc_.find(t);
            const std::uint64_t c = it->second;
            acc_.erase(it);
            if (c == 0 || !ok) continue;
            if (held_ > caps_.terms || products_ > caps_.products ||
                packed::overflowed(seen_)) {
                ok = false;
                continue;
            }
            const LexElement* by = nullptr;
            for (std::size_t i : active_) {
                if (packed::divides(lead_[i], t)) {
                    by = &g_[i];
                    break;
                }
            }
            if (by == nullptr || (top && !out.empty())) {
                out.emplace_back(t, static_cast<std::int64_t>(c));
                continue;
            }
            add_multiple(*by, t - by->terms.front().first, m_.neg(c));
        }
        ok = ok && !packed::overflowed(seen_);
        seen_ = 0;
        return ok;
    }

    // Puts terms in the accumulator.
    void load(const Terms& terms, std::size_t from) {
        for (std::size_t k = from; k < terms.size(); ++k) {
            acc_.emplace(terms[k].first, static_cast<std::uint64_t>(terms[k].second));
            heap_.push_back(terms[k].first);
        }
        std::make_heap(heap_.begin(), heap_.end());
    }

    zelk_domain::modular::WordModulus m_;
    std::uint64_t n_;
    BuchbergerFpCaps caps_;
    std::vector<LexElement> g_;
    std::vector<PackedMono> lead_;    // per element
    std::vector<std::size_t> active_;  // the elements no later leading monomial divides
    SugarPairs<LexElement> pairs_{true};
    boost::unordered_flat_map<PackedMono, std::uint64_t, packed::PackedHash> acc_;
    std::vector<PackedMono> heap_;
    PackedMono seen_ = 0;       // every product formed, or-ed: its guard bits show an overflow
    std::size_t products_ = 0;  // term products formed
    std::size_t held_ = 0;  // terms of the basis
};

}  // namespace

std::optional<std::vector<FpSparse>> buchberger_fp(const std::vector<FpSparse>& polys, std::int64_t p,
                                                   const BuchbergerFpCaps& caps) {
    const std::uint64_t n = polys.empty() ? 0 : polys.front().n_vars();
    if (n > packed::kMaxVars) return std::nullopt;
    std::vector<Terms> inputs;
    for (const FpSparse& f : polys) {
        const FpPoly g = FpPoly::from_sparse(f, p);
        Terms t;
        t.reserve(g.terms.size());
        for (const auto& [e, c] : g.terms) {
            if (!packed::Wide::fits(e)) return std::nullopt;
            t.emplace_back(packed::pack(e), c);
        }
        inputs.push_back(std::move(t));
    }
    std::optional<std::vector<FpPoly>> basis = Run(p, n, caps).run(std::move(inputs));
    if (!basis) return std::nullopt;
    const FiniteField field{zelk_domain::integer::Integer(p)};
    std::vector<FpSparse> out;
    out.reserve(basis->size());
    for (const FpPoly& f : *basis) out.push_back(FpPoly::to_sparse(f, field));
    return out;
}

}  // namespace zelk_poly::groebner::f4
