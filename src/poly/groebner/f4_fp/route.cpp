#include "poly/groebner/f4_fp.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>

#include "poly/groebner/buchberger_fp.hpp"
#include "poly/groebner/f4_fp/fglm.hpp"
#include "poly/groebner/f4_fp/hilbert_lex.hpp"
#include "poly/groebner/f4_fp/reduced.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/groebner/homogenize.hpp"

namespace zelk_poly::groebner::f4 {

using namespace zelk_poly::groebner::f4::fp;

namespace {

std::atomic<std::uint64_t> memory_budget{kF4MemoryBudget};

}  // namespace

std::vector<FpPoly> f4_fp(const std::vector<FpSparse>& polys, std::int64_t p, MonoOrder o, bool guess, F4Run* ran) {
    return with_coeff(p, [&]<class C>() {
        return with_monomials<C>(polys, [&]<class Ops>() {
            return to_fppoly<Ops>(f4_reduced<Ops>(polys, p, o, !guess, nullptr, nullptr, nullptr, nullptr, false, ran));
        });
    });
}

std::optional<std::vector<FpPoly>> fglm_fp(const std::vector<FpPoly>& grevlex, std::uint64_t n_vars, std::int64_t p,
                                           std::uint64_t max_dim) {
    std::vector<Elem<ExponentVector>> g;
    for (const FpPoly& f : grevlex) g.push_back(Elem<ExponentVector>{f.terms, f.terms.front().first, n_vars});
    return with_coeff(p, [&]<class C>() { return fglm<WithCoeff<VectorOps, C>>(g, n_vars, p, max_dim); });
}

FpImage FpImage::from_sparse(std::span<const FpSparse> basis, std::int64_t p, std::uint64_t n_vars) {
    FpImage out{p, n_vars, FpRoute::None, {}, {}};
    out.basis.reserve(basis.size());
    for (const FpSparse& f : basis) out.basis.push_back(FpPoly::from_sparse(f, p));
    return out;
}

std::vector<FpSparse> FpImage::to_sparse() const {
    const FiniteField field{zelk_domain::integer::Integer(p)};
    std::vector<FpSparse> out;
    out.reserve(basis.size());
    for (const FpPoly& f : basis) out.push_back(FpPoly::to_sparse(f, field));
    return out;
}

std::uint64_t memory_budget_now() { return memory_budget.load(std::memory_order_relaxed); }

std::uint64_t set_f4_memory_budget(std::uint64_t bytes) {
    return memory_budget.exchange(bytes == 0 ? kF4MemoryBudget : bytes);
}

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
// while every system above has grevlex degree 13 or less. Lex F4 straight
// from the inputs, with no series to stop it, is no road: a sixth ahead at
// most on the millisecond rows cyc6-5 and eco7-0, behind on trinom6, past
// the memory budget on cyc5-2 (groebner_fp --lex-f4).
// Every road ends in the one reduced Lex basis.
//
// Ahead of them all, an ideal of fewer generators than variables (so
// positive-dimensional, with no FGLM) tries Buchberger's algorithm in Lex,
// one pair at a time, within kSmallLex: on small such ideals the grevlex
// basis and the Lex F4 after it cost several times the few reductions
// (bench/groebner/groebner_fp.py rows trinom6, eco7-0, twisted; trinom6
// ends after 36600 products). Past the
// caps it gives up and the road above runs; the caps keep what it spends
// in vain a small share of that road where Lex Buchberger grows without
// end (rows cyc6-5, cyc5-2, cyc7-6: past 2048 terms within 30000
// products, while their bases in Lex reach 10^5 terms and more). A run that records or follows a
// trace, or certifies its basis, is the multi-modular driver's: it keeps
// the grevlex road, whose traces it replays.
namespace {

constexpr BuchbergerFpCaps kSmallLex{std::size_t{1} << 17, 2048};

// Whether the Lex Buchberger road goes first (see above).
template <class P>
bool small_lex_first(const std::vector<P>& polys, std::uint64_t n, const F4Trace* record, const F4Trace* replay,
                     bool checked) {
    if (record != nullptr || replay != nullptr || checked) return false;
    const auto gens = std::count_if(polys.begin(), polys.end(), [](const P& f) { return !terms_of(f).empty(); });
    return gens > 0 && static_cast<std::uint64_t>(gens) < n;
}

// FGLM keeps three dense dim x dim tables of 32-bit words (the
// staircase's vectors, their echelon form and its transform): 4096
// monomials stay within 192 MiB (384 MiB in 64-bit words from 2^31 on).
constexpr std::uint64_t kMaxFglmDim = 4096;

// The Lex basis by the engines of the Lex road: they hold 31-bit
// residues, past them only the generic one.
std::vector<FpSparse> by_lex_engine(const std::vector<FpSparse>& polys, std::int64_t p) {
    if (p >= (std::int64_t{1} << 31))
        return zelk_poly::groebner::f5::f5_generic_signature(std::span<const FpSparse>(polys));
    return WideOps::fits(polys) ? zelk_poly::groebner::f5::f5_fp_packed(polys, p)
                                : zelk_poly::groebner::f5::f5_fp(polys, p);
}

// A polynomial in n variables (terms' exponents end to end in flat, with
// their coefficients) as the sparse type holding a packed term list (as
// the product kernels leave theirs), its map built only if a caller asks
// for one: a map costs about 200 bytes a term against 16 in the list, and
// cyc7-6's Lex basis of 116k terms held 25 MB as maps
// (bench/groebner/groebner_fp.py). Terms must run in descending Lex (the
// engines' bases do); otherwise, or past two words of exponents, the map
// is built as before.
FpSparse listed_sparse(std::uint64_t n, const std::vector<std::uint64_t>& flat,
                       const std::vector<std::int64_t>& coeffs, const FiniteField& field) {
    const std::size_t count = coeffs.size();
    auto as_map = [&] {
        FpSparse f(field, n);
        for (std::size_t k = 0; k < count; ++k)
            f.append_monomial(i64_to_domain_fp(coeffs[k], field),
                              ExponentVector(flat.begin() + k * n, flat.begin() + (k + 1) * n));
        return f;
    };
    if (n == 0 || count == 0) return as_map();
    std::vector<std::uint64_t> bound(n, 0);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t i = 0; i < n; ++i) bound[i] = std::max(bound[i], flat[k * n + i]);
    zelk_poly::sparse_packed::TermList<zelk_domain::finite_field::FiniteFieldElement> list{
        n, {}, {}, zelk_poly::packed::Packing::for_bounds(bound)};
    if (list.packing.bits() > 128) return as_map();
    const bool wide = list.wide();
    list.exps.reserve((wide ? 2 : 1) * count);
    list.coeffs.reserve(count);
    zelk_poly::packed::PackedMono last = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const auto w =
            list.packing.pack<zelk_poly::packed::PackedMono>(std::span<const std::uint64_t>(flat.data() + k * n, n));
        if ((k > 0 && !(w < last)) || coeffs[k] == 0) return as_map();
        last = w;
        list.exps.push_back(static_cast<std::uint64_t>(w));
        if (wide) list.exps.push_back(static_cast<std::uint64_t>(w >> 64));
        list.coeffs.push_back(i64_to_domain_fp(coeffs[k], field));
    }
    return FpSparse::from_term_list(field, std::move(list));
}

