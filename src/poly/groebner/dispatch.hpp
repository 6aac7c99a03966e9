#pragma once
// The one entry for a reduced Lex Groebner basis over the rationals with a
// chosen engine, and elimination of leading variables on top of it. Every
// engine gives the same reduced basis; the choice only decides the road.
//
// Generators of one call must share one variable count: a mix is a user
// mistake (UserError "polynomials must have the same number of variables"),
// caught before any engine runs, so no engine ever sees misaligned vectors.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/groebner/basis.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner {

// One byte; a value outside the five takes the automatic road.
enum class GroebnerAlgorithm : std::uint8_t { Auto = 0, F4 = 1, F5 = 2, Buchberger = 3, MultiModular = 4 };

// UserError "polynomials must have the same number of variables" unless every
// polynomial of polys (and f, when given) has the variable count of the first
// one met. Returns that count, 0 for nothing.
std::uint64_t require_same_n_vars(std::span<const zelk_poly::sparse::QPolynomial> polys,
                                  const zelk_poly::sparse::QPolynomial* f = nullptr);

// Past this total degree of a generator every engine's matrices or
// reduction chains outgrow memory (two binomials of degree 10^6 took 1 GiB):
// such generators are declined with OverflowError "generators of degree {}
// are past the Groebner basis degree budget of 65536", unless they are a
// reduced basis already (pairwise coprime leading monomials, no term of one
// divisible by another's), which is returned at once.
inline constexpr std::uint64_t kMaxGeneratorDegree = 65536;

// The reduced basis of polys without an engine when their nonzero elements
// have pairwise coprime leading monomials (a basis by Buchberger's first
// criterion): at any degree when no term of one is divisible by another's
// leading monomial, else only within kMaxGeneratorDegree. Nothing when the
// leads are not coprime or the degree is past the budget.
std::optional<std::vector<zelk_poly::sparse::QPolynomial>> coprime_leads_basis(
    std::span<const zelk_poly::sparse::QPolynomial> polys);

// The reduced basis of the ideal of polys: monic, ascending by leading
// monomial; empty for no generators or only zeros. What coprime_leads_basis
// answers takes no engine. Every choice shares one road: Buchberger over Q
// for a few S-polynomials (up to its own caps for Buchberger), then, unless
// that finished, the multi-modular engine on the generators, whose images
// modulo primes come from F5's word-prime entry for F5 and from the default
// road (grevlex F4, then FGLM or the Hilbert-driven Lex F4) otherwise.
GroebnerBasis<RationalDomain, Lex> groebner_basis(std::span<const zelk_poly::sparse::QPolynomial> polys,
                                                  GroebnerAlgorithm algorithm = GroebnerAlgorithm::Auto);

// The reduced basis of the ideal intersected with Q[x_elim_vars, ...]: the
// basis elements free of x_0 .. x_{elim_vars-1}, in basis order, still with
// every variable. elim_vars past the variable count (0 for no generators) is
// UserError "elim_vars ({}) must be <= n_vars ({})".
std::vector<zelk_poly::sparse::QPolynomial> eliminate(std::span<const zelk_poly::sparse::QPolynomial> polys,
                                                      std::uint64_t elim_vars,
                                                      GroebnerAlgorithm algorithm = GroebnerAlgorithm::Auto);

}  // namespace zelk_poly::groebner
