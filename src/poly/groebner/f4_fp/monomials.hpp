#pragma once
// The monomials of F4 modulo p (packed words or exponent vectors), its basis
// elements and rows, and the matrix step's view of them.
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
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/groebner/hilbert.hpp"
#include "poly/groebner/homogenize.hpp"
#include "poly/groebner/memory.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::f4::fp {

namespace packed = zelk_poly::groebner::packed;
using zelk_poly::groebner::f5::LabeledFpRow;
using zelk_poly::groebner::f5::PackedOverflow;
using zelk_poly::groebner::packed::PackedMono;

// The generators come as FpSparse or as FpPoly (word residues).
inline std::uint64_t n_vars_of(const FpSparse& f) { return f.n_vars(); }
inline std::uint64_t n_vars_of(const FpPoly& f) { return f.n_vars; }
inline const auto& terms_of(const FpSparse& f) { return f.terms(); }
inline const auto& terms_of(const FpPoly& f) { return f.terms; }
inline std::int64_t word_of(const zelk_domain::finite_field::FiniteFieldElement& c, std::int64_t p) {
    return reduce_fp(domain_to_i64_fp(c, p), p);
}
inline std::int64_t word_of(std::int64_t c, std::int64_t p) { return reduce_fp(c, p); }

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

}  // namespace zelk_poly::groebner::f4::fp

template <class Mono>
struct zelk_poly::groebner::f4::PolyKind<zelk_poly::groebner::f4::fp::Elem<Mono>> {
    using P = zelk_poly::groebner::f4::fp::Elem<Mono>;
    static const ExponentVector* leading_monomial(const P& p) { return p.terms.empty() ? nullptr : &p.lm; }
    static std::uint64_t n_vars(const P& p) { return p.n_vars; }
    static P copy(const P& p) { return p; }
};

namespace zelk_poly::groebner::f4::fp {

// A run following a trace met a step that went otherwise modulo its prime.
struct TraceDeparted {};

// The rows of an engine Ops, whose coefficients are stored as Ops::Coeff.
template <class Ops>
using RowOf = LabeledFpRow<Rank, typename Ops::Coeff>;

constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// A reducer row of a full reduction held as its columns alone: its
// coefficients are those of the element it multiplies (see f5::PivotRef).
// Built as 32-bit columns, it is packed once its step's rows are in
// (settle_rows): each column as the zigzag difference from the one before
// in bytes of seven bits, mostly two bytes a column once the columns are
// sorted. cyc6-2's 25,875 reducer rows held 13 MB of its 21 MB heap as
// 32-bit columns (bench/groebner/groebner_fp.py).
struct ColumnRow {
    using Entries = std::vector<std::uint32_t>;
    Rank sig;
    Entries entries;  // while built
    std::vector<std::uint8_t> packed;
    std::uint32_t count = 0;
    std::uint32_t lead = 0;  // the first column, known once packed
};

// Appends c's packed bytes to out.
inline void pack_columns(const std::uint32_t* c, std::size_t n, std::vector<std::uint8_t>& out) {
    std::uint32_t before = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t d = static_cast<std::int64_t>(c[j]) - before;
        std::uint64_t z = d >= 0 ? static_cast<std::uint64_t>(d) << 1 : (static_cast<std::uint64_t>(-d) << 1) - 1;
        before = c[j];
        while (z >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(z | 0x80));
            z >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(z));
    }
}
inline void unpack_columns(const std::uint8_t* in, std::size_t n, std::uint32_t* c) {
    std::uint32_t before = 0;
    for (std::size_t j = 0; j < n; ++j) {
        std::uint64_t z = 0;
        for (unsigned shift = 0;; shift += 7) {
            const std::uint8_t b = *in++;
            z |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (b < 0x80) break;
        }
        const std::int64_t d = (z & 1) != 0 ? -static_cast<std::int64_t>((z + 1) >> 1) : static_cast<std::int64_t>(z >> 1);
        before = static_cast<std::uint32_t>(before + d);
        c[j] = before;
    }
}
// The columns of a packed row (into out, resized).
inline void columns_of(const ColumnRow& r, std::vector<std::uint32_t>& out) {
    out.resize(r.count);
    unpack_columns(r.packed.data(), r.count, out.data());
}
// Packs r's columns (now 32-bit in entries, or in cols when given).
// Packed into the thread's scratch first, the columns let go, then one
// allocation of the exact size: grown in place beside the freed columns,
// the rows left holes that raised the resident peak.
inline void settle_row(ColumnRow& r, const std::vector<std::uint32_t>* cols = nullptr) {
    thread_local std::vector<std::uint8_t> bytes;
    const std::vector<std::uint32_t>& c = cols != nullptr ? *cols : r.entries;
    r.count = static_cast<std::uint32_t>(c.size());
    r.lead = c.empty() ? 0 : c.front();
    bytes.clear();
    pack_columns(c.data(), c.size(), bytes);
    // Not "= {}": that assigns an empty list and keeps the capacity.
    r.entries = ColumnRow::Entries{};
    r.packed = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
// Rows [from, to) once built: ColumnRows are packed, other rows stay.
template <class Row>
void settle_rows(std::vector<Row>&, std::size_t, std::size_t) {}
inline void settle_rows(std::vector<ColumnRow>& rows, std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) settle_row(rows[r]);
}

