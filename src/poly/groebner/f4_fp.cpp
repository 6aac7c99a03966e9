#include "poly/groebner/f4_fp.hpp"

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/interrupt.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/groebner/hilbert.hpp"
#include "poly/groebner/homogenize.hpp"
#include "poly/groebner/memory.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/pool.hpp"

namespace zelk_poly::groebner::f4 {

namespace packed = zelk_poly::groebner::packed;
using zelk_poly::groebner::f5::LabeledFpRow;
using zelk_poly::groebner::f5::PackedOverflow;
using zelk_poly::groebner::packed::PackedMono;

namespace {

thread_local FpRoute route_ran = FpRoute::None;
thread_local F4Run f4_ran;

// A basis element: terms strictly descending in the engine's order, monic;
// lm is the leading monomial unpacked, for the pair update and the index.
template <class Mono>
struct Elem {
    std::vector<std::pair<Mono, std::int64_t>> terms;
    ExponentVector lm;
    std::uint64_t n_vars = 0;
};

// Reducer rows sort before pair rows, so that the pivots of a matrix are
// the reducers and the pair rows are what gets reduced.
struct Rank {
    std::uint8_t pair = 0;
    friend bool operator<(Rank a, Rank b) { return a.pair < b.pair; }
};

}  // namespace

}  // namespace zelk_poly::groebner::f4

template <class Mono>
struct zelk_poly::groebner::f4::PolyKind<zelk_poly::groebner::f4::Elem<Mono>> {
    using P = zelk_poly::groebner::f4::Elem<Mono>;
    static const ExponentVector* leading_monomial(const P& p) { return p.terms.empty() ? nullptr : &p.lm; }
    static std::uint64_t n_vars(const P& p) { return p.n_vars; }
    static P copy(const P& p) { return p; }
};

namespace zelk_poly::groebner::f4 {

namespace {

// A run following a trace met a step that went otherwise modulo its prime.
struct TraceDeparted {};

// The rows of an engine Ops, whose coefficients are stored as Ops::Coeff.
template <class Ops>
using RowOf = LabeledFpRow<Rank, typename Ops::Coeff>;

constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

std::atomic<std::uint64_t> memory_budget{kF4MemoryBudget};

// Packed words in layout L as the engines' monomials; every formed product
// is checked and an overflow hands the computation on (PackedOverflow).
template <class L>
struct PackedOps {
    using Mono = PackedMono;
    using Hash = packed::PackedHash;
    static void check(Mono m) {
        if (L::overflowed(m)) [[unlikely]] throw PackedOverflow();
    }
    static Mono mul(Mono a, Mono b) {
        const Mono m = a + b;
        check(m);
        return m;
    }
    static Mono quotient(Mono t, Mono s) { return t - s; }
    static bool divides(Mono s, Mono t) { return L::divides(s, t); }
    static Mono from_exponents(const ExponentVector& e) { return L::pack(e); }
    static ExponentVector to_exponents(Mono m, std::uint64_t n) { return L::unpack(m, n); }
    static Mono one(std::uint64_t) { return 0; }
    static Mono times_var(Mono m, std::size_t k) { return mul(m, PackedMono{1} << L::shift(k)); }
    static std::uint64_t mask(Mono m) { return L::support_mask(m); }
    static bool greater(Mono a, Mono b, MonoOrder o) { return L::greater(a, b, o); }
    // Whether every monomial of polys fits the layout.
    static bool fits(const std::vector<FpSparse>& polys) {
        for (const FpSparse& f : polys) {
            if (f.n_vars() > L::max_vars) return false;
            for (const auto& [e, c] : f.terms()) {
                for (std::uint64_t x : e)
                    if (x > L::max_exponent) return false;
            }
        }
        return true;
    }
};

using WideOps = PackedOps<packed::Wide>;
using NarrowOps = PackedOps<packed::Layout<8>>;

// Exponent vectors, for more than eight variables or large exponents.
struct VectorOps {
    using Mono = ExponentVector;
    using Hash = zelk_poly::sparse::ExponentHash;
    static Mono mul(const Mono& a, const Mono& b) {
        Mono m(a.size());
        for (std::size_t k = 0; k < a.size(); ++k) m[k] = zelk_poly::sparse::add_exponents(a[k], b[k]);
        return m;
    }
    static Mono quotient(const Mono& t, const Mono& s) { return zelk_poly::groebner::f5::cofactor(t, s); }
    static bool divides(const Mono& s, const Mono& t) { return zelk_poly::sparse::monomial_divides(s, t); }
    static Mono from_exponents(const ExponentVector& e) { return e; }
    static ExponentVector to_exponents(const Mono& m, std::uint64_t) { return m; }
    static Mono one(std::uint64_t n) { return Mono(n, 0); }
    static Mono times_var(Mono m, std::size_t k) {
        m[k] = zelk_poly::sparse::add_exponents(m[k], 1);
        return m;
    }
    static std::uint64_t mask(const Mono& m) { return DivisorIndex::support_mask(m); }
    static bool greater(const Mono& a, const Mono& b, MonoOrder o) { return packed::greater(a, b, o); }
};

// Monomials M with row coefficients stored as C (int32 below 2^31, uint64
// below 2^62): what the engine's templates take as Ops.
template <class M, class C>
struct WithCoeff : M {
    using Coeff = C;
};

// A run's account with the size of Ops's monomials for n variables.
template <class Ops>
Memory memory_for(std::uint64_t n) {
    Memory m;
    m.entry_bytes = sizeof(typename RowOf<Ops>::Entries::value_type);
    m.row_bytes = sizeof(RowOf<Ops>);
    // Per thread: a row's accumulator and bit, and the kLanes accumulators
    // of the rows reduced together.
    m.column_scratch_bytes =
        sizeof(typename FpArith<typename Ops::Coeff>::Acc) * (1 + zelk_poly::groebner::f5::kLanes) + 1;
    m.mono_bytes = sizeof(typename Ops::Mono);
    if constexpr (std::is_same_v<typename Ops::Mono, ExponentVector>) m.mono_bytes += 8 * n;
    return m;
}

// The F4 matrix step's view of the monomials (the interface of
// f5::detail::build_and_reduce), for one matrix: reducers are looked up
// among the elements not marked redundant, the one with the fewest terms.
template <class Ops>
struct F4Monos {
    using Mono = typename Ops::Mono;
    using Sig = Rank;
    using Elem = f4::Elem<Mono>;
    using Hash = typename Ops::Hash;
    using Terms = std::vector<std::pair<Mono, std::int64_t>>;
    using Map = boost::unordered_flat_map<Mono, std::size_t, Hash>;

    MonoOrder order;
    const std::vector<char>* redundant;
    const Memory* memory;
    boost::unordered_flat_map<std::uint64_t, std::vector<std::size_t>> candidates;
    std::uint64_t entries = 0;  // in the rows so far

    // After each row added: the matrix so far within the budget.
    using Row = RowOf<Ops>;
    void count_row(const std::vector<Row>& rows, std::size_t n_columns) {
        entries += rows.back().entries.size();
        memory->require(memory->matrix_bytes(entries, rows.size(), n_columns));
    }

