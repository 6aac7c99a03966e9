#include "poly/core/pool.hpp"

#include <pthread.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include "core/parallel.hpp"

namespace zelk_poly::pool {

namespace {

struct State {
    std::mutex mutex;
    std::size_t requested = 0;  // 0: one per processor
    std::unique_ptr<oneapi::tbb::task_arena> arena;
    std::atomic<int> active{0};  // calls from outside the pool now running
};

State& state() {
    static State* s = new State();  // never destroyed: workers may outlive statics
    return *s;
}

oneapi::tbb::task_arena& arena() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.arena) {
        const int n = s.requested == 0 ? oneapi::tbb::task_arena::automatic : static_cast<int>(s.requested);
        s.arena = std::make_unique<oneapi::tbb::task_arena>(n);
        s.arena->initialize();
    }
    return *s.arena;
}

// TBB attaches any thread that ever ran a parallel algorithm to an implicit
// arena, so "inside our pool" is tracked here rather than asked of TBB.
thread_local int task_depth = 0;

bool in_pool() { return task_depth > 0; }

// Before fork: let the workers finish so the child does not inherit a
// scheduler whose threads it lacks; both sides rebuild it on next use.
void before_fork() {
    State& s = state();
    s.mutex.lock();
    // A stage of another thread still runs: the arena cannot go (the child
    // then inherits the scheduler as it is).
    if (!s.arena || s.active.load() != 0) return;
    s.arena.reset();
    oneapi::tbb::task_scheduler_handle handle{oneapi::tbb::attach{}};
    (void)oneapi::tbb::finalize(handle, std::nothrow);
}
void after_fork() { state().mutex.unlock(); }

const bool fork_hooks = [] {
    pthread_atfork(before_fork, after_fork, after_fork);
    return true;
}();

// The lower layers' parallel stages (the quadratic sieve) run here too.
const bool runner_installed = [] {
    zelk_core::parallel::set_runner(
        [](std::size_t n, const std::function<void(std::size_t)>& f) { parallel_for_index(n, f); });
    return true;
}();

}  // namespace

bool in_task() { return in_pool(); }

std::size_t thread_count() {
    const auto n = static_cast<std::size_t>(in_pool() ? oneapi::tbb::this_task_arena::max_concurrency()
                                                      : arena().max_concurrency());
    return detail::team_most == 0 ? n : std::min(n, detail::team_most);
}

void set_thread_count(std::size_t n) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.requested = n;
    s.arena.reset();
}

namespace detail {

TaskScope::TaskScope() { ++task_depth; }
TaskScope::~TaskScope() { --task_depth; }

void run(const std::function<void()>& f) {
    (void)fork_hooks;
    if (in_pool()) {
        f();
        return;
    }
    State& s = state();
    ++s.active;  // before the arena is looked up, so a fork cannot tear it down
    struct Leave {
        State& s;
        ~Leave() { --s.active; }
    } leave{s};
    arena().execute(f);
}

}  // namespace detail

struct Beside::Impl {
    oneapi::tbb::task_group group;
    bool joined = false;
    int unwinding = std::uncaught_exceptions();  // at construction
};

Beside::Beside() : impl_(std::make_unique<Impl>()) {
    // Its tasks are in flight between the calls: the arena must stay.
    ++state().active;
}

Beside::~Beside() {
    if (!impl_->joined) {
        // When the owner is unwinding, tasks not started never run and
        // running ones stop at their next parallel stage.
        if (std::uncaught_exceptions() > impl_->unwinding) impl_->group.cancel();
        try {
            wait();
        } catch (...) {
            // The owner is unwinding with an exception of its own.
        }
    }
    --state().active;
}

void Beside::run(std::function<void()> f) {
    detail::run([&] {
        impl_->group.run([f = std::move(f)] {
            detail::TaskScope scope;
            // While it waits for its own stages, its thread helps only them.
            oneapi::tbb::this_task_arena::isolate(f);
        });
    });
}

void Beside::wait() {
    impl_->joined = true;
    detail::run([&] { impl_->group.wait(); });
}

}  // namespace zelk_poly::pool
