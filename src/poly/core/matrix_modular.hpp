#pragma once
// Machine-word linear algebra behind the matrix solvers: Gaussian elimination
// over GF(p) for p < 2^62, and Cramer numerators of integer systems by
// elimination modulo many primes below 2^31 and Chinese remaindering; and the
// O(t^2) shifted transposed Vandermonde solve that sparse interpolation (the
// factoriser's and the gcd's) shares.
//
// Solving, inverse and determinant have one answer whatever the route (a
// unique solution, the rank, whether b lies in the column space), so these
// routes give exactly what the fraction-free elimination gives, only faster.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"

namespace zelk_poly::matrix::modular {

using zelk_domain::integer::Integer;

// Moduli below this take the word routes.
inline constexpr std::uint64_t kWordModulusLimit = std::uint64_t{1} << 62;

// GF(p) on machine words; below 2^31 the elimination adds rows unreduced.
using WordField = zelk_domain::modular::WordField;

// Gauss-Jordan in place on a rows x width row-major table of residues whose
// first `cols` columns hold the system and the rest right-hand sides. Pivots
// lie in the first `cols` columns; pivot rows are scaled to one and their
// columns cleared below and, when `reduce_above`, above too. Returns the
// rank; rows rank.. are then zero in the first `cols` columns. `det`
// (optional) receives the determinant of the leading square block when
// rows == cols. Memory: the table and a few rows of words; Ctrl-C is polled
// by the work of each pivot step.
std::size_t gauss_jordan(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                         std::uint64_t* m, bool reduce_above, std::uint64_t* det = nullptr);

// After gauss_jordan without reduce_above on a system of full rank n: rows
// 0..n-1 carry their pivot one at (i, i); columns n..width-1 become X.
void back_substitute(const WordField& f, std::size_t n, std::size_t width, std::uint64_t* m);

// For a square integer system A X = B (n x n, B n x k, given as the n x (n+k)
// table [A | B]) with det(A) != 0: a denominator d and the n x k numerators
// d·X, exact. With k = 0, d is det(A); with right-hand sides it is det(A) or,
// when fewer primes already gave numerators that solve the system exactly,
// another nonzero d (only the quotients are determined then); with one
// right-hand side, by p-adic lifting, d is the common denominator of X.
// Nothing when A looks singular modulo the first primes (it may be
// singular; with one right-hand side, as soon as the first prime says so,
// since the caller's rank profile decides at the cost of one more lifting);
// callers then take the general route.
struct Cramer {
    Integer det;
    std::vector<Integer> numerators;  // row-major, n x k
};
// The p-adic solver (one right-hand side, and the determinant's divisor)
// declines a system whose working memory would pass this many bytes: the
// digits of the solution, the inverse and elimination table modulo p and
// the digit planes of A. The multi-modular route then takes the system in
// memory linear in its table. Tests pass a smaller budget.
inline constexpr std::size_t kPadicMemoryBudget = std::size_t{256} << 20;
std::optional<Cramer> cramer(std::size_t n, std::size_t k, const std::vector<Integer>& table,
                             std::size_t padic_budget = kPadicMemoryBudget);

// X = A^-1 B by p-adic lifting for the n x (n + k) table [A | B]: a common
// denominator d (in `det`) and the numerators d X (n x k, row-major), exact
// when A is nonsingular, since the lifting runs past the Hadamard bound of
// [A | B]. Nothing when A looks singular modulo the first primes or the
// working memory would pass the budget.
std::optional<Cramer> padic_solve(std::size_t n, std::size_t k, const std::vector<Integer>& table,
                                  std::size_t padic_budget = kPadicMemoryBudget);

// C = A B over GF(p) for residue tables A (m x k) and B (k x n), row-major,
// into c (m x n). While every sum k (p - 1)^2 stays exact in floats (below
// 2^24) or doubles (2^53), blocks of C gather in registers; otherwise below
// 2^31 rows of C gather products unreduced in 64 bits and are reduced once
// per run of updates the word can hold; above, each entry is a dot product
// with 128-bit accumulation.
void mul(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
         const std::uint64_t* b, std::uint64_t* c);

// The exact product of integer tables A (m x k) and B (k x n), row-major.
// Entries below 2^62: products of their signed digits in doubles, exact
// (one product when k max|A| max|B| < 2^53, at most nine otherwise).
// Beyond: products modulo primes below 2^28 whose product passes twice the
// bound k max|A| max|B| on every entry, then Chinese remaindering.
std::vector<Integer> mul(std::size_t m, std::size_t k, std::size_t n, const std::vector<Integer>& a,
                         const std::vector<Integer>& b);

// det(A) for an n x n integer table, exact: a divisor d of det(A) from the
// p-adic solution of one system, then det / d modulo primes past the
// Hadamard bound divided by d. Nothing when A is singular modulo each of the
// first `tries` primes (it may be) or n >= 4096.
std::optional<Integer> determinant(std::size_t n, const std::vector<Integer>& table,
                                   std::size_t padic_budget = kPadicMemoryBudget, std::size_t tries = 3);

// The rank over Q of a rows x cols integer table (row-major), exact: ranks
// modulo primes until the primes giving the largest one multiply past the
// Hadamard bound of every minor one size larger.
std::size_t rank(std::size_t rows, std::size_t cols, const std::vector<Integer>& table);

// x with sum_j x_j w_j^(k+1) = v_k for k = 0 .. t-1 (t = w.size(), v may be
// longer), in O(t^2), over any field. A zero node panics "nonzero generator",
// two equal nodes "distinct generators".
template <class F>
std::vector<typename F::Element> shifted_transposed_vandermonde(const F& field,
                                                                std::span<const typename F::Element> w,
                                                                std::span<const typename F::Element> v) {
    using E = typename F::Element;
    const std::size_t t = w.size();
    std::vector<E> x;
    if (t == 0) return x;
    auto over_node = [&](const E& y, const E& node) {
        std::optional<E> q = field.div(y, node);
        ZELK_ASSERT(q.has_value(), "nonzero generator");
        return std::move(*q);
    };
    if (t == 1) {
        ZELK_ASSERT(!v.empty(), "shifted Vandermonde system needs a value per node");
        x.push_back(over_node(v[0], w[0]));
        return x;
    }
    // master[k] is the coefficient of z^k in prod (z - w_j).
    std::vector<E> master(t + 1, field.zero());
    master[0] = field.one();
    for (std::size_t j = 0; j < t; ++j) {
        for (std::size_t k = j + 1; k > 0; --k) {
            master[k] = field.sub(master[k - 1], field.mul(w[j], master[k]));
        }
        master[0] = field.neg(field.mul(w[j], master[0]));
    }
    const std::size_t m = std::min(v.size(), t);
    x.reserve(t);
    for (std::size_t j = 0; j < t; ++j) {
        E den = field.one();
        for (std::size_t l = 0; l < t; ++l) {
            if (l != j) den = field.mul(den, field.sub(w[j], w[l]));
        }
        // Horner division by (z - w_j): acc runs through the quotient's coefficients.
        E acc = field.zero(), num = field.zero();
        for (std::size_t k = m; k >= 1; --k) {
            acc = field.add(field.mul(w[j], acc), master[k]);
            num = field.add(num, field.mul(acc, v[k - 1]));
        }
        std::optional<E> y = field.div(num, den);
        ZELK_ASSERT(y.has_value(), "distinct generators");
        x.push_back(over_node(*y, w[j]));
    }
    return x;
}

}  // namespace zelk_poly::matrix::modular
