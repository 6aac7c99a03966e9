#pragma once
// The quotient by a reduced basis modulo p and its multiplication maps,
// for the certificate of zero-dimensional bases and for FGLM.

#include "domain/modular/word_modulus.hpp"
#include "poly/groebner/f4_fp/parallel.hpp"
#include "poly/groebner/f4_fp/sequence.hpp"
#include "poly/groebner/f4_fp/step.hpp"

namespace zelk_poly::groebner::f4::fp {

// Reduces w (entries below p^2) by the dense echelon rows in order, row j
// monic at pivot_col[j] and zero at the earlier pivot columns; lambda, when
// given, receives the multiple of each row subtracted. Leaves w reduced
// into [0, p) and returns its first nonzero position, or w.size().
template <class C>
std::size_t reduce_by_echelon(std::vector<typename FpArith<C>::Acc>& w,
                              const std::vector<std::vector<typename FpArith<C>::Word>>& echelon,
                              const std::vector<std::uint32_t>& pivot_col, const FpArith<C>& arith,
                              std::vector<typename FpArith<C>::Word>* lambda) {
    using Acc = typename FpArith<C>::Acc;
    using Word = typename FpArith<C>::Word;
    const std::size_t dim = w.size();
    if (lambda != nullptr) lambda->assign(echelon.size(), 0);
    for (std::size_t j = 0; j < echelon.size(); ++j) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(dim / 64 + 1));
        const std::uint64_t a = arith.reduce(w[pivot_col[j]]);
        if (a == 0) continue;
        if (lambda != nullptr) (*lambda)[j] = static_cast<Word>(a);
        const std::uint64_t m = arith.p - a;
        const Word* e = echelon[j].data();
        for (std::size_t t = 0; t < dim; ++t) {
            Acc x = arith.add_product(w[t], m, e[t]);
            w[t] = x;
        }
    }
    std::size_t piv = dim;
    for (std::size_t t = 0; t < dim; ++t) {
        w[t] = arith.reduce(w[t]);
        if (w[t] != 0 && piv == dim) piv = t;
    }
    return piv;
}

// The quotient by the ideal of a reduced basis g in order o whose leading
// monomials leave finitely many monomials out (ok), at most max_dim of
// them: those normal monomials, numbered as found from 1 up, and the
// multiplication columns, made when first needed: mult[v][i] is the normal
// form of x_v times basis[i] (reduction by g, which is the normal form
// modulo the ideal exactly when g is a Groebner basis).
template <class Ops>
struct Quotient {
    using Mono = MonoOf<Ops>;
    using Coeff = typename Ops::Coeff;
    // (coefficient, basis index) entries, as the rows of a matrix step hold
    // them: half the bytes of a wider pair below 2^31, and the lanes kernel
    // of the commuting test reads them as they are.
    using Column = typename RowOf<Ops>::Entries;
    using Arith = FpArith<Coeff>;
    using Acc = typename Arith::Acc;
    using Word = typename Arith::Word;

    // Smaller quotients do not pay for waking the workers.
    static constexpr std::size_t kParallelDim = 256;

    const std::vector<Elem<Mono>>& g;
    std::uint64_t n;
    std::int64_t p;
    MonoOrder o;
    const Memory& memory;
    bool ok = false;
    std::vector<Mono> basis;
    boost::unordered_flat_map<Mono, std::uint32_t, typename Ops::Hash> number;
    // mult[v][i]: a position in columns, or none; border: the column of
    // each monomial outside the basis met so far.
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::vector<std::uint32_t>> mult;
    std::vector<Column> columns;
    boost::unordered_flat_map<Mono, std::uint32_t, typename Ops::Hash> border;
    std::uint64_t stored = 0;  // entries the columns may hold
    // The layout the next fill follows or records (see ReduceLayout).
    const ReduceLayout<Mono>* follow = nullptr;
    int* laid_count = nullptr;  // counts a followed layout
    ReduceLayout<Mono>* note = nullptr;

    const Column& column(std::size_t v, std::uint32_t i) const { return columns[mult[v][i]]; }

