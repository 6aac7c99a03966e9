#include "domain/number_theory/factor.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/montgomery.hpp"
#include "domain/number_theory/primes.hpp"
#include "domain/number_theory/qsieve.hpp"

namespace zelk_domain::number_theory::factor {
namespace {

using detail::with_context;
using u64 = std::uint64_t;

// Every draw is the generator's next output shifted to 63 bits.
u64 draw(Rng& rng) { return rng.next() >> 1; }

bool proper(const Integer& g, const Integer& n) { return g > Integer(1) && g < n; }

// Largest power of q not exceeding b (q <= b).
u64 prime_power(u64 q, u64 b) {
    u64 qe = q;
    while (qe <= b / q) qe *= q;
    return qe;
}

// ---- Brent's rho ----------------------------------------------------------

// Above one word, numbers up to this size go to the quadratic sieve once rho
// has failed; its time depends only on the size of the number
// (bench/numbers/ntheory.py, rows "factorint N-digit semiprimes").
constexpr u64 kSieveMaxBits = 330;

// Phases up to r = 2^18 on word-size moduli (rho beats the sieve there);
// wider moduli stop earlier and leave larger factors to the sieve or ECM,
// which find them far sooner. Up to 90 bits the sieve costs about 2^12 rho
// steps, so rho only probes for factors below about 10^4 there (a probe to
// 2^8 is a small share of a 66-bit balanced semiprime). Defended by
// bench/numbers/ntheory.py, rows "factorint N-digit semiprimes" at 14-20
// digits. Up to the sieve's limit the first curves (B1 = 300) follow, and
// one of them costs about 2^12 rho steps: a probe to 2^9 finds the factors
// below about 10^6 for less (a probe to 2^11 was a fifteenth of the time of
// two 16-digit primes: bench/numbers/ntheory.py --products).
int rho_max_log_r(const Integer& n) {
    if (n.bits() <= 64) return 18;
    if (n.bits() <= 90) return 6;
    return n.bits() <= kSieveMaxBits ? 9 : 15;
}

template <class A>
std::optional<Integer> rho_attempt(const A& a, const Integer& n, Rng& rng, int max_log_r) {
    using E = typename A::E;
    const E c = a.from_u64(draw(rng) % 1000003 + 1);
    E y = a.from_u64(draw(rng) % 1000033);
    auto f = [&](const E& v) { return a.add(a.sqr(v), c); };
    const Integer one(1);
    Integer g = one;
    E x = y, ys = y, q = a.one();
    for (u64 r = 1; g == one; r *= 2) {
        x = y;
        for (u64 i = 0; i < r; ++i) y = f(y);
        for (u64 k = 0; k < r && g == one; k += 128) {
            ys = y;
            q = a.one();
            u64 m = std::min<u64>(std::max<u64>(r - k, 1), 128);
            for (u64 i = 0; i < m; ++i) {
                y = f(y);
                q = a.mul(q, a.sub(x, y));
            }
            g = a.gcd_n(q);
            zelk_core::interrupt::poll();
        }
        if (g == one && r == (u64{1} << max_log_r)) return std::nullopt;
    }
    if (g == n) {
        do {
            ys = f(ys);
            g = a.gcd_n(a.sub(x, ys));
        } while (g == one);
    }
    if (g == n) return std::nullopt;
    return g;
}

// W walks on one word, stepped in the same loop: a step's squaring,
// reduction and addition form a chain whose latency, not the multiplier,
// sets the pace, so a second walk's chain runs in the first one's shadow,
// and the first walk to collide wins (two walks beat one at 60 bits). Below
// 2^62 the residues stay lazy in [0, 2n) (Slack 2): a step drops the
// product's correction and all but one of the sum's. Below 2^60 they stay in
// [0, 3n) (Slack 3), whose products, under 9n^2 < n 2^64, still land in
// (0, 2n): a step drops the sum's last correction too (18-digit semiprimes,
// bench/numbers/ntheory.py). Every slack walks the same residues modulo n.
template <int Slack, int W>
std::optional<Integer> rho_walks_attempt(const detail::Mont64& a, Rng& rng, int max_log_r) {
    using E = u64;
    // Products per gcd: larger batches gained nothing (bench/numbers/ntheory.py,
    // semiprime rows of 14-18 digits).
    constexpr u64 kBatch = 128;
    E c[W], y[W], x[W], ys[W], q[W];
    u64 g[W];
    for (int w = 0; w < W; ++w) {
        c[w] = a.from_u64(draw(rng) % 1000003 + 1);
        y[w] = a.from_u64(draw(rng) % 1000033);
        g[w] = 1;
    }
    const u64 n = a.modulus();
    constexpr bool Lazy = Slack > 1;
    auto f = [&](E v, int w) {
        if constexpr (Slack == 3) {
            return a.mul_lazy(v, v) + c[w];  // (0, 3n)
        } else if constexpr (Lazy) {
            const u64 t = a.mul_lazy(v, v) + c[w];  // (0, 3n)
            return t >= 2 * n ? t - n : t;
        } else {
            return a.add_masked(a.mul_masked(v, v), c[w]);
        }
    };
    // A representative of u - v: in [0, Slack n).
    auto diff = [&](E u, E v) {
        if constexpr (Lazy)
            return u - v + (Slack * n & -u64{u < v});
        else
            return a.sub_masked(u, v);
    };
    auto times = [&](E u, E v) {
        if constexpr (Lazy)
            return a.mul_lazy(u, v);
        else
            return a.mul_masked(u, v);
    };
    bool hit = false;
    for (u64 r = 1; !hit; r *= 2) {
        for (int w = 0; w < W; ++w) x[w] = y[w];
        for (u64 i = 0; i < r; ++i)
#pragma GCC unroll 4
            for (int w = 0; w < W; ++w) y[w] = f(y[w], w);
        for (u64 k = 0; k < r && !hit; k += kBatch) {
            for (int w = 0; w < W; ++w) {
                ys[w] = y[w];
                q[w] = a.one();
            }
            const u64 m = std::min<u64>(r - k, kBatch);
            for (u64 i = 0; i < m; ++i)
#pragma GCC unroll 4
                for (int w = 0; w < W; ++w) {
                    y[w] = f(y[w], w);
                    q[w] = times(q[w], diff(x[w], y[w]));
                }
            // One gcd for all walks; they are told apart only on a hit.
            E all = q[0];
            for (int w = 1; w < W; ++w) all = times(all, q[w]);
            if (std::gcd(all, n) != 1) {
                hit = true;
                for (int w = 0; w < W; ++w) g[w] = std::gcd(q[w], n);
            }
            zelk_core::interrupt::poll();
        }
        if (!hit && r == (u64{1} << max_log_r)) return std::nullopt;
    }
    for (int w = 0; w < W; ++w) {
        if (g[w] == n) {  // the batch overshot: step again from its start, one gcd a step
            do {
                ys[w] = f(ys[w], w);
                g[w] = std::gcd(diff(x[w], ys[w]), n);
            } while (g[w] == 1);
        }
        if (g[w] != 1 && g[w] != n) return Integer(g[w]);
    }
    return std::nullopt;
}

// Walks per attempt on one word: three measured no faster than two at 60
// bits, four slower (bench/numbers/ntheory.py, semiprime rows of 14-18
// digits).
constexpr int kWalks = 2;

// One attempt of the route for n's width.
std::optional<Integer> rho(const Integer& n, Rng& rng, int max_log_r) {
    if (n.bits() <= 60) return rho_walks_attempt<3, kWalks>(detail::Mont64(*n.to_u64()), rng, max_log_r);
    if (n.bits() <= 62) return rho_walks_attempt<2, kWalks>(detail::Mont64(*n.to_u64()), rng, max_log_r);
    if (n.bits() <= 64) return rho_walks_attempt<1, kWalks>(detail::Mont64(*n.to_u64()), rng, max_log_r);
    return with_context(n, [&](const auto& a) { return rho_attempt(a, n, rng, max_log_r); });
}

// ---- p - 1 ----------------------------------------------------------------

template <class A>
std::optional<Integer> pm1_impl(const A& a, const Integer& n, u64 b, Rng& rng) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const u64 base = draw(rng) % 1000000 + 2;
        Integer g = gcd_int(Integer(base), n);
        if (proper(g, n)) return g;
        if (g == n) continue;
        auto x = a.from_u64(base);
        PrimeSieve primes(2);
        u64 count = 0;
        for (u64 q = primes.next(); q != 0 && q <= b; q = primes.next()) {
            x = a.pow(x, prime_power(q, b));
            if (++count % 32 == 0) {
                g = a.gcd_n(a.sub(x, a.one()));
                if (proper(g, n)) return g;
                if (g == n) break;
            }
            zelk_core::interrupt::poll();
        }
        g = a.gcd_n(a.sub(x, a.one()));
        if (proper(g, n)) return g;
        if (g.is_one()) return std::nullopt;
    }
    return std::nullopt;
}

