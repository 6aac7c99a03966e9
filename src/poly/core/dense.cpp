#include "poly/core/dense.hpp"

#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "domain/clear_denominators.hpp"
#include "domain/shared_part.hpp"
#include "domain/product_denominator.hpp"
#include "domain/modular/limb_product.hpp"
#include "domain/modular/ntt.hpp"
#include "domain/smooth_denominator.hpp"
#include "poly/core/gf2_product.hpp"

namespace zelk_poly::dense {

namespace detail {

namespace {

std::size_t words_for(std::uint64_t bits) { return static_cast<std::size_t>(bits / 64 + 2); }

}  // namespace

Integer evaluate_at_power_of_two(std::span<const Integer> c, std::uint64_t w) {
    if (c.empty()) return Integer();
    if (c.size() == 1) return c[0];
    // Digits that fit their slots pack in one linear pass.
    if (c.size() >= 16 && std::all_of(c.begin(), c.end(), [w](const Integer& x) { return x.bits() < w; })) {
        return kronecker_pack(c, w);
    }
    // Halving keeps the shifts at n log n words, and digits may be of any size.
    const std::size_t m = c.size() / 2;
    Integer hi = evaluate_at_power_of_two(c.subspan(m), w).mul_2exp(w * m);
    hi += evaluate_at_power_of_two(c.first(m), w);
    return hi;
}

namespace {

// Each |c_i| < 2^(w-1) sits alone in bits [i w, (i + 1) w): the positive and
// the negative entries are laid into two word arrays without carries; the
// packed value is their difference, left in pos as a magnitude with its
// sign returned (true: negative).
bool pack_words(std::span<const Integer> c, std::uint64_t w, std::vector<std::uint64_t>& pos) {
    const std::size_t len = words_for(c.size() * w);
    pos.assign(len, 0);
    std::vector<std::uint64_t> neg(len, 0), v;
    bool any_negative = false;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const int sign = c[i].sign();
        if (sign == 0) continue;
        any_negative = any_negative || sign < 0;
        std::uint64_t* target = sign > 0 ? pos.data() : neg.data();
        c[i].limbs_into(v);
        const std::uint64_t bit = i * w;
        const std::size_t word = bit / 64, sh = bit % 64;
        for (std::size_t j = 0; j < v.size(); ++j) {
            target[word + j] |= v[j] << sh;
            if (sh) target[word + j + 1] |= v[j] >> (64 - sh);
        }
    }
    bool negative = false;
    if (any_negative) {
        namespace limbs = zelk_domain::integer::limbs;
        if (limbs::cmp(pos.data(), neg.data(), len) >= 0) {
            limbs::sub(pos.data(), pos.data(), len, neg.data(), len);
        } else {
            limbs::sub(neg.data(), neg.data(), len, pos.data(), len);
            pos.swap(neg);
            negative = true;
        }
    }
    while (!pos.empty() && pos.back() == 0) pos.pop_back();
    return negative;
}

void unpack_words(std::span<const std::uint64_t> mag, bool negative, std::uint64_t w, std::span<Integer> out);

}  // namespace

Integer kronecker_pack(std::span<const Integer> c, std::uint64_t w) {
    std::vector<std::uint64_t> mag;
    const bool negative = pack_words(c, w, mag);
    return Integer::from_words(mag, negative);
}

void kronecker_unpack(const Integer& v, std::uint64_t w, std::span<Integer> out) {
    std::vector<std::uint64_t> mag;
    v.limbs_into(mag);
    unpack_words(mag, v.sign() < 0, w, out);
}

namespace {

// Reads the digits of |v| in base 2^w, each chunk plus the carry taken into
// (-2^(w-1), 2^(w-1)); the signs come back with the sign of v.
void unpack_words(std::span<const std::uint64_t> mag, bool negative, std::uint64_t w, std::span<Integer> out) {
    const std::size_t len = mag.size();
    const std::size_t wl = static_cast<std::size_t>((w + 63) / 64);
    std::vector<std::uint64_t> chunk(wl);
    auto read_chunk = [&](std::uint64_t bit) {
        for (std::size_t j = 0; j < wl; ++j) {
            const std::uint64_t b = bit + 64 * j;
            const std::size_t word = b / 64, sh = b % 64;
            std::uint64_t x = word < len ? mag[word] >> sh : 0;
            if (sh && word + 1 < len) x |= mag[word + 1] << (64 - sh);
            const std::uint64_t left = w - 64 * j;
            if (left < 64) x &= (std::uint64_t{1} << left) - 1;
            chunk[j] = x;
        }
    };
    bool carry = false;
    if (w <= 62) {
        // Digits and their carries fit a signed word.
        const std::int64_t full = std::int64_t{1} << w, half = full >> 1;
        for (std::size_t i = 0; i < out.size(); ++i) {
            read_chunk(i * w);
            std::int64_t digit = static_cast<std::int64_t>(chunk[0]) + (carry ? 1 : 0);
            carry = digit >= half;
            if (carry) digit -= full;
            out[i] = Integer(negative ? -digit : digit);
        }
        return;
    }
    // Wide digits: the carry, the comparison with 2^(w-1) and the
    // complement 2^w - value all on the chunk's words.
    const std::size_t top_bit = static_cast<std::size_t>((w - 1) % 64);
    std::vector<std::uint64_t> digit(wl);
    for (std::size_t i = 0; i < out.size(); ++i) {
        read_chunk(i * w);
        bool overflow = false;  // chunk + carry == 2^w
        if (carry) {
            std::size_t j = 0;
            while (j < wl && ++chunk[j] == 0) ++j;
            const std::uint64_t left = w - 64 * (wl - 1);
            overflow = left < 64 ? (chunk[wl - 1] >> left) != 0 : j == wl;
        }
        if (overflow) {
            out[i] = Integer();
            continue;  // the digit is 2^w - 2^w = 0 and the carry stays
        }
        carry = (chunk[wl - 1] >> top_bit) & 1;
        bool digit_negative = false;
        if (carry) {
            // value - 2^w = -(2^w - value): the w-bit two's complement.
            std::uint64_t c = 1;
            for (std::size_t j = 0; j < wl; ++j) {
                const std::uint64_t x = ~chunk[j];
                digit[j] = x + c;
                c = c && digit[j] == 0;
            }
            const std::uint64_t left = w - 64 * (wl - 1);
            if (left < 64) digit[wl - 1] &= (std::uint64_t{1} << left) - 1;
            digit_negative = true;
        } else {
            digit = chunk;
        }
        out[i] = Integer::from_words(digit, negative != digit_negative);
    }
}
}  // namespace

namespace {

using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::modular::ntt::max_bits;
__extension__ typedef unsigned __int128 u128;

// Operands of at least this many entries are multiplied by packing each into
// one integer (Kronecker substitution): one large product (limbs::mul) beats
// a quadratic or n^1.58 number of small ones at every coefficient size.
constexpr std::size_t kKroneckerLength = 16;
// Machine-word products mod p: the quadratic kernel's 128-bit sums, folded
// only every 2^128 / p^2 products, are cheap enough that Karatsuba pays only
// from here (bench/poly/word_poly mul at p = 2^31 - 1 to 2^61 - 1: even near 48-96;
// the products are the same).
constexpr std::size_t kWordKaratsubaThreshold = 64;

// Products modulo m by Kronecker's slots of 2 log p + log n bits through
// limbs::mul, in place of Karatsuba on words and of the word transforms,
// from the shorter operand's length where they overtake: the smaller the
// prime, the sooner. From p ~ 2^45 the word transforms keep 16384 entries
// and up (at a power of two the slots spill just past one). The crossovers
// are set by build/release/bench/word_poly (bench/poly/word_poly.cpp, rows
// mul).
bool use_word_kronecker(const zelk_domain::modular::WordModulus& m, std::size_t shorter) {
    const std::uint64_t p = m.modulus();
    if (p < (std::uint64_t{1} << 17)) return shorter >= 32;
    if (p < (std::uint64_t{1} << 32)) return shorter >= 96;
    if (p < (std::uint64_t{1} << 45)) return shorter >= 192;
    return shorter >= 512 && shorter < 16384;
}

bool use_kronecker(std::span<const Integer> a, std::span<const Integer> b) {
    return std::min(a.size(), b.size()) >= kKroneckerLength && max_bits(a) > 0 && max_bits(b) > 0;
}

void kronecker(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out) {
    // |out_k| <= min(len) * 2^(ba + bb); a digit width with one spare bit keeps digits symmetric.
    std::uint64_t len_bits = 0;
    for (std::size_t n = std::min(a.size(), b.size()); n > 0; n >>= 1) ++len_bits;
    const std::uint64_t w = max_bits(a) + max_bits(b) + len_bits + 2;
    out.clear();
    out.resize(a.size() + b.size() - 1);
    // A square is packed once, so that the product squares (one transform
    // per prime).
    const bool square = a.data() == b.data() && a.size() == b.size();
    std::vector<std::uint64_t> pa, pb;
    const bool sign_a = pack_words(a, w, pa);
    const bool negative = square ? false : sign_a != pack_words(b, w, pb);
    const std::vector<std::uint64_t>& pb_ref = square ? pa : pb;
    if (pa.empty() || pb_ref.empty()) return;  // every entry zero
    std::vector<std::uint64_t> prod(pa.size() + pb_ref.size());
    zelk_domain::integer::limbs::mul(prod.data(), pa.data(), pa.size(), pb_ref.data(), pb_ref.size());
    unpack_words(prod, negative, w, out);
}

std::vector<Integer> values(std::span<const FiniteFieldElement> a) {
    std::vector<Integer> v;
    v.reserve(a.size());
    for (const FiniteFieldElement& x : a) v.push_back(x.value);
    return v;
}

std::vector<std::uint64_t> words(std::span<const FiniteFieldElement> a) {
    // Sized first and written by index: push_back's end pointer, reread
    // after every store, cost small-prime products a fifth at 500 entries.
    std::vector<std::uint64_t> v(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::optional<std::int64_t> w = a[i].value.inline_value();
        v[i] = w ? static_cast<std::uint64_t>(*w) : *a[i].value.to_u64();
    }
    return v;
}

// The sums of word_schoolbook, each gathered in 128 bits and folded after
// every `fold` products (as many as fit beside a reduced residue), so the
// inner loop has no test.
void word_schoolbook_sums(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                          std::span<const std::uint64_t> b, std::uint64_t* out, std::size_t fold) {
    const std::size_t n = a.size() + b.size() - 1;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = k >= b.size() - 1 ? k - (b.size() - 1) : 0;
        const std::size_t end = std::min(k, a.size() - 1) + 1;
        const std::uint64_t* bk = b.data() + k;
        u128 acc = 0;
        for (;;) {
            const std::size_t stop = std::min(end, i + fold);
            for (; i < stop; ++i) acc += static_cast<u128>(a[i]) * *(bk - i);
            if (i == end) break;
            acc = m.reduce_wide(acc);
        }
        out[k] = m.reduce_wide(acc);
    }
}

// Near 2^63 a fold would come every 2-3 products: there the sums run in
// 128 bits with their carries out counted (one more add per product), folded
// once by 2^128 mod p (bench/factor/factor_finite_field.py, GF(2^63-25) rows).
constexpr u128 kCarriedFold = 8;

void word_schoolbook_carried(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                             std::span<const std::uint64_t> b, std::uint64_t* out) {
    const std::size_t n = a.size() + b.size() - 1;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = k >= b.size() - 1 ? k - (b.size() - 1) : 0;
        const std::size_t end = std::min(k, a.size() - 1) + 1;
        const std::uint64_t* bk = b.data() + k;
        u128 acc = 0;
        std::uint64_t carries = 0;
        for (std::size_t i = lo; i < end; ++i) {
            carries += __builtin_add_overflow(acc, static_cast<u128>(a[i]) * *(bk - i), &acc);
        }
        const std::uint64_t r = m.reduce_wide(acc);
        out[k] = carries ? m.muladd(m.reduce(carries), m.two_128(), r) : r;
    }
}