    static const Terms& terms(const Elem& e) { return e.terms; }
    static std::uint64_t n_vars(const Elem& e) { return e.n_vars; }
    static const Mono* leading(const Elem& e) { return e.terms.empty() ? nullptr : &e.terms.front().first; }
    static Mono from_lcm(const ExponentVector& lcm) { return Ops::from_exponents(lcm); }
    static Mono quotient(const Mono& t, const Mono& s) { return Ops::quotient(t, s); }
    static Sig sig_times(const Elem&, const Mono&) { return Rank{1}; }
    static void product(const Elem& e, const Mono& u, Terms& out) {
        out.reserve(e.terms.size());
        for (const auto& [t, c] : e.terms) out.emplace_back(Ops::mul(t, u), c);
    }
    std::optional<std::pair<std::size_t, Mono>> find_reducer(const DivisorIndex& index, const std::vector<Elem>& basis,
                                                             const Mono& m) {
        const std::uint64_t mask = Ops::mask(m);
        auto [it, fresh] = candidates.try_emplace(mask);
        if (fresh) {
            // Not the literal sub-mask walk: 2^w masks for w variables.
            index.for_each_candidate(mask, [&](std::size_t k) {
                if (!(*redundant)[k]) it->second.push_back(k);
            });
            std::sort(it->second.begin(), it->second.end());
        }
        std::optional<std::size_t> best;
        for (std::size_t k : it->second) {
            const Terms& t = basis[k].terms;
            if (best && basis[*best].terms.size() <= t.size()) continue;
            if (Ops::divides(t.front().first, m)) best = k;
        }
        if (!best) return std::nullopt;
        return std::pair{*best, Ops::quotient(m, basis[*best].terms.front().first)};
    }
    static void add_row(const Terms& terms, const Mono& u, Sig, std::vector<Row>& rows, Map& map,
                        std::vector<Mono>& columns, std::vector<Mono>& pending) {
        typename Row::Entries entries;
        entries.reserve(terms.size());
        for (const auto& [t, a] : terms)
            entries.emplace_back(static_cast<typename Ops::Coeff>(a),
                                 zelk_poly::groebner::f5::column_of(Ops::mul(t, u), map, columns, pending));
        rows.push_back(Row{Rank{0}, std::move(entries)});
    }
    bool greater(const Mono& a, const Mono& b) const { return Ops::greater(a, b, order); }
    static Elem make(Sig, Terms terms, std::uint64_t n_vars) {
        Elem e;
        e.lm = Ops::to_exponents(terms.front().first, n_vars);
        e.terms = std::move(terms);
        e.n_vars = n_vars;
        return e;
    }
};

template <class Ops>
using MonoOf = typename Ops::Mono;

// Hash of a half (element, multiplier) of a critical pair.
template <class H>
struct HalfHash {
    using is_avalanching = std::true_type;
    H mono;
    template <class Mono>
    std::size_t operator()(const std::pair<std::size_t, Mono>& h) const {
        return mono(h.second) ^ (h.first * 0x9e3779b97f4a7c15ULL);
    }
};

// The generators in the engine's form: monic, terms descending in o.
template <class Ops>
std::vector<Elem<MonoOf<Ops>>> prepare(const std::vector<FpSparse>& polys, std::int64_t p, MonoOrder o) {
    std::vector<Elem<MonoOf<Ops>>> out;
    for (const FpSparse& f : polys) {
        Elem<MonoOf<Ops>> g;
        g.n_vars = f.n_vars();
        for (const auto& [e, c] : f.terms()) {
            const std::int64_t v = reduce_fp(domain_to_i64_fp(c, p), p);
            if (v != 0) g.terms.emplace_back(Ops::from_exponents(e), v);
        }
        if (g.terms.empty()) continue;
        std::sort(g.terms.begin(), g.terms.end(),
                  [&](const auto& a, const auto& b) { return Ops::greater(a.first, b.first, o); });
        if (const std::int64_t lc = g.terms.front().second; lc != 1) {
            const std::int64_t inv = mod_inv(lc, p);
            for (auto& t : g.terms) t.second = mul_mod(inv, t.second, p);
        }
        g.lm = Ops::to_exponents(g.terms.front().first, g.n_vars);
        out.push_back(std::move(g));
    }
    return out;
}

// Symbolic preprocessing: a reducer row for every pending monomial that no
// row leads at yet and some element's leading monomial divides.
// With sources, each reducer row's (element, multiplier) is appended there.
template <class Ops>
void preprocess(F4Monos<Ops>& mono, const DivisorIndex& index, const std::vector<Elem<MonoOf<Ops>>>& basis,
                boost::unordered_flat_set<MonoOf<Ops>, typename Ops::Hash>& led, std::vector<RowOf<Ops>>& rows,
                typename F4Monos<Ops>::Map& column_map, std::vector<MonoOf<Ops>>& columns,
                std::vector<MonoOf<Ops>>& pending,
                std::vector<std::pair<std::size_t, MonoOf<Ops>>>* sources = nullptr) {
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        const MonoOf<Ops> m = std::move(pending.back());
        pending.pop_back();
        if (led.contains(m)) continue;
        auto r = mono.find_reducer(index, basis, m);
        if (!r) continue;
        led.insert(m);
        F4Monos<Ops>::add_row(basis[r->first].terms, r->second, Rank{}, rows, column_map, columns, pending);
        mono.count_row(rows, columns.size());
        if (sources != nullptr) sources->push_back(*r);
    }
}

// Reduces every entry of row after its leading one by the pivots (tail
// reduction); the leading entry stays. tail is scratch space.
template <class Entries, class PivotOf>
void reduce_tail(Entries& row, std::int64_t p, std::size_t ncols, PivotOf&& pivot_of, Entries& tail) {
    tail.assign(row.begin() + 1, row.end());
    zelk_poly::groebner::f5::reduce_row_dense(tail, p, ncols, pivot_of, true);
    row.resize(1);
    row.insert(row.end(), tail.begin(), tail.end());
}

// The tails of the listed rows (leading at distinct columns) reduced by the
// pivots pivot_of gives, from the smallest leading monomial up (columns run
// from the largest monomial), so every listed pivot a row meets is already
// reduced itself.
template <class Row, class Index, class PivotOf>
void reduce_tails_upward(std::vector<Row>& rows, std::vector<Index>& listed, std::int64_t p, std::size_t ncols,
                         PivotOf&& pivot_of) {
    std::sort(listed.begin(), listed.end(), [&](Index a, Index b) {
        return rows[a].entries.front().second > rows[b].entries.front().second;
    });
    typename Row::Entries tail;
    for (Index r : listed) {
        zelk_core::interrupt::poll();
        reduce_tail(rows[r].entries, p, ncols, pivot_of, tail);
    }
}

// The matrix reduce_fully built, a function of the monomials it was given
// alone: those of the basis elements, the targets, those of the extra
// polynomials. Modulo another prime the same monomials give the same
// matrix up to its coefficients, so a run that meets them again copies its
// coefficients into the recorded rows and goes straight to the
// elimination, without the lookups, preprocessing and column sort (in a
// replayed image of cyclic-5 or katsura-4 + linear those took most of the
// certificate).
// Whether f's terms have the monomials of element k kept in ends and monos
// (the monomials of element k end at ends[k]).
template <class E, class Mono>
bool same_terms(const E& f, const std::vector<std::uint32_t>& ends, const std::vector<Mono>& monos, std::size_t k) {
    if (k >= ends.size()) return false;
    const std::size_t from = k == 0 ? 0 : ends[k - 1];
    if (ends[k] - from != f.terms.size()) return false;
    for (std::size_t j = 0; j < f.terms.size(); ++j)
        if (!(f.terms[j].first == monos[from + j])) return false;
    return true;
}
template <class E, class Mono>
void note_terms(const E& f, std::vector<std::uint32_t>& ends, std::vector<Mono>& monos) {
    for (const auto& t : f.terms) monos.push_back(t.first);
    ends.push_back(static_cast<std::uint32_t>(monos.size()));
}
template <class E>
const E& elem_ref(const E& e) {
    return e;
}
template <class E>
const E& elem_ref(const E* e) {
    return *e;
}

template <class Mono>
struct ReduceLayout {
    // What was reduced: the monomials of element k end at g_ends[k].
    std::vector<std::uint32_t> g_ends, extra_ends;
    std::vector<Mono> g_monos, extra_monos;
    std::vector<std::pair<std::size_t, Mono>> targets;
    // The matrix: columns in order, per row in matrix order its source
    // (element k, or g.size() + x for extra x), and the columns of the
    // entries, row after row.
    std::vector<Mono> columns;
    std::vector<std::uint32_t> sources, entry_columns;
    std::uint64_t led = 0;
    bool ready = false;

    // polys: elements or pointers to them.
    template <class P>
    static bool same_monos(const std::vector<P>& polys, const std::vector<std::uint32_t>& ends,
                           const std::vector<Mono>& monos) {
        if (ends.size() != polys.size()) return false;
        for (std::size_t k = 0; k < polys.size(); ++k)
            if (!same_terms(elem_ref(polys[k]), ends, monos, k)) return false;
        return true;
    }
    template <class P>
    static void note_monos(const std::vector<P>& polys, std::vector<std::uint32_t>& ends, std::vector<Mono>& monos) {
        for (const P& f : polys) note_terms(elem_ref(f), ends, monos);
    }
};

// Layouts past this many entries are not kept (they would hold about a
// third of their matrix), nor the steps' layouts of a trace past four times
// as many in all (about 16 MiB of column numbers).
constexpr std::size_t kMaxLayoutEntries = std::size_t{1} << 20;

// Fills the rows of a recorded layout: row r gets the coefficients of
// elem_of(sources[r]) at its recorded columns, and rank rank_of(r).
template <class Ops, class Row, class ElemOf, class RankOf>
void fill_laid_rows(std::vector<Row>& rows, const std::vector<std::uint32_t>& sources,
                    const std::vector<std::uint32_t>& entry_columns, ElemOf&& elem_of, RankOf&& rank_of) {
    rows.resize(sources.size());
    std::size_t at = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& terms = elem_of(sources[r]).terms;
        auto& e = rows[r].entries;
        e.reserve(terms.size());
        for (const auto& t : terms) e.emplace_back(static_cast<typename Ops::Coeff>(t.second), entry_columns[at++]);
        rows[r].sig = Rank{rank_of(r)};
    }
}

// Appends the columns of row's entries to entry_columns, checking they hold
// terms times multiplier in order (as a monomial order keeps them); false
// where one does not.
template <class Ops, class Row, class Terms, class Mono>
bool note_entries(const Row& row, const Terms& terms, const Mono& multiplier, const std::vector<Mono>& columns,
                  std::vector<std::uint32_t>& entry_columns) {
    const auto& e = row.entries;
    if (e.size() != terms.size()) return false;
    for (std::size_t j = 0; j < e.size(); ++j) {
        if (!(columns[e[j].second] == Ops::mul(terms[j].first, multiplier))) return false;
        entry_columns.push_back(e[j].second);
    }
    return true;
}