// ---- p + 1 ----------------------------------------------------------------

// V_k(v, 1) by the ladder on (V_j, V_{j+1}).
template <class A>
typename A::E lucas_v(const A& a, const typename A::E& v, u64 k, const typename A::E& two) {
    auto lo = two, hi = v;
    for (int bit = 63 - __builtin_clzll(k); bit >= 0; --bit) {
        if ((k >> bit) & 1) {
            lo = a.sub(a.mul(lo, hi), v);
            hi = a.sub(a.sqr(hi), two);
        } else {
            hi = a.sub(a.mul(lo, hi), v);
            lo = a.sub(a.sqr(lo), two);
        }
    }
    return lo;
}

template <class A>
std::optional<Integer> pp1_impl(const A& a, const Integer& n, u64 b, Rng& rng) {
    const auto two = a.from_u64(2);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const u64 start = draw(rng) % 1000000 + 3;
        Integer d = Integer(start) * Integer(start) - 4;
        Integer g = gcd_int(d, n);
        if (proper(g, n)) return g;
        if (g == n) continue;
        if (jacobi(d, n) != -1) continue;
        auto v = a.from_u64(start);
        PrimeSieve primes(2);
        u64 count = 0;
        bool collapsed = false;
        for (u64 q = primes.next(); q != 0 && q <= b; q = primes.next()) {
            v = lucas_v(a, v, prime_power(q, b), two);
            if (++count % 32 == 0) {
                g = a.gcd_n(a.sub(v, two));
                if (proper(g, n)) return g;
                if (g == n) {
                    collapsed = true;
                    break;
                }
            }
            zelk_core::interrupt::poll();
        }
        if (collapsed) continue;
        g = a.gcd_n(a.sub(v, two));
        if (proper(g, n)) return g;
        if (g.is_one()) return std::nullopt;
    }
    return std::nullopt;
}