    // out := x_v times x, the columns of x_v filled; all of x is read before
    // out is written, so x and out may be one vector.
    // Large products go in parallel: slices of x each summed on their own,
    // then added (exact modulo p, so in any grouping). FGLM's many small
    // ones would spend more on waking the workers (noon6 on the Lex road).
    void times(std::size_t v, const std::vector<Word>& x, std::vector<Acc>& acc, std::vector<Word>& out) const {
        const Arith arith(static_cast<std::uint64_t>(p));
        const std::size_t dim = basis.size();
        auto slice = [&](std::size_t lo, std::size_t hi, std::vector<Acc>& a, Word* to) {
            std::fill(a.begin(), a.end(), Acc{0});
            for (std::size_t i = lo; i < hi; ++i) {
                if (x[i] == 0) continue;
                for (const auto& [c, j] : column(v, static_cast<std::uint32_t>(i)))
                    a[j] = arith.add_product(a[j], x[i], static_cast<std::uint64_t>(c));
            }
            for (std::size_t t = 0; t < dim; ++t) to[t] = static_cast<Word>(arith.reduce(a[t]));
        };
        constexpr std::size_t kSlices = 8, kParallelWork = std::size_t{1} << 21;
        std::size_t work = 0;
        if (dim >= kParallelDim && zelk_poly::pool::thread_count() >= 2) {
            for (std::size_t i = 0; i < dim; ++i)
                if (x[i] != 0) work += column(v, static_cast<std::uint32_t>(i)).size();
        }
        if (work < kParallelWork) {
            slice(0, dim, acc, out.data());
            return;
        }
        std::vector<Word> parts(kSlices * dim);
        const std::size_t width = (dim + kSlices - 1) / kSlices;
        for_blocks(kSlices, 1, [&](std::size_t k, std::size_t) {
            std::vector<Acc> a(dim);
            slice(std::min(dim, k * width), std::min(dim, (k + 1) * width), a, parts.data() + k * dim);
        });
        for (std::size_t t = 0; t < dim; ++t) {
            std::uint64_t s = 0;
            for (std::size_t k = 0; k < kSlices; ++k) {
                s += static_cast<std::uint64_t>(parts[k * dim + t]);
                if (s >= arith.p) s -= arith.p;
            }
            out[t] = static_cast<Word>(s);
        }
    }

    Quotient(const std::vector<Elem<Mono>>& g_, std::uint64_t n_, std::int64_t p_, MonoOrder o_,
             std::uint64_t max_dim, const Memory& memory_)
        : g(g_), n(n_), p(p_), o(o_), memory(memory_) {
        // Zero-dimensional: a pure power of every variable leads some element.
        for (std::size_t v = 0; v < n; ++v) {
            bool found = false;
            for (const auto& e : g) {
                bool pure = e.lm[v] != 0;
                for (std::size_t k = 0; k < n && pure; ++k) pure = k == v || e.lm[k] == 0;
                found = found || pure;
            }
            if (!found) return;
        }
        basis.push_back(Ops::one(n));
        number.emplace(basis[0], 0);
        for (std::size_t i = 0; i < basis.size(); ++i) {
            zelk_core::interrupt::poll();
            for (std::size_t v = 0; v < n; ++v) {
                Mono m = Ops::times_var(basis[i], v);
                if (number.contains(m) || reducer(m) < g.size()) continue;
                if (basis.size() >= max_dim) return;
                number.emplace(m, static_cast<std::uint32_t>(basis.size()));
                basis.push_back(std::move(m));
            }
        }
        mult.assign(n, std::vector<std::uint32_t>(basis.size(), none));
        find_linear();
        ok = true;
    }

    // The first element whose leading monomial divides m, or g.size().
    std::size_t reducer(const Mono& m) const {
        std::size_t k = 0;
        while (k < g.size() && !Ops::divides(g[k].terms.front().first, m)) ++k;
        return k;
    }

