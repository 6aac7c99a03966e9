#include "poly/matrix_modular.hpp"

#include <flint/fmpz.h>

#include <mutex>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/primes.hpp"

namespace zelk_poly::matrix::modular {

namespace {

__extension__ typedef unsigned __int128 u128;

// w with its Shoup companion floor(w·2^64 / p): products by w then cost two
// multiplications and no division.
struct Multiplier {
    std::uint64_t w;
    std::uint64_t wq;
    Multiplier(std::uint64_t w_, std::uint64_t p)
        : w(w_), wq(static_cast<std::uint64_t>((static_cast<u128>(w_) << 64) / p)) {}
    std::uint64_t times(std::uint64_t x, std::uint64_t p) const {
        std::uint64_t q = static_cast<std::uint64_t>((static_cast<u128>(x) * wq) >> 64);
        std::uint64_t r = x * w - q * p;  // in [0, 2p), exact modulo 2^64
        return r >= p ? r - p : r;
    }
};

// row[from..to) -= w · pivot[from..to).
void sub_multiple(const WordField& f, std::uint64_t* row, const std::uint64_t* pivot, std::uint64_t w,
                  std::size_t from, std::size_t to) {
    Multiplier m(w, f.p);
    for (std::size_t j = from; j < to; ++j) row[j] = f.sub(row[j], m.times(pivot[j], f.p));
}

// The primes below 2^62, largest first, found once and shared.
std::vector<std::uint64_t> word_primes(std::size_t count) {
    static std::mutex lock;
    static std::vector<std::uint64_t> found;
    std::lock_guard<std::mutex> guard(lock);
    std::uint64_t candidate = found.empty() ? kWordModulusLimit - 1 : found.back() - 2;
    while (found.size() < count) {
        if (zelk_domain::number_theory::primes::is_prime_u64(candidate)) found.push_back(candidate);
        candidate -= 2;
    }
    return std::vector<std::uint64_t>(found.begin(), found.begin() + count);
}

// acc ≡ v (mod p) added to acc ≡ old (mod M): acc += M · ((v - acc) / M mod p).
void crt_step(Integer& acc, std::uint64_t v, const Integer& modulus, std::uint64_t modulus_inv,
              const WordField& f) {
    std::uint64_t r = fmpz_fdiv_ui(acc.raw(), f.p);
    std::uint64_t t = f.mul(f.sub(v, r), modulus_inv);
    if (t != 0) fmpz_addmul_ui(acc.raw(), modulus.raw(), t);
}

void to_symmetric(Integer& x, const Integer& modulus) {
    Integer twice = x + x;
    if (twice > modulus) x -= modulus;
}

}  // namespace

std::uint64_t WordField::mul(std::uint64_t a, std::uint64_t b) const {
    return static_cast<std::uint64_t>(static_cast<u128>(a) * b % p);
}

std::uint64_t WordField::inv(std::uint64_t a) const {
    // Extended Euclid on signed words: every value stays below p < 2^62.
    std::int64_t r0 = static_cast<std::int64_t>(p), r1 = static_cast<std::int64_t>(a);
    std::int64_t s0 = 0, s1 = 1;
    while (r1 != 0) {
        std::int64_t q = r0 / r1;
        std::int64_t r2 = r0 - q * r1;
        r0 = r1;
        r1 = r2;
        std::int64_t s2 = s0 - q * s1;
        s0 = s1;
        s1 = s2;
    }
    ZELK_ASSERT(r0 == 1, "word inverse of a unit");
    return s0 < 0 ? static_cast<std::uint64_t>(s0 + static_cast<std::int64_t>(p)) : static_cast<std::uint64_t>(s0);
}

void back_substitute(const WordField& f, std::size_t n, std::size_t width, std::uint64_t* m) {
    for (std::size_t i = n; i-- > 0;) {
        std::uint64_t* row = m + i * width;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (row[j] != 0) sub_multiple(f, row, m + j * width, row[j], n, width);
        }
    }
}