// ---- ECM ------------------------------------------------------------------

template <class A>
struct Pt {
    typename A::E x, z;
};

template <class A>
Pt<A> dbl(const A& a, const Pt<A>& p, const typename A::E& a24) {
    auto s = a.sqr(a.add(p.x, p.z));
    auto d = a.sqr(a.sub(p.x, p.z));
    auto t = a.sub(s, d);
    return {a.mul(s, d), a.mul(t, a.add(d, a.mul(a24, t)))};
}

template <class A>
Pt<A> add(const A& a, const Pt<A>& p, const Pt<A>& q, const Pt<A>& diff) {
    auto u = a.mul(a.sub(p.x, p.z), a.add(q.x, q.z));
    auto w = a.mul(a.add(p.x, p.z), a.sub(q.x, q.z));
    return {a.mul(diff.z, a.sqr(a.add(u, w))), a.mul(diff.x, a.sqr(a.sub(u, w)))};
}

// [k] P by the Montgomery ladder, k >= 1.
template <class A>
Pt<A> ladder(const A& a, const Pt<A>& p, u64 k, const typename A::E& a24) {
    if (k == 1) return p;
    Pt<A> r0 = p, r1 = dbl(a, p, a24);
    for (int bit = 62 - __builtin_clzll(k); bit >= 0; --bit) {
        Pt<A> t = add(a, r0, r1, p);
        if ((k >> bit) & 1) {
            r0 = t;
            r1 = dbl(a, r1, a24);
        } else {
            r1 = t;
            r0 = dbl(a, r0, a24);
        }
    }
    return r0;
}

