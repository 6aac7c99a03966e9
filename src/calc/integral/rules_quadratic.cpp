/*
 * Reads the radicand of a square-root form as a quadratic in x and takes exact rational square
 * roots. quadratic_coeffs walks an expression, picks out square-root forms with radicand, and
 * hands each radicand to read_quadratic. read_quadratic sorts every term of a sum into x^2, x or
 * constant coefficients, using scaled_power for products. rational_sqrt stands alone: it reduces a
 * fraction and roots numerator and denominator separately.
 */
#include <array>
#include <vector>

#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/parts.hpp"
#include "domain/word_sqrt.hpp"

// The numeric readers the rules share with other integrators: a square
// root's radicand as a quadratic in x, exact rational square roots.
namespace zelk_calc::integral::rules {

namespace {

// Matches the exponent 1/2 only in its product form 2^-1.
bool is_half(Atom e) { return e.is_pow() && e.base().is_num(2) && e.exp().is_num(-1); }

// Matches -1/2 as exactly two factors, -1 and 2^-1, in either order.
bool is_minus_half(Atom e) {
    if (!e.is_mul() || e.args().size() != 2) return false;
    Atom f0 = e.args()[0], f1 = e.args()[1];
    return (f0.is_num(-1) && is_half(f1)) || (f1.is_num(-1) && is_half(f0));
}

// The radicand of a square-root form.
std::optional<Atom> radicand(Atom a) {
    if (a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1) return a.args()[0];
    if (a.is_pow()) {
        if (is_half(a.exp()) || is_minus_half(a.exp())) return a.base();
        Atom s = a.base();
        // sqrt(h)^-1 also yields h, so a reciprocal root reads the same as the root itself.
        if (a.exp().is_num(-1) && s.is_fun() && s.name().name() == "sqrt" && s.args().size() == 1) return s.args()[0];
    }
    return std::nullopt;
}

bool is_var_squared(Atom a, Symbol x) { return a.is_pow() && is_var_named(a.base(), x) && a.exp().is_num(2); }

// (c, k) for a product of x-free factors c and a last factor x^k, k = 1 or 2;
// k = 0 for any other product.
std::optional<std::pair<Atom, int>> scaled_power(AtomArena& arena, Atom t, Symbol x) {
    if (!t.is_mul() || t.args().size() < 2) return std::nullopt;
    const auto args = t.args();
    const Atom last = args.back();
    const int k = is_var_named(last, x) ? 1 : is_var_squared(last, x) ? 2 : 0;
    // For k == 0 the term comes back with k = 0 rather than nothing; the caller treats both alike
    // and tries the constant test next.
    if (k == 0) return std::pair{t, 0};
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (!is_constant(args[i], x)) return std::pair{t, 0};
    if (args.size() == 2) return std::pair{args[0], k};
    return std::pair{arena.mul(std::vector<Atom>(args.begin(), args.end() - 1)), k};
}

}  // namespace

std::optional<QuadraticCoeffs> read_quadratic(AtomArena& arena, Atom h, Symbol x) {
    if (is_var_named(h, x)) return QuadraticCoeffs{arena.num(0), arena.num(1), arena.num(0)};
    if (is_var_squared(h, x)) return QuadraticCoeffs{arena.num(1), arena.num(0), arena.num(0)};
    if (h.is_add()) {
        // Like terms add up: x + 3*x puts 1 and 3 into the x slot, which sum_of then totals.
        std::array<std::vector<Atom>, 3> parts;  // x^2, x, 1
        for (Atom t : h.args()) {
            if (is_var_named(t, x)) {
                parts[1].push_back(arena.num(1));
            } else if (is_var_squared(t, x)) {
                parts[0].push_back(arena.num(1));
            } else if (auto c = scaled_power(arena, t, x); c && c->second != 0) {
                // c*x or c*x^2, c one factor or several (-1*(2^-1)*(x^2))
                parts[c->second == 2 ? 0 : 1].push_back(c->first);
            } else if (is_constant(t, x)) {
                parts[2].push_back(t);
            } else {
                // A single term that is neither a power of x up to 2 nor x-free, such as x^3 or
                // sin(x), rejects the whole radicand.
                return std::nullopt;
            }
        }
        return QuadraticCoeffs{terms::sum_of(arena, parts[0]), terms::sum_of(arena, parts[1]),
                               terms::sum_of(arena, parts[2])};
    }
    // An x-free radicand reads as 0*x^2 + 0*x + h.
    if (is_constant(h, x)) return QuadraticCoeffs{arena.num(0), arena.num(0), h};
    return std::nullopt;
}

std::optional<QuadraticCoeffs> quadratic_coeffs(AtomArena& arena, Atom f, Symbol x) {
    // Pre-order, leftmost child first since children go on in reverse; the first radicand that
    // reads wins, and one that does not is still searched for roots inside it.
    std::vector<Atom> stack{f};
    while (!stack.empty()) {
        Atom a = stack.back();
        stack.pop_back();
        if (a.is_num() || a.is_var()) continue;
        if (std::optional<Atom> h = radicand(a)) {
            if (auto q = read_quadratic(arena, *h, x)) return q;
        }
        std::span<const Atom> kids = a.args();
        for (std::size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
    }
    return std::nullopt;
}

std::optional<RatPair> rational_sqrt(std::int64_t n, std::int64_t d) {
    if (n < 0 || d < 1) return std::nullopt;
    // Reducing first lets 8/18 become 4/9 and give 2/3, though neither 8 nor 18 is a square.
    const auto g = static_cast<std::int64_t>(terms::gcd_u64(terms::magnitude(n), terms::magnitude(d)));
    n /= g;
    d /= g;
    auto root = [](std::int64_t v) -> std::optional<std::int64_t> {
        const auto r = zelk_domain::word_sqrt::exact_isqrt(static_cast<std::uint64_t>(v));
        if (!r) return std::nullopt;
        return static_cast<std::int64_t>(*r);
    };
    std::optional<std::int64_t> rn = root(n), rd = root(d);
    // Both reduced parts must be exact squares; 2/9 gives nothing.
    if (!rn || !rd) return std::nullopt;
    return RatPair{*rn, *rd};
}

}  // namespace zelk_calc::integral::rules
