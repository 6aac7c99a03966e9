#include "poly/groebner/multi_modular/driver.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/prime_stream.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/multi_modular/candidate.hpp"
#include "poly/groebner/multi_modular/crt_acc.hpp"
#include "poly/groebner/multi_modular/hensel.hpp"
#include "poly/groebner/multi_modular/images.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/pool.hpp"
#include "poly/rational_reconstruction.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::modular::PrimeStream;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;

namespace {

constexpr std::int64_t kPrimeFloor = std::int64_t{1} << 30;
constexpr std::int64_t kPrimeCeiling = std::int64_t{1} << 31;
constexpr std::int64_t kWideFloor = std::int64_t{1} << 61;
constexpr std::int64_t kWideCeiling = std::int64_t{1} << 62;

// The primes of s strictly between floor and ceiling; nothing past them.
std::function<std::optional<std::int64_t>()> stream_within(PrimeStream s, std::int64_t floor, std::int64_t ceiling) {
    auto shared = std::make_shared<PrimeStream>(std::move(s));
    return [shared, floor, ceiling]() -> std::optional<std::int64_t> {
        const std::optional<std::uint64_t> p = shared->next();
        if (!p || *p >= static_cast<std::uint64_t>(ceiling) || *p <= static_cast<std::uint64_t>(floor)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*p);
    };
}

std::function<std::optional<std::int64_t>()> stream_below_ceiling(PrimeStream s) {
    return stream_within(std::move(s), kPrimeFloor, kPrimeCeiling);
}

// The reference image since the last restart: its prime and basis (what the
// lifting starts from), its leading monomials, the accumulator, the images
// folded into it and the usable images classified against it (both counting
// itself). Only this is kept, not every folded basis.
struct Reference {
    std::int64_t prime = 0;
    std::vector<FPolynomial> basis;
    LmSet lms;
    CrtAcc acc;
    std::size_t folded = 0;
    std::size_t count = 0;
    std::size_t terms = 0;  // of the accumulator, for the memory estimate
    std::size_t bits = 0;   // of the counted images' primes, 31 at least each

    Reference(std::int64_t p, std::vector<FPolynomial> b)
        : prime(p), basis(std::move(b)), lms(lm_set(basis)), acc(CrtAcc::new_(lms.size())), folded(1) {
        counted(p);
        fold(p, basis);
    }

    void counted(std::int64_t p) {
        ++count;
        bits += std::max<std::size_t>(31, std::bit_width(static_cast<std::uint64_t>(p)));
    }

    void fold(std::int64_t p, std::span<const FPolynomial> b) {
        acc.fold(p, b);
        terms = 0;
        for (const CrtAcc::Map& m : acc.maps) terms += m.size();
    }

