#include "domain/smooth_denominator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "domain/modular/limb_product.hpp"
#include "domain/modular/limb_product_ifma.hpp"
#include "domain/modular/word_modulus.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;


namespace {

constexpr std::uint32_t kSmall = 1u << 16;

// Smallest prime factor of every n below 2^16.
const std::vector<std::uint16_t>& least_factors() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(kSmall, 0);
        for (std::uint32_t p = 2; p < kSmall; ++p) {
            if (t[p]) continue;
            for (std::uint32_t m = p; m < kSmall; m += p) {
                if (!t[m]) t[m] = static_cast<std::uint16_t>(p);
            }
        }
        return t;
    }();
    return table;
}

// One prime power of one distinct denominator's small part; slot is
// 2 side + (1 if the part is a denominator past 2^16 over G).
struct Factor {
    std::uint32_t p;
    std::uint32_t slot, e;
};

// The prime powers of n < 2^16, tagged with slot.
void add_factors(std::uint32_t n, std::uint32_t slot, std::vector<Factor>& out) {
    const auto& lpf = least_factors();
    while (n > 1) {
        const std::uint32_t p = lpf[n];
        std::uint32_t e = 0;
        do n /= p, ++e;
        while (n % p == 0);
        out.push_back({p, slot, e});
    }
}

// Marks of the primes below 2^16 met so far, by prime: the exponent in a's
// lcm in the low four bits, in b's in the high four (p^e < 2^16 keeps e
// below 16). Each call resets what it marked.
std::vector<std::uint8_t>& prime_marks() {
    thread_local std::vector<std::uint8_t> marks(kSmall, 0);
    return marks;
}

// The lcm of the small denominators of xs as p^e marks at `shift`, primes
// met first pushed onto `primes`; false at a denominator of 2^16 or more.
bool mark_side(std::span<const Rational> xs, unsigned shift, std::vector<std::uint8_t>& marks,
               std::vector<std::uint32_t>& primes) {
    const auto& lpf = least_factors();
    fmpz last = 1;
    for (const Rational& x : xs) {
        const fmpz d = *fmpq_denref(x.raw());
        if (d == last) continue;  // also every 1, and runs of one denominator
        if (COEFF_IS_MPZ(d) || static_cast<ulong>(d) >= kSmall) return false;
        last = d;
        auto n = static_cast<std::uint32_t>(d);
        while (n > 1) {
            const std::uint32_t p = lpf[n];
            std::uint32_t e = 0;
            do n /= p, ++e;
            while (n % p == 0);
            std::uint8_t& m = marks[p];
            if (m == 0) primes.push_back(p);
            const std::uint32_t old = (m >> shift) & 15;
            if (e > old) m = static_cast<std::uint8_t>((m & ~(15u << shift)) | (e << shift));
        }
    }
    return true;
}

// (p, e) for the primes of the lcm of a's denominators times that of b's,
// by p, and with `sides` each lcm's own; false when a denominator is 2^16
// or more.
bool small_powers(std::span<const Rational> a, std::span<const Rational> b,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& both,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>* sides) {
    // A look at every denominator first: a wide one late in a side would
    // waste the factoring before it (quotients' numerators, mostly wide).
    for (const auto& xs : {a, b}) {
        for (const Rational& x : xs) {
            const fmpz d = *fmpq_denref(x.raw());
            if (COEFF_IS_MPZ(d) || static_cast<ulong>(d) >= kSmall) return false;
        }
    }
    std::vector<std::uint8_t>& marks = prime_marks();
    std::vector<std::uint32_t> primes;
    const bool small = mark_side(a, 0, marks, primes) && mark_side(b, 4, marks, primes);
    if (small) {
        std::sort(primes.begin(), primes.end());
        both.reserve(primes.size());
        for (int side = 0; sides && side < 2; ++side) sides[side].reserve(primes.size());
    }
    for (std::uint32_t p : primes) {
        const std::uint32_t ea = marks[p] & 15, eb = marks[p] >> 4;
        marks[p] = 0;
        if (!small) continue;
        both.emplace_back(p, ea + eb);
        if (sides && ea) sides[0].emplace_back(p, ea);
        if (sides && eb) sides[1].emplace_back(p, eb);
    }
    return small;
}

