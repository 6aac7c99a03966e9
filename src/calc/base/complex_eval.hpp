#pragma once
// Evaluation of an atom in complex doubles: principal branches of sqrt, pow
// and log, the name "i" as the imaginary unit, and a function table chosen by
// the caller (numeric checks differ on purpose in which functions they know).
#include <complex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "atom/atom.hpp"
#include "atom/traverse.hpp"

namespace zelk_calc::complex_eval {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using Complex = std::complex<double>;

// A name and its value; in an Env the first entry of a name wins.
struct Binding {
    Symbol name;
    Complex value;
};
using Env = std::vector<Binding>;

// A function of one argument; nothing outside its domain.
using Function = std::optional<Complex> (*)(Complex);
struct FunctionEntry {
    std::string_view name;
    Function fn;
};
using FunctionTable = std::span<const FunctionEntry>;

// sin cos tan cot sec csc, sinh cosh tanh coth sech csch, exp log sqrt,
// asin acos atan, asinh acosh atanh acoth, all on their principal branches.
FunctionTable principal_functions();

// The value of `a`: a variable takes its first binding in `env`, else "i" is
// the imaginary unit; a call needs exactly one argument and a table entry.
// Nothing when a name has no value or a function none (or is missing).
// Non-finite values are returned as they are: the caller judges them.
// Values kept in `memo` serve later calls with the same env and table (the
// terms of one sum, which share subterms).
using Memo = zelk_atom::traverse::Memo<std::optional<Complex>>;
std::optional<Complex> evaluate(Atom a, const Env& env, FunctionTable functions, Memo* memo = nullptr);

}  // namespace zelk_calc::complex_eval
