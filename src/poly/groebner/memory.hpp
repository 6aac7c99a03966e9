#pragma once
// The memory account of the engines modulo word primes (F4, FGLM, the
// signature engines) against the budget set_f4_memory_budget sets.
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::f4 {

// The budget in force (set_f4_memory_budget), read when a run starts.
std::uint64_t memory_budget_now();

// What a run holds against its budget, in bytes: its basis (and what else
// lasts from step to step), and while a matrix is built and reduced, the
// matrix (entries, rows, columns with their lookup, the threads'
// accumulators) and the fill-in its rows to reduce may reach. A step is
// declined before it would pass the budget, with MemoryBudgetError
// "{engine} modulo p needs more than its memory budget of {budget} bytes".
struct Memory {
    std::uint64_t budget = memory_budget_now();
    std::uint64_t basis = 0;
    std::uint64_t mono_bytes = 0;  // one monomial, with what it owns
    std::uint64_t row_bytes = 0;   // one row without its entries
    std::uint64_t entry_bytes = sizeof(zelk_poly::groebner::f5::FpEntry);  // one entry of a row
    // Per thread and column, the row kernels' scratch: one word and a bit
    // for rows reduced one at a time.
    std::uint64_t column_scratch_bytes = 9;
    const char* engine = "F4";

    void require(std::uint64_t matrix) const {
        if (basis + matrix > budget)
            throw zelk_core::MemoryBudgetError(std::string(engine) + " modulo p needs more than its memory budget of " +
                                               std::to_string(budget) + " bytes");
    }
    std::uint64_t matrix_bytes(std::uint64_t entries, std::uint64_t rows, std::uint64_t columns) const {
        // A column: its monomial in columns and pending, a slot of the lookup
        // (at most half full) and the threads' scratch.
        const std::uint64_t threads = zelk_poly::pool::thread_count();
        return entries * entry_bytes + rows * row_bytes +
               columns * (2 * mono_bytes + 2 * (mono_bytes + 8) + threads * column_scratch_bytes);
    }
    std::uint64_t term_bytes() const { return mono_bytes + 8; }
};

}  // namespace zelk_poly::groebner::f4
