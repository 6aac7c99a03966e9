#include "poly/groebner/multi_modular/hensel.hpp"

namespace zelk_poly::groebner::multi_modular {

std::optional<std::vector<zelk_poly::sparse::ZPolynomial>> hensel_lift_groebner(
    std::span<const zelk_poly::sparse::ZPolynomial>, std::int64_t, std::span<const zelk_poly::sparse::FPolynomial>) {
    return std::nullopt;
}

}  // namespace zelk_poly::groebner::multi_modular
