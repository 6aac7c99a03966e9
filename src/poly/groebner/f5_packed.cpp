/*
 * Runs F5 over GF(p) with each monomial held as one packed word, so a monomial product is one
 * addition and order and divisibility are word operations. PackedMonos adapts packed words to the
 * generic engines in detail: it forms products, signatures, matrix rows and reducer lookups, and
 * checks each formed product for overflow. The entry points turn the input into monic packed
 * generators and run an engine under a memory account. If PackedOverflow is thrown, they drop the
 * packed run and call f5_fp or f5_fp_signature on the original polys. A packed basis that finishes
 * is unpacked into FpSparse, then minimized and auto-reduced.
 */
#include "poly/groebner/f5_packed.hpp"

#include <algorithm>
#include <array>

#include "poly/groebner/basis.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/homogenize.hpp"

namespace zelk_poly::groebner::f5 {

namespace packed = zelk_poly::groebner::packed;

namespace {

// A product whose guard bits are set has left the packed range.
void check(PackedMono product) {
    // It throws instead of returning a flag, so an overflow deep inside a matrix step unwinds
    // straight to the catch in f5_fp_packed or f5_fp_packed_signature.
    if (packed::overflowed(product)) [[unlikely]] throw PackedOverflow();
}

// The reduced basis of the elements' first n variables (n below their
// count sets the homogenising variable to 1, which keeps a homogeneous
// element's terms distinct and in order).
std::vector<FpSparse> packed_reduced(const std::vector<LabeledPackedFpPoly>& basis, const FiniteField& field,
                                     std::uint64_t n) {
    GroebnerBasis<FiniteField, zelk_poly::sparse::Lex> g;
    g.polys.reserve(basis.size());
    for (const LabeledPackedFpPoly& e : basis) {
        FpSparse f(field, n);
        for (const auto& [m, c] : e.poly.terms)
            f.append_monomial(zelk_poly::groebner::f4::i64_to_domain_fp(c, field), packed::unpack(m, n));
        g.polys.push_back(std::move(f));
    }
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(g))).polys;
}

// Packed words as the matrix step's monomials; every formed product is checked.
struct PackedMonos {
    using Mono = PackedMono;
    using Sig = PackedSig;
    using Elem = LabeledPackedFpPoly;
    using Hash = packed::PackedHash;

