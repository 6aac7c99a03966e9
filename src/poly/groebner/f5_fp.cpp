/*
 * Computes Groebner bases over GF(p) with word-size coefficients, and supplies the lane kernels
 * the matrix step uses to add multiples of one sparse row into blocks of kLanes accumulators, each
 * modulo p2. The scalar, AVX2 and AVX-512 kernels share one entry view, PairEntries or
 * SplitEntries, and accumulate_lanes_with picks one of them at run time. FpMonos adapts
 * LabeledFpPoly to the shared detail engines. The two drivers follow the same path: inputs go to
 * labeled_generators (monic, with unit signatures), then to run_signature or run_incremental,
 * whose steps call build_and_reduce(_sig), and finally to reduced. One Memory object is shared by
 * the steps and the declining_refusals wrapper.
 */
#include "poly/groebner/f5_fp.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "poly/groebner/basis.hpp"
#include "poly/groebner/homogenize.hpp"

namespace zelk_poly::groebner::f5 {

namespace {

// Entries as the kernels read them: interleaved pairs, or coefficients
// beside columns.
struct PairEntries {
    // Interleaved entries: first is the coefficient, widened to 64 bits, and second is the column.
    const FpEntry* e;
    std::uint64_t a(std::size_t j) const { return static_cast<std::uint64_t>(e[j].first); }
    std::uint32_t k(std::size_t j) const { return e[j].second; }
};
struct SplitEntries {
    const std::int32_t* c;
    const std::uint32_t* col;
    std::uint64_t a(std::size_t j) const { return static_cast<std::uint64_t>(c[j]); }
    std::uint32_t k(std::size_t j) const { return col[j]; }
};

// For each entry, lane r of column k's block gains m[r]*a, then loses p2 once if it reaches p2. A
// lane stays below p2 only while lane + m[r]*a < 2 p2; for example, with p2 = 100, 70 + 45 = 115
// becomes 15.
template <class E>
void accumulate_lanes_words(std::uint64_t* acc, E e, std::size_t n, const std::uint64_t* m, std::uint64_t p2) {
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t a = e.a(j);
        std::uint64_t* lane = acc + kLanes * e.k(j);
        for (std::size_t r = 0; r < kLanes; ++r) {
            const std::uint64_t x = lane[r] + m[r] * a;
            lane[r] = x >= p2 ? x - p2 : x;
        }
    }
}

#if defined(__x86_64__)
// The lanes in one register; x - p2 wraps above x unless x >= p2. (GCC 12
// takes the intrinsics' undefined pass-through operand for an uninitialised
// read.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class E>
__attribute__((target("avx512f"))) void accumulate_lanes_avx512(std::uint64_t* acc, E e, std::size_t n,
                                                                const std::uint64_t* m, std::uint64_t p2) {
    // kLanes must be 8 so that one 512-bit register holds a column's whole block.
    static_assert(kLanes == 8);
    const __m512i vm = _mm512_loadu_si512(m);
    const __m512i vp2 = _mm512_set1_epi64(static_cast<long long>(p2));
    for (std::size_t j = 0; j < n; ++j) {
        // _mm512_load_si512 is an aligned load, so acc must be 64-byte aligned; each block is 8
        // words, so every column offset keeps that alignment.
        std::uint64_t* lane = acc + kLanes * e.k(j);
        const __m512i a = _mm512_set1_epi64(static_cast<long long>(e.a(j)));
        // _mm512_mul_epu32 multiplies only the low 32 bits of each lane. It matches the scalar
        // kernel only while m[r] and the coefficient fit in 32 bits.
        const __m512i x = _mm512_add_epi64(_mm512_load_si512(lane), _mm512_mul_epu32(vm, a));
        // If x < p2, then x - p2 wraps to a huge value and min keeps x; otherwise min takes x -
        // p2. With p2 = 100, x = 30 gives 30, and x = 130 gives 30.
        _mm512_store_si512(lane, _mm512_min_epu64(x, _mm512_sub_epi64(x, vp2)));
    }
}
#pragma GCC diagnostic pop

// Two registers of four lanes; sums stay below 2 p2 < 2^63, so the signed
// comparison is exact.
template <class E>
__attribute__((target("avx2"))) void accumulate_lanes_avx2(std::uint64_t* acc, E e, std::size_t n,
                                                           const std::uint64_t* m, std::uint64_t p2) {
    static_assert(kLanes == 8);
    const __m256i m0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    const __m256i m1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 4));
    const __m256i vp2 = _mm256_set1_epi64x(static_cast<long long>(p2));
    // cmpgt against p2 - 1 tests x >= p2 without an unsigned compare. The mask then selects p2 for
    // the subtraction.
    const __m256i top = _mm256_set1_epi64x(static_cast<long long>(p2 - 1));
    for (std::size_t j = 0; j < n; ++j) {
        // _mm256_load_si256 needs acc to be 32-byte aligned.
        __m256i* lane = reinterpret_cast<__m256i*>(acc + kLanes * e.k(j));
        const __m256i a = _mm256_set1_epi64x(static_cast<long long>(e.a(j)));
        __m256i x0 = _mm256_add_epi64(_mm256_load_si256(lane), _mm256_mul_epu32(m0, a));
        __m256i x1 = _mm256_add_epi64(_mm256_load_si256(lane + 1), _mm256_mul_epu32(m1, a));
        x0 = _mm256_sub_epi64(x0, _mm256_and_si256(_mm256_cmpgt_epi64(x0, top), vp2));
        x1 = _mm256_sub_epi64(x1, _mm256_and_si256(_mm256_cmpgt_epi64(x1, top), vp2));
        _mm256_store_si256(lane, x0);
        _mm256_store_si256(lane + 1, x1);
    }
}
#endif

