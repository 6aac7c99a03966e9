#include "poly/ideal/saturate.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "poly/groebner/multi_modular/images.hpp"
#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::ideal {

using zelk_poly::groebner::eliminate;
using zelk_poly::groebner::groebner_basis;
using zelk_poly::groebner::require_same_n_vars;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::ZPolynomial;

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

bool saturation_surely_unchanged(std::span<const QPolynomial> basis, const QPolynomial& f) {
    // 2^31 - 1: images below 2^31 are the engine's cheapest.
    constexpr std::int64_t kPrime = 2147483647;
    if (basis.empty() || f.is_zero()) return false;
    const std::uint64_t n = require_same_n_vars(basis, &f);
    using zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly;
    std::vector<ZPolynomial> with_t;
    with_t.reserve(basis.size() + 1);
    for (const QPolynomial& g : basis) with_t.push_back(qmpoly_to_primitive_zmpoly(g.embed_new_main()));
    // 1 - t*f with f's integer form: the same saturation, an integer image.
    ExponentVector t(n + 1, 0);
    t[0] = 1;
    const ZPolynomial tf = qmpoly_to_primitive_zmpoly(f).embed_new_main().mul_monomial(t);
    with_t.push_back(tf.one() - tf);
    const auto image = zelk_poly::groebner::multi_modular::modular_image(with_t, kPrime);
    if (!image) return false;
    // I_p lies in its saturation: equal when their leading monomials are.
    std::vector<ExponentVector> sat;
    for (const auto& g : image->basis) {
        const ExponentVector& e = *g.leading_monomial();
        if (e[0] == 0) sat.emplace_back(e.begin() + 1, e.end());
    }
    std::vector<ExponentVector> mine;
    for (const QPolynomial& g : basis) mine.push_back(g.leading_term()->first);
    std::sort(sat.begin(), sat.end());
    std::sort(mine.begin(), mine.end());
    return sat == mine;
}

bool ideal_contains(std::span<const QPolynomial> generators, const QPolynomial& f, GroebnerAlgorithm algorithm) {
    require_same_n_vars(generators, &f);
    if (generators.empty()) return f.is_zero();
    return f.reduce(groebner_basis(generators, algorithm).polys).is_zero();
}

}  // namespace zelk_poly::ideal
