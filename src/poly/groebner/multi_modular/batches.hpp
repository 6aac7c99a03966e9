#pragma once
// The driver's images on the pool: tasks that answer to the batch's stop
// flag, batches computed beside the calling thread and taken in prime order,
// and the first batch, whose first image runs on the calling thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::multi_modular {

// Below this an image is computed faster on the calling thread alone than
// beside another: waking a worker on a loaded machine costs about as much
// as such an image (bench/groebner/groebner_q.py, rows cyclic-5 and
// katsura-4). A
// larger first image has the first batch's images past the second given up
// and carried to the next batch (see first_images).
constexpr auto kSmallImage = std::chrono::milliseconds(5);

// A task that gives its image up once another, still running, has taken
// longer than a deadline; fired tells that it did.
struct GiveUp {
    const std::atomic<bool>* other_done;
    std::chrono::steady_clock::time_point at;
    std::atomic<bool> fired{false};
};

// On a worker for the lifetime of one task: its cancellation points answer
// to the batch's stop flag and, when given, to the task's give-up.
class StopScope {
public:
    explicit StopScope(const std::atomic<bool>& stop, GiveUp* give_up = nullptr);
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    static bool stopped(const void* self);

    const std::atomic<bool>* stop_;
    GiveUp* give_up_;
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
// tasks: the tasks it runs keep its host check, and a stop ends the others
// at their next poll. A caller that is itself a pool task (its check an enclosing batch's
// stop) always takes part directly: a helper thread would wait for a slot
// of the arena that the caller and its siblings hold, and never get one.
template <class F>
void on_workers(std::size_t count, const Engine& engine, F&& f, bool serial = false, bool direct = false) {
    std::atomic<bool> stop{false};
    const bool host = zelk_core::interrupt::checked();
    direct = direct || zelk_poly::pool::in_task();
    const std::thread::id caller = std::this_thread::get_id();
    auto one = [&](std::size_t k) {
        std::optional<StopScope> scope;
        if (!direct || !host || std::this_thread::get_id() != caller) scope.emplace(stop);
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
    if (direct || !host) return zelk_poly::pool::parallel_for_index(count, one);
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
std::vector<std::optional<FpImage>> images_of(std::span<const std::int64_t> primes,
                                                               const Engine& engine, bool small = false);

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
    std::optional<FpImage>& at(std::size_t k) {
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
    std::vector<std::optional<FpImage>> out_;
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
// take returns true to stop; the images not taken are given up.
using Take = std::function<bool(std::size_t, std::optional<FpImage>&)>;
void images_in_turn(std::span<const std::int64_t> primes, const Engine& engine, const Take& take);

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
using FirstStep = std::function<void(std::int64_t, std::optional<FpImage>&, const Release&)>;
struct FirstImages {
    std::vector<std::optional<FpImage>> rest;  // of primes[1 ..]
    std::vector<std::int64_t> carried;
};
FirstImages first_images(std::span<const std::int64_t> primes, const Engine& engine, bool& small,
                         const FirstStep& first);

std::optional<FpImage> image_of(std::int64_t p, const Engine& engine);

}  // namespace zelk_poly::groebner::multi_modular
