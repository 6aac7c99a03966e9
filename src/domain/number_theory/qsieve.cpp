#include "domain/number_theory/qsieve.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/sieve.hpp"

namespace zelk_domain::number_theory::factor {
namespace {

using integer::Integer;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

u64 mulmod(u64 a, u64 b, u64 m) {
    if (m <= 0xffffffffULL) return (a % m) * (b % m) % m;  // factor-base primes fit 32 bits
    return static_cast<u64>((unsigned __int128)a * b % m);
}

u64 powmod(u64 a, u64 e, u64 m) {
    u64 r = 1 % m;
    a %= m;
    while (e) {
        if (e & 1) r = mulmod(r, a, m);
        a = mulmod(a, a, m);
        e >>= 1;
    }
    return r;
}

// a^-1 mod m for gcd(a, m) = 1, m < 2^63 (extended Euclid on words).
u64 inv_mod(u64 a, u64 m) {
    std::int64_t t = 0, new_t = 1;
    u64 r = m, new_r = a % m;
    while (new_r != 0) {
        u64 q = r / new_r;
        std::int64_t tt = t - static_cast<std::int64_t>(q) * new_t;
        t = new_t;
        new_t = tt;
        u64 rr = r - q * new_r;
        r = new_r;
        new_r = rr;
    }
    return t < 0 ? static_cast<u64>(t + static_cast<std::int64_t>(m)) : static_cast<u64>(t);
}

// Square root of a quadratic residue a modulo an odd prime p (Tonelli-Shanks).
u64 sqrt_mod(u64 a, u64 p) {
    a %= p;
    if (a == 0) return 0;
    if (p % 4 == 3) return powmod(a, (p + 1) / 4, p);
    u64 q = p - 1, s = 0;
    while ((q & 1) == 0) {
        q >>= 1;
        ++s;
    }
    u64 z = 2;
    while (powmod(z, (p - 1) / 2, p) != p - 1) ++z;
    u64 m = s, c = powmod(z, q, p), t = powmod(a, q, p), r = powmod(a, (q + 1) / 2, p);
    while (t != 1) {
        u64 i = 0, tt = t;
        while (tt != 1) {
            tt = mulmod(tt, tt, p);
            ++i;
        }
        u64 b = c;
        for (u64 j = 0; j + i + 1 < m; ++j) b = mulmod(b, b, p);
        m = i;
        c = mulmod(b, b, p);
        t = mulmod(t, c, p);
        r = mulmod(r, b, p);
    }
    return r;
}

struct Params {
    u32 fb_size;
    u32 half_width;  // the sieve covers x in [-M, M)
};

Params params_for(u64 digits) {
    struct Row {
        u64 digits;
        Params p;
    };
    static const Row rows[] = {{24, {100, 16384}},  {30, {250, 16384}},   {36, {450, 32768}},
                               {42, {800, 32768}},  {48, {1100, 32768}},  {54, {1600, 32768}},
                               {60, {2400, 65536}}, {66, {3400, 65536}},  {1000, {4500, 98304}}};
    for (const Row& r : rows)
        if (digits <= r.digits) return r.p;
    return rows[std::size(rows) - 1].p;
}

// Knuth-Schroeppel: the small multiplier k that makes small primes most often
// residues of kn.
u32 choose_multiplier(const Integer& n) {
    static const u32 ks[] = {1, 3, 5, 7, 11, 13, 15, 17, 19, 21, 23, 29, 31, 33, 35, 37, 39, 41, 43, 47};
    const auto small = primes_up_to(1000);
    double best = -1e300;
    u32 best_k = 1;
    for (u32 k : ks) {
        u64 nk8 = (fmpz_fdiv_ui(n.raw(), 8) * k) % 8;
        double score = -0.5 * std::log(static_cast<double>(k));
        if (nk8 == 1) score += 2 * std::log(2.0);
        else if (nk8 == 5) score += std::log(2.0);
        else if (nk8 == 3 || nk8 == 7) score += 0.5 * std::log(2.0);
        for (u64 p : small) {
            if (p == 2) continue;
            u64 r = (fmpz_fdiv_ui(n.raw(), p) * (k % p)) % p;
            double lp = std::log(static_cast<double>(p));
            if (r == 0) {
                score += lp / p;
            } else if (powmod(r, (p - 1) / 2, p) == 1) {
                score += 2 * lp / (p - 1);
            }
        }
        if (score > best) {
            best = score;
            best_k = k;
        }
    }
    return best_k;
}

struct Relation {
    std::vector<Integer> us;     // u with u^2 = the factored value (mod n)
    std::vector<u32> factors;    // factor-base indices with repetition (0 is -1)
    Integer extra = Integer(1);  // product of the large primes, each once (their squares occur)
};

class Sieve {
public:
    Sieve(const Integer& n, u32 k, Rng& rng) : n_(n), kn_(n * Integer(k)), k_(k), rng_(rng) {}

