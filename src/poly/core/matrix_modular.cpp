// Integer systems by primes and by p-adic lifting: Cramer numerators,
// determinants and ranks over Z from eliminations modulo word primes.
#include "poly/core/matrix_modular.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <mutex>
#include <span>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/garner.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/matrix_modular/internal.hpp"

namespace zelk_poly::matrix::modular {

using detail::dixon;
using detail::gauss_jordan32;
using detail::gauss_jordan64;
using detail::hadamard_bits;
using detail::IntegerTable;
using detail::PAdic;
using detail::poll_work;
using detail::to_symmetric;
using detail::word_primes;
using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::WordField32;
using zelk_domain::modular::u128;

// The primes below 2^28 (or, wide, below 2^62), largest first, found once and shared.
std::vector<std::uint64_t> detail::word_primes(bool wide, std::size_t count) {
    static std::mutex lock;
    static std::vector<std::uint64_t> found[2];
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::uint64_t>& list = found[wide];
    if (list.size() < count) {
        const std::uint64_t limit = wide ? kWordModulusLimit : kCramerPrimeLimit;
        PrimeStream more = PrimeStream::descending(list.empty() ? limit : list.back());
        while (list.size() < count) list.push_back(*more.next());
    }
    return std::vector<std::uint64_t>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
}

void detail::to_symmetric(Integer& x, const Integer& modulus) {
    Integer twice = x + x;
    if (twice > modulus) x -= modulus;
}

// b with the product of the row norms of an n x width integer table at most
// 2^b: the Hadamard bound of every n x n minor. Logarithms in doubles rather
// than each norm rounded up to a power of two, which overshoots by half a bit
// a row on average, and every extra bit costs primes or lifting steps.
std::uint64_t detail::hadamard_bits(std::size_t n, std::size_t width, const std::vector<Integer>& table) {
    double log2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        Integer norm2;
        for (std::size_t j = 0; j < width; ++j) norm2.add_mul(table[i * width + j], table[i * width + j]);
        if (norm2.is_zero()) continue;  // a factor 0, bounded by 1
        // norm2 = m 2^e with m rounded toward zero: below (m + 2^-53) 2^e.
        std::int64_t e = 0;
        const double m = norm2.to_double_2exp(e);
        log2 += 0.5 * (static_cast<double>(e) + std::log2(m + 0x1p-53));
    }
    // The doubles' rounding stays far below this margin for n < 2^32.
    return static_cast<std::uint64_t>(std::ceil(log2 + 1e-6 * static_cast<double>(n) + 1.0));
}

namespace {

// Chinese remaindering modulo M = p_0 ... p_(t-1): the x in [0, M) with
// x = residues[i * stride + e] modulo primes[i], for an entry e, is the sum of
// r_i * c_i reduced modulo M, with c_i = (M / p_i) * ((M / p_i)^-1 mod p_i).
// Each entry costs t multiplications of a big number by a word and one reduction.
class Crt {
public:
    explicit Crt(const std::vector<std::uint64_t>& primes) : modulus_(1), basis_(primes.size()) {
        for (std::uint64_t p : primes) modulus_ *= Integer(p);
        for (std::size_t i = 0; i < primes.size(); ++i) {
            const WordField f(primes[i]);
            Integer cofactor = modulus_ / Integer(primes[i]);
            const std::uint64_t rest = *cofactor.mod_floor(Integer(primes[i])).to_u64();
            basis_[i] = cofactor * Integer(*f.inv(rest));
        }
    }

    const Integer& modulus() const { return modulus_; }

