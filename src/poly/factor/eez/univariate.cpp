/*
 * Routes the two GF(p) kernels declared in the header to machine-word arithmetic when the field
 * has a word form. Each residue is converted to a 64-bit word, the templated algorithm runs on
 * WordField, and the results are converted back. When word_field() is null, the same algorithm
 * runs on FiniteField elements directly. Conversions go coefficient by coefficient through
 * map_coefficients, so degrees and coefficient order are kept.
 */
#include "poly/factor/eez/univariate.hpp"

#include "domain/modular/word_field.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::factor::eez {

using zelk_domain::modular::WordField;
using zelk_domain::integer::Integer;
using zelk_poly::transform::map_coefficients;

namespace detail {

DenseUnivariatePolynomial<WordField> to_words(const DenseUnivariatePolynomial<FiniteField>& p,
                                              const WordField& wf) {
    // to_u64 is dereferenced directly. Callers here reach this only once word_field() is non-null,
    // so each residue is taken to fit a word.
    return map_coefficients(p, wf, [](const FiniteFieldElement& x) { return *x.value.to_u64(); });
}

DenseUnivariatePolynomial<FiniteField> from_words(const DenseUnivariatePolynomial<WordField>& p,
                                                  const FiniteField& field) {
    return map_coefficients(p, field, [](std::uint64_t x) { return FiniteFieldElement(Integer(x)); });
}

}  // namespace detail

std::optional<std::vector<DenseUnivariatePolynomial<FiniteField>>> try_univariate_diophantine_fp(
    std::span<const DenseUnivariatePolynomial<FiniteField>> factors,
    const DenseUnivariatePolynomial<FiniteField>& c) {
    using zelk_poly::dense::GFPoly;
    using zelk_poly::dense::WPoly;
    const FiniteField& field = c.domain;
    const WordField* wf = field.word_field();
    // With no word form for this p, the FiniteField instantiation of the same template gives the
    // same sigma_i.
    if (wf == nullptr) return detail::univariate_diophantine<FiniteField>(factors, c);

    std::vector<WPoly> wfactors;
    wfactors.reserve(factors.size());
    for (const GFPoly& f : factors) wfactors.push_back(detail::to_words(f, *wf));
    auto sol = detail::univariate_diophantine<WordField>(wfactors, detail::to_words(c, *wf));
    // A zero image or two images sharing a factor fails on words just as it would generically, so
    // the nothing is passed through without retrying.
    if (!sol) return std::nullopt;
    std::vector<GFPoly> out;
    out.reserve(sol->size());
    for (const WPoly& s : *sol) out.push_back(detail::from_words(s, field));
    return out;
}

std::vector<FiniteFieldElement> solve_shifted_transposed_vandermonde(const FiniteField& field,
                                                                     std::span<const FiniteFieldElement> nodes,
                                                                     std::span<const FiniteFieldElement> values) {
    const WordField* wf = field.word_field();
    // Without a word form, the same solve runs on FiniteField elements.
    if (wf == nullptr) return detail::shifted_transposed_vandermonde(field, nodes, values);
    std::vector<std::uint64_t> w, v;
    w.reserve(nodes.size());
    v.reserve(values.size());
    // Nodes and values are converted separately and keep their own sizes, so the word kernel sees
    // the same t.
    for (const FiniteFieldElement& x : nodes) w.push_back(*x.value.to_u64());
    for (const FiniteFieldElement& x : values) v.push_back(*x.value.to_u64());
    std::vector<std::uint64_t> x = detail::shifted_transposed_vandermonde(*wf, std::span<const std::uint64_t>(w),
                                                                          std::span<const std::uint64_t>(v));
    std::vector<FiniteFieldElement> out;
    out.reserve(x.size());
    for (std::uint64_t e : x) out.emplace_back(Integer(e));
    return out;
}

}  // namespace zelk_poly::factor::eez
