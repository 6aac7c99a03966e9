#include "domain/integer.hpp"

#include <flint/flint.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/hashing.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/limb_product.hpp"

namespace zelk_domain::integer {

namespace {

// FLINT hands strings out with flint_malloc; give them back the same way.
std::string take_flint_string(char* s) {
    std::string out(s);
    flint_free(s);
    return out;
}

struct FlintThreadCache {
    ~FlintThreadCache() { flint_cleanup(); }
};

// Made on a thread's first big-integer release or queue, so destroyed after
// the queue below: the queue's cells go back before FLINT drops its cache.
FlintThreadCache& flint_thread_cache() {
    static thread_local FlintThreadCache cache;
    return cache;
}

// Big-integer cells for values made one after another (a product's
// coefficients). FLINT hands out freed cells last-in first-out, and once a
// process has freed results in hash order those cells lie scattered, so
// filling one stalls twice: on the cell and on its limbs. The queue claims
// each cell kDepth values ahead and prefetches it, and its limbs half the
// queue later, so the stalls overlap (the rows bits=62 and bits=128 of
// bench/poly/sparse_poly_sweep.py after other products in one process).
class CellQueue {
public:
    CellQueue() {
        (void)flint_thread_cache();
        for (fmpz& c : cells_) claim(c);
    }
    ~CellQueue() {
        for (fmpz& c : cells_) fmpz_clear(&c);
    }
    CellQueue(const CellQueue&) = delete;
    CellQueue& operator=(const CellQueue&) = delete;

    // A cell (an fmpz holding a big-integer struct, value unspecified) that
    // the caller now owns.
    fmpz take() {
        const fmpz out = cells_[next_];
        claim(cells_[next_]);
        const __mpz_struct* half = COEFF_TO_PTR(cells_[(next_ + kDepth / 2) % kDepth]);
        __builtin_prefetch(half->_mp_d, 1);
        next_ = (next_ + 1) % kDepth;
        return out;
    }

private:
    static constexpr std::size_t kDepth = 64;
    static void claim(fmpz& c) {
        c = 0;
        __builtin_prefetch(_fmpz_promote(&c), 1);
    }
    fmpz cells_[kDepth];
    std::size_t next_ = 0;
};

void require_nonzero_divisor(const fmpz* d) {
    if (fmpz_is_zero(d)) [[unlikely]] zelk_core::panic("division by zero");
}

}  // namespace

void Integer::release_big(fmpz* v) {
    (void)flint_thread_cache();
    fmpz_clear(v);
}

void Integer::check_product_bits(const fmpz* a, const fmpz* b) {
    if (fmpz_bits(a) + fmpz_bits(b) > kMaxResultBits) {
        throw zelk_core::UserError("integer too large: the result would need more than 2^32 bits");
    }
}

std::optional<Integer> Integer::from_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::string digits(text);
    Integer r;
    if (fmpz_set_str(&r.v_, digits.c_str(), 10) != 0) return std::nullopt;
    if (negative) fmpz_neg(&r.v_, &r.v_);
    return r;
}

Integer Integer::from_words(const std::vector<std::uint64_t>& words, bool negative) {
    return from_words(std::span<const std::uint64_t>(words), negative);
}

Integer Integer::from_words(std::span<const std::uint64_t> words, bool negative) {
    std::size_t n = words.size();
    while (n > 0 && words[n - 1] == 0) --n;
    Integer r;
    if (n == 0) return r;
    if (n == 1 && words[0] <= std::uint64_t(COEFF_MAX)) {
        r.v_ = negative ? -slong(words[0]) : slong(words[0]);
        return r;
    }
    static thread_local CellQueue queue;
    r.v_ = queue.take();
    __mpz_struct* z = COEFF_TO_PTR(r.v_);
    if (static_cast<std::size_t>(z->_mp_alloc) < n) mpz_realloc2(z, 64 * n);
    std::copy_n(words.data(), n, reinterpret_cast<std::uint64_t*>(z->_mp_d));
    z->_mp_size = negative ? -int(n) : int(n);
    return r;
}

void Integer::release_all(std::span<Integer> values) {
    constexpr std::size_t kAhead = 32;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k + kAhead < values.size() && COEFF_IS_MPZ(values[k + kAhead].v_)) {
            __builtin_prefetch(COEFF_TO_PTR(values[k + kAhead].v_), 1);
        }
        if (COEFF_IS_MPZ(values[k].v_)) values[k].release_big();
        values[k].v_ = 0;
    }
}

