#include "poly/groebner/memory.hpp"

#include <chrono>
#include <thread>

#include "core/interrupt.hpp"

namespace zelk_poly::groebner::f4 {

namespace {
thread_local const ImageRun* running_here = nullptr;

// Between looks at the others' charges or at the lock: short beside an
// image that needs a shared budget.
constexpr auto kNap = std::chrono::milliseconds(1);
}  // namespace

void SharedAccount::wait_alone() {
    while (!try_alone()) {
        zelk_core::interrupt::poll_now();
        std::this_thread::sleep_for(kNap);
    }
}

ImageRun::ImageRun(SharedAccount& account, bool alone) : account_(account), alone_(alone), outer_(running_here) {
    account_.running_.fetch_add(1);
    running_here = this;
}

ImageRun::~ImageRun() {
    running_here = outer_;
    account_.running_.fetch_sub(1);
    if (alone_.load()) account_.alone_.store(false);
}

const ImageRun* ImageRun::current() { return running_here; }

void ImageRun::hold(std::atomic<std::uint64_t>& charged, std::uint64_t bytes) const {
    SharedAccount& a = account_;
    const std::uint64_t before = charged.exchange(bytes);
    const std::uint64_t sum = a.held_.fetch_add(bytes - before) + (bytes - before);
    if (sum > a.budget_ && a.running_.load() > 1) {
        // Given up when another image is alone: its accounts release their
        // charges as the run unwinds.
        if (!alone_.load()) {
            if (!a.try_alone()) throw SharedAccount::Crowded{};
            alone_.store(true);
        }
        // The others give up at their next charge or finish.
        while (a.held_.load() > a.budget_ && a.running_.load() > 1) {
            zelk_core::interrupt::poll_now();
            std::this_thread::sleep_for(kNap);
        }
    }
    const std::uint64_t now = a.held_.load();
    for (std::uint64_t seen = a.peak_.load(); now > seen && !a.peak_.compare_exchange_weak(seen, now);) {
    }
}

void ImageRun::release(std::uint64_t bytes) const { account_.held_.fetch_sub(bytes); }

}  // namespace zelk_poly::groebner::f4
