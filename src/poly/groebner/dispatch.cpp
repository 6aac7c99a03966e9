#include "poly/groebner/dispatch.hpp"

#include <string>
#include <utility>

#include "core/error.hpp"
#include "poly/groebner/buchberger.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/multi_modular/driver.hpp"

namespace zelk_poly::groebner {

using zelk_poly::sparse::QPolynomial;

std::uint64_t require_same_n_vars(std::span<const QPolynomial> polys, const QPolynomial* f) {
    const QPolynomial* first = !polys.empty() ? &polys.front() : f;
    if (first == nullptr) return 0;
    const std::uint64_t n = first->n_vars();
    bool same = f == nullptr || f->n_vars() == n;
    for (const QPolynomial& p : polys) same = same && p.n_vars() == n;
    if (!same) throw zelk_core::UserError("polynomials must have the same number of variables");
    return n;
}

GroebnerBasis<RationalDomain, Lex> groebner_basis(std::span<const QPolynomial> polys, GroebnerAlgorithm algorithm) {
    require_same_n_vars(polys);
    switch (algorithm) {
        case GroebnerAlgorithm::F4:
            return f4::f4(polys);
        case GroebnerAlgorithm::F5:
            return {f5::f5<RationalDomain, Lex>(polys)};
        case GroebnerAlgorithm::Buchberger:
            return buchberger(polys);
        default:
            // The multi-modular engine always answers; it has its own last
            // resort over Q.
            return {multi_modular::groebner_basis_mm(polys)};
    }
}

std::vector<QPolynomial> eliminate(std::span<const QPolynomial> polys, std::uint64_t elim_vars,
                                   GroebnerAlgorithm algorithm) {
    const std::uint64_t n = require_same_n_vars(polys);
    if (elim_vars > n) {
        throw zelk_core::UserError("elim_vars (" + std::to_string(elim_vars) + ") must be <= n_vars (" +
                                   std::to_string(n) + ")");
    }
    if (polys.empty()) return {};
    std::vector<QPolynomial> kept;
    for (QPolynomial& g : groebner_basis(polys, algorithm).polys) {
        bool free = true;
        for (const auto& [e, c] : g.terms()) {
            for (std::uint64_t k = 0; k < elim_vars && free; ++k) free = e[k] == 0;
            if (!free) break;
        }
        if (free) kept.push_back(std::move(g));
    }
    return kept;
}

}  // namespace zelk_poly::groebner
