// The Hensel lift's multi-limb kernels: above a word the lift runs on
// coefficients of `stride` limbs each, products by one Kronecker-packed limb
// product, remainders by limb division, no Integer per coefficient; the
// quadratic and the linear (base-P digit) lift of one split.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/hensel/kernels.hpp"

namespace zelk_poly::factor::hensel::kernels {

namespace {

// a b exactly, by one product of the coefficients packed into bit slots.
LimbPoly mul_exact(const LimbPoly& a, const LimbPoly& b) {
    if (a.len == 0 || b.len == 0) return LimbPoly(0, 1);
    zelk_core::interrupt::poll();
    const std::uint64_t ba = a.max_bits(), bb = b.max_bits();
    if (ba == 0 || bb == 0) return LimbPoly(0, 1);
    // every output coefficient is a sum of at most min(len) products below 2^(ba + bb)
    const std::uint64_t w = ba + bb + static_cast<std::uint64_t>(std::bit_width(std::min(a.len, b.len)));
    auto pack = [w](const LimbPoly& p, std::uint64_t bits) {
        std::vector<Limb> out((p.len * w + 63) / 64 + 2, 0);
        const std::size_t cl = static_cast<std::size_t>((bits + 63) / 64);
        for (std::size_t i = 0; i < p.len; ++i) {
            const Limb* v = p.at(i);
            for (std::size_t j = 0; j < cl; ++j) {
                if (v[j] == 0) continue;
                const std::uint64_t bit = i * w + 64 * j;
                const std::size_t word = bit / 64;
                const unsigned sh = bit % 64;
                out[word] |= v[j] << sh;
                if (sh) out[word + 1] |= v[j] >> (64 - sh);
            }
        }
        return out;
    };
    const std::vector<Limb> pa = pack(a, ba), pb = pack(b, bb);
    const std::size_t an = used_limbs(pa.data(), pa.size()), bn = used_limbs(pb.data(), pb.size());
    std::vector<Limb> prod(an + bn + 2, 0);
    limbs::mul(prod.data(), pa.data(), an, pb.data(), bn);
    const std::size_t stride = static_cast<std::size_t>((w + 63) / 64);
    LimbPoly r(a.len + b.len - 1, stride);
    for (std::size_t i = 0; i < r.len; ++i) {
        Limb* dst = r.at(i);
        for (std::size_t j = 0; j < stride; ++j) {
            const std::uint64_t bit = i * w + 64 * j;
            const std::size_t word = bit / 64;
            const unsigned sh = bit % 64;
            Limb x = word < prod.size() ? prod[word] >> sh : 0;
            if (sh && word + 1 < prod.size()) x |= prod[word + 1] << (64 - sh);
            const std::uint64_t left = w - 64 * j;
            if (left < 64) x &= (Limb{1} << left) - 1;
            dst[j] = x;
        }
    }
    r.trim();
    return r;
}

// Every coefficient modulo N.
LimbPoly reduce(const LimbPoly& a, const LimbModulus& M) {
    LimbPoly r(a.len, M.size());
    for (std::size_t i = 0; i < a.len; ++i) M.divrem(a.at(i), a.stride, r.at(i));
    r.trim();
    return r;
}

// The first len coefficients.
LimbPoly truncated(LimbPoly a, std::size_t len) {
    if (a.len > len) {
        a.len = len;
        a.c.resize(len * a.stride);
        a.trim();
    }
    return a;
}

// The coefficients of a (padded to len) read backwards; not trimmed.
LimbPoly reversed(const LimbPoly& a, std::size_t len) {
    LimbPoly r(len, a.stride);
    for (std::size_t i = 0; i < a.len && i < len; ++i) std::copy(a.at(i), a.at(i) + a.stride, r.at(len - 1 - i));
    return r;
}

// a + b or a - b modulo N, for reduced a and b.
LimbPoly add_mod(const LimbPoly& a, const LimbPoly& b, const LimbModulus& M, bool subtract = false) {
    const std::size_t n = M.size();
    LimbPoly r(std::max(a.len, b.len), n);
    for (std::size_t i = 0; i < r.len; ++i) {
        Limb* d = r.at(i);
        if (i < a.len) std::copy(a.at(i), a.at(i) + std::min(a.stride, n), d);
        if (i >= b.len) continue;
        const Limb* y = b.at(i);
        const std::size_t yl = used_limbs(y, b.stride);
        if (yl == 0) continue;
        if (!subtract) {
            const Limb carry = limbs::add(d, d, n, y, yl);
            if (carry || limbs::cmp(d, M.limbs(), n) >= 0) limbs::sub(d, d, n, M.limbs(), n);
        } else if (limbs::sub(d, d, n, y, yl)) {
            limbs::add(d, d, n, M.limbs(), n);
        }
    }
    r.trim();
    return r;
}

// -a modulo N, for reduced a.
LimbPoly neg_mod(const LimbPoly& a, const LimbModulus& M) { return add_mod(LimbPoly(0, M.size()), a, M, true); }

// Exact quotients a / D of coefficients D divides, each below B^qn.
LimbPoly divide_exact(const LimbPoly& a, const LimbModulus& D, std::size_t qn) {
    LimbPoly q(a.len, qn);
    std::vector<Limb> r(D.size());
    for (std::size_t i = 0; i < a.len; ++i) {
        D.divrem(a.at(i), a.stride, r.data(), q.at(i), qn);
        ZELK_ASSERT(used_limbs(r.data(), r.size()) == 0, "Hensel error divisible by the old modulus");
    }
    q.trim();
    return q;
}

// a + D b with every result below B^n (D b computed exactly).
LimbPoly add_shifted(const LimbPoly& a, const LimbPoly& b, const LimbModulus& D, std::size_t n) {
    LimbPoly r(std::max(a.len, b.len), n);
    std::vector<Limb> t;
    for (std::size_t i = 0; i < r.len; ++i) {
        Limb* d = r.at(i);
        if (i < a.len) std::copy(a.at(i), a.at(i) + std::min(a.stride, n), d);
        if (i >= b.len) continue;
        const std::size_t bl = used_limbs(b.at(i), b.stride);
        if (bl == 0) continue;
        t.assign(bl + D.size(), 0);
        limbs::mul(t.data(), b.at(i), bl, D.limbs(), D.size());
        const std::size_t tl = used_limbs(t.data(), t.size());
        ZELK_ASSERT(tl <= n && limbs::add(d, d, n, t.data(), tl) == 0, "lifted coefficient below the new modulus");
    }
    r.trim();
    return r;
}

}  // namespace

LimbPoly limb_poly(const Words& w) {
    LimbPoly r(w.size(), 1);
    std::copy(w.begin(), w.end(), r.c.begin());
    r.trim();
    return r;
}

LimbPoly limb_poly(const ZPoly& f, std::size_t stride) {
    LimbPoly r(f.coeffs.size(), stride);
    std::vector<Limb> v;
    for (std::size_t i = 0; i < f.coeffs.size(); ++i) {
        ZELK_ASSERT(!f.coeffs[i].is_negative(), "reduced coefficients are nonnegative");
        f.coeffs[i].limbs_into(v);
        ZELK_ASSERT(v.size() <= stride, "coefficient fits its limbs");
        std::copy(v.begin(), v.end(), r.at(i));
    }
    r.trim();
    return r;
}

ZPoly to_zpoly(const LimbPoly& a) {
    std::vector<Integer> c(a.len);
    std::vector<Limb> v;
    for (std::size_t i = 0; i < a.len; ++i) {
        v.assign(a.at(i), a.at(i) + used_limbs(a.at(i), a.stride));
        c[i] = Integer::from_words(v, false);
    }
    return ZPoly::from_coeffs(std::move(c), IntegerDomain{});
}

namespace {

struct LimbInverse {
    LimbPoly v;
    std::size_t prec = 0;
};

LimbPoly one_poly() {
    LimbPoly one(1, 1);
    one.c[0] = 1;
    return one;
}

// v + v (1 - hr v) modulo x^prec and M: one Newton step towards 1 / hr.
void newton_step(LimbPoly& v, const LimbPoly& hr, std::size_t prec, const LimbModulus& M) {
    const LimbPoly e = add_mod(one_poly(), reduce(truncated(mul_exact(truncated(hr, prec), v), prec), M), M, true);
    v = add_mod(v, reduce(truncated(mul_exact(v, e), prec), M), M);
}

// (q, r) with a = q h + r modulo N for a monic h, by the power-series
// inverse of rev(h) (kept in `inverse` between divisions by one h).
std::pair<LimbPoly, LimbPoly> divrem_monic(const LimbPoly& a, const LimbPoly& h, const LimbModulus& M,
                                           LimbInverse& inverse) {
    const std::size_t dh = h.len - 1;
    if (a.len <= dh) return {LimbPoly(0, M.size()), a};
    const std::size_t len = a.len - dh;
    const LimbPoly hr = reversed(h, dh + 1);
    if (inverse.prec == 0) {
        inverse.v = one_poly();
        inverse.prec = 1;
    }
    for (std::size_t& prec = inverse.prec; prec < len;) {
        prec = std::min(2 * prec, len);
        newton_step(inverse.v, hr, prec, M);
    }
    const LimbPoly ar = reversed(a, a.len);
    LimbPoly q = reduce(truncated(mul_exact(truncated(ar, len), truncated(inverse.v, len)), len), M);
    q = reversed(q, len);
    q.trim();
    LimbPoly r = add_mod(truncated(a, dh), reduce(truncated(mul_exact(q, h), dh), M), M, true);
    return {std::move(q), std::move(r)};
}

// inverse (of rev(h) modulo the previous step's n1, which h1 agrees with)
// taken to the modulus of M by one p-adic Newton step, when chain allows;
// else dropped, to be built afresh.
void carry_inverse(LimbInverse& inverse, const LimbPoly& h1, const LimbModulus& M, bool carries) {
    if (inverse.prec == 0) return;
    if (!carries) {
        inverse = {};
        return;
    }
    inverse.v = reduce(inverse.v, M);
    newton_step(inverse.v, reversed(h1, h1.len), inverse.prec, M);
}

// hensel_step on limbs: from f = g h, s g + t h = 1 modulo old = n_(i-1) to
// modulo n = n_i, computing only the new digits modulo n1 = n / old.
void hensel_step_limbs(const LimbPoly& f, LimbPoly& g, LimbPoly& h, LimbPoly& s, LimbPoly& t,
                       const LimbChain& chain, std::size_t i, bool update_cofactors, LimbInverse& inverse) {
    const LimbModulus& Mold = chain.power[i - 1];
    const LimbModulus& Mn = chain.power[i];
    const LimbModulus& M1 = chain.step[i];
    const std::size_t n1 = M1.size(), nn = Mn.size();
    // (x mod n) / old, below n1: the digits of x, divisible by old, modulo n1
    auto digits = [&](const LimbPoly& x) { return divide_exact(x, Mold, n1 + 1); };
    // f is below n already (the chain's reductions of the node's f).
    const LimbPoly e = reduce(digits(add_mod(f, reduce(mul_exact(g, h), Mn), Mn, true)), M1);
    const LimbPoly s1 = reduce(s, M1), t1 = reduce(t, M1), g1 = reduce(g, M1), h1 = reduce(h, M1);
    carry_inverse(inverse, h1, M1, chain.carries[i]);
    auto [q, dh] = divrem_monic(reduce(mul_exact(s1, e), M1), h1, M1, inverse);
    const LimbPoly dg = add_mod(reduce(mul_exact(t1, e), M1), reduce(mul_exact(q, g1), M1), M1);
    LimbPoly g_new = add_shifted(g, dg, Mold, nn);
    LimbPoly h_new = add_shifted(h, dh, Mold, nn);
    if (update_cofactors) {
        const LimbPoly sgth =
            add_mod(add_mod(reduce(mul_exact(s, g), Mn), reduce(mul_exact(t, h), Mn), Mn), one_poly(), Mn, true);
        LimbPoly b = reduce(digits(sgth), M1);
        b = add_mod(b, reduce(mul_exact(s1, dg), M1), M1);
        b = add_mod(b, reduce(mul_exact(t1, dh), M1), M1);
        auto [c, d] = divrem_monic(reduce(mul_exact(s1, b), M1), h1, M1, inverse);
        s = add_shifted(s, neg_mod(d, M1), Mold, nn);
        const LimbPoly tc = add_mod(reduce(mul_exact(t1, b), M1), reduce(mul_exact(c, g1), M1), M1);
        t = add_shifted(t, neg_mod(tc, M1), Mold, nn);
    }
    g = std::move(g_new);
    h = std::move(h_new);
}

// Up to this many coefficients of f a node's steps below 2^62 run on the
// word kernels; longer ones multiply faster packed into limbs. 16 and 48
// lose on (x + 1)...(x + 50) and tie on degree-400 products
// (bench/factor/factor_integer.py, rows "3 random products, ...").
constexpr std::size_t kWordStepsLength = 128;

}  // namespace

// One split (f = g h modulo the top of the chain, s g + t h = 1 modulo p on
// words) lifted quadratically to the top.
void lift_split_quadratic(const LimbPoly& f, Split& sp, const LimbChain& chain, LimbPoly& g, LimbPoly& h) {
    const std::size_t steps = chain.power.size();
    std::vector<LimbPoly> f_at(steps);
    f_at.back() = f;
    for (std::size_t i = steps - 1; i-- > 1;) f_at[i] = reduce(f_at[i + 1], chain.power[i]);
    // For small f the steps below 2^62 run on words, the rest on limbs.
    std::size_t i = 1;
    for (LiftScratch x; f.len <= kWordStepsLength && i < steps && chain.power[i].word() != 0; ++i) {
        zelk_core::interrupt::poll();
        x.f.assign(f_at[i].len, 0);
        for (std::size_t j = 0; j < f_at[i].len; ++j) x.f[j] = f_at[i].at(j)[0];
        hensel_step_words(x.f, sp.g, sp.h, sp.s, sp.t, chain.power[i].word(), i + 1 < steps, x);
    }
    g = limb_poly(sp.g);
    h = limb_poly(sp.h);
    LimbPoly s = limb_poly(sp.s), t = limb_poly(sp.t);
    LimbInverse inverse;  // of rev(h), carried from step to step
    for (; i < steps; ++i) hensel_step_limbs(f_at[i], g, h, s, t, chain, i, i + 1 < steps, inverse);
}

namespace {

// g += d P^j, h += e P^j for word polynomials d, e (residues below P) and
// g, h below P^j: results below P^(j + 1), `stride` limbs each.
LimbPoly add_digit(const LimbPoly& g, const Words& d, const LimbModulus& Pj, std::size_t stride) {
    return add_shifted(g, limb_poly(d), Pj, stride);
}

// Words of x mod P for every coefficient of x.
Words low_digit(const LimbPoly& x, const LimbModulus& P) {
    Words w(x.len, 0);
    Limb r = 0;
    for (std::size_t i = 0; i < x.len; ++i) {
        P.divrem(x.at(i), x.stride, &r);
        w[i] = r;
    }
    trim(w);
    return w;
}

// a mod M, leaving a as it is when it is below M already.
LimbPoly reduced_below(const LimbPoly& a, const LimbModulus& M, std::size_t bound_digits, std::size_t m_digits) {
    return bound_digits <= m_digits ? a : reduce(a, M);
}

}  // namespace

// One split (f = g h modulo P^K, s g + t h = 1 modulo p, residues on words)
// lifted to P^K: first on words from p to P with the cofactors, then one
// base-P digit of g and h per step with s and t fixed modulo P. A step
// costs two products of a digit with the lifts so far modulo P^(K - j) and
// a few word products: at ten digits less than the quadratic steps' full
// products and power-series divisions.
void lift_split_linear(const LimbPoly& f, Split& sp, const LinearChain& chain, LimbPoly& G, LimbPoly& H) {
    using zelk_poly::factor::finite_field::words::rem_monic;
    const std::size_t K = chain.digits();
    const LimbModulus& P1 = chain.power[0];
    const Words f_low = low_digit(f, P1);
    LiftScratch x;
    const std::vector<std::uint64_t>& wp = chain.word_powers;
    for (std::size_t i = 1; i < wp.size(); ++i) {
        zelk_core::interrupt::poll();
        x.f = f_low;
        for (std::uint64_t& c : x.f) c %= wp[i];
        trim(x.f);
        hensel_step_words(x.f, sp.g, sp.h, sp.s, sp.t, wp[i], true, x);
    }
    const WordModulus M(chain.P);
    const std::size_t stride = chain.power.back().size();
    G = limb_poly(sp.g);
    H = limb_poly(sp.h);
    // E = (f - G H) / P^j modulo P^(K - j), for G and H of j digits
    // T reduced modulo P^(K - j)
    auto next_error = [&](const LimbPoly& E, const LimbPoly& T, std::size_t j) {
        const LimbModulus& R = chain.power[K - j - 1];
        const LimbPoly X = add_mod(E, T, R, true);
        return j + 1 < K ? divide_exact(X, P1, chain.power[K - j - 2].size() + 1) : LimbPoly(0, 1);
    };
    LimbPoly E = next_error(reduce(f, chain.power[K - 1]), reduce(mul_exact(G, H), chain.power[K - 1]), 0);
    Words c, d;
    for (std::size_t j = 1; j < K; ++j) {
        zelk_core::interrupt::poll();
        c = low_digit(E, P1);
        // c = d g0 + e h0 modulo P: s c = q h0 + e, d = t c + q g0
        mul_into(x.u, sp.s, c, M);
        rem_monic(x.u, sp.h, M, &x.q);
        mul_into(d, sp.t, c, M);
        mul_into(x.w, x.q, sp.g, M);
        accumulate(d, x.w, M);
        const LimbPoly G_old = std::move(G);
        G = add_digit(G_old, d, chain.power[j - 1], stride);
        H = add_digit(H, x.u, chain.power[j - 1], stride);
        if (j + 1 == K) break;
        // E' = (E - d H' - e G) / P, with H' = H + e P^j already
        const LimbModulus& R = chain.power[K - j - 1];
        const LimbPoly Hr = reduced_below(H, R, j + 1, K - j);
        const LimbPoly Gr = reduced_below(G_old, R, j, K - j);
        const LimbPoly T = add_mod(reduce(mul_exact(limb_poly(d), Hr), R), reduce(mul_exact(limb_poly(x.u), Gr), R), R);
        E = next_error(E, T, j);
    }
}

}  // namespace zelk_poly::factor::hensel::kernels
