// The Diophantine entries of the kernel ring: sum sigma_i B_i = c on
// packed words where they fit, else on exponent vectors.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "poly/factor/eez/word_lift.hpp"
#include "poly/factor/eez/word_ring.hpp"
#include "poly/factor/eez/word_solver.hpp"

namespace zelk_poly::factor::eez {

namespace kernel {
namespace {

// A polynomial of a Diophantine problem in x_0 .. x_{k-1}, packed; panics
// when it has other variables than the ring's or one past x_{k-1}.
template <class R, class D>
TermsOf<R> pack_problem(const R& ring, const SparseMultivariatePolynomial<D, Lex>& g, std::size_t k) {
    // Packing needs the ring's variable count, so a mismatch is reported first.
    ZELK_ASSERT(g.n_vars() == ring.n_vars(), "polynomials must have the same number of variables");
    TermsOf<R> t = pack(ring, g);
    // Every term must be free of x_k and later variables, so the solver only sees x_0 .. x_{k-1}.
    for (const auto& x : t) {
        ZELK_ASSERT(ring.keys().free_from(x.key, k), "Diophantine equation has a variable past x_" +
                                                         std::to_string(k - 1));
    }
    return t;
}

// The Diophantine solve on one kernel instance; throws Declined as above.
template <class R, class D>
std::optional<std::vector<SparseMultivariatePolynomial<D, Lex>>> diophantine_on(
    const R& ring, std::span<const SparseMultivariatePolynomial<D, Lex>> factors,
    const SparseMultivariatePolynomial<D, Lex>& rhs, std::span<const typename R::E> alpha, std::size_t k) {
    std::vector<TermsOf<R>> images;
    images.reserve(factors.size());
    for (const auto& g : factors) images.push_back(pack_problem(ring, g, k));
    const TermsOf<R> c = pack_problem(ring, rhs, k);
    // The solver is built once from the packed factors and the first k residues of the point, then
    // solves for the packed right side; if there is no solution, nothing passes through.
    const Solver<R> solver(ring, std::move(images), alpha, k);
    auto sigma = solver.solve(c);
    if (!sigma) return std::nullopt;
    std::vector<SparseMultivariatePolynomial<D, Lex>> out;
    out.reserve(sigma->size());
    // Each sigma_i is unpacked into rhs's domain, so the answer has the caller's field and
    // variable count.
    for (const TermsOf<R>& s : *sigma) out.push_back(unpack(ring, rhs.domain(), s));
    return out;
}

template <class D>
void check_problem(std::span<const SparseMultivariatePolynomial<D, Lex>> factors,
                   std::span<const typename D::Element> point, std::size_t k) {
    // k counts the variables in play, with x_0 the main one. The point needs an entry for x_{k-1}
    // unless k is 1, when only x_0 occurs.
    ZELK_ASSERT(!factors.empty(), "Diophantine equation needs at least one factor");
    ZELK_ASSERT(k >= 1, "Diophantine equation needs the main variable");
    ZELK_ASSERT(k - 1 < point.size() || k == 1, "evaluation point has no entry for x_" + std::to_string(k - 1));
}

}  // namespace
}  // namespace kernel

using kernel::check_problem;
using kernel::Declined;
using kernel::diophantine_on;
using kernel::PackedKeys;
using kernel::residues;
using kernel::Ring;
using kernel::VectorKeys;
using zelk_domain::modular::WordField;

namespace word {

// The outer optional is empty when this path declines: no word field, too many variables for
// packed keys, or a Declined during residues, packing or solving. The inner optional is the
// solver's answer, empty when there is no solution. check_problem runs first, so malformed input
// panics even where the path would decline.
std::optional<std::optional<std::vector<FPolynomial>>> diophantine(std::span<const FPolynomial> factors,
                                                                   const FPolynomial& rhs,
                                                                   std::span<const FiniteFieldElement> point,
                                                                   std::size_t k) {
    const FiniteField& field = rhs.domain();
    const WordField* wf = field.word_field();
    const std::size_t n = rhs.n_vars();
    check_problem<FiniteField>(factors, point, k);
    if (wf == nullptr || !PackedKeys::fits(n)) return std::nullopt;
    try {
        const auto alpha = residues(*wf, field, point, k);
        return diophantine_on<Ring<WordField, PackedKeys>, FiniteField>(Ring<WordField, PackedKeys>(*wf, PackedKeys(n)),
                                                                        factors, rhs, alpha, k);
    } catch (const Declined&) {
        return std::nullopt;
    }
}

}  // namespace word

namespace detail {

// There is no decline result here: vector keys take any variable count, and the arithmetic is on
// words when p has a word form and on FiniteField elements otherwise. Declined is not caught.
std::optional<std::vector<FPolynomial>> diophantine_generic(std::span<const FPolynomial> factors,
                                                            const FPolynomial& c,
                                                            std::span<const FiniteFieldElement> point,
                                                            std::size_t k) {
    check_problem<FiniteField>(factors, point, k);
    const FiniteField& field = c.domain();
    const std::size_t n = c.n_vars();
    if (const WordField* wf = field.word_field()) {
        const auto alpha = residues(*wf, field, point, k);
        return diophantine_on<Ring<WordField, VectorKeys>, FiniteField>(Ring<WordField, VectorKeys>(*wf, VectorKeys(n)),
                                                                        factors, c, alpha, k);
    }
    // Calling residues with the field itself as target gives alpha as FiniteField elements.
    const auto alpha = residues(field, field, point, k);
    return diophantine_on<Ring<FiniteField, VectorKeys>, FiniteField>(Ring<FiniteField, VectorKeys>(field, VectorKeys(n)),
                                                                      factors, c, alpha, k);
}

}  // namespace detail

}  // namespace zelk_poly::factor::eez
