// Integrating factors of M + N*y' = 0 that depend on x*y, on x + y, on
// x + y^k or x^k + y, or are x^a*y^b: each found from a condition that must hold identically, then
// confirmed by the exactness test of the caller.
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/series/series.hpp"
#include "calc/terms/tidy.hpp"
#include "core/interrupt.hpp"
#include "domain/rational.hpp"

namespace zelk_calc::ode::first_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::rational::Rational;

namespace {

// a at x = x0, y = y0 as an exact rational, when it is one.
std::optional<Rational> value_at(AtomArena& arena, Atom a, std::string_view x, std::string_view y, std::int64_t x0,
                                 std::int64_t y0) {
    Atom b = zelk_calc::series::substitute(arena, a, x, arena.num(x0));
    b = zelk_calc::series::substitute(arena, b, y, arena.num(y0));
    return terms::rational_of(util::collect_terms(arena, b));
}

constexpr std::array<std::pair<std::int64_t, std::int64_t>, 4> kPoints{{{2, 3}, {3, 7}, {5, 2}, {-3, 5}}};

// x^a*y^b from the rows of monomial_factor in doubles, for M and N whose
// values are no rationals (exp(x) in them): a and b rounded to integers, which
// the caller's exactness test confirms or refutes.
std::optional<std::pair<std::int64_t, std::int64_t>> monomial_exponents_numeric(Atom xm, Atom yn, Atom rhs,
                                                                                 std::string_view x,
                                                                                 std::string_view y) {
    namespace ce = zelk_calc::complex_eval;
    std::array<std::array<double, 3>, kPoints.size()> rows{};
    for (std::size_t i = 0; i < kPoints.size(); ++i) {
        const ce::Env env{{zelk_atom::Symbol::intern(x), ce::Complex(double(kPoints[i].first), 0.0)},
                          {zelk_atom::Symbol::intern(y), ce::Complex(double(kPoints[i].second), 0.0)}};
        const Atom parts[3] = {xm, yn, rhs};
        for (int j = 0; j < 3; ++j) {
            const auto v = ce::evaluate(parts[j], env, ce::principal_functions());
            if (!v || !std::isfinite(v->real()) || std::abs(v->imag()) > 1e-9 * (1.0 + std::abs(v->real())))
                return std::nullopt;
            rows[i][j] = v->real();
        }
    }
    // unknowns (b, a): xm*b - yn*a = rhs
    const double det = rows[0][0] * -rows[1][1] + rows[0][1] * rows[1][0];
    if (std::abs(det) < 1e-9 * (std::abs(rows[0][0] * rows[1][1]) + std::abs(rows[0][1] * rows[1][0]))) return std::nullopt;
    const double b = (rows[0][2] * -rows[1][1] + rows[0][1] * rows[1][2]) / det;
    const double a = (rows[0][0] * rows[1][2] - rows[1][0] * rows[0][2]) / det;
    if (!(std::abs(a) <= 64 && std::abs(b) <= 64) || std::abs(a - std::round(a)) > 1e-6 ||
        std::abs(b - std::round(b)) > 1e-6)
        return std::nullopt;
    return std::pair{static_cast<std::int64_t>(std::round(a)), static_cast<std::int64_t>(std::round(b))};
}

// mu = x^a*y^b with integers a, b: b*x*M - a*y*N = x*y*(Nx - My) for all
// x, y, read at two points and confirmed at the others.
std::optional<Atom> monomial_factor(AtomArena& arena, const ExactParts& p, std::string_view x, std::string_view y) {
    const Atom xa = arena.var(x), ya = arena.var(y);
    const Atom xm = arena.mul({xa, p.m}), yn = arena.mul({ya, p.n});
    const Atom rhs = arena.mul({xa, ya, arena.add({p.nx, neg(arena, p.my)})});
    struct Row {
        Rational xm, yn, rhs;
    };
    std::vector<Row> rows;
    for (auto [x0, y0] : kPoints) {
        auto a = value_at(arena, xm, x, y, x0, y0), b = value_at(arena, yn, x, y, x0, y0);
        auto c = value_at(arena, rhs, x, y, x0, y0);
        if (!a || !b || !c) {
            const auto ab = monomial_exponents_numeric(xm, yn, rhs, x, y);
            if (!ab || (ab->first == 0 && ab->second == 0)) return std::nullopt;
            return arena.mul({arena.pow(xa, arena.num(ab->first)), arena.pow(ya, arena.num(ab->second))});
        }
        rows.push_back({*a, *b, *c});
    }
    // unknowns (b, a): xm*b - yn*a = rhs
    const Rational det = rows[0].xm * (-rows[1].yn) - (-rows[0].yn) * rows[1].xm;
    if (det.is_zero()) return std::nullopt;
    const Rational b = (rows[0].rhs * (-rows[1].yn) - (-rows[0].yn) * rows[1].rhs) / det;
    const Rational a = (rows[0].xm * rows[1].rhs - rows[1].xm * rows[0].rhs) / det;
    for (const Row& r : rows)
        if (!(r.xm * b - r.yn * a - r.rhs).is_zero()) return std::nullopt;
    if (!a.is_integer() || !b.is_integer() || (a.is_zero() && b.is_zero())) return std::nullopt;
    auto ai = a.numer().to_i64(), bi = b.numer().to_i64();
    if (!ai || !bi || *ai < -64 || *ai > 64 || *bi < -64 || *bi > 64) return std::nullopt;
    return arena.mul({arena.pow(xa, arena.num(*ai)), arena.pow(ya, arena.num(*bi))});
}

// The variable z of a factor mu(z): x*y, x + y, x + y^k or x^k + y.
enum class Shape { Product, Sum, SumYPower, SumXPower };

// mu(z): mu'/mu = (Nx - My)/(z_y*M - z_x*N) must be a function g of z
// alone; mu = exp(integral of g). (3*x + 2*y + y^2) + (x + 4*x*y + 5*y^2)*y'
// has mu = x + y^2.
std::optional<Atom> factor_in(AtomArena& arena, const ExactParts& p, std::string_view x, std::string_view y,
                              Shape shape, std::int64_t k = 1) {
    const Atom xa = arena.var(x), ya = arena.var(y);
    const Atom kn = arena.num(k);
    Atom zxy, den;
    switch (shape) {
        case Shape::Product:
            zxy = arena.mul({xa, ya});
            den = arena.add({arena.mul({xa, p.m}), neg(arena, arena.mul({ya, p.n}))});
            break;
        case Shape::Sum:
            zxy = arena.add({xa, ya});
            den = arena.add({p.m, neg(arena, p.n)});
            break;
        case Shape::SumYPower:
            zxy = arena.add({xa, arena.pow(ya, kn)});
            den = arena.add({arena.mul({kn, arena.pow(ya, arena.num(k - 1)), p.m}), neg(arena, p.n)});
            break;
        case Shape::SumXPower:
            zxy = arena.add({arena.pow(xa, kn), ya});
            den = arena.add({p.m, neg(arena, arena.mul({kn, arena.pow(xa, arena.num(k - 1)), p.n}))});
            break;
    }
    if (solution_check::vanishes_at_samples(den)) return std::nullopt;
    const Atom g = arena.mul({arena.add({p.nx, neg(arena, p.my)}), recip(arena, den)});
    // g along a line as a function of z, then back in x and y
    const zelk_atom::Symbol z_name = zelk_atom::Symbol::intern("\x01" "z");
    const Atom z = arena.var(z_name);
    std::optional<Atom> gz;
    for (std::int64_t c : {0, 1, 2}) {
        // x = c for x*y (y = z/c; c = 1 may be a pole of g), x + y and x^k + y;
        // y = c for x + y^k
        Atom x_on_line = arena.num(c), y_on_line;
        switch (shape) {
            case Shape::Product:
                if (c == 0) continue;
                y_on_line = arena.mul({z, arena.pow(arena.num(c), arena.num(-1))});
                break;
            case Shape::Sum: y_on_line = arena.add({z, arena.num(-c)}); break;
            case Shape::SumXPower: y_on_line = arena.add({z, arena.num(-(c == 0 ? 0 : c == 1 ? 1 : 1LL << k))}); break;
            case Shape::SumYPower:
                y_on_line = arena.num(c);
                x_on_line = arena.add({z, arena.num(-(c == 0 ? 0 : c == 1 ? 1 : 1LL << k))});
                break;
        }
        const Atom along = zelk_calc::series::substitute(
            arena, zelk_calc::series::substitute(arena, g, x, x_on_line), y, y_on_line);
        const Atom candidate = util::collect_bounded(arena, along);
        if (solution_check::vanishes_at_samples(
                arena.add({g, neg(arena, zelk_calc::series::substitute(arena, candidate, z_name, zxy))}))) {
            // exp(-z)*exp(z) merged only for the candidate kept: tidy is costly
            gz = zelk_calc::terms::tidy(arena, candidate);
            break;
        }
    }
    if (!gz) return std::nullopt;
    zelk_core::interrupt::poll_now();
    const Atom i = zelk_calc::integral::integrate_with_options(arena, *gz, z_name.name(), true);
    if (contains_fun_named(i, "Integral")) return std::nullopt;
    return zelk_calc::series::substitute(arena, util::exp_simplify(arena, i), z_name, zxy);
}

}  // namespace

std::vector<Atom> special_integrating_factors(AtomArena& arena, const ExactParts& p, std::string_view x,
                                              std::string_view y) {
    std::vector<Atom> out;
    if (auto mu = monomial_factor(arena, p, x, y)) out.push_back(*mu);
    for (Shape shape : {Shape::Product, Shape::Sum})
        if (auto mu = factor_in(arena, p, x, y, shape)) out.push_back(*mu);
    for (std::int64_t k : {2, 3})
        for (Shape shape : {Shape::SumYPower, Shape::SumXPower})
            if (auto mu = factor_in(arena, p, x, y, shape, k)) out.push_back(*mu);
    return out;
}

}  // namespace zelk_calc::ode::first_order
