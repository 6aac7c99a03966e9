#pragma once
// The numeric acceptance test of kernel-substitution candidates: F is an
// antiderivative of f when a five-point difference quotient of F matches f
// in doubles at the sample points, the other names fixed at set values.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::kernel_subst {

// (name, value) entries; a lookup takes the first entry of equal name.
using Environment = std::vector<std::pair<std::string, double>>;

// Values of the other names, by their place in name order.
inline constexpr double kParameterValues[] = {0.7, 1.3, 0.37, 0.91, 1.73, 0.53, 1.11, 0.83, 1.47, 0.61};
inline constexpr double kStepFactor = 1e-4;
// Steps kStepFactor * 10^k, k < kStepTries, while the noise floor swallows the point.
inline constexpr int kStepTries = 3;
inline constexpr double kTolerance = 1e-4;
inline constexpr int kMinUsablePoints = 2;
// Set (to anything, the empty value too): every rejection is written to standard error.
inline constexpr const char* kDebugVariable = "ZELK_KERNEL_VERIFY_DEBUG";

// f's value in doubles (log is log|v|); nothing for a name missing from env,
// a call without arguments or of an unknown function. Infinite and NaN
// values are values.
std::optional<double> eval_real(zelk_atom::Atom a, const Environment& env);

// Appends the names of the variables of a other than x, left to right, with repeats.
void collect_symbols(zelk_atom::Atom a, std::string_view x, std::vector<std::string>& out);

// F' matches f at every usable sample point (at least two of them); false
// without a message when f and F hold more than ten other names.
bool verify_derivative(zelk_atom::Atom f, zelk_atom::Atom F, std::string_view x, std::span<const double> points);

}  // namespace zelk_calc::integral::kernel_subst