// The product of p^e over powers (word products, one fmpz product a word).
void multiply_powers(std::span<const std::pair<std::uint32_t, std::uint32_t>> powers, Integer& out) {
    fmpz_one(out.raw());
    std::uint64_t word = 1;
    for (const auto& [p, e] : powers) {
        for (std::uint32_t k = 0; k < e; ++k) {
            unsigned long long next;
            if (__builtin_umulll_overflow(word, p, &next)) {
                fmpz_mul_ui(out.raw(), out.raw(), word);
                next = p;
            }
            word = next;
        }
    }
    fmpz_mul_ui(out.raw(), out.raw(), word);
}

// Cleared numerators are written into integers kept from the last product
// on this thread (at most this many, of at most kKeptLimbs limbs each):
// allocating and releasing one per entry cost a tenth of a short product
// (bench/poly/poly_dense.py --q-sweep mul small 10). Bounded: 2 x 4096 x
// 16 limbs, 1 MiB a thread.
constexpr std::size_t kKeptEntries = 4096, kKeptLimbs = 16;

std::vector<Integer>& kept(int side) {
    // Made after FLINT's cache for this thread (release_big makes that), so
    // destroyed before it at the thread's exit: the kept integers go back
    // while the cache is there.
    struct Pools {
        std::vector<Integer> side[2];
        Pools() {
            fmpz none = 0;
            Integer::release_big(&none);
        }
    };
    thread_local Pools pools;
    return pools.side[side];
}

// xs[i] = n_i / d_i as n_i (lcm / d_i): each cofactor one exact division on
// the limbs of lcm, and a word numerator's product written in place.
void clear_over(std::span<const Rational> xs, const Integer& lcm, std::vector<Integer>& out) {
    out.resize(xs.size());
    const fmpz* l = lcm.raw();
    mp_limb_t word = static_cast<mp_limb_t>(*l);
    const mp_limb_t* ld = &word;
    mp_size_t ln = 1;
    if (COEFF_IS_MPZ(*l)) {
        ld = COEFF_TO_PTR(*l)->_mp_d;
        ln = static_cast<mp_size_t>(mpz_size(COEFF_TO_PTR(*l)));
    }
    Integer cofactor;
    std::vector<mp_limb_t> q(static_cast<std::size_t>(ln));
    mp_size_t qn = 0;
    fmpz last = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        zelk_core::interrupt::poll();
        const fmpq* x = xs[i].raw();
        const fmpz d = *fmpq_denref(x);
        const fmpz* n = fmpq_numref(x);
        fmpz* to = out[i].raw();
        if (fmpz_is_zero(n)) {
            fmpz_zero(to);
            continue;
        }
        if (d != last) {
            mpn_divexact_1(q.data(), ld, ln, static_cast<mp_limb_t>(d));
            qn = ln;
            while (qn > 1 && q[static_cast<std::size_t>(qn) - 1] == 0) --qn;
            fmpz_set_ui_array(cofactor.raw(), q.data(), qn);
            last = d;
        }
        if (COEFF_IS_MPZ(*n)) {
            Integer::check_product(n, cofactor.raw());
            fmpz_mul(to, n, cofactor.raw());
            continue;
        }
        const mpz_ptr z = _fmpz_promote(to);
        mp_limb_t* w = mpz_limbs_write(z, qn + 1);
        w[qn] = mpn_mul_1(w, q.data(), qn, static_cast<mp_limb_t>(*n < 0 ? -*n : *n));
        const mp_size_t size = qn + (w[qn] != 0);
        mpz_limbs_finish(z, *n < 0 ? -size : size);
        _fmpz_demote_val(to);
    }
}

}  // namespace