template <class E>
void accumulate_lanes_with(std::uint64_t* acc, E e, std::size_t n, const std::uint64_t* m, std::uint64_t p2,
                           LaneKernel kernel) {
#if defined(__x86_64__)
    // Each feature is probed once, on the first call, through static initialisation.
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Only Best uses AVX-512. Any kernel but Words may use AVX2, so Words always runs the scalar
    // loop, and so does any build off x86-64.
    if (kernel == LaneKernel::Best && avx512) return accumulate_lanes_avx512(acc, e, n, m, p2);
    if (kernel != LaneKernel::Words && avx2) return accumulate_lanes_avx2(acc, e, n, m, p2);
#endif
    accumulate_lanes_words(acc, e, n, m, p2);
}

}  // namespace

void accumulate_lanes(std::uint64_t* acc, const FpEntry* e, std::size_t n, const std::uint64_t* m, std::uint64_t p2,
                      LaneKernel kernel) {
    accumulate_lanes_with(acc, PairEntries{e}, n, m, p2, kernel);
}

void accumulate_lanes(std::uint64_t* acc, const std::int32_t* a, const std::uint32_t* k, std::size_t n,
                      const std::uint64_t* m, std::uint64_t p2, LaneKernel kernel) {
    accumulate_lanes_with(acc, SplitEntries{a, k}, n, m, p2, kernel);
}

namespace {

using Terms = std::vector<std::pair<ExponentVector, std::int64_t>>;
}  // namespace

std::optional<std::pair<std::size_t, ExponentVector>> find_reducer_fp(const DivisorIndex& index,
                                                                      const std::vector<LabeledFpPoly>& basis,
                                                                      const ExponentVector& m) {
    // Finds, through the index, a basis element whose leading monomial divides m, reading leading
    // monomials via basis.at. The result pairs that element's position with the cofactor of m by
    // its leading monomial.
    const auto t = index.find_smallest(m, [&](std::size_t i) { return basis.at(i).poly.leading_monomial(); });
    if (!t) return std::nullopt;
    return std::pair{*t, cofactor(m, *basis[*t].poly.leading_monomial())};
}

