#include "domain/number_theory/sieve.hpp"

#include <algorithm>
#include <cmath>

#include "core/interrupt.hpp"
#include "domain/word_sqrt.hpp"

namespace zelk_domain::number_theory {
namespace {

constexpr std::size_t kSegment = 1 << 15;  // odd numbers per segment

// Walks from small starts read this table: every ECM curve walks the primes
// to its bounds afresh, and a segment sieved per walk cost more than the
// curve's arithmetic at B1 = 300 (bench/numbers/ntheory.py --products,
// 2 primes of 16 digits).
constexpr std::uint32_t kTableLimit = 1 << 16;

const std::vector<std::uint32_t>& small_primes() {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint8_t> composite(kTableLimit, 0);
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 2; i < kTableLimit; ++i) {
            if (composite[i]) continue;
            out.push_back(i);
            for (std::uint32_t j = i * i; j < kTableLimit; j += i) composite[j] = 1;
        }
        return out;
    }();
    return table;
}

}  // namespace

PrimeSieve::PrimeSieve(std::uint64_t start) {
    const std::vector<std::uint32_t>& table = small_primes();
    table_end_ = table.data() + table.size();
    table_ = start < kTableLimit ? std::lower_bound(table.data(), table_end_, start) : table_end_;
    seg_lo_ = std::max<std::uint64_t>(start, kTableLimit) | 1;
    pos_ = kSegment;  // the first next() past the table fills the segment starting at seg_lo_
}

void PrimeSieve::grow_base(std::uint64_t limit) {
    // Plain sieve up to limit (at most about 2^32, small in practice).
    limit = std::max<std::uint64_t>(limit, 2 * base_limit_);
    std::vector<std::uint8_t> flag(limit / 2 + 1, 1);  // flag[i] for 2i+1
    base_.clear();
    for (std::uint64_t i = 1; 2 * i + 1 <= limit; ++i) {
        if (!flag[i]) continue;
        std::uint64_t p = 2 * i + 1;
        base_.push_back(static_cast<std::uint32_t>(p));
        for (std::uint64_t j = p * p; j <= limit; j += 2 * p) flag[j / 2] = 0;
    }
    base_limit_ = limit;
}

void PrimeSieve::fill_segment() {
    if (started_) {
        if (seg_lo_ > UINT64_MAX - 4 * kSegment) {
            exhausted_ = true;
            return;
        }
        seg_lo_ += 2 * kSegment;
    }
    started_ = true;
    const std::uint64_t hi = seg_lo_ + 2 * (kSegment - 1);  // last odd number covered
    const std::uint64_t root = word_sqrt::isqrt(hi);
    if (root > base_limit_) grow_base(root);
    composite_.assign(kSegment, 0);
    for (std::uint32_t p32 : base_) {
        std::uint64_t p = p32;
        if (p > root) break;
        std::uint64_t first = p * p;
        if (first < seg_lo_) {
            std::uint64_t r = seg_lo_ % p;
            first = r == 0 ? seg_lo_ : seg_lo_ + (p - r);
            if ((first & 1) == 0) first += p;
        }
        for (std::uint64_t j = (first - seg_lo_) / 2; j < kSegment; j += p) composite_[j] = 1;
    }
    pos_ = 0;
    zelk_core::interrupt::poll();
}

std::uint64_t PrimeSieve::next() {
    if (table_ != table_end_) return *table_++;
    while (!exhausted_) {
        while (pos_ < kSegment) {
            std::size_t i = pos_++;
            if (!composite_[i]) return seg_lo_ + 2 * i;
        }
        fill_segment();
    }
    return 0;
}

std::vector<std::uint64_t> primes_up_to(std::uint64_t limit) {
    std::vector<std::uint64_t> out;
    if (limit < 2) return out;
    PrimeSieve s;
    for (std::uint64_t p = s.next(); p != 0 && p <= limit; p = s.next()) out.push_back(p);
    return out;
}

}  // namespace zelk_domain::number_theory