// Each point's x/z, the z's inverted together (one inversion for the lot);
// when some z shares a factor with n, that gcd instead.
template <class A>
std::variant<std::vector<typename A::E>, Integer> affine_x(const A& a, const std::vector<Pt<A>>& pts,
                                                            const Integer& n) {
    using E = typename A::E;
    std::vector<E> prefix(pts.size());
    E run = a.one();
    for (std::size_t i = 0; i < pts.size(); ++i) {
        prefix[i] = run;
        run = a.mul(run, pts[i].z);
    }
    const Integer all = a.value(run);
    auto inv = mod_inv(all, n);
    if (!inv) return gcd_int(all, n);
    E back = a.from(*inv);  // inverse of the product of z's still to visit
    std::vector<E> xs(pts.size());
    for (std::size_t i = pts.size(); i-- > 0;) {
        xs[i] = a.mul(pts[i].x, a.mul(back, prefix[i]));
        back = a.mul(back, pts[i].z);
    }
    return xs;
}

// Second stage: a prime q in (b1, b2] with [q] P = O modulo a factor p shows as
// [kD] P = +-[j] P (q = kD +- j), so x_kD - x_j vanishes modulo p. With the
// points made affine (a block of giant steps per inversion) a prime costs one
// product, not three.
template <class A>
Integer ecm_stage2(const A& a, const Pt<A>& p, const typename A::E& a24, u64 b1, u64 b2,
                   const Integer& n) {
    using E = typename A::E;
    // A short second stage (small moduli) cannot repay 2310's baby steps.
    const u64 kD = b2 <= 100000 ? 210 : 2310;
    std::vector<Pt<A>> baby;
    std::vector<u64> baby_j;
    const Pt<A> p2 = dbl(a, p, a24);
    Pt<A> prev = p, cur = add(a, p2, p, p);  // [1]P, [3]P
    baby.push_back(p);
    baby_j.push_back(1);
    for (u64 j = 3; j < kD / 2; j += 2) {
        if (std::gcd(j, kD) == 1) {
            baby.push_back(cur);
            baby_j.push_back(j);
        }
        Pt<A> next = add(a, cur, p2, prev);
        prev = cur;
        cur = next;
    }
    std::vector<E> bx(kD / 2);
    std::vector<bool> have(kD / 2, false);
    {
        auto xs = affine_x(a, baby, n);
        if (auto* g = std::get_if<Integer>(&xs)) return *g;
        const auto& v = std::get<std::vector<E>>(xs);
        for (std::size_t i = 0; i < baby_j.size(); ++i) {
            bx[baby_j[i]] = v[i];
            have[baby_j[i]] = true;
        }
    }
    u64 k = (b1 + kD / 2) / kD;
    if (k == 0) k = 1;
    const Pt<A> g = ladder(a, p, kD, a24);
    Pt<A> gk = ladder(a, p, k * kD, a24);
    Pt<A> gk1 = ladder(a, p, (k + 1) * kD, a24);
    // Giant steps [first kD] P, ... in blocks; gk is the next one to make.
    constexpr u64 kBlock = 128;
    std::vector<Pt<A>> giants;
    std::vector<E> gx;
    u64 first = k;
    // The last giant step any prime up to b2 reads: a block never runs past it
    // (at B1 = 300 one block of 128 would make 57 steps too many).
    const u64 last = (b2 + kD / 2) / kD;
    auto acc = a.one();
    PrimeSieve primes(b1 + 1);
    u64 count = 0;
    for (u64 q = primes.next(); q != 0 && q <= b2; q = primes.next()) {
        const u64 want = (q + kD / 2) / kD;
        if (want < first) continue;  // below the first giant step: no j < kD / 2 reaches q
        while (want >= first + gx.size()) {
            first += gx.size();
            giants.clear();
            const u64 block = std::min(kBlock, last + 1 - first);
            for (u64 i = 0; i < block; ++i) {
                giants.push_back(gk);
                Pt<A> gk2 = add(a, gk1, g, gk);
                gk = gk1;
                gk1 = gk2;
            }
            auto xs = affine_x(a, giants, n);
            if (auto* d = std::get_if<Integer>(&xs)) return *d;
            gx = std::move(std::get<std::vector<E>>(xs));
            zelk_core::interrupt::poll();
        }
        const u64 j = q > want * kD ? q - want * kD : want * kD - q;
        if (j >= kD / 2 || !have[j]) continue;  // q divides D: impossible above b1 >= 11
        acc = a.mul(acc, a.sub(gx[want - first], bx[j]));
        if (++count % 4096 == 0) {
            Integer gg = a.gcd_n(acc);
            if (!gg.is_one()) return gg;
        }
        zelk_core::interrupt::poll();
    }
    return a.gcd_n(acc);
}