    // Residue and modulus of every term, each at most the counted primes'
    // bits, and the reconstructed fraction (at most as long as the two
    // together).
    std::size_t acc_bytes() const { return terms * 3 * ((bits + 63) / 64) * 8; }
};

// The last set of discarded images, if they agree: a reference from a bad
// prime (one that no later image matches and no later image restarts) is
// given up once its rival has been seen more often than it.
struct Rival {
    std::int64_t prime = 0;
    std::vector<FPolynomial> basis;
    LmSet lms;
    std::size_t count = 0;
};

// Whether g is its own reduced basis: monic, ascending by leading
// monomial, no term but its own leading one divisible by a leading
// monomial. A reconstructed candidate always is (each image is reduced,
// with the accumulator's leading monomials, and its leading coefficients
// are 1 modulo every prime), so the check replaces the reduction over Q,
// which sits on the path to the answer (bench/groebner/groebner_q.py, rows
// cyclic-5 and katsura-4+lin).
bool is_reduced(std::span<const QPolynomial> g) {
    std::vector<const ExponentVector*> lms;
    lms.reserve(g.size());
    for (const QPolynomial& f : g) {
        const auto lead = f.leading_term();
        if (!lead || !lead->second.is_one()) return false;
        if (!lms.empty() && !Lex{}(*lms.back(), lead->first)) return false;
        lms.push_back(&lead->first);
    }
    return tails_reduced(g, lms);
}

QBasis reduced(std::vector<QPolynomial> polys) {
    QBasis g;
    for (QPolynomial& f : polys) {
        if (!f.is_zero()) g.polys.push_back(std::move(f));
    }
    if (is_reduced(g.polys)) return g;
    return auto_reduce(minimize(std::move(g)));
}

// Below this an image is computed faster on the calling thread alone than
// beside another: waking a worker on a loaded machine costs about as much
// as such an image (bench/groebner/groebner_q.py, rows cyclic-5 and
// katsura-4). A
// larger first image has the first batch's images past the second given up
// and carried to the next batch (see first_images).
constexpr auto kSmallImage = std::chrono::milliseconds(5);
// Candidates of fewer terms, from inputs of fewer terms too, are verified
// on the calling thread: their exact tests there cost less than handing
// them to workers (cyclic-5, katsura-4 and with linear equations: 80-170
// terms; bench/groebner/groebner_q.py), except where the workers are
// mostly idle (beside the first batch, after the last images of one). The
// inputs count too, and so do the coefficients' bits (both together): a
// reduction of a large input, or with long coefficients, can run long,
// and on a worker beside a caller that does not poll its host
// (see on_workers) it would not answer to Ctrl-C. Katsura-5's answer, of
// 193 terms, has 420,000 bits; the dense quadrics in five variables, of
// 165 terms, 2-4 million.
constexpr std::size_t kSmallCandidate = 200;
constexpr std::uint64_t kQuickBits = std::uint64_t{1} << 19;
// The same bound for a reconstruction (terms times the moduli's bits):
// four times as many, since it works term by term and its numbers do not
// grow past the moduli, as a reduction's coefficients do.
constexpr std::uint64_t kQuickReconstructBits = 4 * kQuickBits;

// A candidate is returned once this many primes agree with it (those it
// came from and its check images).
constexpr std::size_t kAgreeing = 3;

// A task that gives its image up once another, still running, has taken
// longer than a deadline; fired tells that it did.
struct GiveUp {
    const std::atomic<bool>* other_done;
    std::chrono::steady_clock::time_point at;
    std::atomic<bool> fired{false};
};

// Images computed on pool workers see this batch's stop flag (and a
// task's give-up) at their cancellation points.
thread_local const std::atomic<bool>* batch_stop = nullptr;
thread_local GiveUp* batch_give_up = nullptr;
bool batch_stopped() {
    if (batch_stop != nullptr && batch_stop->load(std::memory_order_relaxed)) return true;
    GiveUp* g = batch_give_up;
    if (g == nullptr || g->other_done->load(std::memory_order_relaxed) || std::chrono::steady_clock::now() < g->at)
        return false;
    g->fired.store(true);
    return true;
}

// On a worker for the lifetime of one task: its cancellation points answer
// to the flag.
class StopScope {
public:
    explicit StopScope(const std::atomic<bool>& stop) : outer_(batch_stop), scope_(batch_stopped) { batch_stop = &stop; }
    ~StopScope() { batch_stop = outer_; }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    const std::atomic<bool>* outer_;
    zelk_core::interrupt::Scope scope_;
};

// f(k) for every k < count on pool workers. When the calling thread answers
// to a host (Ctrl-C), the work runs on a helper thread while this one polls;
// a stop is passed to the workers through the flag, and the throw goes on
// once they have returned (their own Interrupted goes with the helper).
// With serial, the stages each f(k) starts run on its own thread alone.
// With direct, the calling thread takes part without a helper (a thread
// started per call cost the host's callers more than the work on katsura-4;
// bench/groebner/groebner_multi_modular.py, row katsura-4), for short
// tasks: the tasks
// it runs keep its host check, and a stop ends the others at their next
// poll.
template <class F>
void on_workers(std::size_t count, const Engine& engine, F&& f, bool serial = false, bool direct = false) {
    std::atomic<bool> stop{false};
    const zelk_core::interrupt::Check host = zelk_core::interrupt::detail::check;
    const std::thread::id caller = std::this_thread::get_id();
    auto one = [&](std::size_t k) {
        std::optional<StopScope> scope;
        if (!direct || host == nullptr || std::this_thread::get_id() != caller) scope.emplace(stop);
        std::optional<zelk_poly::pool::SerialScope> alone;
        if (serial) alone.emplace();
        try {
            f(k);
        } catch (...) {
            stop.store(true, std::memory_order_relaxed);
            throw;
        }
    };
    // Without a host check (a pool worker, a plain C++ caller) there is
    // nothing to watch for.
    if (direct || host == nullptr) return zelk_poly::pool::parallel_for_index(count, one);
    auto run = std::async(std::launch::async, [&] { zelk_poly::pool::parallel_for_index(count, one); });
    try {
        while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) engine.poll();
    } catch (...) {
        stop.store(true, std::memory_order_relaxed);
        run.wait();
        throw;
    }
    run.get();
}

// The images of primes in their order; small ones each on one thread,
// directly (see on_workers).
std::vector<std::optional<std::vector<FPolynomial>>> images_of(std::span<const std::int64_t> primes,
                                                               const Engine& engine, bool small = false) {
    std::vector<std::optional<std::vector<FPolynomial>>> out(primes.size());
    on_workers(primes.size(), engine, [&](std::size_t k) { out[k] = engine.image(primes[k]); }, small, small);
    return out;
}

// Which tasks of a batch are taken (by a worker or by the calling thread),
// under one mutex, and the stop flag their images see.
struct Claims {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> claimed;
    std::atomic<bool> stop{false};

