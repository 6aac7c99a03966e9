// Square-free factors (Yun) and Hermite reduction over Q(parameters).
#include "calc/integral/symbolic_rational.hpp"

#include <algorithm>

namespace zelk_calc::integral::symbolic_rational {

namespace {

// Upper bound on the combined term count of a and d, and of the four polynomials in the extended
// Euclidean loop; passing it makes hermite_reduce return nullopt instead of letting them grow.
constexpr std::uint64_t kSumSizeLimit = 20000;

FPoly constant(std::int64_t c, std::uint64_t k) { return FPoly::monomial(0, rat_const(c, k)); }

// Multiplies m copies of v onto 1, so m = 0 yields the constant 1.
FPoly power(const FPoly& v, std::uint64_t m) {
    FPoly out = constant(1, v.n_params());
    for (std::uint64_t i = 0; i < m; ++i) out = out.mul(v);
    return out;
}

FPoly negated(FPoly p) {
    for (auto& t : p.terms) t.second = Coeff{t.second.num.neg(), t.second.den};
    return p;
}

// A failed division and a nonzero remainder both give nullopt, so a value means b divides a
// exactly.
std::optional<FPoly> exact_quotient(const FPoly& a, const FPoly& b) {
    auto qr = a.div_rem(b);
    if (!qr || !qr->second.is_zero()) return std::nullopt;
    return std::move(qr->first);
}

}  // namespace

// Yun's scheme: with g = gcd(p, p'), b = p/g and y = p'/g - b', each pass takes a = gcd(b, y) as
// the factor of multiplicity i, then sets b to b/a and y to y/a - (b/a)'. A constant p yields an
// empty list, and a failed gcd or division or an exhausted budget yields nullopt.
std::optional<FactorList> square_free_factors(const FPoly& p) {
    if (p.is_constant()) return FactorList{};
    const FPoly dp = p.derivative();
    std::optional<FPoly> g = fpoly_gcd(p, dp);
    if (!g) return std::nullopt;
    if (g->is_constant()) return FactorList{{p, 1}};
    auto pb = p.div_rem(*g);
    auto pd = dp.div_rem(*g);
    if (!pb || !pd) return std::nullopt;
    FPoly b = std::move(pb->first);
    FPoly y = pd->first.sub(b.derivative());
    const std::optional<std::uint64_t> deg = p.degree();
    // Pass budget from p's degree; degree 3 allows 10 passes.
    std::uint64_t steps = deg ? 2 * *deg + 4 : 4;
    FactorList out;
    for (std::uint64_t i = 1;; ++i) {
        if (b.is_constant()) {
            if (out.empty()) out.emplace_back(p, 1);
            return out;
        }
        if (steps == 0 || spent()) return std::nullopt;
        charge(b.size() + 1 + y.size());
        if (spent()) return std::nullopt;
        std::optional<FPoly> a = fpoly_gcd(b, y);
        if (!a) return std::nullopt;
        auto qb = b.div_rem(*a);
        auto qy = y.div_rem(*a);
        if (!qb || !qy) return std::nullopt;
        FPoly b_next = std::move(qb->first);
        FPoly y_next = qy->first.sub(b_next.derivative());
        --steps;
        // Constant gcds are not recorded, so multiplicities can skip values: for (x - 1)^2 the
        // first pass finds 1 and the second finds x - 1, giving only (x - 1, 2).
        if (!a->is_constant()) out.emplace_back(std::move(*a), i);
        b = std::move(b_next);
        y = std::move(y_next);
    }
}

// Each pass takes the first factor v of d with multiplicity m >= 2, writes d = u*v^m, and chooses
// b with b*w = -a mod v, where w = (m-1)*v'*u. It records (b, v^(m-1)) and replaces a/d by
// a_next/(u*v^(m-1)), stopping once d has no repeated factor.
std::optional<HermiteResult> hermite_reduce(const FPoly& a_in, const FPoly& d_in) {
    HermiteResult out{{}, a_in, d_in};
    FPoly& a = out.a;
    FPoly& d = out.d;
    const std::optional<std::uint64_t> deg_d = d.degree();
    // At most deg(d) + 1 passes, e.g. 5 for a quartic d.
    std::uint64_t passes = deg_d ? *deg_d + 1 : 1;
    for (;;) {
        if (a.size() + d.size() > kSumSizeLimit || spent() || passes == 0) return std::nullopt;
        charge(a.size() + d.size() + 1);
        if (spent()) return std::nullopt;
        std::optional<FactorList> factors = square_free_factors(d);
        if (!factors) return std::nullopt;
        --passes;
        auto multiple = std::find_if(factors->begin(), factors->end(), [](const auto& f) { return f.second >= 2; });
        if (multiple == factors->end()) return out;
        const FPoly& v = multiple->first;
        const std::uint64_t m = multiple->second;
        const std::uint64_t k = v.n_params();
        std::optional<FPoly> u = exact_quotient(d, power(v, m));
        if (!u) return std::nullopt;
        const FPoly dv = v.derivative();
        const Coeff m1 = rat_const(static_cast<std::int64_t>(m - 1), k);
        const FPoly w = dv.scale(m1).mul(*u);

        // t with s*v + t*w = 1 (v and w are coprime).
        FPoly r0 = v, r1 = w;
        FPoly s0 = constant(1, k), t0 = FPoly::zero(k);
        FPoly s1 = FPoly::zero(k), t1 = constant(1, k);
        const std::optional<std::uint64_t> deg_v = v.degree(), deg_w = w.degree();
        std::uint64_t budget = (deg_v ? *deg_v + 2 : 2) + (deg_w ? *deg_w : 0);
        while (!r1.is_zero()) {
            if (r0.size() + r1.size() + s1.size() + t1.size() > kSumSizeLimit || budget == 0 || spent()) {
                return std::nullopt;
            }
            charge(r0.size() + 1 + r1.size());
            if (spent()) return std::nullopt;
            auto qr = r0.div_rem(r1);
            if (!qr) return std::nullopt;
            FPoly s2 = s0.sub(qr->first.mul(s1));
            FPoly t2 = t0.sub(qr->first.mul(t1));
            --budget;
            r0 = std::move(r1);
            r1 = std::move(qr->second);
            s0 = std::move(s1);
            s1 = std::move(s2);
            t0 = std::move(t1);
            t1 = std::move(t2);
        }
        // r0 is the last nonzero remainder. Scaling s0 and t0 by the inverse of its leading
        // coefficient, made by swapping numerator and denominator, turns s*v + t*w = lc into s*v +
        // t*w = 1.
        if (std::optional<Coeff> lc = r0.leading_coeff()) {
            const Coeff inv{lc->den, lc->num};
            s0 = s0.scale(inv);
            t0 = t0.scale(inv);
        }

        // b*w = -a mod v.
        auto br = negated(a.mul(t0)).div_rem(v);
        if (!br) return std::nullopt;
        const FPoly b = std::move(br->second);
        // With this b, a - (b'*v - (m-1)*b*v')*u is a multiple of v, which exact_quotient then
        // checks.
        const FPoly rest = b.derivative().mul(v).sub(b.mul(dv).scale(m1));
        std::optional<FPoly> a_next = exact_quotient(a.sub(rest.mul(*u)), v);
        if (!a_next) return std::nullopt;
        // v^(m-1) is both the new factor of d and the denominator of the recorded term.
        FPoly e = power(v, m - 1);
        d = u->mul(e);
        a = std::move(*a_next);
        out.terms.emplace_back(b, std::move(e));
    }
}

}  // namespace zelk_calc::integral::symbolic_rational