// One curve, sigma = s, to the first bound b and the second b2; a proper
// divisor or nothing.
template <class A>
std::optional<Integer> ecm_curve(const A& a, const Integer& n, u64 b, u64 b2, u64 s) {
    const Integer sigma(s);
    Integer u = floor_mod(sigma * sigma - 5, n);
    Integer v = floor_mod(Integer(4) * sigma, n);
    Integer u3 = floor_mod(u * u * u, n);
    Integer g = gcd_int(floor_mod(Integer(4) * u3 * v, n), n);
    if (g == n) return std::nullopt;
    if (proper(g, n)) return g;
    auto inv = mod_inv(floor_mod(Integer(16) * u3 * v, n), n);
    if (!inv) return std::nullopt;
    Integer vmu = v - u;
    Integer a24i = floor_mod(floor_mod(vmu * vmu * vmu, n) * (Integer(3) * u + v) * *inv, n);
    const auto a24 = a.from(a24i);
    Pt<A> p{a.from(u3), a.from(floor_mod(v * v * v, n))};
    PrimeSieve primes(2);
    u64 count = 0;
    for (u64 q = primes.next(); q != 0 && q <= b; q = primes.next()) {
        p = ladder(a, p, prime_power(q, b), a24);
        if (++count % 64 == 0) {
            g = a.gcd_n(p.z);
            if (proper(g, n)) return g;
            if (g == n) return std::nullopt;
        }
        zelk_core::interrupt::poll();
    }
    g = a.gcd_n(p.z);
    if (proper(g, n)) return g;
    if (g == n) return std::nullopt;
    g = ecm_stage2(a, p, a24, b, b2, n);
    if (proper(g, n)) return g;
    return std::nullopt;
}

// The second stage reaches fifty times the first bound.
u64 ecm_second_bound(u64 b) { return b > UINT64_MAX / 50 ? UINT64_MAX : 50 * b; }

template <class A>
std::optional<Integer> ecm_impl(const A& a, const Integer& n, u64 b, std::uint32_t curves,
                                Rng& rng) {
    for (std::uint32_t c = 0; c < curves; ++c)
        if (auto g = ecm_curve(a, n, b, ecm_second_bound(b), draw(rng) % 1000000 + 6)) return g;
    return std::nullopt;
}

// The curves side by side on the pool: their sigmas drawn in order first, the
// divisor that of the first curve by index that finds one, so neither it nor
// the generator depends on the thread count. A curve past one that found a
// divisor is skipped.
std::optional<Integer> ecm_on_pool(const Integer& n, u64 b, std::uint32_t curves, Rng& rng) {
    std::vector<u64> sigma(curves);
    for (u64& s : sigma) s = draw(rng) % 1000000 + 6;
    std::vector<std::optional<Integer>> found(curves);
    std::atomic<std::size_t> first{curves};
    with_context(n, [&](const auto& a) {
        zelk_core::parallel::for_index(curves, [&](std::size_t c) {
            if (c > first.load(std::memory_order_relaxed)) return;
            found[c] = ecm_curve(a, n, b, ecm_second_bound(b), sigma[c]);
            zelk_core::interrupt::poll_now();
            if (!found[c]) return;
            std::size_t f = first.load(std::memory_order_relaxed);
            while (c < f && !first.compare_exchange_weak(f, c, std::memory_order_relaxed)) {
            }
        });
        return 0;
    });
    const std::size_t c = first.load();
    return c < curves ? found[c] : std::nullopt;
}

