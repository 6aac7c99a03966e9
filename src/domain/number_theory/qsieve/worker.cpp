#include "domain/number_theory/qsieve/worker.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <cstring>

#include "core/interrupt.hpp"

namespace zelk_domain::number_theory::factor::qs::impl {

void Worker::run(const AChoice& c, u64 seed, const std::atomic<bool>* stop) {
    start(c, seed);
    for (u64 i = 0; !stop->load(std::memory_order_relaxed) && sieve_next(); ++i) {
        // A polynomial is short work: ask the host every few (a
        // no-op on pool workers).
        if ((i & 7) == 7) zelk_core::interrupt::poll_now();
    }
}

void Worker::start(const AChoice& c, u64 seed) {
    rng_ = Rng::from_u64(seed);
    a_ = c.a;
    a_idx_ = c.idx;
    s_ = c.s;
    init_poly();
    poly_ = 0;
}

bool Worker::sieve_next() {
    if (poly_ == u64{1} << (s_ - 1)) return false;
    if (poly_ > 0) next_b(static_cast<std::size_t>(__builtin_ctzll(poly_)));
    sieve_poly();
    ++poly_;
    return true;
}

void Worker::init_poly() {
    // B_j = (A / q_j) * gamma_j with gamma_j = t_j (A / q_j)^-1 mod q_j, the smaller root.
    bl_.assign(s_, Integer(0));
    sign_.assign(s_, 1);
    b_ = Integer(0);
    for (std::size_t j = 0; j < s_; ++j) {
        const u64 q = base_.fb[a_idx_[j]];
        const Integer a_q = a_ / Integer(q);
        u64 g = base_.sqrt_kn[a_idx_[j]] * inv_mod(fmpz_fdiv_ui(a_q.raw(), q), q) % q;
        if (g > q / 2) g = q - g;
        bl_[j] = a_q * Integer(g);
        b_ += bl_[j];
    }
    const std::size_t nfb = base_.fb.size();
    ainv2b_.assign(s_ * nfb, 0);
    root1_.assign(nfb, 0);
    root2_.assign(nfb, 0);
    in_a_.assign(nfb, 0);
    for (std::size_t j : a_idx_) in_a_[j] = 1;
    // A and the B_j as limbs (all positive), reduced per prime by WordMod.
    a_.limbs_into(a_limbs_);
    bl_limbs_.resize(s_);
    for (std::size_t j = 0; j < s_; ++j) bl_[j].limbs_into(bl_limbs_[j]);
    const WordMod* wm = base_.wmod.data();
    for (std::size_t i = 2; i < nfb; ++i) {
        if (in_a_[i]) continue;
        const WordMod& d = wm[i];
        const u64 p = d.p;
        const u64 ainv = inv_mod(d.mod(a_limbs_.data(), a_limbs_.size()), p);
        u64 bp = 0;  // B = the sum of the B_j
        for (std::size_t j = 0; j < s_; ++j) {
            const u64 bj = d.mod(bl_limbs_[j].data(), bl_limbs_[j].size());
            bp += bj;
            ainv2b_[j * nfb + i] = static_cast<u32>(d.mod(d.mod(2 * bj) * ainv));
        }
        bp = d.mod(bp);
        // Roots of g in sieve coordinates: index = x + M.
        const u64 t = base_.sqrt_kn[i], off = d.mod(base_.m);
        root1_[i] = static_cast<u32>(d.mod(d.mod(t + p - bp) * ainv + off));
        root2_[i] = static_cast<u32>(d.mod(d.mod(2 * p - t - bp) * ainv + off));
    }
    set_c();
}

// Flip the sign of B_v: B changes by -2 sign_v B_v, each root by sign_v * 2 B_v / A.
void Worker::next_b(std::size_t v) {
    const std::size_t nfb = base_.fb.size();
    const int old = sign_[v];
    if (old > 0) {
        b_ -= bl_[v];
        b_ -= bl_[v];
    } else {
        b_ += bl_[v];
        b_ += bl_[v];
    }
    sign_[v] = -old;
    const u32* d = &ainv2b_[v * nfb];
    u32* r1 = root1_.data();
    u32* r2 = root2_.data();
    const u32* fb = base_.fb.data();
    // Roots of primes dividing A are read only by the candidates' root
    // test, which skips them, so they are updated too (their d is 0):
    // the loop has no branch, four primes a step.
    update_roots(r1, r2, fb, d, nfb, old < 0);
    set_c();
}

void Worker::set_c() {
    c_ = (b_ * b_ - base_.kn) / a_;
    // |A x^2| , |2 B x| and |C| each below 2^124 (|x| <= M): the value in
    // a signed 128-bit word, and the trial division on words.
    const u64 mb = 64 - __builtin_clzll(base_.m);
    words_ = a_.bits() + 2 * mb < 124 && b_.bits() + mb + 1 < 124 && c_.bits() < 124;
    if (words_) {
        a128_ = to_i128(a_);
        b128_ = to_i128(b_);
        c128_ = to_i128(c_);
    }
}

i128 Worker::to_i128(const Integer& z) {
    ulong hi, lo;
    fmpz_get_signed_uiui(&hi, &lo, z.raw());
    return static_cast<i128>((static_cast<u128>(hi) << 64) | lo);
}

// Adds log p at every root position: block by block (each block stays in
// the first-level cache) for primes below a quarter block, then the larger
// primes over the whole interval, which stays in the second-level cache:
// they hit a block a few times at most, and visiting each of them once
// per block would cost more than their hits.
void Worker::sieve_poly() {
    const u32 width = static_cast<u32>(2 * base_.m);
    const std::size_t nfb = base_.fb.size();
    pos1_.assign(root1_.begin(), root1_.end());
    pos2_.assign(root2_.begin(), root2_.end());
    const u8 init = static_cast<u8>(128 - std::clamp(base_.threshold, 1, 127));
    u8* s = sieve_.data();
    std::memset(s, init, width);
    const u32* fb = base_.fb.data();
    const u8* logp = base_.logp.data();
    const u8* in_a = in_a_.data();
    u32* pos1 = pos1_.data();
    u32* pos2 = pos2_.data();
    for (u32 lo = 0; lo < width; lo += kBlock) {
        const u32 hi = std::min(width, lo + kBlock);
        for (std::size_t i = base_.first_sieved; i < base_.first_large; ++i) {
            if (in_a[i]) continue;
            const u32 p = fb[i];
            const u8 lp = logp[i];
            u32 j1 = pos1[i], j2 = pos2[i];
            if (j1 > j2) std::swap(j1, j2);
            // Both roots step together while the larger one is inside,
            // two steps at a time where they fit.
            const u32 p2 = 2 * p;
            for (; j2 + p < hi; j1 += p2, j2 += p2) {
                s[j1] += lp;
                s[j2] += lp;
                s[j1 + p] += lp;
                s[j2 + p] += lp;
            }
            for (; j2 < hi; j1 += p, j2 += p) {
                s[j1] += lp;
                s[j2] += lp;
            }
            if (j1 < hi) {
                s[j1] += lp;
                j1 += p;
            }
            pos1[i] = j1;
            pos2[i] = j2;
        }
    }
    const u32* r1 = root1_.data();
    const u32* r2 = root2_.data();
    std::size_t i = base_.first_large;
    for (; i < base_.first_half; ++i) {
        if (in_a[i]) continue;
        const u32 p = fb[i];
        const u8 lp = logp[i];
        for (u32 j = r1[i]; j < width; j += p) s[j] += lp;
        for (u32 j = r2[i]; j < width; j += p) s[j] += lp;
    }
    // From M on a root hits at most twice (the first always, as roots
    // lie below p), from 2M at most once: no loops, and a miss lands on
    // the spare byte past the interval (the loops' mispredicted exits
    // cost more than the hits there).
    for (; i < base_.first_wide; ++i) {
        if (in_a[i]) continue;
        const u32 p = fb[i];
        const u8 lp = logp[i];
        const u32 j1 = r1[i] + p, j2 = r2[i] + p;
        s[r1[i]] += lp;
        s[r2[i]] += lp;
        s[j1 < width ? j1 : width] += lp;
        s[j2 < width ? j2 : width] += lp;
    }
    for (; i < nfb; ++i) {
        if (in_a[i]) continue;
        const u8 lp = logp[i];
        const u32 j1 = r1[i], j2 = r2[i];
        s[j1 < width ? j1 : width] += lp;
        s[j2 < width ? j2 : width] += lp;
    }
    cands_.clear();
    for (u32 j = 0; j < width; j += 32) {
        u64 w[4];
        std::memcpy(w, s + j, 32);
        if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) continue;
        for (u32 t = j; t < j + 32 && t < width; ++t)
            if (s[t] & 0x80) cands_.push_back(t);
    }
    // With many candidates, walking the roots of the primes above a
    // quarter block once more (about as many steps as their sieve) is
    // cheaper than a remainder per candidate and prime.
    const bool resieve = cands_.size() >= kResieveCandidates && base_.first_large < nfb;
    if (resieve) large_hits();
    for (u32 t : cands_) check(t, resieve);
}