    static const PackedTerms& terms(const Elem& e) { return e.poly.terms; }
    static std::uint64_t n_vars(const Elem& e) { return e.poly.n_vars; }
    // Terms are kept descending, so the front holds the leading monomial; a zero element gives
    // nullptr.
    static const Mono* leading(const Elem& e) { return e.poly.terms.empty() ? nullptr : &e.poly.terms.front().first; }
    static Mono from_lcm(const ExponentVector& lcm) { return packed::pack(lcm); }
    static Mono quotient(Mono t, Mono s) { return t - s; }
    static Sig sig_times(const Elem& e, Mono u) {
        // The signature's monomial is multiplied by u, checked like every other product, and the
        // index is kept as it is.
        const Sig s{e.sig.monomial + u, e.sig.index};
        check(s.monomial);
        return s;
    }
    // Appends to out without clearing it, and drops terms whose coefficient is zero.
    static void product(const Elem& e, Mono u, PackedTerms& out) {
        out.reserve(e.poly.terms.size());
        PackedMono seen = 0;
        for (const auto& [t, c] : e.poly.terms) {
            if (c == 0) continue;
            // All the sums are OR-ed into seen, so a single check after the loop catches any term
            // whose guard bits were set. This replaces a branch per term.
            seen |= t + u;
            out.emplace_back(t + u, c);
        }
        check(seen);
    }
    // find_reducer_packed's answer, with the candidates of each support mask
    // (the positions filed under its sub-masks, ascending) gathered once per
    // matrix: the first of them that divides is the smallest.
    std::array<std::vector<std::size_t>, 256> candidates;
    // gathered[mask] records whether candidates[mask] has been filled; both last as long as this
    // PackedMonos object, so a long-lived object reuses its lists.
    std::array<bool, 256> gathered{};
    std::optional<std::pair<std::size_t, PackedMono>> find_reducer(const DivisorIndex& index,
                                                                   const std::vector<Elem>& basis, Mono m) {
        const std::uint64_t mask = packed::support_mask(m);
        std::vector<std::size_t>& list = candidates[mask];
        // Only the first lookup for a mask walks the index and sorts what it finds; later lookups
        // with the same mask reuse the list.
        if (!gathered[mask]) {
            gathered[mask] = true;
            index.walk(mask, [&](std::size_t k) { list.push_back(k); });
            std::sort(list.begin(), list.end());
        }
        // The positions are ascending, so the first element whose leading monomial divides m is
        // the smallest such position, as in find_reducer_packed.
        for (std::size_t k : list) {
            ZELK_ASSERT(k < basis.size(), "index out of range");
            const PackedTerms& terms = basis[k].poly.terms;
            // The quotient m / LM is a single word subtraction, taken only after divides has
            // confirmed it.
            if (!terms.empty() && packed::divides(terms.front().first, m)) return std::pair{k, m - terms.front().first};
        }
        return std::nullopt;
    }
    static void add_row(const PackedTerms& terms, Mono u, Sig sig, std::vector<LabeledFpRow<Sig>>& rows,
                        PackedColumnMap& map, std::vector<Mono>& columns, std::vector<Mono>& pending) {
        add_scaled_packed_as_row(terms, u, sig, rows, map, columns, pending);
    }
    // Monomials are ordered by comparing their packed words directly.
    static bool greater(Mono a, Mono b) { return a > b; }
    // interreduce dereferences this pointer, so it must be set first; f5_fp_packed_signature sets
    // it before running the engine.
    const FiniteField* field = nullptr;
    // Replaces the basis by its reduced basis in all n variables. Each new element gets the
    // signature (monomial 0, index), so the old signatures are dropped.
    std::vector<Elem> interreduce(std::vector<Elem> basis, std::uint64_t index) const {
        using zelk_poly::groebner::f4::reduce_fp;
        const std::int64_t p = static_cast<std::int64_t>(field->prime_u64());
        // basis.at(0) throws on an empty basis, so at least one element is required.
        const std::uint64_t n = basis.at(0).poly.n_vars;
        std::vector<Elem> out;
        for (const FpSparse& f : packed_reduced(basis, *field, n)) {
            PackedTerms terms;
            const auto sorted = f.sorted_terms();
            // Reverse iteration over sorted_terms yields the descending order that PackedFpPoly
            // requires, leading term first.
            for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
                terms.emplace_back(packed::pack(it->first),
                                   reduce_fp(zelk_poly::groebner::f4::domain_to_i64_fp(it->second, p), p));
            out.push_back(make(PackedSig{0, index}, std::move(terms), n));
        }
        return out;
    }
    static const Sig& sig(const Elem& e) { return e.sig; }
    static std::uint64_t mask(Mono m) { return packed::support_mask(m); }
    static bool divides(Mono a, Mono b) { return packed::divides(a, b); }
    // Tells whether t*s stays in packed range and lies strictly below l. An overflowing product
    // counts as not below instead of throwing.
    static bool product_below(Mono t, Mono s, Mono l) {
        const Mono x = t + s;
        return !packed::overflowed(x) && x < l;
    }
    static Elem make(Sig sig, PackedTerms terms, std::uint64_t n_vars) {
        PackedFpPoly f;
        // lm is taken from terms before they are moved into f.
        f.lm = lm_smallvec(terms, n_vars);
        f.terms = std::move(terms);
        f.n_vars = n_vars;
        return LabeledPackedFpPoly{std::move(f), sig};
    }
};

}  // namespace

std::optional<ExponentVector> lm_smallvec(std::span<const std::pair<PackedMono, std::int64_t>> terms,
                                          std::uint64_t n_vars) {
    if (terms.empty()) return std::nullopt;
    return packed::unpack(terms.front().first, n_vars);
}

