#pragma once
// Lex F4 modulo p driven by the Hilbert series of a grevlex basis.

#include "poly/groebner/f4_fp/reduced.hpp"

namespace zelk_poly::groebner::f4::fp {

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
std::vector<FpPoly> hilbert_lex(const std::vector<Elem<MonoOf<Ops>>>& g, std::uint64_t n, std::int64_t p) {
    const FiniteField field{zelk_domain::integer::Integer(p)};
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
    std::vector<FpPoly> lex = with_monomials<typename Ops::Coeff>(inputs, [&]<class H>() {
        return to_fppoly<H>(f4_reduced<H>(inputs, p, MonoOrder::Lex, true, &known));
    });
    if (m == n) return lex;
    inputs = {};
    // Each element let go once converted: both forms of the whole basis at
    // once were cyc7-6's peak (bench/groebner/groebner_fp.py).
    std::vector<FpSparse> out;
    for (FpPoly& f : lex) {
        out.push_back(FpPoly::to_sparse(f, field, n));
        f = FpPoly{};
    }
    lex = {};
    // Elements of I^h whose leading monomials differ only in h meet at h = 1:
    // one of each leading monomial stays, then the basis is made reduced.
    return with_monomials<typename Ops::Coeff>(out, [&]<class D>() {
        const auto elems = prepare<D>(out, p, MonoOrder::Lex);
        std::vector<char> redundant(elems.size(), 0);
        for (std::size_t i = 0; i < elems.size(); ++i)
            for (std::size_t j = 0; j < i && !redundant[i]; ++j) redundant[i] = !redundant[j] && elems[j].lm == elems[i].lm;
        const Memory memory = memory_for<D>(n);
        return to_fppoly<D>(reduce_basis<D>(elems, redundant, p, MonoOrder::Lex, memory));
    });
}

}  // namespace zelk_poly::groebner::f4::fp