// Every target row (target: element and multiplier) fully reduced by the
// elements of g (a minimal Groebner basis, no leading monomial dividing
// another): its leading monomial, then normal monomials only. Rows are
// settled from the smallest leading monomial up, each reduced by the
// settled ones, so every pivot a row meets is already fully reduced.
//
// The extra polynomials are reduced fully too, leading term included, and
// come after the targets' rows in the answer.
//
// With follow, a layout recorded for the same monomials gives the matrix;
// with note, the matrix built is recorded there.
template <class Ops>
std::vector<std::vector<std::pair<MonoOf<Ops>, std::int64_t>>> reduce_fully(
    const std::vector<Elem<MonoOf<Ops>>>& g, const std::vector<std::pair<std::size_t, MonoOf<Ops>>>& targets,
    std::int64_t p, MonoOrder o, const Memory& memory, const std::vector<const Elem<MonoOf<Ops>>*>& extra = {},
    const ReduceLayout<MonoOf<Ops>>* follow = nullptr, ReduceLayout<MonoOf<Ops>>* note = nullptr) {
    using Mono = MonoOf<Ops>;
    using Monos = F4Monos<Ops>;
    using Row = RowOf<Ops>;
    using Entries = typename Row::Entries;
    using E = Elem<Mono>;
    const auto elem_of = [&](std::uint32_t s) -> const E& { return s < g.size() ? g[s] : *extra[s - g.size()]; };
    std::vector<Mono> built_columns;
    std::vector<Row> rows;
    const bool laid = follow != nullptr && follow->ready && follow->targets == targets &&
        ReduceLayout<Mono>::same_monos(g, follow->g_ends, follow->g_monos) &&
        ReduceLayout<Mono>::same_monos(extra, follow->extra_ends, follow->extra_monos);
    if (laid) {
        zelk_core::interrupt::poll();
        ++f4_ran.layouts;
        const ReduceLayout<Mono>& l = *follow;
        memory.require(memory.matrix_bytes(l.entry_columns.size(), l.sources.size(), l.columns.size()) +
                       l.sources.size() * (l.columns.size() - l.led + 1) * memory.entry_bytes);
        fill_laid_rows<Ops>(rows, l.sources, l.entry_columns, elem_of,
                            [&](std::size_t r) { return static_cast<std::uint8_t>(l.sources[r] >= g.size()); });
    } else {
        std::vector<Mono>& columns = built_columns;
        std::vector<char> none_redundant(g.size(), 0);
        Monos mono{o, &none_redundant, &memory, {}};
        DivisorIndex index;
        for (std::size_t k = 0; k < g.size(); ++k) index.push(g[k].lm, k);
        typename Monos::Map column_map;
        std::vector<Mono> pending;
        boost::unordered_flat_set<Mono, typename Ops::Hash> leads;
        // The rows' sources in the order added: targets, extras, reducers.
        std::vector<std::pair<std::size_t, Mono>> sources;
        for (const auto& [k, u] : targets) {
            Monos::add_row(g.at(k).terms, u, Rank{}, rows, column_map, columns, pending);
            mono.count_row(rows, columns.size());
            leads.insert(columns[rows.back().entries.front().second]);
        }
        for (const auto* f : extra) {
            Monos::add_row(f->terms, Ops::one(f->n_vars), Rank{}, rows, column_map, columns, pending);
            mono.count_row(rows, columns.size());
            rows.back().sig = Rank{1};
        }
        preprocess(mono, index, g, leads, rows, column_map, columns, pending, note != nullptr ? &sources : nullptr);
        const std::uint64_t led = leads.size();
        // Every row ends with its leading entry and normal monomials only.
        memory.require(memory.matrix_bytes(mono.entries, rows.size(), columns.size()) +
                       rows.size() * (columns.size() - led + 1) * memory.entry_bytes);
        zelk_poly::groebner::f5::order_matrix(columns, rows,
                                              [&](const Mono& a, const Mono& b) { return Ops::greater(a, b, o); });
        if (note != nullptr) *note = ReduceLayout<Mono>{};
        if (note != nullptr && mono.entries <= kMaxLayoutEntries) {
            // order_matrix's stable sort puts the extras (rank 1) after the reducers.
            ReduceLayout<Mono>& l = *note;
            ReduceLayout<Mono>::note_monos(g, l.g_ends, l.g_monos);
            ReduceLayout<Mono>::note_monos(extra, l.extra_ends, l.extra_monos);
            l.targets = targets;
            l.columns = columns;
            std::vector<Mono> multipliers;
            for (const auto& [k, u] : targets) l.sources.push_back(static_cast<std::uint32_t>(k)), multipliers.push_back(u);
            for (const auto& [k, u] : sources) l.sources.push_back(static_cast<std::uint32_t>(k)), multipliers.push_back(u);
            for (std::size_t x = 0; x < extra.size(); ++x)
                l.sources.push_back(static_cast<std::uint32_t>(g.size() + x)), multipliers.push_back(Ops::one(extra[x]->n_vars));
            bool kept = l.sources.size() == rows.size();
            for (std::size_t r = 0; r < rows.size() && kept; ++r)
                kept = note_entries<Ops>(rows[r], elem_of(l.sources[r]).terms, multipliers[r], columns, l.entry_columns);
            l.led = led;
            l.ready = kept;
        }
    }
    const std::vector<Mono>& columns = laid ? follow->columns : built_columns;
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> pivot(columns.size(), none);
    // The extra rows sort last (rank 1); the others all lead at distinct monomials.
    const std::size_t n_pivots = rows.size() - extra.size();
    // A row's tail holds only columns right of its lead, whose pivots are
    // settled before it, so all pivots may be known from the start.
    std::vector<std::size_t> by_lead(n_pivots);
    for (std::size_t r = 0; r < n_pivots; ++r) {
        by_lead[r] = r;
        pivot[rows[r].entries.front().second] = r;
    }
    auto pivot_of = [&](std::size_t c) -> const Entries* {
        return pivot[c] == none ? nullptr : &rows[pivot[c]].entries;
    };
    reduce_tails_upward(rows, by_lead, p, columns.size(), pivot_of);
    // Targets' rows are the first ones added, in target order, before order_matrix's
    // stable sort by an equal rank.
    std::vector<std::vector<std::pair<Mono, std::int64_t>>> out(targets.size() + extra.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        for (const auto& [c, col] : rows[t].entries) out[t].emplace_back(columns[col], c);
    }
    for (std::size_t x = 0; x < extra.size(); ++x) {
        Entries& e = rows[n_pivots + x].entries;
        zelk_poly::groebner::f5::reduce_row_dense(e, p, columns.size(), pivot_of, true);
        for (const auto& [c, col] : e) out[targets.size() + x].emplace_back(columns[col], c);
    }
    return out;
}

// A splitmix64 stream: the random combinations of a step, the same on
// every run and thread count.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
};

// Reduces each listed row at every column where pivot_of gives a pivot,
// keeping its other entries: rows with nearby leads go together, kLanes at a
// time (they need mostly the same pivots), in parallel batches between
// which the calling thread polls the cancellation point.
template <class Entries, class PivotOf>
void reduce_together(std::vector<Entries*>& todo, std::size_t ncols, std::int64_t p, PivotOf&& pivot_of) {
    using zelk_poly::groebner::f5::kLanes;
    std::erase_if(todo, [](const Entries* e) { return e->empty(); });
    std::stable_sort(todo.begin(), todo.end(),
                     [](const Entries* a, const Entries* b) { return a->front().second < b->front().second; });
    std::vector<std::span<Entries* const>> groups;
    for (std::size_t g = 0; g < todo.size(); g += kLanes)
        groups.emplace_back(todo.data() + g, std::min(kLanes, todo.size() - g));
    const std::span<std::span<Entries* const>> all(groups);
    const std::size_t batch = std::max<std::size_t>(8, groups.size() / 32);
    for (std::size_t start = 0; start < groups.size(); start += batch) {
        zelk_poly::pool::parallel_for_each(all.subspan(start, std::min(batch, groups.size() - start)),
                                           [&](std::span<Entries* const> group) {
                                               zelk_poly::groebner::f5::reduce_rows_together(group, p, ncols, pivot_of);
                                           });
        zelk_core::interrupt::poll_now();
    }
}

// The exact elimination of a step's matrix: rows[0, first) lead at distinct
// columns and are monic (the reducers and pivot halves); rows[first, end)
// are to be reduced. Afterwards each of those is empty or a monic pivot at a
// column no other row leads at, the same rows at the same columns as
// echelonize_fp_labeled gives: the first row leading at a column is its
// pivot from the start, the others are reduced in order, and a row reduced
// at every column by the pivots so far leads where reducing it at its
// leading columns only would stop. The caller reduces the new pivots' tails.
//
// First the rows are reduced by the reducers at every column: then they
// meet only each other's columns, where reduced only at their leading
// columns, a new pivot's tail would bring the reducers' columns back into
// every row it reduces (cyclic-8: most of the time). Then a block of rows
// at a time is reduced together by the pivots standing at its start, and
// row by row by the new ones of its own block.
template <class Row>
void eliminate_exact(std::vector<Row>& rows, std::size_t first, std::size_t ncols, std::int64_t p) {
    if (first == rows.size()) return;
    std::vector<std::uint32_t> pivot(ncols, kNoRow);
    using Entries = typename Row::Entries;
    auto pivot_of = [&](std::size_t c) -> const Entries* {
        return pivot[c] == kNoRow ? nullptr : &rows[pivot[c]].entries;
    };
    for (std::size_t r = 0; r < first; ++r) pivot[rows[r].entries.front().second] = static_cast<std::uint32_t>(r);
    std::vector<Entries*> todo;
    for (std::size_t r = first; r < rows.size(); ++r) todo.push_back(&rows[r].entries);
    if (first > 0) reduce_together(todo, ncols, p, pivot_of);
    // The rows now vanish at the reducers' columns: only their own pivots count.
    std::fill(pivot.begin(), pivot.end(), kNoRow);
    std::vector<std::size_t> left;
    for (std::size_t r = first; r < rows.size(); ++r) {
        Entries& e = rows[r].entries;
        if (e.empty()) continue;
        if (pivot[e.front().second] != kNoRow) {
            left.push_back(r);
            continue;
        }
        zelk_poly::groebner::f4::make_row_monic(e, p);
        pivot[e.front().second] = static_cast<std::uint32_t>(r);
    }
    const std::size_t block = std::max<std::size_t>(64, left.size() / 16);
    for (std::size_t start = 0; start < left.size(); start += block) {
        const std::size_t stop = std::min(left.size(), start + block);
        todo.clear();
        for (std::size_t k = start; k < stop; ++k) todo.push_back(&rows[left[k]].entries);
        reduce_together(todo, ncols, p, pivot_of);
        for (std::size_t k = start; k < stop; ++k) {
            zelk_core::interrupt::poll();
            Entries& e = rows[left[k]].entries;
            zelk_poly::groebner::f5::reduce_row_dense(e, p, ncols, pivot_of, true);
            if (e.empty()) continue;
            zelk_poly::groebner::f4::make_row_monic(e, p);
            pivot[e.front().second] = static_cast<std::uint32_t>(left[k]);
        }
    }
}

// The echelon form of a step's matrix: rows[0, first) lead at distinct
// columns and are monic (the pivots); rows[first, end) are to be reduced.
// What the step keeps of the result, the rows leading outside the pivots'
// columns brought to reduced form, depends only on the space all rows span,
// so when there are many rows to reduce and few of them are expected to
// survive, random combinations of them may stand in for them: each is a
// uniform element of their span modulo the pivots, and it reduces to zero
// with probability at most 1/p while the rows found so far span less.
// Combinations are reduced in doubling batches until `zeros` of them have
// reduced to zero (the span is then complete but with probability below
// p^-zeros per event); when that takes about as many rows as there are,
// the rows themselves are reduced. Returns whether the combinations stood in
// (the caller then has a basis to certify); in_place tells whether each row
// to reduce was reduced where it stood (by eliminate_exact).
template <class Row>
bool echelonize_step(std::vector<Row>& rows, std::size_t first, std::size_t ncols, std::int64_t p, bool exact,
                     bool& in_place) {
    using C = typename Row::Entries::value_type::first_type;
    using Acc = typename FpArith<C>::Acc;
    const FpArith<C> arith(static_cast<std::uint64_t>(p));
    const std::size_t m = rows.size() - first;
    constexpr std::size_t kMinRows = 48;
    const auto up = static_cast<std::uint64_t>(p);
    in_place = exact || m < kMinRows;
    if (in_place) {
        eliminate_exact(rows, first, ncols, p);
        return false;
    }
    // Zero results wanted: p^zeros >= 2^32.
    std::size_t zeros = 1;
    for (double q = static_cast<double>(p); q < 4294967296.0; q *= static_cast<double>(p)) ++zeros;
    std::vector<Row> pending(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(first)),
                             std::make_move_iterator(rows.end()));
    rows.resize(first);
    SplitMix rng{0x5eed ^ (ncols << 20) ^ m};
    std::vector<Acc> acc(ncols, 0);
    std::vector<std::uint32_t> touched;
    const Acc p2 = arith.p2;
    std::size_t made = 0, found_zero = 0;
    for (std::size_t batch = zeros + 4;; batch *= 2) {
        if (made + batch >= m / 2) {
            for (Row& r : pending) rows.push_back(std::move(r));
            zelk_poly::groebner::f5::echelonize_fp_labeled(rows, ncols, up);
            return false;
        }
        const std::size_t start = rows.size();
        for (std::size_t b = 0; b < batch; ++b, ++made) {
            zelk_core::interrupt::poll();
            touched.clear();
            for (const Row& r : pending) {
                const std::uint64_t c = rng.next() % up;
                if (c == 0) continue;
                for (const auto& [a, k] : r.entries) {
                    if (acc[k] == 0) touched.push_back(k);
                    Acc x = arith.add_product(acc[k], c, static_cast<std::uint64_t>(a));
                    // A sum that is a multiple of p stays marked with p2.
                    acc[k] = x == 0 ? p2 : x;
                }
            }
            std::sort(touched.begin(), touched.end());
            typename Row::Entries e;
            for (std::uint32_t k : touched) {
                const std::uint64_t v = arith.reduce(acc[k]);
                acc[k] = 0;
                if (v != 0) e.emplace_back(static_cast<C>(v), k);
            }
            rows.push_back(Row{Rank{1}, std::move(e)});
        }
        zelk_poly::groebner::f5::echelonize_fp_labeled(rows, ncols, up);
        for (std::size_t r = start; r < rows.size(); ++r) found_zero += rows[r].entries.empty();
        if (found_zero >= zeros) return true;
    }
}

