#pragma once
// FGLM modulo p from a reduced grevlex basis to the Lex one.

#include <numeric>

#include "poly/groebner/f4_fp/reduced.hpp"

namespace zelk_poly::groebner::f4::fp {

// Rows times staircase monomials per thread that combines the transforms:
// a combination runs at every step of the walk, each one a join of the
// team, and a thread joins only for this much (noon-6's walk, 717
// monomials, ran slower at 2 and 4 threads than at 1 on the whole pool
// from 2^17 on; bench/groebner/groebner_fp.py --threads-sweep --p=32003,
// row noon6).
inline constexpr std::size_t kCombineWorkPerThread = std::size_t{1} << 18;

// Fills the columns of x_v times the staircase monomials numbered in wanted.
template <class Ops>
void fill_times(Quotient<Ops>& q, std::size_t v, const std::vector<std::uint32_t>& wanted,
                std::vector<std::pair<std::size_t, std::uint32_t>>& list) {
    list.clear();
    for (std::uint32_t i : wanted) list.emplace_back(v, i);
    q.fill(list);
}

// FGLM's walk up the Lex staircase on q's vectors. The Lex staircase lives
// on exponent vectors: it reaches exponents the grevlex one never has
// (x_n^(dim - 1) in shape position), past the packed layouts, while the
// maps stay on the quotient's own monomials. The scratch vectors live for
// the whole walk, not one step.
template <class Ops>
struct LexWalk {
    using Mono = ExponentVector;
    using C = typename Ops::Coeff;
    using Acc = typename FpArith<C>::Acc;
    using Word = typename FpArith<C>::Word;
    struct LexLess {
        bool operator()(const Mono& a, const Mono& b) const { return VectorOps::greater(b, a, MonoOrder::Lex); }
    };

    Quotient<Ops>& q;
    std::uint64_t n;
    std::int64_t p;
    FpArith<C> arith;
    std::uint64_t up;
    std::size_t dim;
    // The Lex normal monomials (staircase) with their vectors, and the
    // echelon form of those vectors: echelon[j] is monic at pivot_col[j],
    // zero at every earlier pivot, and equals the combination transform[j]
    // of the staircase vectors.
    std::vector<Mono> stair;
    std::vector<std::vector<Word>> stair_vec, echelon, transform;
    std::vector<std::uint32_t> pivot_col;
    std::vector<Mono> leads;
    std::vector<FpPoly> out;
    std::map<Mono, std::pair<std::size_t, std::size_t>, LexLess> candidates;
    std::vector<std::pair<std::size_t, std::uint32_t>> fill_list;
    std::vector<Acc> acc, w, comb;
    std::vector<std::uint32_t> wanted;
    std::vector<Word> lambda;

    LexWalk(Quotient<Ops>& quotient, std::uint64_t n_vars, std::int64_t prime)
        : q(quotient), n(n_vars), p(prime), arith(static_cast<std::uint64_t>(prime)), up(arith.p),
          dim(quotient.basis.size()), acc(dim) {}

    std::vector<FpPoly> walk() {
        std::vector<Word> v0(dim, 0);
        v0[q.number.at(Ops::one(n))] = 1;
        consider(VectorOps::one(n), v0);
        while (!candidates.empty()) {
            const auto node = candidates.extract(candidates.begin());
            const Mono& m = node.key();
            bool divisible = false;
            for (const Mono& l : leads) divisible = divisible || VectorOps::divides(l, m);
            if (divisible) continue;
            const auto [s, v] = node.mapped();
            consider(m, times(v, stair_vec[s]));
        }
        ZELK_ASSERT(stair.size() == dim, "FGLM staircase differs from the quotient dimension");
        return std::move(out);
    }

private:
    // x_v times the vector a (coordinates on the quotient's basis).
    std::vector<Word> times(std::size_t v, const std::vector<Word>& a) {
        wanted.clear();
        for (std::uint32_t i = 0; i < dim; ++i)
            if (a[i] != 0) wanted.push_back(i);
        fill_times(q, v, wanted, fill_list);
        std::vector<Word> product(dim);
        q.times(v, a, acc, product);
        return product;
    }

    // comb = sum lambda_j transform_j, the combination of staircase vectors
    // the echelon rows subtracted (transform[j] has j + 1 entries). It goes
    // in slices of the staircase on the pool when it is large: the
    // reduction itself runs row after row, each multiple read at its pivot
    // column after the rows before it.
    void combine() {
        comb.assign(stair.size(), 0);
        auto slice = [&](std::size_t lo, std::size_t hi) {
            for (std::size_t j = lo; j < echelon.size(); ++j) {
                if (lambda[j] == 0) continue;
                const std::uint64_t a = lambda[j];
                const Word* t = transform[j].data();
                for (std::size_t s = lo, ns = std::min(hi, transform[j].size()); s < ns; ++s) {
                    Acc x = arith.add_product(comb[s], a, t[s]);
                    comb[s] = x;
                }
            }
            for (std::size_t s = lo; s < hi; ++s) comb[s] = arith.reduce(comb[s]);
        };
        const std::size_t width = stair.size();
        const auto rows = static_cast<std::size_t>(std::count_if(lambda.begin(), lambda.end(), [](Word x) { return x != 0; }));
        const std::size_t threads = std::min(zelk_poly::pool::thread_count(), rows * width / kCombineWorkPerThread);
        if (threads < 2) {
            slice(std::size_t{0}, width);
            return;
        }
        const zelk_poly::pool::TeamScope team(threads);
        const std::size_t block = std::max<std::size_t>(64, width / (4 * threads) + 1);
        for_blocks(width, block, slice);
    }

