#pragma once
// The memory account of the engines modulo primes (F4, FGLM, the F5
// engines) against the budget set_f4_memory_budget sets, and the
// account the images of one basis over Q share.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::f4 {

// The budget in force (set_f4_memory_budget), read when a run starts.
std::uint64_t memory_budget_now();

// Gives the free pages of every allocator arena back to the system. Rows
// built on the pool's threads are freed into those threads' arenas, where
// the calling thread's later allocations do not reuse them, so a phase
// that follows a large one (the Lex basis after the grevlex one, its
// reduction, its conversion) would sit on top of the first one's peak (at
// 8 threads cyc7-6 of bench/groebner/groebner_fp.py held 45.6 MB against
// 35.2 MB with a single arena). Called between such phases; a no-op
// outside glibc.
void give_back_free_memory();

class ImageRun;

// The images of one multi-modular call, computed side by side, against one
// budget: what each image's runs hold is charged here too. When a charge
// takes the sum past the budget while other images run, the image charging
// goes on alone (its work kept) and waits for the others to finish or to
// give up at their next charge; those are computed again once none is
// alone. An image past the budget on its own declines as it always did. So
// the call holds about one budget of images rather than one per image, and
// whether it answers does not depend on how many images ran at once. Once
// an image has measured its peak, a new one starts only when the budget has
// room for that peak beside what the running ones hold or are expected to
// reach: it waits rather than being crowded out and computed again.
class SharedAccount {
public:
    explicit SharedAccount(std::uint64_t budget = memory_budget_now()) : budget_(budget) {}
    SharedAccount(const SharedAccount&) = delete;
    SharedAccount& operator=(const SharedAccount&) = delete;

    // image() on this thread, its runs charged here.
    template <class F>
    auto run(F&& image) -> decltype(image());

    std::uint64_t budget() const { return budget_; }
    // The most the images held together.
    std::uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }
    // How many images were given up and computed again.
    std::uint64_t redone() const { return redone_.load(std::memory_order_relaxed); }
    // The most one image held, of those that ended (or were given up).
    std::uint64_t image_peak() const { return image_peak_.load(std::memory_order_relaxed); }

private:
    friend class ImageRun;
    // Thrown out of an image the others crowd out; caught by run().
    struct Crowded {};
    // Takes the right to run alone for `image` (true when it has it).
    bool try_alone(const ImageRun* image) {
        const ImageRun* none = nullptr;
        return alone_.compare_exchange_strong(none, image) || none == image;
    }
    void wait_alone(const ImageRun* image);
    // Registers a new image, waiting for room for one image's peak first.
    void enter(const ImageRun& image, bool wait);
    void leave(const ImageRun& image, std::uint64_t peak);

    std::uint64_t budget_;
    std::atomic<std::uint64_t> held_{0}, peak_{0}, redone_{0}, image_peak_{0};
    std::mutex mutex_;
    std::vector<const ImageRun*> images_;  // running, under mutex_
    std::atomic<int> running_{0};
    // The image that runs alone, if any; not a mutex: any of the image's
    // threads may take it, and its threads all see it taken.
    std::atomic<const ImageRun*> alone_{nullptr};
    // What the image alone waits to charge: the others count it as held,
    // so they give up at their next charge rather than take the room.
    std::atomic<std::uint64_t> waiting_{0};
};

// One image of a SharedAccount while it runs on this thread; the accounts
// (Memory) made meanwhile charge it.
class ImageRun {
public:
    ImageRun(SharedAccount& account, bool alone);
    ~ImageRun();
    ImageRun(const ImageRun&) = delete;
    ImageRun& operator=(const ImageRun&) = delete;

    // The image running on this thread, if any.
    static const ImageRun* current();
    // One account of the image moves from `charged` to `bytes`. Past the
    // budget beside other images it goes on alone, or gives up when
    // another image already is (its charge then not taken: the images
    // never hold more than the budget together, even for a moment).
    void hold(std::atomic<std::uint64_t>& charged, std::uint64_t bytes) const;
    void release(std::uint64_t bytes) const;
    // What the shared budget leaves beside everything charged but
    // `charged`, an account of this image.
    std::uint64_t room_beside(std::uint64_t charged) const;

private:
    friend class SharedAccount;
    // Takes `bytes` more into the shared account, waiting alone or giving up.
    void admit(std::uint64_t bytes) const;
    SharedAccount& account_;
    const ImageRun* outer_;
    // What this image's accounts hold, and the most they held.
    mutable std::atomic<std::uint64_t> own_{0}, own_peak_{0};
};

template <class F>
auto SharedAccount::run(F&& image) -> decltype(image()) {
    try {
        ImageRun here(*this, false);
        return image();
    } catch (const Crowded&) {
    }
    redone_.fetch_add(1, std::memory_order_relaxed);
    ImageRun here(*this, true);
    return image();
}

// What sizes a run's account; copied as they are.
struct MemoryFigures {
    std::uint64_t budget = memory_budget_now();
    std::uint64_t basis = 0;
    std::uint64_t mono_bytes = 0;  // one monomial, with what it owns
    // A term (a monomial and a word, as in a basis element or a column
    // lookup's slot) pads to this: 16 for 128-bit packed monomials.
    std::uint64_t term_align = 8;
    std::uint64_t row_bytes = 0;   // one row without its entries
    std::uint64_t entry_bytes = sizeof(zelk_poly::groebner::f5::FpEntry);  // one entry of a row
    // Per thread and column, the row kernels' scratch: one word and a bit
    // for rows reduced one at a time.
    std::uint64_t column_scratch_bytes = 9;
    const char* engine = "F4";
};

