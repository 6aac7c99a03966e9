#pragma once
// Stage "risch(trig-exp)": sin, cos, tan, cot, sec and csc rewritten as
// quotients of exp(I*u), with I an ordinary variable the Risch integrator
// would carry as a constant, then the result's conjugate logarithms and
// exponentials merged (`realify`). A result that still holds I is no
// answer: the user would read it as a symbol.
#include <cstdint>
#include <optional>

#include "atom/atom.hpp"

namespace zelk_calc::integral::trig {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// k*log(v).
struct ScaledLog {
    Atom k;
    Atom v;
};

// v = p + I*q (plus) or p - I*q.
struct ComplexLinear {
    Atom p;
    Atom q;
    bool plus;
};

// Every sin and cos has an argument a*x + c with a a number node.
bool trig_args_numeric(AtomArena& arena, Atom f, Symbol x);
// Bottom-up rewrite of the six functions; `changed` is set when one was.
Atom rewrite(AtomArena& arena, Atom f, bool& changed);
Atom realify(AtomArena& arena, Atom r);
std::optional<ScaledLog> as_scaled_log(AtomArena& arena, Atom t);
std::optional<ComplexLinear> as_complex_linear(Atom v);
bool contains_i(Atom a);

// The stage's gate: the rewritten integrand, or nothing when the stage is
// skipped (the user's own I in f, a trigonometric argument that is not
// linear with a number slope, nothing to rewrite).
std::optional<Atom> rewrite_for_stage(AtomArena& arena, Atom f, Symbol x);
// The stage past its gate: the rewritten integrand g through the Risch
// integrator and realify; nothing when either leaves I in the answer.
// With the integrand f it came from, a decline is retried with I as a
// constant of the tower (integrate_unit): the result is put in real form
// (exp(I*u) as cos(u) + I*sin(u), the imaginary part cancelling) and kept
// when its numeric derivative matches f.
std::optional<Atom> integrate_rewritten(AtomArena& arena, Atom g, Symbol x,
                                        std::optional<Atom> f = std::nullopt);
// The second route alone: g (f rewritten) with I as a constant of the
// tower, the answer in real form and checked against f.
std::optional<Atom> integrate_unit(AtomArena& arena, Atom g, Symbol x, Atom f);
// Whether a holds a call exp(...).
bool has_exp(Atom a);
// The highest power of exp(I*u) the rewriting of f could hold, for f a
// polynomial in sines and cosines over other factors: each call counts 1,
// products add, powers multiply, sums take the largest. Nothing for tan,
// cot, sec, csc, a sine in a denominator or under another call.
std::optional<std::uint64_t> laurent_degree(Atom f);
// r with exp(a + I*b) as exp(a)*(cos(b) + I*sin(b)), expanded, I^2 = -1:
// its real part when the imaginary part cancels, else nothing.
std::optional<Atom> real_form(AtomArena& arena, Atom r);

}  // namespace zelk_calc::integral::trig
