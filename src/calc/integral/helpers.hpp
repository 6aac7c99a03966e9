#pragma once
// Small structural operations on atoms shared by the integrators: linear
// forms, constant tests, counting, substitution of a name, exact numbers as
// atoms, a fresh substitution name, and the tests on the unevaluated
// Integral. Builders make raw atoms (no normal form); every walk is the
// iterative one of atom/traverse.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "atom/traverse.hpp"
#include "calc/terms/parts.hpp"
#include "calc/terms/vars.hpp"
#include "calc/terms/words.hpp"

namespace zelk_calc::integral {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
// From the term toolkit, under the names the integrators use.
using terms::add_i64;
using terms::contains_symbol;
using terms::factors_of;
using terms::is_var_named;
using terms::lcm_i64;
using terms::mul_i64;
using terms::product_of;
using terms::recip;

// (a, c) with f = a*x + c and neither a nor c holding x.
struct LinearForm {
    Atom a;
    Atom c;
};

// The variable x itself gives (1, 0); a product of x and x-free factors
// gives (1*factor*..., 0); a sum the raw sums (0 + slopes, 0 + x-free
// terms). Nested sums count as their terms. Anything else: nothing.
std::optional<LinearForm> linear_form(AtomArena& arena, Atom f, Symbol x);

// No variable node named x occurs in f (function heads are not names).
bool is_constant(Atom f, Symbol x);

// Nodes of f as a tree (shared subterms count each time), saturating at 2^64 - 1.
std::uint64_t node_count(Atom f);

// f with every variable node named s replaced by r, rebuilt raw.
Atom replace_symbol(AtomArena& arena, Atom f, Symbol s, Atom r);

// f rebuilt bottom-up, raw, with every node but numbers and names (its
// children rebuilt first) replaced by what `step` makes of it.
template <class Step>
Atom map_nodes(AtomArena& arena, Atom f, Step&& step) {
    zelk_atom::traverse::Memo<Atom> memo;
    return zelk_atom::traverse::fold<Atom>(
        f,
        [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
            if (n.atom.is_num() || n.atom.is_var()) return n.atom;
            const Atom a = zelk_atom::traverse::rebuild(arena, n.atom, n.kids);
            return step(a);
        },
        &memo);
}

// n/d in lowest terms, the sign on the numerator: a number, or n*d^-1.
// d = 0 or a reduced part outside the signed 64-bit range is a broken
// invariant ("rat_atom: value out of range"): callers check first.
Atom rat_atom(AtomArena& arena, std::int64_t n, std::int64_t d);

// 1/f: numbers exactly (through rat_atom), anything else as f^-1.
Atom inv(AtomArena& arena, Atom f);

// b^k: 1 for k = 0, b for k = 1, else the raw power.
Atom int_pow(AtomArena& arena, Atom b, std::int64_t k);

// k^e for a nonzero number k and an integer e, exactly; nothing for k = 0,
// |e| > 64 or a power past 64 bits.
std::optional<Atom> num_pow_exact(AtomArena& arena, std::int64_t k, std::int64_t e);

// "t", else "u", when the name is neither x nor in f; else nothing.
std::optional<Symbol> pick_subst_symbol(Atom f, Symbol x);

// Appends the terms, each sum replaced by its own terms at any depth.
void flatten_add(std::span<const Atom> terms, std::vector<Atom>& out);

// A square root read off the structure: base of b^2, exact root of a
// number >= 0, product of the factors' roots; else nothing.
std::optional<Atom> structural_sqrt(AtomArena& arena, Atom f);

// a's node rebuilt raw over the given children; nothing when one is missing
// (the leave step of a substitution walk that can fail).
std::optional<Atom> rebuild_all(AtomArena& arena, Atom a, std::span<const std::optional<Atom>> kids);

// The first step of a substitution walk over f: an x-free node is its own
// image, x itself has none. True when `a` was one of those.
bool constant_or_x(Atom a, Symbol x, std::optional<Atom>& out);

// P^(n/2) with n odd (sqrt(P), sqrt(P)^n, P^(n/2), |n| <= 64) as (P, n);
// nothing for any other atom.
std::optional<std::pair<Atom, std::int64_t>> root_factor(Atom f);

// The unevaluated integral Integral(f, x), raw.
Atom fallback(AtomArena& arena, Atom f, Symbol x);
// f is a call of "Integral" (its arguments are not looked at).
bool is_fallback(Atom f);
// A call of "Integral" occurs anywhere in f.
bool contains_integral(Atom f);
// Any call occurs anywhere in f.
bool has_function_head(Atom f);
// A sum of exactly three children occurs anywhere in f.
bool contains_three_term_sum(Atom f);

// q in lowest terms over x and its other symbols, calls and powers to
// non-number exponents, when that is smaller: log(x + sqrt(x^2 + a^2))'
// is (1 + x/s)/(x + s), that is 1/s.
Atom lowest_terms(AtomArena& arena, Atom q, Symbol x);

// The product f with each pair of roots P^(m/2), Q^(-k/2) (m, k odd and
// positive, P/Q not in lowest terms) written as P^((m - k)/2)*(N/D)^(k/2)
// with N/D = P/Q reduced, raw; nothing when no pair cancels. sqrt(h*N)^k
// over sqrt(h*D)^k is sqrt(N)^k/sqrt(D)^k wherever the quotient is real,
// whatever the sign of h: sqrt(1 + x)/sqrt(1 - x^2) is 1/sqrt(1 - x).
std::optional<Atom> cancel_root_quotients(AtomArena& arena, Atom f, Symbol x);

// a with the factors that every term of each sum shares taken out in
// front, raw: sec(x)*tan(x) + sec(x)^2 as sec(x)*(tan(x) + sec(x)).
Atom common_factors_out(AtomArena& arena, Atom a);

// Node bound of the x-free part of a product cancel_parameter_quotients
// writes as one fraction.
inline constexpr std::size_t kParameterQuotientNodes = 400;

// The x-free factors of each product, when some sum among them is divided,
// as one fraction in lowest terms over their symbols and calls, when that is
// smaller: (2*a + 2*b)*(a + b)^-1 is 2, (a^2 - 1)*(a + 1)^-1 is a - 1.
Atom cancel_parameter_quotients(AtomArena& arena, Atom r, Symbol x);

}  // namespace zelk_calc::integral
