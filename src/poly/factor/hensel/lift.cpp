// The multifactor Hensel lift: the split tree walked on words below 2^62,
// above by the linear lift in a word base when it takes few digits, else
// quadratically on limbs.
#include "poly/factor/hensel.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "poly/factor/hensel/kernels.hpp"

namespace zelk_poly::factor::hensel::detail {

using namespace kernels;

namespace {

// The lifts of factors[lo, hi) down the tree from f, a lift of their product
// times lc f modulo some N; low is a word modulus that p divides, and
// lift_split(f, split, g, h) lifts a node's split modulo p to N.
template <class LiftSplit>
void lift_range_limbs(const LimbPoly& f, const std::vector<Words>& factors, const LiftTree& tree, std::size_t lo,
                      std::size_t hi, const LimbModulus& low, const WordModulus& P, std::vector<ZPoly>& out,
                      const LiftSplit& lift_split) {
    if (hi - lo == 1) {
        out.push_back(to_zpoly(f));
        return;
    }
    const std::size_t mid = tree.mid(lo, hi);
    Limb lc = 0;
    low.divrem(f.at(f.len - 1), f.stride, &lc);
    Split sp = split_words(factors, lo, mid, hi, P.reduce(lc), P);
    LimbPoly g, h;
    lift_split(f, sp, g, h);
    lift_range_limbs(g, factors, tree, lo, mid, low, P, out, lift_split);
    lift_range_limbs(h, factors, tree, mid, hi, low, P, out, lift_split);
}

// Up to this many base-P digits the linear lift runs: its steps cost about j
// digits each where the quadratic ones cost full products, so it wins at few
// digits (bench/factor/factor_integer.py, rows "3 random products, ...");
// 12, 16 and 24 tie there, 40 loses on rows Phi_1260 and Phi_2310.
constexpr std::uint64_t kLinearLiftDigits = 16;

}  // namespace

std::vector<ZPoly> lift_word_factors(const ZPoly& f, const std::vector<Words>& factors, std::uint64_t p,
                                     const Integer& m) {
    ZELK_ASSERT(!factors.empty(), "lifting needs a factor");
    const Integer pz(p);
    std::uint64_t k = 0;
    for (Integer q = Integer(1); q < m; q *= pz) ++k;
    ZELK_ASSERT(pz.pow_u32(static_cast<std::uint32_t>(k)) == m, "lifting modulus is a power of p");
    const WordModulus P(p);
    const LiftTree tree(factors);
    std::vector<Words> leaves;
    leaves.reserve(factors.size());
    for (const std::size_t i : tree.order()) leaves.push_back(factors[i]);
    // the lifts come in leaf order; out in the order of `factors`
    std::vector<ZPoly> out(factors.size());
    std::vector<ZPoly> lifted_z;
    lifted_z.reserve(factors.size());
    auto in_order = [&] {
        for (std::size_t j = 0; j < lifted_z.size(); ++j) out[tree.order()[j]] = std::move(lifted_z[j]);
        return std::move(out);
    };
    if (m < Integer(kWordLiftLimit)) {
        // Every residue and the ring's products fit machine words.
        std::vector<std::uint64_t> powers;
        for (std::uint64_t e : exponent_chain(k)) {
            powers.push_back(*pz.pow_u32(static_cast<std::uint32_t>(e)).to_u64());
        }
        const std::uint64_t mw = powers.back();
        Words fw;
        fw.reserve(f.coeffs.size());
        for (const Integer& c : f.coeffs) fw.push_back(*c.mod_floor(m).to_u64());
        trim(fw);
        std::vector<Words> lifted;
        lifted.reserve(factors.size());
        LiftScratch scratch;
        lift_range_words(fw, leaves, tree, 0, leaves.size(), powers, P, lifted, scratch);
        const WordModulus M(mw);
        for (Words& u : lifted) {
            make_monic(u, M);
            std::vector<Integer> c;
            c.reserve(u.size());
            // symmetric residues: (-m/2, m/2]
            for (std::uint64_t x : u) {
                c.push_back(x > mw / 2 ? Integer(x) - Integer(mw) : Integer(x));
            }
            ZPoly z = ZPoly::from_coeffs(std::move(c), IntegerDomain{});
            z.trim_trailing_zeros();
            lifted_z.push_back(std::move(z));
        }
        return in_order();
    }
    // The linear lift in base P = p^a < 2^62 when it takes few digits, to
    // P^K >= m (the lifts modulo m are those modulo P^K reduced).
    std::uint64_t a_max = 1;
    for (std::uint64_t q = p; q <= (kWordLiftLimit - 1) / p; q *= p) ++a_max;
    const std::uint64_t K = (k + a_max - 1) / a_max;
    if (K >= 2 && K <= kLinearLiftDigits) {
        const std::uint64_t a = (k + K - 1) / K;
        LinearChain linear;
        for (std::uint64_t e : exponent_chain(a)) {
            linear.word_powers.push_back(*pz.pow_u32(static_cast<std::uint32_t>(e)).to_u64());
        }
        linear.P = linear.word_powers.back();
        const Integer Pz(linear.P);
        Integer q = Pz;
        for (std::uint64_t j = 1; j <= K; ++j, q *= Pz) linear.power.emplace_back(q);
        const Integer& top = linear.power.back().value();
        const LimbPoly fm = limb_poly(reduce_floor(f, top), linear.power.back().size());
        lift_range_limbs(fm, leaves, tree, 0, leaves.size(), linear.power[0], P, lifted_z,
                         [&](const LimbPoly& f_node, Split& sp, LimbPoly& g, LimbPoly& h) {
                             lift_split_linear(f_node, sp, linear, g, h);
                         });
    } else {
        LimbChain chain;
        const std::vector<std::uint64_t> ex = exponent_chain(k);
        for (std::size_t i = 0; i < ex.size(); ++i) {
            Integer q = pz.pow_u32(static_cast<std::uint32_t>(ex[i]));
            chain.step.emplace_back(chain.power.empty() ? q : Integer::divexact(q, chain.power.back().value()));
            chain.power.emplace_back(std::move(q));
            // step i = p^(ex_i - ex_(i-1)) divides the square of step i - 1.
            chain.carries.push_back(i >= 2 && ex[i] - ex[i - 1] <= 2 * (ex[i - 1] - ex[i - 2]));
        }
        const LimbPoly fm = limb_poly(reduce_floor(f, m), chain.power.back().size());
        lift_range_limbs(fm, leaves, tree, 0, leaves.size(), chain.power[0], P, lifted_z,
                         [&](const LimbPoly& f_node, Split& sp, LimbPoly& g, LimbPoly& h) {
                             lift_split_quadratic(f_node, sp, chain, g, h);
                         });
    }
    for (ZPoly& u : lifted_z) {
        if (!u.coeffs.back().is_one()) {
            std::optional<Integer> inv = zelk_domain::number_theory::mod_inv(u.coeffs.back(), m);
            ZELK_ASSERT(inv.has_value(), "leading coefficient is a unit modulo p");
            u = reduce_floor(u.mul_scalar(*inv), m);
        }
        u = reduce_symmetric(u, m);
    }
    return in_order();
}

std::vector<ZPoly> lift_factors(const ZPoly& f, const std::vector<GFPoly>& factors, const Integer& p,
                                const Integer& m) {
    const std::optional<std::uint64_t> pw = p.to_u64();
    ZELK_ASSERT(pw.has_value() && *pw < kWordLiftLimit, "lifting prime fits a word");
    std::vector<Words> w;
    w.reserve(factors.size());
    for (const GFPoly& u : factors) w.push_back(to_words(u));
    return lift_word_factors(f, w, *pw, m);
}

}  // namespace zelk_poly::factor::hensel::detail