// The matrix a step of a run following a trace built (the halves the
// trace keeps and their reducers), laid out as ReduceLayout keeps one:
// columns in order, per row in matrix order its element, rank and the
// columns of its entries, and per column whether a half or a reducer leads
// there. No rows: the step built no matrix. A run whose elements have the
// monomials of the run that laid it out (checked as each joins the basis)
// copies their coefficients in.
template <class Mono>
struct StepLayout {
    std::vector<Mono> columns;
    std::vector<std::uint32_t> sources, entry_columns;
    std::vector<std::uint8_t> ranks;
    std::vector<char> led;
    bool ready = false;
};

// Lays out a step's ordered matrix: sources and ranks in the order the rows
// were added (order_matrix's stable sort put rank 0 first); led holds the
// monomials a half or reducer leads at, entries the rows' entries in all.
template <class Ops, class Mono, class E, class Row, class Led>
void note_step_layout(StepLayout<Mono>& l, const std::vector<E>& basis,
                      const std::vector<std::pair<std::size_t, Mono>>& sources, const std::vector<std::uint8_t>& ranks,
                      const std::vector<Row>& rows, std::uint64_t entries, const std::vector<Mono>& columns,
                      const Led& led) {
    l = StepLayout<Mono>{};
    if (sources.size() != rows.size()) return;
    if (entries > kMaxLayoutEntries) return;
    l.columns = columns;
    l.led.resize(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) l.led[c] = led.contains(columns[c]);
    for (std::uint8_t rank : {std::uint8_t{0}, std::uint8_t{1}}) {
        for (std::size_t k = 0; k < sources.size(); ++k) {
            if (ranks[k] != rank) continue;
            const Row& row = rows[l.sources.size()];
            if (row.sig.pair != rank ||
                !note_entries<Ops>(row, basis[sources[k].first].terms, sources[k].second, columns, l.entry_columns))
                return;
            l.sources.push_back(static_cast<std::uint32_t>(sources[k].first));
            l.ranks.push_back(rank);
        }
    }
    l.ready = true;
}

