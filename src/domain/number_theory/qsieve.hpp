#pragma once
// Self-initialising quadratic sieve with one or two large primes, for odd
// composites of roughly 20 to 100 digits that are not perfect powers. Its
// running time depends only on the size of n, not on its factors, which makes
// it the method of choice once rho has failed on a number of that size.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/random.hpp"
#include "domain/integer.hpp"

namespace zelk_domain::number_theory::factor {

// A divisor 1 < d < n, or nothing when the relations yield only trivial splits.
// Memory: per A in flight (at most 32, sieved side by side on the pool) a
// sieve interval (32 KB from 50 to 65 digits, else at most 128 KB) and its
// roots (s + 2 words per factor-base prime, below 13,000 primes), the
// relations (as many as primes, a few hundred bytes each), the partial
// relations (at most PartialGraph::kMaxEdges) and the matrix; polls the
// cancellation point every 8 polynomials on the calling thread and, while
// a lane waits, every 50 ms. The result does not
// depend on the thread count: the As and the seeds of their workers are
// drawn in order, and the relations merged and the stopping test applied in
// that order.
std::optional<integer::Integer> quadratic_sieve(const integer::Integer& n,
                                                zelk_core::random::Xoshiro256pp& rng);

namespace qs {

struct Relation {
    std::vector<integer::Integer> ys;  // y with y^2 = the factored value (mod n)
    std::vector<std::uint32_t> factors;  // factor-base indices with repetition (0 is -1)
    std::vector<std::uint64_t> large;    // cofactors whose squares make up the rest of the product
};

// Dependencies over GF(2) among sparse rows (each the sorted column indices
// of its 1 bits, all below ncols): sets of row indices, increasing, whose
// rows sum to zero. Both return a basis of all of them (rows - rank sets).
// The dense one runs Gaussian elimination on bit rows, each carrying the
// set of rows it is the sum of: rows (ncols + rows) / 64 words, time cubic
// in the size.
std::vector<std::vector<std::uint32_t>> dependencies_dense(const std::vector<std::vector<std::uint32_t>>& rows,
                                                           std::uint32_t ncols);
// The same sets one at a time as the elimination finds them, until found
// returns true (then true); rows are added in order, so the first comes as
// soon as the rows so far are dependent. Memory rows (ncols + rows) / 8 bytes.
bool for_each_dependency(const std::vector<std::vector<std::uint32_t>>& rows, std::uint32_t ncols,
                         const std::function<bool(const std::vector<std::uint32_t>&)>& found);
// First structured elimination on the sparse rows (rows alone in a column
// are dropped, columns of few rows are eliminated by merging rows, which
// keeps the rows sparse), then the dense elimination of what is left.
// Memory: the sparse rows with the input rows each is the sum of, and the
// dense remainder (a third or less of the rows on the sieve's matrices).
std::vector<std::vector<std::uint32_t>> dependencies(const std::vector<std::vector<std::uint32_t>>& rows,
                                                     std::uint32_t ncols);

// Partial relations as edges between their cofactors (1 stands for the
// missing second one of a relation with a single large prime). An edge whose
// ends are already connected closes a cycle: in the product of the cycle's
// relations every vertex occurs twice, so the cofactors form a square and the
// product is a full relation. The edges kept form a rooted spanning forest
// (union-find tells whether two ends are connected); the cycle is the path
// between the ends up to their common ancestor, so closing one costs the
// depth of the trees, not their size (a search through the whole tree made
// 80 digits quadratic in the partial relations).
class PartialGraph {
public:
    // Edges kept at most (a few hundred bytes each, so a few hundred MB);
    // beyond, a relation that closes no cycle is dropped.
    static constexpr std::size_t kMaxEdges = std::size_t{1} << 20;

    // Adds rel with cofactors p and q; the full relation when it closes a
    // cycle (nothing when it is the relation of an existing edge found again).
    std::optional<Relation> add(std::uint64_t p, std::uint64_t q, Relation&& rel);
    std::size_t edges() const { return rels_.size(); }

private:
    static constexpr std::uint32_t kRoot = UINT32_MAX;

    std::uint32_t vertex(std::uint64_t prime);
    std::uint32_t find(std::uint32_t v);

    std::unordered_map<std::uint64_t, std::uint32_t> id_;
    std::vector<std::uint64_t> prime_;
    std::vector<std::uint32_t> parent_, size_;              // union-find, sizes at the roots
    std::vector<std::pair<std::uint32_t, std::uint32_t>> up_;  // (parent, edge) in the forest, kRoot at roots
    std::vector<Relation> rels_;                             // the relation of each edge
    std::vector<std::uint64_t> seen_;
    std::uint64_t stamp_ = 0;
};

}  // namespace qs

}  // namespace zelk_domain::number_theory::factor