FpSparse listed_sparse(const FpPoly& f, const FiniteField& field) {
    const std::uint64_t n = f.n_vars;
    std::vector<std::uint64_t> flat;
    std::vector<std::int64_t> coeffs;
    flat.reserve(n * f.terms.size());
    coeffs.reserve(f.terms.size());
    for (const auto& [e, c] : f.terms) {
        if (e.size() != n) return FpPoly::to_sparse(f, field);
        flat.insert(flat.end(), e.begin(), e.end());
        coeffs.push_back(c);
    }
    return listed_sparse(n, flat, coeffs, field);
}

// The Hilbert-driven road's answer straight from the engine's elements,
// each let go once converted (through FpPoly, whose exponent vectors of
// more than four variables are allocations of their own, the whole basis
// was cyc7-6's peak).
struct ToListed {
    const FiniteField* field;
    template <class H>
    std::vector<FpSparse> operator()(std::vector<Elem<MonoOf<H>>>&& basis) const {
        std::vector<FpSparse> out;
        out.reserve(basis.size());
        std::vector<std::uint64_t> flat;
        std::vector<std::int64_t> coeffs;
        for (auto& e : basis) {
            const std::uint64_t n = e.n_vars;
            flat.clear();
            coeffs.clear();
            for (const auto& [m, c] : e.terms) {
                const ExponentVector x = H::to_exponents(m, n);
                flat.insert(flat.end(), x.begin(), x.end());
                coeffs.push_back(c);
            }
            out.push_back(listed_sparse(n, flat, coeffs, *field));
            e = {};
        }
        return out;
    }
};

