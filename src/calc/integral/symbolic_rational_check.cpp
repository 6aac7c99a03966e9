// The numeric check of a parametric antiderivative: its derivative against
// the integrand at three points, with numbers for the parameters.
#include <cmath>
#include <numbers>

#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/symbolic_rational.hpp"

namespace zelk_calc::integral::symbolic_rational {

namespace {

using zelk_atom::Kind;
using Value = std::optional<double>;

// A point fails when |a - b| exceeds 1e-4 * max(1, |b|), so the tolerance is absolute for |b| up
// to 1 and relative above that; for b = 250 the allowed gap is 0.025.
constexpr double kTolerance = 1e-4;
// Shifts of the parameter table tried when a set of values gives no verdict.
constexpr std::size_t kShifts[3] = {0, 1, 6};

// An empty result means the function has no real value here (sqrt below zero, asin outside [-1,
// 1], atanh at |v| >= 1) or the name is not one of these six; the caller then skips the point
// rather than counting a mismatch.
Value function_value(std::string_view name, double v) {
    if (name == "log") return std::log(std::fabs(v));
    if (name == "abs") return std::fabs(v);
    if (name == "sqrt") return v < 0 ? Value() : Value(std::sqrt(v));
    if (name == "atan") return std::atan(v);
    if (name == "asin") return std::fabs(v) <= 1 ? Value(std::asin(v)) : Value();
    // 0.5*log1p(2v/(1 - v)) equals 0.5*log((1 + v)/(1 - v)); for v = 0.5 the argument of log1p is
    // 2, giving 0.5*log 3, about 0.549.
    if (name == "atanh") return std::fabs(v) < 1 ? Value(0.5 * std::log1p(2 * v / (1 - v))) : Value();
    return std::nullopt;
}

}  // namespace

std::optional<double> eval_num(Atom a, std::span<const Binding> bindings) {
    // The memo is handed to fold, so a subterm shared inside the atom is evaluated once.
    zelk_atom::traverse::Memo<Value> memo;
    return zelk_atom::traverse::fold<Value>(
        a,
        [&](const zelk_atom::traverse::Node<Value>& n) -> Value {
            const Atom at = n.atom;
            switch (at.kind()) {
                case Kind::Num: return static_cast<double>(at.num());
                case Kind::Var: {
                    // Bindings are searched before the named constants, so a parameter called e or
                    // pi takes its bound value.
                    for (const Binding& b : bindings) {
                        if (b.name == at.name()) return b.value;
                    }
                    const std::string_view name = at.name().name();
                    if (name == "e" || name == "E") return std::numbers::e;
                    if (name == "pi") return std::numbers::pi;
                    return std::nullopt;
                }
                case Kind::Add: {
                    double s = 0;
                    for (const Value& v : n.kids) {
                        if (!v) return std::nullopt;
                        s += *v;
                    }
                    return s;
                }
                case Kind::Mul: {
                    double p = 1;
                    for (const Value& v : n.kids) {
                        if (!v) return std::nullopt;
                        p *= *v;
                    }
                    return p;
                }
                case Kind::Pow: {
                    const Value& u = n.kids[0];
                    const Value& v = n.kids[1];
                    if (!u || !v) return std::nullopt;
                    // A negative base is raised only to an integral exponent, so (-2)^3 gives -8
                    // while (-2)^(1/2) gives nothing instead of NaN.
                    if (*u >= 0 || (*u < 0 && *v - std::trunc(*v) == 0)) return std::pow(*u, *v);
                    return std::nullopt;
                }
                case Kind::Fun:
                    // Functions with more than one argument, or with an undefined argument, make
                    // the whole node undefined.
                    if (n.kids.size() != 1 || !n.kids[0]) return std::nullopt;
                    return function_value(at.name().name(), *n.kids[0]);
            }
            return std::nullopt;
        },
        &memo);
}

std::vector<Binding> parameter_bindings(std::span<const Symbol> params, std::size_t shift) {
    std::vector<Binding> out;
    // One slot more than the parameters leaves room for the binding of x that emission_is_verified
    // appends.
    out.reserve(params.size() + 1);
    // For params [a, b], shift 1 binds a = 3 and b = 5, and shift 6 binds a = 0.5 and b = 1.5.
    for (std::size_t i = 0; i < params.size(); ++i) out.push_back({params[i], kParamValues[(i + shift) % 8]});
    return out;
}

bool emission_is_verified(AtomArena& arena, Atom f, Atom F, Symbol x, std::span<const Symbol> params) {
    // The derivative is built once and evaluated under every shift and point.
    const Atom d = zelk_calc::derivative::diff(arena, F, x);
    for (std::size_t shift : kShifts) {
        std::vector<Binding> bindings = parameter_bindings(params, shift);
        // x is appended last, so bindings.back() is the slot each sample point overwrites.
        bindings.push_back({x, 0.0});
        bool verdict = false;
        for (double point : kSamplePoints) {
            bindings.back().value = point;
            const Value a = eval_num(d, bindings);
            const Value b = eval_num(f, bindings);
            // An undefined or infinite value on either side gives this point no verdict; it
            // neither passes nor fails.
            if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) continue;
            // One mismatch rejects at once, without trying the remaining shifts.
            if (std::fabs(*a - *b) > kTolerance * std::max(1.0, std::fabs(*b))) return false;
            verdict = true;
        }
        // A shift in which every point was skipped moves on to the next; if all three give no
        // verdict, the check fails.
        if (verdict) return true;
    }
    return false;
}

}  // namespace zelk_calc::integral::symbolic_rational
