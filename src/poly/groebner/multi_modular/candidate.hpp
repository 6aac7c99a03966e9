#pragma once
// From integer residues to rational candidates, and the tests a candidate
// must pass before the engine returns it. Every reduction here runs to the
// end (Lex is a well-order), so no cut-short remainder is ever read as zero.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_poly::sparse::FPolynomial;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;

// Every coefficient reconstructed modulo m, in lowest terms; nothing as soon
// as one has no reconstruction. The denominators met so far in a polynomial
// are tried first on the next coefficient (see rational_reconstruction.hpp).
std::optional<std::vector<QPolynomial>> rr_candidate(std::span<const ZPolynomial> polys,
                                                     const zelk_domain::integer::Integer& m);

// The guess for the next coefficient once one with denominator d is found:
// den when d divides it, lcm(den, d) while both fit in half of m's bits, else d.
zelk_domain::integer::Integer next_denominator_hint(const zelk_domain::integer::Integer& den,
                                                    const zelk_domain::integer::Integer& d,
                                                    const zelk_domain::integer::Integer& m);

// The reduced form of the candidate is a Groebner basis (every S-polynomial
// reduces to zero) and every input reduces to zero by it. An empty candidate
// passes only when every input is zero. Zero polynomials of the candidate are
// left out (they add nothing to its ideal).
//
// The reductions are independent: all_of, when given, runs check(k) for
// every k < count (in any order, on any threads; it may skip the rest once
// one fails) and tells whether all of them held; by default they run in
// order on the calling thread. The candidate's polynomials are made
// integral and primitive on it too.
using AllOf = std::function<bool(std::size_t count, const std::function<bool(std::size_t)>& check)>;
//
// A candidate in shape position is checked by univariate arithmetic
// (verify_shape.hpp); verify_candidate_by_reduction reduces every input
// term by term whatever the shape (the same verdict, kept as the oracle).
bool verify_candidate(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> candidate,
                      const AllOf& all_of = {});
bool verify_candidate_by_reduction(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> candidate,
                                   const AllOf& all_of = {});

QPolynomial zmpoly_to_qmpoly(const ZPolynomial& f);

}  // namespace zelk_poly::groebner::multi_modular