// The reduced Lex basis by grevlex F4, then FGLM when `fglm_dim` allows it
// (see lex_basis_fp), else the Hilbert-driven Lex F4; nothing when the
// road is the Lex engine's (route Lex). P: FpSparse or FpPoly. How the
// run goes is written to ran_out as it goes, if given (a run that throws
// leaves its counts there), and to the image.
// With listed, the Hilbert-driven road's basis goes there (see ToListed)
// instead of into the image.
template <class P>
FpImage by_grevlex(const std::vector<P>& polys, std::int64_t p, std::uint64_t n, std::uint64_t fglm_dim,
                   F4Trace* record, const F4Trace* replay, bool checked, F4Run* ran_out = nullptr,
                   std::vector<FpSparse>* listed = nullptr) {
    FpImage out{p, n, FpRoute::None, {}, {}};
    F4Run& ran = ran_out != nullptr ? *ran_out : out.ran;
    ran = F4Run{};
    if (std::all_of(polys.begin(), polys.end(), [](const P& f) { return terms_of(f).empty(); })) return out;
    auto [route, basis] = with_coeff(p, [&]<class C>() {
        return with_monomials<C>(polys, [&]<class Ops>() {
            // An uncertified basis (always so without a finite staircase) is
            // redone exactly, since the Hilbert series needs the true leading
            // monomials.
            std::unique_ptr<Certified<Ops>> cert;
            auto g = [&] {
                if (replay != nullptr && replay->usable()) {
                    try {
                        return f4_reduced<Ops>(polys, p, MonoOrder::Grevlex, false, nullptr, nullptr, replay, &cert,
                                               false, &ran);
                    } catch (const TraceDeparted&) {
                        // An unlucky prime for the trace, or the trace's own: in full.
                    }
                }
                return f4_reduced<Ops>(polys, p, MonoOrder::Grevlex, false, nullptr, record, nullptr, &cert, checked,
                                       &ran);
            }();
            if (g.empty()) return std::pair{FpRoute::F4Fglm, std::vector<FpPoly>{}};
            Quotient<Ops>* ready = cert && cert->q ? &*cert->q : nullptr;
            if (auto r = fglm_from<Ops>(g, n, p, fglm_dim, ready)) return std::pair{FpRoute::F4Fglm, std::move(*r)};
            std::uint64_t degree = 0;
            for (const auto& e : g) degree = std::max(degree, total_degree(e.lm));
            if (degree > kMaxHomogenizedDegree) return std::pair{FpRoute::Lex, std::vector<FpPoly>{}};
            if (listed != nullptr) {
                const FiniteField field{zelk_domain::integer::Integer(p)};
                *listed = hilbert_lex<Ops>(g, n, p, ToListed{&field});
                return std::pair{FpRoute::F4Hilbert, std::vector<FpPoly>{}};
            }
            return std::pair{FpRoute::F4Hilbert, hilbert_lex<Ops>(g, n, p)};
        });
    });
    out.route = route;
    out.basis = std::move(basis);
    out.ran = ran;
    return out;
}