// What a run holds against its budget, in bytes: its basis (and what else
// lasts from step to step), and while a matrix is built and reduced, the
// matrix (entries, rows, columns with their lookup, the threads'
// accumulators) and the fill-in its rows to reduce may reach. A step is
// declined before it would pass the budget, with MemoryBudgetError
// "{engine} modulo p needs more than its memory budget of {budget} bytes".
// Made inside an image of a SharedAccount, it charges that account too (a
// copy starts with nothing charged).
struct Memory : MemoryFigures {
    const ImageRun* image = ImageRun::current();
    mutable std::atomic<std::uint64_t> charged{0};
    // The scratch of a team's threads but one, charged by require_team
    // until its TeamCharge ends.
    mutable std::atomic<std::uint64_t> team_scratch{0};

    Memory() = default;
    Memory(const Memory& o) : MemoryFigures(o), image(o.image) {}
    Memory& operator=(const Memory& o) {
        if (this == &o) return *this;
        release();
        team_scratch.store(0);
        MemoryFigures::operator=(o);
        image = o.image;
        return *this;
    }
    ~Memory() { release(); }

    void require(std::uint64_t matrix) const {
        if (basis + matrix > budget)
            throw zelk_core::MemoryBudgetError(std::string(engine) + " modulo p needs more than its memory budget of " +
                                               std::to_string(budget) + " bytes");
        if (image == nullptr) return;
        // Charged in steps of a 256th of the budget: the account is shared
        // between threads, and a matrix asks after each row.
        const std::uint64_t want = basis + matrix, had = charged.load(std::memory_order_relaxed);
        if (want > had + budget / 256 || had > want + budget / 256) image->hold(charged, want);
    }
    // A matrix of `entries` entries, `rows` rows and `columns` columns, and
    // `more` bytes besides (the fill-in it may reach), reduced with a row
    // kernel's scratch per thread: see require_team.
    std::size_t require_matrix(std::uint64_t entries, std::uint64_t rows, std::uint64_t columns,
                               std::uint64_t more = 0) const {
        // A column: its monomial in columns and pending, a slot of the lookup
        // (at most half full) and each thread's scratch.
        const std::uint64_t scratch = columns * column_scratch_bytes;
        return require_team(entries * entry_bytes + rows * row_bytes +
                                columns * (2 * mono_bytes + 2 * term_bytes()) + scratch + more,
                            scratch);
    }
    // Work that holds `one` bytes on one thread and `per_thread` more for
    // every other thread of its team: declined where one thread could not
    // do it within the budget, else charged with the scratch of the team
    // that does it, which it returns: the threads a stage started here
    // runs on (one within a SerialScope), fewer when the budget cannot hold
    // all their scratch beside the run's basis and, inside an image, beside
    // what the other images and accounts of the call hold (so whether a
    // step passes does not depend on the thread count, and the images
    // together stay within the budget). The work runs within a
    // TeamCharge of that team.
    std::size_t require_team(std::uint64_t one, std::uint64_t per_thread) const {
        std::uint64_t team = zelk_poly::pool::stage_threads();
        if (team > 1 && per_thread > 0) {
            std::uint64_t room = budget > basis + one ? budget - basis - one : 0;
            if (image != nullptr) {
                const std::uint64_t shared = image->room_beside(charged.load(std::memory_order_relaxed));
                room = std::min(room, shared > basis + one ? shared - basis - one : 0);
            }
            team = std::min<std::uint64_t>(team, 1 + room / per_thread);
        }
        team = std::max<std::uint64_t>(team, 1);
        require(one + (team - 1) * per_thread);
        team_scratch.store((team - 1) * per_thread, std::memory_order_relaxed);
        return static_cast<std::size_t>(team);
    }
    // The team's scratch but one thread's is no longer held: the shared
    // account no longer counts it (a later account of the image, FGLM's
    // beside the certificate's, found it charged still). Never declines.
    void end_team() const {
        const std::uint64_t scratch = team_scratch.exchange(0, std::memory_order_relaxed);
        if (image == nullptr || scratch == 0) return;
        std::uint64_t had = charged.load(std::memory_order_relaxed), now;
        do {
            now = had > basis + scratch ? had - scratch : std::min(had, basis);
        } while (!charged.compare_exchange_weak(had, now, std::memory_order_relaxed));
        image->release(had - now);
    }
    std::uint64_t term_bytes() const { return (mono_bytes + 8 + term_align - 1) / term_align * term_align; }

private:
    void release() {
        if (image != nullptr) image->release(charged.exchange(0));
    }
};

// f() for a run charged to `memory`, the system's refusal of memory below
// the budget (std::bad_alloc: an address-space limit under the budget, or
// what the account does not see) declined with the budget's error too.
template <class F>
auto declining_refusals(const Memory& memory, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const zelk_core::MemoryBudgetError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw zelk_core::MemoryBudgetError(std::string(memory.engine) +
                                           " modulo p needs more memory than the system gives, within its memory "
                                           "budget of " +
                                           std::to_string(memory.budget) + " bytes");
    }
}

// The pool::TeamScope of a step whose team `memory` charged (require_team);
// when the step ends, the scratch of its threads but one is given back.
class TeamCharge {
public:
    TeamCharge(const Memory& memory, std::size_t team) : memory_(memory), scope_(team) {}
    ~TeamCharge() { memory_.end_team(); }
    TeamCharge(const TeamCharge&) = delete;
    TeamCharge& operator=(const TeamCharge&) = delete;

private:
    const Memory& memory_;
    zelk_poly::pool::TeamScope scope_;
};

}  // namespace zelk_poly::groebner::f4