    explicit Claims(std::size_t n) : claimed(n, 0) {}
    bool claim(std::size_t k) {
        std::lock_guard lock(mutex);
        return !std::exchange(claimed[k], 1);
    }
    // Stops the running images at their next poll; the others never start.
    void give_up() {
        stop.store(true, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        std::fill(claimed.begin(), claimed.end(), 1);
    }
    // f() under the mutex, then the waiting thread wakes.
    template <class F>
    void update(F f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
    // Until ready() holds (read under the mutex), answering to the host.
    template <class Ready>
    void wait(const Engine& engine, Ready ready) {
        std::unique_lock lock(mutex);
        while (!changed.wait_for(lock, std::chrono::milliseconds(20), ready)) {
            lock.unlock();
            engine.poll();
            lock.lock();
        }
    }
};

// The images of a batch, started on the pool's workers at once and taken
// by at(k) in any order: an image no worker has started when asked for is
// computed on the calling thread (which keeps its host check), one a worker
// computes is waited for while answering to the host, and an error in one
// reaches the caller at its turn. From from on: the images before it are
// the calling thread's alone. With alone, each image's stages run on its
// own thread (small images). The images not taken when it goes are given
// up (they stop at their next poll). The calling thread leaves the tasks it
// picks up while it waits for the pool to at(k).
class BatchBeside {
public:
    BatchBeside(std::vector<std::int64_t> primes, const Engine& engine, bool alone, std::size_t from = 0)
        : primes_(std::move(primes)), engine_(engine), alone_(alone), out_(primes_.size()), failed_(primes_.size()),
          done_(primes_.size(), 0), claims_(primes_.size()) {
        const std::thread::id caller = std::this_thread::get_id();
        for (std::size_t k = from; k < primes_.size(); ++k) {
            beside_.run([this, k, caller] {
                // The calling thread may run this task while it joins another
                // batch; left unclaimed, the image is computed by at(k), in
                // order, where a Ctrl-C is raised rather than stored.
                if (std::this_thread::get_id() == caller) return;
                if (!claims_.claim(k)) return;
                {
                    StopScope scope(claims_.stop);
                    try {
                        compute(k);
                    } catch (...) {
                        if (!claims_.stop.load()) failed_[k] = std::current_exception();
                    }
                }
                claims_.update([this, k] { done_[k] = 1; });
            });
        }
    }
    ~BatchBeside() { claims_.give_up(); }  // then beside_ joins its tasks
    // Gives the images not taken up at once, before another batch is joined
    // (whose wait could otherwise run this one's tasks to their end).
    void give_up() { claims_.give_up(); }
    BatchBeside(const BatchBeside&) = delete;
    BatchBeside& operator=(const BatchBeside&) = delete;

    std::span<const std::int64_t> primes() const { return primes_; }
    std::optional<std::vector<FPolynomial>>& at(std::size_t k) {
        if (claims_.claim(k)) {
            compute(k);
        } else {
            claims_.wait(engine_, [&] { return done_[k] != 0; });
        }
        if (failed_[k]) std::rethrow_exception(failed_[k]);
        return out_[k];
    }

private:
    void compute(std::size_t k) {
        std::optional<zelk_poly::pool::SerialScope> serial;
        if (alone_) serial.emplace();
        out_[k] = engine_.image(primes_[k]);
    }

    std::vector<std::int64_t> primes_;
    const Engine& engine_;
    bool alone_;
    std::vector<std::optional<std::vector<FPolynomial>>> out_;
    std::vector<std::exception_ptr> failed_;
    std::vector<char> done_;
    Claims claims_;
    zelk_poly::pool::Beside beside_;  // last: joined before the rest goes
};

// The images of a batch of small ones, handed to take(k, image) in prime
// order as each is ready: this thread computes the first and takes it (the
// fold and the reconstruction attempt) while workers compute the others,
// so that serial work runs beside the images still to come (katsura-4 with
// five linear equations; bench/groebner/groebner_q.py, row katsura-4+lin).
// take
// returns true to stop; the images not taken are given up.
using Take = std::function<bool(std::size_t, std::optional<std::vector<FPolynomial>>&)>;
void images_in_turn(std::span<const std::int64_t> primes, const Engine& engine, const Take& take) {
    BatchBeside batch(std::vector<std::int64_t>(primes.begin(), primes.end()), engine, true, 1);
    for (std::size_t k = 0; k < primes.size(); ++k) {
        if (take(k, batch.at(k))) break;
    }
}

template <class P>
std::size_t terms_of(std::span<const P> g) {
    std::size_t terms = 0;
    for (const P& f : g) terms += f.size();
    return terms;
}

// Tests cheap enough for one thread: fewer than
// kSmallCandidate terms in both the candidate and the inputs, under
// kQuickBits of coefficients together.
bool quick_tests(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> g) {
    if (terms_of(g) >= kSmallCandidate || terms_of(inputs) >= kSmallCandidate) return false;
    std::uint64_t bits = 0;
    for (const ZPolynomial& f : inputs) {
        for (const auto& [e, c] : f.terms()) bits += c.bits();
    }
    for (const QPolynomial& f : g) {
        for (const auto& [e, c] : f.terms()) bits += c.numer().bits() + c.denom().bits();
    }
    return bits < kQuickBits;
}

// The exact tests over Q, their reductions on the pool's threads unless
// they are quick (a quick test costs less than waking them). With spread,
// a quick test's reductions go to the pool too, the calling thread taking
// part (see on_workers). quick is quick_tests(inputs, g), passed in since
// callers that choose their threads by it have it already.
bool exact_tests_pass(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> g, const Engine& engine,
                      bool quick, bool spread = false) {
    if (quick && !spread) return verify_candidate(inputs, g);
    return verify_candidate(inputs, g, [&engine, quick](std::size_t count, const std::function<bool(std::size_t)>& check) {
        std::atomic<bool> failed{false};
        on_workers(count, engine, [&](std::size_t k) {
            if (!failed.load(std::memory_order_relaxed) && !check(k)) failed.store(true, std::memory_order_relaxed);
        }, false, quick);
        return !failed.load();
    });
}

// The images of the first batch. The first is computed on the calling
// thread, its stages alone for kSmallImage (most first images here are
// small), and then goes to first(p, image, release) there. The others start
// beside it at once, in full: a small system needs them before the first's
// trace could help (the check images of a candidate from the first, beside
// its exact tests). Past kSmallImage those after the second are given up
// and carried to the next batch, to follow the first's trace; release(false)
// carries those no worker has started yet. All are given up when the first
// image sends the driver to other primes. small tells whether the first
// took less than kSmallImage. Only a suffix of the primes is carried, so
// images are still taken in prime order, and which thread computes which
// image changes no image.
using Release = std::function<void(bool)>;
using FirstStep = std::function<void(std::int64_t, std::optional<std::vector<FPolynomial>>&, const Release&)>;
struct FirstImages {
    std::vector<std::optional<std::vector<FPolynomial>>> rest;  // of primes[1 ..]
    std::vector<std::int64_t> carried;
};
FirstImages first_images(std::span<const std::int64_t> primes, const Engine& engine, bool& small,
                         const FirstStep& first) {
    const std::size_t n = primes.size();
    FirstImages out;
    out.rest.resize(n - 1);
    // Under its mutex: how many workers compute.
    Claims claims(n);
    std::size_t computing = 0;
    auto compute = [&](std::size_t k) {
        zelk_poly::pool::SerialFor alone(kSmallImage);
        out.rest[k - 1] = engine.image(primes[k]);
    };
    // The others start at once, in full; all are given up when the first
    // sends the driver to other primes (stop is set then too), those past
    // the second once the first has taken kSmallImage (they are carried).
    std::atomic<bool> dropped{false}, first_done{false};
    std::vector<GiveUp> give_up(n);
    for (GiveUp& g : give_up) {
        g.other_done = &first_done;
        g.at = std::chrono::steady_clock::now() + kSmallImage;
    }
    zelk_poly::pool::Beside beside;
    for (std::size_t k = 1; k < n; ++k) {
        beside.run([&, k] {
            StopScope scope(claims.stop);
            {
                std::lock_guard lock(claims.mutex);
                if (std::exchange(claims.claimed[k], 1)) return;
                ++computing;
            }
            struct Done {
                Claims& claims;
                std::size_t& computing;
                ~Done() {
                    claims.update([this] { --computing; });
                }
            } finished{claims, computing};
            // Task 1 never gives up; the outer value comes back afterwards.
            struct Restore {
                GiveUp* outer;
                ~Restore() { batch_give_up = outer; }
            } restore{batch_give_up};
            batch_give_up = k > 1 ? &give_up[k] : nullptr;
            try {
                compute(k);
            } catch (const zelk_core::interrupt::Interrupted&) {
                out.rest[k - 1].reset();
                if (dropped.load()) return;
                if (!give_up[k].fired.load() || claims.stop.load()) throw;
                std::lock_guard lock(claims.mutex);
                claims.claimed[k] = 0;
            }
        });
    }
    try {
        // On this thread, which keeps its host check.
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<std::vector<FPolynomial>> first_image;
        {
            zelk_poly::pool::SerialFor alone(kSmallImage);
            first_image = engine.image(primes[0]);
        }
        first_done.store(true);
        small = std::chrono::steady_clock::now() - t0 < kSmallImage;
        // Not when the first image sends the driver to other primes.
        if (first_image && engine.keeps && !engine.keeps(primes[0])) {
            dropped.store(true);
            claims.give_up();
        }
        // Carried: primes[carry_from ..], a suffix no worker took.
        std::size_t carry_from = n;
        auto carry = [&](bool from_top) {
            while (carry_from > 1 && from_top && claims.claim(carry_from - 1)) {
                --carry_from;
                out.carried.insert(out.carried.begin(), primes[carry_from]);
            }
        };
        bool released = false;
        const Release release = [&](bool beside_first) {
            if (!std::exchange(released, true)) carry(!beside_first);
        };
        first(primes[0], first_image, release);
        release(false);
        // Those of a large first image nobody took go on; the others no
        // worker took are computed here.
        carry(!small);
        for (std::size_t j = 1; j < carry_from; ++j) {
            if (claims.claim(j)) compute(j);
        }
        // The workers' images, answering to the host meanwhile.
        claims.wait(engine, [&] { return computing == 0; });
        // Images given up in the meantime: carried when on top, else here.
        carry(true);
        for (std::size_t j = 1; j < carry_from; ++j) {
            if (claims.claim(j)) compute(j);
        }
    } catch (...) {
        claims.give_up();
        throw;  // Beside joins the workers, which stop at their next poll
    }
    beside.wait();
    return out;
}

std::optional<std::vector<FPolynomial>> image_of(std::int64_t p, const Engine& engine) {
    return std::move(images_of(std::span<const std::int64_t>(&p, 1), engine).front());
}

// Whether g reduces to image modulo p, without a division modulo p:
// n / d reduces to v exactly when n = v d modulo p (no inversions; they
// dominated cyclic-5's check, bench/groebner/groebner_q.py). Nothing
// when p divides a denominator.
std::optional<bool> matches_mod_p(std::span<const QPolynomial> g, std::span<const FPolynomial> image, std::int64_t p) {
    const zelk_domain::integer::Integer pz(p);
    const auto up = static_cast<std::uint64_t>(p);
    auto residue = [&](const zelk_domain::integer::Integer& x) { return *x.mod_floor(pz).to_u64(); };
    bool equal = g.size() == image.size();
    for (std::size_t i = 0; i < g.size(); ++i) {
        std::size_t kept = 0;
        for (const auto& [e, c] : g[i].terms()) {
            const std::uint64_t d = residue(c.denom());
            if (d == 0) return std::nullopt;
            if (!equal) continue;
            const std::uint64_t n = residue(c.numer());
            if (n == 0) continue;  // vanishes modulo p
            ++kept;
            const auto it = image[i].terms().find(e);
            equal = it != image[i].terms().end() &&
                    static_cast<std::uint64_t>(static_cast<unsigned __int128>(*it->second.value.to_u64()) * d % up) == n;
        }
        equal = equal && kept == image[i].size();
    }
    return equal;
}

// The reduced candidate equals the basis modulo a prime no image used: the
// exact tests show a Groebner basis whose ideal holds the inputs, not one
// lying in the inputs' ideal, and early primes that all divide a leading
// coefficient of the true basis can agree on a smaller ideal's basis.
bool matches_check_image(const QBasis& g, const Engine& engine, Course& course) {
    for (;;) {
        const std::optional<std::int64_t> q = engine.next_check_prime();
        if (!q) return true;  // tens of millions of checks spent: nothing left to test against
        ++course.check_primes;
        std::optional<std::vector<FPolynomial>> image = image_of(*q, engine);
        if (!image) continue;
        if (const std::optional<bool> m = matches_mod_p(g.polys, *image, *q)) return *m;
    }
}

// The term whose reconstruction failed last; tried first next time, so a
// batch that cannot give a candidate costs one reconstruction, not one per
// term of the answer.
struct Miss {
    std::size_t position = 0;
    ExponentVector monomial;
};

bool still_misses(CrtAcc& acc, const std::optional<Miss>& miss) {
    if (!miss || miss->position >= acc.maps.size()) return false;
    auto it = acc.maps[miss->position].find(miss->monomial);
    return it != acc.maps[miss->position].end() && reconstructed(it->second, *acc.moduli) == nullptr;
}

// With spread (a small accumulator of short numbers, see reconstruct), the
// positions are reconstructed side by side, the calling thread taking part
// (see on_workers), each stopping once one has missed: a candidate that
// comes waits less for its last reconstructions (katsura-4 with five
// linear equations; bench/groebner/groebner_q.py, row katsura-4+lin). The miss
// kept is the first position's that missed; which of them are found may
// vary, but it only orders the next attempt.
std::optional<std::vector<QPolynomial>> candidate_from_acc(CrtAcc& acc, std::uint64_t n_vars,
                                                           std::optional<Miss>* miss,
                                                           const Engine* spread = nullptr) {
    const std::size_t n = acc.maps.size();
    std::vector<std::optional<QPolynomial>> polys(n);
    std::vector<std::optional<Miss>> missed(n);
    std::atomic<bool> failed{false};
    auto one = [&](std::size_t i) {
        CrtAcc::Map& map = acc.maps[i];
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(map.size());
        for (auto& [e, entry] : map) {
            zelk_core::interrupt::poll();
            if (failed.load(std::memory_order_relaxed)) return;
            const Rational* c = reconstructed(entry, *acc.moduli);
            if (c == nullptr) {
                missed[i] = Miss{i, e};
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            terms.emplace_back(e, *c);
        }
        polys[i] = QPolynomial::from_terms(n_vars, std::move(terms));
    };
    if (spread != nullptr) {
        on_workers(n, *spread, one, false, true);
    } else {
        for (std::size_t i = 0; i < n && !failed.load(std::memory_order_relaxed); ++i) one(i);
    }
    if (failed.load()) {
        if (miss != nullptr) *miss = *std::ranges::find_if(missed, [](const auto& m) { return m.has_value(); });
        return std::nullopt;
    }
    std::vector<QPolynomial> out;
    out.reserve(n);
    for (std::optional<QPolynomial>& f : polys) out.push_back(std::move(*f));
    return out;
}

}  // namespace

std::function<std::optional<std::int64_t>()> gb_primes() {
    return stream_below_ceiling(PrimeStream::ascending(static_cast<std::uint64_t>(kPrimeFloor)));
}

std::function<std::optional<std::int64_t>()> gb_wide_primes() {
    return stream_within(PrimeStream::descending(static_cast<std::uint64_t>(kWideCeiling)), kWideFloor, kWideCeiling);
}

namespace {

// The width of the primes: open (0) until the driver settles it from the
// first reference's route, then wide (1) or narrow (-1); the routes of the
// images computed while open, by prime.
struct Width {
    std::mutex mutex;
    std::map<std::int64_t, bool> grevlex;
    std::atomic<int> state{0};
};

// The trace images follow: the latest one a full grevlex run recorded (the
// first image's, or that of an image whose prime departed from it).
// Whichever trace an image follows, its basis is the same.
class TraceSlot {
public:
    std::shared_ptr<const zelk_poly::groebner::f4::F4Trace> get() {
        std::lock_guard lock(mutex_);
        return trace_;
    }
    void put(zelk_poly::groebner::f4::F4Trace t) {
        auto fresh = std::make_shared<const zelk_poly::groebner::f4::F4Trace>(std::move(t));
        std::lock_guard lock(mutex_);
        trace_ = std::move(fresh);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const zelk_poly::groebner::f4::F4Trace> trace_;
};

}  // namespace

Engine default_engine(std::span<const ZPolynomial> inputs, std::span<const QPolynomial> polys, Images images,
                      bool traced) {
    Engine e;
    e.next_check_prime = stream_below_ceiling(PrimeStream::descending(static_cast<std::uint64_t>(kPrimeCeiling)));
    if (images == Images::F5) {
        e.next_prime = gb_primes();
        e.image = [inputs](std::int64_t p) { return f5_image(inputs, p); };
    } else {
        // The first usable image in prime order decides the primes of the
        // rest: below 2^62 when it came by grevlex F4, whose image there
        // costs less than two below 2^31 for twice the bits
        // (bench/groebner/groebner_q.py, rows katsura-5 to -7, cyclic-5/6,
        // eco-7, noon-5, quadrics), else below 2^31, where the Lex engines
        // run. The primes
        // start below 2^62, so the first batch can run side by side; when the
        // decision is narrow the driver drops what that batch drew past the
        // reference. The driver settles it, so it does not depend on timing.
        auto width = std::make_shared<Width>();
        e.next_prime = [width, narrow = gb_primes(), big = gb_wide_primes()]() {
            return width->state.load(std::memory_order_acquire) < 0 ? narrow() : big();
        };
        e.keeps = [width](std::int64_t p) {
            std::lock_guard lock(width->mutex);
            auto it = width->grevlex.find(p);
            return it != width->grevlex.end() && it->second;
        };
        e.settle = [width, keeps = e.keeps](std::int64_t p) {
            const bool grevlex = keeps(p);
            {
                std::lock_guard lock(width->mutex);
                width->grevlex.clear();
            }
            width->state.store(grevlex ? 1 : -1, std::memory_order_release);
            return grevlex;
        };
        // Images after the first follow its grevlex F4 run without the rows
        // that reduced to zero there (katsura-5/6, cyclic-5: most of them).
        auto slot = traced ? std::make_shared<TraceSlot>() : nullptr;
        e.image = [inputs, width, slot](std::int64_t p) {
            bool grevlex = false;
            zelk_poly::groebner::f4::F4Trace record;
            const auto replay = slot ? slot->get() : nullptr;
            std::optional<std::vector<FPolynomial>> img =
                modular_image(inputs, p, &grevlex, slot ? &record : nullptr, replay.get(), true);
            if (img && record.usable()) slot->put(std::move(record));
            if (img && width->state.load(std::memory_order_acquire) == 0) {
                std::lock_guard lock(width->mutex);
                width->grevlex[p] = grevlex;
            }
            return img;
        };
    }
    e.lift = [inputs](std::int64_t p, std::span<const FPolynomial> basis) {
        return hensel_lift_groebner(inputs, p, basis, [] { zelk_core::interrupt::poll_now(); });
    };
    e.fallback = [polys] { return zelk_poly::groebner::f4::f4(polys); };
    e.poll = [] { zelk_core::interrupt::poll_now(); };
    e.batch_size = std::max<std::size_t>(zelk_poly::pool::thread_count(), 1);
    e.lift_after = kNeverLift;
    e.grow_batches = true;
    return e;
}

std::optional<std::vector<QPolynomial>> candidate_from_acc(CrtAcc& acc, std::uint64_t n_vars) {
    return candidate_from_acc(acc, n_vars, nullptr);
}

QBasis run_multi_modular(std::span<const ZPolynomial> inputs, const Engine& engine, Course* course) {
    Course local;
    Course& c = course != nullptr ? *course : local;
    c = Course{};
    const std::uint64_t n_vars = inputs.front().n_vars();
    // The next batch's images, computed beside this thread's folds (see
    // the loop below).
    std::unique_ptr<BatchBeside> ahead;
    // The batch being folded; a pass's batch goes when the next pass starts.
    std::unique_ptr<BatchBeside> batch;
    auto fallback = [&] {
        c.end = Course::End::Fallback;
        // Not reset: the image being folded may still be in use.
        if (batch) batch->give_up();
        ahead.reset();
        return engine.fallback();
    };
    // A lifted candidate passes the check at a fresh prime and the exact
    // tests over Q. The check goes first: an early reconstruction that is
    // wrong costs one image instead of a verification.
    auto accept = [&](std::vector<QPolynomial> candidate) -> std::optional<QBasis> {
        ++c.candidates;
        QBasis g = reduced(std::move(candidate));
        if (!matches_check_image(g, engine, c)) return std::nullopt;
        if (!exact_tests_pass(inputs, g.polys, engine, quick_tests(inputs, g.polys))) return std::nullopt;
        return g;
    };
    // A reconstructed candidate waits for the next usable image: a prime
    // its reconstruction did not use, the image the stopping test would
    // take anyway, so the check costs no image of its own. A candidate that
    // failed the exact tests is not tried again (it would fail again).
    struct Waiting {
        QBasis g;
        // The exact tests' verdict when they ran beside the check image;
        // used only once the check passes, as if run after it.
        std::optional<bool> verified;
        // Check images still to match.
        std::size_t checks = 1;
    };
    std::optional<Waiting> pending;
    std::optional<QBasis> refuted;
    auto passes = [&](std::int64_t p, const std::vector<FPolynomial>& image) -> std::optional<QBasis> {
        QBasis g = std::move(pending->g);
        const std::optional<bool> verified = pending->verified;
        const std::size_t checks = pending->checks;
        pending.reset();
        const std::optional<bool> match = matches_mod_p(g.polys, image, p);
        if (!match) return std::nullopt;  // p divides a denominator: says nothing
        ++c.check_primes;
        if (!*match) return std::nullopt;
        if (checks > 1) {
            pending = Waiting{std::move(g), verified, checks - 1};
            return std::nullopt;
        }
        // Spread: the images past this one are not needed unless it fails,
        // so the threads are idle or soon free; or, taken in turn (see
        // images_in_turn), busy with those images, and then the thread
        // that starts the tests runs most of them itself.
        if (verified ? *verified
                     : exact_tests_pass(inputs, g.polys, engine, quick_tests(inputs, g.polys), engine.batch_size > 1))
            return g;
        refuted = std::move(g);
        return std::nullopt;
    };

    std::optional<Reference> ref;
    // Set when the first reference settles primes other than those its
    // batch drew after it: the rest of that batch is dropped, uncounted.
    bool redraw = false;
    std::optional<Rival> rival;
    std::optional<Miss> miss;
    // The candidate from the images folded so far, tried from the reference
    // on (cyclic-5's answer, of 37 bits, comes from one image), waits for as
    // many check images as make three primes agree with it. Two are not
    // enough: both may divide a denominator of the true basis and agree on
    // a larger ideal that passes the exact tests (the unit ideal).
    auto reconstruct = [&] {
        // Set only when no usable image came since: the accumulator is as
        // the waiting candidate found it.
        if (pending) return;
        if (still_misses(ref->acc, miss)) return;
        miss.reset();
        // Side by side directly only while the numbers are short (see
        // kQuickReconstructBits): each fraction has at most its modulus's bits.
        const bool quick = ref->terms < kSmallCandidate && ref->terms * ref->bits < kQuickReconstructBits;
        const Engine* spread = engine.batch_size > 1 && quick ? &engine : nullptr;
        // Long ones on the pool first, at any thread count (see
        // reconstruct_ahead); a miss there leaves no candidate.
        if (!quick) {
            if (auto m = reconstruct_ahead(ref->acc, [&](std::size_t count, const std::function<void(std::size_t)>& f) {
                    on_workers(count, engine, f);
                })) {
                miss = Miss{m->first, std::move(m->second)};
                return;
            }
        }
        if (std::optional<std::vector<QPolynomial>> candidate = candidate_from_acc(ref->acc, n_vars, &miss, spread)) {
            QBasis g = reduced(std::move(*candidate));
            if (!refuted || refuted->polys != g.polys) {
                ++c.candidates;
                pending = Waiting{std::move(g), std::nullopt, ref->folded >= kAgreeing - 1 ? 1 : kAgreeing - ref->folded};
            }
        }
    };
    auto restart = [&](std::int64_t p, std::vector<FPolynomial> b) {
        ref.emplace(p, std::move(b));
        rival.reset();
        miss.reset();
        pending.reset();
        ++c.restarts;
    };
    // What follows one more image (or an unusable prime) in prime order:
    // the basis once found, or the last resort once the budget is spent.
    auto next = [&](std::int64_t p, std::optional<std::vector<FPolynomial>>& image) -> std::optional<QBasis> {
        // Primes count once their image is looked at: those a batch took
        // past the answer do not.
        ++c.primes;
        if (!ref) {
            if (image) {
                ++c.images;
                ref.emplace(p, std::move(*image));
                redraw = engine.settle && !engine.settle(p);
                reconstruct();
            }
            return std::nullopt;
        }
        if (image) {
            ++c.images;
            if (pending) {
                if (std::optional<QBasis> g = passes(p, *image)) {
                    c.end = Course::End::Candidate;
                    return g;
                }
            }
            LmSet lms = lm_set(*image);
            if (lms == ref->lms) {
                ref->fold(p, *image);
                ++ref->folded;
                ref->counted(p);
            } else if (!ref->lms.empty() && lm_subset(lms, ref->lms)) {
                restart(p, std::move(*image));
            } else {
                // Discarded, but counted: a reference no later image matches
                // must not keep the lifting from ever being tried.
                ref->counted(p);
                if (!rival || rival->lms != lms) rival = Rival{0, {}, std::move(lms), 0};
                rival->prime = p;
                rival->basis = std::move(*image);
                if (++rival->count > ref->folded) restart(rival->prime, std::move(rival->basis));
            }
        }
        reconstruct();
        if (!c.lifting_tried && ref->count >= engine.lift_after) {
            c.lifting_tried = true;
            if (std::optional<std::vector<ZPolynomial>> lifted = engine.lift(ref->prime, ref->basis)) {
                std::vector<QPolynomial> q;
                q.reserve(lifted->size());
                for (const ZPolynomial& f : *lifted) q.push_back(zmpoly_to_qmpoly(f));
                if (std::optional<QBasis> g = accept(std::move(q))) {
                    c.end = Course::End::Lifted;
                    return g;
                }
            }
        }
        if (ref->acc_bytes() > engine.max_acc_bytes) {
            // The answer's coefficients alone are past a third of the bytes
            // by now; F4 over Q would hold far more on its way to them.
            if (batch) batch->give_up();
            ahead.reset();
            throw zelk_core::MemoryBudgetError("Groebner basis over Q needs more than its memory budget of " +
                                               std::to_string(engine.max_acc_bytes) + " bytes");
        }
        if (ref->count > engine.max_images) return fallback();
        return std::nullopt;
    };
    // Batches side by side from the start: three primes (see first_images),
    // then growing 4, 8, ... up to one per thread when the engine
    // asks, else one per thread at once. The images of a batch are taken one
    // by one in prime order, each followed by the tests, so every decision,
    // and the answer, is the one of a batch per prime: the thread count
    // changes only what is computed in vain past the answer. On a loaded
    // machine full batches after the first lost to growing ones on cyclic-6
    // (images past the answer compete for the cores); small images, taken in
    // turn with those past the answer given up once it comes, go one per
    // thread at once (katsura-4 with five linear equations: its eleven
    // images in two rounds instead of three); handing each image over as it
    // is ready, from a helper thread, lost to a batch (the calling thread no
    // longer computed and waited to be scheduled again). Defended by
    // bench/groebner/groebner_multi_modular.py and bench/groebner/groebner_q.py,
    // rows cyclic-6 and katsura-4+lin.
    bool small = false;
    // The first image of the first batch: the driver's step, then the exact
    // tests of a quick candidate while the others are computed beside them
    // (their verdict waits with the candidate). They are on the path
    // to the answer, and the first batch leaves threads idle: the
    // reductions are spread over the pool (bench/groebner/groebner_q.py,
    // row cyclic-5).
    const FirstStep first = [&](std::int64_t p, std::optional<std::vector<FPolynomial>>& image,
                                const Release& release) {
        (void)next(p, image);
        release(pending.has_value());
        if (!pending || pending->verified) return;
        if (quick_tests(inputs, pending->g.polys))
            pending->verified = exact_tests_pass(inputs, pending->g.polys, engine, true, engine.batch_size > 1);
    };
    // Primes of the first batch that first() left to the next, in order.
    std::vector<std::int64_t> carried;
    auto draw = [&]() -> std::optional<std::int64_t> {
        if (carried.empty()) return engine.next_prime();
        const std::int64_t p = carried.front();
        carried.erase(carried.begin());
        return p;
    };
    const std::size_t batch_size = std::max<std::size_t>(engine.batch_size, 1);
    std::size_t this_batch = std::min<std::size_t>(2, batch_size);
    bool first_batch = true;
    // Up to want primes; the size of the batch after the first grows.
    auto draw_batch = [&](std::size_t want) {
        std::vector<std::int64_t> primes;
        for (std::optional<std::int64_t> p = draw(); p; p = primes.size() < want ? draw() : std::nullopt) {
            primes.push_back(*p);
        }
        this_batch = engine.grow_batches ? std::min(2 * this_batch, batch_size) : batch_size;
        return primes;
    };
    for (;;) {
        batch.reset();
        engine.poll();
        // A waiting candidate most often passes its check: one image, not a
        // batch of images past the answer, with the exact tests beside it.
        if (pending && batch_size > 1 && !ahead) {
            std::vector<std::int64_t> checks;
            while (checks.size() < std::min(pending->checks, batch_size)) {
                const std::optional<std::int64_t> p = draw();
                if (!p) break;
                checks.push_back(*p);
            }
            if (checks.empty()) return fallback();
            std::vector<std::optional<std::vector<FPolynomial>>> images(checks.size());
            const bool verify = !pending->verified;
            const bool quick = !verify || quick_tests(inputs, pending->g.polys);
            bool verified = false;
            on_workers(checks.size() + (verify ? 1 : 0), engine, [&](std::size_t k) {
                if (k < checks.size()) {
                    // Small images each on one thread (see images_of).
                    std::optional<zelk_poly::pool::SerialScope> alone;
                    if (small) alone.emplace();
                    images[k] = engine.image(checks[k]);
                } else {
                    // The tests take the threads the images leave idle.
                    verified = exact_tests_pass(inputs, pending->g.polys, engine, quick, true);
                }
            }, false, small && quick);
            if (verify) pending->verified = verified;
            for (std::size_t i = 0; i < checks.size(); ++i) {
                if (std::optional<QBasis> g = next(checks[i], images[i])) return std::move(*g);
            }
            continue;
        }
        // The images of the batch: from the one in flight, else computed now.
        batch = std::move(ahead);
        std::vector<std::int64_t> primes;
        std::vector<std::optional<std::vector<FPolynomial>>> images;
        if (batch) {
            primes.assign(batch->primes().begin(), batch->primes().end());
        } else {
            primes = draw_batch(first_batch ? std::min(kAgreeing, batch_size) : small ? batch_size : this_batch);
            first_batch = false;
            if (primes.empty()) return fallback();
        }
        if (!ref && primes.size() >= 2) {
            FirstImages got = first_images(primes, engine, small, first);
            if (redraw) {
                redraw = false;
                continue;
            }
            carried = std::move(got.carried);
            for (std::size_t i = 1; i + carried.size() < primes.size(); ++i) {
                if (std::optional<QBasis> g = next(primes[i], got.rest[i - 1])) return std::move(*g);
                if (redraw) {
                    redraw = false;
                    carried.clear();
                    break;
                }
            }
            continue;
        }
        if (small && primes.size() > 1) {
            std::optional<QBasis> answer;
            images_in_turn(primes, engine, [&](std::size_t i, std::optional<std::vector<FPolynomial>>& image) {
                answer = next(primes[i], image);
                return answer.has_value() || std::exchange(redraw, false);
            });
            if (answer) return std::move(*answer);
            continue;
        }
        // Leaving early (the answer, an error), the batch in flight is given
        // up before this one is joined.
        struct GiveUpAhead {
            std::unique_ptr<BatchBeside>& ahead;
            bool keep = false;
            ~GiveUpAhead() {
                if (!keep && ahead) ahead->give_up();
            }
        } leaving{ahead};
        if (!batch) images = images_of(primes, engine, small);
        // The next batch starts on the workers before this one is folded, so
        // that the folds and reconstruction attempts on this thread no
        // longer leave them idle; not while a candidate waits (its check
        // image most often ends the course). The images are taken in prime
        // order all the same, so the course is the one without it. At most
        // two batches of images are held: the one folded (each image freed
        // once folded) and the one in flight.
        if (batch_size > 1 && !small && ref && !pending) {
            if (std::vector<std::int64_t> following = draw_batch(this_batch); !following.empty())
                ahead = std::make_unique<BatchBeside>(std::move(following), engine, false);
        }
        for (std::size_t i = 0; i < primes.size(); ++i) {
            std::optional<std::vector<FPolynomial>>& image = batch ? batch->at(i) : images[i];
            if (std::optional<QBasis> g = next(primes[i], image)) return std::move(*g);
            image.reset();
            if (redraw) {
                redraw = false;
                break;
            }
        }
        leaving.keep = true;
    }
}

QBasis groebner_basis_multi_modular(std::span<const QPolynomial> polys, Course* course, Images images) {
    std::vector<ZPolynomial> inputs;
    for (const QPolynomial& f : polys) {
        if (!f.is_zero()) inputs.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
    }
    if (inputs.empty()) {
        if (course != nullptr) *course = Course{};
        return QBasis{};
    }
    return run_multi_modular(inputs, default_engine(inputs, polys, images), course);
}

std::vector<QPolynomial> groebner_basis_mm(std::span<const QPolynomial> polys) {
    return groebner_basis_multi_modular(polys).polys;
}

}  // namespace zelk_poly::groebner::multi_modular
