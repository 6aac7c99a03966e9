#include "domain/number_theory/qsieve.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <functional>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/montgomery.hpp"
#include "domain/number_theory/sieve.hpp"

namespace zelk_domain::number_theory::factor {
namespace {

using detail::Mont64;
using integer::Integer;
using qs::PartialGraph;
using qs::Relation;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using u128 = unsigned __int128;
using i128 = __int128;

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

// Legendre symbol test: a (mod p, odd prime p, a != 0) is a square.
bool is_square_mod(const Mont64& ctx, u64 a) {
    return ctx.eq(ctx.pow(ctx.from_u64(a), (ctx.modulus() - 1) / 2), ctx.one());
}

// Square root of a quadratic residue a modulo an odd prime p (Tonelli-Shanks).
u64 sqrt_mod(u64 a, u64 p) {
    a %= p;
    if (a == 0) return 0;
    const Mont64 ctx(p);
    const auto am = ctx.from_u64(a);
    if (p % 4 == 3) return ctx.to_u64(ctx.pow(am, (p + 1) / 4));
    u64 q = p - 1, s = 0;
    while ((q & 1) == 0) {
        q >>= 1;
        ++s;
    }
    u64 z = 2;
    while (is_square_mod(ctx, z)) ++z;
    u64 m = s;
    auto c = ctx.pow(ctx.from_u64(z), q), t = ctx.pow(am, q), r = ctx.pow(am, (q + 1) / 2);
    while (!ctx.eq(t, ctx.one())) {
        u64 i = 0;
        for (auto tt = t; !ctx.eq(tt, ctx.one()); tt = ctx.sqr(tt)) ++i;
        auto b = c;
        for (u64 j = 0; j + i + 1 < m; ++j) b = ctx.sqr(b);
        m = i;
        c = ctx.sqr(b);
        t = ctx.mul(t, c);
        r = ctx.mul(r, b);
    }
    return ctx.to_u64(r);
}

// Sizes by the bits of kn: the factor base, the half-width M of the sieve
// interval (a multiple of 16), the large-prime bound as a multiple of the largest
// factor-base prime, and how many bits below the size of a value that keeps
// a large prime the candidates start (the sieve misses prime powers and the
// primes it skips; a lower bar costs trial divisions, a higher one relations).
// The rows up to 210 bits are the fastest of a grid measured on 6 to 30
// balanced semiprimes per size: small numbers want short intervals, since a
// few polynomials there already give more candidates than are needed. Two
// large primes halve the polynomials at 70 digits but double the candidates
// to check; they start where that measured a net gain (none at 50-60
// digits). At 240 bits a bar 6 bits higher than before (slack 9) checks
// 60% fewer candidates for 9% more polynomials, a net gain; a factor base
// of 7000 there lost.
// From 50 to 65 digits a half-width of 16384 (the interval one first-level
// cache block, so no prime's writes leave it) and, at 50 and 60 digits, a
// smaller factor base; 8192 measured the same, and at 70 digits 16384 and
// 32768 no gain.
// The window is the number of As in flight at once, each sieved by the next
// free lane and merged in A order; it only bounds the memory and how far the
// lanes may run ahead of the oldest A, since the As past the stopping one
// are abandoned: 1 below 45 digits (merged after each polynomial), where a
// run is short, and twice the eight threads from 60 digits.
// 80 digits (the last row used) peaks at 192 MB (partial relations
// mostly); larger and smaller factor bases, a large-prime bound of 600
// pmax and two large primes from 16 bits all lost there, so it stays.
// From 40 digits the primes below 32 are not sieved either (a third of the
// small primes' writes; the threshold counts their expected share, and
// more candidates are checked); at 30 digits that gained nothing. At 60
// digits the primes below 48 with a bar 3 bits lower gain again. At 70
// digits a grid after the A fix (factor bases of 5000-7000, a bar 3 bits
// lower, primes below 48 unsieved, two large primes from 8 bits) stayed
// within the row's own spread, so the row stays.
// All measured as CPU time at one thread; defended by
// bench/numbers/ntheory.py, rows "factorint N-digit semiprimes".
struct Params {
    u32 bits;
    u32 fb_size;
    u32 half_width;
    u32 lp_mult;
    int slack;
    u32 dlp_bits = 0;  // bits more that candidates may keep for two large primes (0: one only)
    u32 window = 1;    // As in flight at once (1: one at a time)
    u32 small = 12;    // primes below this are not sieved
};

constexpr Params kParams[] = {
    {72, 60, 4096, 10, 0},
    {90, 80, 4096, 10, 0},
    {105, 260, 16384, 15, 0},
    {120, 300, 16384, 15, 3},
    {140, 400, 16384, 30, 3, 0, 1, 32},
    {150, 600, 32768, 40, 3, 0, 8, 32},
    {160, 1000, 32768, 40, 0, 0, 8, 32},
    {175, 1400, 16384, 80, 3, 0, 16, 32},
    {190, 2200, 16384, 60, 3, 0, 16, 32},
    {210, 2000, 16384, 150, 9, 0, 16, 32},
    {225, 3400, 16384, 200, 10, 0, 32, 32},
    {240, 5000, 65536, 300, 9, 12, 32, 32},
    {255, 5500, 65536, 300, 15, 12, 32, 32},
    {275, 7500, 65536, 300, 16, 12, 32, 32},
    {300, 10000, 65536, 300, 17, 12, 32, 32},
    {330, 13000, 65536, 300, 18, 12, 32, 32},
};

Params params_for(u64 bits) {
    for (const Params& p : kParams)
        if (bits <= p.bits) return p;
    return kParams[std::size(kParams) - 1];
}

// Knuth-Schroeppel: the small multiplier k that makes small primes most often
// residues of kn.
u32 choose_multiplier(const Integer& n) {
    static constexpr u32 ks[] = {1,  3,  5,  7,  11, 13, 15, 17, 19, 21, 23, 29, 31, 33, 35, 37, 39, 41,
                                 43, 47, 51, 53, 55, 57, 59, 61, 65, 67, 69, 71, 73};
    constexpr std::size_t nk = std::size(ks);
    static const std::vector<u64> small = primes_up_to(1000);
    // Per odd prime: the weights of a prime dividing kn and of a residue, and
    // (k / p) for every multiplier, so that (kn / p) = (k / p)(n / p).
    // And (r / p) for every residue r, read instead of computed (the
    // symbols of n cost much of a 20-digit run).
    struct Table {
        std::vector<std::pair<double, double>> weight;
        std::vector<std::int8_t> k_symbol;  // [prime][multiplier]
        std::vector<std::vector<std::int8_t>> symbol;  // [prime][residue]
    };
    static const Table table = [] {
        Table t;
        for (u64 p : small) {
            const double lp = std::log(static_cast<double>(p));
            t.weight.emplace_back(lp / p, 2 * lp / (p - 1));
            for (u32 k : ks) t.k_symbol.push_back(p == 2 ? std::int8_t{0} : detail::jacobi_u64(k % p, p));
            std::vector<std::int8_t>& sym = t.symbol.emplace_back(p, -1);
            sym[0] = 0;
            for (u64 x = 1; x < p; ++x) sym[x * x % p] = 1;
        }
        return t;
    }();
    std::vector<int> n_symbol(small.size());
    for (std::size_t i = 1; i < small.size(); ++i) n_symbol[i] = table.symbol[i][fmpz_fdiv_ui(n.raw(), small[i])];
    const u64 n8 = fmpz_fdiv_ui(n.raw(), 8);
    double best = -1e300;
    u32 best_k = 1;
    for (std::size_t j = 0; j < nk; ++j) {
        const u32 k = ks[j];
        u64 nk8 = (n8 * k) % 8;
        double score = -0.5 * std::log(static_cast<double>(k));
        if (nk8 == 1) score += 2 * std::log(2.0);
        else if (nk8 == 5) score += std::log(2.0);
        else if (nk8 == 3 || nk8 == 7) score += 0.5 * std::log(2.0);
        for (std::size_t i = 1; i < small.size(); ++i) {
            const int sym = table.k_symbol[i * nk + j] * n_symbol[i];
            if (sym == 0) {
                score += table.weight[i].first;
            } else if (sym == 1) {
                score += table.weight[i].second;
            }
        }
        if (score > best) {
            best = score;
            best_k = k;
        }
    }
    return best_k;
}

// x mod p for x < 2^22 and p < 2^20 by one multiplication: q = x * ceil(2^42 / p)
// >> 42 is exact there.
struct Divisor {
    u32 p;
    u64 magic;
    explicit Divisor(u32 p_) : p(p_), magic(((u64{1} << 42) + p_ - 1) / p_) {}
    u32 mod(u32 x) const { return x - static_cast<u32>((x * magic) >> 42) * p; }
};

// x mod p for any 64-bit x and p < 2^32 by a multiplication: the quotient
// from floor((2^64 - 1) / p) is short by at most 2. And 2^64 mod p, to
// reduce numbers of a few limbs (fmpz_fdiv_ui inverts p on every call: a
// third of the polynomial set-up at 60 digits).
struct WordMod {
    u64 p = 1, magic = 0, r64 = 0;
    WordMod() = default;
    explicit WordMod(u64 p_) : p(p_), magic(~u64{0} / p_) { r64 = (mod(~u64{0}) + 1) % p; }
    u64 mod(u64 x) const {
        u64 r = x - static_cast<u64>((static_cast<u128>(x) * magic) >> 64) * p;
        if (r >= p) r -= p;
        if (r >= p) r -= p;
        return r;
    }
    // The residue of the little-endian limbs x[0..n).
    u64 mod(const u64* x, std::size_t n) const {
        u64 h = 0;
        while (n-- > 0) h = mod(h * r64 + mod(x[n]));
        return h;
    }
};

// Exact division of 128-bit words by an odd p: its inverse modulo 2^128 and
// the largest quotient (2^128 - 1) / p.
struct WordDivisor {
    u128 inv = 0, lim = 0;
    explicit WordDivisor(u64 p) {
        if (p % 2 == 0) return;  // never used: 2 and the sign are taken out first
        u128 x = p;  // correct to 3 bits, each step doubles them
        for (int i = 0; i < 6; ++i) x *= 2 - p * x;
        inv = x;
        lim = ~u128{0} / p;
    }
};

// Moves both roots of every prime from index 2 on by -d (down) or +d
// modulo p (all below 2^31): a tenth of the one-thread time at 60 digits
// when done a prime at a time.
void update_roots(u32* r1, u32* r2, const u32* fb, const u32* d, std::size_t n, bool down) {
    std::size_t i = 2;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fb + i));
        const __m128i di = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i step = down ? _mm_sub_epi32(p, di) : di;
        for (u32* r : {r1, r2}) {
            // a = r + step < 2p; a - p when a >= p (signed compares: p < 2^31).
            const __m128i a = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)), step);
            const __m128i keep = _mm_cmplt_epi32(a, p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm_sub_epi32(a, _mm_andnot_si128(keep, p)));
        }
    }