std::optional<std::int64_t> Integer::to_i64() const {
    if (!fmpz_fits_si(&v_)) return std::nullopt;
    return static_cast<std::int64_t>(fmpz_get_si(&v_));
}

std::optional<std::uint64_t> Integer::to_u64() const {
    if (fmpz_sgn(&v_) < 0 || !fmpz_abs_fits_ui(&v_)) return std::nullopt;
    return static_cast<std::uint64_t>(fmpz_get_ui(&v_));
}

std::string Integer::to_string() const {
    if (!COEFF_IS_MPZ(v_)) return std::to_string(static_cast<long long>(v_));
    return take_flint_string(fmpz_get_str(nullptr, 10, &v_));
}

std::vector<std::uint64_t> Integer::magnitude_words() const {
    Integer m = abs();
    const std::size_t n = (m.bits() + 63) / 64;
    std::vector<std::uint64_t> out(n);
    if (n != 0) fmpz_get_ui_array(reinterpret_cast<ulong*>(out.data()), static_cast<slong>(n), &m.v_);
    return out;
}

std::span<const std::uint64_t> Integer::magnitude_view(std::uint64_t* small) const {
    static_assert(sizeof(mp_limb_t) == sizeof(std::uint64_t), "64-bit limbs");
    if (!COEFF_IS_MPZ(v_)) {
        *small = v_ < 0 ? std::uint64_t(0) - std::uint64_t(v_) : std::uint64_t(v_);
        return {small, *small == 0 ? 0u : 1u};
    }
    const __mpz_struct* z = COEFF_TO_PTR(v_);
    return {reinterpret_cast<const std::uint64_t*>(z->_mp_d), static_cast<std::size_t>(std::abs(z->_mp_size))};
}

Integer Integer::abs() const {
    Integer r;
    fmpz_abs(&r.v_, &v_);
    return r;
}

Integer Integer::sqrt() const {
    if (fmpz_sgn(&v_) < 0) zelk_core::panic("square root is imaginary");
    Integer r;
    fmpz_sqrt(&r.v_, &v_);
    return r;
}

Integer Integer::pow_u32(std::uint32_t e) const {
    if (e > 1 && fmpz_cmpabs(&v_, Integer(1).raw()) > 0) {
        // log2|x| * e estimates the result size to within a bit.
        slong exp = 0;
        double m = fmpz_get_d_2exp(&exp, &v_);
        double log2x = static_cast<double>(exp) + std::log2(std::fabs(m));
        if (log2x * static_cast<double>(e) > static_cast<double>(kMaxResultBits)) {
            throw zelk_core::UserError("integer power too large: the result would need more than 2^32 bits");
        }
    }
    Integer r;
    fmpz_pow_ui(&r.v_, &v_, e);
    return r;
}

std::pair<Integer, Integer> Integer::div_rem(const Integer& d) const {
    require_nonzero_divisor(&d.v_);
    Integer q;
    Integer r;
    fmpz_tdiv_qr(&q.v_, &r.v_, &v_, &d.v_);
    return {std::move(q), std::move(r)};
}

Integer Integer::mod_floor(const Integer& m) const {
    if (fmpz_sgn(&m.v_) <= 0) zelk_core::panic("modulus must be positive");
    Integer r;
    fmpz_fdiv_r(&r.v_, &v_, &m.v_);
    return r;
}

Integer Integer::mod_pow(const Integer& e, const Integer& m) const {
    if (fmpz_sgn(&m.v_) <= 0) zelk_core::panic("modulus must be positive");
    if (fmpz_sgn(&e.v_) < 0) zelk_core::panic("exponent must be non-negative");
    Integer r;
    if (fmpz_is_one(&m.v_)) return r;
    fmpz_powm(&r.v_, &v_, &e.v_, &m.v_);
    return r;
}

bool Integer::divisible_by(const Integer& d) const {
    if (fmpz_is_zero(&d.v_)) return fmpz_is_zero(&v_);
    return fmpz_divisible(&v_, &d.v_);
}

Integer Integer::gcd(const Integer& a, const Integer& b) {
    Integer r;
    fmpz_gcd(&r.v_, &a.v_, &b.v_);
    return r;
}

Integer Integer::lcm(const Integer& a, const Integer& b) {
    check_product(&a.v_, &b.v_);
    Integer r;
    fmpz_lcm(&r.v_, &a.v_, &b.v_);
    return r;
}

