#pragma once
// The process-wide worker pool: one oneTBB arena, created on first use, one
// worker per processor by default. Stages split their ranges adaptively (no
// grain sizes). Called from a pool worker the stages run in that worker's
// arena and the waiting worker takes part (nested fork-join). An exception
// thrown by a task reaches the caller and the pool stays usable. After fork()
// the child recreates the scheduler on its next use.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "core/interrupt.hpp"

namespace zelk_poly::pool {

// The number of threads the calling thread's stages run on (the pool's,
// or fewer within a TeamScope).
std::size_t thread_count();

// Whether this thread is running a task of the pool (a stage it starts then
// nests in the running arena instead of waiting for a free slot).
bool in_task();

// The most threads a stage this thread starts now can run on: one within a
// SerialScope, else thread_count() (a SerialFor's span is not counted: its
// stages may outlast it). Declared after the scopes it reads.
std::size_t stage_threads();

// Rebuilds the pool with n threads (0: one per processor). Only between
// computations, from outside the pool; for benchmarks and tests.
void set_thread_count(std::size_t n);

// The pool at n threads while it lives, then at the default again.
struct ScopedThreadCount {
    explicit ScopedThreadCount(std::size_t n) { set_thread_count(n); }
    ~ScopedThreadCount() { set_thread_count(0); }
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;
};

namespace detail {
// Runs f on the pool: directly when the caller is already a pool worker,
// otherwise inside the process-wide arena, blocking until it is done.
void run(const std::function<void()>& f);
// Stages the thread starts while above zero run on it alone.
inline thread_local int serial_depth = 0;
// Stages the thread starts before this time run on it alone (the epoch: none).
inline thread_local std::chrono::steady_clock::time_point serial_until{};
// The most threads the stages the thread starts run on (0: the pool's).
inline thread_local std::size_t team_most = 0;
inline bool serial_now() {
    if (serial_depth > 0 || team_most == 1) return true;
    return serial_until != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() < serial_until;
}
// Told when a stage the thread starts goes to the pool and when it is back
// (a benchmark's profile of the thread's serial share); none: nobody.
struct StageWatch {
    virtual void enter() = 0;
    virtual void leave() = 0;

protected:
    ~StageWatch() = default;
};
inline thread_local StageWatch* stage_watch = nullptr;
struct Watched {
    StageWatch* watch = stage_watch;
    Watched() {
        if (watch != nullptr) watch->enter();
    }
    ~Watched() {
        if (watch != nullptr) watch->leave();
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
};
// Marks the thread as running a pool task while it lives, so that a stage
// started from inside a task joins the running arena.
struct TaskScope {
    TaskScope();
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
};
}  // namespace detail

// While it lives, the stages this thread starts run on it alone, in index
// order: for work too small to pay for waking the workers.
struct SerialScope {
    SerialScope() { ++detail::serial_depth; }
    ~SerialScope() { --detail::serial_depth; }
    SerialScope(const SerialScope&) = delete;
    SerialScope& operator=(const SerialScope&) = delete;
};

inline std::size_t stage_threads() { return detail::serial_depth > 0 ? 1 : thread_count(); }

// While it lives, the stages this thread starts run on at most `most`
// threads (one: on the calling thread alone, in index order): for work whose
// threads each hold scratch that a memory budget must cover. Nested scopes
// keep the smaller team.
class TeamScope {
public:
    explicit TeamScope(std::size_t most) : outer_(detail::team_most) {
        most = std::max<std::size_t>(most, 1);
        detail::team_most = outer_ == 0 ? most : std::min(outer_, most);
    }
    ~TeamScope() { detail::team_most = outer_; }
    TeamScope(const TeamScope&) = delete;
    TeamScope& operator=(const TeamScope&) = delete;

private:
    std::size_t outer_;
};

namespace detail {
// A stage's task runs under the team of the thread that started the stage,
// not that of the worker running it: the stages it starts in turn stay
// within the cap, and the worker's own cap does not reach it.
struct StageTeam {
    explicit StageTeam(std::size_t team) : outer(team_most) { team_most = team; }
    ~StageTeam() { team_most = outer; }
    StageTeam(const StageTeam&) = delete;
    StageTeam& operator=(const StageTeam&) = delete;
    std::size_t outer;
};
}  // namespace detail

// While it lives, the stages this thread starts within `span` of its
// creation run on it alone, later ones on the pool: for work that is most
// often too small to pay for waking the workers, decided before they cost
// anything, without holding back the work that turns out large.
class SerialFor {
public:
    explicit SerialFor(std::chrono::steady_clock::duration span) : outer_(detail::serial_until) {
        detail::serial_until = std::max(outer_, std::chrono::steady_clock::now() + span);
    }
    ~SerialFor() { detail::serial_until = outer_; }
    SerialFor(const SerialFor&) = delete;
    SerialFor& operator=(const SerialFor&) = delete;

private:
    std::chrono::steady_clock::time_point outer_;
};

// Tasks started on the pool's workers while the starting thread goes on
// with its own work (which keeps its host check), joined by wait() or at
// the end of its life. wait() runs the tasks no worker has started and
// rethrows the first exception a task threw.
class Beside {
public:
    Beside();
    ~Beside();
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    void run(std::function<void()> f);
    void wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// f(i) for 0 <= i < n, in parallel.
template <class F>
void parallel_for_index(std::size_t n, F&& f) {
    if (n == 0) return;
    if (n == 1 || detail::serial_now()) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    const detail::Watched watched;
    // Isolated: a thread waiting for this stage runs only its chunks, never
    // another task whose thread-local state (host check, give-up) it would
    // then answer to.
    const std::size_t team = detail::team_most;
    if (team != 0 && team < n) {
        // A team of `team` threads, each taking the next index until none is
        // left, one of them failed or an enclosing stage did (Ctrl-C in a
        // sibling task: the plain loop below stops splitting then).
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        detail::run([&] { oneapi::tbb::this_task_arena::isolate([&] {
                oneapi::tbb::parallel_for(std::size_t{0}, team, [&](std::size_t) {
                    detail::TaskScope scope;
                    const detail::StageTeam stage(team);
                    try {
                        for (std::size_t i; !failed.load(std::memory_order_relaxed) &&
                                            !oneapi::tbb::is_current_task_group_canceling() &&
                                            (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
                            f(i);
                    } catch (...) {
                        failed.store(true, std::memory_order_relaxed);
                        throw;
                    }
                });
            }); });
    } else {
        detail::run([&] { oneapi::tbb::this_task_arena::isolate([&] {
                oneapi::tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
                    detail::TaskScope scope;
                    const detail::StageTeam stage(team);
                    f(i);
                });
            }); });
    }
    // A nested stage whose enclosing stage failed (Ctrl-C in a sibling task)
    // returns early with indices not run: its results must not be read.
    if (oneapi::tbb::is_current_task_group_canceling()) throw zelk_core::interrupt::Interrupted();
}

// f(items[i]) for every item, results in item order whatever the timing.
template <class T, class F>
auto parallel_map(std::span<const T> items, F&& f) {
    using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
    std::vector<std::optional<R>> slots(items.size());
    parallel_for_index(items.size(), [&](std::size_t i) { slots[i].emplace(f(items[i])); });
    std::vector<R> out;
    out.reserve(items.size());
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
}

// f(items[i]) for every item, one task each; f may change its own item only.
template <class T, class F>
void parallel_for_each(std::span<T> items, F&& f) {
    parallel_for_index(items.size(), [&](std::size_t i) { f(items[i]); });
}

}  // namespace zelk_poly::pool