// Below this prime a product is below 2^52, and sums of up to
// kNarrowTerms of them stay in one word.
constexpr std::uint64_t kNarrowPrime = std::uint64_t{1} << 26;
constexpr std::size_t kNarrowTerms = std::size_t{1} << 12;

// sum x[i] y[i] for residues below 2^26 and n <= kNarrowTerms, unreduced.
std::uint64_t narrow_dot(const std::uint64_t* x, const std::uint64_t* y, std::size_t n) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
}

#if defined(__x86_64__)
// The same four lanes at a time: the 32 x 32-bit products of vpmuludq.
__attribute__((target("avx2"))) std::uint64_t narrow_dot_avx2(const std::uint64_t* x, const std::uint64_t* y,
                                                              std::size_t n) {
    __m256i acc = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
        acc = _mm256_add_epi64(acc, _mm256_mul_epu32(u, v));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    std::uint64_t s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) s += x[i] * y[i];
    return s;
}
#endif

// word_schoolbook for p < kNarrowPrime and operands of at most kNarrowTerms:
// every coefficient one dot product of a with b reversed, summed in a word
// and reduced once.
void narrow_schoolbook(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                       std::span<const std::uint64_t> b, std::uint64_t* out) {
    const std::size_t na = a.size(), nb = b.size();
    std::vector<std::uint64_t> rb(b.rbegin(), b.rend());
#if defined(__x86_64__)
    const bool avx2 = zelk_domain::modular::limb_product::has_avx2();
#else
    const bool avx2 = false;
#endif
    for (std::size_t k = 0; k + 1 < na + nb; ++k) {
        // a[i] b[k - i] for i in [lo, hi]; b[k - i] = rb[nb - 1 - k + i]
        const std::size_t lo = k >= nb - 1 ? k - (nb - 1) : 0, hi = std::min(k, na - 1);
        const std::uint64_t* x = a.data() + lo;
        const std::uint64_t* y = rb.data() + (nb - 1 + lo - k);
        const std::size_t len = hi - lo + 1;
#if defined(__x86_64__)
        out[k] = m.reduce(avx2 && len >= 8 ? narrow_dot_avx2(x, y, len) : narrow_dot(x, y, len));
#else
        out[k] = m.reduce(narrow_dot(x, y, len));
#endif
    }
}

}  // namespace

