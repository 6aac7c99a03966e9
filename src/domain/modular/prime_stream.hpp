#pragma once
// Word primes one after another for multi-modular and evaluation loops:
// ascending from a start or descending below a bound, passing over the
// primes a caller rejects (those dividing a leading coefficient, say).
// Every prime produced is below 2^63, so it fits a WordField.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace zelk_domain::modular {

class PrimeStream {
public:
    // The primes p >= start, smallest first; ends at 2^63.
    static PrimeStream ascending(std::uint64_t start);
    // The primes p < bound, largest first; ends below 2. A bound above 2^63 counts as 2^63.
    static PrimeStream descending(std::uint64_t bound);

    // Primes for which reject(p) is true are passed over from now on.
    PrimeStream& skip(std::function<bool(std::uint64_t)> reject) & {
        reject_ = std::move(reject);
        return *this;
    }
    PrimeStream&& skip(std::function<bool(std::uint64_t)> reject) && {
        reject_ = std::move(reject);
        return std::move(*this);
    }

    // The next accepted prime; nothing once the range is exhausted.
    std::optional<std::uint64_t> next();

private:
    PrimeStream(std::uint64_t cursor, bool up) : cursor_(cursor), up_(up) {}
    std::uint64_t cursor_;  // the next candidate to test
    bool up_;
    bool done_ = false;
    std::function<bool(std::uint64_t)> reject_;
};

}  // namespace zelk_domain::modular
