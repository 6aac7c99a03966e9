#include "poly/groebner/f5_fp.hpp"

#include <algorithm>
#include <numeric>

#include "poly/groebner/basis.hpp"

namespace zelk_poly::groebner::f5 {

namespace {

using Terms = std::vector<std::pair<ExponentVector, std::int64_t>>;
}  // namespace

std::optional<std::pair<std::size_t, ExponentVector>> find_reducer_fp(const DivisorIndex& index,
                                                                      const std::vector<LabeledFpPoly>& basis,
                                                                      const ExponentVector& m) {
    const auto t = index.find_smallest(m, [&](std::size_t i) { return basis.at(i).poly.leading_monomial(); });
    if (!t) return std::nullopt;
    return std::pair{*t, cofactor(m, *basis[*t].poly.leading_monomial())};
}

namespace {

// Exponent vectors as the matrix step's monomials.
struct FpMonos {
    using Mono = ExponentVector;
    using Sig = Signature;
    using Elem = LabeledFpPoly;
    using Hash = zelk_poly::sparse::ExponentHash;

    static const Terms& terms(const Elem& e) { return e.poly.terms; }
    static std::uint64_t n_vars(const Elem& e) { return e.poly.n_vars; }
    static const Mono* leading(const Elem& e) { return e.poly.leading_monomial(); }
    static const Mono& from_lcm(const ExponentVector& lcm) { return lcm; }
    static Mono quotient(const Mono& t, const Mono& s) { return cofactor(t, s); }
    static Sig sig_times(const Elem& e, const Mono& u) { return e.sig.mul_monomial(u); }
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
    static bool greater(const Mono& a, const Mono& b) { return zelk_poly::sparse::Lex::compare(a, b) > 0; }
    static Elem make(Sig sig, Terms terms, std::uint64_t n_vars) {
        FpPoly f;
        f.terms = std::move(terms);
        f.n_vars = n_vars;
        return LabeledFpPoly{std::move(sig), std::move(f)};
    }
};

}  // namespace

std::vector<LabeledFpPoly> build_and_reduce_fp(std::span<const CriticalPair> selected,
                                               const std::vector<LabeledFpPoly>& basis, const DivisorIndex& index,
                                               std::int64_t p) {
    FpMonos mono;
    return detail::build_and_reduce(mono, selected, basis, index, p);
}

std::vector<FpSparse> f5_fp(const std::vector<FpSparse>& polys, std::int64_t p) {
    std::vector<LabeledFpPoly> generators;
    const std::uint64_t n = polys.empty() ? 0 : polys[0].n_vars();
    for (const FpSparse& f : polys) {
        if (f.is_zero()) continue;
        FpPoly g = FpPoly::from_sparse(f, p);
        if (g.is_zero()) continue;
        FpPoly::make_monic(g, p);
        generators.push_back(LabeledFpPoly{Signature::unit(generators.size(), n), std::move(g)});
    }
    if (generators.empty()) return {};
    const auto basis = detail::run_incremental(std::move(generators), [&](std::span<const CriticalPair> selected,
                                                                          const std::vector<LabeledFpPoly>& b,
                                                                          const DivisorIndex& index) {
        return build_and_reduce_fp(selected, b, index, p);
    });
    GroebnerBasis<FiniteField, zelk_poly::sparse::Lex> g;
    g.polys.reserve(basis.size());
    for (const LabeledFpPoly& e : basis) g.polys.push_back(FpPoly::to_sparse(e.poly, polys[0].domain()));
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(g))).polys;
}

}  // namespace zelk_poly::groebner::f5
