#pragma once
// Powers of one linear or one quadratic form in the denominator, and two
// linear forms by partial fractions: integrated on atoms, so coefficients
// may hold parameters. Every routine declines with nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/atom.hpp"

namespace zelk_calc::integral::quad_power {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// (power, coefficient) pairs for coefficient*x^power, coefficients free of x.
using Monomials = std::vector<std::pair<std::uint64_t, Atom>>;

// c*P(x)/base^power as read off an integrand.
struct DenomPowMatch {
    Monomials numerator;       // every power at most 8
    std::vector<Atom> constants;
    Atom base;                 // a sum, as written
    std::uint64_t power;       // 2..20
};

// Q = c2*x^2 + c1*x + c0 with disc = 4*c0*c2 - c1^2 (both nonzero).
struct QuadContext {
    Atom c0, c1, c2;
    Atom base;
    Atom disc;
};

struct MemoKeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::int64_t>& k) const {
        return std::size_t(k.first * 0x9E3779B97F4A7C15ULL) ^ std::size_t(k.second);
    }
};
// I(n, k) by (n, k); a decline is remembered too.
using Memo = boost::unordered_flat_map<std::pair<std::uint64_t, std::int64_t>, std::optional<Atom>, MemoKeyHash>;

// The stage: the three attempts in order, the first answer wins.
std::optional<Atom> integrate_quad_power(AtomArena& arena, Atom f, Symbol x);

// P(x)/(a*x + b)^k, k >= 2, by u = a*x + b.
std::optional<Atom> try_linear_denom(AtomArena& arena, Atom f, Symbol x);
// P(x)/Q^k, deg P <= 4, k >= 2, by the reduction formulas.
std::optional<Atom> try_quadratic_denom(AtomArena& arena, Atom f, Symbol x);
// P(x)/(L1^k1 * L2^k2) by partial fractions, handed to the elementary pass.
std::optional<Atom> try_two_linear(AtomArena& arena, Atom f, Symbol x);

std::optional<DenomPowMatch> match_denom_pow(AtomArena& arena, Atom f, Symbol x);
// A constant, or c*x^p with p <= 8.
std::optional<std::pair<std::uint64_t, Atom>> term_as_monomial(AtomArena& arena, Atom t, Symbol x);
// [c0, c1, c2] of a sum of degree at most 2.
std::optional<std::array<Atom, 3>> poly_coeffs_small(AtomArena& arena, Atom q, Symbol x);
// terms^n, powers at most 8, at most 400 products per multiplication.
std::optional<Monomials> expand_terms(AtomArena& arena, const Monomials& terms, std::int64_t n);

// ∫ x^n / Q^k dx through the memo.
std::optional<Atom> int_x_pow_over_quad(AtomArena& arena, const QuadContext& ctx, std::uint64_t n, std::int64_t k,
                                        Symbol x, Memo& memo);
// The same without looking into the memo for (n, k) itself.
std::optional<Atom> int_x_pow_over_quad_inner(AtomArena& arena, const QuadContext& ctx, std::uint64_t n,
                                              std::int64_t k, Symbol x, Memo& memo);

// g^(j)(r) / (j! * a^j).
std::optional<Atom> pf_coeff(AtomArena& arena, Atom g, std::uint64_t j, Atom r, Atom a, Symbol x);

}  // namespace zelk_calc::integral::quad_power
