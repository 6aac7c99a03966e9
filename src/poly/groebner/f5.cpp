#include "poly/groebner/f5.hpp"

#include <algorithm>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/core/pool.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/groebner/homogenize.hpp"

namespace zelk_poly::groebner::f5 {
namespace {

// A basis element of the generic signature engine: terms by descending Lex,
// coefficients nonzero, monic once in the basis.
template <class R>
struct SigElem {
    Signature sig;
    std::vector<std::pair<ExponentVector, typename R::Element>> terms;
    std::uint64_t n_vars = 0;
};

}  // namespace
}  // namespace zelk_poly::groebner::f5

template <class R>
struct zelk_poly::groebner::f4::PolyKind<zelk_poly::groebner::f5::SigElem<R>> {
    using P = zelk_poly::groebner::f5::SigElem<R>;
    static const ExponentVector* leading_monomial(const P& p) { return p.terms.empty() ? nullptr : &p.terms.front().first; }
    static std::uint64_t n_vars(const P& p) { return p.n_vars; }
    static P copy(const P& p) { return p; }
};

namespace zelk_poly::groebner::f5 {

namespace {


constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

template <class R>
using Terms = std::vector<std::pair<ExponentVector, typename R::Element>>;

// A basis element as the matrix step reads it: leading monomial and terms by
// descending Lex, made once per element instead of a scan and a sort per row.
template <class R>
struct Prepared {
    bool zero = true;
    ExponentVector lead;
    Terms<R> terms;
};

template <class R, class O>
Prepared<R> prepare(const Polynomial<R, O>& p) {
    Prepared<R> r;
    const auto sorted = p.sorted_terms();
    r.zero = sorted.empty();
    r.terms.reserve(sorted.size());
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) r.terms.emplace_back(it->first, it->second);
    if (!r.zero) r.lead = r.terms.front().first;
    return r;
}

template <class R, class Term>
void add_terms_as_row(std::span<const Term> terms, std::span<const std::uint64_t> u, Signature sig, const R& d,
                      std::vector<LabeledRow<R>>& rows, ColumnMap& column_map, std::vector<ExponentVector>& columns,
                      std::vector<ExponentVector>& pending) {
    add_shifted_terms_as_row<LabeledRow<R>>(
        terms, u, std::move(sig), rows, column_map, columns, pending,
        [](const typename R::Element& c) { return c; }, [&](const typename R::Element& c) { return d.is_zero(c); });
}

template <class R>
void make_monic(std::vector<std::pair<typename R::Element, std::size_t>>& e, const R& d) {
    if (d.is_one(e.front().first)) return;
    const std::optional<typename R::Element> inv = d.inv(e.front().first);
    ZELK_ASSERT(inv.has_value(), "leading coefficient is not invertible");
    for (auto& x : e) zelk_domain::domain::mul_assign(d, x.first, *inv);
}

// Reduces row by the pivots of its leading columns (pivot_of(c): the monic
// pivot of column c, or null) until it is zero or leads in a column without
// one. The same steps as subtracting a * pivot for each leading coefficient
// a in turn, on a dense accumulator so that a row reduced many times is not
// merged and copied each time; dense is left all zero.
template <class R, class PivotOf>
void reduce_by_pivots(std::vector<std::pair<typename R::Element, std::size_t>>& row, PivotOf&& pivot_of,
                      std::vector<typename R::Element>& dense, const R& d) {
    using E = typename R::Element;
    std::size_t c = row.front().second, last = row.back().second;
    for (auto& [a, k] : row) dense[k] = std::move(a);
    row.clear();
    for (; c <= last; ++c) {
        if (d.is_zero(dense[c])) continue;
        const auto* found = pivot_of(c);
        if (found == nullptr) break;
        const auto& pivot = *found;
        // One step per product: over Q a pivot's entries run to thousands of digits.
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(pivot.size(), 1u << 16)));
        const E a = std::move(dense[c]);
        dense[c] = d.zero();
        for (std::size_t j = 1; j < pivot.size(); ++j) {
            zelk_domain::domain::submul(d, dense[pivot[j].second], a, pivot[j].first);
        }
        if (pivot.back().second > last) last = pivot.back().second;
    }
    for (; c <= last && c < dense.size(); ++c) {
        if (d.is_zero(dense[c])) continue;
        row.emplace_back(std::move(dense[c]), c);
        dense[c] = d.zero();
    }
}

