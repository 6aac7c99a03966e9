#pragma once
// The product-to-sum prepass "trig_reduce": a product of 2 to 8 sines and
// cosines of linear arguments (times any other factors) rewritten into a
// sum of terms with at most one sine or cosine each. It integrates nothing;
// the driver integrates the sum it returns.
#include <cstdint>
#include <optional>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::trig_reduce {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// Factor counts and the output bound.
inline constexpr std::size_t kMinFactors = 2;
inline constexpr std::size_t kMaxFactors = 8;
inline constexpr std::size_t kMaxTerms = 64;

// sin(a*x + b) or cos(a*x + b).
struct TrigLin {
    Atom a;
    Atom b;
    bool is_sin;
};

enum class TermKind : std::uint8_t { Cos, Sin, None };

// sign * 2^-halvings * kind(a*x + b); the factor 1 for kind None.
struct SumTerm {
    std::int64_t sign;
    std::uint32_t halvings;
    Atom a;
    Atom b;
    TermKind kind;
};

// The raw sum, or nothing (see the header comment).
std::optional<Atom> trig_reduce_products(AtomArena& arena, Atom f, Symbol x);

// Files one factor among the sines and cosines (once per unit of an
// exponent 1..8) or the other factors; false for a sine or cosine whose
// argument is not linear.
bool classify_factor(AtomArena& arena, Atom factor, Symbol x, std::vector<Atom>& others, std::vector<TrigLin>& trig);

// Appends sign * 2^-halvings * (product of `trig`), depth first with the
// first identity term's subtree before the second's; false once the output
// holds more than kMaxTerms terms.
bool reduce(AtomArena& arena, const std::vector<TrigLin>& trig, std::int64_t sign, std::uint32_t halvings,
            std::vector<SumTerm>& out);

// The normal form of a*x + b.
Atom build_linear(AtomArena& arena, Atom a, Atom b, Symbol x);
// The normal form of p - q.
Atom sub(AtomArena& arena, Atom p, Atom q);

}  // namespace zelk_calc::integral::trig_reduce