    std::optional<Integer> run() {
        const u64 digits = static_cast<u64>(kn_.bits() * 0.30103) + 1;
        const Params prm = params_for(digits);
        m_ = prm.half_width;
        if (auto d = build_factor_base(prm.fb_size)) return d;
        pmax_ = fb_.back();
        large_bound_ = std::min<u64>(pmax_ * 64, pmax_ * pmax_);
        const double target_bits = (kn_.bits() + 1) / 2.0 - std::log2(static_cast<double>(m_));
        // Unsieved primes below kSmall and the large prime bound lower the threshold.
        threshold_ = static_cast<int>(std::log2(static_cast<double>(m_)) + kn_.bits() / 2.0 -
                                      std::log2(static_cast<double>(large_bound_)) - 4);
        const std::size_t want = fb_.size() + 1 + 32;
        sieve_.assign(2 * m_, 0);
        std::vector<std::uint8_t> logp(fb_.size());
        for (std::size_t i = 0; i < fb_.size(); ++i)
            logp[i] = static_cast<std::uint8_t>(std::lround(std::log2(static_cast<double>(fb_[i]))));
        logp_ = std::move(logp);
        for (int tries = 0; tries < 100000 && full_.size() < want; ++tries) {
            if (!new_a(target_bits)) return std::nullopt;
            const u64 polys = u64{1} << (s_ - 1);
            for (u64 i = 0; i < polys && full_.size() < want; ++i) {
                if (i > 0) next_b(static_cast<std::size_t>(__builtin_ctzll(i)));
                sieve_poly();
            }
        }
        if (full_.size() < want) return std::nullopt;
        return solve();
    }

private:
    static constexpr u64 kSmall = 30;
    static constexpr u64 kBlock = 32768;

    std::optional<Integer> build_factor_base(u32 size) {
        fb_ = {1, 2};  // index 0 stands for the sign -1, index 1 for 2
        sqrt_kn_ = {0, 1};
        PrimeSieve ps(3);
        while (fb_.size() < size) {
            u64 p = ps.next();
            u64 np = fmpz_fdiv_ui(n_.raw(), p);
            if (np == 0) return Integer(p);
            u64 r = fmpz_fdiv_ui(kn_.raw(), p);
            if (r == 0) continue;  // p divides k: left out
            if (powmod(r, (p - 1) / 2, p) != 1) continue;
            fb_.push_back(static_cast<u32>(p));
            sqrt_kn_.push_back(static_cast<u32>(sqrt_mod(r, p)));
        }
        return std::nullopt;
    }