#endif
    for (; i < n; ++i) {
        const u32 p = fb[i], step = down ? p - d[i] : d[i];
        const u32 a = r1[i] + step, b = r2[i] + step;
        r1[i] = a >= p ? a - p : a;
        r2[i] = b >= p ? b - p : b;
    }
}

// What the sieve fixes for n before the first A, read by every worker.
struct Basis {
    Integer n, kn;
    std::vector<u32> fb, sqrt_kn;  // the factor base (0 for -1, then 2) and sqrt(kn) mod each
    std::vector<u8> logp;
    std::vector<Divisor> div;
    std::vector<WordDivisor> wdiv;
    std::vector<WordMod> wmod;
    std::vector<float> pf, pinv;  // each prime and its reciprocal, for the candidates' root test
    u64 m = 0, large_bound = 0, dlp_bound = 0;
    // The first factor-base indices sieved at all, above a quarter block,
    // from M and from 2M.
    std::size_t first_sieved = 2, first_large = 2, first_half = 2, first_wide = 2;
    int threshold = 0;
};

// Lanes of the sieve's windows running on this thread.
thread_local int lane_depth = 0;

class Sieve {
public:
    Sieve(const Integer& n, u32 k, Rng& rng) : k_(k), rng_(rng) {
        base_.n = n;
        base_.kn = n * Integer(k);
    }

