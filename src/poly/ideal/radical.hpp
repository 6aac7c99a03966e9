#pragma once
// The radical of an ideal over the rationals, and the univariate tools the
// primary decomposition shares: minimal polynomials from normal forms and
// square-free parts. Ideals with infinitely many points are reduced to
// finitely many over a field of rational functions (radical_pos_dim).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::ideal {

using zelk_poly::sparse::QPolynomial;
using zelk_poly::dense::QPoly;

// The monic generator of {p : p(f) in I}, I the ideal of the reduced basis
// `basis`. For f a variable x_v with a basis element in x_v alone, that
// element made monic; otherwise the first linear dependence among the
// normal forms of 1, f, f^2, ... modulo the basis. The quotient must then be
// finite-dimensional (basis zero-dimensional), else the search would not
// end: Panic when it passes max_degree powers.
QPoly minimal_polynomial_mod(std::span<const QPolynomial> basis, const QPolynomial& f,
                              std::size_t max_degree = 1u << 20);

// u / gcd(u, u'), monic; the zero polynomial stays zero.
QPoly square_free_part(const QPoly& u);

// p(f) modulo the basis: for f a variable x_v, p(x_v) reduced once;
// otherwise Horner, reducing after every step.
QPolynomial eval_mod(const QPoly& p, const QPolynomial& f, std::span<const QPolynomial> basis);

// The reduced basis of I + <g>, I zero-dimensional with reduced basis
// `basis`, by linear algebra in Q[x]/I: g's multiples span (I + <g>) / I,
// and the monomials taken in ascending Lex order modulo them give the basis
// (FGLM). Its cost grows as the cube of dim Q[x]/I.
std::vector<QPolynomial> zero_dim_with(std::span<const QPolynomial> basis, const QPolynomial& g);

// dim_Q Q[x]/I for a zero-dimensional reduced basis: the number of points
// counted with multiplicity.
std::uint64_t quotient_dimension(std::span<const QPolynomial> basis);

// The first variable x_i whose basis element univariate in x_i is
// square-free of degree `dimension` (then x_i separates the points and the
// ideal is radical); nothing when there is none.
std::optional<std::size_t> separating_variable(std::span<const QPolynomial> basis, std::uint64_t dimension);

// radical_modulo_prime declines past this quotient dimension, or when its
// tables ((n + 2) dimension^2 words for n variables) would pass the bytes.
inline constexpr std::uint64_t kCertificateMaxDimension = 1024;
inline constexpr std::uint64_t kCertificateMaxBytes = std::uint64_t{64} << 20;

// Whether quotient tables for n variables and that dimension stay within
// both bounds (quotient_mod_prime declines otherwise, at every prime).
inline bool quotient_tables_fit(std::uint64_t n, std::uint64_t dimension) {
    return dimension <= kCertificateMaxDimension &&
           (n + 2) * dimension * dimension * sizeof(std::uint64_t) <= kCertificateMaxBytes;
}

// Q[x]/I modulo a word prime p, for the zero-dimensional ideal of the
// reduced basis with dim Q[x]/I = dimension: its standard monomials (the
// origin first) and per variable x_i the matrix of multiplication by x_i,
// dimension x dimension row-major, column j the normal form of x_i m_j.
// Nothing when p divides a denominator of the basis, or past the bounds of
// radical_modulo_prime.
struct QuotientModPrime {
    std::vector<zelk_poly::sparse::ExponentVector> standard;
    std::vector<std::vector<std::uint64_t>> times;
};
std::optional<QuotientModPrime> quotient_mod_prime(std::span<const QPolynomial> basis, std::uint64_t dimension,
                                                  const zelk_domain::modular::WordField& wf);

// The matrix of l = sum c_i x_i in the quotient's tables: sum c_i times[i],
// d x d row-major.
std::vector<std::uint64_t> linear_matrix(const zelk_domain::modular::WordField& wf, const QuotientModPrime& quotient,
                                         std::span<const std::uint64_t> c);

// The Krylov columns 1, l, ..., l^(cols-1) of l's matrix `lmat` (d x d, in
// a quotient's tables, so the origin is standard monomial 0), as the first
// cols columns of a d x width row-major table.
void krylov_columns(const zelk_domain::modular::WordField& wf, std::size_t d, std::size_t cols, std::size_t width,
                    const std::vector<std::uint64_t>& lmat, std::vector<std::uint64_t>& table);

// l's minimal polynomial modulo p and the variables as polynomials in l,
// from the Krylov table of l's matrix `lmat` (d x d, in a quotient's
// tables): when 1, l, ..., l^(d-1) are independent, mu monic of degree d
// (d + 1 coefficients, low first) and, for each of the first `vars`
// variables, g_i of d coefficients with x_i = g_i(l). Nothing otherwise.
struct KrylovSolution {
    std::vector<std::uint64_t> mu;
    std::vector<std::vector<std::uint64_t>> g;
};
std::optional<KrylovSolution> solve_krylov(const zelk_domain::modular::WordField& wf, const QuotientModPrime& quotient,
                                           const std::vector<std::uint64_t>& lmat, std::size_t vars);

// True when the zero-dimensional ideal of the reduced basis, with
// dim Q[x]/I = dimension, is shown radical modulo 2^61 - 1: a linear form l
// whose minimal polynomial modulo p has degree `dimension` and is
// square-free. It is then l's characteristic polynomial reduced modulo p, so
// that one is square-free over Q: l takes `dimension` distinct values, as
// many points as the dimension counts. False proves nothing (also when p
// divides a denominator of the basis).
bool radical_modulo_prime(std::span<const QPolynomial> basis, std::uint64_t dimension);

// The reduced basis of the radical of a zero-dimensional ideal given by its
// reduced basis: the basis with the square-free part of every variable's
// minimal polynomial added (Seidenberg).
std::vector<QPolynomial> radical_zero_dim(std::span<const QPolynomial> basis);

// True when f is shown irreducible, so that <f> is prime: f = a x_v + b for
// some variable x_v that a and b are free of, with gcd(a, b) a nonzero
// constant (a constant a, or coprime a and b). False proves nothing.
bool linear_irreducible(const QPolynomial& f);

// The reduced basis of the radical of the ideal of polys. [] for no
// generators and for only zeros, [1] for the unit ideal.
std::vector<QPolynomial> ideal_radical(std::span<const QPolynomial> polys);

}  // namespace zelk_poly::ideal
