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
// Past this many terms in a basis, the phase that made it gives its free
// memory back before the next one starts (a small call does not pay for it).
inline constexpr std::size_t kGiveBackTerms = std::size_t{1} << 14;

template <class Basis>
std::size_t terms_in(const Basis& basis) {
    std::size_t k = 0;
    for (const auto& e : basis) k += e.terms.size();
    return k;
}

// Elements of a homogeneous Lex basis in n + 1 variables with h = x_n set
// to 1, in place: the terms of each stay distinct and in order (their
// degree fixes the power of h), leading terms included.
template <class Ops>
void dehomogenize(std::vector<Elem<MonoOf<Ops>>>& basis, std::uint64_t n) {
    for (auto& e : basis) {
        for (auto& t : e.terms) t.first = Ops::dehomogenized(t.first, n);
        e.n_vars = n;
        e.lm.resize(n);
    }
}

// The reduced Lex basis of the ideal I whose reduced grevlex basis is g, by
// Lex F4 driven by the Hilbert series that g's leading monomials give.
// When g is homogeneous so is I, and Lex F4 runs on g itself. Otherwise it
// runs on g homogenised by a last variable h: that set is a grevlex basis
// of the homogenisation I^h of I, whose series is the one of g's leading
// monomials in n + 1 variables, and a Lex basis of I^h with h last gives a
// Lex basis of I by h = 1 (the leading terms survive that), which is then
// made the reduced one. The Lex basis is dehomogenised and reduced in the
// engine's own monomials: through the general sparse type its hash tables
// and exponent vectors were most of cyc7-6's peak
// (bench/groebner/groebner_fp.py).
// The answer is convert.template operator()<H>(basis) of the reduced Lex
// basis in the engine's monomials H (FpPoly by default).
struct ToFpPoly {
    template <class H>
    std::vector<FpPoly> operator()(std::vector<Elem<MonoOf<H>>>&& basis) const {
        return to_fppoly<H>(std::move(basis));
    }
};
template <class Ops, class Convert = ToFpPoly>
auto hilbert_lex(const std::vector<Elem<MonoOf<Ops>>>& g, std::uint64_t n, std::int64_t p, Convert convert = {}) {
    const FiniteField field{zelk_domain::integer::Integer(p)};
    // The Lex F4's inputs, made again if a packed layout overflows (they
    // are let go once the Lex basis is found).
    const auto make_inputs = [&] {
        std::vector<FpSparse> inputs;
        for (const FpPoly& f : to_fppoly<Ops>(g)) inputs.push_back(FpPoly::to_sparse(f, field));
        // The caller keeps g within kMaxHomogenizedDegree, so no answer means homogeneous.
        if (auto h = homogenized(inputs)) inputs = std::move(*h);
        return inputs;
    };
    std::vector<FpSparse> inputs = make_inputs();
    const std::uint64_t m = inputs.front().n_vars();
    std::vector<ExponentVector> lms;
    for (const auto& e : g) {
        ExponentVector lm = e.lm;
        lm.resize(m, 0);
        lms.push_back(std::move(lm));
    }
    const hilbert::HilbertSeries known = hilbert::hilbert_series(lms, m);
    return with_monomials<typename Ops::Coeff>(inputs, [&]<class H>() {
        if (inputs.empty()) inputs = make_inputs();
        std::vector<Elem<MonoOf<H>>> lex =
            f4_reduced<H>(inputs, p, MonoOrder::Lex, true, &known, nullptr, nullptr, nullptr, false, nullptr, &inputs);
        if (m == n) return convert.template operator()<H>(std::move(lex));
        inputs = {};
        if (terms_in(lex) >= kGiveBackTerms) give_back_free_memory();
        dehomogenize<H>(lex, n);
        // Elements of I^h whose leading monomials differ only in h meet at h = 1:
        // one of each leading monomial stays, then the basis is made reduced.
        std::vector<char> redundant(lex.size(), 0);
        for (std::size_t i = 0; i < lex.size(); ++i)
            for (std::size_t j = 0; j < i && !redundant[i]; ++j) redundant[i] = !redundant[j] && lex[j].lm == lex[i].lm;
        const Memory memory = memory_for<H>(n);
        return convert.template operator()<H>(reduce_basis<H>(std::move(lex), redundant, p, MonoOrder::Lex, memory));
    });
}

}  // namespace zelk_poly::groebner::f4::fp