// The F4 matrix step for the selected pairs: the new elements, monic, with
// leading monomials no basis element's divides. Each distinct half u * g of
// the pairs makes one row; of the halves leading at one monomial the one
// with the fewest terms is the pivot there and the others are reduced, so
// preprocessing adds reducers only for the monomials no half leads at.
//
// With a plan (the trace of this step modulo another prime), only the
// halves to reduce that gave a new element there get a row: the matrix then
// spans a subspace of the full one that, when this prime agrees, still
// holds every new element, and since those come out zero at every pivot
// column but their own, they are the same polynomials. A step with no such
// half builds no matrix. With note, the step writes its own trace there.
template <class Ops>
std::vector<Elem<MonoOf<Ops>>> f4_step(F4Monos<Ops>& mono, std::span<const CriticalPair> selected,
                                       const std::vector<Elem<MonoOf<Ops>>>& basis, const DivisorIndex& index,
                                       std::int64_t p, bool exact, bool& guessed, const F4Trace::Step* plan = nullptr,
                                       F4Trace::Step* note = nullptr, const StepLayout<MonoOf<Ops>>* follow = nullptr,
                                       StepLayout<MonoOf<Ops>>* layout = nullptr) {
    using Mono = MonoOf<Ops>;
    using Monos = F4Monos<Ops>;
    using Row = RowOf<Ops>;
    using Half = std::pair<std::size_t, Mono>;
    // The columns and where some half or reducer leads (then it is no new
    // element): the layout's, or built here.
    std::vector<Mono> built_columns;
    boost::unordered_flat_set<Mono, typename Ops::Hash> led;
    std::vector<Row> rows;
    if (follow != nullptr) {
        if (follow->sources.empty()) return {};
        mono.entries = follow->entry_columns.size();
        mono.memory->require(mono.memory->matrix_bytes(mono.entries, follow->sources.size(), follow->columns.size()));
        fill_laid_rows<Ops>(
            rows, follow->sources, follow->entry_columns, [&](std::uint32_t s) -> const auto& { return basis[s]; },
            [&](std::size_t r) { return follow->ranks[r]; });
    } else {
        std::vector<Mono>& columns = built_columns;
        // The distinct halves in pair order.
        std::vector<Half> halves;
        {
            boost::unordered_flat_set<std::pair<std::size_t, Mono>, HalfHash<typename Ops::Hash>> seen;
            for (const CriticalPair& pair : selected) {
                const Mono lcm = Ops::from_exponents(pair.lcm);
                for (std::size_t h : {pair.i, pair.j}) {
                    Half half{h, Ops::quotient(lcm, basis.at(h).terms.front().first)};
                    if (seen.insert(half).second) halves.push_back(std::move(half));
                }
            }
        }
        typename Monos::Map column_map;
        std::vector<Mono> pending;
        // The pivot half of each leading monomial: the fewest terms, then the first.
        std::vector<Mono> half_lead;
        half_lead.reserve(halves.size());
        boost::unordered_flat_map<Mono, std::size_t, typename Ops::Hash> pivot_half;
        for (std::size_t k = 0; k < halves.size(); ++k) {
            const auto& terms = basis[halves[k].first].terms;
            half_lead.push_back(Ops::mul(terms.front().first, halves[k].second));
            auto [it, fresh] = pivot_half.try_emplace(half_lead.back(), k);
            if (!fresh && terms.size() < basis[halves[it->second].first].terms.size()) it->second = k;
        }
        // The halves to reduce, in order: after order_matrix's stable sort their
        // rows stand in this order from `first` on.
        std::vector<char> reduce(halves.size(), 0);
        std::size_t n_reduce = 0;
        for (std::size_t k = 0; k < halves.size(); ++k) {
            reduce[k] = pivot_half.at(half_lead[k]) != k;
            n_reduce += reduce[k];
        }
        if (plan != nullptr && !plan->all) {
            if (plan->keep.size() != n_reduce) throw TraceDeparted();
            if (std::none_of(plan->keep.begin(), plan->keep.end(), [](char c) { return c != 0; })) {
                if (layout != nullptr) {
                    *layout = StepLayout<Mono>{};
                    layout->ready = true;
                }
                return {};
            }
        }
        // Each row's element and multiplier in the order added, when laying out.
        std::vector<Half> sources;
        for (std::size_t k = 0, t = 0; k < halves.size(); ++k) {
            if (reduce[k] && plan != nullptr && !plan->all && !plan->keep[t++]) continue;
            Monos::add_row(basis[halves[k].first].terms, halves[k].second, Rank{}, rows, column_map, columns, pending);
            mono.count_row(rows, columns.size());
            rows.back().sig = Rank{static_cast<std::uint8_t>(reduce[k])};
            led.insert(half_lead[k]);
            if (layout != nullptr) sources.push_back(halves[k]);
        }
        preprocess(mono, index, basis, led, rows, column_map, columns, pending, layout != nullptr ? &sources : nullptr);
        std::vector<std::uint8_t> ranks;
        if (layout != nullptr)
            for (const Row& r : rows) ranks.push_back(r.sig.pair);
        zelk_poly::groebner::f5::order_matrix(columns, rows,
                                              [&](const Mono& a, const Mono& b) { return mono.greater(a, b); });
        if (layout != nullptr) note_step_layout<Ops>(*layout, basis, sources, ranks, rows, mono.entries, columns, led);
    }
    const std::vector<Mono>& columns = follow != nullptr ? follow->columns : built_columns;
    const std::size_t first = static_cast<std::size_t>(
        std::partition_point(rows.begin(), rows.end(), [](const Row& r) { return r.sig.pair == 0; }) - rows.begin());
    // The rows to reduce (or as many combinations) may fill every column.
    mono.memory->require(mono.memory->matrix_bytes(mono.entries, rows.size(), columns.size()) +
                         (rows.size() - first) * columns.size() * mono.memory->entry_bytes);
    bool in_place = false;
    guessed = echelonize_step(rows, first, columns.size(), p, exact, in_place) || guessed;
    if (note != nullptr) {
        note->all = !in_place;
        note->keep.clear();
        if (in_place) {
            for (std::size_t r = first; r < rows.size(); ++r) note->keep.push_back(!rows[r].entries.empty());
        }
    }
    // The new rows come out top-reduced only; reducing their tails by every
    // pivot of the matrix (new ones last, from the smallest leading
    // monomial up) makes the new elements reduced against the basis as far
    // as the matrix sees it. Their multiples then bring few monomials that
    // need reducers into later matrices: katsura-8's last matrix shrinks
    // from 32413 to 7102 rows (bench/groebner/groebner_fp.py, row katsura8).
    std::vector<std::uint32_t> pivot(columns.size(), kNoRow), fresh;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].entries.empty()) continue;
        const std::uint32_t lead = rows[r].entries.front().second;
        pivot[lead] = static_cast<std::uint32_t>(r);
        const bool led_here = follow != nullptr ? follow->led[lead] != 0 : led.contains(columns[lead]);
        if (!led_here) fresh.push_back(static_cast<std::uint32_t>(r));
    }
    reduce_tails_upward(rows, fresh, p, columns.size(), [&](std::size_t c) -> const typename Row::Entries* {
        return pivot[c] == kNoRow ? nullptr : &rows[pivot[c]].entries;
    });
    const std::uint64_t n_vars = basis.front().n_vars;
    std::vector<Elem<Mono>> out;
    std::sort(fresh.begin(), fresh.end());
    for (std::uint32_t r : fresh) {
        const Row& row = rows[r];
        typename Monos::Terms terms;
        terms.reserve(row.entries.size());
        for (const auto& [c, col] : row.entries) terms.emplace_back(columns[col], static_cast<std::int64_t>(c));
        out.push_back(Monos::make(Rank{}, std::move(terms), n_vars));
    }
    return out;
}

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
    using Column = std::vector<std::pair<std::uint32_t, std::int64_t>>;
    using Arith = FpArith<typename Ops::Coeff>;
    using Acc = typename Arith::Acc;
    using Word = typename Arith::Word;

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
    ReduceLayout<Mono>* note = nullptr;

    const Column& column(std::size_t v, std::uint32_t i) const { return columns[mult[v][i]]; }

    // out := x_v times x, the columns of x_v filled; all of x is read before
    // out is written, so x and out may be one vector.
    void times(std::size_t v, const std::vector<Word>& x, std::vector<Acc>& acc, std::vector<Word>& out) const {
        const Arith arith(static_cast<std::uint64_t>(p));
        std::fill(acc.begin(), acc.end(), Acc{0});
        for (std::uint32_t i = 0; i < basis.size(); ++i) {
            if (x[i] == 0) continue;
            for (const auto& [j, c] : column(v, i)) acc[j] = arith.add_product(acc[j], x[i], static_cast<std::uint64_t>(c));
        }
        for (std::size_t t = 0; t < basis.size(); ++t) out[t] = static_cast<Word>(arith.reduce(acc[t]));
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
                columns.push_back(Column{{it->second, 1}});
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
        auto rows = reduce_fully<Ops>(g, targets, p, o, memory, {}, follow, note);
        for (std::size_t t = 0; t < rows.size(); ++t) {
            Column& col = columns[border.at(target_mono[t])];
            for (std::size_t j = 1; j < rows[t].size(); ++j) {
                auto it = number.find(rows[t][j].first);
                ZELK_ASSERT(it != number.end(), "normal form with a non-normal monomial");
                col.emplace_back(it->second, reduce_fp(-rows[t][j].second, p));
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
                for (const auto& [k, c] : column(j, i)) acc[k] = arith.add_product(acc[k], up - a, static_cast<std::uint64_t>(c));
            }
            Column col;
            for (std::uint32_t k = 0; k < basis.size(); ++k) {
                if (const std::uint64_t c = arith.reduce(acc[k]); c != 0) col.emplace_back(k, static_cast<std::int64_t>(c));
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

    // Whether 1, x_v, x_v^2, ... span the quotient (the map of x_v is
    // cyclic); the columns of x_v are filled already.
    bool cyclic(std::size_t v) {
        const std::size_t dim = basis.size();
        const Arith arith(static_cast<std::uint64_t>(p));
        // echelon[j]: monic at pivot_col[j], zero at every earlier pivot column.
        std::vector<std::vector<Word>> echelon;
        std::vector<std::uint32_t> pivot_col;
        std::vector<Word> power(dim, 0);
        std::vector<Acc> w(dim);
        power[0] = 1;  // basis[0] is the monomial 1
        for (std::size_t k = 0; k < dim; ++k) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(dim / 64 + 1));
            w.assign(power.begin(), power.end());
            const std::size_t piv = reduce_by_echelon<typename Ops::Coeff>(w, echelon, pivot_col, arith, nullptr);
            if (piv == dim) return false;
            const std::uint64_t inv = static_cast<std::uint64_t>(mod_inv(static_cast<std::int64_t>(w[piv]), p));
            std::vector<Word> row(dim);
            for (std::size_t t = 0; t < dim; ++t) row[t] = static_cast<Word>(arith.mul(static_cast<std::uint64_t>(w[t]), inv));
            echelon.push_back(std::move(row));
            pivot_col.push_back(static_cast<std::uint32_t>(piv));
            times(v, power, w, power);  // the next power
        }
        return true;
    }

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
        std::uint64_t p_inv = up, quotient_max = 0;
        if constexpr (sizeof(Acc) == 8) {
            for (int k = 0; k < 5; ++k) p_inv *= 2 - up * p_inv;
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
        std::vector<Acc> d(dim, 0);
        auto add = [&](std::size_t v, std::uint32_t k, std::uint64_t c) {
            for (const auto& [j, x] : column(v, k)) {
                Acc s = arith.add_product(d[j], c, static_cast<std::uint64_t>(x));
                d[j] = s;
            }
        };
        for (std::size_t a = 0; a < free.size(); ++a) {
            for (std::size_t b = a + 1; b < free.size(); ++b) {
                if (with_last_only && b != free.size() - 1) continue;
                const std::size_t v = free[a], w = free[b];
                for (std::uint32_t i = 0; i < dim; ++i) {
                    const Column& cv = column(v, i);
                    const Column& cw = column(w, i);
                    if (number.contains(Ops::times_var(basis[i], v)) && number.contains(Ops::times_var(basis[i], w)))
                        continue;
                    zelk_core::interrupt::poll(static_cast<std::uint32_t>(cv.size() + cw.size()));
                    // x times (y b_i), negated unless sign is 1: when y b_i is
                    // a basis monomial, x times it is one column.
                    auto times = [&](std::size_t x, std::size_t y, const Column& c, std::uint64_t sign) {
                        if (const auto it = number.find(Ops::times_var(basis[i], y)); it != number.end()) {
                            add(x, it->second, sign);
                        } else {
                            for (const auto& [k, val] : c)
                                add(x, k, sign == 1 ? static_cast<std::uint64_t>(val) : up - static_cast<std::uint64_t>(val));
                        }
                    };
                    times(v, w, cw, 1);
                    times(w, v, cv, up - 1);
                    bool equal = true;
                    for (auto& x : d) {
                        equal = equal && multiple_of_p(x);
                        x = 0;
                    }
                    if (!equal) return false;
                }
            }
        }
        return true;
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

// The reduced basis from F4's elements: of those no later one made
// redundant, the ones whose leading monomial no other one divides, tails
// fully reduced, ascending by leading monomial.
template <class Ops>
std::vector<Elem<MonoOf<Ops>>> reduce_basis(const std::vector<Elem<MonoOf<Ops>>>& basis,
                                            const std::vector<char>& redundant, std::int64_t p, MonoOrder o,
                                            const Memory& memory, const ReduceLayout<MonoOf<Ops>>* follow = nullptr,
                                            ReduceLayout<MonoOf<Ops>>* note = nullptr) {
    using E = Elem<MonoOf<Ops>>;
    std::vector<E> minimal;
    for (std::size_t i = 0; i < basis.size(); ++i) {
        if (redundant[i]) continue;
        bool keep = true;
        for (std::size_t j = 0; j < basis.size() && keep; ++j)
            keep = j == i || redundant[j] || !zelk_poly::sparse::monomial_divides(basis[j].lm, basis[i].lm);
        if (keep) minimal.push_back(basis[i]);
    }
    std::sort(minimal.begin(), minimal.end(), [&](const E& a, const E& b) {
        return Ops::greater(b.terms.front().first, a.terms.front().first, o);
    });
    std::vector<std::pair<std::size_t, MonoOf<Ops>>> targets;
    for (std::size_t k = 0; k < minimal.size(); ++k) targets.emplace_back(k, Ops::one(minimal[k].n_vars));
    auto reduced = reduce_fully<Ops>(minimal, targets, p, o, memory, {}, follow, note);
    for (std::size_t k = 0; k < minimal.size(); ++k) minimal[k].terms = std::move(reduced[k]);
    return minimal;
}

// Whether every input reduces to zero by the reduced basis g, so that g
// generates the whole ideal (g's own elements lie in it).
template <class Ops>
bool generates(const std::vector<Elem<MonoOf<Ops>>>& g, const std::vector<Elem<MonoOf<Ops>>>& inputs,
               std::int64_t p, MonoOrder o, const Memory& memory, const ReduceLayout<MonoOf<Ops>>* follow = nullptr,
               ReduceLayout<MonoOf<Ops>>* note = nullptr) {
    std::vector<const Elem<MonoOf<Ops>>*> extra;
    for (const auto& e : inputs) extra.push_back(&e);
    const auto rows = reduce_fully<Ops>(g, {}, p, o, memory, extra, follow, note);
    return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.empty(); });
}

// The layouts a trace hands on to the runs following it: the monomials of
// each element as it joined the basis, the matrix of each step, and the
// certificate's matrices (the reduced basis, the inputs reduced by it, the
// normal forms of x_v times the staircase).
template <class Mono>
struct CertLayouts {
    std::vector<std::uint32_t> elem_ends;
    std::vector<Mono> elem_monos;
    std::vector<StepLayout<Mono>> steps;
    ReduceLayout<Mono> basis, inputs, border;
};

// A reduced basis certified by its multiplication maps, with the quotient
// whose columns the test filled (every x_v times every staircase monomial,
// but for variables an element leads when the test samples): FGLM goes on
// with them instead of reducing them again.
template <class Ops>
struct Certified {
    Memory memory;
    std::vector<Elem<MonoOf<Ops>>> g;
    std::optional<Quotient<Ops>> q;

    Certified(const Memory& m, std::vector<Elem<MonoOf<Ops>>> basis) : memory(m), g(std::move(basis)) {}
    // Whether g passes: zero-dimensional within max_dim, the inputs reduce
    // to zero by it, the maps commute; its matrices follow the layouts of
    // follow where they fit and are recorded in note.
    // With sampled, the maps commute on random vectors (Quotient::commute_sampled).
    bool passes(const std::vector<Elem<MonoOf<Ops>>>& inputs, std::uint64_t n, std::int64_t p, MonoOrder o,
                std::uint64_t max_dim, const CertLayouts<MonoOf<Ops>>* follow = nullptr,
                CertLayouts<MonoOf<Ops>>* note = nullptr, bool sampled = false) {
        q.emplace(g, n, p, o, max_dim, memory);
        if (!q->ok || !generates<Ops>(g, inputs, p, o, memory, follow != nullptr ? &follow->inputs : nullptr,
                                      note != nullptr ? &note->inputs : nullptr))
            return false;
        q->follow = follow != nullptr ? &follow->border : nullptr;
        q->note = note != nullptr ? &note->border : nullptr;
        const bool commute = sampled ? q->commute_sampled() : q->commute();
        q->follow = nullptr;
        q->note = nullptr;
        return commute;
    }
};

