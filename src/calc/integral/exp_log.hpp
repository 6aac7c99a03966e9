#pragma once
// The exponential-logarithmic stage: powers of log x over x and logarithms
// of powers of linear forms in closed form, the substitutions t = log x and
// t = exp(k*x + b) integrated again in t, and exponentials of inverse
// trigonometric and hyperbolic functions rewritten into algebraic form
// (those results checked numerically, the others exact by construction).
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/real_eval.hpp"

namespace zelk_calc::integral::exp_log {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// The stage: an antiderivative, or nothing.
std::optional<Atom> integrate_exp_log(AtomArena& arena, Atom f, Symbol x);

// p when a is log(x)^p (integer powers of powers multiplied), else nothing.
std::optional<std::int64_t> log_kernel_power(Atom a, Symbol x);

// a with log(x) as t and one factor 1/x taken out; the counters are added
// to. Nothing for a bare x, a second 1/x, log(x) under a power other than an
// integer of size at most 8, more than 16 logarithms or an x in an exponent.
std::optional<Atom> log_subst(AtomArena& arena, Atom a, Symbol x, Symbol t, std::uint32_t& inverse_x,
                              std::uint32_t& logs);

// (slope, offset) of a kernel's argument, both in normal form.
using KernelList = std::vector<std::pair<Atom, Atom>>;
// Appends the linear arguments of exp and of the hyperbolic functions; false
// for a bare x, a nonlinear or constant-slope-zero argument, or more than 16.
bool collect_kernels(AtomArena& arena, Atom a, Symbol x, KernelList& exps, KernelList& hyps);

// t stands for exp(k*x + b); arg is the normal form of k*x + b.
struct ExpKernel {
    Atom slope;
    Atom offset;
    Atom arg;
};
// a written in t; nothing when some x is not inside a kernel it can express.
std::optional<Atom> exp_subst(AtomArena& arena, Atom a, Symbol x, const ExpKernel& kernel, Symbol t);

// (highest power of t, highest power of 1/t) in a; nothing when t occurs
// inside a function or a non-integer power, or on overflow.
std::optional<std::pair<std::int64_t, std::int64_t>> t_degree_bounds(Atom a, Symbol t);

// m with a = m*k, 0 < |m| <= 8 (1 when a and k are the same atom).
std::optional<std::int64_t> kernel_ratio(Atom a, Atom k);

bool is_hyperbolic(std::string_view name);
// The hyperbolic function `name` of u with t = exp(u), raw.
std::optional<Atom> hyp_to_t(AtomArena& arena, std::string_view name, Symbol t);

// ---- Exponentials of inverse functions ----

// a with every exp(c*F(k*x + b)), F one of atan (c = i*rational), atanh,
// acoth, asinh, acosh (c rational), written algebraically; `count` is added
// to. Nothing when more than 16 rewrites would be needed.
std::optional<Atom> rewrite_inverse_exps(AtomArena& arena, Atom a, Symbol x, std::uint32_t& count);

// (u + sqrt(u^2 + w))^c with u = k*x + b, w = ±1, c rational: the value of
// exp(c*asinh(u)) (w = 1) or exp(c*acosh(u)) (w = -1).
std::optional<Atom> root_algebraic(AtomArena& arena, Atom u, Atom k, Atom b, Symbol x, Atom c, int w);

// The variable "i" occurs in a.
bool mentions_imaginary(Atom a);

// R' equals g at enough of four sample points: in real doubles, or in
// complex doubles when "i" occurs in g or R. With `positive_x` the points
// are all positive: an answer through x = exp(t) holds for x > 0 only,
// where log(x) is real (log|x| at a negative point would refuse
// Ei(3*log(x)) for x^2/log(x)).
bool numerically_verified(AtomArena& arena, Atom g, Atom R, Symbol x, bool positive_x = false);

// Appends every variable other than x and "i", repeats included.
void collect_free_symbols(Atom a, Symbol x, std::vector<Symbol>& out);

// Real evaluation of the check; nothing outside a function's real domain,
// for a missing name and for a non-finite value.
using Env = RealEnv;
std::optional<double> eval_real(Atom a, const Env& env);

}  // namespace zelk_calc::integral::exp_log
