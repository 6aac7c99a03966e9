#pragma once
// Whether a candidate over Q is the answer: reduced as it stands, equal to
// the basis modulo a prime no image used, and through the exact tests over
// Q, run on the pool's threads unless they are quick.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "poly/groebner/multi_modular/driver.hpp"

namespace zelk_poly::groebner::multi_modular {

// Candidates of fewer terms, from inputs of fewer terms too, are verified
// on the calling thread: their exact tests there cost less than handing
// them to workers (cyclic-5, katsura-4 and with linear equations: 80-170
// terms; bench/groebner/groebner_q.py), except where the workers are
// mostly idle (beside the first batch, after the last images of one). The
// inputs count too, and so do the coefficients' bits (both together): a
// reduction of a large input, or with long coefficients, can run long,
// and on a worker beside a caller that does not poll its host
// (see on_workers) it would not answer to Ctrl-C. Katsura-5's answer, of
// 193 terms, has 420,000 bits; the dense quadrics in five variables, of
// 165 terms, 2-4 million.
constexpr std::size_t kSmallCandidate = 200;
constexpr std::uint64_t kQuickBits = std::uint64_t{1} << 19;
// The same bound for a reconstruction (terms times the moduli's bits):
// four times as many, since it works term by term and its numbers do not
// grow past the moduli, as a reduction's coefficients do.
constexpr std::uint64_t kQuickReconstructBits = 4 * kQuickBits;

// Whether g is its own reduced basis: monic, ascending by leading
// monomial, no term but its own leading one divisible by a leading
// monomial. A reconstructed candidate always is (each image is reduced,
// with the accumulator's leading monomials, and its leading coefficients
// are 1 modulo every prime), so the check replaces the reduction over Q,
// which sits on the path to the answer (bench/groebner/groebner_q.py, rows
// cyclic-5 and katsura-4+lin).
bool is_reduced(std::span<const QPolynomial> g);

// The nonzero polys as a reduced basis; reduced over Q only when they are
// not one already.
QBasis reduced(std::vector<QPolynomial> polys);

// Tests cheap enough for one thread: fewer than
// kSmallCandidate terms in both the candidate and the inputs, under
// kQuickBits of coefficients together.
bool quick_tests(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> g);

// The exact tests over Q, their reductions on the pool's threads unless
// they are quick (a quick test costs less than waking them). With spread,
// a quick test's reductions go to the pool too, the calling thread taking
// part (see on_workers). quick is quick_tests(inputs, g), passed in since
// callers that choose their threads by it have it already.
bool exact_tests_pass(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> g, const Engine& engine,
                      bool quick, bool spread = false);

// Whether g reduces to image modulo p, without a division modulo p:
// n / d reduces to v exactly when n = v d modulo p (no inversions; they
// dominated cyclic-5's check, bench/groebner/groebner_q.py). Nothing
// when p divides a denominator.
std::optional<bool> matches_mod_p(std::span<const QPolynomial> g, std::span<const FpPoly> image, std::int64_t p);

// The number of standard monomials the monomials leave in n_vars
// variables; nothing when infinitely many.
std::optional<zelk_domain::integer::Integer> staircase_size(std::span<const zelk_poly::sparse::ExponentVector> monomials,
                                                            std::uint64_t n_vars);

// The check of a candidate g at a prime p without the image modulo p, for
// a g of `staircase` standard monomials that passes the exact tests: true
// when p divides no denominator of g and `leads`, the leading monomials of
// some elements of the ideal modulo p, leave as many standard monomials;
// false says nothing. Then matches_mod_p would find g equal to the image:
// g is monic with coefficients prime to p, so its reductions of the inputs
// and of its S-polynomials to zero hold modulo p, and g modulo p is a
// reduced Groebner basis whose ideal holds the ideal I modulo p and whose
// `staircase` standard monomials are at most I's; those of `leads` are at
// least I's. Equal counts make the two ideals one.
bool agrees_by_staircase(std::span<const QPolynomial> g, const zelk_domain::integer::Integer& staircase,
                         std::span<const zelk_poly::sparse::ExponentVector> leads, std::int64_t p);

// The reduced candidate equals the basis modulo a prime no image used: the
// exact tests show a Groebner basis whose ideal holds the inputs, not one
// lying in the inputs' ideal, and early primes that all divide a leading
// coefficient of the true basis can agree on a smaller ideal's basis.
bool matches_check_image(const QBasis& g, const Engine& engine, Course& course);

}  // namespace zelk_poly::groebner::multi_modular