void word_schoolbook(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                     std::span<const std::uint64_t> b, std::uint64_t* out) {
    const std::uint64_t p = m.modulus();
    if (a.empty() || b.empty()) {
        std::fill(out, out + (a.size() + b.size() - 1), 0);
        return;
    }
    if (p < kNarrowPrime && std::min(a.size(), b.size()) <= kNarrowTerms) {
        narrow_schoolbook(m, a, b, out);
        return;
    }
    // Products are at most (p - 1)^2 and a folded sum is below p < 2^63:
    // 2^64 products fit below 2^32, 64 at p = 2^61 - 1, 3 near 2^63.
    const u128 top = static_cast<u128>(p - 1) * (p - 1);
    const u128 room = (~u128{0} >> 1) / (top ? top : 1);
    if (room < kCarriedFold) {
        word_schoolbook_carried(m, a, b, out);
        return;
    }
    word_schoolbook_sums(m, a, b, out, static_cast<std::size_t>(std::min<u128>(room, u128{1} << 30)));
}

namespace {

void word_karatsuba(const zelk_domain::modular::WordModulus& wm, std::span<const std::uint64_t> a,
                    std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out) {
    const std::uint64_t p = wm.modulus();
    const std::size_t n = std::max(a.size(), b.size());
    out.assign(a.size() + b.size() - 1, 0);
    if (std::min(a.size(), b.size()) < kWordKaratsubaThreshold) {
        word_schoolbook(wm, a, b, out.data());
        return;
    }
    const std::size_t m = n / 2;
    auto lo = [&](std::span<const std::uint64_t> x) { return x.first(std::min(x.size(), m)); };
    auto hi = [&](std::span<const std::uint64_t> x) {
        return x.size() > m ? x.subspan(m) : std::span<const std::uint64_t>{};
    };
    auto add = [p](std::uint64_t x, std::uint64_t y) { return x >= p - y ? x - (p - y) : x + y; };
    auto sub = [p](std::uint64_t x, std::uint64_t y) { return x >= y ? x - y : x + (p - y); };
    auto half_sum = [&](std::span<const std::uint64_t> l, std::span<const std::uint64_t> h) {
        std::vector<std::uint64_t> s(std::max(l.size(), h.size()), 0);
        for (std::size_t i = 0; i < l.size(); ++i) s[i] = l[i];
        for (std::size_t i = 0; i < h.size(); ++i) s[i] = add(s[i], h[i]);
        return s;
    };
    auto product = [&](std::span<const std::uint64_t> x, std::span<const std::uint64_t> y,
                       std::vector<std::uint64_t>& z) {
        if (x.empty() && y.empty()) z.clear();
        else word_karatsuba(wm, x, y, z);
    };
    std::vector<std::uint64_t> z0, z1, z2;
    product(lo(a), lo(b), z0);
    product(hi(a), hi(b), z2);
    std::vector<std::uint64_t> sa = half_sum(lo(a), hi(a));
    std::vector<std::uint64_t> sb = half_sum(lo(b), hi(b));
    product(sa, sb, z1);
    for (std::size_t j = 0; j < z1.size(); ++j) {
        if (j < z0.size()) z1[j] = sub(z1[j], z0[j]);
        if (j < z2.size()) z1[j] = sub(z1[j], z2[j]);
    }
    for (std::size_t j = 0; j < z0.size(); ++j) out[j] = add(out[j], z0[j]);
    for (std::size_t j = 0; j < z1.size() && m + j < out.size(); ++j) out[m + j] = add(out[m + j], z1[j]);
    for (std::size_t j = 0; j < z2.size() && 2 * m + j < out.size(); ++j) {
        out[2 * m + j] = add(out[2 * m + j], z2[j]);
    }
    zelk_core::interrupt::poll();
}

// Karatsuba with the longer operand cut into pieces as long as the shorter
// (its halves would otherwise leave one side empty at every level).
void word_karatsuba_blocks(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                           std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out) {
    if (a.size() < b.size()) std::swap(a, b);
    if (a.size() < 2 * b.size()) return word_karatsuba(m, a, b, out);
    out.assign(a.size() + b.size() - 1, 0);
    std::vector<std::uint64_t> piece;
    for (std::size_t from = 0; from < a.size(); from += b.size()) {
        word_karatsuba(m, a.subspan(from, std::min(b.size(), a.size() - from)), b, piece);
        for (std::size_t j = 0; j < piece.size(); ++j) out[from + j] = m.add(out[from + j], piece[j]);
    }
}

std::uint64_t bit_width_u128(unsigned __int128 x) {
    const auto hi = static_cast<std::uint64_t>(x >> 64);
    return hi ? 64 + std::bit_width(hi) : std::bit_width(static_cast<std::uint64_t>(x));
}

// Residues laid without signs into slots of w bits, wide enough for every
// coefficient sum the caller forms.
std::vector<std::uint64_t> pack_slots(std::span<const std::uint64_t> x, std::uint64_t w) {
    std::vector<std::uint64_t> v(words_for(x.size() * w), 0);
    if (w < 64) {
        // One word filled at a time in a register: the residues are below 2^w.
        std::uint64_t* out = v.data();
        std::uint64_t acc = 0, fill = 0;
        for (const std::uint64_t c : x) {
            acc |= c << fill;
            fill += w;
            if (fill >= 64) {
                *out++ = acc;
                fill -= 64;
                acc = c >> (w - fill);  // the part that did not fit; 0 when fill is 0
            }
        }
        if (fill) *out = acc;
        return v;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::uint64_t bit = i * w;
        const std::size_t word = bit / 64, sh = bit % 64;
        v[word] |= x[i] << sh;
        if (sh) v[word + 1] |= x[i] >> (64 - sh);
    }
    return v;
}

// out[k] = slot first + k of r (w bits each) reduced modulo m, for k < out.size().
void unpack_slots(const zelk_domain::modular::WordModulus& m, const std::vector<std::uint64_t>& r, std::uint64_t w,
                  std::vector<std::uint64_t>& out, std::size_t first = 0) {
    if (w <= 32 && m.modulus() < (std::uint64_t{1} << 32)) {
        // Slots below 2^32 (small primes at the usual lengths): each is one
        // unaligned 8-byte load at its first byte, shifted and masked, and
        // its remainder by direct computation (Lemire, Kaser and Kurz: with
        // c = ceil(2^64 / p), x mod p = ((c x mod 2^64) p) >> 64 for x, p
        // below 2^32), with no correction steps.
        const std::uint64_t p = m.modulus(), mask = (std::uint64_t{1} << w) - 1;
        const std::uint64_t c = ~std::uint64_t{0} / p + 1;
        const auto* bytes = reinterpret_cast<const unsigned char*>(r.data());
        const std::size_t avail = r.size() * 8, n = out.size();
        std::uint64_t* o = out.data();
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t bit = (first + k) * w;
            const std::size_t byte = bit >> 3;
            std::uint64_t x = 0;
            if (byte + 8 <= avail) {
                std::memcpy(&x, bytes + byte, 8);
            } else if (byte < avail) {
                std::memcpy(&x, bytes + byte, avail - byte);
            }
            x = (x >> (bit & 7)) & mask;
            o[k] = static_cast<std::uint64_t>((static_cast<unsigned __int128>(c * x) * p) >> 64);
        }
        return;
    }
    if (w < 64) {
        // One word per digit: a shift, a mask and Barrett's reduction by the
        // quotient estimate x floor(2^64 / p) / 2^64, which is short by at most 2.
        const std::uint64_t p = m.modulus(), mask = (std::uint64_t{1} << w) - 1;
        const std::uint64_t pinv = static_cast<std::uint64_t>((static_cast<unsigned __int128>(1) << 64) / p);
        const std::uint64_t* in = r.data() + first * w / 64;
        std::uint64_t* o = out.data();
        const std::size_t n = out.size();
        std::uint64_t sh = first * w % 64;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t x = in[0] >> sh;
            if (sh + w > 64) x |= in[1] << (64 - sh);
            x &= mask;
            sh += w;
            in += sh >> 6;
            sh &= 63;
            const auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * pinv) >> 64);
            std::uint64_t v = x - q * p;
            v = v >= p ? v - p : v;
            o[k] = v >= p ? v - p : v;
        }
        return;
    }
    if (w < 128) {
        // Two words per digit (p < 2^32 has 65-96): one reduction of the
        // pair, its high word below p there (bench/poly/py_polynomial.py,
        // mul deg 1000 over GF(2^31 - 1)).
        const std::uint64_t p = m.modulus(), high_mask = (std::uint64_t{1} << (w - 64)) - 1;
        for (std::size_t k = 0; k < out.size(); ++k) {
            const std::uint64_t bit = (first + k) * w;
            const std::size_t word = bit / 64;
            const unsigned sh = bit % 64;
            std::uint64_t lo = r[word], hi = r[word + 1];
            if (sh) {
                lo = lo >> sh | hi << (64 - sh);
                hi = hi >> sh | (word + 2 < r.size() ? r[word + 2] << (64 - sh) : 0);
            }
            hi &= high_mask;
            out[k] = m.reduce_below(hi < p ? hi : m.reduce(hi), lo);
        }
        return;
    }
    const std::size_t wl = static_cast<std::size_t>((w + 63) / 64);
    std::uint64_t chunk[3];
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::uint64_t bit = (first + k) * w;
        for (std::size_t j = 0; j < wl; ++j) {
            const std::uint64_t b0 = bit + 64 * j;
            const std::size_t word = b0 / 64, sh = b0 % 64;
            std::uint64_t x = r[word] >> sh;
            if (sh && word + 1 < r.size()) x |= r[word + 1] << (64 - sh);
            const std::uint64_t left = w - 64 * j;
            if (left < 64) x &= (std::uint64_t{1} << left) - 1;
            chunk[j] = x;
        }
        std::uint64_t v = m.reduce(chunk[wl - 1]);
        for (std::size_t j = wl - 1; j-- > 0;) v = m.reduce_below(v, chunk[j]);
        out[k] = v;
    }
}

