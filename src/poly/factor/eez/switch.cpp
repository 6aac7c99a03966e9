/*
 * Caches, on the first call, whether ZELK_DISABLE_SPARSE_DIO exists in the environment.
 */
#include "poly/factor/eez/switch.hpp"

#include <cstdlib>
#include <mutex>

namespace zelk_poly::factor::eez {

bool sparse_diophantine_disabled() {
    static std::once_flag once;
    static bool disabled = false;
    // The once_flag lets exactly one caller write disabled; the others wait, then read it.
    std::call_once(once, [] { disabled = std::getenv("ZELK_DISABLE_SPARSE_DIO") != nullptr; });
    return disabled;
}

}  // namespace zelk_poly::factor::eez