std::size_t gauss_jordan(const WordField& f, std::size_t rows, std::size_t cols, std::size_t width,
                         std::uint64_t* m, bool reduce_above, std::uint64_t* det) {
    std::size_t rank = 0;
    std::uint64_t d = 1 % f.p;
    bool negate = false;
    for (std::size_t col = 0; col < cols && rank < rows; ++col) {
        zelk_core::interrupt::poll();
        std::size_t r = rank;
        while (r < rows && m[r * width + col] == 0) ++r;
        if (r == rows) continue;
        std::uint64_t* pivot = m + rank * width;
        if (r != rank) {
            // Left of col both rows are zero.
            std::uint64_t* other = m + r * width;
            for (std::size_t j = col; j < width; ++j) std::swap(pivot[j], other[j]);
            negate = !negate;
        }
        d = f.mul(d, pivot[col]);
        Multiplier scale(f.inv(pivot[col]), f.p);
        pivot[col] = 1;
        for (std::size_t j = col + 1; j < width; ++j) pivot[j] = scale.times(pivot[j], f.p);
        for (std::size_t i = reduce_above ? 0 : rank + 1; i < rows; ++i) {
            std::uint64_t* row = m + i * width;
            if (i == rank || row[col] == 0) continue;
            sub_multiple(f, row, pivot, row[col], col + 1, width);
            row[col] = 0;
        }
        ++rank;
    }
    if (det) *det = (rows == cols && rank == cols) ? (negate ? f.sub(0, d) : d) : 0;
    return rank;
}

std::optional<Cramer> cramer(std::size_t n, std::size_t k, const std::vector<Integer>& table) {
    const std::size_t width = n + k;
    ZELK_ASSERT(table.size() == n * width, "cramer table shape");

    // Hadamard: |det| and every Cramer numerator are at most the product of
    // the row norms of [A | B]; the primes must multiply past twice that.
    std::uint64_t bound_bits = 2;
    for (std::size_t i = 0; i < n; ++i) {
        Integer norm2;
        for (std::size_t j = 0; j < width; ++j) norm2.add_mul(table[i * width + j], table[i * width + j]);
        bound_bits += (norm2.bits() + 1) / 2;
    }

    Integer modulus(1);
    Cramer out{Integer(), std::vector<Integer>(n * k)};
    std::vector<std::uint64_t> m(n * width);
    std::size_t singular = 0, used = 0;
    std::vector<std::uint64_t> primes;
    for (std::size_t next = 0; modulus.bits() <= bound_bits; ++next) {
        if (next == primes.size()) primes = word_primes(next + bound_bits / 61 + 4);
        const WordField f{primes[next]};
        for (std::size_t t = 0; t < m.size(); ++t) m[t] = fmpz_fdiv_ui(table[t].raw(), f.p);
        std::uint64_t det = 0;
        if (gauss_jordan(f, n, n, width, m.data(), false, &det) < n) {
            // Singular modulo p: A is singular or p divides det(A). Give the
            // general route the first kind quickly and the rare second kind late.
            ++singular;
            if ((used == 0 && singular >= 3) || singular >= 16) return std::nullopt;
            continue;
        }
        back_substitute(f, n, width, m.data());
        const std::uint64_t inv = f.inv(fmpz_fdiv_ui(modulus.raw(), f.p));
        crt_step(out.det, det, modulus, inv, f);
        Multiplier by_det(det, f.p);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < k; ++c) {
                crt_step(out.numerators[i * k + c], by_det.times(m[i * width + n + c], f.p), modulus, inv, f);
            }
        }
        fmpz_mul_ui(modulus.raw(), modulus.raw(), f.p);
        ++used;
    }
    to_symmetric(out.det, modulus);
    for (Integer& x : out.numerators) to_symmetric(x, modulus);
    return out;
}

}  // namespace zelk_poly::matrix::modular