// F4: the reduced basis in order o, ascending by leading monomial.
//
// Zero-dimensional ideals end early: once the leading monomials leave
// finitely many monomials out, the reduced basis g of the elements so far
// is a Groebner basis when the inputs reduce to zero by it and its
// multiplication maps commute (the border prebasis is then a border basis
// of the whole ideal, whose quotient has g's staircase as a basis), and
// then the pairs still waiting, which all reduce to zero (on katsura-7 85%
// of the matrix rows), are dropped. The test runs once a degree brought
// new elements (this one or one since the last test) and the next degree
// holds fewer pairs than this one, when the quotient has shrunk since the
// last test and has at most kMaxCheckDim monomials (its cost grows as the
// cube). While the pairs still grow from degree to degree the basis is
// seldom complete, and a failed test fills every multiplication column in
// vain: cyclic-5 failed at degree 8 (10 pairs, 14 waiting) and passed at
// degree 9; the other systems test where they did (katsura-n: 3-6 pairs
// left after 9-36). Defended by bench/groebner/groebner_multi_modular.py,
// rows cyclic-5 and katsura-4.
//
// The Hilbert-driven run's pairs per matrix at least (see f4_reduced), and
// its memory budget: the elements hold at most 2^24 terms in all (about
// 400 MiB of packed terms; cyclic-7 without its last generator holds
// 1% of it), past which it raises OverflowError rather than grow on.
constexpr std::size_t kHilbertBatch = 16;
constexpr std::size_t kHilbertMaxTerms = std::size_t{1} << 24;

// With the Hilbert series `known` of a homogeneous ideal (the inputs must
// then be homogeneous), a degree whose count of standard monomials the
// leading monomials found so far already meet brings no new leading
// monomial, so its pairs are dropped unreduced, and once the whole series
// is met the basis is complete.
//
// Unless exact, steps may reduce random combinations of their rows
// (echelonize_step); the same test then certifies the result (at the end
// for quotients of up to kMaxCertifyDim monomials, FGLM's own limit), and
// when it cannot (positive dimension, or a step that missed an element)
// the whole computation is redone exactly.
// With `known`, steps are always exact: the Hilbert count then decides.
//
// Without `known`, record (if given) receives the trace of the run (see
// F4Trace), usable when the run ended certified or its basis can be; with
// replay the run follows that trace, tests its basis after the step the
// trace names and throws TraceDeparted when a step or the test goes
// otherwise. A certified basis comes with its quotient in keep, if given.
// With checked (the caller tests the answer again), the runs that do not
// follow a trace test their maps on random vectors too, as replays do.
template <class Ops>
std::vector<Elem<MonoOf<Ops>>> f4_reduced(const std::vector<FpSparse>& polys, std::int64_t p, MonoOrder o,
                                          bool exact = false, const hilbert::HilbertSeries* known = nullptr,
                                          F4Trace* record = nullptr, const F4Trace* replay = nullptr,
                                          std::unique_ptr<Certified<Ops>>* keep = nullptr, bool checked = false) {
    constexpr std::uint64_t kMaxCheckDim = 1200, kMaxCertifyDim = 4096;
    if (known != nullptr) exact = true;
    if (known != nullptr) record = nullptr, replay = nullptr;
    if (record != nullptr) *record = F4Trace{};
    using E = Elem<MonoOf<Ops>>;
    using Layouts = CertLayouts<MonoOf<Ops>>;
    // Following a trace: its layouts when it has some on these monomials,
    // else (none yet) this run lays them out and offers them at its end.
    std::shared_ptr<const Layouts> laid;
    std::shared_ptr<Layouts> noted;
    if (replay != nullptr) {
        const std::any held = replay->layouts.get();
        if (const auto* h = std::any_cast<std::shared_ptr<const Layouts>>(&held)) {
            laid = *h;
        } else if (!held.has_value()) {
            noted = std::make_shared<Layouts>();
        }
    }
    // The steps are laid out while every element joined with the monomials
    // it had in the run that laid them out.
    bool steps_laid = laid != nullptr;
    std::size_t joined = 0, noted_entries = 0;
    auto join = [&](const E& e) {
        if (steps_laid) steps_laid = same_terms(e, laid->elem_ends, laid->elem_monos, joined);
        if (noted) note_terms(e, noted->elem_ends, noted->elem_monos);
        ++joined;
    };
    std::vector<E> generators = prepare<Ops>(polys, p, o);
    if (generators.empty()) return {};
    const std::uint64_t n = generators.front().n_vars;
    const std::vector<E> inputs = generators;
    Memory memory = memory_for<Ops>(n);
    for (const E& g : inputs) memory.basis += g.terms.size() * memory.term_bytes();
    // The quotient size at the last failed test: the next runs once it shrank.
    std::size_t last_dim = std::numeric_limits<std::size_t>::max();
    std::vector<E> basis;
    std::vector<CriticalPair> pairs;
    std::vector<char> redundant;
    DivisorIndex index;
    // While every step up to the test is laid out, the layouts name each
    // step's rows and no pairs are formed (their update is a visible share
    // of replayed images of cyclic-5; bench/groebner/groebner_multi_modular.py,
    // row cyclic-5); an element that leaves the
    // layouts then is a departure.
    bool pairless = false;
    auto add = [&](E e) {
        memory.basis += e.terms.size() * memory.term_bytes();
        // Every proper divisor removes a new pair (criterion M in full), but
        // not under a Hilbert series: its batches of smallest lcms then meet
        // the count later (bench/groebner/groebner_fp.py, row cyc7-6).
        if (pairless) {
            basis.push_back(std::move(e));
        } else {
            add_with_pairs(basis, pairs, std::move(e), [&](std::size_t i) { return !redundant[i]; }, known == nullptr);
        }
        const ExponentVector& lm = basis.back().lm;
        for (std::size_t i = 0; i + 1 < basis.size(); ++i) {
            if (!redundant[i] && zelk_poly::sparse::monomial_divides(lm, basis[i].lm)) redundant[i] = 1;
        }
        redundant.push_back(0);
        index.push(lm, basis.size() - 1);
    };
    // Whether a step let random combinations stand in for its rows.
    bool guessed = false;
    // Bit v: some element's leading monomial is a power of x_v.
    std::vector<char> pure(n, 0);
    auto note_pure = [&](const ExponentVector& lm) {
        std::size_t nonzero = 0, at = 0;
        for (std::size_t v = 0; v < n; ++v)
            if (lm[v] != 0) ++nonzero, at = v;
        if (nonzero == 1) pure[at] = 1;
    };
    for (const E& g : generators) join(g);
    if (steps_laid && laid->steps.size() > replay->certify_after) {
        pairless = true;
        for (std::size_t k = 0; k <= replay->certify_after; ++k) pairless = pairless && laid->steps[k].ready;
    }
    for (E& g : generators) {
        note_pure(g.lm);
        add(std::move(g));
    }
    // The degree in progress and how many new leading monomials it still owes.
    std::uint64_t owed_degree = std::numeric_limits<std::uint64_t>::max(), owed = 0;
    // Batches of a degree in a row that brought nothing new.
    std::size_t barren = 0;
    // Terms held by the elements, against kHilbertMaxTerms.
    std::size_t held = 0;
    if (known != nullptr)
        for (const E& e : basis) held += e.terms.size();
    auto all_pure = [&] { return std::all_of(pure.begin(), pure.end(), [](char c) { return c != 0; }); };
    // The certified basis, its quotient handed on when asked for.
    auto certified = [&](std::unique_ptr<Certified<Ops>> c) {
        f4_ran.guessed = f4_ran.guessed || guessed;
        std::vector<E> out = keep != nullptr ? c->g : std::move(c->g);
        if (keep != nullptr) *keep = std::move(c);
        return out;
    };
    // Whether a degree since the last test brought new elements; whether
    // the next degree holds at least `now` pairs (see above).
    bool grew_since = false;
    auto still_growing = [&](std::size_t now) {
        std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
        std::size_t count = 0;
        for (const CriticalPair& pr : pairs) {
            if (pr.degree < lowest) lowest = pr.degree, count = 0;
            count += pr.degree == lowest;
        }
        return count >= now;
    };
    // Under a Hilbert series, without criterion M, the pairs waiting count
    // too: tens of thousands on a Lex basis past the budget.
    std::uint64_t pair_bytes = 0;
    for (std::size_t step = 0; !pairs.empty() || pairless; ++step) {
        zelk_core::interrupt::poll_now();
        if (known != nullptr) {
            memory.basis -= pair_bytes;
            pair_bytes = pairs.size() * (sizeof(CriticalPair) + n * sizeof(std::uint64_t));
            memory.basis += pair_bytes;
            memory.require(0);
        }
        std::vector<CriticalPair> selected = take_lowest_degree(pairs);
        if (known != nullptr) {
            const std::uint64_t d = selected.front().degree;
            if (d != owed_degree) {
                std::vector<ExponentVector> lms;
                for (std::size_t k = 0; k < basis.size(); ++k)
                    if (!redundant[k]) lms.push_back(basis[k].lm);
                const hilbert::HilbertSeries now = hilbert::hilbert_series(lms, n);
                if (now == *known) break;
                const hilbert::Integer gap = hilbert::hilbert_function(now, d) - hilbert::hilbert_function(*known, d);
                ZELK_ASSERT(!gap.is_negative(), "Hilbert function below the ideal's");
                owed = gap.to_u64().value_or(~std::uint64_t{0});
                owed_degree = d;
                barren = 0;
            }
            if (owed == 0) continue;
            // A degree owes few new leading monomials beside its pairs (cyclic-7
            // without its last generator: 1-2 against 120-220 pairs from degree
            // 30 on), so its pairs go a batch at a time, smallest lcm first, and
            // the rest fall once the count is met; whole degrees do not finish
            // there. Batches of 4-64 pairs measure alike, 256 far slower
            // (bench/groebner/groebner_fp.py, row cyc7-6). A batch that brings
            // nothing doubles the next of its degree: five dense quadrics in seven variables
            // owe 20-35 monomials a degree that only the last of 40-160
            // batches bring.
            // Capped before the shift: a wrapped batch of 0 would select nothing, forever.
            const std::size_t shift = std::min<std::size_t>(barren, 20);
            const std::size_t batch =
                    std::min(std::max<std::size_t>(kHilbertBatch, owed), std::numeric_limits<std::size_t>::max() >> shift)
                    << shift;
            if (selected.size() > batch) {
                std::stable_sort(selected.begin(), selected.end(), [&](const CriticalPair& a, const CriticalPair& b) {
                    return packed::greater(b.lcm, a.lcm, o);
                });
                for (std::size_t k = batch; k < selected.size(); ++k) pairs.push_back(std::move(selected[k]));
                selected.resize(batch);
            }
        }
        const F4Trace::Step* plan = nullptr;
        if (replay != nullptr) {
            if (step >= replay->steps.size()) throw TraceDeparted();
            plan = &replay->steps[step];
        }
        F4Trace::Step* note = nullptr;
        if (record != nullptr) note = &record->steps.emplace_back();
        F4Monos<Ops> mono{o, &redundant, &memory, {}};
        const StepLayout<MonoOf<Ops>>* follow =
            steps_laid && step < laid->steps.size() && laid->steps[step].ready ? &laid->steps[step] : nullptr;
        f4_ran.laid_steps += follow != nullptr;
        StepLayout<MonoOf<Ops>>* lay_out = nullptr;
        if (noted) {
            lay_out = &noted->steps.emplace_back();
            if (noted_entries > 4 * kMaxLayoutEntries) lay_out = nullptr;
        }
        auto fresh = f4_step(mono, std::span<const CriticalPair>(selected), basis, index, p, exact, guessed, plan, note,
                             follow, lay_out);
        if (lay_out != nullptr) noted_entries += lay_out->entry_columns.size() + lay_out->columns.size();
        const bool grew = !fresh.empty();
        if (plan != nullptr) {
            if (fresh.size() != plan->leads.size()) throw TraceDeparted();
            for (std::size_t k = 0; k < fresh.size(); ++k)
                if (fresh[k].lm != plan->leads[k]) throw TraceDeparted();
        }
        if (note != nullptr)
            for (const E& e : fresh) note->leads.push_back(e.lm);
        if (known != nullptr) {
            // Each new element brings a new leading monomial of degree d.
            ZELK_ASSERT(fresh.size() <= owed, "more leading monomials than the Hilbert function allows");
            owed -= fresh.size();
            barren = fresh.empty() ? barren + 1 : 0;
            for (const E& e : fresh) held += e.terms.size();
            if (held > kHilbertMaxTerms)
                throw zelk_core::OverflowError("Groebner basis past the budget of " +
                                               std::to_string(kHilbertMaxTerms) + " terms");
        }
        for (const E& e : fresh) join(e);
        if (pairless && !steps_laid) throw TraceDeparted();
        for (E& e : fresh) {
            note_pure(e.lm);
            add(std::move(e));
        }
        if (replay != nullptr) {
            // Only the test the trace passed: it certifies whatever rows were left out.
            if (step != replay->certify_after) continue;
            auto c = std::make_unique<Certified<Ops>>(
                memory, reduce_basis<Ops>(basis, redundant, p, o, memory, laid ? &laid->basis : nullptr,
                                          noted ? &noted->basis : nullptr));
            if (!c->passes(inputs, n, p, o, kMaxCertifyDim, laid.get(), noted.get(), true)) throw TraceDeparted();
            f4_ran.followed = true;
            if (noted) replay->layouts.offer(std::shared_ptr<const Layouts>(noted));
            return certified(std::move(c));
        }
        grew_since = grew_since || grew;
        if (grew_since && !pairs.empty() && all_pure() && !still_growing(selected.size())) {
            grew_since = false;
            auto c = std::make_unique<Certified<Ops>>(memory, reduce_basis<Ops>(basis, redundant, p, o, memory));
            Quotient<Ops>& q = c->q.emplace(c->g, n, p, o, kMaxCheckDim, c->memory);
            if (q.ok && q.basis.size() < last_dim) {
                last_dim = q.basis.size();
                if (generates<Ops>(c->g, inputs, p, o, memory) && (checked ? q.commute_sampled() : q.commute())) {
                    if (record != nullptr) record->certify_after = step;
                    return certified(std::move(c));
                }
            }
        }
    }
    if (replay != nullptr) throw TraceDeparted();
    auto reduced = reduce_basis<Ops>(basis, redundant, p, o, memory);
    f4_ran.guessed = f4_ran.guessed || guessed;
    if (!guessed) {
        // A trace is worth keeping when a run following it can certify its
        // basis: a finite staircase within the test's limit.
        if (record != nullptr && !record->steps.empty() && all_pure() &&
            Quotient<Ops>(reduced, n, p, o, kMaxCertifyDim, memory).ok)
            record->certify_after = record->steps.size() - 1;
        return reduced;
    }
    // A step reduced random combinations: the basis stands only once
    // certified as above, else the exact computation decides.
    if (all_pure()) {
        auto c = std::make_unique<Certified<Ops>>(memory, std::move(reduced));
        if (c->passes(inputs, n, p, o, kMaxCertifyDim, nullptr, nullptr, checked)) {
            if (record != nullptr) record->certify_after = record->steps.size() - 1;
            return certified(std::move(c));
        }
    }
    f4_ran.reran = true;
    return f4_reduced<Ops>(polys, p, o, true, nullptr, record, nullptr, keep, checked);
}