    std::optional<Integer> run() {
        const Params prm = params_for(base_.kn.bits());
        base_.m = prm.half_width;
        if (auto d = build_factor_base(prm.fb_size, prm.small)) return d;
        const u64 pmax = base_.fb.back();
        base_.large_bound = std::min<u64>(pmax * prm.lp_mult, pmax * pmax);
        // A cofactor of two large primes lies above pmax^2 and below the square of the bound.
        base_.dlp_bound = prm.dlp_bits == 0 ? 0 : base_.large_bound * base_.large_bound;
        const double kn_bits = std::log2(base_.kn.to_double());
        const double target_bits = (kn_bits + 1) / 2.0 - std::log2(static_cast<double>(base_.m));
        // |g(x)| / A stays below M sqrt(kn / 2); a value that keeps only a
        // large prime after the factor base has lost that many bits, and the
        // unsieved small primes give back a few.
        base_.threshold = static_cast<int>(std::lround(std::log2(static_cast<double>(base_.m)) + kn_bits / 2.0 -
                                                       0.5 - std::log2(static_cast<double>(base_.large_bound)) -
                                                       small_correction()));
        base_.threshold -= prm.slack + static_cast<int>(prm.dlp_bits);
        // Some factor-base primes occur in no relation or in one only, so
        // the matrix can close before there are as many relations as
        // primes: from 60% on, it is pruned and counted now and then, and
        // the sieve stops once the rows outnumber the live columns enough.
        check_at_ = base_.fb.size() * 3 / 5;
        const std::size_t step = std::max<std::size_t>(16, base_.fb.size() / 40);
        // Each dependency splits n with probability at least 1/2.
        const std::size_t excess = std::min<std::size_t>(64, 16 + base_.fb.size() / 32);
        std::optional<Pruned> ready;
        auto merge = [&](Worker& w) {
            for (Relation& rel : w.fulls) add_full(std::move(rel));
            for (Partial& pt : w.partials) add_partial(pt.p, pt.q, std::move(pt.rel));
            w.fulls.clear();
            w.partials.clear();
            if (full_.size() >= check_at_) {
                Pruned pr = prune();
                if (pr.rows_of.size() >= pr.ncols + excess) ready = std::move(pr);
                check_at_ = full_.size() + step;
            }
        };
        if (prm.window == 1) {
            // One A at a time, merged after each polynomial: the small sizes
            // need only a few As, and a whole A's spare relations were a
            // tenth of the sieving at 20 digits.
            Worker w(base_);
            AChoice choice;
            for (std::size_t tries = 0; tries < kMaxAs && !ready; ++tries) {
                if (!new_a(target_bits, choice)) return std::nullopt;
                w.start(choice, rng_.next());
                for (u64 i = 0; !ready && w.sieve_next(); ++i) {
                    merge(w);
                    if ((i & 7) == 7) zelk_core::interrupt::poll_now();
                }
                zelk_core::interrupt::poll_now();
            }
        } else {
            sieve_window(prm.window, target_bits, merge, ready);
        }
        if (!ready) return std::nullopt;
        return solve(*ready);
    }

private:
    // The As in flight: a window of them, each sieved by the next free lane
    // (one pool task each, so a slow A holds up no other lane), merged
    // strictly in A order by whichever lane finishes the oldest, and the
    // stopping test applied after each, so the relations, the stopping A and
    // the divisor are those of one thread. As are drawn in order under the
    // lock (A i is the same whatever the timing); the As drawn past the
    // stopping one are abandoned, and the caller's generator is left as it
    // was once the stopping A was drawn.
    template <class Merge, class Ready>
    void sieve_window(std::size_t window, double target_bits, Merge& merge, Ready& ready) {
        struct Slot {
            AChoice choice;
            u64 seed = 0;
            Rng after = Rng::from_u64(0);  // the generator once this A was drawn
            bool done = false;
        };
        std::vector<Worker> workers;
        workers.reserve(window);
        for (std::size_t k = 0; k < window; ++k) workers.emplace_back(base_);
        std::vector<Slot> slots(window);
        std::mutex mu;
        std::condition_variable cv;
        std::atomic<bool> stop{false};
        std::size_t drawn = 0, merged = 0;
        bool exhausted = false, merging = false;
        std::optional<Rng> last;  // the generator once the last A merged was drawn
        zelk_core::parallel::for_index(window, [&](std::size_t) {
            struct Depth {
                Depth() { ++lane_depth; }
                ~Depth() { --lane_depth; }
            } depth;
            std::unique_lock lock(mu);
            try {
                for (;;) {
                    // Slot i % window is free once A i - window is merged.
                    while (!stop && !exhausted && drawn >= merged + window) {
                        // A lane stacked on another one of this thread (a
                        // signal handler's sieve waiting on the pool) could
                        // wait for the A held below it: it leaves instead.
                        if (lane_depth > 1) return;
                        cv.wait_for(lock, std::chrono::milliseconds(50));
                        lock.unlock();
                        zelk_core::interrupt::poll_now();
                        lock.lock();
                    }
                    if (stop || exhausted) return;
                    const std::size_t i = drawn;
                    Slot& slot = slots[i % window];
                    if (i >= kMaxAs || !new_a(target_bits, slot.choice)) {
                        exhausted = true;
                        cv.notify_all();
                        return;
                    }
                    slot.seed = rng_.next();
                    slot.after = rng_;
                    ++drawn;
                    lock.unlock();
                    workers[i % window].run(slot.choice, slot.seed, &stop);
                    zelk_core::interrupt::poll_now();
                    lock.lock();
                    slot.done = true;
                    if (merging) continue;  // the lane merging now takes it in turn
                    merging = true;
                    while (!stop && merged < drawn && slots[merged % window].done) {
                        const std::size_t j = merged % window;
                        lock.unlock();
                        merge(workers[j]);
                        lock.lock();
                        slots[j].done = false;
                        last = slots[j].after;
                        ++merged;
                        if (ready) stop = true;
                        cv.notify_all();
                    }
                    merging = false;
                }
            } catch (...) {
                if (!lock.owns_lock()) lock.lock();
                stop = true;
                cv.notify_all();
                throw;
            }
        });
        if (ready) rng_ = *last;
    }

