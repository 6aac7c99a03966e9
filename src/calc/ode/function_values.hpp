#pragma once
// The numeric values of the functions a candidate solution may hold, on
// their principal branches, for the complex evaluator: the elementary ones
// and erf, erfi, Si, Shi, Ci, Chi, Ei and li at real points.
#include <optional>
#include <span>

#include "calc/base/complex_eval.hpp"

namespace zelk_calc::ode::solution_check {

// z when both parts are finite.
std::optional<zelk_calc::complex_eval::Complex> finite(zelk_calc::complex_eval::Complex z);

// The table handed to complex_eval::evaluate.
std::span<const zelk_calc::complex_eval::FunctionEntry> solution_functions();

}  // namespace zelk_calc::ode::solution_check