// Adding the same m to every word keeps the terms descending, so the new front still unpacks to
// the leading monomial.
PackedFpPoly PackedFpPoly::mul_monomial_packed(PackedMono m) const {
    PackedFpPoly r;
    r.terms.reserve(terms.size());
    for (const auto& [t, c] : terms) r.terms.emplace_back(t + m, c);
    r.lm = lm_smallvec(r.terms, n_vars);
    r.n_vars = n_vars;
    return r;
}

std::optional<std::pair<std::size_t, PackedMono>> find_reducer_packed(const DivisorIndex& index,
                                                                      const std::vector<LabeledPackedFpPoly>& basis,
                                                                      PackedMono t) {
    if (index.empty()) return std::nullopt;
    std::optional<std::size_t> best;
    // walk may visit positions in any order, so best keeps the smallest dividing position seen so
    // far. A position not below best is skipped before its divisibility test.
    index.walk(packed::support_mask(t), [&](std::size_t k) {
        ZELK_ASSERT(k < basis.size(), "index out of range");
        if (best && *best <= k) return;
        const PackedTerms& terms = basis[k].poly.terms;
        if (!terms.empty() && packed::divides(terms.front().first, t)) best = k;
    });
    if (!best) return std::nullopt;
    return std::pair{*best, t - basis[*best].poly.terms.front().first};
}

void add_scaled_packed_as_row(std::span<const std::pair<PackedMono, std::int64_t>> terms, PackedMono m,
                              PackedSig sig, std::vector<LabeledFpRow<PackedSig>>& rows,
                              PackedColumnMap& column_map, std::vector<PackedMono>& columns,
                              std::vector<PackedMono>& pending) {
    FpEntries entries;
    entries.reserve(terms.size());
    for (const auto& [t, a] : terms) {
        if (a == 0) continue;
        const PackedMono e = t + m;
        check(e);
        // Narrowing to int32 holds every residue because p < 2^31. The product is checked before
        // column_of, so an overflowing word never gets a column.
        entries.emplace_back(static_cast<std::int32_t>(a), column_of(e, column_map, columns, pending));
    }
    if (!entries.empty()) rows.push_back(LabeledFpRow<PackedSig>{sig, std::move(entries)});
}

zelk_poly::groebner::f4::Memory packed_memory() {
    zelk_poly::groebner::f4::Memory memory;
    // This account describes the engine's sizes: monomial word, term alignment and row size.
    memory.engine = "F5";
    memory.mono_bytes = sizeof(PackedMono);
    memory.term_align = alignof(PackedTerms::value_type);
    memory.row_bytes = sizeof(LabeledFpRow<PackedSig>);
    return memory;
}

std::vector<LabeledPackedFpPoly> build_and_reduce_fp_packed(std::span<const CriticalPair> selected,
                                                            const std::vector<LabeledPackedFpPoly>& basis,
                                                            const DivisorIndex& index, std::int64_t p,
                                                            const zelk_poly::groebner::f4::Memory* memory) {
    PackedMonos mono;
    if (memory != nullptr) return detail::build_and_reduce(mono, selected, basis, index, p, *memory);
    const zelk_poly::groebner::f4::Memory alone = packed_memory();
    return detail::build_and_reduce(mono, selected, basis, index, p, alone);
}

namespace {

std::vector<LabeledPackedFpPoly> packed_generators(const std::vector<FpSparse>& polys, std::int64_t p) {
    using zelk_poly::groebner::f4::reduce_fp;
    std::vector<LabeledPackedFpPoly> generators;
    for (const FpSparse& f : polys) {
        // A zero input is skipped, and so is one whose every coefficient reduces to 0 mod p.
        if (f.is_zero()) continue;
        PackedFpPoly g;
        g.n_vars = f.n_vars();
        const auto sorted = f.sorted_terms();
        g.terms.reserve(sorted.size());
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
            const std::int64_t c = reduce_fp(zelk_poly::groebner::f4::domain_to_i64_fp(it->second, p), p);
            if (c != 0) g.terms.emplace_back(packed::pack(it->first), c);
        }
        if (g.terms.empty()) continue;
        // Multiplying every coefficient by the inverse of the leading one makes the element monic;
        // both factors are below 2^31, so the product fits int64.
        if (const std::int64_t lc = g.terms.front().second; lc != 1) {
            const std::int64_t inv = zelk_poly::groebner::f4::mod_inv(lc, p);
            for (auto& t : g.terms) t.second = reduce_fp(inv * t.second, p);
        }
        g.lm = lm_smallvec(g.terms, g.n_vars);
        // The index is the position among the kept generators, so skipped inputs leave no gaps.
        generators.push_back(LabeledPackedFpPoly{std::move(g), PackedSig{0, generators.size()}});
    }
    return generators;
}

}  // namespace