// The (position, prime) hits of the primes from base_.first_large on at the candidates, by position.
void Worker::large_hits() {
    const u32 width = static_cast<u32>(2 * base_.m);
    marks_.assign(width / 64 + 1, 0);
    for (u32 t : cands_) marks_[t / 64] |= u64{1} << (t % 64);
    large_hits_.clear();
    const u64* mk = marks_.data();
    const u32* fb = base_.fb.data();
    const u8* in_a = in_a_.data();
    for (std::size_t i = base_.first_large; i < base_.fb.size(); ++i) {
        if (in_a[i]) continue;
        const u32 p = fb[i];
        for (u32 j = root1_[i]; j < width; j += p)
            if ((mk[j / 64] >> (j % 64)) & 1) large_hits_.emplace_back(j, static_cast<u32>(i));
        for (u32 j = root2_[i]; j < width; j += p)
            if ((mk[j / 64] >> (j % 64)) & 1) large_hits_.emplace_back(j, static_cast<u32>(i));
    }
    std::sort(large_hits_.begin(), large_hits_.end());
}

// Factor g(x) / A = A x^2 + 2 B x + C, x = index - M, over the factor base.
void Worker::check(u32 index, bool resieved) {
    const std::int64_t x = static_cast<std::int64_t>(index) - static_cast<std::int64_t>(base_.m);
    // The factors gather in a scratch list, copied once into a
    // relation that is kept (growing each candidate's own list is all
    // allocations; bench/numbers/ntheory.py, 20-digit row).
    factors_.assign(a_idx_.begin(), a_idx_.end());
    Integer v;
    u128 w = 0;  // the value itself while it fits (words_ set)
    if (!value_at(x, v, w)) return;
    find_hits(index, resieved);
    u64 q;
    if (!divide_out(v, w, q)) return;
    keep(x, q);
}

