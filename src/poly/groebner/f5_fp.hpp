#pragma once
// F5 over GF(p) for primes p < 2^31 on machine words: the reduced Lex basis,
// a degree of pairs per matrix. The matrix step builds its pair rows and
// reduces its rows on the worker pool; every order-dependent choice is made
// on the calling thread, so the result does not depend on the thread count.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/f5_fp/echelon.hpp"
#include "poly/groebner/f5_fp/matrix_step.hpp"
#include "poly/groebner/f5_fp/signature.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/pairs.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::groebner::f4::FpSparse;

// The smallest basis position whose leading monomial divides m, with the
// cofactor m - lm over the shorter length; nothing when none divides.
std::optional<std::pair<std::size_t, ExponentVector>> find_reducer_fp(const DivisorIndex& index,
                                                                      const std::vector<LabeledFpPoly>& basis,
                                                                      const ExponentVector& m);

// The account of a word-size engine's run in n_vars variables.
zelk_poly::groebner::f4::Memory word_size_memory(std::uint64_t n_vars);

// The matrix step for the pairs of one degree: new basis elements in
// ascending signature order, monic, with leading monomials that no basis
// leading monomial divides. Reads basis and index only. Charged to the
// run's memory when given, else to an account of its own.
std::vector<LabeledFpPoly> build_and_reduce_fp(std::span<const CriticalPair> selected,
                                               const std::vector<LabeledFpPoly>& basis, const DivisorIndex& index,
                                               std::int64_t p,
                                               const zelk_poly::groebner::f4::Memory* memory = nullptr);

// The reduced Lex basis of the ideal of polys (all over GF(p), p < 2^31),
// ascending by leading monomial; empty when every input is zero. Declines
// past the memory budget (f4::Memory) with its error.
std::vector<FpSparse> f5_fp(const std::vector<FpSparse>& polys, std::int64_t p);

// The same basis by the signature engine (detail::run_signature) on the
// homogenised ideal. Slower than f5_fp on katsura-4, cyclic-5 and cyclic-6
// (its signature basis holds hundreds to thousands of elements in Lex, and
// its cost swings with the generator order); katsura-5 gets no answer from
// either (the signature engines now decline it at the memory budget); eco-6
// and noon-4 are the exceptions. A degree-first signature order changed
// nothing: on homogeneous input each step's signatures of one index share a
// degree. So the entries keep f5_fp, and grevlex F4 with a conversion stays
// far ahead of both (bench/groebner/groebner_f5_packed.py, rows katsura4,
// cyclic5, cyclic6, eco6, noon4 and katsura5).
std::vector<FpSparse> f5_fp_signature(const std::vector<FpSparse>& polys, std::int64_t p);

}  // namespace zelk_poly::groebner::f5
