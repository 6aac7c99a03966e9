#pragma once
// Denominators that share one part past a word: G times small words.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::rational {

// One part G past a word shared by every denominator of xs other than 1:
// denominator i is G parts[i] with parts[i] < 2^bits, bits at most 32 (0
// for a denominator of 1), and at least two are past a word (one big prime
// times small numbers, say). Nothing for any other form.
struct SharedPart {
    zelk_domain::integer::Integer g;
    std::vector<std::uint32_t> parts;
};
std::optional<SharedPart> shared_part(std::span<const Rational> xs, unsigned bits = 16);

}  // namespace zelk_domain::rational
