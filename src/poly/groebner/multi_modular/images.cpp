#include "poly/groebner/multi_modular/images.hpp"

#include <algorithm>
#include <utility>

#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::monomial_divides;

std::optional<std::vector<FPolynomial>> ideal_mod_p(std::span<const ZPolynomial> polys, std::int64_t p) {
    const Integer pz(p);
    const FiniteField field(pz);
    std::vector<FPolynomial> out;
    out.reserve(polys.size());
    for (const ZPolynomial& f : polys) {
        if (const Integer* lc = f.leading_coeff(); lc != nullptr && lc->mod_floor(pz).is_zero()) return std::nullopt;
        std::vector<std::pair<ExponentVector, FiniteField::Element>> terms;
        terms.reserve(f.size());
        for (const auto& [e, c] : f.terms()) terms.emplace_back(e, field.element(c));
        out.push_back(FPolynomial::from_terms(field, f.n_vars(), std::move(terms)));
    }
    return out;
}

std::optional<std::vector<FPolynomial>> modular_image(std::span<const ZPolynomial> polys, std::int64_t p,
                                                      bool* grevlex, zelk_poly::groebner::f4::F4Trace* record,
                                                      const zelk_poly::groebner::f4::F4Trace* replay, bool checked) {
    std::optional<std::vector<FPolynomial>> img = ideal_mod_p(polys, p);
    if (!img) return std::nullopt;
    auto route = zelk_poly::groebner::f4::FpRoute::None;
    std::vector<FPolynomial> basis = zelk_poly::groebner::f4::lex_basis_fp(*img, p, record, replay, checked, &route);
    if (grevlex != nullptr) {
        *grevlex = route == zelk_poly::groebner::f4::FpRoute::F4Fglm ||
                   route == zelk_poly::groebner::f4::FpRoute::F4Hilbert;
    }
    return basis;
}

std::optional<std::vector<FPolynomial>> f5_image(std::span<const ZPolynomial> polys, std::int64_t p) {
    std::optional<std::vector<FPolynomial>> img = ideal_mod_p(polys, p);
    if (!img) return std::nullopt;
    // Every prime here is below 2^31: the F5 entry picks a machine-word engine.
    return zelk_poly::groebner::f5::f5<FiniteField, Lex>(std::span<const FPolynomial>(*img));
}

LmSet lm_set(std::span<const FPolynomial> basis) {
    LmSet out;
    out.reserve(basis.size());
    for (const FPolynomial& g : basis) {
        if (auto t = g.leading_term()) out.push_back(t->first);
    }
    std::stable_sort(out.begin(), out.end(), Lex{});
    return out;
}

bool lm_subset(const LmSet& a, const LmSet& b) {
    return std::ranges::all_of(a, [&](const ExponentVector& m) {
        return std::ranges::any_of(b, [&](const ExponentVector& d) { return monomial_divides(d, m); });
    });
}

}  // namespace zelk_poly::groebner::multi_modular
