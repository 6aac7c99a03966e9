#pragma once
// Buchberger's algorithm modulo a word prime in Lex, one pair at a time:
// the road of small ideals, where F4's matrices and the grevlex basis the
// other roads start from cost more than the few reductions themselves.
// Pairs are the set of the Buchberger run over Q (Gebauer and Moeller's
// criteria), taken by smallest lcm in Lex: by sugar, trinom6 of
// bench/groebner/groebner_fp.py grew past 30 elements of tens of thousands
// of terms, by lcm it needs 12. Each S-polynomial is reduced fully, term by term,
// by merging scaled multiples of packed elements (one word per monomial,
// Shoup products with the fixed factor of each step). It gives up (nothing
// returned) past its caps, and the caller takes another road; what it
// returns is the one reduced Lex basis.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "poly/groebner/fp_poly.hpp"

namespace zelk_poly::groebner::f4 {

struct BuchbergerFpCaps {
    // Products of a term by a monomial and a coefficient, the work of a
    // reduction step; each pair taken adds the pairs and elements the
    // pair set scans.
    std::size_t products = 0;
    // Terms of the basis. A reduction holds at most one term per product
    // beside it, about 40 bytes each, and the basis about 32 a term: the
    // two caps bound its memory.
    std::size_t terms = 0;
};

// The reduced Lex basis of the ideal of polys over GF(p), p < 2^63 prime,
// ascending by leading monomial (empty when every input is zero); nothing
// past at most eight variables, exponents past 0x7fff, or a cap.
std::optional<std::vector<FpSparse>> buchberger_fp(const std::vector<FpSparse>& polys, std::int64_t p,
                                                   const BuchbergerFpCaps& caps);

}  // namespace zelk_poly::groebner::f4
