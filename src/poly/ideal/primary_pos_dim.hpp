#pragma once
// Primary decomposition of ideals over the rationals with infinitely many
// points: I = (I : h^inf) ∩ (I + <h^s>) as in radical_pos_dim, the first
// part split as an ideal with finitely many points over Q(U) (a separating
// linear form in Y and the factors of its minimal polynomial over Q[U]) and
// contracted, the second decomposed again. Duplicate primes are merged and
// redundant components dropped, so the result is irredundant; embedded
// components are one valid choice among many.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "poly/ideal/primary.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::ideal {

// The components of the ideal of a reduced basis that is neither zero-
// dimensional, nor [1], nor empty, in the order the reduction finds them.
// gens, when given, generate the same ideal (see split_positive_dim).
// The descent stops once the saturations met on the way meet in the ideal
// (all below is redundant then); stop_early false walks it to the end, the
// same result at more cost, kept to check the stop against.
std::vector<PrimaryComponent> primary_decomp_pos_dim(std::span<const QPolynomial> basis,
                                                     std::span<const QPolynomial> gens = {},
                                                     bool stop_early = true);

// The minimal polynomial over Q(U) of the form l in Y (split numbering)
// modulo the contracted ideal of gens (original numbering), primitive over
// Z[U] and monic in Lex, in T (variable 0) and U. With one parameter by
// fraction-free linear algebra over the ideal's basis in Y then U, else by
// elimination. reduced: gens is a reduced Lex basis (see
// basis_in_split_order).
QPolynomial minimal_polynomial_over(std::span<const QPolynomial> gens, const IndependentSplit& split,
                                    const QPolynomial& form, bool reduced = false);

// The same polynomial by its two roads: fraction-free linear algebra (the
// powers of l reduced over Z[U] modulo the basis in Y then U), and the
// element of least positive degree in T of the elimination of Y from
// J + <T - l>.
//
// The fraction-free road holds at most d + 1 rows of d entries (d the
// quotient's dimension over Q(U)), but the entries' polynomials in U are
// not bounded beforehand: past `budget_bytes` of them held at once (terms'
// coefficients and exponents) it declines with nothing, and
// minimal_polynomial_over takes the elimination instead.
inline constexpr std::size_t kFractionFreeBudget = std::size_t{1} << 28;  // 256 MiB
std::optional<QPolynomial> minimal_polynomial_fraction_free(std::span<const QPolynomial> gens,
                                                            const IndependentSplit& split, const QPolynomial& form,
                                                            std::size_t budget_bytes = kFractionFreeBudget);
QPolynomial minimal_polynomial_by_elimination(std::span<const QPolynomial> gens, const IndependentSplit& split,
                                              const QPolynomial& form);

}  // namespace zelk_poly::ideal
