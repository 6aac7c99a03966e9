#pragma once
// Fractional powers removed by a substitution that leaves a rational
// integrand in t: binomial differentials c*x^m*(a + b*x^n)^p by the three
// classical substitutions (p, (m + 1)/n or (m + 1)/n + p an integer), and
// integrands whose fractional powers share one linear radicand by
// t^L = a*x + c. The rational integrand goes through integrate_raw and t
// is substituted back. Results are exact and returned unchecked; every
// failure, overflow included, is a decline.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::binomial {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// An exact fraction in lowest terms, den > 0, both in signed 64 bits.
struct Rat {
    std::int64_t num = 0;
    std::int64_t den = 1;

    // n/d reduced; nothing for d = 0 or when the reduced form leaves 64 bits.
    static std::optional<Rat> make(std::int64_t n, std::int64_t d);
    std::optional<Rat> add(Rat o) const;
    std::optional<Rat> mul(Rat o) const;
    // Nothing for a zero divisor too.
    std::optional<Rat> div(Rat o) const;
    bool is_int() const { return den == 1; }
};

// The stage: nothing declines.
std::optional<Atom> integrate_binomial(AtomArena& arena, Atom f, Symbol x);

// The product of the factors, rational in t and free of x, integrated in t
// through integrate_raw; t replaced by `back` in the result.
std::optional<Atom> finish_substitution(AtomArena& arena, std::span<const Atom> factors, Symbol t, Symbol x,
                                        Atom back);

// The fractional powers and square roots of f in x: one shared radicand
// (normalised, into `radicand`), their denominators, at most `max_sites`
// sites (16 here), each denominator at most `max_den`.
bool collect_frac_sites(AtomArena& arena, Atom f, Symbol x, std::optional<Atom>& radicand,
                        std::vector<std::int64_t>& dens, unsigned& count, unsigned max_sites = 16,
                        std::int64_t max_den = std::numeric_limits<std::int64_t>::max());

// t^L = a*x + c applied to f: the integrand in t as factors (f substituted,
// then dt-factor L/a*t^(L-1)), the symbol t and the back-substitution
// Y^(1/L). Nothing unless the sites share one linear radicand Y and L is 2..4.
struct Rationalized {
    std::vector<Atom> factors;
    Symbol t;
    Atom back;
};
std::optional<Rationalized> rationalizing_substitution(AtomArena& arena, Atom f, Symbol x, unsigned max_sites,
                                                       std::int64_t max_den);

// t^L = a*x + c for the common linear radicand of f's fractional powers,
// L the lcm of their denominators, 2..4.
std::optional<Atom> try_rationalize(AtomArena& arena, Atom f, Symbol x);

// f with x replaced by `x_of_t`, Y^(p/q) by t^(p*L/q) and sqrt(Y) by t^(L/2).
std::optional<Atom> rationalize_subst(AtomArena& arena, Atom f, Symbol x, Atom y, std::int64_t l, Atom t,
                                      Atom x_of_t);

}  // namespace zelk_calc::integral::binomial
