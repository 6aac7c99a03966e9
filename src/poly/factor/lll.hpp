#pragma once
// LLL reduction of an integer lattice basis: exact integer rows, Gram-Schmidt
// data in floating point (Schnorr-Euchner), recomputed exactly where a dot
// product cancels.
#include <optional>
#include <vector>

#include "domain/integer.hpp"

namespace zelk_poly::factor::lll {

using zelk_domain::integer::Integer;
using Row = std::vector<Integer>;

// Reduces the rows of `basis` (linearly independent, all of one length) in
// place with the Lovasz constant delta and size reduction to |mu| <= 0.51,
// and returns the squared Gram-Schmidt norms of the reduced rows; nothing
// when double precision does not suffice for the basis (its rows are then
// still a basis of the same lattice). Polls the cancellation point.
std::optional<std::vector<double>> reduce(std::vector<Row>& basis, double delta = 0.99);

}  // namespace zelk_poly::factor::lll