    // The element of g led by x_v, when it is linear (always so in a
    // degree order), x_v + sum_j a_j x_j + a_0, its tail in variables no
    // element leads (g is reduced). Reduction takes x_v b to -(sum_j a_j x_j b
    // + a_0 b) and then each x_j b to its normal form, so the columns of x_v
    // are those combinations of the tail variables' columns: made so, they
    // cost no matrix rows (katsura-4 with five linear equations: 96 of 124
    // columns; bench/groebner/groebner_multi_modular.py, row katsura-4).
    struct Linear {
        std::vector<std::pair<std::size_t, std::uint64_t>> vars;  // (j, a_j)
        std::uint64_t constant = 0;
    };
    std::vector<std::optional<Linear>> linear;

    void find_linear() {
        linear.assign(n, std::nullopt);
        for (const auto& e : g) {
            const ExponentVector& lm = e.lm;
            if (detail::wrapping_degree(lm) != 1) continue;
            const auto led = static_cast<std::size_t>(
                std::find_if(lm.begin(), lm.end(), [](auto x) { return x != 0; }) - lm.begin());
            Linear l;
            bool is_linear = true;
            for (std::size_t t = 1; t < e.terms.size(); ++t) {
                const ExponentVector m = Ops::to_exponents(e.terms[t].first, n);
                is_linear = detail::wrapping_degree(m) <= 1;
                if (!is_linear) break;
                const auto at = std::find_if(m.begin(), m.end(), [](auto x) { return x != 0; });
                const auto a = static_cast<std::uint64_t>(reduce_fp(e.terms[t].second, p));
                if (at == m.end()) {
                    l.constant = a;
                } else {
                    l.vars.emplace_back(static_cast<std::size_t>(at - m.begin()), a);
                }
            }
            if (is_linear) linear[led] = std::move(l);
        }
    }

    // Makes mult[v][i] for every (v, i) of wanted, in one matrix. Every
    // monomial outside the basis gets one normal form, however reached.
    void fill(const std::vector<std::pair<std::size_t, std::uint32_t>>& wanted) {
        std::vector<std::pair<std::size_t, Mono>> targets;
        std::vector<Mono> target_mono;
        std::vector<std::pair<std::size_t, std::uint32_t>> waiting;
        // Those of variables an element leads, made once the others are.
        std::vector<std::pair<std::size_t, std::uint32_t>> combined;
        std::vector<std::pair<std::size_t, std::uint32_t>> tails;
        for (const auto& [v, i] : wanted) {
            if (mult[v][i] != none || !linear[v]) continue;
            combined.emplace_back(v, i);
            for (const auto& [j, a] : linear[v]->vars) tails.emplace_back(j, i);
        }
        auto want = [&](std::size_t v, std::uint32_t i) {
            if (mult[v][i] != none || linear[v]) return;
            Mono m = Ops::times_var(basis[i], v);
            if (auto it = number.find(m); it != number.end()) {
                mult[v][i] = static_cast<std::uint32_t>(columns.size());
                columns.push_back(Column{{Coeff{1}, it->second}});
                return;
            }
            if (auto it = border.find(m); it != border.end()) {
                mult[v][i] = it->second;
                return;
            }
            waiting.emplace_back(v, i);
            border.emplace(m, static_cast<std::uint32_t>(columns.size()));
            columns.emplace_back();
            const std::size_t k = reducer(m);
            targets.emplace_back(k, Ops::quotient(m, g[k].terms.front().first));
            target_mono.push_back(std::move(m));
        };
        for (const auto& [v, i] : wanted) want(v, i);
        for (const auto& [j, i] : tails) want(j, i);
        reduce_targets(targets, target_mono, waiting);
        combine(combined);
    }

    // The columns of targets (see fill) by one matrix.
    void reduce_targets(const std::vector<std::pair<std::size_t, Mono>>& targets, const std::vector<Mono>& target_mono,
                        const std::vector<std::pair<std::size_t, std::uint32_t>>& waiting) {
        if (targets.empty()) return;
        // Each new column holds at most every basis monomial.
        stored += targets.size() * basis.size();
        memory.require(stored * sizeof(typename Column::value_type));
        auto rows = reduce_fully<Ops>(g, targets, p, o, memory, {}, follow, note, laid_count);
        for (std::size_t t = 0; t < rows.size(); ++t) {
            Column& col = columns[border.at(target_mono[t])];
            for (std::size_t j = 1; j < rows[t].size(); ++j) {
                auto it = number.find(rows[t][j].first);
                ZELK_ASSERT(it != number.end(), "normal form with a non-normal monomial");
                col.emplace_back(static_cast<Coeff>(reduce_fp(-rows[t][j].second, p)), it->second);
            }
        }
        for (const auto& [v, i] : waiting) mult[v][i] = border.at(Ops::times_var(basis[i], v));
    }