// Top reduction: the first row in order leading in a column becomes its monic
// pivot; every other row is reduced by the pivots of its leading columns
// until it is zero or leads in a free column, which it then takes. Zero rows
// are removed, the others keep their order.
template <class R>
void eliminate(std::vector<LabeledRow<R>>& rows, std::size_t ncols, const R& d) {
    std::vector<std::size_t> slot(ncols, kNone);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& e = rows[r].entries;
        if (e.empty()) continue;
        ZELK_ASSERT(e.front().second < ncols && e.back().second < ncols, "column beyond the matrix");
        if (slot[e.front().second] != kNone) continue;
        make_monic(e, d);
        slot[e.front().second] = r;
    }
    std::vector<typename R::Element> dense(ncols, d.zero());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& e = rows[r].entries;
        if (e.empty() || slot[e.front().second] == r) continue;
        reduce_by_pivots(
            e, [&](std::size_t c) { return slot[c] == kNone ? nullptr : &rows[slot[c]].entries; }, dense, d);
        if (e.empty()) continue;
        make_monic(e, d);
        slot[e.front().second] = r;
    }
    std::erase_if(rows, [](const LabeledRow<R>& row) { return row.entries.empty(); });
}

// memory: modulo p, the run's account (see f5_generic); none over Q.
template <class R, class O>
std::vector<LabeledPoly<R, O>> reduce_matrix(std::span<const CriticalPair> pairs,
                                             std::span<const LabeledPoly<R, O>> basis,
                                             const std::vector<Prepared<R>>& prepared, const DivisorIndex& index,
                                             const f4::Memory* memory = nullptr) {
    ZELK_ASSERT(!basis.empty() && prepared.size() >= basis.size(), "matrix step without a basis");
    const R& d = basis[0].poly.domain();
    std::vector<LabeledRow<R>> rows;
    ColumnMap column_map;
    std::vector<ExponentVector> columns, pending;
    MonomialSet done;
    column_map.reserve(4 * pairs.size());
    columns.reserve(4 * pairs.size());
    rows.reserve(2 * pairs.size());
    std::uint64_t entries = 0;
    auto add_multiple = [&](std::size_t k, const ExponentVector& u) {
        const Terms<R>& terms = prepared[k].terms;
        add_terms_as_row(std::span(terms), u, basis[k].sig.mul_monomial(u), d, rows, column_map, columns, pending);
        if (memory == nullptr) return;
        // The lcms of `done` and the elimination's dense row besides.
        entries += terms.size();
        memory->require_matrix(entries, rows.size(), columns.size(), rows.size() * memory->mono_bytes);
    };

    for (const CriticalPair& pair : pairs) {
        zelk_core::interrupt::poll();
        ZELK_ASSERT(pair.i < basis.size() && pair.j < basis.size() && !prepared[pair.i].zero && !prepared[pair.j].zero,
                    "critical pair refers to no basis element");
        for (std::size_t k : {pair.i, pair.j}) {
            done.insert(pair.lcm);
            add_multiple(k, cofactor(pair.lcm, prepared[k].lead));
        }
    }
    if (rows.empty()) return {};

    // Reducers for every monomial, newest first; the pair lcms get one too,
    // which may repeat a pair row exactly (it then reduces to zero).
    auto lead_of = [&](std::size_t k) -> const ExponentVector* {
        ZELK_ASSERT(k < basis.size(), "divisor index names no basis element");
        return prepared[k].zero ? nullptr : &prepared[k].lead;
    };
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        ExponentVector m = std::move(pending.back());
        pending.pop_back();
        const std::optional<std::size_t> t = index.find_smallest(m, lead_of);
        if (!t) continue;
        const ExponentVector u = cofactor(m, prepared[*t].lead);
        done.insert(std::move(m));
        add_multiple(*t, u);
    }

    order_matrix(columns, rows);
    eliminate(rows, columns.size(), d);

    MonomialSet basis_leads;
    for (std::size_t k = 0; k < basis.size(); ++k) {
        if (!prepared[k].zero) basis_leads.insert(prepared[k].lead);
    }
    std::vector<LabeledPoly<R, O>> out;
    for (LabeledRow<R>& row : rows) {
        const ExponentVector& lm = columns[row.entries.front().second];
        if (done.contains(lm) || basis_leads.contains(lm)) continue;
        Polynomial<R, O> f(d, basis[0].poly.n_vars());
        for (auto& [c, col] : row.entries) f.append_monomial(std::move(c), columns[col]);
        out.push_back(LabeledPoly<R, O>{std::move(row.sig), std::move(f)});
    }
    return out;
}


