#pragma once
// Loops of F4 modulo p on the pool whose blocks are independent, so that
// their results do not depend on the thread count.
#include <algorithm>
#include <cstddef>

#include "core/interrupt.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::f4::fp {

// f(begin, end) for blocks of at most `block` consecutive indices of
// [0, n), in parallel, a few blocks per thread at a time; the calling
// thread polls the cancellation point between those rounds, since the
// workers do not. One block runs on the calling thread.
template <class F>
void for_blocks(std::size_t n, std::size_t block, F&& f) {
    block = std::max<std::size_t>(block, 1);
    const std::size_t blocks = (n + block - 1) / block;
    if (blocks <= 1) {
        zelk_core::interrupt::poll();
        if (n > 0) f(0, n);
        return;
    }
    const std::size_t round = 4 * std::max<std::size_t>(zelk_poly::pool::thread_count(), 1);
    for (std::size_t start = 0; start < blocks; start += round) {
        zelk_poly::pool::parallel_for_index(std::min(round, blocks - start), [&](std::size_t b) {
            const std::size_t lo = (start + b) * block;
            f(lo, std::min(n, lo + block));
        });
        zelk_core::interrupt::poll_now();
    }
}

}  // namespace zelk_poly::groebner::f4::fp