namespace {

// drop: the basis is of the homogenised ideal, whose last variable is set to 1.
std::vector<FpSparse> reduced(const std::vector<LabeledFpPoly>& basis, const FiniteField& field, bool drop = false) {
    // Converts to sparse form, dropping the last (homogenising) variable when drop is set, then
    // minimises and auto-reduces. The result is the reduced basis that the header describes.
    GroebnerBasis<FiniteField, zelk_poly::sparse::Lex> g;
    g.polys.reserve(basis.size());
    for (const LabeledFpPoly& e : basis)
        g.polys.push_back(FpPoly::to_sparse(e.poly, field, drop ? e.poly.n_vars - 1 : e.poly.n_vars));
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(g))).polys;
}

// Exponent vectors as the matrix step's monomials.
struct FpMonos : detail::ExponentSigMonos {
    using Elem = LabeledFpPoly;

    static const Terms& terms(const Elem& e) { return e.poly.terms; }
    static std::uint64_t n_vars(const Elem& e) { return e.poly.n_vars; }
    static const Mono* leading(const Elem& e) { return e.poly.leading_monomial(); }
    // Zero coefficients are erased after the monomial product, so rows built from it carry only
    // nonzero entries.
    static void product(const Elem& e, const Mono& u, Terms& out) {
        out = FpPoly::mul_monomial(e.poly, u).terms;
        std::erase_if(out, [](const auto& t) { return t.second == 0; });
    }
    static auto find_reducer(const DivisorIndex& index, const std::vector<Elem>& basis, const Mono& m) {
        return find_reducer_fp(index, basis, m);
    }
    static void add_row(const Terms& terms, const Mono& u, Sig sig, std::vector<LabeledFpRow<Sig>>& rows,
                        ColumnMap& map, std::vector<Mono>& columns, std::vector<Mono>& pending) {
        add_scaled_fppoly_as_row(terms, u, std::move(sig), rows, map, columns, pending);
    }
    // Stays null unless a driver sets it. interreduce dereferences it, so run_signature's callers
    // must set it; f5_fp_signature does.
    const FiniteField* field = nullptr;
    // Replaces a finished stage by its reduced basis and relabels every element with the unit
    // signature of index.
    std::vector<Elem> interreduce(std::vector<Elem> basis, std::uint64_t index) const {
        const std::int64_t p = static_cast<std::int64_t>(field->prime_u64());
        // basis.at(0) throws on an empty stage.
        const std::uint64_t n = basis.at(0).poly.n_vars;
        std::vector<Elem> out;
        for (const FpSparse& f : reduced(basis, *field))
            out.push_back(Elem{Signature::unit(index, n), FpPoly::from_sparse(f, p)});
        return out;
    }
    static Elem make(Sig sig, Terms terms, std::uint64_t n_vars) {
        FpPoly f;
        f.terms = std::move(terms);
        f.n_vars = n_vars;
        return LabeledFpPoly{std::move(sig), std::move(f)};
    }
};

}  // namespace

zelk_poly::groebner::f4::Memory word_size_memory(std::uint64_t n_vars) {
    zelk_poly::groebner::f4::Memory memory;
    memory.engine = "F5";
    // The byte estimates per monomial and per row are the struct size plus 8 bytes per variable.
    memory.mono_bytes = sizeof(ExponentVector) + 8 * n_vars;
    memory.row_bytes = sizeof(LabeledFpRow<Signature>) + 8 * n_vars;
    return memory;
}

