#pragma once
// Stage "inverse_trig": integrands built from asin, acos, atan, asinh, acosh
// and atanh of arguments linear in x, and compositions that cancel (log of
// exp, atan of tan, ...). Sub-stages, each on the integrand as received, the
// first answer ending the call: A cancel compositions and integrate term by
// term; B a constant times F(a*x + b) in closed form; C and D powers of
// A + M*F(u) times the family's derivative kernel, by u = F; E polynomials
// times a power of a composition with constant derivative, through a
// parameter; F powers of asinh or acosh times polynomials and a radical, by
// u = sinh(t) or u = cosh(t). Every failure is a decline. Results are
// formal: a symbolic scale under a square root is taken as positive, and
// logarithms carry no absolute values.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::inverse_trig {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// Family codes, in the order of the names asin, acos, atan, asinh, acosh, atanh.
using Family = std::uint8_t;
inline constexpr Family kAsin = 0, kAcos = 1, kAtan = 2, kAsinh = 3, kAcosh = 4, kAtanh = 5;
inline constexpr Family kNoFamily = 255;
// The function name of a family (asin ... atanh).
std::string_view family_name(Family f);
// Kernel kinds: w^(-1/2), w^(-1), or no kernel.
inline constexpr std::uint8_t kKindSqrt = 0, kKindRecip = 1, kKindNone = 2;
// kKindSqrt for asin, acos, asinh, acosh; kKindRecip for atan, atanh.
std::uint8_t kernel_kind(Family f);

// Node-visit budget of cancel_compositions and flatten_powers.
inline constexpr unsigned kVisitBudget = 800;

std::optional<Atom> integrate_inverse_trig(AtomArena& arena, Atom f, Symbol x);

// sin, cos, tan, cot, sec or csc of k*g(u), g one of atan, asin, acos, or
// their hyperbolic kin of k*asinh(u), k*acosh(u), k*atanh(u), k an integer
// with 0 < |k| <= 9, written algebraically in u (sin(3*atan(x)) is
// (3*x - x^3)/(1 + x^2)^(3/2)); equal to it wherever it is real.
std::optional<Atom> trig_of_inverse(AtomArena& arena, Atom n);

// f with every cancelling composition F(G(v)) replaced by v, bottom-up;
// nothing when nothing changed or `budget` (node visits) was 0 on entry.
std::optional<Atom> cancel_compositions(AtomArena& arena, Atom f, Symbol x, unsigned& budget);
// 0: F(G(v)) = v always; 1: only for |v| <= 3/2 (atan of tan); 2: only for
// v >= 0 (acosh of cosh); 255: no cancelling pair.
std::uint8_t cancel_guard(std::string_view outer, std::string_view inner);
// v satisfies the guard's condition as a rational constant.
bool guard_certified(std::uint8_t code, Atom v, Symbol x);

// A sum of constants times rational powers of x integrated term by term;
// other terms through the elementary pass. Nothing when one stays unevaluated.
std::optional<Atom> integrate_expanded_terms(AtomArena& arena, Atom h, Symbol x);

// (p, q) when t is x^(p/q): x, rational powers of it, sqrt of it (unreduced).
std::optional<std::pair<std::int64_t, std::int64_t>> factor_var_power(Atom t, Symbol x);
// The family code of a function name, kNoFamily for others.
Family inv_fun(std::string_view name);
// t is zero after normalize or like-term collection.
bool is_zero_atom(AtomArena& arena, Atom t);

// The derivative kernel of the family at a*x (1 - a^2x^2, 1 + a^2x^2 or
// -1 + a^2x^2) and its sign at x = 0.
struct KernelSum {
    Atom k;
    int d;
};
KernelSum kernel_sum(AtomArena& arena, Family f, Atom a, Symbol x);
// The same kernel at v instead of a*x.
Atom family_kernel_of_u(AtomArena& arena, Family f, Atom v);
// s with w = s*K, read at x = 0; nothing when w is no such multiple.
std::optional<Atom> radicand_normalization(AtomArena& arena, Atom w, Atom k, int d, Symbol x);
// s with w = s*K, read at x = c or x = 0 after expansion; for kernels in a
// shifted argument.
std::optional<Atom> radicand_scale(AtomArena& arena, Atom w, Atom k, Atom c, Symbol x);
// A rational s must be positive; a symbolic one is taken as positive.
bool sqrt_norm_positive(Atom s);

// t = A + M*F(u): the argument, the additive and multiplicative constants
// and the family (kNoFamily: no match).
struct InvMatch {
    Atom u;
    Atom a;
    Family family = kNoFamily;
    Atom m;
};
InvMatch match_inv_base(AtomArena& arena, Atom t, Symbol x);
// t = w^(-1/2) or 1/sqrt(w) (kKindSqrt), w^(-1) (kKindRecip), else kKindNone.
struct KernelMatch {
    Atom w;
    std::uint8_t kind;
};
KernelMatch match_kernel(Atom t);
// t = outer(inner(a*x + b)) for a pair whose composition has derivative a
// (-a for atan(cot(a*x + b))): (t, that slope).
std::optional<std::pair<Atom, Atom>> match_affine_kernel(AtomArena& arena, Atom t, Symbol x);
// The degree of t as a polynomial in x; nothing for functions and
// non-numeric or negative exponents.
std::optional<std::uint64_t> poly_deg(Atom t, Symbol x);
// t with each power of a product to a number n >= 2 split into powers of
// the factors; node visits charged to `budget`, nodes past it kept.
Atom flatten_powers(AtomArena& arena, Atom t, unsigned& budget);

// The hyperbolic substitution (stage F): asinh and acosh only.
std::optional<Atom> hyperbolic_substitution(AtomArena& arena, Atom f, Symbol x);

// A term constants * t^k * cosh(t)^c * sinh(t)^s (k <= 4, c + s <= 8).
struct HypTerm {
    std::vector<Atom> constants;
    std::uint32_t k = 0, c = 0, s = 0;
};
std::optional<HypTerm> scan_hyp_term(Atom term, Symbol t);
// Appends constants * t^k * cosh(t)^c * sinh(t)^s as a sum of
// t^k * cosh(m t) or t^k * sinh(m t); false for c + s > 8.
bool reduce_hyp_term(AtomArena& arena, std::span<const Atom> constants, std::uint32_t k, std::uint32_t c,
                     std::uint32_t s, Atom t, std::vector<Atom>& out);
// constants * t^k (k <= 4) times at most one sinh(l t) or cosh(l t), by parts.
std::optional<Atom> integrate_hyp_term(AtomArena& arena, Atom term, Symbol t);

}  // namespace zelk_calc::integral::inverse_trig
