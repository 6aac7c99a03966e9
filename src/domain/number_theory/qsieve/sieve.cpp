// The quadratic sieve's driver: the multiplier, the sizes, the factor base,
// the choice of each A, the lanes sieving As side by side and their merge in
// A order, and the square roots of the dependencies found.
#include "domain/number_theory/qsieve.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/qsieve/worker.hpp"
#include "domain/number_theory/sieve.hpp"

namespace zelk_domain::number_theory::factor {
namespace {

using integer::Integer;
using qs::PartialGraph;
using qs::Relation;
using qs::impl::AChoice;
using qs::impl::Basis;
using qs::impl::kBlock;
using qs::impl::Partial;
using qs::impl::sqrt_mod;
using qs::impl::Worker;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Sizes by the bits of kn: the factor base, the half-width M of the sieve
// interval (a multiple of 16), the large-prime bound as a multiple of the largest
// factor-base prime, and how many bits below the size of a value that keeps
// a large prime the candidates start (the sieve misses prime powers and the
// primes it skips; a lower bar costs trial divisions, a higher one relations).
// Each row is the fastest of a grid of its neighbours, as CPU time at one
// thread on balanced semiprimes of its size. The rules the grid found:
// - small numbers want short intervals, since a few polynomials there
//   already give more candidates than are needed;
// - two large primes fewer polynomials but more candidates to check, a net
//   gain only from 70 digits;
// - from 50 to 65 digits the interval is one first-level cache block, so no
//   prime's writes leave it;
// - from 40 digits the primes below 32 (below 48 from 60 digits) are not
//   sieved, the threshold counting their expected share;
// - the window is the number of As in flight at once, each sieved by the
//   next free lane and merged in A order; it only bounds the memory and how
//   far the lanes may run ahead of the oldest A, since the As past the
//   stopping one are abandoned: 1 below 45 digits (merged after each
//   polynomial), where a run is short, and twice the eight threads from 60
//   digits.
// 80 digits is the last row used (its memory is mostly partial relations).
// Defended by bench/numbers/ntheory.py, rows "factorint N-digit semiprimes".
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
    // symbols of n weigh on the smallest sizes: bench/numbers/ntheory.py,
    // 20-digit row).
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
            // need only a few As, and a whole A's spare relations would be
            // sieved for nothing (bench/numbers/ntheory.py, 20-digit row).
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
    // From this many columns the structured elimination is the faster
    // (on sieve-like rows the two tie near 700 columns and the gap widens
    // with the size; bench/numbers/ntheory.py, semiprime rows from 60 digits).
    static constexpr u32 kStructuredFrom = 800;

    std::optional<Integer> build_factor_base(u32 size, u32 small) {
        base_.fb = {1, 2};  // index 0 stands for the sign -1, index 1 for 2
        base_.sqrt_kn = {0, 1};
        // The odd primes (PrimeSieve reads the small ones from its table).
        PrimeSieve primes(3);
        while (base_.fb.size() < size) {
            const u64 p = primes.next();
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

std::optional<Integer> quadratic_sieve(const Integer& n, Rng& rng) {
    const u32 k = choose_multiplier(n);
    Integer g = Integer::gcd(Integer(k), n);
    if (g > Integer(1) && g < n) return g;
    return Sieve(n, k, rng).run();
}

}  // namespace zelk_domain::number_theory::factor