    static constexpr std::size_t kMaxAs = 100000;
    static constexpr u32 kLeastAPrime = 36;  // A's primes are at least this
    static constexpr u64 kPrimeTable = 1 << 16;
    static constexpr u32 kBlock = 32768;
    // From this many columns the structured elimination is the faster
    // (on sieve-like rows the two tie near 700 columns and the gap widens
    // with the size; bench/numbers/ntheory.py, semiprime rows from 60 digits).
    static constexpr u32 kStructuredFrom = 800;
    static constexpr std::size_t kResieveCandidates = 4;

    std::optional<Integer> build_factor_base(u32 size, u32 small) {
        base_.fb = {1, 2};  // index 0 stands for the sign -1, index 1 for 2
        base_.sqrt_kn = {0, 1};
        // The odd primes from a table made once (a fresh sieve of its first
        // segment was a visible share of a 20-digit run), then from a sieve.
        static const std::vector<u64> table = primes_up_to(kPrimeTable);
        std::size_t next = 1;
        std::optional<PrimeSieve> more;
        while (base_.fb.size() < size) {
            if (next == table.size() && !more) more.emplace(kPrimeTable + 1);
            const u64 p = next < table.size() ? table[next++] : more->next();
            const u64 nr = fmpz_fdiv_ui(base_.n.raw(), p);
            if (nr == 0) return Integer(p);
            const u64 r = nr * k_ % p;
            if (r == 0) continue;  // p divides k: left out
            if (detail::jacobi_u64(r, p) != 1) continue;
            base_.fb.push_back(static_cast<u32>(p));
            base_.sqrt_kn.push_back(static_cast<u32>(sqrt_mod(r, p)));
        }
        const std::size_t nfb = base_.fb.size();
        base_.logp.resize(nfb);
        base_.div.clear();
        base_.div.reserve(nfb);
        base_.wdiv.clear();
        base_.wdiv.reserve(nfb);
        base_.wmod.clear();
        base_.wmod.reserve(nfb);
        base_.pf.clear();
        base_.pinv.clear();
        for (std::size_t i = 0; i < nfb; ++i) {
            const u32 p1 = std::max<u32>(base_.fb[i], 1);  // fb[0] = 0 is the sign
            base_.logp[i] = static_cast<u8>(std::lround(std::log2(static_cast<double>(std::max<u32>(base_.fb[i], 2)))));
            base_.div.emplace_back(p1);
            base_.wdiv.emplace_back(base_.fb[i]);
            base_.wmod.emplace_back(p1);
            base_.pf.push_back(static_cast<float>(p1));
            base_.pinv.push_back(1.0f / base_.pf.back());
        }
        base_.first_sieved = 2;
        while (base_.first_sieved < nfb && base_.fb[base_.first_sieved] < small) ++base_.first_sieved;
        base_.first_large = base_.first_sieved;
        while (base_.first_large < nfb && base_.fb[base_.first_large] < kBlock / 4) ++base_.first_large;
        base_.first_half = base_.first_large;
        while (base_.first_half < nfb && base_.fb[base_.first_half] < base_.m) ++base_.first_half;
        base_.first_wide = base_.first_half;
        while (base_.first_wide < nfb && base_.fb[base_.first_wide] < 2 * base_.m) ++base_.first_wide;
        return std::nullopt;
    }

    // Bits the unsieved small primes add to a typical smooth value.
    double small_correction() const {
        double bits = 0;
        for (std::size_t i = 2; i < base_.first_sieved; ++i)
            bits += 2 * std::log2(static_cast<double>(base_.fb[i])) / (base_.fb[i] - 1);
        return bits + 1;  // and 2, which divides about half the values
    }

    // The primes of one A and their product: a worker sieves its polynomials.
    struct AChoice {
        Integer a;
        std::vector<std::size_t> idx;
        std::size_t s = 0;
    };