SmoothDenominator SmoothDenominator::of(std::span<const Rational> a, std::span<const Rational> b) {
    SmoothDenominator s;
    // Every denominator below 2^16: the marks alone (see SmoothCleared).
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> both;
        if (small_powers(a, b, both, nullptr)) {
            if (!both.empty() && !s.group(both)) return {};
            return s;
        }
    }
    const std::span<const Rational> sides[2] = {a, b};
    auto small = [](const fmpz* d) { return !COEFF_IS_MPZ(*d) && static_cast<ulong>(*d) < kSmall; };
    // G, the gcd of the denominators past 2^16: each must be G times a
    // number below 2^16 (one big prime in every denominator, say).
    // G only shrinks: a denominator more than 16 bits past it rules the form
    // out at once, before a gcd per later entry.
    Integer shared(0);
    flint_bitcnt_t widest = 0;
    for (const auto& xs : sides) {
        for (const Rational& x : xs) {
            const fmpz* d = fmpq_denref(x.raw());
            if (small(d)) continue;
            widest = std::max(widest, fmpz_bits(d));
            if (shared.is_zero()) fmpz_set(shared.raw(), d);
            else if (!small_quotient(d, shared.raw()) && !fmpz_divisible(d, shared.raw()))
                fmpz_gcd(shared.raw(), shared.raw(), d);
            if (widest > fmpz_bits(shared.raw()) + 16) return s;
        }
    }
    // Each side's denominators below 2^16 (entry 0) and the larger ones over G (entry 1).
    std::vector<std::uint32_t> dens[2][2];
    dens[0][0].reserve(a.size());
    dens[1][0].reserve(b.size());
    bool over[2] = {false, false};
    Integer q;
    for (int side = 0; side < 2; ++side) {
        for (const Rational& x : sides[side]) {
            const fmpz* d = fmpq_denref(x.raw());
            const bool past = !small(d);
            if (past) {
                if (const auto w = small_quotient(d, shared.raw())) {
                    fmpz_set_ui(q.raw(), *w);
                } else {
                    fmpz_divexact(q.raw(), d, shared.raw());
                    if (!small(q.raw())) return s;
                }
                d = q.raw();
                over[side] = true;
            }
            if (*d != 1) dens[side][past].push_back(static_cast<std::uint32_t>(*d));
        }
        for (auto& v : dens[side]) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        }
    }
    // Every distinct part factored once, sorted by prime: for each prime,
    // G's share f (G's primes that the small numbers have; the rest of G is
    // prime to them all), each side's exponent in its lcm (the largest over
    // its small denominators, and f plus the largest over its parts past
    // 2^16, G's share being in each of those), and their sum in the product.
    std::vector<Factor> factors;
    factors.reserve(3 * (dens[0][0].size() + dens[0][1].size() + dens[1][0].size() + dens[1][1].size()));
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        for (std::uint32_t d : dens[slot / 2][slot % 2]) add_factors(d, slot, factors);
    }
    std::sort(factors.begin(), factors.end(), [](const Factor& x, const Factor& y) { return x.p < y.p; });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> both;
    both.reserve(factors.size());
    for (std::size_t i = 0; i < factors.size();) {
        const std::uint32_t p = factors[i].p;
        std::uint32_t most[4] = {0, 0, 0, 0};
        for (; i < factors.size() && factors[i].p == p; ++i) {
            most[factors[i].slot] = std::max(most[factors[i].slot], factors[i].e);
        }
        std::uint32_t f = 0;
        if (!shared.is_zero()) {
            while (fmpz_divisible_si(shared.raw(), p)) fmpz_divexact_ui(shared.raw(), shared.raw(), p), ++f;
        }
        std::uint32_t e = 0;
        for (int side = 0; side < 2; ++side) {
            e += std::max(most[2 * side], over[side] ? f + most[2 * side + 1] : 0);
        }
        both.emplace_back(p, e);
    }
    if (!shared.is_zero()) s.rest = shared;
    s.rough = s.rest.is_one() ? s.rest : over[0] && over[1] ? s.rest * s.rest : s.rest;
    if (!s.group(both)) return {};
    return s;
}