Integer operator%(const Integer& a, const Integer& b) {
    require_nonzero_divisor(&b.v_);
    // The remainder alone (sign of a): no quotient is formed or allocated.
    Integer r;
    const bool big_a = COEFF_IS_MPZ(a.v_), big_b = COEFF_IS_MPZ(b.v_);
    if (!big_a && !big_b) {
        fmpz_set_si(&r.v_, a.v_ % b.v_);  // |small| < 2^62: no overflow
    } else if (!big_a) {
        fmpz_set(&r.v_, &a.v_);  // |a| < 2^62 <= |b|
    } else if (!big_b) {
        const ulong m = mpz_tdiv_ui(COEFF_TO_PTR(a.v_), static_cast<ulong>(b.v_ < 0 ? -b.v_ : b.v_));
        fmpz_set_ui(&r.v_, m);
        if (fmpz_sgn(&a.v_) < 0) fmpz_neg(&r.v_, &r.v_);
    } else {
        mpz_tdiv_r(_fmpz_promote(&r.v_), COEFF_TO_PTR(a.v_), COEFF_TO_PTR(b.v_));
        _fmpz_demote_val(&r.v_);
    }
    return r;
}

Integer& Integer::operator/=(const Integer& b) {
    require_nonzero_divisor(&b.v_);
    fmpz_tdiv_q(&v_, &v_, &b.v_);
    return *this;
}

Integer& Integer::operator<<=(std::uint32_t k) {
    if (!is_zero() && bits() + k > kMaxResultBits) {
        throw zelk_core::UserError("integer shift too large: the result would need more than 2^32 bits");
    }
    fmpz_mul_2exp(&v_, &v_, k);
    return *this;
}

std::size_t Integer::hash() const { return hash_of(&v_); }

std::size_t Integer::hash_of(const fmpz* x) {
    // Sign, then the magnitude's words: the same value always has the same
    // words, whether FLINT holds it inline or as an mpz.
    using zelk_core::hashing::combine;
    std::uint64_t h = zelk_core::hashing::mix(zelk_core::hashing::process_seed() ^
                                              static_cast<std::uint64_t>(fmpz_sgn(x) + 1));
    const fmpz v = *x;
    if (!COEFF_IS_MPZ(v)) {
        std::uint64_t w = v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v)
                                : static_cast<std::uint64_t>(v);
        return static_cast<std::size_t>(combine(h, w));
    }
    const __mpz_struct* z = COEFF_TO_PTR(v);
    const std::size_t n = static_cast<std::size_t>(std::abs(z->_mp_size));
    for (std::size_t i = 0; i < n; ++i) h = combine(h, static_cast<std::uint64_t>(z->_mp_d[i]));
    return static_cast<std::size_t>(h);
}

std::ostream& operator<<(std::ostream& out, const Integer& a) { return out << a.to_string(); }

void Integer::check_shift_bits(const fmpz* a, std::uint64_t shift) {
    if (!fmpz_is_zero(a) && fmpz_bits(a) + shift > kMaxResultBits) {
        throw zelk_core::UserError("integer shift too large: the result would need more than 2^32 bits");
    }
}

Integer Integer::mul_2exp(std::uint64_t k) const {
    check_shift_bits(&v_, k);
    Integer r;
    fmpz_mul_2exp(&r.v_, &v_, k);
    return r;
}

Integer Integer::fdiv_2exp(std::uint64_t k) const {
    Integer r;
    fmpz_fdiv_q_2exp(&r.v_, &v_, k);
    return r;
}

Integer Integer::fdiv(const Integer& a, const Integer& b) {
    if (b.is_zero()) zelk_core::panic("division by zero");
    Integer r;
    fmpz_fdiv_q(&r.v_, &a.v_, &b.v_);
    return r;
}

Integer Integer::cdiv(const Integer& a, const Integer& b) {
    if (b.is_zero()) zelk_core::panic("division by zero");
    Integer r;
    fmpz_cdiv_q(&r.v_, &a.v_, &b.v_);
    return r;
}

Integer Integer::divexact(const Integer& a, const Integer& b) {
    if (b.is_zero()) zelk_core::panic("division by zero");
    Integer r;
    fmpz_divexact(&r.v_, &a.v_, &b.v_);
    return r;
}

double Integer::to_double_2exp(std::int64_t& exponent) const {
    if (is_zero()) {
        exponent = 0;
        return 0.0;
    }
    slong e = 0;
    double m = fmpz_get_d_2exp(&e, &v_);
    exponent = e;
    return m;
}