    Integer operator()(const std::vector<std::uint64_t>& residues, std::size_t stride, std::size_t e) const {
        Integer x;
        for (std::size_t i = 0; i < basis_.size(); ++i) {
            const std::uint64_t r = residues[i * stride + e];
            if (r != 0) x.add_mul(basis_[i], Integer(r));
        }
        return x.mod_floor(modulus_);
    }

private:
    Integer modulus_;
    std::vector<Integer> basis_;
};

// Whether A N = d B in columns [from, to) of B, for the n x (n + k) table
// [A | B] and the n x k numerators N, exactly. A wrong N fails at its first
// entry almost always, so a failed check is cheap.
bool solves(const std::vector<Integer>& table, std::size_t n, std::size_t k, const Integer& d,
            const std::vector<Integer>& num, std::size_t from, std::size_t to) {
    const std::size_t width = n + k;
    for (std::size_t c = from; c < to; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            poll_work(4 * n);
            Integer lhs;
            for (std::size_t j = 0; j < n; ++j) {
                const Integer& a = table[i * width + j];
                if (!a.is_zero()) lhs.add_mul(a, num[j * k + c]);
            }
            if (lhs != d * table[i * width + n + c]) return false;
        }
    }
    return true;
}

// The numerators from the primes so far, accepted only when they solve the
// system exactly: with A nonsingular, A N = d B for d != 0 means N = d X.
// Most systems need far fewer primes than the Hadamard bound allows for.
std::optional<Cramer> accept_early(const std::vector<Integer>& table, std::size_t n, std::size_t k,
                                   const std::vector<std::uint64_t>& used,
                                   const std::vector<std::uint64_t>& residues) {
    const Crt crt(used);
    const std::size_t stride = n * k + 1;
    auto value = [&](std::size_t e) {
        Integer x = crt(residues, stride, e);
        to_symmetric(x, crt.modulus());
        return x;
    };
    Cramer out{value(0), std::vector<Integer>(n * k)};
    if (out.det.is_zero()) return std::nullopt;
    // The first column first: a wrong candidate is refused before the rest is built.
    for (std::size_t i = 0; i < n; ++i) out.numerators[i * k] = value(1 + i * k);
    if (!solves(table, n, k, out.det, out.numerators, 0, 1)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 1; c < k; ++c) out.numerators[i * k + c] = value(1 + i * k + c);
    }
    if (!solves(table, n, k, out.det, out.numerators, 1, k)) return std::nullopt;
    return out;
}

}  // namespace

namespace {
std::optional<Cramer> solve_padic(std::size_t n, const std::vector<Integer>& table, std::size_t budget,
                                  bool& singular);

}  // namespace

