// The Hensel lift's word kernels: residues modulo n < 2^62 as trimmed
// vectors, the Bezout cofactors of a split and the quadratic steps.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/hensel/kernels.hpp"

namespace zelk_poly::factor::hensel::kernels {

ZPoly reduce_floor(ZPoly a, const Integer& n) {
    for (Integer& c : a.coeffs) c = c.mod_floor(n);
    a.trim_trailing_zeros();
    return a;
}

// The exponents 1 = e_0 < e_1 < ... < e_j = k with e_(i+1) <= 2 e_i, halving from k.
std::vector<std::uint64_t> exponent_chain(std::uint64_t k) {
    std::vector<std::uint64_t> chain{k};
    while (chain.back() > 1) chain.push_back((chain.back() + 1) / 2);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

namespace {

Words mul_words(const Words& a, const Words& b, const WordModulus& M) {
    return zelk_poly::factor::finite_field::words::mul(a, b, M);
}

}  // namespace

// a += b or a -= b mod n, in place.
void accumulate(Words& a, const Words& b, const WordModulus& M, bool subtract) {
    if (a.size() < b.size()) a.resize(b.size(), 0);
    for (std::size_t i = 0; i < b.size(); ++i) a[i] = subtract ? M.sub(a[i], b[i]) : M.add(a[i], b[i]);
    trim(a);
}

// (s, t) with s a + t b = 1 over GF(p) for coprime a, b, deg s < deg b and
// deg t < deg a; nothing when they are not coprime. The cofactors of
// extended_gcd_poly over the word field, which at the degrees met here (up
// to 40) takes 1.1 to 1.9 times as long.
std::optional<std::pair<Words, Words>> bezout_words(const Words& a, const Words& b, const WordModulus& P) {
    Words r0 = a, r1 = b, s0{1}, s1, t0, t1{1}, m1, q, prod;
    while (!r1.empty()) {
        // r0 = q r1 + r with r1 made monic first; then (r0, r1) = (r1, r),
        // s0 - q s1 and t0 - q t1 likewise the next s1 and t1
        m1 = r1;
        const std::uint64_t inv = make_monic(m1, P);
        zelk_poly::factor::finite_field::words::rem_monic(r0, m1, P, &q);
        for (std::uint64_t& c : q) c = P.mul(c, inv);
        mul_into(prod, q, s1, P);
        accumulate(s0, prod, P, true);
        mul_into(prod, q, t1, P);
        accumulate(t0, prod, P, true);
        std::swap(r0, r1);
        std::swap(s0, s1);
        std::swap(t0, t1);
    }
    if (r0.size() != 1) return std::nullopt;
    const std::uint64_t inv = *P.inv(r0[0]);
    for (std::uint64_t& c : s0) c = P.mul(c, inv);
    for (std::uint64_t& c : t0) c = P.mul(c, inv);
    return std::make_pair(std::move(s0), std::move(t0));
}

Words product_words(const std::vector<Words>& factors, std::size_t lo, std::size_t hi, const WordModulus& P) {
    Words r = factors[lo];
    for (std::size_t i = lo + 1; i < hi; ++i) r = mul_words(r, factors[i], P);
    return r;
}

Split split_words(const std::vector<Words>& factors, std::size_t lo, std::size_t mid, std::size_t hi,
                  std::uint64_t lc, const WordModulus& P) {
    Split sp;
    sp.g = product_words(factors, lo, mid, P);
    if (lc != 1) {
        for (std::uint64_t& c : sp.g) c = P.mul(c, lc);
    }
    sp.h = product_words(factors, mid, hi, P);
    std::optional<std::pair<Words, Words>> st = bezout_words(sp.g, sp.h, P);
    ZELK_ASSERT(st.has_value(), "modular factors are coprime");
    sp.s = std::move(st->first);
    sp.t = std::move(st->second);
    return sp;
}

Words to_words(const GFPoly& a) {
    Words w;
    w.reserve(a.coeffs.size());
    for (const auto& x : a.coeffs) w.push_back(*x.value.to_u64());
    return w;
}

void hensel_step_words(const Words& f, Words& g, Words& h, Words& s, Words& t, std::uint64_t n,
                       bool update_cofactors, LiftScratch& x) {
    const WordModulus M(n);
    using zelk_poly::factor::finite_field::words::rem_monic;
    mul_into(x.u, g, h, M);
    x.e = f;
    accumulate(x.e, x.u, M, true);  // e = f - g h
    mul_into(x.u, s, x.e, M);
    rem_monic(x.u, h, M, &x.q);  // s e = q h + u
    // g' = g + t e + q g, h' = h + u
    mul_into(x.v, t, x.e, M);
    mul_into(x.w, x.q, g, M);
    accumulate(g, x.v, M);
    accumulate(g, x.w, M);
    accumulate(h, x.u, M);
    if (update_cofactors) {
        // b = s g' + t h' - 1; s -= d, t -= t b + c g' for s b = c h' + d
        Words& b = x.e;
        mul_into(b, s, g, M);
        mul_into(x.v, t, h, M);
        accumulate(b, x.v, M);
        accumulate(b, Words{1}, M, true);
        mul_into(x.u, s, b, M);
        rem_monic(x.u, h, M, &x.q);
        accumulate(s, x.u, M, true);
        mul_into(x.v, t, b, M);
        mul_into(x.w, x.q, g, M);
        accumulate(t, x.v, M, true);
        accumulate(t, x.w, M, true);
    }
}

void lift_range_words(const Words& f, const std::vector<Words>& factors, const LiftTree& tree, std::size_t lo,
                      std::size_t hi, const std::vector<std::uint64_t>& powers, const WordModulus& P,
                      std::vector<Words>& out, LiftScratch& x) {
    if (hi - lo == 1) {
        out.push_back(f);
        return;
    }
    const std::size_t mid = tree.mid(lo, hi);
    Split sp = split_words(factors, lo, mid, hi, P.reduce(f.back()), P);
    for (std::size_t i = 1; i < powers.size(); ++i) {
        zelk_core::interrupt::poll();
        x.f = f;
        for (std::uint64_t& c : x.f) c %= powers[i];
        trim(x.f);
        hensel_step_words(x.f, sp.g, sp.h, sp.s, sp.t, powers[i], i + 1 < powers.size(), x);
    }
    lift_range_words(sp.g, factors, tree, lo, mid, powers, P, out, x);
    lift_range_words(sp.h, factors, tree, mid, hi, powers, P, out, x);
}

}  // namespace zelk_poly::factor::hensel::kernels