Integer Integer::from_double(double d) {
    ZELK_ASSERT(std::isfinite(d), "a finite double converts to an integer");
    Integer r;
    fmpz_set_d(&r.v_, d);
    return r;
}

Integer Integer::from_double_2exp(double m, std::int64_t e) {
    ZELK_ASSERT(std::isfinite(m), "a finite double converts to an integer");
    Integer r;
    fmpz_set_d_2exp(&r.v_, m, static_cast<slong>(e));
    return r;
}

std::size_t Integer::limb_count() const {
    if (!COEFF_IS_MPZ(v_)) return v_ != 0 ? 1 : 0;
    return mpz_size(COEFF_TO_PTR(v_));
}

void Integer::limbs_into(std::vector<std::uint64_t>& out) const {
    static_assert(sizeof(mp_limb_t) == sizeof(std::uint64_t) && GMP_NUMB_BITS == 64);
    out.clear();
    if (!COEFF_IS_MPZ(v_)) {
        if (v_ != 0) out.push_back(v_ < 0 ? 0 - static_cast<std::uint64_t>(v_) : static_cast<std::uint64_t>(v_));
        return;
    }
    const __mpz_struct* z = COEFF_TO_PTR(v_);
    out.assign(z->_mp_d, z->_mp_d + mpz_size(z));
}

namespace limbs {

void mul(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    // GMP's product wants the longer operand first.
    if (an < bn) {
        std::swap(a, b);
        std::swap(an, bn);
    }
    // Large products by the transforms over double primes, where they beat GMP's.
    if (zelk_domain::modular::limb_product::worthwhile(an, bn)) return zelk_domain::modular::limb_product::mul(r, a, an, b, bn);
    // Halves of the largest sum the transforms take: pieces as long as both
    // operands allow run there (and poll), the short ones in GMP's product.
    // 2^24 by 2^24 limbs: 9.6-10.2 s in four pieces, 9.7 s in GMP's product
    // alone, which never polls. Without AVX2 the pieces would be GMP's too,
    // four of half the size costing twice the whole.
    if (an + bn > kPieceLimbs && bn > 1 && zelk_domain::modular::limb_product::has_avx2()) {
        return mul_in_pieces(r, a, an, b, bn, kPieceLimbs / 2);
    }
    mpn_mul(r, a, static_cast<mp_size_t>(an), b, static_cast<mp_size_t>(bn));
}

void mul_in_pieces(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn, std::size_t piece) {
    ZELK_ASSERT(piece > 0 && an > 0 && bn > 0, "pieces of an empty product");
    std::fill(r, r + an + bn, Limb{0});
    std::vector<Limb> t(std::min(piece, an) + std::min(piece, bn));
    for (std::size_t i = 0; i < an; i += piece) {
        const std::size_t la = std::min(piece, an - i);
        for (std::size_t j = 0; j < bn; j += piece) {
            zelk_core::interrupt::poll_now();  // each piece may take a second
            const std::size_t lb = std::min(piece, bn - j);
            mul(t.data(), a + i, la, b + j, lb);
            // The sum fits r: no carry leaves its top limb.
            mpn_add(r + i + j, r + i + j, static_cast<mp_size_t>(an + bn - i - j), t.data(),
                    static_cast<mp_size_t>(la + lb));
        }
    }
}

Limb add(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    return mpn_add(r, a, static_cast<mp_size_t>(an), b, static_cast<mp_size_t>(bn));
}

Limb sub(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    return mpn_sub(r, a, static_cast<mp_size_t>(an), b, static_cast<mp_size_t>(bn));
}

void rshift(Limb* r, const Limb* a, std::size_t n, unsigned bits) {
    mpn_rshift(r, a, static_cast<mp_size_t>(n), bits);
}

int cmp(const Limb* a, const Limb* b, std::size_t n) {
    return n == 0 ? 0 : mpn_cmp(a, b, static_cast<mp_size_t>(n));
}

Limb mul_add_1(Limb* r, std::size_t n, Limb m, Limb a) {
    const Limb high = mpn_mul_1(r, r, static_cast<mp_size_t>(n), m);
    return high + mpn_add_1(r, r, static_cast<mp_size_t>(n), a);
}

void divrem(Limb* q, Limb* r, const Limb* a, std::size_t an, const Limb* d, std::size_t dn) {
    mpn_tdiv_qr(q, r, 0, a, static_cast<mp_size_t>(an), d, static_cast<mp_size_t>(dn));
}

}  // namespace limbs

}  // namespace zelk_domain::integer