template <class Ops>
std::vector<FpPoly> to_fppoly(const std::vector<Elem<MonoOf<Ops>>>& basis) {
    std::vector<FpPoly> out;
    for (const auto& e : basis) {
        FpPoly f;
        f.n_vars = e.n_vars;
        for (const auto& [m, c] : e.terms) f.terms.emplace_back(Ops::to_exponents(m, e.n_vars), c);
        out.push_back(std::move(f));
    }
    return out;
}

// f.template operator()<Ops>() on the first monomials that fit polys:
// 16-bit fields, 8-bit fields, exponent vectors; row coefficients stored
// as C. A product that leaves a packed layout moves the whole computation
// on to exponent vectors.
template <class C, class F>
auto with_monomials(const std::vector<FpSparse>& polys, F&& f) {
    try {
        if (WideOps::fits(polys)) return f.template operator()<WithCoeff<WideOps, C>>();
        if (NarrowOps::fits(polys)) return f.template operator()<WithCoeff<NarrowOps, C>>();
    } catch (const PackedOverflow&) {
    }
    return f.template operator()<WithCoeff<VectorOps, C>>();
}

// f.template operator()<C>() with the row storage for primes p: 32 bits
// below 2^31, 64 bits below 2^62.
template <class F>
auto with_coeff(std::int64_t p, F&& f) {
    ZELK_ASSERT(p > 1 && p < (std::int64_t{1} << 62), "F4 modulo p needs a prime below 2^62");
    if (p < (std::int64_t{1} << 31)) return f.template operator()<std::int32_t>();
    return f.template operator()<std::uint64_t>();
}

// FGLM on the engine's monomials from the reduced grevlex basis g, on the
// quotient `ready` of g when given (as the certificate left it).
template <class Ops>
std::optional<std::vector<FpSparse>> fglm(const std::vector<Elem<MonoOf<Ops>>>& g, std::uint64_t n,
                                          const FiniteField& field, std::uint64_t max_dim,
                                          Quotient<Ops>* ready = nullptr) {
    using Mono = MonoOf<Ops>;
    using C = typename Ops::Coeff;
    using Acc = typename FpArith<C>::Acc;
    using Word = typename FpArith<C>::Word;
    const std::int64_t p = static_cast<std::int64_t>(field.prime_u64());
    const FpArith<C> arith(static_cast<std::uint64_t>(p));
    const std::uint64_t up = arith.p;
    for (std::size_t k = 0; k < g.size(); ++k) {
        if (g[k].lm == ExponentVector(n, 0)) {
            FpSparse one(field, n);
            one.append_monomial(field.element_i64(1), ExponentVector(n, 0));
            return std::vector<FpSparse>{one};
        }
    }
    Memory memory = memory_for<Ops>(n);
    for (const auto& e : g) memory.basis += e.terms.size() * memory.term_bytes();
    std::optional<Quotient<Ops>> own;
    Quotient<Ops>& q = ready != nullptr && ready->ok && ready->basis.size() < max_dim
                           ? *ready
                           : own.emplace(g, n, p, MonoOrder::Grevlex, max_dim, memory);
    if (!q.ok) return std::nullopt;
    const std::vector<Mono>& basis = q.basis;
    const auto& number = q.number;
    // The staircase's vectors, their echelon form and its transform.
    memory.require(3 * basis.size() * basis.size() * sizeof(Word));
    std::vector<std::pair<std::size_t, std::uint32_t>> fill_list;
    auto fill = [&](std::size_t v, const std::vector<std::uint32_t>& wanted) {
        fill_list.clear();
        for (std::uint32_t i : wanted) fill_list.emplace_back(v, i);
        q.fill(fill_list);
    };
    const std::size_t dim = basis.size();
    // x_v times the vector a (coordinates on basis). The scratch vectors
    // here and in consider live for the whole run, not one step.
    std::vector<Acc> acc(dim);
    std::vector<std::uint32_t> wanted;
    auto times = [&](std::size_t v, const std::vector<Word>& a) {
        wanted.clear();
        for (std::uint32_t i = 0; i < dim; ++i)
            if (a[i] != 0) wanted.push_back(i);
        fill(v, wanted);
        std::vector<Word> out(dim);
        q.times(v, a, acc, out);
        return out;
    };

    auto lex_less = [](const Mono& a, const Mono& b) { return Ops::greater(b, a, MonoOrder::Lex); };
    // The Lex normal monomials (staircase) with their vectors, and the
    // echelon form of those vectors: echelon[j] is monic at pivot_col[j],
    // zero at every earlier pivot, and equals the combination transform[j]
    // of the staircase vectors.
    std::vector<Mono> stair;
    std::vector<std::vector<Word>> stair_vec, echelon, transform;
    std::vector<std::uint32_t> pivot_col;
    std::vector<Mono> leads;
    std::vector<FpSparse> out;
    std::map<Mono, std::pair<std::size_t, std::size_t>, decltype(lex_less)> candidates(lex_less);
    std::vector<Word> v0(dim, 0);
    v0[number.at(Ops::one(n))] = 1;
    std::vector<Acc> w, comb;
    std::vector<Word> lambda;
    auto consider = [&](const Mono& m, std::vector<Word> vec) {
        // Reduce by the echelon rows in order; lambda[j] records the multiples.
        w.assign(vec.begin(), vec.end());
        const std::size_t piv = reduce_by_echelon<C>(w, echelon, pivot_col, arith, &lambda);
        // The combination of staircase vectors that was subtracted.
        comb.assign(stair.size(), 0);
        for (std::size_t j = 0; j < echelon.size(); ++j) {
            if (lambda[j] == 0) continue;
            const std::uint64_t a = lambda[j];
            const Word* t = transform[j].data();
            for (std::size_t s = 0, ns = transform[j].size(); s < ns; ++s) {
                Acc x = arith.add_product(comb[s], a, t[s]);
                comb[s] = x;
            }
        }
        for (auto& x : comb) x = arith.reduce(x);
        if (piv == dim) {
            // m equals that combination modulo the ideal: a new Lex element.
            std::vector<std::pair<Mono, std::int64_t>> terms{{m, 1}};
            for (std::size_t s = stair.size(); s-- > 0;)
                if (comb[s] != 0) terms.emplace_back(stair[s], static_cast<std::int64_t>(up - comb[s]));
            std::sort(terms.begin(), terms.end(),
                      [&](const auto& a, const auto& b) { return lex_less(b.first, a.first); });
            FpSparse f(field, n);
            for (const auto& [mm, c] : terms) f.append_monomial(field.element_i64(c), Ops::to_exponents(mm, n));
            out.push_back(std::move(f));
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
        for (std::size_t v = 0; v < n; ++v) candidates.try_emplace(Ops::times_var(m, v), s, v);
    };
    consider(Ops::one(n), v0);
    while (!candidates.empty()) {
        const auto node = candidates.extract(candidates.begin());
        const Mono& m = node.key();
        bool divisible = false;
        for (const Mono& l : leads) divisible = divisible || Ops::divides(l, m);
        if (divisible) continue;
        const auto [s, v] = node.mapped();
        consider(m, times(v, stair_vec[s]));
    }
    ZELK_ASSERT(stair.size() == dim, "FGLM staircase differs from the quotient dimension");
    return out;
}

}  // namespace

