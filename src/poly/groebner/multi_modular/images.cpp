/*
 * Reduces the integer inputs modulo a word prime and turns them into images: the reduced Lex basis
 * by the default road's F4 (modular_image) or by F5 (f5_image), both able to record or replay an
 * F4 trace. traced_leads replays a recorded trace only far enough to read the leading monomials at
 * its test, so a check prime can be judged without a full image. lm_set and lm_subset compare such
 * leading-monomial sets by divisibility. Every entry goes through ideal_mod_p first, so a prime
 * that kills a leading coefficient yields nothing on every road.
 */
#include "poly/groebner/multi_modular/images.hpp"

#include <algorithm>
#include <utility>

#include "core/interrupt.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f4_fp/reduced.hpp"
#include "poly/groebner/f5.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::monomial_divides;

// Nothing when p divides some input's leading coefficient, since that input's leading monomial
// would differ modulo p; e.g. a leading coefficient of 2p reduces to 0. Small coefficients take
// the word reduction; large ones go through mod_floor.
std::optional<std::vector<FpPoly>> ideal_mod_p(std::span<const ZPolynomial> polys, std::int64_t p) {
    const Integer pz(p);
    auto residue = [&](const Integer& c) {
        if (const std::optional<std::int64_t> v = c.inline_value()) return zelk_poly::groebner::f4::reduce_fp(*v, p);
        return *c.mod_floor(pz).to_i64();
    };
    std::vector<FpPoly> out;
    out.reserve(polys.size());
    for (const ZPolynomial& f : polys) {
        if (const Integer* lc = f.leading_coeff(); lc != nullptr && residue(*lc) == 0) return std::nullopt;
        FpPoly g;
        g.n_vars = f.n_vars();
        g.terms.reserve(f.size());
        for (const auto& [e, c] : f.terms()) {
            if (const std::int64_t r = residue(c); r != 0) g.terms.emplace_back(e, r);
        }
        // Terms are sorted descending in Lex, largest monomial first.
        std::sort(g.terms.begin(), g.terms.end(), [](const auto& a, const auto& b) { return Lex{}(b.first, a.first); });
        out.push_back(std::move(g));
    }
    return out;
}

std::optional<FpImage> modular_image(std::span<const ZPolynomial> polys, std::int64_t p,
                                     zelk_poly::groebner::f4::F4Trace* record,
                                     const zelk_poly::groebner::f4::F4Trace* replay, bool checked) {
    std::optional<std::vector<FpPoly>> img = ideal_mod_p(polys, p);
    if (!img) return std::nullopt;
    // An empty input list is given zero variables.
    return zelk_poly::groebner::f4::lex_image_fp(*img, p, polys.empty() ? 0 : polys.front().n_vars(), record, replay,
                                                 checked);
}

std::optional<FpImage> f5_image(std::span<const ZPolynomial> polys, std::int64_t p,
                                zelk_poly::groebner::f4::F4Trace* record,
                                const zelk_poly::groebner::f4::F4Trace* replay, bool checked) {
    std::optional<std::vector<FpPoly>> img = ideal_mod_p(polys, p);
    if (!img) return std::nullopt;
    const FiniteField field{Integer(p)};
    std::vector<FPolynomial> sparse;
    sparse.reserve(img->size());
    for (const FpPoly& f : *img) sparse.push_back(FpPoly::to_sparse(f, field));
    zelk_poly::groebner::f4::F4Run ran;
    const std::vector<FPolynomial> basis =
        zelk_poly::groebner::f5::f5_word_prime(sparse, p, record, replay, checked, nullptr, &ran);
    FpImage out = FpImage::from_sparse(basis, p, polys.empty() ? 0 : polys.front().n_vars());
    // The F5 basis keeps its run record, so the caller can read the route as it does for F4
    // images.
    out.ran = ran;
    return out;
}

// The leading monomials of a run following replay up to the step its test
// runs after (see F4Run::leads_at_test).
std::optional<LmSet> traced_leads(std::span<const ZPolynomial> polys, std::int64_t p,
                                  const zelk_poly::groebner::f4::F4Trace& replay) {
    namespace fp = zelk_poly::groebner::f4::fp;
    if (!replay.usable()) return std::nullopt;
    std::optional<std::vector<FpPoly>> img = ideal_mod_p(polys, p);
    if (!img) return std::nullopt;
    LmSet out;
    zelk_poly::groebner::f4::F4Run run;
    run.leads_at_test = &out;
    // The run's basis size is discarded; the wanted leads reach out through run.leads_at_test.
    try {
        fp::with_coeff(p, [&]<class C>() {
            return fp::with_monomials<C>(*img, [&]<class Ops>() {
                return fp::f4_reduced<Ops>(*img, p, zelk_poly::groebner::packed::MonoOrder::Grevlex, false, nullptr,
                                           nullptr, &replay, nullptr, false, &run)
                    .size();
            });
        });
    } catch (const fp::TraceDeparted&) {
        return std::nullopt;
    }
    // A run that recorded no leading monomials also gives nothing.
    if (out.empty()) return std::nullopt;
    return out;
}

LmSet lm_set(std::span<const FpPoly> basis) {
    LmSet out;
    out.reserve(basis.size());
    for (const FpPoly& g : basis) {
        // Polynomials without a leading monomial are skipped.
        if (const ExponentVector* m = g.leading_monomial()) out.push_back(*m);
    }
    std::stable_sort(out.begin(), out.end(), Lex{});
    return out;
}

// True when each monomial of a is divisible by some monomial of b, and true for an empty a; e.g. a
// = {x^2 y}, b = {x y} gives true.
bool lm_subset(const LmSet& a, const LmSet& b) {
    return std::ranges::all_of(a, [&](const ExponentVector& m) {
        return std::ranges::any_of(b, [&](const ExponentVector& d) { return monomial_divides(d, m); });
    });
}

}  // namespace zelk_poly::groebner::multi_modular
