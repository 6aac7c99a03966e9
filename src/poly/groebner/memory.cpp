#include "poly/groebner/memory.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/interrupt.hpp"

namespace zelk_poly::groebner::f4 {

namespace {
thread_local const ImageRun* running_here = nullptr;

// Between looks at the others' charges or at the lock: short beside an
// image that needs a shared budget.
constexpr auto kNap = std::chrono::milliseconds(1);
}  // namespace

void give_back_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void SharedAccount::wait_alone() {
    while (!try_alone()) {
        zelk_core::interrupt::poll_now();
        std::this_thread::sleep_for(kNap);
    }
}

void SharedAccount::enter(const ImageRun& image, bool wait) {
    std::unique_lock lock(mutex_);
    while (wait && !images_.empty()) {
        // Room for one more image's peak beside the running ones, each
        // counted at that peak until it holds more; the peak is the most
        // any image held so far, running ones included.
        std::uint64_t expect = image_peak_.load();
        for (const ImageRun* other : images_) expect = std::max(expect, other->own_peak_.load());
        std::uint64_t sum = expect;
        for (const ImageRun* other : images_) sum += std::max(other->own_.load(), expect);
        if (sum <= budget_) break;
        lock.unlock();
        zelk_core::interrupt::poll_now();
        std::this_thread::sleep_for(kNap);
        lock.lock();
    }
    images_.push_back(&image);
    running_.fetch_add(1);
}

void SharedAccount::leave(const ImageRun& image, std::uint64_t peak) {
    const std::lock_guard lock(mutex_);
    std::erase(images_, &image);
    running_.fetch_sub(1);
    for (std::uint64_t seen = image_peak_.load(); peak > seen && !image_peak_.compare_exchange_weak(seen, peak);) {
    }
}

// An image started inside another (whose thread waits for it) never waits
// for room, nor does one computed again alone.
ImageRun::ImageRun(SharedAccount& account, bool alone) : account_(account), alone_(alone), outer_(running_here) {
    account_.enter(*this, !alone && outer_ == nullptr);
    running_here = this;
}

ImageRun::~ImageRun() {
    running_here = outer_;
    account_.leave(*this, own_peak_.load());
    if (alone_.load()) account_.alone_.store(false);
}

const ImageRun* ImageRun::current() { return running_here; }

void ImageRun::hold(std::atomic<std::uint64_t>& charged, std::uint64_t bytes) const {
    SharedAccount& a = account_;
    const std::uint64_t before = charged.exchange(bytes);
    const std::uint64_t mine = own_.fetch_add(bytes - before) + (bytes - before);
    for (std::uint64_t seen = own_peak_.load(); mine > seen && !own_peak_.compare_exchange_weak(seen, mine);) {
    }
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

std::uint64_t ImageRun::room_beside(std::uint64_t charged) const {
    const std::uint64_t held = account_.held_.load();
    const std::uint64_t others = held > charged ? held - charged : 0;
    return account_.budget_ > others ? account_.budget_ - others : 0;
}

void ImageRun::release(std::uint64_t bytes) const {
    own_.fetch_sub(bytes);
    account_.held_.fetch_sub(bytes);
}

}  // namespace zelk_poly::groebner::f4