std::vector<LabeledFpPoly> build_and_reduce_fp(std::span<const CriticalPair> selected,
                                               const std::vector<LabeledFpPoly>& basis, const DivisorIndex& index,
                                               std::int64_t p, const zelk_poly::groebner::f4::Memory* memory) {
    FpMonos mono;
    // A caller's budget is used as given. Otherwise a fresh one is sized from the first basis
    // element's variable count, or 0 for an empty basis.
    if (memory != nullptr) return detail::build_and_reduce(mono, selected, basis, index, p, *memory);
    const zelk_poly::groebner::f4::Memory alone = word_size_memory(basis.empty() ? 0 : basis.front().poly.n_vars);
    return detail::build_and_reduce(mono, selected, basis, index, p, alone);
}

namespace {

std::vector<LabeledFpPoly> labeled_generators(const std::vector<FpSparse>& polys, std::int64_t p) {
    std::vector<LabeledFpPoly> generators;
    // n is read from the first input even when that input is zero.
    const std::uint64_t n = polys.empty() ? 0 : polys[0].n_vars();
    for (const FpSparse& f : polys) {
        if (f.is_zero()) continue;
        FpPoly g = FpPoly::from_sparse(f, p);
        // The FpPoly conversion can still give zero, so zero is checked again after it.
        if (g.is_zero()) continue;
        FpPoly::make_monic(g, p);
        // The index is the count of generators kept so far, so indices stay consecutive past
        // skipped zeros: inputs {f, 0, g} get indices 0 and 1.
        generators.push_back(LabeledFpPoly{Signature::unit(generators.size(), n), std::move(g)});
    }
    return generators;
}

}  // namespace

std::vector<FpSparse> f5_fp_signature(const std::vector<FpSparse>& polys, std::int64_t p) {
    // With no homogenisation the inputs are used as they are, and reduced keeps every variable.
    const std::optional<std::vector<FpSparse>> h = homogenized(polys);
    std::vector<LabeledFpPoly> generators = labeled_generators(h ? *h : polys, p);
    if (generators.empty()) return {};
    FpMonos mono;
    // generators is nonempty here, so polys[0] exists.
    mono.field = &polys[0].domain();
    zelk_poly::groebner::f4::Memory memory = word_size_memory(generators[0].poly.n_vars);
    auto step = [&](std::span<const detail::SigPair<FpMonos>> selected, const std::vector<LabeledFpPoly>& basis,
                    const DivisorIndex& leads) {
        // memory is captured by reference and is also passed to run_signature. Both therefore see
        // the same budget that declining_refusals watches.
        return detail::build_and_reduce_sig(mono, selected, basis, leads, p, memory);
    };
    return zelk_poly::groebner::f4::declining_refusals(memory, [&] {
        return reduced(detail::run_signature(mono, std::move(generators), step, &memory), polys[0].domain(),
                       h.has_value());
    });
}

std::vector<FpSparse> f5_fp(const std::vector<FpSparse>& polys, std::int64_t p) {
    // Residues below 2^31 (by_lex_engine takes larger primes elsewhere).
    ZELK_ASSERT(p < (std::int64_t{1} << 31), "F5 over GF(p) holds residues below 2^31");
    // The budget is sized from the raw inputs before any generator is built; an empty input gives
    // 0 variables.
    zelk_poly::groebner::f4::Memory memory = word_size_memory(polys.empty() ? 0 : polys[0].n_vars());
    return zelk_poly::groebner::f4::declining_refusals(memory, [&] {
        std::vector<LabeledFpPoly> generators = labeled_generators(polys, p);
        if (generators.empty()) return std::vector<FpSparse>{};
        // The last argument measures an element by its term count. run_incremental takes it with
        // memory and the step.
        const auto basis = detail::run_incremental(
            std::move(generators),
            [&](std::span<const CriticalPair> selected, const std::vector<LabeledFpPoly>& b,
                const DivisorIndex& index) { return build_and_reduce_fp(selected, b, index, p, &memory); },
            memory, [](const LabeledFpPoly& e) { return e.poly.terms.size(); });
        // The incremental basis is not homogenised, so no variable is dropped.
        return reduced(basis, polys[0].domain());
    });
}

}  // namespace zelk_poly::groebner::f5