// The value at x with its sign and its powers of 2 taken out into
// factors_: in w while it fits (words_ set), else in v; false at a root.
bool Worker::value_at(std::int64_t x, Integer& v, u128& w) {
    std::vector<u32>& factors = factors_;
    if (words_) {
        const i128 sv = (a128_ * x + 2 * b128_) * x + c128_;
        if (sv == 0) return false;
        if (sv < 0) factors.push_back(0);
        w = sv < 0 ? static_cast<u128>(-sv) : static_cast<u128>(sv);
        const int tz = static_cast<u64>(w) == 0 ? 64 + __builtin_ctzll(static_cast<u64>(w >> 64))
                                                 : __builtin_ctzll(static_cast<u64>(w));
        w >>= tz;
        factors.insert(factors.end(), static_cast<std::size_t>(tz), 1);
    } else {
        const Integer xi(x);
        v = (a_ * xi + b_ + b_) * xi + c_;
        if (v.is_zero()) return false;
        if (v.is_negative()) {
            factors.push_back(0);
            v = -v;
        }
        while (v.is_even()) {
            fmpz_fdiv_q_2exp(v.raw(), v.raw(), 1);
            factors.push_back(1);
        }
    }
    return true;
}

// The factor-base indices that may divide the value at index into hits_.
void Worker::find_hits(u32 index, bool resieved) {
    // Which primes divide: a root test over plain arrays first (no
    // calls in the loop), then the divisions.
    const std::size_t nfb = base_.fb.size();
    const u32* r1 = root1_.data();
    const u32* r2 = root2_.data();
    const Divisor* dv = base_.div.data();
    const u8* in_a = in_a_.data();
    const std::size_t tested = resieved ? base_.first_large : nfb;
    hits_.resize(tested + a_idx_.size());
    u32* hit = hits_.data();
    std::size_t nh = 0;
    std::size_t i = 2;
#if defined(__SSE2__)
    // Four primes a step in single precision: index < 2^24, so
    // index - q p is exact and q is off by at most one
    // (bench/numbers/ntheory.py, 60-digit row, against a prime at a time).
    // A's primes (their roots unset) are added after.
    {
        const float* pf = base_.pf.data();
        const float* pinv = base_.pinv.data();
        const __m128 xv = _mm_set1_ps(static_cast<float>(index));
        const __m128 zero = _mm_setzero_ps();
        for (; i + 4 <= tested; i += 4) {
            const __m128 p = _mm_loadu_ps(pf + i);
            const __m128 q = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(xv, _mm_loadu_ps(pinv + i))));
            __m128 r = _mm_sub_ps(xv, _mm_mul_ps(q, p));
            r = _mm_add_ps(r, _mm_and_ps(_mm_cmplt_ps(r, zero), p));
            r = _mm_sub_ps(r, _mm_and_ps(_mm_cmpge_ps(r, p), p));
            const __m128i ri = _mm_cvttps_epi32(r);
            const __m128i m =
                _mm_or_si128(_mm_cmpeq_epi32(ri, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i))),
                             _mm_cmpeq_epi32(ri, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + i))));
            for (int bits = _mm_movemask_ps(_mm_castsi128_ps(m)); bits != 0; bits &= bits - 1) {
                const std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
                if (!in_a[k]) hit[nh++] = static_cast<u32>(k);
            }
        }
    }