std::optional<Cramer> cramer(std::size_t n, std::size_t k, const std::vector<Integer>& table,
                             std::size_t padic_budget) {
    const std::size_t width = n + k;
    ZELK_ASSERT(table.size() == n * width, "cramer table shape");
    // One right-hand side: p-adic lifting costs one inverse modulo p, not
    // one elimination per prime.
    if (k == 1) {
        bool singular = false;
        if (std::optional<Cramer> x = solve_padic(n, table, padic_budget, singular)) return x;
        // Singular modulo a prime near 2^27: A almost surely is, and the
        // eliminations below would only say so again (a rank-deficient
        // solve cost 2.6-4 times a full-rank one).
        if (singular) return std::nullopt;
    }

    // Hadamard: |det| and every Cramer numerator are at most the product of
    // the row norms of [A | B]; the primes must multiply past twice that.
    const std::uint64_t bound_bits = hadamard_bits(n, width, table) + 2;
    const IntegerTable residues_of(table);
    const bool words = residues_of.small();
    // Small entries and no right-hand side: elimination is the whole cost, so
    // primes below 2^28 and unreduced rows. Otherwise wide primes keep the
    // Chinese remaindering of many numerators, or of large entries, short.
    const bool wide = k > 0 || !words;
    const std::uint64_t prime_bits = wide ? 61 : 27;

    Integer modulus(1);
    Cramer out{Integer(), std::vector<Integer>(n * k)};
    std::vector<std::uint64_t> m(n * width);
    std::size_t singular = 0;
    std::vector<std::uint64_t> primes, used;
    std::vector<std::uint64_t> residues;  // per prime used: det(A), then det(A) X row by row
    std::size_t checkpoint = 4;           // primes used at the next early check
    for (std::size_t next = 0; modulus.bits() <= bound_bits; ++next) {
        if (next == primes.size()) primes = word_primes(wide, next + bound_bits / prime_bits + 4);
        const WordField f(primes[next]);
        residues_of.reduce(f, m.data());
        std::uint64_t det = 0;
        const std::size_t rank = wide ? gauss_jordan64(f, n, n, width, m.data(), false, &det)
                                      : gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), n, n,
                                                       width, m.data(), false, &det, k > 0);
        if (rank < n) {
            // Singular modulo p: A is singular or p divides det(A). Give the
            // general route the first kind quickly and the rare second kind late.
            ++singular;
            if ((used.empty() && singular >= 3) || singular >= 16) return std::nullopt;
            continue;
        }
        if (k > 0) back_substitute(f, n, width, m.data());
        residues.push_back(det);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < k; ++c) residues.push_back(f.mul(det, m[i * width + n + c]));
        }
        used.push_back(f.modulus());
        modulus *= Integer(f.modulus());
        if (k > 0 && used.size() == checkpoint && modulus.bits() <= bound_bits) {
            checkpoint *= 2;
            if (auto early = accept_early(table, n, k, used, residues)) return early;
        }
    }
    const Crt crt(used);
    out.det = crt(residues, n * k + 1, 0);
    for (std::size_t e = 0; e < n * k; ++e) out.numerators[e] = crt(residues, n * k + 1, e + 1);
    to_symmetric(out.det, modulus);
    for (Integer& x : out.numerators) to_symmetric(x, modulus);
    return out;
}

namespace {

// d and d x for A x = b by dixon, checked exactly (A (d x) = d b) before
// it is returned.
std::optional<Cramer> solve_padic(std::size_t n, const std::vector<Integer>& table, std::size_t budget,
                                  bool& singular) {
    std::optional<PAdic> x = dixon(n, 1, table, true, budget, 1, &singular);
    if (!x) return std::nullopt;
    Cramer out{std::move(x->denominator), std::move(x->numerators)};
    if (!solves(table, n, 1, out.det, out.numerators, 0, 1)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Cramer> padic_solve(std::size_t n, std::size_t k, const std::vector<Integer>& table,
                                  std::size_t padic_budget) {
    ZELK_ASSERT(table.size() == n * (n + k), "p-adic table shape");
    std::optional<PAdic> x = dixon(n, k, table, true, padic_budget);
    if (!x) return std::nullopt;
    return Cramer{std::move(x->denominator), std::move(x->numerators)};
}

std::optional<Integer> determinant(std::size_t n, const std::vector<Integer>& table, std::size_t padic_budget,
                                   std::size_t tries) {
    ZELK_ASSERT(table.size() == n * n, "determinant table shape");
    // [A | b] for a fixed small b: the result depends on nothing else.
    std::vector<Integer> ab(n * (n + 1));
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) ab[i * (n + 1) + j] = table[i * n + j];
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        ab[i * (n + 1) + n] = Integer(static_cast<std::int64_t>(seed >> 53) - 1024);  // in [-1024, 1024)
    }
    std::optional<PAdic> d = dixon(n, 1, ab, false, padic_budget, tries);
    if (!d) return std::nullopt;
    const IntegerTable residues_of(table);
    // det = d q with |q| <= H / d: q modulo primes past twice that bound.
    const std::uint64_t hadamard = hadamard_bits(n, n, table);
    const std::uint64_t d_bits = d->denominator.bits() - 1;  // d >= 2^d_bits
    const std::uint64_t need_bits = (hadamard > d_bits ? hadamard - d_bits : 0) + 2;
    std::vector<std::uint64_t> used, residues, m(n * n);
    std::uint64_t bits = 0;
    auto add = [&](std::uint64_t p, std::uint64_t det_p) {
        const WordField f(p);
        const std::uint64_t dp = f.from_integer(d->denominator);
        if (dp == 0) return;  // p divides d: this prime cannot tell q
        used.push_back(p);
        residues.push_back(f.mul(det_p, *f.inv(dp)));
        bits += 27;
    };
    add(d->prime, d->det);
    std::vector<std::uint64_t> primes;
    for (std::size_t next = 0; bits <= need_bits; ++next) {
        if (next == primes.size()) primes = word_primes(false, next + need_bits / 27 + 4);
        if (primes[next] == d->prime) continue;
        const WordField f(primes[next]);
        residues_of.reduce(f, m.data());
        std::uint64_t det_p = 0;
        gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), n, n, n, m.data(), false, &det_p,
                       false);
        add(f.modulus(), det_p);
    }
    zelk_domain::modular::Garner crt(used);
    return d->denominator * crt.symmetric(residues.data(), 1);
}

}  // namespace zelk_poly::matrix::modular

