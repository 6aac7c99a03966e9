#include "poly/groebner/multi_modular/candidate.hpp"

#include <utility>

#include "core/interrupt.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::RationalDomain;

std::optional<std::vector<QPolynomial>> rr_candidate(std::span<const ZPolynomial> polys, const Integer& m) {
    std::vector<QPolynomial> out;
    out.reserve(polys.size());
    for (const ZPolynomial& f : polys) {
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(f.size());
        for (const auto& [e, c] : f.terms()) {
            std::optional<Rational> q = zelk_poly::rational_reconstruction(c, m);
            if (!q) return std::nullopt;
            terms.emplace_back(e, std::move(*q));
        }
        out.push_back(QPolynomial::from_terms(f.n_vars(), std::move(terms)));
    }
    return out;
}

bool verify_candidate(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> candidate) {
    GroebnerBasis<RationalDomain, Lex> g;
    for (const QPolynomial& f : candidate) {
        if (!f.is_zero()) g.polys.push_back(f);
    }
    if (g.polys.empty()) {
        for (const ZPolynomial& f : inputs) {
            if (!f.is_zero()) return false;
        }
        return true;
    }
    g = auto_reduce(minimize(std::move(g)));
    if (!is_groebner_basis(g)) return false;
    for (const ZPolynomial& f : inputs) {
        zelk_core::interrupt::poll();
        if (!zmpoly_to_qmpoly(f).reduce(std::span<const QPolynomial>(g.polys)).is_zero()) return false;
    }
    return true;
}

QPolynomial zmpoly_to_qmpoly(const ZPolynomial& f) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) terms.emplace_back(e, Rational(c));
    return QPolynomial::from_terms(f.n_vars(), std::move(terms));
}

std::optional<std::vector<FPolynomial>> qmpolys_mod_p(std::span<const QPolynomial> polys, std::int64_t p) {
    const Integer pz(p);
    const FiniteField field(pz);
    std::vector<FPolynomial> out;
    out.reserve(polys.size());
    for (const QPolynomial& f : polys) {
        std::vector<std::pair<ExponentVector, FiniteField::Element>> terms;
        terms.reserve(f.size());
        for (const auto& [e, c] : f.terms()) {
            const Integer d = c.denom().mod_floor(pz);
            if (d.is_zero()) return std::nullopt;
            terms.emplace_back(e, *field.div(field.element(c.numer()), field.element(d)));
        }
        out.push_back(FPolynomial::from_terms(field, f.n_vars(), std::move(terms)));
    }
    return out;
}

}  // namespace zelk_poly::groebner::multi_modular