// Products modulo a word p by Kronecker substitution: residues in [0, p) are
// laid without signs into slots of w bits, wide enough for any coefficient
// sum (min(len) * (p - 1)^2 < 2^w), multiplied as natural numbers by
// limbs::mul, and each slot is reduced once.
void word_kronecker(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                    std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out, std::size_t from = 0,
                    std::size_t to = SIZE_MAX) {
    if (a.size() < b.size()) std::swap(a, b);
    // Below 2^32 the exact bound, not 2 bits(p - 1) + bits(len): two bits
    // fewer a slot over GF(3) (bench/poly/py_polynomial.py --gf-division,
    // GF(3) rows); above, (p - 1)^2 len may not fit 128 bits.
    const std::uint64_t top = m.modulus() - 1, pbits = std::bit_width(top);
    const std::uint64_t w =
        pbits > 32 ? 2 * pbits + std::bit_width(b.size())
                   : std::max<std::uint64_t>(bit_width_u128(static_cast<unsigned __int128>(top * top) * b.size()), 1);
    // A square is packed once: GMP's kernel squares when both operands are one.
    const bool square = a.data() == b.data() && a.size() == b.size();
    const std::vector<std::uint64_t> pa = pack_slots(a, w), pb = square ? std::vector<std::uint64_t>{} : pack_slots(b, w);
    const std::vector<std::uint64_t>& pb_ref = square ? pa : pb;
    std::vector<std::uint64_t> r(pa.size() + pb_ref.size(), 0);
    zelk_domain::integer::limbs::mul(r.data(), pa.data(), pa.size(), pb_ref.data(), pb_ref.size());
    const std::size_t end = std::min(to, a.size() + b.size() - 1);
    out.resize(end > from ? end - from : 0);
    unpack_slots(m, r, w, out, from);
}

