#pragma once
// An incremental prime generator: the primes below 2^16 from a table made
// once, then a segmented sieve of Eratosthenes over odd numbers, so walking
// the primes up to a bound B needs memory for one segment and the primes up
// to sqrt(B), never one flag per number up to B.
#include <cstdint>
#include <vector>

namespace zelk_domain::number_theory {

class PrimeSieve {
public:
    // Yields the primes >= start in increasing order.
    explicit PrimeSieve(std::uint64_t start = 2);
    // The next prime; 0 once the primes below 2^64 are exhausted.
    std::uint64_t next();

private:
    void fill_segment();
    void grow_base(std::uint64_t limit);

    const std::uint32_t* table_;  // the table's primes still to yield
    const std::uint32_t* table_end_;
    std::uint64_t seg_lo_;        // odd; the segment covers seg_lo_ + 2i
    std::vector<std::uint8_t> composite_;
    std::size_t pos_ = 0;
    bool exhausted_ = false;
    bool started_ = false;
    std::vector<std::uint32_t> base_;  // odd primes, up to base_limit_
    std::uint64_t base_limit_ = 0;
};

// All primes p <= limit, increasing; empty when limit < 2.
std::vector<std::uint64_t> primes_up_to(std::uint64_t limit);

}  // namespace zelk_domain::number_theory