// An entry (coefficient a, column c) appended to a row of either kind, and
// the column of an entry.
template <class C, class A>
void put_entry(std::vector<std::pair<C, std::uint32_t>>& e, A a, std::uint32_t c) {
    e.emplace_back(static_cast<C>(a), c);
}
template <class A>
void put_entry(std::vector<std::uint32_t>& e, A, std::uint32_t c) {
    e.push_back(c);
}
template <class C>
std::uint32_t& entry_column(std::pair<C, std::uint32_t>& x) {
    return x.second;
}
inline std::uint32_t& entry_column(std::uint32_t& x) { return x; }
template <class C>
std::uint32_t entry_column(const std::pair<C, std::uint32_t>& x) {
    return x.second;
}
inline std::uint32_t entry_column(const std::uint32_t& x) { return x; }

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
    // m with variable n's field cleared (its first n variables).
    static Mono dehomogenized(Mono m, std::uint64_t n) { return m & ~(PackedMono{L::field_mask} << L::shift(n)); }
    static Mono one(std::uint64_t) { return 0; }
    static Mono times_var(Mono m, std::size_t k) { return mul(m, PackedMono{1} << L::shift(k)); }
    static std::uint64_t mask(Mono m) { return L::support_mask(m); }
    static bool greater(Mono a, Mono b, MonoOrder o) { return L::greater(a, b, o); }
    // Whether every monomial of polys fits the layout.
    template <class P>
    static bool fits(const std::vector<P>& polys) {
        for (const P& f : polys) {
            if (n_vars_of(f) > L::max_vars) return false;
            for (const auto& [e, c] : terms_of(f)) {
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
    static Mono dehomogenized(Mono m, std::uint64_t n) {
        m.resize(n);
        return m;
    }
    static Mono one(std::uint64_t n) { return Mono(n, 0); }
    static Mono times_var(Mono m, std::size_t k) {
        m[k] = zelk_poly::sparse::add_exponents(m[k], 1);
        return m;
    }
    static std::uint64_t mask(const Mono& m) { return DivisorIndex::support_mask(m); }
    static bool greater(const Mono& a, const Mono& b, MonoOrder o) { return packed::greater(a, b, o); }
};

// Monomials M with row coefficients stored as C (int32 below 2^31, uint64
// below 2^63): what the engine's templates take as Ops.
template <class M, class C>
struct WithCoeff : M {
    using Coeff = C;
};

// The columns of a step's matrix by monomial: one map, or once spread,
// kShards maps chosen by bits of the monomial's hash, so that the new
// columns of many rows go in on the pool a shard to a thread (one map took
// them on the calling thread: the matrix building's serial share,
// bench/groebner/groebner_fp.py --phases, rows cyclic8 and katsura10). The
// shard bits lie above the byte the maps match by and below the bits that
// place a key in them.
template <class Mono, class Hash>
struct ShardedColumns {
    static constexpr std::size_t kShards = 64;
    // A monomial with its hash, looked up without hashing it again (the
    // hash picks the shard, then the place in it; hashing twice was part of
    // the parallel matrix building's extra CPU time).
    struct Hashed {
        const Mono& m;
        std::size_t h;
    };
    struct KeyHash : Hash {
        using is_transparent = void;
        using Hash::operator();
        std::size_t operator()(const Hashed& k) const { return k.h; }
    };
    struct KeyEq {
        using is_transparent = void;
        bool operator()(const Mono& a, const Mono& b) const { return a == b; }
        bool operator()(const Hashed& a, const Mono& b) const { return a.m == b; }
        bool operator()(const Mono& a, const Hashed& b) const { return a == b.m; }
    };
    using Shard = boost::unordered_flat_map<Mono, std::size_t, KeyHash, KeyEq>;
    std::vector<Shard> shards = std::vector<Shard>(1);
    KeyHash hash;

    static std::size_t shard_at(std::size_t h) { return (h >> 8) & (kShards - 1); }
    std::size_t shard_of(const Mono& m) const { return shards.size() == 1 ? 0 : shard_at(hash(m)); }
    bool empty() const {
        return std::all_of(shards.begin(), shards.end(), [](const Shard& s) { return s.empty(); });
    }
    // Into kShards maps, for the pool.
    void spread() {
        if (shards.size() != 1) return;
        Shard one = std::move(shards.front());
        shards.assign(kShards, Shard{});
        for (auto& [m, c] : one) shards[shard_of(m)].emplace(m, c);
    }
    // The column of m (hash h), or nothing when it has none yet.
    std::size_t* find(const Mono& m, std::size_t h) {
        Shard& s = shards.size() == 1 ? shards.front() : shards[shard_at(h)];
        const auto it = s.find(Hashed{m, h});
        return it == s.end() ? nullptr : &it->second;
    }
    // The column of m; one met for the first time gets the next column and
    // is appended to columns and pushed on pending.
    std::size_t column_of(const Mono& m, std::vector<Mono>& columns, std::vector<Mono>& pending) {
        if (shards.size() == 1) return fresh_column(shards.front().try_emplace(m, columns.size()), columns, pending);
        const std::size_t h = hash(m);
        Shard& s = shards[shard_at(h)];
        if (const auto it = s.find(Hashed{m, h}); it != s.end()) return it->second;
        return fresh_column(s.try_emplace(m, columns.size()), columns, pending);
    }

private:
    template <class Emplaced>
    static std::size_t fresh_column(Emplaced e, std::vector<Mono>& columns, std::vector<Mono>& pending) {
        const auto& [it, fresh] = e;
        if (fresh) {
            ZELK_ASSERT(columns.size() < (std::size_t{1} << 32), "matrix has more than 2^32 columns");
            columns.push_back(it->first);
            pending.push_back(it->first);
        }
        return it->second;
    }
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
    m.term_align = alignof(std::pair<typename Ops::Mono, std::int64_t>);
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
    using Elem = fp::Elem<Mono>;
    using Hash = typename Ops::Hash;
    using Terms = std::vector<std::pair<Mono, std::int64_t>>;
    using Map = ShardedColumns<Mono, Hash>;

    MonoOrder order;
    const std::vector<char>* redundant;
    const Memory* memory;
    boost::unordered_flat_map<std::uint64_t, std::vector<std::size_t>> candidates;
    std::uint64_t entries = 0;  // in the rows so far
    std::uint64_t step_rows = 0, step_columns = 0;  // of the step's matrix once built
    // The step's matrix built on the calling thread alone: the step before was small.
    bool alone = false;

    // After each row added: the matrix so far within the budget.
    using Row = RowOf<Ops>;
    template <class R>
    void count_row(const std::vector<R>& rows, std::size_t n_columns) {
        entries += rows.back().entries.size();
        memory->require_matrix(entries, rows.size(), n_columns);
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
    // The elements not marked redundant whose leading monomials may divide
    // monomials of support mask, ascending (made once per mask).
    const std::vector<std::size_t>& candidates_for(const DivisorIndex& index, std::uint64_t mask) {
        auto [it, fresh] = candidates.try_emplace(mask);
        if (fresh) fill_candidates(index, mask, it->second);
        return it->second;
    }
    void fill_candidates(const DivisorIndex& index, std::uint64_t mask, std::vector<std::size_t>& out) const {
        // Not the literal sub-mask walk: 2^w masks for w variables.
        index.for_each_candidate(mask, [&](std::size_t k) {
            if (!(*redundant)[k]) out.push_back(k);
        });
        std::sort(out.begin(), out.end());
    }
    // The reducer of m among cands: the fewest terms, then the first.
    static std::optional<std::pair<std::size_t, Mono>> best_reducer(const std::vector<std::size_t>& cands,
                                                                    const std::vector<Elem>& basis, const Mono& m) {
        std::optional<std::size_t> best;
        for (std::size_t k : cands) {
            const Terms& t = basis[k].terms;
            if (best && basis[*best].terms.size() <= t.size()) continue;
            if (Ops::divides(t.front().first, m)) best = k;
        }
        if (!best) return std::nullopt;
        return std::pair{*best, Ops::quotient(m, basis[*best].terms.front().first)};
    }
    std::optional<std::pair<std::size_t, Mono>> find_reducer(const DivisorIndex& index, const std::vector<Elem>& basis,
                                                             const Mono& m) {
        return best_reducer(candidates_for(index, Ops::mask(m)), basis, m);
    }
    template <class R>
    static void add_row(const Terms& terms, const Mono& u, Sig, std::vector<R>& rows, Map& map,
                        std::vector<Mono>& columns, std::vector<Mono>& pending) {
        typename R::Entries entries;
        entries.reserve(terms.size());
        for (const auto& [t, a] : terms)
            put_entry(entries, static_cast<typename Ops::Coeff>(a),
                      static_cast<std::uint32_t>(map.column_of(Ops::mul(t, u), columns, pending)));
        R row{};
        row.sig = Rank{0};
        row.entries = std::move(entries);
        rows.push_back(std::move(row));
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
template <class Ops, class P>
std::vector<Elem<MonoOf<Ops>>> prepare(const std::vector<P>& polys, std::int64_t p, MonoOrder o) {
    std::vector<Elem<MonoOf<Ops>>> out;
    for (const P& f : polys) {
        Elem<MonoOf<Ops>> g;
        g.n_vars = n_vars_of(f);
        for (const auto& [e, c] : terms_of(f)) {
            const std::int64_t v = word_of(c, p);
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

}  // namespace zelk_poly::groebner::f4::fp