// The transform product with the power-of-two padding halved: when the
// product has len = n + t entries for n a power of two and t <= n / 2, the
// cyclic product mod x^n - 1 holds c_i + c_(n+i) for i < t, and the t top
// entries c_(n+i) are the top of the product of the two tails that reach
// them (len t each), found by a smaller product. whole(a, b, out) and
// cyclic(a, b, out, n) are the transform products, tails(a, b, out) the
// smaller one; unwrap(c_i, c_(n+i), top) takes top out of c_i into c_(n+i).
template <class T, class Whole, class Cyclic, class Tails, class Unwrap>
void halved_padding_product(std::span<const T> a, std::span<const T> b, std::vector<T>& out, Whole&& whole,
                            Cyclic&& cyclic, Tails&& tails, Unwrap&& unwrap) {
    const std::size_t len = a.size() + b.size() - 1;
    const std::size_t n = std::bit_floor(len), t = len - n;
    if (t == 0 || t > n / 2 || std::max(a.size(), b.size()) > n) return whole(a, b, out);
    std::vector<T> high;
    tails(a.subspan(n - b.size() + 1), b.subspan(n - a.size() + 1), high);
    cyclic(a, b, out, n);
    out.resize(len);
    for (std::size_t i = 0; i < t; ++i) unwrap(out[i], out[n + i], high[t - 1 + i]);
}

void ntt_product(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                 std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out) {
    namespace ntt = zelk_domain::modular::ntt;
    using Span = std::span<const std::uint64_t>;
    using Out = std::vector<std::uint64_t>;
    halved_padding_product<std::uint64_t>(
        a, b, out, [&](Span x, Span y, Out& o) { ntt::word_product(m, x, y, o); },
        [&](Span x, Span y, Out& o, std::size_t n) { ntt::word_product(m, x, y, o, n); },
        [&](Span x, Span y, Out& o) { word_product(m, x, y, o, true); },
        [&](std::uint64_t& low, std::uint64_t& top, std::uint64_t h) {
            top = h;
            low = m.sub(low, h);
        });
}

// With AVX2, products modulo m by transforms on the residues themselves
// (limb_product::residue_product: one to three primes, no packing) where
// they overtake Kronecker's slots and the word transforms: from 100 entries
// of the shorter operand, and below 2^17 only once Kronecker's slots reach
// 28 bits (GF(65537) from the start; GF(3) and GF(101), slots of 11-27
// bits up to 20000 entries, keep them: at 24-27 bits the transforms run
// fewer instructions but take longer, GF(101) by CPU time per product at
// 1000 / 1500 entries 96 / 173 us against 65 / 110 us, and their padding
// to a power of two cost 10% at 5000-10000). bench/poly/word_poly (mul and mulr, instruction counts)
// at 2000 entries: 0.63M against 1.53M at 65537, 1.18M against 3.06M at
// 2^31 - 1, 1.80M against 5.23M at 2^61 - 1. Up to 2^22 output entries
// (their transform rows stay within 160 MiB).
// GF(2) on bits with carry-less products (gf2_product) from this length
// of the shorter operand: ahead of the quadratic kernel from a few words
// (bench/poly/word_poly mul 2 N).
bool use_gf2_product(const zelk_domain::modular::WordModulus& m, std::size_t shorter) {
    return m.modulus() == 2 && shorter >= 16 && gf2_available();
}

