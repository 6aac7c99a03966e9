#pragma once
// Buchberger's algorithm over the rationals, one pair at a time: pairs are
// taken by lowest sugar, then oldest, those that fall to Gebauer and
// Moeller's criteria are dropped as elements join, S-polynomials are
// fraction-free and remainders join the basis as they come; a constant
// remainder ends the run with the basis 1. Past the pair or reduction cap,
// or once a new element's coefficients pass the bit cap (over Q they swell
// long before the pairs run out: katsura-5), the generators go to `finish`
// (F4 over Q, when not given, takes the current basis, which spans the same
// ideal), so the result is always the one reduced basis of the ideal,
// whatever order the pairs came in. Generators of at most two terms take
// neither the reduction cap nor the bit cap, only a larger pair cap; their
// coefficients, and every run's basis and rows, are held within the memory
// budget (f4::QMemory: "Buchberger over Q needs more than its memory budget
// of {budget} bytes").
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "poly/groebner/basis.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner {

// Pairs Buchberger handles itself before it hands over.
inline constexpr std::size_t kBuchbergerPairCap = 10000;
// S-polynomials it reduces itself for generators of at most two terms,
// whose remainders keep at most two: most pairs fall to the criteria (and
// never count), and the images would need a prime for every 31 bits of
// the basis's coefficients (thousands of bits).
inline constexpr std::size_t kBinomialPairCap = std::size_t{1} << 18;
// Bytes of waiting pairs at most (a pair and its lcm's exponents), past
// which it hands over.
inline constexpr std::size_t kBuchbergerPairBytes = std::size_t{96} << 20;
// S-polynomials it reduces itself before it hands over: with small
// coefficients it can run its course far slower than the images modulo
// primes (bench/groebner/groebner_q.py, column bb/auto, row cyclic-5).
inline constexpr std::size_t kBuchbergerReductionCap = 128;
// The largest coefficient, in bits, of an element Buchberger keeps working
// with. Past it the rest goes faster on images modulo primes; caps of 512
// and 4096 bits lost (bench/groebner/groebner_q.py, rows noon-5, katsura-6
// and quadrics-6v1d).
inline constexpr std::uint64_t kBuchbergerCoefficientBits = 128;
// Quadrics in at most three variables (at most 8 points when finitely
// many) keep working up to this many bits, and "auto" lets them take the
// whole reduction cap: their images cost more than the few swollen
// reductions over Q (bench/groebner/py_groebner.py row quadrics-3; dense
// cubics in three variables lost, so the degree stays in the rule).
inline constexpr std::uint64_t kSmallQuadricsBits = 4096;

// Whether polys are quadrics (or less) in at most three variables.
bool small_quadrics(std::span<const zelk_poly::sparse::QPolynomial> polys);

// The reduced basis of the ideal of the generators it is given.
using BuchbergerFinish =
    std::function<std::vector<zelk_poly::sparse::QPolynomial>(std::span<const zelk_poly::sparse::QPolynomial>)>;

// finish defaults to F4 over Q; max_reductions (at most the cap above)
// hands over sooner.
GroebnerBasis<RationalDomain, Lex> buchberger(std::span<const zelk_poly::sparse::QPolynomial> polys,
                                              const BuchbergerFinish& finish = {},
                                              std::size_t max_reductions = kBuchbergerReductionCap);

}  // namespace zelk_poly::groebner