// The nonzero polys made monic, in order.
template <class R, class O>
std::vector<Polynomial<R, O>> monic_nonzero(std::span<const Polynomial<R, O>> polys) {
    std::vector<Polynomial<R, O>> inputs;
    for (const Polynomial<R, O>& p : polys) {
        if (p.is_zero()) continue;
        const std::optional<typename R::Element> inv = p.domain().inv(*p.leading_coeff());
        ZELK_ASSERT(inv.has_value(), "leading coefficient is not invertible");
        inputs.push_back(p.mul_scalar(*inv));
    }
    return inputs;
}

// ---- The signature engine over any coefficients ----

// The signature loop's view of the generic elements.
template <class R>
struct GenericMonos : detail::ExponentSigMonos {
    using Elem = SigElem<R>;
    const R* domain = nullptr;
    // Modulo p, the run's account (see f5_generic_signature); none over Q.
    const f4::Memory* memory = nullptr;

    static const Mono* leading(const Elem& e) { return e.terms.empty() ? nullptr : &e.terms.front().first; }
    static const auto& terms(const Elem& e) { return e.terms; }
    static std::uint64_t n_vars(const Elem& e) { return e.n_vars; }
    std::vector<Elem> interreduce(std::vector<Elem> basis, std::uint64_t index) const;
};

template <class R>
SigElem<R> sig_elem(const Polynomial<R, Lex>& f, Signature sig) {
    Prepared<R> p = prepare(f);
    return SigElem<R>{std::move(sig), std::move(p.terms), f.n_vars()};
}

// The reduced basis of the elements' first n variables (n below their count
// sets the homogenising variable to 1, which keeps a homogeneous element's
// terms distinct and in order).
template <class R>
std::vector<Polynomial<R, Lex>> reduced_basis(const std::vector<SigElem<R>>& basis, const R& d, std::uint64_t n) {
    GroebnerBasis<R, Lex> g;
    g.polys.reserve(basis.size());
    for (const SigElem<R>& e : basis) {
        Polynomial<R, Lex> f(d, n);
        for (const auto& [m, c] : e.terms) {
            if (n == e.n_vars) {
                f.append_monomial(c, m);
            } else {
                f.append_monomial(c, ExponentVector(m.begin(), m.begin() + std::min<std::size_t>(n, m.size())));
            }
        }
        g.polys.push_back(std::move(f));
    }
    return auto_reduce(minimize(std::move(g))).polys;
}

template <class R>
std::vector<SigElem<R>> GenericMonos<R>::interreduce(std::vector<Elem> basis, std::uint64_t index) const {
    const std::uint64_t n = basis.at(0).n_vars;
    std::vector<Elem> out;
    for (const Polynomial<R, Lex>& f : reduced_basis(basis, *domain, n)) out.push_back(sig_elem(f, Signature::unit(index, n)));
    return out;
}

// Signature-safe elimination on rows in ascending signature order, one at a
// time: a row is reduced at its leading columns only by pivots of a smaller
// signature, so a zero row proves its signature a syzygy's; a row meeting a
// pivot of its own signature is emptied (Singular); every other nonzero row
// becomes the monic pivot of its leading column.
template <class R>
std::vector<RowFate> eliminate_signature(std::vector<LabeledRow<R>>& rows, std::size_t ncols, const R& d) {
    std::vector<std::size_t> slot(ncols, kNone);
    std::vector<typename R::Element> dense(ncols, d.zero());
    std::vector<RowFate> fate(rows.size(), RowFate::Zero);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& e = rows[r].entries;
        if (e.empty()) continue;
        ZELK_ASSERT(e.back().second < ncols, "column beyond the matrix");
        const std::size_t lead = e.front().second;
        const Signature& s = rows[r].sig;
        reduce_by_pivots(
            e,
            [&](std::size_t c) {
                const std::size_t q = slot[c];
                return q != kNone && rows[q].sig < s ? &rows[q].entries : nullptr;
            },
            dense, d);
        if (e.empty()) continue;
        const std::size_t c = e.front().second;
        if (slot[c] != kNone) {
            e.clear();
            fate[r] = RowFate::Singular;
            continue;
        }
        make_monic(e, d);
        slot[c] = r;
        fate[r] = c == lead ? RowFate::Kept : RowFate::New;
    }
    return fate;
}

