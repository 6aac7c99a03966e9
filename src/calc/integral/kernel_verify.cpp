#include "calc/integral/kernel_verify.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/real_eval.hpp"
#include "domain/double_float.hpp"

namespace zelk_calc::integral::kernel_subst {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Atom;
using zelk_domain::double_float::shortest_text;

namespace {

using Value = std::optional<double>;

// erfi by its power series, which converges fast enough in doubles up to |v| = 5.
Value erfi_value(double v) {
    if (!(std::abs(v) <= 5.0)) return std::nullopt;
    double term = v, sum = v;  // term = v^(2n+1)/n!
    for (int n = 1; n < 200; ++n) {
        term *= v * v / n;
        const double next = term / (2 * n + 1);
        sum += next;
        if (std::abs(next) <= 1e-17 * std::abs(sum)) break;
    }
    return 2.0 / std::sqrt(M_PI) * sum;
}

// Ei, Si, Ci, Shi and Chi by their power series, which converge for every
// v; past |v| = 10 (40 for Ei and Shi, Chi of v > 0, whose terms do not
// alternate) cancellation would eat the digits the difference quotient needs.
Value special_value(std::string_view name, double v) {
    constexpr double kEuler = 0.57721566490153286061;
    const bool ei = name == "Ei", si = name == "Si", ci = name == "Ci", shi = name == "Shi", chi = name == "Chi";
    if (!(ei || si || ci || shi || chi)) return std::nullopt;
    const double limit = (ei && v > 0.0) || shi || chi ? 40.0 : 10.0;
    if (!(std::abs(v) <= limit) || ((ei || ci || chi) && v == 0.0)) return std::nullopt;
    // Si, Shi: sum over odd k of s^j v^k/(k*k!); Ci, Chi: over even k >= 2,
    // plus gamma + log|v|; Ei: over every k >= 1, plus gamma + log|v|.
    double sum = 0.0, term = 1.0;  // term = v^k/k!
    for (int k = 1; k < 400; ++k) {
        term *= v / k;
        const bool odd = k % 2 == 1;
        if (ei || (odd && (si || shi)) || (!odd && (ci || chi))) {
            // Si and Ci alternate: v - v^3/18 + ..., -v^2/4 + v^4/96 - ...
            const double next = (si || ci) && (k / 2) % 2 == 1 ? -term / k : term / k;
            sum += next;
            if (k > 2 && std::abs(next) <= 1e-17 * std::abs(sum)) break;
        }
    }
    return si || shi ? sum : kEuler + std::log(std::abs(v)) + sum;
}

Value call_value(std::string_view name, double v) {
    if (Value s = special_value(name, v)) return s;
    if (name == "erf") return std::erf(v);
    if (name == "erfc") return std::erfc(v);
    if (name == "erfi") return erfi_value(v);
    if (name == "cot") return 1.0 / std::tan(v);
    if (name == "sec") return 1.0 / std::cos(v);
    if (name == "csc") return 1.0 / std::sin(v);
    if (name == "sech") return 1.0 / std::cosh(v);
    if (name == "csch") return 1.0 / std::sinh(v);
    if (name == "sqrt") return std::sqrt(v);
    if (name == "asin") return std::asin(v);
    if (name == "acos") return std::acos(v);
    if (name == "asinh") return std::asinh(v);
    if (name == "acosh") return std::acosh(v);
    // log1p keeps the digits near 0 that (log(1+v) - log(1-v))/2 loses.
    if (name == "atanh") return 0.5 * std::log1p(2.0 * v / (1.0 - v));
    return common_call(name, v);  // sin, cos, tan, exp, atan, sinh, cosh, tanh, coth, log |v|
}

// The diagnostics go out in one write each, so lines of two threads never mix.
void write_debug(const std::string& text) {
    if (std::getenv(kDebugVariable) == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::optional<double> eval_real(Atom a, const Environment& env) {
    auto power = [](double b, double e) -> Value { return std::pow(b, e); };
    auto call = [](Atom at, std::span<const Value> args) -> Value {
        // Further arguments are walked but play no part.
        if (args.empty() || !args[0]) return std::nullopt;
        return call_value(at.name().name(), *args[0]);
    };
    return eval_real_with(a, env, power, call, [](double v) -> Value { return v; });
}

void collect_symbols(Atom a, std::string_view x, std::vector<std::string>& out) {
    struct Collect {
        std::string_view x;
        std::vector<std::string>& out;
        bool known(Atom t, traverse::Unit&) {
            if (!t.is_var()) return t.is_num();
            if (t.name().name() != x) out.emplace_back(t.name().name());
            return true;
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } collect{x, out};
    traverse::post_order<traverse::Unit>(a, collect);
}

bool verify_derivative(Atom f, Atom F, std::string_view x, std::span<const double> points) {
    std::vector<std::string> names;
    collect_symbols(f, x, names);
    collect_symbols(F, x, names);
    if (names.size() >= 2) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        if (names.size() > std::size(kParameterValues)) return false;
    }
    // pi and E are numbers, not parameters.
    std::erase_if(names, [](const std::string& n) { return n == "pi" || n == "E"; });
    // Parameters at the table's values, then (no point usable: F not real
    // there, as atan(t*sqrt(a/(a - 1))) at a = 0.7) each one larger by one;
    // a point that differs in either is a wrong F.
    for (const double lift : {0.0, 1.0}) {
        if (lift != 0.0 && names.empty()) break;
        Environment env{{"pi", M_PI}, {"E", M_E}};
        env.reserve(names.size() + 3);
        for (std::size_t k = 0; k < names.size(); ++k) env.emplace_back(names[k], kParameterValues[k] + lift);
        env.emplace_back(std::string(x), 0.0);
        double& at = env.back().second;

        // What one point says about F at one step.
        enum class Says { nothing, swallowed, agrees, differs };
        int usable = 0;
        for (const double x0 : points) {
            at = x0;
            const Value v = eval_real(f, env);
            if (!v || !std::isfinite(*v)) continue;
            const double scale = std::fabs(*v);
            // The largest term of F at x0, whatever the step.
            double term_size = 0.0;
            if (F.is_add()) {
                for (Atom term : F.args())
                    if (const Value w = eval_real(term, env); w && std::isfinite(*w))
                        term_size = std::max(term_size, std::fabs(*w));
            }
            // The five-point quotient at the given step, or nothing where F is not finite.
            auto quotient = [&](double step, double* size) -> std::optional<double> {
                double z[4];
                const double offsets[4] = {-2.0, -1.0, 1.0, 2.0};
                for (int i = 0; i < 4; ++i) {
                    at = x0 + offsets[i] * step;
                    const Value w = eval_real(F, env);
                    if (!w || !std::isfinite(*w)) return std::nullopt;
                    z[i] = *w;
                    if (size != nullptr) *size = std::max(*size, std::fabs(*w));
                }
                return (z[0] - 8.0 * z[1] + 8.0 * z[2] - z[3]) / (12.0 * step);
            };
            auto check = [&](double h, bool coarse) -> Says {
                double size = term_size;
                std::optional<double> d = quotient(h, &size);
                if (!d) return Says::nothing;
                // The quotient's rounding noise is about 1e-16 |T| / h for T the
                // largest term of F, which cancelling terms make much larger than F.
                // Where a floor far above it exceeds the integrand, the point cannot
                // tell a right candidate from a wrong one (2*log(x^3 + x + 10^9)
                // for (3*x^2 + 2)/(x^3 + x + 10^9)) at this step.
                if (1e-7 * size / h > scale) return Says::swallowed;
                if (coarse) {
                    // A larger step leaves a truncation error near the tolerance:
                    // the point counts only where halving the step moves the
                    // quotient by a tenth of it, and then the finer quotient decides.
                    const std::optional<double> d_half = quotient(h / 2, nullptr);
                    if (!d_half || !(std::fabs(*d_half - *d) <= 0.1 * kTolerance * scale)) return Says::nothing;
                    d = d_half;
                }
                // A quotient that moves when the step halves does not resolve F here
                // (cos(exp(x^2)) turns too fast at x = 2.53): the point tells nothing.
                // A move within rounding noise of F's terms is no move: a flat wrong
                // F must not pass for unsettled.
                if (!(std::fabs(*d - *v) <= kTolerance * scale)) {
                    const std::optional<double> d_half = quotient(h / 2, nullptr);
                    const double move = d_half ? std::fabs(*d_half - *d) : 0.0;
                    if (d_half && !(move <= kTolerance * std::max(std::fabs(*d_half), std::fabs(*d))) &&
                        move > 1e-9 * size / h)
                        return Says::nothing;
                }
                // Written as "not within" so that a quotient that overflowed to NaN fails too.
                if (!(std::fabs(*d - *v) <= kTolerance * scale)) {
                    write_debug("[kernel_subst verify] mismatch on " + zelk_atom::to_string(f) + " at Symbol(\"" +
                                std::string(x) + "\")=" + shortest_text(x0) + ":\n  diff=" + shortest_text(*d) +
                                " form=" + shortest_text(*v) + "\n  candidate: " + zelk_atom::to_string(F) + "\n");
                    return Says::differs;
                }
                return Says::agrees;
            };
            // A small integrand beside large terms (a degree-8 rational function
            // whose logs have coefficients far above its values) sinks under the
            // floor; the floor falls as the step grows, and the halving test above
            // still drops a step too coarse to resolve F.
            Says says = Says::swallowed;
            for (int k = 0; k < kStepTries && says == Says::swallowed; ++k)
                says = check(kStepFactor * std::pow(10.0, k) * std::max(std::fabs(x0), 1.0), k > 0);
            if (says == Says::differs) return false;
            if (says == Says::agrees) ++usable;
        }
        if (usable >= kMinUsablePoints) return true;
        write_debug("[kernel_subst verify] only " + std::to_string(usable) + " usable samples for " +
                    zelk_atom::to_string(f) + "\n  " + zelk_atom::to_string(F) + "\n");
    }
    return false;
}

}  // namespace zelk_calc::integral::kernel_subst