std::vector<FpSparse> f5_fp_packed(const std::vector<FpSparse>& polys, std::int64_t p) {
    // Residues below 2^31 (by_lex_engine takes larger primes elsewhere).
    ZELK_ASSERT(p < (std::int64_t{1} << 31), "F5 over GF(p) holds residues below 2^31");
    zelk_poly::groebner::f4::Memory memory = packed_memory();
    return zelk_poly::groebner::f4::declining_refusals(memory, [&] {
        std::vector<LabeledPackedFpPoly> generators = packed_generators(polys, p);
        // If no input survives as a generator, the basis is empty.
        if (generators.empty()) return std::vector<FpSparse>{};
        std::vector<LabeledPackedFpPoly> basis;
        try {
            basis = detail::run_incremental(
                std::move(generators),
                [&](std::span<const CriticalPair> selected, const std::vector<LabeledPackedFpPoly>& b,
                    const DivisorIndex& index) { return build_and_reduce_fp_packed(selected, b, index, p, &memory); },
                memory, [](const LabeledPackedFpPoly& e) { return e.poly.terms.size(); });
        } catch (const PackedOverflow&) {
            memory = packed_memory();  // what the run held is gone: no longer charged
            // The fallback starts over from the original polys; nothing from the partial packed
            // run is reused.
            return f5_fp(polys, p);
        }
        // polys[0] exists because the generators came from polys; it supplies the field and the
        // variable count.
        return packed_reduced(basis, polys[0].domain(), polys[0].n_vars());
    });
}

std::vector<FpSparse> f5_fp_packed_signature(const std::vector<FpSparse>& polys, std::int64_t p) {
    // The homogenising variable needs a field of its own and room for the
    // top degree.
    const std::optional<std::vector<FpSparse>> h = homogenized(polys);
    if (h) {
        bool fits = h->front().n_vars() <= packed::kMaxVars;
        for (const FpSparse& f : *h)
            for (const auto& [e, c] : f.terms()) fits = fits && (e.empty() || e.back() <= packed::kMaxExponent);
        if (!fits) return f5_fp_signature(polys, p);
    }
    // When homogenized gives nothing, the original polys are packed unchanged.
    std::vector<LabeledPackedFpPoly> generators = packed_generators(h ? *h : polys, p);
    if (generators.empty()) return {};
    std::vector<LabeledPackedFpPoly> basis;
    try {
        PackedMonos mono;
        mono.field = &polys[0].domain();
        zelk_poly::groebner::f4::Memory memory = packed_memory();
        // The lambda captures mono by reference, so its reducer candidate lists carry over from
        // one step to the next.
        auto step = [&](std::span<const detail::SigPair<PackedMonos>> selected,
                        const std::vector<LabeledPackedFpPoly>& b, const DivisorIndex& leads) {
            return detail::build_and_reduce_sig(mono, selected, b, leads, p, memory);
        };
        basis = zelk_poly::groebner::f4::declining_refusals(
            memory, [&] { return detail::run_signature(mono, std::move(generators), step, &memory); });
    } catch (const PackedOverflow&) {
        // The fallback is given the original polys, not the homogenised ones.
        return f5_fp_signature(polys, p);
    }
    // polys[0].n_vars() is the count before homogenising, so packed_reduced sets the added
    // variable to 1 and so dehomogenises.
    return packed_reduced(basis, polys[0].domain(), polys[0].n_vars());
}

}  // namespace zelk_poly::groebner::f5