bool use_residue_product(const zelk_domain::modular::WordModulus& m, std::size_t shorter, std::size_t len) {
    namespace lp = zelk_domain::modular::limb_product;
    if (shorter < 100 || len > (std::size_t{1} << 22) || !lp::has_avx2()) return false;
    const std::uint64_t top = m.modulus() - 1;
    if (top < (std::uint64_t{1} << 17) && bit_width_u128(static_cast<unsigned __int128>(top * top) * shorter) < 28) {
        return false;
    }
    return lp::residue_primes(m, shorter) <= 3;
}

}  // namespace

void word_product(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                  std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out, bool karatsuba) {
    const std::size_t shorter = std::min(a.size(), b.size());
    if (use_gf2_product(m, shorter)) {
        gf2_product(a, b, out);
    } else if (use_residue_product(m, shorter, a.size() + b.size() - 1)) {
        zelk_domain::modular::limb_product::residue_product(m, a, b, out);
    } else if (use_word_kronecker(m, shorter)) {
        word_kronecker(m, a, b, out);
    } else if (shorter >= zelk_domain::modular::ntt::product_length(m)) {
        ntt_product(m, a, b, out);
    } else if (karatsuba && shorter >= kWordKaratsubaThreshold) {
        word_karatsuba_blocks(m, a, b, out);
    } else {
        out.resize(a.size() + b.size() - 1);
        word_schoolbook(m, a, b, out.data());
    }
}

void word_product_range(const zelk_domain::modular::WordModulus& m, std::span<const std::uint64_t> a,
                        std::span<const std::uint64_t> b, std::size_t from, std::size_t to,
                        std::vector<std::uint64_t>& out) {
    const std::size_t shorter = std::min(a.size(), b.size());
    if (!use_gf2_product(m, shorter) && !use_residue_product(m, shorter, a.size() + b.size() - 1) &&
        use_word_kronecker(m, shorter)) {
        return word_kronecker(m, a, b, out, from, to);
    }
    word_product(m, a, b, out, true);
    const std::size_t end = std::min(to, out.size());
    if (end <= from) {
        out.clear();
        return;
    }
    out.resize(end);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from));
}

bool word_kronecker_matrix(const zelk_domain::modular::WordModulus& m,
                           std::span<const std::span<const std::uint64_t>> a,
                           std::span<const std::span<const std::uint64_t>> b, std::size_t R, std::size_t K,
                           std::size_t C, std::vector<std::vector<std::uint64_t>>& out) {
    // the slots hold sums of K products of min(len) terms below p^2 each
    std::size_t longest_shorter = 0;
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t c = 0; c < C; ++c) {
            for (std::size_t j = 0; j < K; ++j) {
                const std::size_t x = a[r * K + j].size(), y = b[j * C + c].size();
                if (x == 0 || y == 0) continue;
                if (use_gf2_product(m, std::min(x, y)) || !use_word_kronecker(m, std::min(x, y))) return false;
                longest_shorter = std::max(longest_shorter, std::min(x, y));
            }
        }
    }
    const std::uint64_t w = 2 * std::bit_width(m.modulus() - 1) + std::bit_width(K * longest_shorter);
    std::vector<std::vector<std::uint64_t>> pa(a.size()), pb(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) pa[i] = pack_slots(a[i], w);
    for (std::size_t i = 0; i < b.size(); ++i) pb[i] = pack_slots(b[i], w);
    out.assign(R * C, {});
    std::vector<std::uint64_t> sum, term;
    for (std::size_t r = 0; r < R; ++r) {
        for (std::size_t c = 0; c < C; ++c) {
            std::size_t len = 0;
            sum.clear();
            for (std::size_t j = 0; j < K; ++j) {
                const std::size_t x = a[r * K + j].size(), y = b[j * C + c].size();
                if (x == 0 || y == 0) continue;
                len = std::max(len, x + y - 1);
                const std::vector<std::uint64_t>&u = pa[r * K + j], &v = pb[j * C + c];
                term.assign(u.size() + v.size(), 0);
                zelk_domain::integer::limbs::mul(term.data(), u.data(), u.size(), v.data(), v.size());
                // slots never carry into each other, so the numbers add
                if (sum.size() < term.size()) sum.resize(term.size(), 0);
                zelk_domain::integer::limbs::add(sum.data(), sum.data(), sum.size(), term.data(), term.size());
            }
            out[r * C + c].resize(len);
            if (len) unpack_slots(m, sum, w, out[r * C + c]);
        }
    }
    return true;
}

