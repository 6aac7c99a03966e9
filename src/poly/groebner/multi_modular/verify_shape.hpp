#pragma once
// The exact check of a Lex candidate in shape position (x_u - g_u(t) for
// every variable u but the last one, t, and h(t)) by univariate arithmetic.
#include <optional>
#include <span>

#include "poly/groebner/multi_modular/candidate.hpp"

namespace zelk_poly::groebner::multi_modular {

// basis: the reduced candidate as primitive integer polynomials, Lex order.
// In shape position its leading monomials are pairwise coprime, so it is a
// Groebner basis, and an input f reduces to zero exactly when h divides the
// numerator of f(g_1(t), ..., g_{n-1}(t), t) (h is primitive: Gauss). That
// division is tested on the values at t = 2^k, with k wide enough that the
// value decides it (a proof, not a sampling). Nothing when the basis is not
// in shape position or when one value would pass 2^31 bits (256 MiB); the
// caller then reduces term by term. all_of as for verify_candidate; the
// checks it runs side by side hold at most about 512 MiB of values (past
// that fewer run at once; one runs whatever its size).
std::optional<bool> verify_shape(std::span<const ZPolynomial> inputs, std::span<const ZPolynomial> basis,
                                 const AllOf& all_of = {});

}  // namespace zelk_poly::groebner::multi_modular
