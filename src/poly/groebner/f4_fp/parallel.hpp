#pragma once
// Loops of F4 modulo p on the pool whose blocks are independent, so that
// their results do not depend on the thread count.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/interrupt.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::f4::fp {

// member(i) for i below the smaller of `most` and the pool's thread count,
// in parallel, the calling thread one of them (alone at one thread); then
// the calling thread polls.
template <class Member>
void run_team(std::size_t most, Member&& member) {
    const std::size_t threads = std::min(zelk_poly::pool::thread_count(), most);
    if (threads <= 1) {
        member(0);
    } else {
        zelk_poly::pool::parallel_for_index(threads, member);
    }
    zelk_core::interrupt::poll_now();
}

// f(t) for every t of [0, n), dealt in order as tickets to a team of pool
// threads, with no barrier between them: a thread that finishes one takes
// the next (a barrier per batch left most threads idle behind the slowest
// block, bench/groebner/groebner_fp.py --threads-sweep). Each thread runs
// its tickets in ascending order, and ticket t starts only after every
// ticket before it has started. The calling thread polls the cancellation
// point after each of its tickets (f polls by its own steps too, for the
// caller's share); a throw on any thread stops the others at their next
// ticket and reaches the caller.
template <class F>
void for_tickets(std::size_t n, F&& f) {
    std::atomic<std::size_t> ticket{0};
    std::atomic<bool> stop{false};
    auto member = [&](std::size_t) {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                const std::size_t t = ticket.fetch_add(1, std::memory_order_relaxed);
                if (t >= n) return;
                f(t);
                zelk_core::interrupt::poll_now();
            }
        } catch (...) {
            stop.store(true, std::memory_order_relaxed);
            throw;
        }
    };
    run_team(n, member);
}

// f(begin, end) for blocks of at most `block` consecutive indices of
// [0, n), in parallel, dealt as tickets (see for_tickets); one block runs
// on the calling thread.
template <class F>
void for_blocks(std::size_t n, std::size_t block, F&& f) {
    block = std::max<std::size_t>(block, 1);
    const std::size_t blocks = (n + block - 1) / block;
    if (blocks <= 1) {
        zelk_core::interrupt::poll();
        if (n > 0) f(0, n);
        return;
    }
    for_tickets(blocks, [&](std::size_t b) { f(b * block, std::min(n, (b + 1) * block)); });
}

// Rounds of `blocks` independent blocks: block(b) for every b of a round,
// then between() once on the thread that finished the round's last block,
// which says whether another round follows. The team of pool threads stays
// together for all rounds (waking the workers at every round cost more than
// a round of the Krylov sequence); a member waits for the next round
// spinning briefly, then asleep. Blocks are dealt as tickets in order, so
// a thread waits only for blocks a running thread holds: no deadlock when
// fewer threads than asked join, or none but the caller. Every member polls
// (`steps` per block); only the calling thread has a check, and its throw
// stops the others.
template <class Block, class Between>
void lockstep(std::size_t blocks, std::uint32_t steps, Block&& block, Between&& between) {
    blocks = std::max<std::size_t>(blocks, 1);
    std::atomic<std::size_t> ticket{0}, done{0}, published{0};
    std::atomic<bool> stop{false};
    constexpr std::size_t kSpins = 2048;
    auto member = [&](std::size_t) {
        try {
            while (!stop.load(std::memory_order_acquire)) {
                const std::size_t t = ticket.fetch_add(1, std::memory_order_relaxed);
                const std::size_t round = t / blocks;
                // The round's blocks may read what the last one's between() wrote.
                // Spin a little (the last block's thread is usually about to
                // publish), then sleep: spinners on a busy machine took the
                // cores from the threads they waited for.
                std::size_t seen = published.load(std::memory_order_acquire), spins = 0;
                while (seen < round) {
                    if (stop.load(std::memory_order_acquire)) return;
                    zelk_core::interrupt::poll();
                    if (++spins > kSpins) published.wait(seen, std::memory_order_acquire);
                    seen = published.load(std::memory_order_acquire);
                }
                if (stop.load(std::memory_order_acquire)) return;
                block(t % blocks);
                zelk_core::interrupt::poll(steps);
                if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == (round + 1) * blocks) {
                    if (!between()) stop.store(true, std::memory_order_release);
                    published.store(round + 1, std::memory_order_release);
                    published.notify_all();
                }
            }
        } catch (...) {
            stop.store(true, std::memory_order_release);
            published.store(std::numeric_limits<std::size_t>::max(), std::memory_order_release);
            published.notify_all();
            throw;
        }
    };
    run_team(blocks, member);
}

}  // namespace zelk_poly::groebner::f4::fp