namespace {

// Multi-modular products over the transform primes in place of Kronecker's
// one GMP product, only in the window where they lead (s = bits a + bits b
// of the largest coefficients). Outside it GMP's product wins or the two
// tie: the CRT grows as s^2 per coefficient and the transforms' padding
// hurts short rows. With AVX2 the packed product by limb_product leads on
// the whole window, so the route serves only processors without it.
// Defended by bench/poly/poly_dense.py, rows "mul Z deg ...".
bool use_transforms(std::span<const Integer> a, std::span<const Integer> b) {
    const std::size_t shorter = std::min(a.size(), b.size());
    if (shorter < 512 || zelk_domain::modular::limb_product::has_avx2()) return false;
    const std::uint64_t s = max_bits(a) + max_bits(b);
    return (s >= 256 && s <= 1400) || (s >= 256 && shorter < 2048 && s <= 2200) ||
           (shorter >= 4096 && s >= 600 && s <= 2500);
}

// With AVX2, coefficient-wise transforms (limb_product::coefficient_product:
// residues of whole coefficients, no Kronecker digits) in place of the
// Kronecker product where they ran ahead, s = bits a + bits b: from 32
// entries each, s from 200 (from 80 at 64 entries and more) up to 1500, or 2300
// where AVX-512's 52-bit multiply-adds take the residues and the CRT
// (has_ifma). The residues and the CRT grow as s^2 per coefficient,
// Kronecker's digits as s, hence the upper bound. The rows that set the
// bounds: bench/poly/poly_dense.py, "mul Z" (random operands). Up to 2^22
// transform points over all primes: their root tables are kept (64 MiB
// then), and past that Kronecker's at most 8 primes hold less.
bool use_coefficient_transforms(std::span<const Integer> a, std::span<const Integer> b) {
    namespace lp = zelk_domain::modular::limb_product;
    const std::size_t shorter = std::min(a.size(), b.size());
    if (shorter < 32 || !lp::has_avx2()) return false;
    const std::uint64_t s = max_bits(a) + max_bits(b);
    const std::uint64_t widest = lp::has_ifma() ? 2300 : 1500;
    if (s < (shorter >= 64 ? 80 : 200) || s > widest) return false;
    const std::size_t len = a.size() + b.size() - 1;
    return len <= (std::size_t{1} << 22) &&
           lp::coefficient_primes(a.size(), b.size(), s) * std::bit_ceil(len) <= (std::size_t{1} << 22);
}

// The multi-modular product with the padding past a power of two halved as
// in ntt_product.
void int_transform_product(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out) {
    namespace ntt = zelk_domain::modular::ntt;
    using Span = std::span<const Integer>;
    using Out = std::vector<Integer>;
    halved_padding_product<Integer>(
        a, b, out, [](Span x, Span y, Out& o) { ntt::integer_product(x, y, o); },
        [](Span x, Span y, Out& o, std::size_t n) { ntt::integer_product(x, y, o, n); },
        [](Span x, Span y, Out& o) { int_karatsuba(x, y, o); },
        [](Integer& low, Integer& top, Integer& h) {
            low -= h;
            top = std::move(h);
        });
}

}  // namespace

void int_schoolbook(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out) {
    if (use_coefficient_transforms(a, b)) return zelk_domain::modular::limb_product::coefficient_product(a, b, out);
    if (use_transforms(a, b)) return int_transform_product(a, b, out);
    if (use_kronecker(a, b)) return kronecker(a, b, out);
    if (!a.empty() && !b.empty() && zelk_domain::modular::limb_product::schoolbook_product(a, b, out)) return;
    generic_schoolbook(IntegerDomain{}, a, b, out);
}

void int_karatsuba(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out) {
    if (use_coefficient_transforms(a, b)) return zelk_domain::modular::limb_product::coefficient_product(a, b, out);
    if (use_transforms(a, b)) return int_transform_product(a, b, out);
    if (use_kronecker(a, b)) return kronecker(a, b, out);
    if (!a.empty() && !b.empty() && std::max(a.size(), b.size()) < kKaratsubaThreshold &&
        zelk_domain::modular::limb_product::schoolbook_product(a, b, out)) {
        return;
    }
    generic_karatsuba(IntegerDomain{}, a, b, out);
}

void fast_product(const IntegerDomain&, std::span<const Integer> a, std::span<const Integer> b,
                  std::vector<Integer>& out, bool karatsuba) {
    if (karatsuba) int_karatsuba(a, b, out);
    else int_schoolbook(a, b, out);
}

void fast_product(const FiniteField& f, std::span<const FiniteFieldElement> a, std::span<const FiniteFieldElement> b,
                std::vector<FiniteFieldElement>& out, bool karatsuba) {
    if (auto word = f.word_field()) {
        std::vector<std::uint64_t> wa = words(a), wb = words(b), wo;
        word_product(word->engine(), wa, wb, wo, karatsuba);
        out.clear();
        out.resize(wo.size());
        for (std::size_t i = 0; i < wo.size(); ++i) out[i].value = Integer(wo[i]);
        return;
    }
    // A large prime: the exact integer product, reduced once per coefficient.
    std::vector<Integer> va = values(a), vb = values(b), vo;
    if (karatsuba) int_karatsuba(va, vb, vo);
    else int_schoolbook(va, vb, vo);
    out.clear();
    out.reserve(vo.size());
    for (const Integer& v : vo) out.push_back(f.element(v));
}

void fast_product(const zelk_domain::modular::WordField& f, std::span<const std::uint64_t> a,
                  std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out, bool karatsuba) {
    word_product(f.engine(), a, b, out, karatsuba);
}

namespace {

// G x for denominators G s_i (parts[i] = s_i, 0 for a denominator of 1):
// n_i / s_i, already in lowest terms, or n_i G.
std::vector<Rational> scaled_by_part(std::span<const Rational> xs, const zelk_domain::rational::SharedPart& part) {
    std::vector<Rational> out(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        zelk_core::interrupt::poll();
        fmpq* r = out[i].raw();
        const fmpz* n = fmpq_numref(xs[i].raw());
        if (part.parts[i] == 0) {
            fmpz_mul(fmpq_numref(r), n, part.g.raw());
        } else {
            fmpz_set(fmpq_numref(r), n);
            fmpz_set_ui(fmpq_denref(r), part.parts[i]);
        }
    }
    return out;
}

// Entries P_k / Q_k in lowest terms divided by h: P_k / (Q_k h) when no P_k
// shares a prime with h, which one gcd of `primes` (a number with h's primes:
// G for h = G^2) with their product modulo it shows (h is mostly one big
// prime or its square); else a gcd per entry.
void divide_entries(std::vector<Rational>& xs, const Integer& h, const Integer& primes) {
    Integer all(1), g;
    // Reduced at some 16 limbs past the modulus: short products, few remainders.
    const auto cap = static_cast<slong>(fmpz_size(primes.raw()) + 16);
    for (const Rational& x : xs) {
        zelk_core::interrupt::poll();
        const fmpz* n = fmpq_numref(x.raw());
        if (fmpz_is_zero(n)) continue;
        fmpz_mul(all.raw(), all.raw(), n);  // signs do not matter to the gcd
        if (fmpz_size(all.raw()) > cap) fmpz_fdiv_r(all.raw(), all.raw(), primes.raw());
    }
    const bool coprime = fmpz_is_one(Integer::gcd(all, primes).raw());
    for (Rational& x : xs) {
        zelk_core::interrupt::poll();
        fmpz* n = fmpq_numref(x.raw());
        fmpz* d = fmpq_denref(x.raw());
        if (fmpz_is_zero(n)) continue;
        if (coprime) {
            fmpz_mul(d, d, h.raw());
            continue;
        }
        fmpz_gcd(g.raw(), n, h.raw());
        fmpz_divexact(n, n, g.raw());
        fmpz_mul(d, d, h.raw());
        fmpz_divexact(d, d, g.raw());
    }
}

}  // namespace

