#pragma once
// Stage "trig_kernel": integrands rational in one kernel K = sin(u) or
// cos(u), u linear in x, with one factor (A + B*K)^-n in the denominator,
// rewritten by the binomial theorem and partial fractions in K into powers
// of K, of sec(u) or csc(u) and of (A + B*K), and integrated again. When
// that does not apply, the tangent-secant family: a constant times
// T(u)^i * S(u)^j with (T, S) = (tan, sec), then (cot, csc). Every failure
// is a decline; results of the family's closed cases are not checked (the
// formulas are exact), the rewritten ones come from the integration entry.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::trig_kernel {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// Rewriting work of the current call on this thread: reset on entry, raised
// by the piece count plus one per step; past kKernelWorkLimit the kernel
// path gives up.
inline thread_local std::uint64_t KERNEL_WORK = 0;
inline constexpr std::uint64_t kKernelWorkLimit = 5'000'000;

// Size limits: the integrand, the rewritten integrand (exclusive), the
// exponents of matched factors, and a + m of one partial fraction.
inline constexpr std::uint64_t kMaxNodes = 300;
inline constexpr std::uint64_t kMaxRewrittenNodes = 20'000;
inline constexpr std::int64_t kMaxPower = 8;
inline constexpr std::int64_t kMaxPeel = 16;

// sin(u)^s*cos(u)^c with one of s, c an odd integer and the other a fraction
// or symbolic (sqrt(cos(u)) read as cos(u)^(1/2), cos(u)^n), and
// tan(u)^t*sec(u)^e with e even and t a fraction or t odd and e a fraction,
// and the same of sinh, cosh, tanh and sech: sums of powers of cos, sin,
// tan or sec (or their twins) over u's slope; with a symbol the answer is
// generic. Nothing otherwise.
std::optional<Atom> integrate_fraction_powers(AtomArena& arena, Atom f, Symbol x);

// C(n, k) exactly; nothing when it leaves the signed 64-bit range or k is
// outside [0, n].
std::optional<std::int64_t> binomial(std::int64_t n, std::int64_t k);

// F(arg)^power for a three-letter trigonometric F with |power| <= 8.
struct TrigPow {
    std::string_view name;
    Atom arg;
    std::int64_t power;
};
std::optional<TrigPow> match_trig_pow(Atom a);

// (p, q) with F = sin^p * cos^q.
std::optional<std::pair<int, int>> trig_pair(std::string_view name);

// (c, m) with term = c * K^m for the kernel of the given kind at kernel_arg
// (normalised): x-free factors and at most one power of sin/csc (is_sin) or
// cos/sec.
std::optional<std::pair<Atom, std::int64_t>> term_as_kernel_power(AtomArena& arena, Atom term, bool is_sin,
                                                                   Atom kernel_arg, Symbol x);

// f = constants * sum(c * K^m over terms) * (A + B*K)^-n.
struct K1Match {
    std::vector<Atom> constants;
    std::vector<std::pair<Atom, std::int64_t>> terms;  // ascending, distinct powers
    Atom kernel_arg;
    Atom den_const;
    Atom den_coeff;
    std::int64_t den_power = 0;
    bool is_sin = false;
};
std::optional<K1Match> match_k1(AtomArena& arena, Atom f, Symbol x);

// Appends the partial fractions of p / (K^m * q^a), q = A + B*K, K the
// kernel call; false past the limits.
bool peel(AtomArena& arena, Atom p, std::int64_t m, std::int64_t a, Atom big_a, Atom big_b, Atom kernel, Atom q,
          std::vector<Atom>& pieces);

// Family 0: (tan, sec); family 1: (cot, csc).
std::optional<Atom> try_tan_sec_family(AtomArena& arena, Atom f, Symbol x, int family);

// Rational in sin(u), cos(u) (tan, cot, sec, csc too), u linear in x: odd in
// sin by t = cos(u), odd in cos by t = sin(u), else t = tan(u); the result
// is checked numerically.
std::optional<Atom> integrate_by_parity(AtomArena& arena, Atom f, Symbol x);

std::optional<Atom> integrate_trig_kernel(AtomArena& arena, Atom f, Symbol x);

}  // namespace zelk_calc::integral::trig_kernel