    // A = product of s factor-base primes near sqrt(2kn) / M.
    bool new_a(double target_bits) {
        std::size_t lo = 1;
        while (lo < fb_.size() && fb_[lo] < kSmall * 3) ++lo;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // s primes of about target^(1/s) each, inside the factor base.
            std::size_t s = std::max<std::size_t>(2, static_cast<std::size_t>(std::lround(target_bits / 11.0)));
            while (s > 2 && std::pow(2.0, target_bits / s) < fb_[lo]) --s;
            const double q_bits = target_bits / s;
            std::size_t mid = lo;
            while (mid + 1 < fb_.size() && std::log2(static_cast<double>(fb_[mid])) < q_bits) ++mid;
            std::size_t span = std::max<std::size_t>(8, (fb_.size() - lo) / 4);
            std::size_t a_lo = mid > lo + span / 2 ? mid - span / 2 : lo;
            std::size_t a_hi = std::min(fb_.size() - 1, a_lo + span);
            if (a_hi <= a_lo + s) return false;
            std::vector<std::size_t> idx;
            Integer a(1);
            for (std::size_t j = 0; j + 1 < s; ++j) {
                std::size_t i;
                do {
                    i = a_lo + (rng_.next() >> 1) % (a_hi - a_lo);
                } while (std::find(idx.begin(), idx.end(), i) != idx.end());
                idx.push_back(i);
                a *= Integer(fb_[i]);
            }
            // The last prime brings A closest to the target.
            double rest = target_bits - std::log2(a.to_double());
            std::size_t best = 0;
            double best_err = 1e300;
            for (std::size_t i = lo; i < fb_.size(); ++i) {
                if (std::find(idx.begin(), idx.end(), i) != idx.end()) continue;
                double err = std::fabs(std::log2(static_cast<double>(fb_[i])) - rest);
                if (err < best_err) {
                    best_err = err;
                    best = i;
                }
            }
            if (best == 0) return false;
            idx.push_back(best);
            a *= Integer(fb_[best]);
            if (std::find(used_a_.begin(), used_a_.end(), a) != used_a_.end()) continue;
            used_a_.push_back(a);
            std::sort(idx.begin(), idx.end());
            a_idx_ = idx;
            a_ = a;
            s_ = s;
            init_poly();
            return true;
        }
        return false;
    }

    void init_poly() {
        // B_j = (A / q_j) * gamma_j with gamma_j = t_j (A / q_j)^-1 mod q_j, the smaller root.
        bl_.assign(s_, Integer(0));
        sign_.assign(s_, 1);
        b_ = Integer(0);
        for (std::size_t j = 0; j < s_; ++j) {
            u64 q = fb_[a_idx_[j]];
            Integer a_q = a_ / Integer(q);
            u64 g = mulmod(sqrt_kn_[a_idx_[j]], inv_mod(fmpz_fdiv_ui(a_q.raw(), q), q), q);
            if (g > q / 2) g = q - g;
            bl_[j] = a_q * Integer(g);
            b_ += bl_[j];
        }
        const std::size_t nfb = fb_.size();
        ainv2b_.assign(s_ * nfb, 0);
        sol1_.assign(nfb, 0);
        sol2_.assign(nfb, 0);
        in_a_.assign(nfb, false);
        for (std::size_t j : a_idx_) in_a_[j] = true;
        for (std::size_t i = 2; i < nfb; ++i) {
            u64 p = fb_[i];
            if (in_a_[i]) continue;
            u64 ainv = inv_mod(fmpz_fdiv_ui(a_.raw(), p), p);
            for (std::size_t j = 0; j < s_; ++j)
                ainv2b_[j * nfb + i] = static_cast<u32>(mulmod(2 * fmpz_fdiv_ui(bl_[j].raw(), p) % p, ainv, p));
            u64 bp = fmpz_fdiv_ui(b_.raw(), p);
            u64 t = sqrt_kn_[i];
            sol1_[i] = static_cast<u32>(mulmod((t + p - bp) % p, ainv, p));
            sol2_[i] = static_cast<u32>(mulmod((2 * p - t - bp) % p, ainv, p));
        }
        set_c();
    }

    // Flip the sign of B_v: B changes by -2 sign_v B_v, each root by sign_v * 2 B_v / A.
    void next_b(std::size_t v) {
        const std::size_t nfb = fb_.size();
        const int old = sign_[v];
        if (old > 0) {
            b_ -= bl_[v];
            b_ -= bl_[v];
        } else {
            b_ += bl_[v];
            b_ += bl_[v];
        }
        sign_[v] = -old;
        for (std::size_t i = 2; i < nfb; ++i) {
            if (in_a_[i]) continue;
            u32 p = fb_[i], d = ainv2b_[v * nfb + i];
            if (old > 0) {
                sol1_[i] = sol1_[i] + d >= p ? sol1_[i] + d - p : sol1_[i] + d;
                sol2_[i] = sol2_[i] + d >= p ? sol2_[i] + d - p : sol2_[i] + d;
            } else {
                sol1_[i] = sol1_[i] >= d ? sol1_[i] - d : sol1_[i] + p - d;
                sol2_[i] = sol2_[i] >= d ? sol2_[i] - d : sol2_[i] + p - d;
            }
        }
        set_c();
    }