    // The columns (v, i) of variables an element leads, from their tails'
    // columns (see Linear).
    void combine(const std::vector<std::pair<std::size_t, std::uint32_t>>& wanted) {
        if (wanted.empty()) return;
        const Arith arith(static_cast<std::uint64_t>(p));
        const std::uint64_t up = arith.p;
        // Dense: the tails' columns are mostly full.
        std::vector<Acc> acc(basis.size(), Acc{0});
        for (const auto& [v, i] : wanted) {
            if (mult[v][i] != none) continue;
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(basis.size() / 64 + 1));
            const Linear& l = *linear[v];
            if (l.constant != 0) acc[i] = arith.add_product(acc[i], up - l.constant, 1);
            for (const auto& [j, a] : l.vars) {
                ZELK_ASSERT(mult[j][i] != none, "a tail variable's column is missing");
                for (const auto& [c, k] : column(j, i)) acc[k] = arith.add_product(acc[k], up - a, static_cast<std::uint64_t>(c));
            }
            Column col;
            for (std::uint32_t k = 0; k < basis.size(); ++k) {
                if (const std::uint64_t c = arith.reduce(acc[k]); c != 0) col.emplace_back(static_cast<Coeff>(c), k);
                acc[k] = Acc{0};
            }
            stored += col.size();
            memory.require(stored * sizeof(typename Column::value_type));
            // No other (v', i') reaches x_v b_i: no element's leading
            // monomial but this one's holds x_v, so no basis monomial does.
            mult[v][i] = static_cast<std::uint32_t>(columns.size());
            columns.push_back(std::move(col));
        }
    }

    // The variables no element leads linearly, their columns filled: the
    // others' maps are combinations of theirs (see Linear), so they commute
    // once these do and neither test makes or tests them (katsura-4 with
    // five linear equations: 4 of 10; FGLM later makes the few it needs).
    std::vector<std::size_t> free_vars() {
        std::vector<std::size_t> free;
        std::vector<std::pair<std::size_t, std::uint32_t>> all;
        for (std::size_t v = 0; v < n; ++v) {
            if (linear[v]) continue;
            free.push_back(v);
            for (std::uint32_t i = 0; i < basis.size(); ++i) all.emplace_back(v, i);
        }
        fill(all);
        return free;
    }

    // The dense normal form of the variable x_v, from what is filled:
    // a basis monomial, its column at 1, or its linear element's tail
    // (whose variables are basis monomials, g being reduced).
    std::optional<std::vector<std::uint64_t>> variable_form(std::size_t v) const {
        std::vector<std::uint64_t> w(basis.size(), 0);
        const std::uint64_t up = static_cast<std::uint64_t>(p);
        if (auto it = number.find(Ops::times_var(basis[0], v)); it != number.end()) {
            w[it->second] = 1;
        } else if (mult[v][0] != none) {
            for (const auto& [c, k] : columns[mult[v][0]]) w[k] = static_cast<std::uint64_t>(c);
        } else if (linear[v]) {
            w[0] = (up - linear[v]->constant) % up;
            for (const auto& [j, a] : linear[v]->vars) {
                const auto at = number.find(Ops::times_var(basis[0], j));
                if (at == number.end()) return std::nullopt;
                w[at->second] = (w[at->second] + up - a) % up;
            }
        } else {
            return std::nullopt;
        }
        return w;
    }

    // The sequence of the map of x_v (its columns filled), kept for FGLM;
    // for the last variable with the other variables' terms, which give
    // the Lex basis in shape position.
    std::optional<KrylovSequence> sequence;
    const KrylovSequence& sequence_of(std::size_t v) {
        if (sequence && sequence->v == v) return *sequence;
        // Beside the columns: the sequence's vectors, terms and recurrence,
        // the other variables' forms, and per thread of its team four slices
        // of two accumulators as wide as the quotient (see krylov_sequence).
        const std::uint64_t dim = basis.size(), slices = 8 * dim * sizeof(Acc);
        const TeamCharge within(memory, memory.require_team(
            stored * sizeof(typename Column::value_type) + (9 + 2 * n) * dim * sizeof(std::uint64_t) + slices, slices));
        std::vector<std::vector<std::uint64_t>> vars(n);
        if (v + 1 == n) {
            for (std::size_t i = 0; i < v; ++i) {
                auto w = variable_form(i);
                if (!w) {
                    vars.clear();
                    break;
                }
                vars[i] = std::move(*w);
            }
        }
        sequence = krylov_sequence(*this, v, vars);
        return *sequence;
    }

    // Whether 1, x_v, x_v^2, ... span the quotient (the map of x_v is
    // cyclic); the columns of x_v are filled already. A "no" may be wrong
    // (see krylov_sequence): the caller only takes a longer road then.
    bool cyclic(std::size_t v) { return sequence_of(v).cyclic; }

    // Whether the multiplication maps commute, which for a reduced g means
    // that g is a Groebner basis (its border prebasis is then a border basis
    // of an ideal that contains g and lies in g's ideal, of dimension
    // basis.size()). Only basis elements that some x_i or x_j takes out of
    // the basis can tell x_i x_j from x_j x_i.
    //
    // Only the free variables' maps are tested (see free_vars). When the
    // last one's map is cyclic, whatever commutes with it is a polynomial
    // in it, so the maps commute pairwise as soon as each commutes with
    // that one: f - 1 pairs of maps to test instead of f (f - 1) / 2
    // (bench/groebner/groebner_fp.py, row katsura9).
    bool commute() {
        const std::size_t dim = basis.size();
        const std::vector<std::size_t> free = free_vars();
        if (free.size() < 2) return true;
        const bool with_last_only = free.size() > 2 && cyclic(free.back());
        const Arith arith(static_cast<std::uint64_t>(p));
        const std::uint64_t up = arith.p;
        // x_w x_v b_i - x_v x_w b_i accumulates in d (entries below p^2) and
        // must vanish modulo p; for odd p, x is a multiple of p exactly when
        // x / p modulo 2^64 (x times the inverse of p) is at most (2^64 - 1) / p,
        // one multiplication where x % p is a division.
        std::uint64_t p_inv = 0, quotient_max = 0;
        if constexpr (sizeof(Acc) == 8) {
            p_inv = zelk_domain::modular::inverse_mod_2_64(up);
            quotient_max = ~std::uint64_t{0} / up;
        }
        auto multiple_of_p = [&](Acc x) {
            if constexpr (sizeof(Acc) > 8) {
                // Most entries were never touched.
                return x == 0 || arith.reduce(x) == 0;
            } else {
                return (up & 1) != 0 ? x * p_inv <= quotient_max : x % up == 0;
            }
        };
        // kLanes basis monomials b_i are tested together: each column of a
        // map is read once for all of them (the normal forms on the border
        // are dense, and read one b_i at a time they streamed from memory).
        using zelk_poly::groebner::f5::kLanes;
        struct Lanes {
            std::vector<Acc> store;
            Acc* d = nullptr;  // d[kLanes * j + r]: entry j of lane r's difference
            std::vector<std::uint64_t> coeff[2];  // per side, coeff[s][kLanes * k + r]
            std::vector<std::uint32_t> touched[2];
            explicit Lanes(std::size_t dim) : store(kLanes * dim + 64 / sizeof(Acc), Acc{0}) {
                d = reinterpret_cast<Acc*>((reinterpret_cast<std::uintptr_t>(store.data()) + 63) &
                                           ~std::uintptr_t{63});
                for (auto& c : coeff) c.assign(kLanes * dim, 0);
            }
        };
        // Side 0 takes x_v times (x_w b_i), side 1 minus x_w times (x_v b_i).
        auto test = [&](std::size_t v, std::size_t w, std::span<const std::uint32_t> group, Lanes& s) {
            auto add = [&](int side, std::uint32_t k, std::size_t r, std::uint64_t c) {
                std::uint64_t* at = s.coeff[side].data() + kLanes * k;
                if (std::all_of(at, at + kLanes, [](std::uint64_t x) { return x == 0; })) s.touched[side].push_back(k);
                at[r] = (at[r] + c) % up;
                // A sum that came back to 0 keeps its row listed: harmless.
            };
            for (std::size_t r = 0; r < group.size(); ++r) {
                const std::uint32_t i = group[r];
                for (int side = 0; side < 2; ++side) {
                    const std::size_t inner = side == 0 ? w : v;
                    const bool negate = side == 1;
                    if (const auto it = number.find(Ops::times_var(basis[i], inner)); it != number.end()) {
                        add(side, it->second, r, negate ? up - 1 : 1);
                        continue;
                    }
                    for (const auto& [val, k] : column(inner, i)) {
                        const auto c = static_cast<std::uint64_t>(val);
                        if (c != 0) add(side, k, r, negate ? up - c : c);
                    }
                }
            }
            alignas(64) std::uint64_t m[kLanes];
            for (int side = 0; side < 2; ++side) {
                const std::size_t outer = side == 0 ? v : w;
                for (std::uint32_t k : s.touched[side]) {
                    std::uint64_t* at = s.coeff[side].data() + kLanes * k;
                    std::copy(at, at + kLanes, m);
                    std::fill(at, at + kLanes, 0);
                    const Column& col = column(outer, k);
                    if constexpr (std::is_same_v<Coeff, std::int32_t>) {
                        zelk_poly::groebner::f5::accumulate_lanes(s.d, col.data(), col.size(), m, arith.p2);
                    } else {
                        for (const auto& [a, j] : col) {
                            Acc* to = s.d + kLanes * j;
                            for (std::size_t r = 0; r < kLanes; ++r)
                                to[r] = arith.add_product(to[r], m[r], static_cast<std::uint64_t>(a));
                        }
                    }
                }
                s.touched[side].clear();
            }
            bool equal = true;
            for (std::size_t t = 0; t < kLanes * dim; ++t) {
                equal = equal && multiple_of_p(s.d[t]);
                s.d[t] = 0;
            }
            return equal;
        };
        std::atomic<bool> differ{false};
        for (std::size_t a = 0; a < free.size(); ++a) {
            for (std::size_t b = a + 1; b < free.size(); ++b) {
                if (with_last_only && b != free.size() - 1) continue;
                const std::size_t v = free[a], w = free[b];
                // Only basis elements that x_v or x_w takes out of the basis
                // can tell x_v x_w from x_w x_v.
                std::vector<std::uint32_t> tested;
                for (std::uint32_t i = 0; i < dim; ++i)
                    if (!number.contains(Ops::times_var(basis[i], v)) || !number.contains(Ops::times_var(basis[i], w)))
                        tested.push_back(i);
                const std::size_t groups = (tested.size() + kLanes - 1) / kLanes;
                for_blocks(groups, dim < kParallelDim ? groups : 4, [&](std::size_t lo, std::size_t hi) {
                    Lanes s(dim);
                    for (std::size_t at = lo; at < hi && !differ.load(std::memory_order_relaxed); ++at) {
                        const std::size_t from = at * kLanes;
                        const std::span<const std::uint32_t> group(tested.data() + from,
                                                                   std::min(kLanes, tested.size() - from));
                        if (!test(v, w, group, s)) differ = true;
                    }
                });
                if (differ) return false;
            }
        }
        return true;
    }

    // Whether the maps of the last two free variables, x_a and x_b, fail
    // to commute on a random vector: then commute() fails too, for any p.
    // Four products of a map with a vector where commute() makes a cyclic
    // test and f - 1 or more pairs of maps' products; a "no" leaves the
    // question to commute().
    bool refuted_at_once() {
        const std::vector<std::size_t> free = free_vars();
        if (free.size() < 2) return false;
        const std::size_t a = free[free.size() - 2], b = free.back();
        const std::uint64_t up = static_cast<std::uint64_t>(p);
        SplitMix random{up ^ 0x5bd1e995c0ffee11ULL};
        const std::size_t dim = basis.size();
        std::vector<Acc> acc(dim);
        std::vector<Word> r(dim), ab(dim), ba(dim);
        for (Word& t : r) t = static_cast<Word>(random.next() % up);
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(dim / 4 + 1));
        times(b, r, acc, ab);
        times(a, ab, acc, ab);
        times(a, r, acc, ba);
        times(b, ba, acc, ba);
        return ab != ba;
    }

    // The same test on random vectors: with u_v = M_v r for a random r and
    // random c_vw, sum over v < w of c_vw (M_v u_w - M_w u_v) = 0, which is
    // sum_v M_v y_v with y_v = sum_{w > v} c_vw u_w - sum_{w < v} c_wv u_w:
    // 2f products of a map with a vector a round, f the free variables (see
    // free_vars), where testing each pair takes f^2 (katsura-4 with five
    // linear equations, f = 4: 8 against 16).
    // The sum is bilinear in (c, r) and not zero when some pair does not
    // commute, so a round passes maps that do not commute with probability
    // at most 2 max_x P(value = x) (Schwartz-Zippel), values drawn as
    // next() % p, each at most ceil(2^64/p)/2^64: below 2^-(bits - 1) for
    // p >= 2^bits; rounds enough for 2^-120. Only for runs whose answer is
    // tested again elsewhere; the stream is fixed by p.
    bool commute_sampled() {
        const std::size_t dim = basis.size();
        const Arith arith(static_cast<std::uint64_t>(p));
        const std::uint64_t up = arith.p;
        // Below 5 a round's bound says nothing: test every pair.
        if (up < 5) return commute();
        const std::vector<std::size_t> free = free_vars();
        if (free.size() < 2) return true;
        const int bits = static_cast<int>(std::bit_width(up)) - 2;
        const int rounds = (120 + bits - 1) / bits;
        SplitMix random{static_cast<std::uint64_t>(p) ^ 0x5bd1e995c0ffee11ULL};
        const auto work = static_cast<std::uint32_t>(dim / 16 + 1);  // per product
        std::vector<Acc> acc(dim), y_acc(dim), total(dim);
        std::vector<Word> r(dim), y(dim), m(dim);
        // Indices into free from here on.
        const std::size_t f = free.size();
        std::vector<std::vector<Word>> u(f, std::vector<Word>(dim));
        std::vector<std::uint64_t> c(f * f);
        for (int k = 0; k < rounds; ++k) {
            for (auto& x : r) x = static_cast<Word>(random.next() % up);
            for (std::size_t v = 0; v < f; ++v)
                for (std::size_t w = v + 1; w < f; ++w) {
                    c[v * f + w] = random.next() % up;
                    c[w * f + v] = (up - c[v * f + w]) % up;
                }
            for (std::size_t v = 0; v < f; ++v) {
                zelk_core::interrupt::poll(work);
                times(free[v], r, acc, u[v]);
            }
            std::fill(total.begin(), total.end(), Acc{0});
            for (std::size_t v = 0; v < f; ++v) {
                zelk_core::interrupt::poll(work + static_cast<std::uint32_t>(f * dim / 64));
                std::fill(y_acc.begin(), y_acc.end(), Acc{0});
                for (std::size_t w = 0; w < f; ++w) {
                    if (w == v) continue;
                    const std::uint64_t cw = c[v * f + w];
                    const Word* uw = u[w].data();
                    for (std::size_t t = 0; t < dim; ++t)
                        y_acc[t] = arith.add_product(y_acc[t], cw, static_cast<std::uint64_t>(uw[t]));
                }
                for (std::size_t t = 0; t < dim; ++t) y[t] = static_cast<Word>(arith.reduce(y_acc[t]));
                times(free[v], y, acc, m);
                for (std::size_t t = 0; t < dim; ++t) total[t] = arith.add_product(total[t], 1, static_cast<std::uint64_t>(m[t]));
            }
            for (std::size_t t = 0; t < dim; ++t)
                if (arith.reduce(total[t]) != 0) return false;
        }
        return true;
    }
};

}  // namespace zelk_poly::groebner::f4::fp