    // The monomial m with vector vec: a new Lex element when vec lies in
    // the span of the staircase vectors, else a new staircase monomial.
    void consider(const Mono& m, std::vector<Word> vec) {
        // Reduce by the echelon rows in order; lambda[j] records the multiples.
        w.assign(vec.begin(), vec.end());
        const std::size_t piv = reduce_by_echelon<C>(w, echelon, pivot_col, arith, &lambda);
        combine();
        if (piv == dim) {
            // m equals that combination modulo the ideal: a new Lex element.
            std::vector<std::pair<Mono, std::int64_t>> terms{{m, 1}};
            for (std::size_t s = stair.size(); s-- > 0;)
                if (comb[s] != 0) terms.emplace_back(stair[s], static_cast<std::int64_t>(up - comb[s]));
            std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return LexLess{}(b.first, a.first); });
            out.push_back(FpPoly{std::move(terms), n});
            leads.push_back(m);
            return;
        }
        // A new staircase monomial: w = vec - sum lambda_j echelon_j, made monic.
        const std::uint64_t inv = static_cast<std::uint64_t>(mod_inv(static_cast<std::int64_t>(w[piv]), p));
        std::vector<Word> row(dim), tr(stair.size() + 1);
        for (std::size_t t = 0; t < dim; ++t) row[t] = static_cast<Word>(arith.mul(static_cast<std::uint64_t>(w[t]), inv));
        for (std::size_t s = 0; s < stair.size(); ++s)
            tr[s] = static_cast<Word>(arith.mul((up - static_cast<std::uint64_t>(comb[s])) % up, inv));
        tr[stair.size()] = static_cast<Word>(inv);
        echelon.push_back(std::move(row));
        transform.push_back(std::move(tr));
        pivot_col.push_back(static_cast<std::uint32_t>(piv));
        const std::size_t s = stair.size();
        stair.push_back(m);
        stair_vec.push_back(std::move(vec));
        for (std::size_t v = 0; v < n; ++v) candidates.try_emplace(VectorOps::times_var(m, v), s, v);
    }
};

// FGLM on the engine's monomials from the reduced grevlex basis g, on the
// quotient `ready` of g when given (as the certificate left it).
template <class Ops>
std::optional<std::vector<FpPoly>> fglm(const std::vector<Elem<MonoOf<Ops>>>& g, std::uint64_t n, std::int64_t p,
                                        std::uint64_t max_dim, Quotient<Ops>* ready = nullptr) {
    using C = typename Ops::Coeff;
    using Word = typename FpArith<C>::Word;
    for (std::size_t k = 0; k < g.size(); ++k) {
        if (g[k].lm == ExponentVector(n, 0)) {
            return std::vector<FpPoly>{FpPoly{{{ExponentVector(n, 0), 1}}, n}};
        }
    }
    Memory memory = memory_for<Ops>(n);
    for (const auto& e : g) memory.basis += e.terms.size() * memory.term_bytes();
    std::optional<Quotient<Ops>> own;
    Quotient<Ops>& q = ready != nullptr && ready->ok && ready->basis.size() < max_dim
                           ? *ready
                           : own.emplace(g, n, p, MonoOrder::Grevlex, max_dim, memory);
    if (!q.ok) return std::nullopt;
    const std::size_t dim = q.basis.size();
    // The staircase's vectors, their echelon form and its transform.
    memory.require(3 * dim * dim * sizeof(Word));
    // Shape position (the last variable's map is cyclic, as on katsura-n):
    // the basis comes from that map's sequence, whose products go on the
    // pool, without the dense elimination of the walk.
    {
        std::vector<std::uint32_t> all(dim);
        std::iota(all.begin(), all.end(), std::uint32_t{0});
        std::vector<std::pair<std::size_t, std::uint32_t>> list;
        fill_times(q, n - 1, all, list);
        const KrylovSequence& seq = q.sequence_of(n - 1);
        if (seq.cyclic)
            if (auto shape = shape_basis<C>(seq, n, FpArith<C>(static_cast<std::uint64_t>(p)).p)) return shape;
    }
    // The sequence's charge ends; the walk's matrices are charged again.
    memory.require(3 * dim * dim * sizeof(Word));
    return LexWalk<Ops>(q, n, p).walk();
}

// FGLM from the reduced grevlex basis g (not empty) of F4.
template <class Ops>
std::optional<std::vector<FpPoly>> fglm_from(const std::vector<Elem<MonoOf<Ops>>>& g, std::uint64_t n,
                                             std::int64_t p, std::uint64_t max_dim, Quotient<Ops>* ready = nullptr) {
    try {
        return fglm<Ops>(g, n, p, max_dim, ready);
    } catch (const PackedOverflow&) {
        // x_v times a grevlex staircase monomial past the packed layout.
        return fglm_fp(to_fppoly<Ops>(g), n, p, max_dim);
    }
}

}  // namespace zelk_poly::groebner::f4::fp