std::optional<SmoothCleared> SmoothCleared::of(std::span<const Rational> a, std::span<const Rational> b) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> both, side[2];
    if (!small_powers(a, b, both, side) || both.empty()) return std::nullopt;
    SmoothCleared out;
    if (!out.s.group(both)) return std::nullopt;
    out.a = std::move(kept(0));
    out.b = std::move(kept(1));
    multiply_powers(side[0], out.da);
    multiply_powers(side[1], out.db);
    clear_over(a, out.da, out.a);
    clear_over(b, out.db, out.b);
    return out;
}

SmoothCleared::~SmoothCleared() {
    for (int side = 0; side < 2; ++side) {
        std::vector<Integer>& xs = side == 0 ? a : b;
        std::vector<Integer>& pool = kept(side);
        if (xs.empty() || xs.size() > kKeptEntries || !pool.empty()) continue;
        for (Integer& x : xs) {
            if (COEFF_IS_MPZ(*x.raw()) && mpz_size(COEFF_TO_PTR(*x.raw())) > kKeptLimbs) fmpz_zero(x.raw());
        }
        pool = std::move(xs);
    }
}

// Groups of consecutive prime powers below 2^63 from (p, e) sorted by p;
// false when one p^e alone passes a word.
bool SmoothDenominator::group(std::span<const std::pair<std::uint32_t, std::uint32_t>> powers) {
    primes.reserve(powers.size());
    unsigned __int128 product = 1;
    for (const auto& [p, e] : powers) {
        std::uint64_t pe = 1;
        for (std::uint32_t k = 0; k < e; ++k) {
            if (__builtin_mul_overflow(pe, std::uint64_t{p}, &pe) || pe >= modular::kWordModulusLimit) return false;
        }
        if (first.empty() || product * pe >= modular::kWordModulusLimit) {
            if (!first.empty()) modulus.push_back(static_cast<std::uint64_t>(product));
            first.push_back(primes.size());
            product = 1;
        }
        product *= pe;
        primes.push_back({p, e, pe, modular::inverse_mod_2_64(p), UINT64_MAX / p});
    }
    if (!first.empty()) {
        modulus.push_back(static_cast<std::uint64_t>(product));
        first.push_back(primes.size());
    }
    return true;
}

