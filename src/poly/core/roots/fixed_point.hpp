#pragma once
// Signs of an integer polynomial at dyadic points x = N / 2^level, by Horner's
// rule in fixed point with F fraction bits on machine words: each step keeps
// truncated products, an error below one unit, so after d steps the value is
// within sum_(j<d) |x|^j units of 2^F p(x). A sign is reported only when the
// computed value clears that bound; otherwise the caller evaluates exactly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "domain/integer.hpp"

namespace zelk_poly::roots::detail {

using zelk_domain::integer::Integer;

class FixedHorner {
public:
    // For the coefficients c (ascending) at points of the given level whose
    // magnitude stays below max_abs_x.
    FixedHorner(const std::vector<Integer>& c, std::uint32_t level, double max_abs_x);

    // The sign of p at N / 2^level when the fixed-point value settles it;
    // abs_x is |N / 2^level| as a double.
    std::optional<int> sign_at(const Integer& n, double abs_x) const;

private:
    using Limb = zelk_domain::integer::limbs::Limb;
    struct Num {
        bool negative = false;
        std::vector<Limb> limbs;  // magnitude, no high zero limb
    };

    static void to_limbs(const Integer& v, Num& r) {
        r.negative = v.is_negative();
        v.limbs_into(r.limbs);
    }

    std::uint32_t level_;
    std::size_t degree_;
    std::uint64_t frac_ = 0;
    std::size_t limbs_ = 0;
    bool ok_ = false;
    std::vector<Num> coeffs_;
    // Working space, kept from call to call.
    mutable Integer scratch_;
    mutable Num x_;
    mutable std::vector<Limb> prod_, vbuf_;
};

}  // namespace zelk_poly::roots::detail
