#pragma once
// Exact rational with 128-bit parts for the like-term collector; every
// operation that would overflow or divide by zero reports nothing instead
// of a wrong value, so callers can leave the affected term untouched.
#include <cstdint>
#include <optional>
#include <string>

#include "calc/terms/words.hpp"

namespace zelk_calc::terms {

// Always reduced, denominator positive; neither part is ever -2^127, so
// negating a part never overflows.
class Rat {
public:
    constexpr Rat() = default;
    constexpr Rat(std::int64_t n) : num_(n) {}  // NOLINT: integers are rationals

    // num/den reduced; nothing when den is 0 or a part is -2^127.
    static std::optional<Rat> make(i128 num, i128 den);

    i128 num() const { return num_; }
    i128 den() const { return den_; }
    bool is_zero() const { return num_ == 0; }
    bool is_integer() const { return den_ == 1; }

    // Exact results, or nothing when a part leaves the range.
    std::optional<Rat> operator+(const Rat& o) const;
    std::optional<Rat> operator*(const Rat& o) const;
    // Integer power; nothing on overflow or for 0 to a negative power.
    std::optional<Rat> pow(std::int64_t k) const;

    friend bool operator==(const Rat&, const Rat&) = default;

private:
    i128 num_ = 0;
    i128 den_ = 1;
};

// Decimal text of a 128-bit integer.
std::string to_string(i128 v);

// The value as a 64-bit integer when it fits.
std::optional<std::int64_t> narrow_i64(i128 v);

// An integer of magnitude below 2^32, which may be used as a repeat count
// (the largest exponent folded as a power).
std::optional<std::int64_t> small_integer(const Rat& r);

// Multiplies `coeff` by `by`; false when `by` is nothing or the product has
// no exact value.
bool scale(Rat& coeff, const std::optional<Rat>& by);

// Takes the square factors f^2 with f <= most out of n >= 1 by trial
// division: n becomes the rest, and the product of those f is returned
// (sqrt(8) is 2*sqrt(2)).
std::int64_t take_square_part(std::int64_t& n, std::int64_t most);

}  // namespace zelk_calc::terms
