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

void SharedAccount::wait_alone(const ImageRun* image) {
    while (!try_alone(image)) {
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
// for room, nor does one computed again alone (which waits to be alone).
ImageRun::ImageRun(SharedAccount& account, bool alone) : account_(account), outer_(running_here) {
    if (alone) account_.wait_alone(this);
    account_.enter(*this, !alone && outer_ == nullptr);
    running_here = this;
}

ImageRun::~ImageRun() {
    running_here = outer_;
    account_.leave(*this, own_peak_.load());
    const ImageRun* self = this;
    account_.alone_.compare_exchange_strong(self, nullptr);
}

const ImageRun* ImageRun::current() { return running_here; }

void ImageRun::hold(std::atomic<std::uint64_t>& charged, std::uint64_t bytes) const {
    // The account's threads may charge at once: a rise is taken into the
    // shared account before `charged` shows it, a fall after, so the shared
    // account never holds less than its accounts show.
    for (std::uint64_t before = charged.load();;) {
        if (bytes <= before) {
            if (!charged.compare_exchange_weak(before, bytes)) continue;
            release(before - bytes);
            return;
        }
        const std::uint64_t rise = bytes - before;
        admit(rise);
        if (charged.compare_exchange_strong(before, bytes)) return;
        release(rise);  // another thread moved it: again from there
    }
}

void ImageRun::admit(std::uint64_t bytes) const {
    SharedAccount& a = account_;
    bool waiting = false;
    for (;;) {
        const bool alone = a.alone_.load() == this;
        const std::uint64_t reserved = alone ? 0 : a.waiting_.load();
        std::uint64_t held = a.held_.load();
        if (held + bytes + reserved <= a.budget_ || a.running_.load() <= 1) {
            if (!a.held_.compare_exchange_weak(held, held + bytes)) continue;
            if (waiting) a.waiting_.fetch_sub(bytes);
            const std::uint64_t now = held + bytes;
            for (std::uint64_t seen = a.peak_.load(); now > seen && !a.peak_.compare_exchange_weak(seen, now);) {
            }
            break;
        }
        // Past the budget beside other images: given up when another image
        // is alone (its accounts release their charges as the run unwinds),
        // else alone, waiting for the others to give up at their next
        // charge or to finish.
        if (!alone && !a.try_alone(this)) {
            if (waiting) a.waiting_.fetch_sub(bytes);
            throw SharedAccount::Crowded{};
        }
        if (!waiting) a.waiting_.fetch_add(bytes);
        waiting = true;
        try {
            zelk_core::interrupt::poll_now();
        } catch (...) {
            a.waiting_.fetch_sub(bytes);
            throw;
        }
        std::this_thread::sleep_for(kNap);
    }
    const std::uint64_t mine = own_.fetch_add(bytes) + bytes;
    for (std::uint64_t seen = own_peak_.load(); mine > seen && !own_peak_.compare_exchange_weak(seen, mine);) {
    }
}

std::uint64_t ImageRun::room_beside(std::uint64_t charged) const {
    // What an image alone waits to take counts as held by the others.
    const std::uint64_t waiting = account_.alone_.load() == this ? 0 : account_.waiting_.load();
    const std::uint64_t held = account_.held_.load() + waiting;
    const std::uint64_t others = held > charged ? held - charged : 0;
    return account_.budget_ > others ? account_.budget_ - others : 0;
}

void ImageRun::release(std::uint64_t bytes) const {
    own_.fetch_sub(bytes);
    account_.held_.fetch_sub(bytes);
}

}  // namespace zelk_poly::groebner::f4
