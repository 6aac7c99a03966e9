#pragma once
// Pieces shared by the inverse-trigonometric stage's files (its sub-stages,
// its matchers and its hyperbolic substitution): node limits, the normal
// form, call shapes and saturating 64-bit arithmetic.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "atom/atom.hpp"
#include "atom/normalize.hpp"
#include "calc/integral/entry.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::inverse_trig {

// Node limits: the integrand and its cancelled form, expanded forms, and the
// t-integrand and its linearisation of the hyperbolic substitution.
inline constexpr std::uint64_t kInputNodes = 200;
inline constexpr std::uint64_t kExpandedNodes = 400;
inline constexpr std::uint64_t kHypNodes = 300;
inline constexpr std::uint64_t kLinearNodes = 600;

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using zelk_atom::normalize::normalize;
inline Atom collect(AtomArena& arena, Atom a) { return terms::collect_terms(arena, a); }

inline bool is_call1(Atom a) { return a.is_fun() && a.args().size() == 1; }
inline bool is_call1(Atom a, std::string_view name) { return is_call1(a) && a.name().name() == name; }
// The integer exponent of a power, when it is a number in [lo, hi].
inline std::optional<std::int64_t> number_exponent(Atom a, std::int64_t lo, std::int64_t hi) {
    if (!a.is_pow() || !a.exp().is_num()) return std::nullopt;
    const std::int64_t e = a.exp().num();
    if (e < lo || e > hi) return std::nullopt;
    return e;
}

// The integral of a single term through the elementary pass, depth 0 and
// rules on, as every sub-integral of this stage.
inline Atom sub_integral(AtomArena& arena, Atom f, Symbol x) { return integrate_raw(arena, f, x, IntegrateCall::stage()); }

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

// C(n, k) by the multiplicative formula, saturating at the largest signed
// 64-bit value.
inline std::int64_t binomial(std::uint32_t n, std::uint32_t k) {
    if (k > n) return 0;
    __int128 r = 1;
    for (std::uint32_t i = 1; i <= k; ++i) {
        r = r * (n + 1 - i) / i;
        if (r > kMax) return kMax;
    }
    return static_cast<std::int64_t>(r);
}

inline std::int64_t sat_add_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return a > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
    return r;
}

inline std::int64_t sat_mul_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : kMax;
    return r;
}

}  // namespace zelk_calc::integral::inverse_trig
