// sin^s*cos^c and tan^t*sec^e of one linear argument where one exponent is
// an odd (or, for sec, even) integer and the other a fraction: u = cos, sin,
// tan or sec turns them into sums of powers of u.
#include <array>
#include <numeric>
#include <string_view>

#include "atom/normalize.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/trig_kernel.hpp"
#include "calc/terms/rational.hpp"

namespace zelk_calc::integral::trig_kernel {

namespace {

constexpr std::int64_t kMaxPart = 1'000'000;  // |numerator|, denominator of an exponent
constexpr std::int64_t kMaxOdd = 2 * kMaxPeel + 1;

struct Frac {
    std::int64_t p = 0, q = 1;  // q > 0, lowest terms

    bool integral() const { return q == 1; }
};

std::optional<Frac> make(std::int64_t p, std::int64_t q) {
    if (q == 0) return std::nullopt;
    if (q < 0) p = -p, q = -q;
    const std::int64_t g = std::gcd(p < 0 ? -p : p, q);
    p /= g, q /= g;
    if (p > kMaxPart || p < -kMaxPart || q > kMaxPart) return std::nullopt;
    return Frac{p, q};
}

std::optional<Frac> add(Frac a, Frac b) {
    if (a.q > kMaxPart || b.q > kMaxPart) return std::nullopt;
    return make(a.p * b.q + b.p * a.q, a.q * b.q);  // each part below 2^41
}

constexpr std::array<std::string_view, 4> kNames = {"sin", "cos", "tan", "sec"};

// F(u)^r, sqrt(F(u))^k or sqrt(F(u)) for F one of kNames: (index, u, r).
std::optional<std::tuple<std::size_t, Atom, Frac>> trig_power(Atom a) {
    Atom base = a;
    Frac e{1, 1};
    if (a.is_pow()) {
        const std::optional<terms::RatPair> r = terms::rat_of(a.exp());
        if (!r) return std::nullopt;
        auto m = make(r->first, r->second);
        if (!m) return std::nullopt;
        e = *m;
        base = a.base();
    }
    if (base.is_fun() && base.name().name() == "sqrt" && base.args().size() == 1) {
        auto m = make(e.p, 2 * e.q);
        if (!m) return std::nullopt;
        e = *m;
        base = base.args()[0];
    }
    if (!base.is_fun() || base.args().size() != 1) return std::nullopt;
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (base.name().name() == kNames[i]) return std::tuple{i, base.args()[0], e};
    return std::nullopt;
}

// sum_j sign_j*C(k, j)*K^(r + 2j + shift)/(r + 2j + shift), j = 0..k, sign_j = (-1)^j when alternating.
std::optional<Atom> power_sum(AtomArena& arena, Atom K, Frac r, std::int64_t k, std::int64_t shift, bool alternating,
                              bool flip_last) {
    std::vector<Atom> terms;
    for (std::int64_t j = 0; j <= k; ++j) {
        auto e = add(r, Frac{2 * j + shift, 1});
        const std::optional<std::int64_t> c = binomial(k, j);
        if (!e || !c || e->p == 0) return std::nullopt;
        // (-1)^j, or (-1)^(k - j) for the secant's (u^2 - 1)^k.
        const bool negative = alternating && ((flip_last ? k - j : j) % 2 != 0);
        terms.push_back(arena.mul({arena.num(negative ? -*c : *c), rat_atom(arena, e->q, e->p),
                                   arena.pow(K, rat_atom(arena, e->p, e->q))}));
    }
    return arena.add(terms);
}

}  // namespace

std::optional<Atom> integrate_fraction_powers(AtomArena& arena, Atom f, Symbol x) {
    const Atom g = zelk_atom::normalize::normalize(arena, f);
    const std::span<const Atom> fs = g.is_mul() ? g.args() : std::span<const Atom>(&g, 1);
    std::vector<Atom> consts;
    std::array<Frac, 4> ex{};
    std::optional<Atom> u;
    for (Atom t : fs) {
        if (is_constant(t, x)) {
            consts.push_back(t);
            continue;
        }
        auto tp = trig_power(t);
        if (!tp) return std::nullopt;
        const auto& [i, arg, e] = *tp;
        if (u && !(*u == arg)) return std::nullopt;
        u = arg;
        auto s = add(ex[i], e);
        if (!s) return std::nullopt;
        ex[i] = *s;
    }
    if (!u) return std::nullopt;
    auto lf = linear_form(arena, *u, x);
    if (!lf || lf->a.is_num(0)) return std::nullopt;
    const bool sincos = ex[2].p == 0 && ex[3].p == 0, tansec = ex[0].p == 0 && ex[1].p == 0;
    auto odd = [](Frac v) { return v.integral() && v.p > 0 && v.p % 2 != 0 && v.p <= kMaxOdd; };
    auto call = [&](std::size_t i) { return arena.fun(kNames[i], {*u}); };
    std::optional<Atom> r;
    if (sincos && odd(ex[0]) && !ex[1].integral()) {
        // u = cos: sin^(2k+1)*cos^c = -(1 - K^2)^k K^c K'.
        r = power_sum(arena, call(1), ex[1], (ex[0].p - 1) / 2, 1, true, false);
        if (r) r = arena.mul({arena.num(-1), *r});
    } else if (sincos && odd(ex[1]) && !ex[0].integral()) {
        r = power_sum(arena, call(0), ex[0], (ex[1].p - 1) / 2, 1, true, false);
    } else if (tansec && ex[3].integral() && ex[3].p >= 2 && ex[3].p % 2 == 0 && ex[3].p <= kMaxOdd &&
               !ex[2].integral()) {
        // u = tan: sec^(2k) = (1 + K^2)^(k-1) K'.
        r = power_sum(arena, call(2), ex[2], ex[3].p / 2 - 1, 1, false, false);
    } else if (tansec && odd(ex[2]) && !ex[3].integral()) {
        // u = sec: tan^(2h+1)*sec^e = (K^2 - 1)^h K^(e-1) K'.
        r = power_sum(arena, call(3), ex[3], (ex[2].p - 1) / 2, 0, true, true);
    }
    if (!r) return std::nullopt;
    consts.push_back(*r);
    if (!lf->a.is_num(1)) consts.push_back(recip(arena, lf->a));
    return zelk_atom::normalize::normalize(arena, arena.mul(consts));
}

}  // namespace zelk_calc::integral::trig_kernel