    void set_c() { c_ = (b_ * b_ - kn_) / a_; }

    // Sieve [-M, M) block by block (each block stays in the first-level cache).
    // Every cell starts at 128 - threshold, so a candidate has its top bit set.
    void sieve_poly() {
        const u64 width = 2 * m_;
        const std::size_t nfb = fb_.size();
        pos1_.resize(nfb);
        pos2_.resize(nfb);
        for (std::size_t i = 2; i < nfb; ++i) {
            u32 p = fb_[i];
            u32 off = static_cast<u32>(m_ % p);
            u32 r1 = sol1_[i] + off, r2 = sol2_[i] + off;
            pos1_[i] = r1 >= p ? r1 - p : r1;
            pos2_[i] = r2 >= p ? r2 - p : r2;
        }
        const std::uint8_t init = static_cast<std::uint8_t>(128 - std::clamp(threshold_, 1, 127));
        std::uint8_t* s = sieve_.data();
        for (u64 lo = 0; lo < width; lo += kBlock) {
            const u64 hi = std::min(width, lo + kBlock);
            std::memset(s + lo, init, hi - lo);
            for (std::size_t i = 2; i < nfb; ++i) {
                u32 p = fb_[i];
                if (p < kSmall || in_a_[i]) continue;
                const std::uint8_t lp = logp_[i];
                u64 j = pos1_[i];
                for (; j < hi; j += p) s[j] += lp;
                pos1_[i] = static_cast<u32>(j);
                j = pos2_[i];
                for (; j < hi; j += p) s[j] += lp;
                pos2_[i] = static_cast<u32>(j);
            }
            for (u64 j = lo; j < hi; j += 8) {
                u64 w;
                std::memcpy(&w, s + j, 8);
                if ((w & 0x8080808080808080ULL) == 0) continue;
                for (u64 t = j; t < j + 8 && t < hi; ++t)
                    if (s[t] & 0x80) check(static_cast<std::int64_t>(t) - static_cast<std::int64_t>(m_));
            }
        }
        zelk_core::interrupt::poll();
    }

    // Factor g(x) = A x^2 + 2 B x + C over the factor base.
    void check(std::int64_t x) {
        Integer xi(x);
        Integer g = (a_ * xi + b_ + b_) * xi + c_;
        if (g.is_zero()) return;
        Relation rel;
        if (g.is_negative()) {
            rel.factors.push_back(0);
            g = -g;
        }
        for (std::size_t j : a_idx_) rel.factors.push_back(static_cast<u32>(j));
        while (g.is_even()) {
            fmpz_fdiv_q_2exp(g.raw(), g.raw(), 1);
            rel.factors.push_back(1);
        }
        const u64 xm = static_cast<u64>(x + static_cast<std::int64_t>(m_));
        for (std::size_t i = 2; i < fb_.size(); ++i) {
            u32 p = fb_[i];
            bool divides;
            if (p < kSmall || in_a_[i]) {
                divides = fmpz_divisible_si(g.raw(), p);
            } else {
                u32 r = static_cast<u32>(xm) % p, off = static_cast<u32>(m_) % p;
                u32 r1 = sol1_[i] + off, r2 = sol2_[i] + off;
                if (r1 >= p) r1 -= p;
                if (r2 >= p) r2 -= p;
                divides = r == r1 || r == r2;
            }
            if (!divides) continue;
            while (fmpz_divisible_si(g.raw(), p)) {
                fmpz_divexact_ui(g.raw(), g.raw(), p);
                rel.factors.push_back(static_cast<u32>(i));
            }
        }
        rel.us.push_back(((a_ * xi + b_).mod_floor(n_)));
        if (g.is_one()) {
            full_.push_back(std::move(rel));
            return;
        }
        auto big = g.to_u64();
        if (!big || *big >= large_bound_) return;
        auto it = partial_.find(*big);
        if (it == partial_.end()) {
            partial_.emplace(*big, std::move(rel));
            return;
        }
        // Two relations with the same large prime L multiply to one with L^2.
        const Relation& other = it->second;
        Relation combined;
        combined.us = rel.us;
        combined.us.insert(combined.us.end(), other.us.begin(), other.us.end());
        combined.factors = rel.factors;
        combined.factors.insert(combined.factors.end(), other.factors.begin(), other.factors.end());
        combined.extra = Integer(*big);
        if (Integer::gcd(combined.extra, n_).is_one()) full_.push_back(std::move(combined));
    }