// One signature matrix step over R: a row per selected pair, a reducer row
// of smallest signature for every column monomial, the signature-safe
// elimination; the rows whose leading monomial moved are the new elements.
template <class R>
detail::SigStep<GenericMonos<R>> signature_step(GenericMonos<R>& mono,
                                                std::span<const detail::SigPair<GenericMonos<R>>> selected,
                                                const std::vector<SigElem<R>>& basis, const DivisorIndex& leads) {
    const R& d = *mono.domain;
    // The elimination runs on this thread alone: charged for its scratch only.
    const zelk_poly::pool::TeamScope alone(1);
    std::vector<LabeledRow<R>> rows;
    ColumnMap column_map;
    std::vector<ExponentVector> columns, pending;
    std::uint64_t entries = 0;
    auto add_multiple = [&](std::size_t k, const ExponentVector& u, Signature sig) {
        add_terms_as_row(std::span(basis.at(k).terms), std::span<const std::uint64_t>(u), std::move(sig), d, rows,
                         column_map, columns, pending);
        if (mono.memory == nullptr) return;
        entries += basis.at(k).terms.size();
        mono.memory->require_matrix(entries, rows.size(), columns.size());
    };
    for (const auto& q : selected) add_multiple(q.elem, q.u, q.sig);
    detail::SigStep<GenericMonos<R>> out;
    if (rows.empty()) return out;
    detail::SignatureReducers<GenericMonos<R>> reducers;
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        const ExponentVector m = std::move(pending.back());
        pending.pop_back();
        if (auto r = reducers.find(mono, leads, basis, m)) add_multiple(r->elem, r->u, std::move(r->sig));
    }
    order_matrix(columns, rows);
    const std::vector<RowFate> fate = eliminate_signature(rows, columns.size(), d);
    const std::uint64_t n = basis.at(0).n_vars;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (fate[r] == RowFate::Zero) out.syzygies.push_back(rows[r].sig);
        if (fate[r] != RowFate::New) continue;
        SigElem<R> e{std::move(rows[r].sig), {}, n};
        e.terms.reserve(rows[r].entries.size());
        for (auto& [c, col] : rows[r].entries) e.terms.emplace_back(columns[col], std::move(c));
        out.elements.push_back(std::move(e));
    }
    return out;
}

}  // namespace

template <class R, class O>
void add_poly_as_row(const Polynomial<R, O>& poly, Signature sig, std::vector<LabeledRow<R>>& rows,
                     ColumnMap& column_map, std::vector<ExponentVector>& columns,
                     std::vector<ExponentVector>& pending) {
    const Prepared<R> p = prepare(poly);
    const ExponentVector unit(poly.n_vars(), std::uint64_t{0});
    add_terms_as_row(std::span(p.terms), std::span<const std::uint64_t>(unit), std::move(sig), poly.domain(), rows,
                     column_map, columns, pending);
}

template <class R, class O>
std::vector<LabeledPoly<R, O>> build_and_reduce(std::span<const CriticalPair> pairs,
                                                std::span<const LabeledPoly<R, O>> basis) {
    std::vector<Prepared<R>> prepared;
    DivisorIndex index;
    prepared.reserve(basis.size());
    for (std::size_t k = 0; k < basis.size(); ++k) {
        prepared.push_back(prepare(basis[k].poly));
        if (!prepared.back().zero) index.push(prepared.back().lead, k);
    }
    return reduce_matrix(pairs, basis, prepared, index);
}