namespace {

// |x| (len limbs) modulo the moduli of groups [k, k + 4), whose powers
// 2^(64 j) lie interleaved at powers[4 j + t]: four sums in 128 bits side by
// side, so the multiplies do not wait on one carry chain (bench/poly/
// poly_dense.py --q-sweep mul small).
void four_residues(const modular::WordModulus* m, const std::uint64_t* powers, const std::uint64_t* x,
                   std::size_t len, std::uint64_t* rem) {
    using u128 = unsigned __int128;
    u128 a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    for (std::size_t j = 0; j < len; ++j, powers += 4) {
        const u128 xj = x[j];
        u128 s = a0 + xj * powers[0];
        c0 += s < a0;
        a0 = s;
        s = a1 + xj * powers[1];
        c1 += s < a1;
        a1 = s;
        s = a2 + xj * powers[2];
        c2 += s < a2;
        a2 = s;
        s = a3 + xj * powers[3];
        c3 += s < a3;
        a3 = s;
    }
    const u128 acc[4] = {a0, a1, a2, a3};
    const std::uint64_t carries[4] = {c0, c1, c2, c3};
    for (int t = 0; t < 4; ++t) {
        const std::uint64_t r = m[t].reduce_wide(acc[t]);
        rem[t] = carries[t] ? m[t].muladd(m[t].reduce(carries[t]), m[t].two_128(), r) : r;
    }
}

// The limbs of |c|: c's own, or `word` holding a small c.
std::pair<const std::uint64_t*, std::size_t> magnitude(const fmpz* c, std::uint64_t& word) {
    if (COEFF_IS_MPZ(*c)) {
        const mpz_ptr z = COEFF_TO_PTR(*c);
        return {reinterpret_cast<const std::uint64_t*>(z->_mp_d), mpz_size(z)};
    }
    word = static_cast<std::uint64_t>(*c < 0 ? -*c : *c);
    return {&word, 1};
}

// The AVX-512 route: the residues of coefficients modulo groups below 2^50
// (the doubles of ifma::residues' fold), eight coefficients at a time by
// 52-bit multiply-adds, at most 64 pieces of 52 bits each (its sums stay
// below 2^58). The coefficients go in blocks so that a block's table of
// residues stays within kVectorTableWords words (2 MB; at least 32
// coefficients a block, so at most 32 x 6542 words when every prime below
// 2^16 is a group), beside the powers of 2^52, 64 words per group.
constexpr std::uint64_t kVectorModulus = std::uint64_t{1} << 50;
constexpr std::size_t kVectorPieces = 64;
constexpr std::size_t kVectorTableWords = std::size_t{1} << 18;

struct VectorGroups {
    std::vector<std::size_t> first;
    std::vector<std::uint64_t> modulus;
    std::size_t pieces = 0, block = 0;
    std::vector<std::uint64_t> w;  // 2^(52 j) mod modulus[g] at g pieces + j
    std::vector<double> c;         // 2^26, 2^52, 2^78 mod modulus[g], signed, at 3 g
};

// The groups of the route and their constants; false where it does not apply.
bool vector_groups(const std::vector<Integer>& num, std::size_t limbs, const SmoothDenominator& s, VectorGroups& v) {
    // Short products keep the scalar route (bench/poly/poly_dense.py --q-sweep mul small 10).
    if (num.size() < 32 || !modular::limb_product::has_ifma()) return false;
    v.pieces = (64 * limbs + 51) / 52;
    if (v.pieces > kVectorPieces) return false;
    unsigned __int128 product = 1;
    for (std::size_t j = 0; j < s.primes.size(); ++j) {
        const std::uint64_t pe = s.primes[j].pe;
        if (pe >= kVectorModulus) return false;
        if (v.first.empty() || product * pe >= kVectorModulus) {
            if (!v.first.empty()) v.modulus.push_back(static_cast<std::uint64_t>(product));
            v.first.push_back(j);
            product = 1;
        }
        product *= pe;
    }
    if (v.first.empty()) return false;
    v.modulus.push_back(static_cast<std::uint64_t>(product));
    v.first.push_back(s.primes.size());
    const std::size_t groups = v.modulus.size();
    v.block = std::max<std::size_t>(32, kVectorTableWords / groups / 8 * 8);
    v.w.resize(groups * v.pieces);
    v.c.resize(3 * groups);
    for (std::size_t g = 0; g < groups; ++g) {
        zelk_core::interrupt::poll();
        const std::uint64_t M = v.modulus[g];
        const modular::WordModulus m(M);
        const std::uint64_t x52 = m.reduce(std::uint64_t{1} << 52);
        std::uint64_t* w = &v.w[g * v.pieces];
        w[0] = m.reduce(1);
        for (std::size_t j = 1; j < v.pieces; ++j) w[j] = m.mul(w[j - 1], x52);
        auto signed_residue = [M](std::uint64_t x) {
            return x > M / 2 ? -static_cast<double>(M - x) : static_cast<double>(x);
        };
        v.c[3 * g] = signed_residue(m.reduce(std::uint64_t{1} << 26));
        v.c[3 * g + 1] = signed_residue(x52);
        v.c[3 * g + 2] = signed_residue(m.mul(x52, m.reduce(std::uint64_t{1} << 26)));
    }
    return true;
}

// table[g stride + i - from] is coefficient i's residue modulo modulus[g],
// for i in [from, to).
void vector_residues(const std::vector<Integer>& num, std::size_t from, std::size_t to, const VectorGroups& v,
                     std::vector<std::uint64_t>& table, std::size_t& stride) {
    const std::size_t count = to - from, pieces = v.pieces;
    // |c| in 52-bit pieces, piece j of coefficient i at j stride + i - from.
    stride = (count + 7) / 8 * 8;
    std::vector<std::uint64_t> q(pieces * stride, 0);
    const std::vector<double> sign(stride, 1.0);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t word;
        const auto [x, len] = magnitude(num[from + i].raw(), word);
        for (std::size_t j = 0; j < pieces; ++j) {
            const std::size_t at = 52 * j, w = at / 64;
            const unsigned sh = at % 64;
            if (w >= len) break;
            const std::uint64_t x52 = x[w] >> sh | (sh > 12 && w + 1 < len ? x[w + 1] << (64 - sh) : 0);
            q[j * stride + i] = x52 & ((std::uint64_t{1} << 52) - 1);
        }
    }
    const std::size_t groups = v.modulus.size();
    table.resize(groups * stride);
    std::vector<double> r(stride);
    for (std::size_t g = 0; g < groups; ++g) {
        zelk_core::interrupt::poll();
        const std::uint64_t M = v.modulus[g];
        const double md = static_cast<double>(M);
        modular::limb_product::ifma::residues(q.data(), stride, pieces, &v.w[g * pieces], sign.data(), stride,
                                              &v.c[3 * g], md, 1.0 / md, r.data());
        std::uint64_t* row = &table[g * stride];
        for (std::size_t i = 0; i < count; ++i) {
            // Signed, within M / 2 + 1.
            auto x = static_cast<std::int64_t>(r[i]);
            if (x < 0) x += static_cast<std::int64_t>(M);
            if (static_cast<std::uint64_t>(x) >= M) x -= static_cast<std::int64_t>(M);
            row[i] = static_cast<std::uint64_t>(x);
        }
    }
}

