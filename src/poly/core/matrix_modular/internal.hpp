#pragma once
// What the word elimination, the products and the multi-modular solvers of
// matrix_modular.hpp share: the interrupt poll by work, the unreduced row
// updates below 2^31, the eliminations by word size, the wide product, the
// word primes, the p-adic solver and integer tables read once modulo many
// of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/matrix_modular.hpp"

namespace zelk_poly::matrix::modular::detail {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField32;

// A poll worth `ops` word operations: the interrupt check comes every few
// thousand of them, so one elimination step over a wide table checks at once.
void poll_work(std::size_t ops);

// One pivot's updates without reduction (the caller bounds how many updates
// a row takes between reductions): row[from..width) += c * pivot[from..width)
// for each (row index, c). The elimination's inner loop; with AVX2 four
// 32 x 32-bit products at a time.
struct RowUpdate {
    std::size_t row;
    std::uint32_t c;
};

// Two pivots at once: row[from..width) += c1 * first[..] + c2 * second[..],
// so each row is read and written once for both.
struct RowUpdate2 {
    std::size_t row;
    std::uint32_t c1, c2;
};

// The vector routes of the elimination kernels, narrowest first. A kernel
// takes the widest the machine has under a cap: ZELK_VECTOR_ROUTE (scalar,
// avx2 or avx512) read once, or a test's cap_vector_route, so the narrower
// routes run against the same reference on a machine with the widest.
enum class VectorRoute : int { scalar, avx2, avx512 };
// The machine's widest route under the cap.
VectorRoute vector_route();
// Sets the cap (thread-safe); returns the previous one.
VectorRoute cap_vector_route(VectorRoute cap);

void update_rows(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate* updates, std::size_t count,
                 const std::uint32_t* pivot);
void update_rows2(std::uint64_t* m, std::size_t width, std::size_t from, const RowUpdate2* updates, std::size_t count,
                  const std::uint32_t* first, const std::uint32_t* second);

// Primes for the multi-modular routes: below 2^28 a row takes 256 updates
// before its entries must be reduced.
constexpr std::uint64_t kCramerPrimeLimit = std::uint64_t{1} << 28;
// Every such prime used exceeds this (there are millions between the two).
constexpr std::int64_t kSmallEntry = std::int64_t{1} << 27;

// The primes below 2^28 (or, wide, below 2^62), largest first, found once and shared.
std::vector<std::uint64_t> word_primes(bool wide, std::size_t count);

// Below 2^31 rows are accumulated in 64 bits and reduced only where a pivot
// or the result reads them, or before a row's next update could pass 2^64.
// Without reduce_result only the rank and det are meaningful afterwards.
std::size_t gauss_jordan32(const WordField32& f, std::size_t rows, std::size_t cols, std::size_t width,
                           std::uint64_t* m, bool reduce_above, std::uint64_t* det, bool reduce_result = true);
// Above 2^31: pivot by pivot, or a panel of columns at a time.
std::size_t gauss_jordan64(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                           std::uint64_t* m, bool reduce_above, std::uint64_t* det);

// C = A B modulo p >= 2^31 (m x k by k x n, row-major) by 2 x 2 blocks of
// dot products with 128-bit sums.
void mul_wide(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
              const std::uint64_t* b, std::uint64_t* c);
// C = A B modulo p by one Winograd level whatever the sizes, its seven
// half-size products by mul(): the level mul() takes past its threshold.
void mul_winograd(const WordField& f, std::size_t m, std::size_t k, std::size_t n, const std::uint64_t* a,
                  const std::uint64_t* b, std::uint64_t* c);

// x - modulus when x > modulus / 2: the symmetric residue of x in [0, modulus).
void to_symmetric(Integer& x, const Integer& modulus);

// b with the product of the row norms of an n x width integer table at most
// 2^b: the Hadamard bound of every n x n minor.
std::uint64_t hadamard_bits(std::size_t n, std::size_t width, const std::vector<Integer>& table);

// X = A^-1 B for nonsingular A, given as the n x (n + k) table [A | B]
// (entries of B below 2^62 in size when those of A are, else the residuals
// are kept as integers), by p-adic lifting modulo one prime p below 2^28:
// X_i = A^-1 R_i mod p, R_(i+1) = (R_i - A X_i) / p, until p^steps passes
// twice the square of the Hadamard bound of [A | B] (so every component's
// fraction is the only one within Wang's bound). Each component is then read
// as a fraction over the denominator found so far, or by rational
// reconstruction when it is not yet one. With `numerators`, the common
// denominator d and d X (row-major, n x k); without (k = 1), the lcm of the
// denominators of the components read, which divides det(A) all the same.
// Also det(A) mod p. Nothing when A is singular modulo the first `tries`
// primes (then *singular is set, when given) or the working memory would
// pass `budget` bytes.
struct PAdic {
    Integer denominator;
    std::vector<Integer> numerators;
    std::uint64_t prime, det;
};
std::optional<PAdic> dixon(std::size_t n, std::size_t k, const std::vector<Integer>& ab, bool numerators,
                           std::size_t budget, std::size_t tries = 3, bool* singular = nullptr);

// An integer table read once and reduced modulo many primes: entries below
// 2^27 in size as machine words, the others by their limbs.
class IntegerTable {
public:
    explicit IntegerTable(const std::vector<Integer>& table) : table_(table) {
        small_.reserve(table.size());
        for (const Integer& x : table) {
            std::optional<std::int64_t> v = x.to_i64();
            if (!v || *v <= -kSmallEntry || *v >= kSmallEntry) break;
            small_.push_back(*v);
        }
        if (small()) return;
        starts_.reserve(table.size() + 1);
        std::vector<std::uint64_t> buffer;
        for (const Integer& x : table) {
            starts_.push_back(limbs_.size());
            x.limbs_into(buffer);
            limbs_.insert(limbs_.end(), buffer.begin(), buffer.end());
        }
        starts_.push_back(limbs_.size());
    }

    // Every entry lies below every Cramer prime in size.
    bool small() const { return small_.size() == table_.size(); }

    // The residues in [0, p) into m (table size entries); small entries need
    // p above 2^27.
    void reduce(const WordField& f, std::uint64_t* m) const {
        if (small()) {
            const auto p = static_cast<std::int64_t>(f.modulus());
            for (std::size_t t = 0; t < small_.size(); ++t)
                m[t] = static_cast<std::uint64_t>(small_[t] + (small_[t] < 0 ? p : 0));
            return;
        }
        for (std::size_t t = 0; t < table_.size(); ++t) {
            std::uint64_t r = 0;
            for (std::size_t w = starts_[t + 1]; w-- > starts_[t];) r = f.engine().reduce_below(r, limbs_[w]);
            m[t] = table_[t].is_negative() ? f.neg(r) : r;
        }
    }

private:
    const std::vector<Integer>& table_;
    std::vector<std::int64_t> small_;
    std::vector<std::uint64_t> limbs_;  // each magnitude's words, least significant first
    std::vector<std::size_t> starts_;
};

}  // namespace zelk_poly::matrix::modular::detail