template <class R, class O>
std::vector<Polynomial<R, O>> f5_generic(std::span<const Polynomial<R, O>> polys) {
    std::vector<Polynomial<R, O>> inputs = monic_nonzero(polys);
    if (inputs.empty()) return {};
    const std::uint64_t n_vars = inputs.front().n_vars();
    std::vector<LabeledPoly<R, O>> generators;
    generators.reserve(inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k)
        generators.push_back(LabeledPoly<R, O>{Signature::unit(k, n_vars), std::move(inputs[k])});
    // Elements never change once in the basis, so each is prepared once.
    std::vector<Prepared<R>> prepared;
    // Modulo p the run keeps the budget as the word engines do (a random
    // cubic system in four variables modulo 2^31 - 19 grew past 6 GB in
    // them unchecked); over Q a coefficient's size is not bounded, and
    // nothing is charged (as in f5_generic_signature).
    f4::Memory memory;
    memory.engine = "F5";
    memory.mono_bytes = sizeof(ExponentVector) + 8 * n_vars;
    memory.entry_bytes = sizeof(std::pair<typename R::Element, std::size_t>);
    memory.row_bytes = sizeof(LabeledRow<R>) + 8 * n_vars;
    memory.column_scratch_bytes = sizeof(typename R::Element);
    constexpr bool kModP = requires(const R& dom) { dom.characteristic(); };
    if constexpr (!kModP) {
        memory.budget = std::numeric_limits<std::uint64_t>::max() / 2;
        memory.image = nullptr;
    }
    auto step = [&](std::span<const CriticalPair> selected, const std::vector<LabeledPoly<R, O>>& basis,
                    const DivisorIndex& index) {
        while (prepared.size() < basis.size()) prepared.push_back(prepare(basis[prepared.size()].poly));
        return reduce_matrix(selected, std::span<const LabeledPoly<R, O>>(basis), prepared, index,
                             kModP ? &memory : nullptr);
    };
    auto run = [&] {
        // An element is held twice: in the basis and prepared for the rows.
        std::vector<LabeledPoly<R, O>> basis = detail::run_incremental(
            std::move(generators), step, memory, [](const LabeledPoly<R, O>& e) { return 2 * e.poly.size(); });
        GroebnerBasis<R, O> g;
        g.polys.reserve(basis.size());
        for (LabeledPoly<R, O>& e : basis) g.polys.push_back(std::move(e.poly));
        return auto_reduce(minimize(std::move(g))).polys;
    };
    if constexpr (kModP) return f4::declining_refusals(memory, run);
    return run();
}

template <class R, class O>
std::vector<Polynomial<R, O>> f5_generic_signature(std::span<const Polynomial<R, O>> polys) {
    static_assert(std::is_same_v<O, Lex>, "the signature engine runs in Lex");
    std::vector<Polynomial<R, O>> inputs = monic_nonzero(polys);
    if (inputs.empty()) return {};
    inputs = by_degree(std::move(inputs));
    const R d = inputs.front().domain();  // inputs may be replaced below
    const std::uint64_t n = inputs.front().n_vars();
    // Homogenised generators keep their leading terms, so stay monic.
    if (auto h = homogenized(inputs)) inputs = std::move(*h);
    std::vector<SigElem<R>> generators;
    generators.reserve(inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k)
        generators.push_back(sig_elem(inputs[k], Signature::unit(k, inputs[k].n_vars())));
    GenericMonos<R> mono;
    mono.domain = &d;
    // Modulo a prime past 31 bits (the multi-modular images' primes) this
    // engine is the Lex road: its pairs, elements and matrices keep the
    // budget as the word engines do (the binomial minors of the rational
    // normal curve in 40 variables with the product of the variables grew
    // by gigabytes here unchecked).
    f4::Memory memory;
    memory.engine = "F5";
    memory.mono_bytes = sizeof(ExponentVector) + 8 * (n + 1);
    memory.entry_bytes = sizeof(std::pair<typename R::Element, std::size_t>);
    memory.row_bytes = sizeof(LabeledRow<R>) + 8 * (n + 1);
    memory.column_scratch_bytes = sizeof(typename R::Element);
    // Residues below a prime have a bounded size, so the per-entry bytes
    // above hold; over Q they do not, and nothing is charged.
    constexpr bool kModP = requires(const R& dom) { dom.characteristic(); };
    if constexpr (kModP) mono.memory = &memory;
    auto step = [&](std::span<const detail::SigPair<GenericMonos<R>>> selected, const std::vector<SigElem<R>>& basis,
                    const DivisorIndex& leads) { return signature_step(mono, selected, basis, leads); };
    auto run = [&] {
        return reduced_basis(detail::run_signature(mono, std::move(generators), step, kModP ? &memory : nullptr), d,
                             n);
    };
    if constexpr (kModP) return f4::declining_refusals(memory, run);
    return run();
}