    // Gaussian elimination over GF(2); each dependency gives x^2 = y^2 (mod n).
    std::optional<Integer> solve() {
        const std::size_t rows = full_.size(), cols = fb_.size();
        const std::size_t cw = (cols + 63) / 64, rw = (rows + 63) / 64;
        std::vector<u64> mat(rows * cw, 0), hist(rows * rw, 0);
        for (std::size_t r = 0; r < rows; ++r) {
            for (u32 f : full_[r].factors) mat[r * cw + f / 64] ^= u64{1} << (f % 64);
            hist[r * rw + r / 64] |= u64{1} << (r % 64);
        }
        std::vector<bool> used(rows, false);
        for (std::size_t c = 0; c < cols; ++c) {
            std::size_t piv = rows;
            for (std::size_t r = 0; r < rows; ++r)
                if (!used[r] && ((mat[r * cw + c / 64] >> (c % 64)) & 1)) {
                    piv = r;
                    break;
                }
            if (piv == rows) continue;
            used[piv] = true;
            // Pivot rows keep their pivot bit and never become zero: only the
            // rows not yet used need clearing.
            for (std::size_t r = 0; r < rows; ++r) {
                if (used[r] || !((mat[r * cw + c / 64] >> (c % 64)) & 1)) continue;
                for (std::size_t w = 0; w < cw; ++w) mat[r * cw + w] ^= mat[piv * cw + w];
                for (std::size_t w = 0; w < rw; ++w) hist[r * rw + w] ^= hist[piv * rw + w];
            }
            zelk_core::interrupt::poll();
        }
        for (std::size_t r = 0; r < rows; ++r) {
            bool zero = true;
            for (std::size_t w = 0; w < cw && zero; ++w) zero = mat[r * cw + w] == 0;
            if (!zero) continue;
            if (auto d = try_dependency(&hist[r * rw])) return d;
        }
        return std::nullopt;
    }

    std::optional<Integer> try_dependency(const u64* which) {
        std::vector<u64> exps(fb_.size(), 0);
        Integer x(1), y(1);
        for (std::size_t r = 0; r < full_.size(); ++r) {
            if (!((which[r / 64] >> (r % 64)) & 1)) continue;
            const Relation& rel = full_[r];
            for (const Integer& u : rel.us) x = (x * u).mod_floor(n_);
            for (u32 f : rel.factors) ++exps[f];
            y = (y * rel.extra).mod_floor(n_);
        }
        for (std::size_t i = 1; i < fb_.size(); ++i) {
            if (exps[i] % 2 != 0) return std::nullopt;  // not a dependency after all
            if (exps[i] > 0) y = (y * Integer(fb_[i]).mod_pow(Integer(exps[i] / 2), n_)).mod_floor(n_);
        }
        Integer g = Integer::gcd(x - y, n_);
        if (g > Integer(1) && g < n_) return g;
        g = Integer::gcd(x + y, n_);
        if (g > Integer(1) && g < n_) return g;
        return std::nullopt;
    }

    Integer n_, kn_;
    u32 k_;
    Rng& rng_;
    u64 m_ = 0, pmax_ = 0, large_bound_ = 0;
    int threshold_ = 0;
    std::vector<u32> fb_, sqrt_kn_;
    std::vector<std::uint8_t> logp_, sieve_;
    std::vector<Integer> used_a_;
    std::vector<std::size_t> a_idx_;
    std::size_t s_ = 0;
    Integer a_, b_, c_;
    std::vector<Integer> bl_;
    std::vector<int> sign_;
    std::vector<u32> ainv2b_, sol1_, sol2_, pos1_, pos2_;
    std::vector<bool> in_a_;
    std::vector<Relation> full_;
    std::unordered_map<u64, Relation> partial_;
};

}  // namespace

std::optional<Integer> quadratic_sieve(const Integer& n, Rng& rng) {
    const u32 k = choose_multiplier(n);
    Integer g = Integer::gcd(Integer(k), n);
    if (g > Integer(1) && g < n) return g;
    return Sieve(n, k, rng).run();
}

}  // namespace zelk_domain::number_theory::factor