#endif
    // Every index is written and the count advanced by the test: no
    // branch to mispredict.
    for (; i < tested; ++i) {
        const u32 r = dv[i].mod(index);
        hit[nh] = static_cast<u32>(i);
        nh += ((r == r1[i]) | (r == r2[i])) & (in_a[i] == 0);
    }
    for (std::size_t j : a_idx_) hit[nh++] = static_cast<u32>(j);
    hits_.resize(nh);
    if (resieved) {
        auto it = std::lower_bound(large_hits_.begin(), large_hits_.end(), std::pair<u32, u32>{index, 0});
        for (; it != large_hits_.end() && it->first == index; ++it) hits_.push_back(it->second);
    }
}

// Divides the value by the primes of hits_ into factors_; q is the
// cofactor left, false when it does not fit a word.
bool Worker::divide_out(Integer& v, u128 w, u64& q) {
    std::vector<u32>& factors = factors_;
    if (words_) {
        // Exact division by odd p: w * p^-1 mod 2^128 is the quotient
        // exactly when it is at most (2^128 - 1) / p.
        const WordDivisor* wd = base_.wdiv.data();
        for (u32 h : hits_) {
            for (u128 t = w * wd[h].inv; t <= wd[h].lim; t = w * wd[h].inv) {
                w = t;
                factors.push_back(h);
            }
        }
        if (w >> 64) return false;
        q = static_cast<u64>(w);
    } else {
        for (u32 h : hits_) {
            const u32 p = base_.fb[h];
            while (fmpz_divisible_si(v.raw(), p)) {
                fmpz_divexact_ui(v.raw(), v.raw(), p);
                factors.push_back(h);
            }
        }
        auto big = v.to_u64();
        if (!big) return false;
        q = *big;
    }
    return true;
}

// Keeps the candidate at x with cofactor q: a full relation, a partial one
// with one or two large primes, or nothing.
void Worker::keep(std::int64_t x, u64 q) {
    if (q == 1) {
        fulls.push_back(relation(x));
        return;
    }
    u64 p = 1;
    if (q >= base_.large_bound) {
        // Two large primes: a composite cofactor below the square of the bound.
        // Below pmax^2 it is a prime; a base-2 Fermat test sorts out most
        // of the other primes (one that slips through only costs rho).
        const u64 pmax = base_.fb.back();
        if (q >= base_.dlp_bound || q < pmax * pmax) return;
        const Mont64 ctx(q);
        if (ctx.eq(ctx.pow(ctx.from_u64(2), q - 1), ctx.one())) return;
        auto d = pollard_rho(Integer(q), rng_);
        if (!d) return;
        p = *d->to_u64();
        q /= p;
        if (p > q) std::swap(p, q);
        if (q >= base_.large_bound) return;
    }
    partials.push_back({p, q, relation(x)});
}

// The relation of a candidate at x whose factors are in factors_.
Relation Worker::relation(std::int64_t x) const {
    Relation rel;
    rel.factors.assign(factors_.begin(), factors_.end());
    rel.ys.push_back((a_ * Integer(x) + b_).mod_floor(base_.n));
    return rel;
}

}  // namespace zelk_domain::number_theory::factor::qs::impl