// Generators with a word-size Lex road (a prime field whose prime fits a
// word): F4 then FGLM or the packed engines beat the generic signature one.
template <class R, class O>
concept HasWordLexRoad = requires(const R& d, const std::vector<Polynomial<R, O>>& v) {
    { d.prime_u64() } -> std::same_as<std::uint64_t>;
    f4::lex_basis_fp(v, std::int64_t{}, nullptr, nullptr, false, nullptr);
};

static_assert(HasWordLexRoad<FiniteField, Lex> && !HasWordLexRoad<RationalDomain, Lex>);

std::vector<Polynomial<FiniteField, Lex>> f5_word_prime(const std::vector<Polynomial<FiniteField, Lex>>& polys,
                                                        std::int64_t p, f4::F4Trace* record,
                                                        const f4::F4Trace* replay, bool checked, Engine* ran,
                                                        f4::F4Run* f4_run) {
    bool word_size = false;
    for (const auto& f : polys) {
        if (f.n_vars() >= 9) word_size = true;
        for (const auto& [e, c] : f.terms()) {
            for (std::uint64_t x : e) word_size = word_size || x > 0x7fff;
        }
        if (word_size) break;
    }
    auto route = f4::FpRoute::None;
    auto basis = f4::lex_basis_fp(polys, p, record, replay, checked, &route, f4_run);
    Engine engine = Engine::None;
    switch (route) {
        case f4::FpRoute::F4Fglm:
            engine = Engine::GrevlexFglm;
            break;
        case f4::FpRoute::F4Hilbert:
            engine = Engine::GrevlexHilbert;
            break;
        case f4::FpRoute::Lex:
            engine = word_size ? Engine::WordSize : Engine::Packed;
            break;
        case f4::FpRoute::Buchberger:
            engine = Engine::LexBuchberger;
            break;
        default:
            break;
    }
    if (ran != nullptr) *ran = engine;
    return basis;
}

template <class R, class O>
std::vector<Polynomial<R, O>> f5(std::span<const Polynomial<R, O>> polys, Engine* ran) {
    Engine local = Engine::None;
    Engine& engine_ran = ran != nullptr ? *ran : local;
    if constexpr (HasWordLexRoad<R, O>) {
        if (polys.empty()) {
            engine_ran = Engine::None;
            return {};
        }
        const std::uint64_t p = polys.front().domain().prime_u64();
        if ((p >> 31) == 0) {
            const std::vector<Polynomial<R, O>> inputs(polys.begin(), polys.end());
            return f5_word_prime(inputs, static_cast<std::int64_t>(p), nullptr, nullptr, false, &engine_ran);
        }
    }
    engine_ran = Engine::Generic;
    return f5_generic_signature(polys);
}

template void add_poly_as_row(const Polynomial<RationalDomain, Lex>&, Signature,
                              std::vector<LabeledRow<RationalDomain>>&, ColumnMap&, std::vector<ExponentVector>&,
                              std::vector<ExponentVector>&);
template void add_poly_as_row(const Polynomial<FiniteField, Lex>&, Signature, std::vector<LabeledRow<FiniteField>>&,
                              ColumnMap&, std::vector<ExponentVector>&, std::vector<ExponentVector>&);
template std::vector<LabeledPoly<RationalDomain, Lex>> build_and_reduce(
    std::span<const CriticalPair>, std::span<const LabeledPoly<RationalDomain, Lex>>);
template std::vector<LabeledPoly<FiniteField, Lex>> build_and_reduce(std::span<const CriticalPair>,
                                                                     std::span<const LabeledPoly<FiniteField, Lex>>);
template std::vector<Polynomial<RationalDomain, Lex>> f5_generic(std::span<const Polynomial<RationalDomain, Lex>>);
template std::vector<Polynomial<FiniteField, Lex>> f5_generic(std::span<const Polynomial<FiniteField, Lex>>);
template std::vector<Polynomial<RationalDomain, Lex>> f5_generic_signature(
    std::span<const Polynomial<RationalDomain, Lex>>);
template std::vector<Polynomial<FiniteField, Lex>> f5_generic_signature(std::span<const Polynomial<FiniteField, Lex>>);
template std::vector<Polynomial<RationalDomain, Lex>> f5(std::span<const Polynomial<RationalDomain, Lex>>, Engine*);
template std::vector<Polynomial<FiniteField, Lex>> f5(std::span<const Polynomial<FiniteField, Lex>>, Engine*);

}  // namespace zelk_poly::groebner::f5
