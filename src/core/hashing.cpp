/*
 * Keeps one pair of random SipHash keys per process and hashes byte strings with them;
 * process_seed exposes only the first key.
 */
#include "core/hashing.hpp"

#include <random>

#include "core/siphash.hpp"

namespace zelk_core::hashing {
namespace {

struct Seeds {
    std::uint64_t k0, k1;
    Seeds() {
        std::random_device rd;
        k0 = (std::uint64_t(rd()) << 32) ^ rd();
        k1 = (std::uint64_t(rd()) << 32) ^ rd();
    }
};

const Seeds& seeds() {
    // The keys are drawn once, on the first call from any thread.
    static const Seeds s;
    return s;
}

}  // namespace

std::uint64_t process_seed() { return seeds().k0; }

std::uint64_t hash_bytes(const void* data, std::size_t len) {
    const Seeds& s = seeds();
    return siphash::siphash13(s.k0, s.k1, data, len);
}

}  // namespace zelk_core::hashing