    // A = product of s factor-base primes near sqrt(2kn) / M.
    bool new_a(double target_bits, AChoice& out) {
        std::size_t lo = base_.first_sieved + 1;
        while (lo < base_.fb.size() && base_.fb[lo] < kLeastAPrime) ++lo;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // s primes of about 11 bits each, inside the factor base. Below
            // 40 bits that makes three primes and four polynomials per A,
            // whose set-up then costs as much as their sieving: primes of
            // about 10 bits give four and eight (bench/numbers/ntheory.py,
            // row "factorint 30-digit semiprimes").
            const double q_want = target_bits < 40 ? 10.0 : 11.0;
            std::size_t s = std::max<std::size_t>(2, static_cast<std::size_t>(std::lround(target_bits / q_want)));
            while (s > 2 && std::pow(2.0, target_bits / s) < base_.fb[lo]) --s;
            // A small factor base needs more, smaller primes: with the
            // primes' size beyond most of it, A missed its target and the
            // few As that could be formed ran out.
            while (std::pow(2.0, target_bits / s) > base_.fb[base_.fb.size() * 3 / 4]) ++s;
            const double q_bits = target_bits / s;
            std::size_t mid = lo;
            while (mid + 1 < base_.fb.size() && std::log2(static_cast<double>(base_.fb[mid])) < q_bits) ++mid;
            std::size_t span = std::min(a_span_, std::max<std::size_t>(8, (base_.fb.size() - lo) / 4));
            std::size_t a_lo = mid > lo + span / 2 ? mid - span / 2 : lo;
            std::size_t a_hi = std::min(base_.fb.size() - 1, a_lo + span);
            if (a_hi <= a_lo + s) return false;
            std::vector<std::size_t> idx;
            Integer a(1);
            for (std::size_t j = 0; j + 1 < s; ++j) {
                std::size_t i;
                do {
                    i = a_lo + (rng_.next() >> 1) % (a_hi - a_lo);
                } while (std::find(idx.begin(), idx.end(), i) != idx.end());
                idx.push_back(i);
                a *= Integer(base_.fb[i]);
            }
            // The last prime brings A closest to the target.
            double rest = target_bits - std::log2(a.to_double());
            std::size_t best = 0;
            double best_err = 1e300;
            for (std::size_t i = lo; i < base_.fb.size(); ++i) {
                if (std::find(idx.begin(), idx.end(), i) != idx.end()) continue;
                double err = std::fabs(std::log2(static_cast<double>(base_.fb[i])) - rest);
                if (err < best_err) {
                    best_err = err;
                    best = i;
                }
            }
            if (best == 0) return false;
            idx.push_back(best);
            a *= Integer(base_.fb[best]);
            // s - 1 primes drawn from too wide a window may leave no prime
            // for the last (from 70 digits A came out up to 17 bits above
            // the target, and the yield fell a hundredfold at 80): the
            // window narrows until A lands within a bit.
            // (Below 90 target bits the last prime always sufficed.)
            if (target_bits >= 90 && std::fabs(std::log2(a.to_double()) - target_bits) > 1.0 && span > 4 * s) {
                a_span_ = std::max<std::size_t>(4 * s, span / 2);
                continue;
            }
            if (std::find(used_a_.begin(), used_a_.end(), a) != used_a_.end()) continue;
            used_a_.push_back(a);
            std::sort(idx.begin(), idx.end());
            out.idx = std::move(idx);
            out.a = std::move(a);
            out.s = s;
            return true;
        }
        return false;
    }

    struct Partial {
        u64 p, q;  // the cofactors (p = 1 for a single large prime)
        Relation rel;
    };

    // The polynomials of one A at a time, with their own sieve array and
    // roots; relations are kept until the sieve merges them in order.
    class Worker {
    public:
        explicit Worker(const Basis& base) : base_(base), rng_(Rng::from_u64(0)), sieve_(2 * base.m + 8, 0) {}

        // Sieves every polynomial of A; the rho of two large primes draws from seed.
        // Stops early once stop is set (the A is then abandoned).
        void run(const AChoice& c, u64 seed, const std::atomic<bool>* stop) {
            start(c, seed);
            for (u64 i = 0; !stop->load(std::memory_order_relaxed) && sieve_next(); ++i) {
                // A polynomial is short work: ask the host every few (a
                // no-op on pool workers).
                if ((i & 7) == 7) zelk_core::interrupt::poll_now();
            }
        }

        // The first polynomial of A; then sieve_next sieves them in turn
        // until it returns false.
        void start(const AChoice& c, u64 seed) {
            rng_ = Rng::from_u64(seed);
            a_ = c.a;
            a_idx_ = c.idx;
            s_ = c.s;
            init_poly();
            poly_ = 0;
        }

        bool sieve_next() {
            if (poly_ == u64{1} << (s_ - 1)) return false;
            if (poly_ > 0) next_b(static_cast<std::size_t>(__builtin_ctzll(poly_)));
            sieve_poly();
            ++poly_;
            return true;
        }

        std::vector<Relation> fulls;
        std::vector<Partial> partials;

    private:
        void init_poly() {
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
        void next_b(std::size_t v) {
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

        void set_c() {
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

        static i128 to_i128(const Integer& z) {
            ulong hi, lo;
            fmpz_get_signed_uiui(&hi, &lo, z.raw());
            return static_cast<i128>((static_cast<u128>(hi) << 64) | lo);
        }

        // Adds log p at every root position: block by block (each block stays in
        // the first-level cache) for primes below a quarter block, then the larger
        // primes over the whole interval, which stays in the second-level cache:
        // they hit a block a few times at most, and visiting each of them once
        // per block would cost more than their hits.
        void sieve_poly() {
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
        void large_hits() {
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
        void check(u32 index, bool resieved) {
            const std::int64_t x = static_cast<std::int64_t>(index) - static_cast<std::int64_t>(base_.m);
            // The factors gather in a scratch list, copied once into a
            // relation that is kept (growing each candidate's own list took
            // a tenth of a 20-digit run in allocations).
            std::vector<u32>& factors = factors_;
            factors.assign(a_idx_.begin(), a_idx_.end());
            Integer v;
            u128 w = 0;  // the value itself while it fits (words_ set)
            if (words_) {
                const i128 sv = (a128_ * x + 2 * b128_) * x + c128_;
                if (sv == 0) return;
                if (sv < 0) factors.push_back(0);
                w = sv < 0 ? static_cast<u128>(-sv) : static_cast<u128>(sv);
                const int tz = static_cast<u64>(w) == 0 ? 64 + __builtin_ctzll(static_cast<u64>(w >> 64))
                                                         : __builtin_ctzll(static_cast<u64>(w));
                w >>= tz;
                factors.insert(factors.end(), static_cast<std::size_t>(tz), 1);
            } else {
                const Integer xi(x);
                v = (a_ * xi + b_ + b_) * xi + c_;
                if (v.is_zero()) return;
                if (v.is_negative()) {
                    factors.push_back(0);
                    v = -v;
                }
                while (v.is_even()) {
                    fmpz_fdiv_q_2exp(v.raw(), v.raw(), 1);
                    factors.push_back(1);
                }
            }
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
            // index - q p is exact and q is off by at most one (a seventh
            // of the one-thread time at 60 digits one prime at a time).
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
            u64 q;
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
                if (w >> 64) return;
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
                if (!big) return;
                q = *big;
            }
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
        Relation relation(std::int64_t x) const {
            Relation rel;
            rel.factors.assign(factors_.begin(), factors_.end());
            rel.ys.push_back((a_ * Integer(x) + b_).mod_floor(base_.n));
            return rel;
        }

        const Basis& base_;
        Rng rng_;
        bool words_ = false;
        i128 a128_ = 0, b128_ = 0, c128_ = 0;
        std::vector<u8> sieve_, in_a_;
        std::vector<std::size_t> a_idx_;
        std::size_t s_ = 0;
        u64 poly_ = 0;  // the next polynomial of A
        Integer a_, b_, c_;
        std::vector<Integer> bl_;
        std::vector<u64> a_limbs_;
        std::vector<std::vector<u64>> bl_limbs_;
        std::vector<int> sign_;
        std::vector<u32> ainv2b_, root1_, root2_, pos1_, pos2_, hits_, cands_, factors_;
        std::vector<u64> marks_;
        std::vector<std::pair<u32, u32>> large_hits_;
    };

    struct Pruned {
        std::vector<std::size_t> rows_of;  // the relations kept
        std::vector<u32> col_id;           // factor-base index -> column, or UINT32_MAX
        u32 ncols = 0;
    };

    // The factor-base indices of odd exponent in a relation: its matrix row.
    static std::vector<u32> odd_part(std::vector<u32> f) {
        std::vector<u32> odd;
        std::sort(f.begin(), f.end());
        for (std::size_t i = 0; i < f.size();) {
            std::size_t j = i;
            while (j < f.size() && f[j] == f[i]) ++j;
            if ((j - i) % 2) odd.push_back(f[i]);
            i = j;
        }
        return odd;
    }

    void add_full(Relation&& rel) {
        odd_.push_back(odd_part(rel.factors));
        full_.push_back(std::move(rel));
    }

    void add_partial(u64 p, u64 q, Relation&& rel) {
        if (auto full = partials_.add(p, q, std::move(rel))) {
            for (u64 l : full->large)
                if (!Integer::gcd(Integer(l), base_.n).is_one()) return;
            add_full(std::move(*full));
        }
    }

    // Relations that alone hold a column (singletons) can never be in a
    // dependency: they are dropped, repeatedly, and the columns left renumbered.
    Pruned prune() const {
        const std::size_t cols = base_.fb.size(), rows = odd_.size();
        std::vector<u32> weight(cols, 0), start(cols + 1, 0);
        for (const auto& r : odd_)
            for (u32 c : r) ++weight[c];
        // The rows of each column, to find the one row left in a singleton.
        for (std::size_t c = 0; c < cols; ++c) start[c + 1] = start[c] + weight[c];
        std::vector<u32> fill(start.begin(), start.end() - 1), by_col(start[cols]);
        for (std::size_t r = 0; r < rows; ++r)
            for (u32 c : odd_[r]) by_col[fill[c]++] = static_cast<u32>(r);
        std::vector<char> alive(rows, 1);
        std::vector<u32> queue;
        for (std::size_t c = 0; c < cols; ++c)
            if (weight[c] == 1) queue.push_back(static_cast<u32>(c));
        while (!queue.empty()) {
            const u32 c = queue.back();
            queue.pop_back();
            if (weight[c] != 1) continue;
            u32 r = 0;
            for (u32 k = start[c]; k < start[c + 1]; ++k)
                if (alive[by_col[k]]) r = by_col[k];
            alive[r] = 0;
            for (u32 d : odd_[r])
                if (--weight[d] == 1) queue.push_back(d);
        }
        // Live columns keep their order, so sorted rows stay sorted.
        Pruned pr;
        pr.col_id.assign(cols, UINT32_MAX);
        for (std::size_t r = 0; r < rows; ++r) {
            if (!alive[r]) continue;
            pr.rows_of.push_back(r);
            for (u32 c : odd_[r]) pr.col_id[c] = 0;
        }
        for (u32& id : pr.col_id)
            if (id == 0) id = pr.ncols++;
        return pr;
    }

    // Dependencies of the exponent vectors over GF(2), each one a chance of
    // x^2 = y^2 (mod n).
    std::optional<Integer> solve(const Pruned& pr) {
        std::vector<std::vector<u32>> rows;
        rows.reserve(pr.rows_of.size());
        for (std::size_t r : pr.rows_of) {
            std::vector<u32>& row = rows.emplace_back(odd_[r]);  // sorted, and so are the ids
            for (u32& c : row) c = pr.col_id[c];
        }
        std::optional<Integer> g;
        auto tried = [&](const std::vector<u32>& d) {
            std::vector<std::size_t> which;
            for (u32 k : d) which.push_back(pr.rows_of[k]);
            g = try_dependency(which);
            return g.has_value();
        };
        // Small matrices are solved a dependency at a time, stopping at the
        // first that splits n (each does with probability at least 1/2).
        if (pr.ncols < kStructuredFrom) {
            qs::for_each_dependency(rows, pr.ncols, tried);
        } else {
            for (const auto& d : qs::dependencies(rows, pr.ncols))
                if (tried(d)) break;
        }
        return g;
    }

    std::optional<Integer> try_dependency(const std::vector<std::size_t>& which) {
        std::vector<u64> exps(base_.fb.size(), 0);
        // Products reduced in place: temporaries dominated a try at 20 digits.
        Integer x(1), y(1);
        auto times = [&](Integer& z, const fmpz* u) {
            fmpz_mul(z.raw(), z.raw(), u);
            fmpz_fdiv_r(z.raw(), z.raw(), base_.n.raw());
        };
        auto times_word = [&](Integer& z, u64 u) {
            fmpz_mul_ui(z.raw(), z.raw(), u);
            fmpz_fdiv_r(z.raw(), z.raw(), base_.n.raw());
        };
        for (std::size_t r : which) {
            const Relation& rel = full_[r];
            for (const Integer& u : rel.ys) times(x, u.raw());
            for (u32 f : rel.factors) ++exps[f];
            for (u64 l : rel.large) times_word(y, l);
        }
        // The square root of the factor-base part, a word of primes at a time.
        u64 acc = 1;
        for (std::size_t i = 1; i < base_.fb.size(); ++i) {
            if (exps[i] % 2 != 0) return std::nullopt;  // not a dependency after all
            for (u64 e = exps[i] / 2; e > 0; --e) {
                if (acc > UINT64_MAX / base_.fb[i]) {
                    times_word(y, acc);
                    acc = 1;
                }
                acc *= base_.fb[i];
            }
        }
        times_word(y, acc);
        Integer g = Integer::gcd(x - y, base_.n);
        if (g > Integer(1) && g < base_.n) return g;
        g = Integer::gcd(x + y, base_.n);
        if (g > Integer(1) && g < base_.n) return g;
        return std::nullopt;
    }

    Basis base_;
    u64 k_;
    Rng& rng_;
    std::size_t check_at_ = 0;
    std::vector<Integer> used_a_;
    std::size_t a_span_ = SIZE_MAX;  // the widest window of A primes that hits the target
    std::vector<Relation> full_;
    std::vector<std::vector<u32>> odd_;  // odd_part of each full relation
    PartialGraph partials_;
};

}  // namespace

namespace qs {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

bool for_each_dependency(const std::vector<std::vector<u32>>& rows, u32 ncols,
                         const std::function<bool(const std::vector<u32>&)>& found) {
    // Rows are added one at a time, each reduced by the pivot rows before it
    // at its lowest column, a word scan and a count of trailing zeros per
    // step: a row left without columns is a dependency, its history the set.
    // A row's history only holds rows up to itself, so a pivot's is XORed
    // up to its own word. (Column by column, a scan of every row per pivot
    // was costly even on a 170 x 110 matrix of the sieve's smallest sizes.)
    const std::size_t n = rows.size();
    const std::size_t cw = (ncols + 63) / 64, rw = (n + 63) / 64, w = cw + rw;
    std::vector<u64> mat(n * w, 0);
    std::vector<u32> pivot(ncols, UINT32_MAX);
    std::vector<u32> dep;
    for (std::size_t r = 0; r < n; ++r) {
        u64* row = &mat[r * w];
        for (u32 c : rows[r]) row[c / 64] ^= u64{1} << (c % 64);
        row[cw + r / 64] |= u64{1} << (r % 64);
        std::size_t k = 0;
        for (;;) {
            while (k < cw && row[k] == 0) ++k;
            if (k == cw) break;
            const std::size_t c = 64 * k + static_cast<std::size_t>(__builtin_ctzll(row[k]));
            const u32 p = pivot[c];
            if (p == UINT32_MAX) {
                pivot[c] = static_cast<u32>(r);
                break;
            }
            const u64* prow = &mat[p * w];
            for (std::size_t j = k; j < cw; ++j) row[j] ^= prow[j];
            for (std::size_t j = cw; j <= cw + p / 64; ++j) row[j] ^= prow[j];
        }
        if (k == cw) {
            dep.clear();
            for (std::size_t j = 0; j <= r / 64; ++j)
                for (u64 bits = row[cw + j]; bits != 0; bits &= bits - 1)
                    dep.push_back(static_cast<u32>(64 * j + static_cast<std::size_t>(__builtin_ctzll(bits))));
            if (found(dep)) return true;
        }
        if (r % 64 == 63) zelk_core::interrupt::poll_now();
    }
    return false;
}

std::vector<std::vector<u32>> dependencies_dense(const std::vector<std::vector<u32>>& rows, u32 ncols) {
    std::vector<std::vector<u32>> deps;
    for_each_dependency(rows, ncols, [&](const std::vector<u32>& d) {
        deps.push_back(d);
        return false;
    });
    return deps;
}

namespace {

// Rows of the structured elimination: the current columns of each row and
// the input rows it is the sum of, both sorted; the rows of each column
// (with stale entries, filtered when the column is eliminated).
class Structured {
public:
    Structured(const std::vector<std::vector<u32>>& rows, u32 ncols)
        : cols_(rows), hist_(rows.size()), alive_(rows.size(), 1), weight_(ncols, 0), col_rows_(ncols) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            hist_[r] = {static_cast<u32>(r)};
            for (u32 c : rows[r]) {
                ++weight_[c];
                col_rows_[c].push_back(static_cast<u32>(r));
            }
        }
    }

    // Eliminates the columns of at most max_weight rows, lightest first,
    // while the row that clears a column stays short.
    void reduce() {
        for (u32 w = 1; w <= kMaxWeight; ++w) {
            for (bool changed = true; changed;) {
                changed = false;
                for (u32 c = 0; c < weight_.size(); ++c) {
                    if (weight_[c] == 0 || weight_[c] > w) continue;
                    if (eliminate(c)) changed = true;
                }
                zelk_core::interrupt::poll_now();
            }
        }
    }

    // Dependencies of the rows left, by the dense elimination, as sets of input rows.
    std::vector<std::vector<u32>> solve() const {
        std::vector<u32> col_id(weight_.size(), UINT32_MAX);
        u32 ncols = 0;
        for (u32 c = 0; c < weight_.size(); ++c)
            if (weight_[c] > 0) col_id[c] = ncols++;
        std::vector<u32> live;
        std::vector<std::vector<u32>> small;
        for (u32 r = 0; r < cols_.size(); ++r) {
            if (!alive_[r]) continue;
            live.push_back(r);
            std::vector<u32>& row = small.emplace_back();
            for (u32 c : cols_[r]) row.push_back(col_id[c]);
        }
        std::vector<std::vector<u32>> deps;
        std::vector<char> in(cols_.size(), 0);
        for (const auto& d : dependencies_dense(small, ncols)) {
            for (u32 k : d)
                for (u32 r : hist_[live[k]]) in[r] ^= 1;
            std::vector<u32>& out = deps.emplace_back();
            for (u32 r = 0; r < in.size(); ++r)
                if (in[r]) {
                    out.push_back(r);
                    in[r] = 0;
                }
        }
        return deps;
    }

private:
    // Weights up to this are eliminated, with pivot rows of at most kMaxPivot
    // columns; beyond, merging fills the rows faster than it shrinks the
    // dense remainder.
    static constexpr u32 kMaxWeight = 20;
    static constexpr std::size_t kMaxPivot = 64;

    bool eliminate(u32 c) {
        std::vector<u32>& list = col_rows_[c];
        // A row that lost c and gained it back is listed twice.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        std::erase_if(list, [&](u32 r) { return !alive_[r] || !std::binary_search(cols_[r].begin(), cols_[r].end(), c); });
        // A row alone in its column is in no dependency.
        if (list.size() == 1) {
            kill(list[0]);
            list.clear();
            return true;
        }
        u32 piv = list[0];
        for (u32 r : list)
            if (cols_[r].size() < cols_[piv].size()) piv = r;
        if (list.size() > 2 && cols_[piv].size() > kMaxPivot) return false;
        // Adding the pivot row to the others clears c there; the pivot row
        // itself then holds c alone and is in no dependency.
        const std::vector<u32> rows = list;
        for (u32 r : rows)
            if (r != piv) add_row(r, piv);
        kill(piv);
        list.clear();
        return true;
    }

    void kill(u32 r) {
        alive_[r] = 0;
        for (u32 c : cols_[r]) --weight_[c];
        cols_[r] = {};
        hist_[r] = {};
    }

    // Row r += row p: symmetric differences of the columns and the histories.
    void add_row(u32 r, u32 p) {
        const std::vector<u32>& a = cols_[r];
        const std::vector<u32>& b = cols_[p];
        std::vector<u32> out;
        out.reserve(a.size() + b.size());
        std::size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
            if (j == b.size() || (i < a.size() && a[i] < b[j])) {
                out.push_back(a[i++]);
            } else if (i == a.size() || b[j] < a[i]) {
                ++weight_[b[j]];
                col_rows_[b[j]].push_back(r);
                out.push_back(b[j++]);
            } else {
                --weight_[a[i]];
                ++i;
                ++j;
            }
        }
        cols_[r] = std::move(out);
        std::vector<u32> h;
        std::set_symmetric_difference(hist_[r].begin(), hist_[r].end(), hist_[p].begin(), hist_[p].end(),
                                      std::back_inserter(h));
        hist_[r] = std::move(h);
    }

    std::vector<std::vector<u32>> cols_, hist_;
    std::vector<char> alive_;
    std::vector<u32> weight_;
    std::vector<std::vector<u32>> col_rows_;
};

}  // namespace

std::vector<std::vector<u32>> dependencies(const std::vector<std::vector<u32>>& rows, u32 ncols) {
    Structured m(rows, ncols);
    m.reduce();
    return m.solve();
}

std::optional<Relation> PartialGraph::add(u64 p, u64 q, Relation&& rel) {
    if (p == q) {  // the cofactor is a square already
        rel.large.push_back(p);
        return std::move(rel);
    }
    const bool full = rels_.size() >= kMaxEdges;
    if (full && (!id_.contains(p) || !id_.contains(q))) return std::nullopt;
    const u32 u = vertex(p), v = vertex(q);
    const u32 ru = find(u), rv = find(v);
    if (ru != rv) {
        if (full) return std::nullopt;
        // The smaller tree is hung below the other: rooted at its own end of
        // the edge (the pointers on the path to its old root turned round).
        const bool u_small = size_[ru] <= size_[rv];
        const u32 x = u_small ? u : v, y = u_small ? v : u;
        const u32 e = static_cast<u32>(rels_.size());
        rels_.push_back(std::move(rel));
        std::pair<u32, u32> carry{y, e};
        for (u32 w = x;;) {
            const auto next = up_[w];
            up_[w] = carry;
            if (next.first == kRoot) break;
            carry = {w, next.second};
            w = next.first;
        }
        parent_[u_small ? ru : rv] = u_small ? rv : ru;
        size_[u_small ? rv : ru] += size_[u_small ? ru : rv];
        return std::nullopt;
    }
    // The path from u to v in their tree: up from u marking, up from v to
    // the first marked vertex (their lowest common ancestor). Trees are
    // joined small under large, so the walks stay short.
    ++stamp_;
    for (u32 w = u;; w = up_[w].first) {
        seen_[w] = stamp_;
        if (up_[w].first == kRoot) break;
    }
    u32 top = v;
    while (seen_[top] != stamp_) top = up_[top].first;
    std::vector<u32> path, cycle;  // the edges and the vertices of the cycle
    for (u32 w = u; w != top; w = up_[w].first) {
        path.push_back(up_[w].second);
        cycle.push_back(w);
    }
    for (u32 w = v; w != top; w = up_[w].first) {
        path.push_back(up_[w].second);
        cycle.push_back(w);
    }
    cycle.push_back(top);
    if (path.size() == 1 && rels_[path[0]].ys[0] == rel.ys[0]) return std::nullopt;  // found twice
    for (u32 e : path) {
        const Relation& r = rels_[e];
        rel.ys.insert(rel.ys.end(), r.ys.begin(), r.ys.end());
        rel.factors.insert(rel.factors.end(), r.factors.begin(), r.factors.end());
    }
    for (u32 w : cycle)
        if (prime_[w] != 1) rel.large.push_back(prime_[w]);
    return std::move(rel);
}

u32 PartialGraph::vertex(u64 prime) {
    auto [it, fresh] = id_.try_emplace(prime, static_cast<u32>(prime_.size()));
    if (fresh) {
        prime_.push_back(prime);
        parent_.push_back(it->second);
        size_.push_back(1);
        up_.emplace_back(kRoot, 0);
        seen_.push_back(0);
    }
    return it->second;
}

u32 PartialGraph::find(u32 v) {
    while (parent_[v] != v) {
        parent_[v] = parent_[parent_[v]];
        v = parent_[v];
    }
    return v;
}

}  // namespace qs

std::optional<Integer> quadratic_sieve(const Integer& n, Rng& rng) {
    const u32 k = choose_multiplier(n);
    Integer g = Integer::gcd(Integer(k), n);
    if (g > Integer(1) && g < n) return g;
    return Sieve(n, k, rng).run();
}

}  // namespace zelk_domain::number_theory::factor
