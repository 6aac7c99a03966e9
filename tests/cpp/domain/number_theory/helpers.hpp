/*
 * Builds test Integers: big parses a decimal string, and pow2 shifts 1 left by k to give 2^k.
 */
#pragma once
#include <string>

#include "domain/integer.hpp"

namespace nt_test {
using zelk_domain::integer::Integer;
inline Integer big(const std::string& s) { return *Integer::from_decimal(s); }
inline Integer pow2(unsigned k) {
    Integer r(1);
    r <<= k;
    return r;
}
}  // namespace nt_test