std::vector<FpPoly> f4_fp(const std::vector<FpSparse>& polys, std::int64_t p, MonoOrder o, bool guess) {
    f4_ran = F4Run{};
    return with_coeff(p, [&]<class C>() {
        return with_monomials<C>(polys,
                                 [&]<class Ops>() { return to_fppoly<Ops>(f4_reduced<Ops>(polys, p, o, !guess)); });
    });
}

F4Run last_f4_run() { return f4_ran; }

std::optional<std::vector<FpSparse>> fglm_fp(const std::vector<FpPoly>& grevlex, std::uint64_t n_vars,
                                             const FiniteField& field, std::uint64_t max_dim) {
    std::vector<Elem<ExponentVector>> g;
    for (const FpPoly& f : grevlex) g.push_back(Elem<ExponentVector>{f.terms, f.terms.front().first, n_vars});
    return with_coeff(static_cast<std::int64_t>(field.prime_u64()),
                      [&]<class C>() { return fglm<WithCoeff<VectorOps, C>>(g, n_vars, field, max_dim); });
}

FpRoute last_fp_route() { return route_ran; }

std::uint64_t memory_budget_now() { return memory_budget.load(std::memory_order_relaxed); }

std::uint64_t set_f4_memory_budget(std::uint64_t bytes) {
    return memory_budget.exchange(bytes == 0 ? kF4MemoryBudget : bytes);
}

namespace {

// FGLM from the reduced grevlex basis g (not empty) of F4.
template <class Ops>
std::optional<std::vector<FpSparse>> fglm_from(const std::vector<Elem<MonoOf<Ops>>>& g, std::uint64_t n,
                                               const FiniteField& field, std::uint64_t max_dim,
                                               Quotient<Ops>* ready = nullptr) {
    try {
        return fglm<Ops>(g, n, field, max_dim, ready);
    } catch (const PackedOverflow&) {
        // The Lex staircase can reach exponents the grevlex one never has
        // (x_n^(dim - 1) in shape position): on exponent vectors from here.
        return fglm_fp(to_fppoly<Ops>(g), n, field, max_dim);
    }
}

std::uint64_t total_degree(const ExponentVector& e) {
    std::uint64_t d = 0;
    for (std::uint64_t x : e) d += x;
    return d;
}

// The reduced Lex basis of the ideal I whose reduced grevlex basis is g, by
// Lex F4 driven by the Hilbert series that g's leading monomials give.
// When g is homogeneous so is I, and Lex F4 runs on g itself. Otherwise it
// runs on g homogenised by a last variable h: that set is a grevlex basis
// of the homogenisation I^h of I, whose series is the one of g's leading
// monomials in n + 1 variables, and a Lex basis of I^h with h last gives a
// Lex basis of I by h = 1 (the leading terms survive that), which is then
// made the reduced one.
template <class Ops>
std::vector<FpSparse> hilbert_lex(const std::vector<Elem<MonoOf<Ops>>>& g, std::uint64_t n,
                                  const FiniteField& field) {
    const std::int64_t p = static_cast<std::int64_t>(field.prime_u64());
    std::vector<FpSparse> inputs;
    for (const FpPoly& f : to_fppoly<Ops>(g)) inputs.push_back(FpPoly::to_sparse(f, field));
    // The caller keeps g within kMaxHomogenizedDegree, so no answer means homogeneous.
    if (auto h = homogenized(inputs)) inputs = std::move(*h);
    const std::uint64_t m = inputs.front().n_vars();
    std::vector<ExponentVector> lms;
    for (const auto& e : g) {
        ExponentVector lm = e.lm;
        lm.resize(m, 0);
        lms.push_back(std::move(lm));
    }
    const hilbert::HilbertSeries known = hilbert::hilbert_series(lms, m);
    const std::vector<FpPoly> lex = with_monomials<typename Ops::Coeff>(inputs, [&]<class H>() {
        return to_fppoly<H>(f4_reduced<H>(inputs, p, MonoOrder::Lex, true, &known));
    });
    std::vector<FpSparse> out;
    for (const FpPoly& f : lex) out.push_back(FpPoly::to_sparse(f, field, n));
    if (m == n) return out;
    // Elements of I^h whose leading monomials differ only in h meet at h = 1:
    // one of each leading monomial stays, then the basis is made reduced.
    return with_monomials<typename Ops::Coeff>(out, [&]<class D>() {
        const auto elems = prepare<D>(out, p, MonoOrder::Lex);
        std::vector<char> redundant(elems.size(), 0);
        for (std::size_t i = 0; i < elems.size(); ++i)
            for (std::size_t j = 0; j < i && !redundant[i]; ++j) redundant[i] = !redundant[j] && elems[j].lm == elems[i].lm;
        std::vector<FpSparse> r;
        const Memory memory = memory_for<D>(n);
        for (const FpPoly& f : to_fppoly<D>(reduce_basis<D>(elems, redundant, p, MonoOrder::Lex, memory)))
            r.push_back(FpPoly::to_sparse(f, field));
        return r;
    });
}

}  // namespace

// The route: grevlex F4 comes first whatever the input, because it is far
// the cheapest basis to get (far below Lex F5 on katsura-6 and cyclic-6),
// and FGLM then costs a small share of it (katsura-n: the shape-position
// case, one variable's multiplication columns). When the ideal is
// positive-dimensional, or its quotient has more than kMaxDim monomials,
// the Hilbert-driven Lex F4 runs on the grevlex basis instead of the Lex
// engine, which it beats on every system measured (cyclic-7 without its
// last generator has no answer from the Lex engine at all). Below the
// budget FGLM stays, ahead of the Hilbert-driven road on katsura-4/5,
// cyclic-5/6, eco-6 and noon-4. All defended by
// bench/groebner/groebner_fp.py, rows cyclic6, cyclic7, katsura6-katsura10
// and the positive-dimensional rows cyc5-2, cyc6-2 and cyc7-6. The Lex
// engine keeps the grevlex bases past degree kMaxHomogenizedDegree: their
// homogenisations take a Lex step per degree up to there and beyond (on
// x^e y + z^2, y z - x their cost grows with e, the Lex engine's does not),
// while every system above has grevlex degree 13 or less. Every road ends
// in the one reduced Lex basis.
namespace {

// FGLM keeps three dense dim x dim tables of 32-bit words (the
// staircase's vectors, their echelon form and its transform): 4096
// monomials stay within 192 MiB (384 MiB in 64-bit words from 2^31 on).
constexpr std::uint64_t kMaxFglmDim = 4096;

// The reduced Lex basis by grevlex F4, then FGLM when `fglm_dim` allows it
// (see lex_basis_fp), else the Hilbert-driven Lex F4.
std::vector<FpSparse> by_grevlex(const std::vector<FpSparse>& polys, std::int64_t p, std::uint64_t fglm_dim,
                                 F4Trace* record = nullptr, const F4Trace* replay = nullptr, bool checked = false) {
    route_ran = FpRoute::None;
    f4_ran = F4Run{};
    if (std::all_of(polys.begin(), polys.end(), [](const FpSparse& f) { return f.is_zero(); })) return {};
    const std::uint64_t n = polys.front().n_vars();
    const FiniteField& field = polys.front().domain();
    auto [route, basis] = with_coeff(p, [&]<class C>() {
        return with_monomials<C>(polys, [&]<class Ops>() {
            // An uncertified basis (always so without a finite staircase) is
            // redone exactly, since the Hilbert series needs the true leading
            // monomials.
            std::unique_ptr<Certified<Ops>> cert;
            auto g = [&] {
                if (replay != nullptr && replay->usable()) {
                    try {
                        return f4_reduced<Ops>(polys, p, MonoOrder::Grevlex, false, nullptr, nullptr, replay, &cert);
                    } catch (const TraceDeparted&) {
                        // An unlucky prime for the trace, or the trace's own: in full.
                    }
                }
                return f4_reduced<Ops>(polys, p, MonoOrder::Grevlex, false, nullptr, record, nullptr, &cert, checked);
            }();
            if (g.empty()) return std::pair{FpRoute::F4Fglm, std::vector<FpSparse>{}};
            Quotient<Ops>* ready = cert && cert->q ? &*cert->q : nullptr;
            if (auto r = fglm_from<Ops>(g, n, field, fglm_dim, ready)) return std::pair{FpRoute::F4Fglm, std::move(*r)};
            std::uint64_t degree = 0;
            for (const auto& e : g) degree = std::max(degree, total_degree(e.lm));
            if (degree > kMaxHomogenizedDegree) return std::pair{FpRoute::Lex, std::vector<FpSparse>{}};
            return std::pair{FpRoute::F4Hilbert, hilbert_lex<Ops>(g, n, field)};
        });
    });
    route_ran = route;
    if (route == FpRoute::Lex) {
        // The Lex engines hold 31-bit residues; past them only the generic one.
        if (p >= (std::int64_t{1} << 31))
            return zelk_poly::groebner::f5::f5_generic_signature(std::span<const FpSparse>(polys));
        return WideOps::fits(polys) ? zelk_poly::groebner::f5::f5_fp_packed(polys, p)
                                    : zelk_poly::groebner::f5::f5_fp(polys, p);
    }
    return std::move(basis);
}

}  // namespace

std::vector<FpSparse> lex_basis_fp(const std::vector<FpSparse>& polys, std::int64_t p, F4Trace* record,
                                   const F4Trace* replay, bool checked) {
    return by_grevlex(polys, p, kMaxFglmDim, record, replay, checked);
}

std::vector<FpSparse> lex_basis_fp_hilbert(const std::vector<FpSparse>& polys, std::int64_t p) {
    return by_grevlex(polys, p, 0);
}

}  // namespace zelk_poly::groebner::f4