// den / (x y) for the last few word pairs (x, y) asked for.
class ReducedDenominators {
public:
    const Integer& over(const Integer& den, std::uint64_t x, std::uint64_t y) {
        for (Entry& e : entries_) {
            if (e.x == x && e.y == y) return e.value;
        }
        Entry& e = entries_[next_++ % entries_.size()];
        e.x = x;
        e.y = y;
        fmpz_divexact_ui(e.value.raw(), den.raw(), x);
        if (y != 1) fmpz_divexact_ui(e.value.raw(), e.value.raw(), y);
        return e.value;
    }

private:
    struct Entry {
        std::uint64_t x = 0, y = 0;
        Integer value;
    };
    std::array<Entry, 4> entries_;
    std::size_t next_ = 0;
};

}  // namespace

void reduce_over(std::vector<Integer>& num, const Integer& den, const SmoothDenominator& s,
                 std::vector<Rational>& out) {
    out.clear();
    out.resize(num.size());
    // Residues by dot products of the limbs with 2^(64 j) mod each group
    // modulus: independent multiplies, where a division chain per limb
    // (fmpz_fdiv_ui, its reciprocal formed per call) waits on each step.
    std::size_t limbs = 1;
    for (const Integer& c : num) {
        if (COEFF_IS_MPZ(*c.raw())) limbs = std::max<std::size_t>(limbs, mpz_size(COEFF_TO_PTR(*c.raw())));
    }
    // On AVX-512 the residues of a block of coefficients at once, in groups
    // below 2^50; else per coefficient in the groups below 2^63.
    VectorGroups lanes;
    std::vector<std::uint64_t> table;
    std::size_t stride = 0, block_from = 0, block_to = 0;
    const bool vector = vector_groups(num, limbs, s, lanes);
    const std::vector<std::size_t>& first = vector ? lanes.first : s.first;
    const std::vector<std::uint64_t>& modulus = vector ? lanes.modulus : s.modulus;
    const std::size_t groups = modulus.size();
    std::vector<modular::WordModulus> moduli;
    std::vector<std::uint64_t> powers(vector ? 0 : groups * limbs), rems(groups);
    moduli.reserve(groups);
    // Blocks of four groups interleaved by limb (four_residues), the last
    // groups one row each.
    const std::size_t blocked = vector ? 0 : groups / 4 * 4;
    for (std::size_t k = 0; k < groups && !vector; ++k) {
        const modular::WordModulus& m = moduli.emplace_back(s.modulus[k]);
        const std::size_t step = k < blocked ? 4 : 1;
        std::uint64_t* row = k < blocked ? &powers[k / 4 * 4 * limbs + k % 4] : &powers[k * limbs];
        row[0] = m.reduce(1);
        for (std::size_t j = 1; j < limbs; ++j) row[j * step] = m.mul(row[(j - 1) * step], m.two_64());
    }
    Integer g, h;
    ReducedDenominators reduced;
    // At most one word part per group.
    std::vector<std::uint64_t> part(groups + 1, 1);
    // With no rest R the groups make up den: den over the gcd is the product
    // of what each group leaves, a few word products, where dividing den
    // costs a pass over it per word part (the ends of a product, whose gcd
    // with den is most of it). For at most eight groups, while at most four
    // are left or fewer than the gcd's words; past that the products grow as
    // their square (bench/poly/poly_dense.py --q-sweep mul small 100).
    std::vector<std::uint64_t> rest(groups + 1, 1), share(groups, 1);
    const bool by_groups = s.rough.is_one() && groups <= 8;
    // Most often no coefficient shares a prime with R: one gcd of the
    // product of their residues decides it for all.
    bool rough = !s.rough.is_one();
    if (rough) {
        // In place on two working integers: no temporaries per coefficient.
        // One remainder per coefficient, of the running product times it
        // (not of each factor as well).
        Integer all(1);
        const auto cap = static_cast<std::size_t>(fmpz_size(s.rest.raw())) + limbs;
        for (const Integer& c : num) {
            zelk_core::interrupt::poll();
            if (c.is_zero()) continue;
            fmpz_mul(all.raw(), all.raw(), c.raw());  // signs do not matter to the gcd
            if (static_cast<std::size_t>(fmpz_size(all.raw())) > cap) fmpz_fdiv_r(all.raw(), all.raw(), s.rest.raw());
        }
        rough = !Integer::gcd(all, s.rest).is_one();
    }
    for (std::size_t i = 0; i < num.size(); ++i) {
        zelk_core::interrupt::poll();
        if (vector && i == block_to) {
            block_from = i;
            block_to = std::min(num.size(), i + lanes.block);
            vector_residues(num, block_from, block_to, lanes, table, stride);
        }
        fmpz* c = num[i].raw();
        fmpq* r = out[i].raw();
        if (fmpz_is_zero(c)) continue;
        std::uint64_t word;
        const auto [x, len] = magnitude(num[i].raw(), word);
        std::size_t k = 0;
        if (vector) {
            for (; k < groups; ++k) rems[k] = table[k * stride + i - block_from];
        }
        for (; k < blocked; k += 4) four_residues(&moduli[k], &powers[k * limbs], x, len, &rems[k]);
        for (; k < groups; ++k) rems[k] = moduli[k].dot(x, &powers[k * limbs], len);
        // The gcd's word parts: the group shares multiplied while they fit a
        // word; likewise what each group leaves of the denominator.
        std::size_t parts = 0, kept = 0;
        std::uint64_t gw = 1, kw = 1;
        for (k = 0; k < groups; ++k) {
            // |c| mod the group modulus: the valuations of c's primes up to their exponents.
            const std::uint64_t rem = rems[k];
            // The group's share of the gcd, below its modulus.
            std::uint64_t fg = 1;
            if (rem == 0) {
                fg = modulus[k];
            } else {
                for (std::size_t j = first[k]; j < first[k + 1]; ++j) {
                    const SmoothDenominator::Prime& q = s.primes[j];
                    if (q.p == 2) {
                        fg <<= std::min<std::uint32_t>(std::countr_zero(rem), q.e);
                    } else if (q.e == 1) {
                        // Most primes have exponent one: one product with p's inverse.
                        fg = rem * q.inv <= q.limit ? fg * q.p : fg;
                    } else {
                        // Exact divisions by p as products with its inverse, e
                        // steps without branches (rem is c modulo a multiple of
                        // p^e): about half the primes divide, a branch would
                        // guess wrong as often.
                        std::uint64_t t = rem;
                        for (std::uint32_t v = 0; v < q.e; ++v) {
                            const std::uint64_t u = t * q.inv;
                            const bool divides = u <= q.limit;
                            t = divides ? u : t;
                            fg = divides ? fg * q.p : fg;
                        }
                    }
                }
            }
            share[k] = fg;
            std::uint64_t next;
            if (__builtin_mul_overflow(gw, fg, &next)) {
                part[parts++] = gw;
                next = fg;
            }
            gw = next;
        }
        if (gw != 1) part[parts++] = gw;
        // What the groups leave, when it is short (see by_groups).
        const bool leave = by_groups && parts > 0 && (groups <= parts + 4 || groups <= 2 * parts);
        for (k = 0; leave && k < groups; ++k) {
            // A division only for a group that shares something (taken for
            // every group it was a tenth of this pass's time, bench/poly/
            // poly_dense.py --q-sweep mul small 10).
            const std::uint64_t left = share[k] == 1 ? modulus[k] : modulus[k] / share[k];
            std::uint64_t next;
            if (__builtin_mul_overflow(kw, left, &next)) {
                rest[kept++] = kw;
                next = left;
            }
            kw = next;
        }
        if (kw != 1) rest[kept++] = kw;
        // gcd(c, R) = gcd(c mod R, R) for the rest R of den, prime to the groups.
        const bool rough_part = rough && !(h = Integer::gcd(num[i] % s.rough, s.rough)).is_one();
        fmpz* rn = fmpq_numref(r);
        fmpz* rd = fmpq_denref(r);
        if (parts == 0 && !rough_part) {
            fmpz_swap(rn, c);
            fmpz_set(rd, den.raw());
        } else if (leave) {
            if (parts <= 2) {
                fmpz_divexact_ui(c, c, part[0]);
                if (parts == 2) fmpz_divexact_ui(c, c, part[1]);
                fmpz_swap(rn, c);
            } else {
                fmpz_set_ui(g.raw(), part[0]);
                for (std::size_t t = 1; t < parts; ++t) fmpz_mul_ui(g.raw(), g.raw(), part[t]);
                fmpz_divexact(rn, c, g.raw());
            }
            fmpz_set_ui(rd, kept ? rest[0] : 1);
            for (std::size_t t = 1; t < kept; ++t) fmpz_mul_ui(rd, rd, rest[t]);
        } else if (parts <= 2 && !rough_part) {
            // One or two words: a pass over the coefficient in place for
            // each, and den over them from the few recent ones (the same
            // small shares recur along a product).
            fmpz_divexact_ui(c, c, part[0]);
            if (parts == 2) fmpz_divexact_ui(c, c, part[1]);
            fmpz_swap(rn, c);
            fmpz_set(rd, reduced.over(den, part[0], parts == 2 ? part[1] : 1).raw());
        } else {
            // Else the parts multiplied up and divided out at once.
            fmpz_set_ui(g.raw(), parts ? part[0] : 1);
            for (std::size_t t = 1; t < parts; ++t) fmpz_mul_ui(g.raw(), g.raw(), part[t]);
            if (rough_part) fmpz_mul(g.raw(), g.raw(), h.raw());
            fmpz_divexact(rn, c, g.raw());
            fmpz_divexact(rd, den.raw(), g.raw());
        }
    }
}

}  // namespace zelk_domain::rational
