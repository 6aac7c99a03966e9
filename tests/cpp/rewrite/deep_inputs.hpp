#pragma once
// Inputs at the nesting limit, for the small-stack tests of the walkers
// above the atom layer.
#include <string>
#include <vector>

#include "../atom/small_stack.hpp"
#include "store.hpp"

namespace zelk_test {

inline std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Texts whose raw parse is within a few levels of the limit, each nesting a
// different kind of node.
inline std::vector<std::string> deepest_texts() {
    return {
        repeat("-", 999) + "x",                                   // products
        repeat("sin(", 997) + "x" + repeat(")", 997),             // calls
        repeat("x^", 998) + "2",                                  // powers in the exponent
        repeat("(", 497) + "x" + repeat(" + 1)^2", 497),          // powers of sums
        repeat("f(x, ", 997) + "y" + repeat(")", 997),            // calls of two arguments
        repeat("(y + ", 497) + "x" + repeat(")*x", 497),          // sums and products
        repeat("EllipticF(x, ", 997) + "k" + repeat(")", 997),    // the special rules
    };
}

}  // namespace zelk_test
