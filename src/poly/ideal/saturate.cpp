#include "poly/ideal/saturate.hpp"

#include <utility>

namespace zelk_poly::ideal {

using zelk_poly::groebner::eliminate;
using zelk_poly::groebner::groebner_basis;
using zelk_poly::groebner::require_same_n_vars;
using zelk_poly::sparse::ExponentVector;

std::vector<QPolynomial> ideal_saturate(std::span<const QPolynomial> ideal, const QPolynomial& f) {
    const std::uint64_t n = require_same_n_vars(ideal, &f);
    if (f.is_zero()) return {f.one()};
    std::vector<QPolynomial> with_t;
    with_t.reserve(ideal.size() + 1);
    for (const QPolynomial& g : ideal) {
        if (!g.is_zero()) with_t.push_back(g.embed_new_main());
    }
    if (with_t.empty()) return {};
    // 1 - t*f: its zeros are the points of I where f does not vanish.
    ExponentVector t(n + 1, 0);
    t[0] = 1;
    const QPolynomial tf = f.embed_new_main().mul_monomial(t);
    with_t.push_back(tf.one() - tf);
    // With t leading, the t-free part of the reduced Lex basis is the reduced
    // basis of the saturation; dropping t keeps it reduced and in order.
    std::vector<QPolynomial> sat;
    for (const QPolynomial& r : eliminate(with_t, 1)) sat.push_back(r.drop_variable(0));
    return sat;
}

bool ideal_contains(std::span<const QPolynomial> generators, const QPolynomial& f, GroebnerAlgorithm algorithm) {
    require_same_n_vars(generators, &f);
    if (generators.empty()) return f.is_zero();
    return f.reduce(groebner_basis(generators, algorithm).polys).is_zero();
}

}  // namespace zelk_poly::ideal