// ---- the cascade ------------------------------------------------------------

// n = r^k for some k >= 2 with r > 1: a proper divisor; nothing otherwise.
// (Only a shortcut: the cascade would split powers too, more slowly.)
std::optional<Integer> perfect_power_root(const Integer& n) {
    const u64 bits = n.bits();
    Integer r, back;
    // Every prime factor exceeds 997 here, so k <= bits / 10.
    for (u64 k = 2; k <= std::max<u64>(2, bits / 9); ++k) {
        zelk_core::interrupt::poll_now();  // tens of thousands of roots at 100000 digits
        fmpz_root(r.raw(), n.raw(), static_cast<slong>(k));
        fmpz_pow_ui(back.raw(), r.raw(), static_cast<ulong>(k));
        if (back == n) return r;
    }
    return std::nullopt;
}

Integer split(const Integer& f, Rng& rng, u64 max_bound) {
    if (auto r = perfect_power_root(f)) return *r;
    // At 63 and 64 bits, where rho's residues can no longer stay lazy, a few
    // short curves (B1 = 400, 40 curves) before rho win on balanced
    // semiprimes; at 62 bits and at 66, where the sieve follows rho, they
    // lose (bench/numbers/ntheory.py 19,20: factorint of 19- and 20-digit
    // semiprimes). Curves that all miss leave the number to rho.
    if (f.bits() >= 63 && f.bits() <= 64)
        if (auto d = ecm(f, 400, 40, rng)) return *d;
    const int max_log_r = rho_max_log_r(f);
    // Where the sieve follows, a second probe as long as the first costs a
    // tenth of the sieve's time at 30 digits and almost never finds what the
    // first missed (a batch collapsing to f is the only case it mends).
    const int attempts = f.bits() > 64 && f.bits() <= kSieveMaxBits ? 1 : 2;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (auto d = rho(f, rng, max_log_r)) return *d;
    }
    if (f.bits() > 64 && f.bits() <= kSieveMaxBits) {
        // Curves first, at growing bounds, while their expected cost stays
        // within a quarter of the sieve's: the sieve's time depends only on
        // the size of f, a curve's finds any factor of the size its bound
        // suits, so numbers with several medium factors split long before
        // the sieve would (the bench/numbers/ntheory rows of products of 3-6 primes),
        // and a balanced semiprime pays at most a quarter more. They run on
        // the pool like the sieve; which curve's divisor is taken does not
        // depend on the thread count.
        struct Level {
            u64 bound;
            std::uint32_t curves;
        };
        // The usual curve counts for factors of 10, 15, 20, 25 and 30 digits.
        static constexpr Level kLevels[] = {{300, 8}, {2000, 25}, {11000, 90}, {50000, 300}, {250000, 700}};
        const auto bits = static_cast<double>(f.bits());
        // Both in one unit, fitted to this implementation's curves and sieve.
        const double sieve_cost = std::exp2(14.4 + 0.1 * (bits - 131.0));
        // From five words a curve's products cost as the square of the
        // words (80-digit semiprimes: the curves took 37% of the sieve's
        // time, not a quarter).
        const double words = std::ceil(bits / 64.0);
        const double per_bound = (0.4 + bits / 320.0) * std::max(1.0, words * words / 16.0);
        double budget = sieve_cost / 4;
        for (const Level& level : kLevels) {
            const double per_curve = static_cast<double>(level.bound) * per_bound;
            const double affordable = std::min(static_cast<double>(level.curves), budget / per_curve);
            // A level cut to a few curves rarely finds its factor size and
            // costs a balanced semiprime of about 40 digits a tenth of its
            // time (bench/numbers/ntheory.py --products, 2 primes of 20 digits).
            if (affordable < std::max(1.0, level.curves / 8.0)) break;
            const auto curves = static_cast<std::uint32_t>(affordable);
            if (auto d = ecm_on_pool(f, level.bound, curves, rng)) return *d;
            budget -= curves * per_curve;
        }
        if (auto d = quadratic_sieve(f, rng)) return *d;
    }
    for (u64 b = 2000;; b = b > UINT64_MAX / 4 ? UINT64_MAX : 4 * b) {
        if (b > max_bound)
            throw zelk_core::UserError("factorisation gave up: no factor of the composite " +
                                       f.to_string() + " was found within the search limits");
        if (auto d = pollard_pm1(f, b, rng)) return *d;
        if (auto d = williams_pp1(f, b, rng)) return *d;
        auto curves = static_cast<std::uint32_t>(std::clamp<u64>(b / 550, 10, 300));
        if (auto d = ecm(f, b, curves, rng)) return *d;
    }
}

}  // namespace

