/*
 * Routes every GMP and FLINT allocation through wrappers that bump one process-wide atomic
 * counter, and hands the previous allocators back when the Counter dies. The constructor saves the
 * current hooks in a heap-held Saved record, installs the wrappers, then resets the counter; the
 * destructor reinstalls the saved hooks. Frees pass through uncounted, and a reallocation counts
 * like a fresh allocation.
 */
#include "domain/allocation_count.hpp"

#include <flint/flint.h>
#include <gmp.h>

#include <atomic>
#include <cstdlib>

namespace zelk_domain::allocation {
namespace {

// Shared by every wrapper and every Counter; atomic so that increments from several threads are
// not lost.
std::atomic<long> allocations{0};

void* count_malloc(std::size_t n) {
    ++allocations;
    return std::malloc(n);
}
void* count_calloc(std::size_t n, std::size_t m) {
    ++allocations;
    return std::calloc(n, m);
}
void* count_realloc(void* p, std::size_t n) {
    ++allocations;
    return std::realloc(p, n);
}
// GMP also passes the old block size, which std::realloc does not need, so it is dropped.
void* count_gmp_realloc(void* p, std::size_t, std::size_t n) { return count_realloc(p, n); }
void count_free(void* p) { std::free(p); }
void count_gmp_free(void* p, std::size_t) { std::free(p); }

}  // namespace

struct Counter::Saved {
    void* (*gmp_alloc)(std::size_t);
    void* (*gmp_realloc)(void*, std::size_t, std::size_t);
    void (*gmp_free)(void*, std::size_t);
    void* (*flint_alloc)(std::size_t);
    void* (*flint_calloc)(std::size_t, std::size_t);
    void* (*flint_realloc)(void*, std::size_t);
    void (*flint_free)(void*);
};

Counter::Counter() : saved_(std::make_unique<Saved>()) {
    mp_get_memory_functions(&saved_->gmp_alloc, &saved_->gmp_realloc, &saved_->gmp_free);
    __flint_get_memory_functions(&saved_->flint_alloc, &saved_->flint_calloc, &saved_->flint_realloc,
                                 &saved_->flint_free);
    mp_set_memory_functions(count_malloc, count_gmp_realloc, count_gmp_free);
    __flint_set_memory_functions(count_malloc, count_calloc, count_realloc, count_free);
    // Reset only after the swap, so the count starts at zero for this counter whatever earlier
    // counters left behind.
    allocations = 0;
}

Counter::~Counter() {
    mp_set_memory_functions(saved_->gmp_alloc, saved_->gmp_realloc, saved_->gmp_free);
    __flint_set_memory_functions(saved_->flint_alloc, saved_->flint_calloc, saved_->flint_realloc,
                                 saved_->flint_free);
}

long Counter::count() const { return allocations.load(); }

}  // namespace zelk_domain::allocation