namespace zelk_poly::matrix::modular {

std::size_t rank(std::size_t rows, std::size_t cols, const std::vector<Integer>& table) {
    ZELK_ASSERT(table.size() == rows * cols, "rank table shape");
    if (rows == 0 || cols == 0) return 0;
    // Bits of the Hadamard bound of a k x k minor: the k largest row norms
    // (or column norms, whichever is smaller) multiplied.
    auto norm_bits = [&](std::size_t count, std::size_t len, std::size_t step, std::size_t stride) {
        std::vector<std::uint64_t> bits(count);
        for (std::size_t i = 0; i < count; ++i) {
            Integer norm2;
            for (std::size_t j = 0; j < len; ++j) {
                const Integer& x = table[i * stride + j * step];
                norm2.add_mul(x, x);
            }
            bits[i] = (norm2.bits() + 1) / 2;
        }
        std::sort(bits.begin(), bits.end(), std::greater<>());
        for (std::size_t i = 1; i < count; ++i) bits[i] += bits[i - 1];
        return bits;
    };
    const std::vector<std::uint64_t> by_rows = norm_bits(rows, cols, 1, cols);
    const std::vector<std::uint64_t> by_cols = norm_bits(cols, rows, cols, 1);
    const std::size_t full = std::min(rows, cols);
    auto minor_bits = [&](std::size_t k) { return std::min(by_rows[k - 1], by_cols[k - 1]); };

    // The rank modulo p never exceeds the rank r over Q, and it falls short
    // only when p divides every r x r minor. So the largest rank seen is a
    // lower bound, and once the primes giving it multiply past every minor
    // one larger, no larger minor can be nonzero: that rank is exact.
    const IntegerTable residues_of(table);
    const bool words = residues_of.small();
    const std::uint64_t prime_bits = words ? 27 : 61;
    std::vector<std::uint64_t> m(rows * cols), primes;
    std::size_t best = 0;
    std::uint64_t certified_bits = 0;  // of the product of the primes that gave `best`
    for (std::size_t next = 0;; ++next) {
        if (best == full || certified_bits > minor_bits(best + 1) + 1) return best;
        if (next == primes.size()) primes = word_primes(!words, next + minor_bits(best + 1) / prime_bits + 4);
        const WordField f(primes[next]);
        residues_of.reduce(f, m.data());
        const std::size_t r =
            words ? gauss_jordan32(WordField32(static_cast<std::uint32_t>(f.modulus())), rows, cols, cols, m.data(),
                                   false, nullptr, false)
                  : gauss_jordan64(f, rows, cols, cols, m.data(), false, nullptr);
        if (r > best) {
            best = r;
            certified_bits = 0;
        }
        if (r == best) certified_bits += prime_bits;
    }
}

}  // namespace zelk_poly::matrix::modular
