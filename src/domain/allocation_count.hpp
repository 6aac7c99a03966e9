#pragma once
// Counts the allocations GMP and FLINT make while a counter is alive, so a
// test can show that arithmetic on small values never reaches the heap.
// One counter at a time: it swaps the libraries' process-wide allocators.
#include <memory>

namespace zelk_domain::allocation {

class Counter {
public:
    Counter();
    ~Counter();
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // Allocations (and reallocations) since construction.
    long count() const;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace zelk_domain::allocation
