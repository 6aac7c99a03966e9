#include "poly/groebner/dispatch.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "poly/groebner/buchberger.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/multi_modular/driver.hpp"

namespace zelk_poly::groebner {

using zelk_poly::sparse::ExponentVector;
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

namespace {

// Every road starts with Buchberger over Q for this many S-polynomials: a
// small ideal ends there, far below the cost of three images modulo primes
// (bench/groebner/groebner_q.py binomial rows, bench/groebner/py_groebner.py
// small ideals: all end within 8). A larger one hands over: at 16 those
// reductions cost katsura-4 a tenth and cyclic-5 a twentieth more
// (bench/groebner/groebner_q.py, rows katsura-4 and cyclic-5).
constexpr std::size_t kFirstReductions = 8;
constexpr std::size_t kFirstGenerators = 64;

// The largest total degree of a term, saturating at 2^64 - 1.
std::uint64_t max_degree(std::span<const QPolynomial> polys) {
    std::uint64_t best = 0;
    for (const QPolynomial& f : polys) {
        for (const auto& [e, c] : f.terms()) {
            std::uint64_t d = 0;
            for (std::uint64_t x : e) d = x > ~std::uint64_t{0} - d ? ~std::uint64_t{0} : d + x;
            best = std::max(best, d);
        }
    }
    return best;
}

}  // namespace

// Pairwise coprime leading monomials make a Groebner basis (every
// S-polynomial reduces to zero), and when no term of one generator is
// divisible by another's leading monomial it is the reduced one once
// monic: <x^n + y> or <x^(2^63) - 1, y^(2^63) - 1> need no engine.
std::optional<std::vector<QPolynomial>> coprime_leads_basis(std::span<const QPolynomial> polys) {
    std::vector<const ExponentVector*> lms;  // into polys
    for (const QPolynomial& f : polys) {
        if (auto lt = f.leading_term()) {
            for (const ExponentVector* m : lms) {
                if (!f4::detail::coprime(*m, lt->first)) return std::nullopt;
            }
            lms.push_back(&lt->first);
        }
    }
    // Copied only now: most ideals fail the test.
    GroebnerBasis<RationalDomain, Lex> g;
    for (const QPolynomial& f : polys) {
        if (!f.is_zero()) g.polys.push_back(f);
    }
    if (tails_reduced(g.polys, lms)) return auto_reduce(std::move(g)).polys;
    // Past the degree budget a tail's reduction could take as many steps as
    // its exponent.
    if (max_degree(polys) > kMaxGeneratorDegree) return std::nullopt;
    return auto_reduce(minimize(std::move(g))).polys;
}

GroebnerBasis<RationalDomain, Lex> groebner_basis(std::span<const QPolynomial> polys, GroebnerAlgorithm algorithm) {
    require_same_n_vars(polys);
    if (std::optional<std::vector<QPolynomial>> g = coprime_leads_basis(polys)) return {std::move(*g)};
    if (const std::uint64_t d = max_degree(polys); d > kMaxGeneratorDegree) {
        throw zelk_core::OverflowError("generators of degree " + std::to_string(d) +
                                       " are past the Groebner basis degree budget of " +
                                       std::to_string(kMaxGeneratorDegree));
    }
    // The name picks the images' engine; "buchberger" works longer over Q
    // before it takes them.
    const bool f5 = algorithm == GroebnerAlgorithm::F5;
    auto images = [f5](std::span<const QPolynomial> g) {
        // F5 over Q swells (katsura-4: coefficients of 25,000 digits before
        // the basis is done); on images modulo primes it gives the same
        // reduced basis without them. The multi-modular engine always
        // answers; it has its own last resort over Q.
        return f5 ? multi_modular::groebner_basis_multi_modular(g, nullptr, multi_modular::Images::F5).polys
                  : multi_modular::groebner_basis_mm(g);
    };
    if (algorithm == GroebnerAlgorithm::Buchberger) return buchberger(polys, images);
    // Its pair set is quadratic in the generators: many go to the images.
    if (polys.size() > kFirstGenerators) return {images(polys)};
    return buchberger(polys, images, small_quadrics(polys) ? kBuchbergerReductionCap : kFirstReductions);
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
