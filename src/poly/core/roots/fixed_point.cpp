/*
 * Finds the sign of an integer polynomial at a dyadic point using limb arithmetic, and gives no
 * answer when the result is in doubt. The constructor picks F from the degree, the coefficient
 * sizes and the largest |x| expected, then stores each coefficient times 2^F as a sign and
 * magnitude. A format that would be too large leaves ok_ unset, so every sign_at call returns
 * nothing. sign_at reuses the mutable buffers, so one object must not serve concurrent calls.
 */
#include "poly/core/roots/fixed_point.hpp"

#include <algorithm>
#include <cmath>

namespace zelk_poly::roots::detail {

namespace limbs = zelk_domain::integer::limbs;

FixedHorner::FixedHorner(const std::vector<Integer>& c, std::uint32_t level, double max_abs_x)
    : level_(level), degree_(c.size() - 1) {
    // The small factor keeps rounding in log2 from understating |x|, and an |x| below 1 counts as
    // 1.
    const double ax = std::max(1.0, max_abs_x) * (1.0 + 1e-9);
    // Fraction bits: the error bound plus some headroom for small |p(x)|.
    const double err_bits = std::log2(double(degree_) + 1.0) + double(degree_) * std::log2(ax) + 4.0;
    double value_bits = 0.0;  // log2 of sum |c_j| |x|^j
    for (std::size_t j = 0; j < c.size(); ++j) {
        if (c[j].is_zero()) continue;
        value_bits = std::max(value_bits, double(c[j].bits()) + double(j) * std::log2(ax));
    }
    value_bits += std::log2(double(c.size())) + 2.0;
    if (!std::isfinite(err_bits) || !std::isfinite(value_bits) || err_bits > 1e5 || value_bits > 1e5) return;
    // F is at least level, so a point N / 2^level reaches F fraction bits by a left shift, with 24
    // bits to spare above the error bound; for example, level 40 and err_bits 12.3 give F = 64.
    frac_ = std::max<std::uint64_t>(level, static_cast<std::uint64_t>(err_bits)) + 24;
    const std::uint64_t total = frac_ + static_cast<std::uint64_t>(value_bits) + 64;
    limbs_ = total / 64 + 2;
    coeffs_.resize(c.size());
    for (std::size_t j = 0; j < c.size(); ++j) to_limbs(c[j].mul_2exp(frac_), coeffs_[j]);
    prod_.resize(2 * limbs_ + 2);
    vbuf_.resize(limbs_ + 2);
    ok_ = true;
}

std::optional<int> FixedHorner::sign_at(const Integer& n, double abs_x) const {
    if (!ok_) return std::nullopt;
    const double ax = std::max(1.0, abs_x) * (1.0 + 1e-9);
    // For |x| >= 1, sum_(j<d) |x|^j is at most d |x|^(d-1), so this value in bits, plus two,
    // bounds the total truncation error at this point.
    const double err_bits = std::ceil(std::log2(double(degree_) + 1.0) + double(degree_ == 0 ? 0 : degree_ - 1) * std::log2(ax)) + 2.0;
    if (!(err_bits < double(frac_))) return std::nullopt;
    scratch_ = n;
    scratch_ <<= static_cast<std::uint32_t>(frac_ - level_);
    to_limbs(scratch_, x_);
    const Num& x = x_;
    if (x.limbs.size() >= limbs_) return std::nullopt;
    std::vector<Limb>& prod = prod_;
    std::vector<Limb>& vbuf = vbuf_;
    const Num& top = coeffs_[degree_];
    std::size_t vn = top.limbs.size();
    bool vneg = top.negative;
    std::copy(top.limbs.begin(), top.limbs.end(), vbuf.begin());
    const std::size_t xn = x.limbs.size();
    // Dropping F bits means dropping whole limbs and then shifting by the rest: F = 130 drops two
    // limbs and shifts by 2.
    const std::size_t drop = frac_ / 64;
    const unsigned bits = unsigned(frac_ % 64);
    for (std::size_t j = degree_; j-- > 0;) {
        // v := trunc(v x / 2^F) + C_j
        std::size_t sn = 0;
        const bool sneg = vneg != x.negative;
        if (vn != 0 && xn != 0) {
            const std::size_t pn = vn + xn;
            limbs::mul(prod.data(), vbuf.data(), vn, x.limbs.data(), xn);
            if (pn > drop) {
                sn = pn - drop;
                if (bits != 0) limbs::rshift(prod.data() + drop, prod.data() + drop, sn, bits);
                while (sn != 0 && prod[drop + sn - 1] == 0) --sn;
            }
        }
        const Limb* s = prod.data() + drop;
        const Num& c = coeffs_[j];
        const std::size_t cn = c.limbs.size();
        if (sn == 0) {
            std::copy(c.limbs.begin(), c.limbs.end(), vbuf.begin());
            vn = cn;
            vneg = c.negative;
        } else if (cn == 0) {
            if (sn > vbuf.size()) return std::nullopt;
            std::copy(s, s + sn, vbuf.begin());
            vn = sn;
            vneg = sneg;
        } else if (sneg == c.negative) {
            const bool s_big = sn >= cn;
            const Limb* bp = s_big ? s : c.limbs.data();
            const Limb* lp = s_big ? c.limbs.data() : s;
            const std::size_t bn = s_big ? sn : cn, ln = s_big ? cn : sn;
            if (bn + 1 > vbuf.size()) return std::nullopt;
            vbuf[bn] = limbs::add(vbuf.data(), bp, bn, lp, ln);
            vn = bn + 1;
            vneg = sneg;
        } else {
            // Magnitudes have no high zero limb, so the longer one is larger; equal magnitudes
            // cancel to zero.
            int cmp = sn != cn ? (sn > cn ? 1 : -1) : limbs::cmp(s, c.limbs.data(), sn);
            if (cmp == 0) {
                vn = 0;
                vneg = false;
            } else {
                const Limb* hp = cmp > 0 ? s : c.limbs.data();
                const Limb* lp = cmp > 0 ? c.limbs.data() : s;
                const std::size_t hn = cmp > 0 ? sn : cn, ln = cmp > 0 ? cn : sn;
                if (hn > vbuf.size()) return std::nullopt;
                limbs::sub(vbuf.data(), hp, hn, lp, ln);
                vn = hn;
                vneg = cmp > 0 ? sneg : c.negative;
            }
        }
        while (vn != 0 && vbuf[vn - 1] == 0) --vn;
        // v must stay under limbs_ limbs so the next product fits in prod_.
        if (vn >= limbs_) return std::nullopt;
    }
    if (vn == 0) return std::nullopt;
    const double v_bits = double((vn - 1) * 64) + double(64 - __builtin_clzll(vbuf[vn - 1]));
    // A sign is reported only when |v| has more bits than the error bound plus one, so the error
    // cannot change it.
    if (v_bits <= err_bits + 1.0) return std::nullopt;
    return vneg ? -1 : 1;
}

}  // namespace zelk_poly::roots::detail