Integer gcd_int(const Integer& a, const Integer& b) { return Integer::gcd(a, b); }

std::optional<Integer> pollard_rho(const Integer& n, Rng& rng) {
    return rho(n, rng, 18);
}

std::optional<Integer> pollard_pm1(const Integer& n, std::uint64_t b, Rng& rng) {
    return with_context(n, [&](const auto& a) { return pm1_impl(a, n, b, rng); });
}

std::optional<Integer> williams_pp1(const Integer& n, std::uint64_t b, Rng& rng) {
    return with_context(n, [&](const auto& a) { return pp1_impl(a, n, b, rng); });
}

std::optional<Integer> ecm(const Integer& n, std::uint64_t b, std::uint32_t curves, Rng& rng) {
    return with_context(n, [&](const auto& a) { return ecm_impl(a, n, b, curves, rng); });
}

Point ecm_double(const Point& p, const Integer& a24, const Integer& n) {
    Integer s = floor_mod((p.first + p.second) * (p.first + p.second), n);
    Integer d = floor_mod((p.first - p.second) * (p.first - p.second), n);
    Integer t = floor_mod(s - d, n);
    return {floor_mod(s * d, n), floor_mod(t * (d + a24 * t), n)};
}

Point ecm_add(const Point& p, const Point& q, const Point& diff, const Integer& n) {
    Integer u = floor_mod((p.first - p.second) * (q.first + q.second), n);
    Integer w = floor_mod((p.first + p.second) * (q.first - q.second), n);
    return {floor_mod(diff.second * (u + w) * (u + w), n),
            floor_mod(diff.first * (u - w) * (u - w), n)};
}

Factorization factor_integer(const Integer& n) {
    Rng rng = Rng::from_thread_seed();
    return factor_integer_with_rng(n, rng);
}

Factorization factor_integer_with_rng(const Integer& n, Rng& rng, std::uint64_t max_stage_bound) {
    Factorization result;
    Integer m = n.abs();
    if (m <= Integer(1)) return result;
    static const std::vector<u64> small = primes_up_to(1000);
    for (u64 p : small) {
        if (m.is_one()) break;
        std::uint32_t count = 0;
        while (fmpz_fdiv_ui(m.raw(), p) == 0) {
            fmpz_divexact_ui(m.raw(), m.raw(), p);
            ++count;
        }
        if (count > 0) result.emplace_back(Integer(p), count);
    }
    std::vector<Integer> stack;
    if (!m.is_one()) stack.push_back(std::move(m));
    while (!stack.empty()) {
        zelk_core::interrupt::poll();
        Integer f = stack.back();
        if (f.is_one()) {
            stack.pop_back();
            continue;
        }
        if (primes::is_prime_bpsw(f)) {
            stack.pop_back();
            auto it = std::find_if(result.begin(), result.end(),
                                   [&](const auto& pe) { return pe.first == f; });
            if (it != result.end()) {
                ++it->second;
            } else {
                result.emplace_back(std::move(f), 1);
            }
            continue;
        }
        Integer d = f.is_even() ? Integer(2) : split(f, rng, max_stage_bound);
        ZELK_ASSERT(d > Integer(1) && d < f && f.divisible_by(d), "factor splits its cofactor");
        Integer rest = f / d;
        stack.back() = std::move(d);
        stack.push_back(std::move(rest));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return result;
}

}  // namespace zelk_domain::number_theory::factor
