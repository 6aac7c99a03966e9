// sin^s*cos^c and tan^t*sec^e of one linear argument, and their hyperbolic
// twins, where one exponent is an odd (or, for sec, even) integer and the
// other a fraction or symbolic: u = cos, sin, tan or sec (cosh, sinh, tanh,
// sech) turns them into sums of powers of u.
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

constexpr std::array<std::string_view, 8> kNames = {"sin", "cos", "tan", "sec", "sinh", "cosh", "tanh", "sech"};

// An exponent: a fraction plus x-free symbolic terms (sin(x)^n, sin(x)^(n + 1/2)).
struct Exponent {
    Frac f;
    std::vector<Atom> sym;

    bool integral() const { return sym.empty() && f.integral(); }
    bool zero() const { return sym.empty() && f.p == 0; }
};

// F(u)^r, sqrt(F(u))^k or sqrt(F(u)) for F one of kNames: (index, u, r); r
// holds a symbol only when it is x-free and not under a root.
std::optional<std::tuple<std::size_t, Atom, Frac>> trig_power(Atom a, Symbol x, std::vector<Atom>& sym) {
    Atom base = a;
    Frac e{1, 1};
    if (a.is_pow()) {
        const std::optional<terms::RatPair> r = terms::rat_of(a.exp());
        if (!r) {
            if (!is_constant(a.exp(), x) || !a.base().is_fun() || a.base().args().size() != 1) return std::nullopt;
            // n + 1/2 as the fraction 1/2 and the symbol n
            e = Frac{0, 1};
            const Atom ex = a.exp();
            for (Atom t : ex.is_add() ? ex.args() : std::span<const Atom>(&ex, 1)) {
                const std::optional<terms::RatPair> c = terms::rat_of(t);
                auto m = c ? make(c->first, c->second) : std::nullopt;
                if (c && !m) return std::nullopt;
                if (m) {
                    auto s2 = add(e, *m);
                    if (!s2) return std::nullopt;
                    e = *s2;
                } else {
                    sym.push_back(t);
                }
            }
            const Atom b = a.base();
            for (std::size_t i = 0; i < kNames.size(); ++i)
                if (b.name().name() == kNames[i]) return std::tuple{i, b.args()[0], e};
            return std::nullopt;
        }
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
// With a symbol in r the answer is generic: it holds where no r + 2j + shift vanishes.
std::optional<Atom> power_sum(AtomArena& arena, Atom K, const Exponent& r, std::int64_t k, std::int64_t shift,
                              bool alternating, bool flip_last) {
    std::vector<Atom> terms;
    for (std::int64_t j = 0; j <= k; ++j) {
        auto e = add(r.f, Frac{2 * j + shift, 1});
        const std::optional<std::int64_t> c = binomial(k, j);
        if (!e || !c || (r.sym.empty() && e->p == 0)) return std::nullopt;
        // (-1)^j, or (-1)^(k - j) for the secant's (u^2 - 1)^k.
        const bool negative = alternating && ((flip_last ? k - j : j) % 2 != 0);
        Atom power = rat_atom(arena, e->p, e->q);
        if (!r.sym.empty()) {
            std::vector<Atom> sum = r.sym;
            if (e->p != 0) sum.push_back(power);
            power = sum.size() == 1 ? sum[0] : arena.add(sum);
        }
        terms.push_back(arena.mul({arena.num(negative ? -*c : *c), inv(arena, power), arena.pow(K, power)}));
    }
    return arena.add(terms);
}

}  // namespace

std::optional<Atom> integrate_fraction_powers(AtomArena& arena, Atom f, Symbol x) {
    const Atom g = zelk_atom::normalize::normalize(arena, f);
    const std::span<const Atom> fs = g.is_mul() ? g.args() : std::span<const Atom>(&g, 1);
    std::vector<Atom> consts;
    std::array<Exponent, 8> ex{};
    std::optional<Atom> u;
    for (Atom t : fs) {
        if (is_constant(t, x)) {
            consts.push_back(t);
            continue;
        }
        std::vector<Atom> sym;
        auto tp = trig_power(t, x, sym);
        if (!tp) return std::nullopt;
        const auto& [i, arg, e] = *tp;
        if (u && !(*u == arg)) return std::nullopt;
        u = arg;
        auto s = add(ex[i].f, e);
        if (!s) return std::nullopt;
        ex[i].f = *s;
        ex[i].sym.insert(ex[i].sym.end(), sym.begin(), sym.end());
    }
    if (!u) return std::nullopt;
    auto lf = linear_form(arena, *u, x);
    if (!lf || lf->a.is_num(0)) return std::nullopt;
    auto only = [&](std::size_t i, std::size_t j) {
        for (std::size_t k = 0; k < ex.size(); ++k)
            if (k != i && k != j && !ex[k].zero()) return false;
        return true;
    };
    const bool sincos = only(0, 1), tansec = only(2, 3), sinhcosh = only(4, 5), tanhsech = only(6, 7);
    auto odd = [](const Exponent& v) { return v.integral() && v.f.p > 0 && v.f.p % 2 != 0 && v.f.p <= kMaxOdd; };
    auto call = [&](std::size_t i) { return arena.fun(kNames[i], {*u}); };
    std::optional<Atom> r;
    if (sincos && odd(ex[0]) && !ex[1].integral()) {
        // u = cos: sin^(2k+1)*cos^c = -(1 - K^2)^k K^c K'.
        r = power_sum(arena, call(1), ex[1], (ex[0].f.p - 1) / 2, 1, true, false);
        if (r) r = arena.mul({arena.num(-1), *r});
    } else if (sincos && odd(ex[1]) && !ex[0].integral()) {
        r = power_sum(arena, call(0), ex[0], (ex[1].f.p - 1) / 2, 1, true, false);
    } else if (tansec && ex[3].integral() && ex[3].f.p >= 2 && ex[3].f.p % 2 == 0 && ex[3].f.p <= kMaxOdd &&
               !ex[2].integral()) {
        // u = tan: sec^(2k) = (1 + K^2)^(k-1) K'.
        r = power_sum(arena, call(2), ex[2], ex[3].f.p / 2 - 1, 1, false, false);
    } else if (tansec && odd(ex[2]) && !ex[3].integral()) {
        // u = sec: tan^(2h+1)*sec^e = (K^2 - 1)^h K^(e-1) K'.
        r = power_sum(arena, call(3), ex[3], (ex[2].f.p - 1) / 2, 0, true, true);
    } else if (sinhcosh && odd(ex[4]) && !ex[5].integral()) {
        // u = cosh: sinh^(2k+1)*cosh^c = (K^2 - 1)^k K^c K'.
        r = power_sum(arena, call(5), ex[5], (ex[4].f.p - 1) / 2, 1, true, true);
    } else if (sinhcosh && odd(ex[5]) && !ex[4].integral()) {
        // u = sinh: cosh^(2k+1)*sinh^s = (1 + K^2)^k K^s K'.
        r = power_sum(arena, call(4), ex[4], (ex[5].f.p - 1) / 2, 1, false, false);
    } else if (tanhsech && ex[7].integral() && ex[7].f.p >= 2 && ex[7].f.p % 2 == 0 && ex[7].f.p <= kMaxOdd &&
               !ex[6].integral()) {
        // u = tanh: sech^(2k) = (1 - K^2)^(k-1) K'.
        r = power_sum(arena, call(6), ex[6], ex[7].f.p / 2 - 1, 1, true, false);
    } else if (tanhsech && odd(ex[6]) && !ex[7].integral()) {
        // u = sech: tanh^(2h+1)*sech^e = -(1 - K^2)^h K^(e-1) K'.
        r = power_sum(arena, call(7), ex[7], (ex[6].f.p - 1) / 2, 0, true, false);
        if (r) r = arena.mul({arena.num(-1), *r});
    }
    if (!r) return std::nullopt;
    consts.push_back(*r);
    if (!lf->a.is_num(1)) consts.push_back(recip(arena, lf->a));
    return zelk_atom::normalize::normalize(arena, arena.mul(consts));
}

}  // namespace zelk_calc::integral::trig_kernel