void fast_product(const RationalDomain& d, std::span<const Rational> a, std::span<const Rational> b,
                  std::vector<Rational>& out, bool karatsuba) {
    // A part G past a word in every denominator of a side (one big prime
    // times small numbers, say): the product of G a, whose denominators are
    // small, over G after. The cleared integers are shorter by G's size, and
    // no coefficient is reduced by G on its own; 4-7% fewer instructions at
    // 10-20 terms (bench/poly/poly_dense.py --q-sweep mul prime).
    {
        const auto ga = zelk_domain::rational::shared_part(a), gb = zelk_domain::rational::shared_part(b);
        if (ga || gb) {
            std::vector<Rational> sa, sb;
            if (ga) sa = scaled_by_part(a, *ga);
            if (gb) sb = scaled_by_part(b, *gb);
            fast_product(d, ga ? std::span<const Rational>(sa) : a, gb ? std::span<const Rational>(sb) : b, out,
                         karatsuba);
            // The same G on both sides (one big prime, say): its square's
            // primes are G's, tested on half the size.
            if (ga && gb) divide_entries(out, ga->g * gb->g, ga->g == gb->g ? ga->g : ga->g * gb->g);
            else divide_entries(out, ga ? ga->g : gb->g, ga ? ga->g : gb->g);
            return;
        }
    }
    // Denominators below 2^16: factored once, for the clearing and the reduction.
    if (auto c = zelk_domain::rational::SmoothCleared::of(a, b)) {
        std::vector<Integer> vo;
        if (karatsuba) int_karatsuba(c->a, c->b, vo);
        else int_schoolbook(c->a, c->b, vo);
        zelk_domain::rational::reduce_over(vo, c->da * c->db, c->s, out);
        return;
    }
    // a = A / da, b = B / db with integer A, B: the product is A*B / (da*db), reduced per entry.
    auto [va, da] = zelk_domain::rational::clear_denominators(a);
    auto [vb, db] = zelk_domain::rational::clear_denominators(b);
    std::vector<Integer> vo;
    if (karatsuba) int_karatsuba(va, vb, vo);
    else int_schoolbook(va, vb, vo);
    const Integer den = da * db;
    // Integer inputs, common over Q (the rational integrator's log part):
    // nothing to reduce, and splitting denominators of 1 costs more than the product.
    if (den.is_one()) {
        out.assign(vo.begin(), vo.end());
        return;
    }
    // Denominators of small primes: no gcd with the whole of den per entry.
    if (const auto s = zelk_domain::rational::SmoothDenominator::of(a, b); !s.empty()) {
        zelk_domain::rational::reduce_over(vo, den, s, out);
        return;
    }
    zelk_domain::rational::reduce_product(vo, a, b, da, db, out);
}

bool newton_division(const zelk_domain::modular::WordField& f, std::span<const std::uint64_t> a,
                     std::span<const std::uint64_t> b, DenseUnivariatePolynomial<zelk_domain::modular::WordField>& q,
                     DenseUnivariatePolynomial<zelk_domain::modular::WordField>& r) {
    if (!zelk_poly::word_poly::newton_division_range(a.size(), b.size(), f)) return false;
    auto [qw, rw] = zelk_poly::word_poly::div_rem(a, b, f);
    q.coeffs = std::move(qw);
    r.coeffs = std::move(rw);
    return true;
}

bool newton_division(const FiniteField& f, std::span<const FiniteFieldElement> a, std::span<const FiniteFieldElement> b,
                     DenseUnivariatePolynomial<FiniteField>& q, DenseUnivariatePolynomial<FiniteField>& r) {
    // Every size goes to the word kernels (rows below the Newton range): the
    // element loop's Integer products cost 10-40x more at degrees 50-1000
    // (bench/poly/py_polynomial.py --gf-division).
    const zelk_domain::modular::WordField* w = f.word_field();
    if (!w) return false;
    auto [qw, rw] = zelk_poly::word_poly::div_rem(words(a), words(b), *w);
    q.coeffs.clear();
    r.coeffs.clear();
    for (std::uint64_t c : qw) q.coeffs.emplace_back(Integer(c));
    for (std::uint64_t c : rw) r.coeffs.emplace_back(Integer(c));
    return true;
}

}  // namespace detail

// The product kernels each domain must take (a missed overload would silently
// fall back to the generic kernels).
static_assert(detail::HasFastProduct<IntegerDomain> && detail::HasFastProduct<RationalDomain> &&
              detail::HasFastProduct<FiniteField> && detail::HasFastProduct<zelk_domain::modular::WordField> &&
              !detail::HasFastProduct<AlgebraicExtension<RationalDomain>>);
// Likewise the Newton division route of the word fields and of Q.
static_assert(detail::HasNewtonDivision<FiniteField> && detail::HasNewtonDivision<zelk_domain::modular::WordField> &&
              !detail::HasNewtonDivision<IntegerDomain> && detail::HasNewtonDivision<RationalDomain> &&
              !detail::HasNewtonDivision<AlgebraicExtension<FiniteField>>);

template class DenseUnivariatePolynomial<IntegerDomain>;
template class DenseUnivariatePolynomial<RationalDomain>;
template class DenseUnivariatePolynomial<FiniteField>;
template class DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>;
template class DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>;

}  // namespace zelk_poly::dense