std::vector<FpSparse> lex_sparse(const std::vector<FpSparse>& polys, std::int64_t p, std::uint64_t fglm_dim,
                                 F4Trace* record, const F4Trace* replay, bool checked, FpRoute* route, F4Run* ran) {
    const std::uint64_t n = polys.empty() ? 0 : polys.front().n_vars();
    if (route != nullptr) *route = FpRoute::None;
    std::vector<FpSparse> listed;
    FpImage image = by_grevlex(polys, p, n, fglm_dim, record, replay, checked, ran, &listed);
    if (route != nullptr) *route = image.route;
    if (image.route == FpRoute::Lex) return by_lex_engine(polys, p);
    if (image.route == FpRoute::F4Hilbert) return listed;
    // Each element let go once converted: both forms of the whole basis at
    // once were a peak of the Hilbert-driven road (bench/groebner/groebner_fp.py, cyc7-6).
    if (terms_in(image.basis) >= kGiveBackTerms) give_back_free_memory();
    const FiniteField field{zelk_domain::integer::Integer(p)};
    std::vector<FpSparse> out;
    out.reserve(image.basis.size());
    for (FpPoly& f : image.basis) {
        out.push_back(listed_sparse(f, field));
        f = FpPoly{};
    }
    return out;
}

}  // namespace

std::vector<FpSparse> lex_basis_fp(const std::vector<FpSparse>& polys, std::int64_t p, F4Trace* record,
                                   const F4Trace* replay, bool checked, FpRoute* route, F4Run* ran) {
    if (small_lex_first(polys, polys.empty() ? 0 : polys.front().n_vars(), record, replay, checked)) {
        if (auto b = buchberger_fp(polys, p, kSmallLex)) {
            if (route != nullptr) *route = FpRoute::Buchberger;
            if (ran != nullptr) *ran = F4Run{};
            return std::move(*b);
        }
    }
    return lex_sparse(polys, p, kMaxFglmDim, record, replay, checked, route, ran);
}

std::vector<FpSparse> lex_basis_fp_hilbert(const std::vector<FpSparse>& polys, std::int64_t p, FpRoute* route) {
    return lex_sparse(polys, p, 0, nullptr, nullptr, false, route, nullptr);
}

FpImage lex_image_fp(const std::vector<FpPoly>& polys, std::int64_t p, std::uint64_t n_vars, F4Trace* record,
                     const F4Trace* replay, bool checked) {
    const FiniteField field{zelk_domain::integer::Integer(p)};
    auto as_sparse = [&] {
        std::vector<FpSparse> sparse;
        sparse.reserve(polys.size());
        for (const FpPoly& f : polys) {
            FpSparse s(field, n_vars);
            for (const auto& [e, c] : f.terms) s.append_monomial(i64_to_domain_fp(c, field), e);
            sparse.push_back(std::move(s));
        }
        return sparse;
    };
    if (small_lex_first(polys, n_vars, record, replay, checked)) {
        if (auto b = buchberger_fp(as_sparse(), p, kSmallLex)) {
            FpImage out = FpImage::from_sparse(*b, p, n_vars);
            out.route = FpRoute::Buchberger;
            return out;
        }
    }
    FpImage image = by_grevlex(polys, p, n_vars, kMaxFglmDim, record, replay, checked);
    if (image.route != FpRoute::Lex) return image;
    std::vector<FpSparse> sparse = as_sparse();
    std::vector<FpSparse> lex = by_lex_engine(sparse, p);
    FpImage out = FpImage::from_sparse(lex, p, n_vars);
    out.route = FpRoute::Lex;
    out.ran = image.ran;
    return out;
}

}  // namespace zelk_poly::groebner::f4