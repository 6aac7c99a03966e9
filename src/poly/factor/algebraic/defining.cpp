// A field's own defining polynomial over that field: the conjugates of
// alpha that lie in the field, found p-adically with lattices and checked
// exactly, split off as linear factors before the norm route.
#include <algorithm>
#include <array>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/factor/algebraic/internal.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/lll.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::factor::algebraic::internal {

namespace {

using WordPoly = zelk_poly::dense::WPoly;

// x^p modulo the monic w over GF(p), by squaring: w is a minimal
// polynomial of small degree, where schoolbook products beat the general
// modular powering.
WordPoly x_to_the_p(const WordPoly& w) {
    const zelk_domain::modular::WordField& F = w.domain;
    const std::size_t n = static_cast<std::size_t>(w.degree());
    std::vector<std::uint64_t> r(n, 0), t(2 * n, 0);
    r[0] = F.one();
    auto reduce = [&](std::vector<std::uint64_t>& a) {
        for (std::size_t k = a.size(); k-- > n;) {
            const std::uint64_t c = a[k];
            if (c == 0) continue;
            for (std::size_t j = 0; j < n; ++j) a[k - n + j] = F.sub(a[k - n + j], F.mul(c, w.coeffs[j]));
            a[k] = 0;
        }
    };
    const std::uint64_t p = F.modulus();
    for (int bit = 63 - __builtin_clzll(p); bit >= 0; --bit) {
        zelk_core::interrupt::poll();
        std::fill(t.begin(), t.end(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (r[i] == 0) continue;
            for (std::size_t j = 0; j < n; ++j) t[i + j] = F.add(t[i + j], F.mul(r[i], r[j]));
        }
        if ((p >> bit) & 1) std::rotate(t.rbegin(), t.rbegin() + 1, t.rend());  // times x
        reduce(t);
        std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), r.begin());
    }
    WordPoly out(F);
    out.coeffs = std::move(r);
    while (!out.coeffs.empty() && out.coeffs.back() == 0) out.coeffs.pop_back();
    return out;
}

// The number of irreducible factors of the square-free w over GF(p), by
// distinct degrees: x^(p^(i+1)) = x^(p^i) composed with x^p modulo w, in
// schoolbook products. w is a minimal polynomial of small degree, where the
// general distinct-degree split paid its set-up many times over (the scan of
// few_factor_primes, x^6 - 2 over its own field).
std::size_t factor_count(const WordPoly& w) {
    const zelk_domain::modular::WordField& F = w.domain;
    const std::size_t n = static_cast<std::size_t>(w.degree());
    const WordPoly xp = x_to_the_p(w);
    auto mul_mod = [&](const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
        std::vector<std::uint64_t> t(a.size() + b.size(), 0);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == 0) continue;
            for (std::size_t j = 0; j < b.size(); ++j) t[i + j] = F.add(t[i + j], F.mul(a[i], b[j]));
        }
        for (std::size_t k = t.size(); k-- > n;) {
            const std::uint64_t c = t[k];
            if (c == 0) continue;
            for (std::size_t j = 0; j < n; ++j) t[k - n + j] = F.sub(t[k - n + j], F.mul(c, w.coeffs[j]));
        }
        t.resize(std::min(t.size(), n));
        return t;
    };
    const WordPoly x = zelk_poly::factor::finite_field::x_var(F);
    WordPoly cur = w, xi = xp;
    std::size_t count = 0;
    for (std::size_t i = 1; 2 * i <= static_cast<std::size_t>(cur.degree()); ++i) {
        zelk_core::interrupt::poll();
        const WordPoly g = cur.gcd(xi - x);
        if (g.degree() > 0) {
            count += static_cast<std::size_t>(g.degree()) / i;
            cur = cur.div_rem(g)->first;
        }
        std::vector<std::uint64_t> acc;
        for (std::size_t j = xi.coeffs.size(); j-- > 0;) {
            acc = mul_mod(acc, xp.coeffs);
            if (acc.empty()) acc.push_back(0);
            acc[0] = F.add(acc[0], xi.coeffs[j]);
        }
        while (!acc.empty() && acc.back() == 0) acc.pop_back();
        xi = WordPoly(F);
        xi.coeffs = std::move(acc);
    }
    return count + (cur.degree() > 0 ? 1 : 0);
}

// The product of the linear factors of w, square-free over a word prime.
WordPoly linear_part(const WordPoly& w) {
    return w.gcd(x_to_the_p(w) - zelk_poly::factor::finite_field::x_var(w.domain));
}

// The roots of a product of distinct monic linear factors.
std::vector<std::uint64_t> roots_of(const WordPoly& g) {
    std::vector<std::uint64_t> out;
    for (const WordPoly& h :
         zelk_poly::factor::finite_field::equal_degree_factorization(zelk_poly::transform::monic(g), 1)) {
        out.push_back(g.domain.neg(h.coeffs[0]));
    }
    return out;
}

// A root of mz modulo q = p^k from a simple one r modulo p, by Newton steps
// that carry an approximate inverse of mz' along (no inverse modulo q).
Integer lift_root(const ZPoly& mz, std::uint64_t r, const zelk_domain::modular::WordField& field, const Integer& q) {
    const ZPoly dm = mz.derivative();
    auto value = [&](const ZPoly& h, const Integer& at) {
        Integer acc;
        for (std::size_t i = h.coeffs.size(); i-- > 0;) acc = (acc * at + h.coeffs[i]).mod_floor(q);
        return acc;
    };
    std::uint64_t dr = 0;
    for (std::size_t i = dm.coeffs.size(); i-- > 0;) dr = field.add(field.mul(dr, r), field.from_integer(dm.coeffs[i]));
    const std::optional<std::uint64_t> inv = field.inv(dr);
    Integer x(r);
    if (!inv) return x;  // not simple: the caller's exact check rejects what comes of it
    Integer s(*inv);
    for (int step = 0; step < 64; ++step) {
        zelk_core::interrupt::poll();
        const Integer v = value(mz, x);
        if (v.is_zero()) break;
        x = (x - v * s).mod_floor(q);
        s = (s * (Integer(2) - value(dm, x) * s)).mod_floor(q);
    }
    return x;
}

// The p-adic precisions the root search tries, in bits per lattice row:
// roots with small coefficients show at the first, and each miss costs a
// lattice reduction.
constexpr std::array<std::uint64_t, 2> kRootBitsPerRow = {16, 64};
constexpr std::uint64_t kRootMinBits = 64;
constexpr std::uint64_t kRootMaxBits = 900;
// Primes the root search compares for the fewest roots modulo p.
constexpr int kRootPrimes = 3;
// Their size: x^p modulo m finds the roots, so small primes cost less; the
// lattices take a power of p anyway.
constexpr int kRootPrimeBits = 12;
constexpr int kRootPrimeDraws = 40;

// Roots of the monic integer mz (the minimal polynomial) in Q(alpha) besides
// alpha, each checked exactly: alpha goes to a root a modulo p^k, every root
// b(alpha) of mz to a root of mz there, and b's coefficients (times their
// common denominator) form a short vector of a lattice of dimension d + 1.
// Roots the lattices miss are not listed; the caller's norm method finds them.
// A root b found is an automorphism alpha -> b: composing the found ones,
// c(b) for roots c and b, gives the rest of the group they generate for a
// few products in the field each, where a lattice costs far more (m(x) over
// Q(zeta_16), bench/factor/factor_algebraic.py).
std::vector<NumberField::Element> conjugates_in_field(const NumberField& k, const ZPoly& mz) {
    const std::size_t d = static_cast<std::size_t>(mz.degree());
    std::vector<NumberField::Element> out;
    // The prime with the fewest roots of mz (at least one): the others are
    // images of roots in the field or lattices spent in vain.
    zelk_domain::number_theory::PrimesFrom primes(Integer(std::uint64_t{1} << kRootPrimeBits));
    std::optional<WordPoly> best;
    for (int draws = 0, chosen = 0; draws < kRootPrimeDraws && chosen < kRootPrimes; ++draws) {
        zelk_core::interrupt::poll();
        const std::uint64_t q = *primes.next()->to_u64();
        std::optional<WordPoly> w = zelk_poly::factor::detail::square_free_image(mz, q);
        if (!w) continue;
        WordPoly g = linear_part(*w);
        if (g.degree() < 1) continue;
        ++chosen;
        if (!best || g.degree() < best->degree()) best = std::move(g);
    }
    if (!best || best->degree() < 2) return out;
    const zelk_domain::modular::WordField& field = best->domain;
    const std::uint64_t p = field.modulus();
    const std::vector<std::uint64_t> roots = roots_of(*best);
    std::vector<std::uint64_t> open(roots.begin() + 1, roots.end());  // roots[0] is alpha's image
    // c(b): the automorphism alpha -> b applied to c.
    auto compose = [&](const NumberField::Element& c, const NumberField::Element& b) {
        NumberField::Element acc = k.zero();
        for (std::size_t j = c.coeffs.size(); j-- > 0;) acc = k.add(k.mul(acc, b), k.element({c.coeffs[j]}));
        return acc;
    };
    // c at a point of GF(p); none when a denominator vanishes there.
    auto value_at = [&](const NumberField::Element& c, std::uint64_t at) -> std::optional<std::uint64_t> {
        std::uint64_t acc = 0;
        for (std::size_t j = c.coeffs.size(); j-- > 0;) {
            const std::optional<std::uint64_t> v = field.from_rational(c.coeffs[j]);
            if (!v) return std::nullopt;
            acc = field.add(field.mul(acc, at), *v);
        }
        return acc;
    };
    auto is_open = [&](std::uint64_t at) { return std::find(open.begin(), open.end(), at) != open.end(); };
    // A root with its image modulo p (the image of c(b) is c at b's image,
    // so a composition is formed only when it gives a new root).
    struct Known {
        NumberField::Element x;
        std::uint64_t at;
    };
    std::vector<Known> gens, known;  // gens: the lattices' roots, which generate the rest
    // Takes the lattice's root b and every root composing it with the known ones gives.
    auto take = [&](NumberField::Element b) {
        const std::optional<std::uint64_t> ib = value_at(b, roots[0]);
        if (!ib) {
            if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(std::move(b));
            return;
        }
        if (!is_open(*ib)) return;
        std::vector<std::pair<Known, Known>> queue;  // (c, g): the root c(g)
        for (const Known& y : known) queue.emplace_back(y, Known{b, *ib});
        gens.push_back({b, *ib});
        auto add = [&](NumberField::Element x, std::uint64_t at) {
            std::erase(open, at);
            known.push_back({x, at});
            for (const Known& g : gens) queue.emplace_back(known.back(), g);
            out.push_back(std::move(x));
        };
        add(std::move(b), *ib);
        while (!queue.empty()) {
            zelk_core::interrupt::poll();
            const auto [c, g] = std::move(queue.back());
            queue.pop_back();
            const std::optional<std::uint64_t> at = value_at(c.x, g.at);
            if (at && is_open(*at)) add(compose(c.x, g.x), *at);
        }
    };
    // m(-x) = +-m(x): -alpha is a root, no lattice needed (x^6 - 2 over its
    // own field, bench/factor/factor_algebraic.py; where the prime has no
    // other root, nothing is lifted either).
    bool even = true;
    for (std::size_t i = d % 2 == 0 ? 1 : 0; i <= d; i += 2) even = even && mz.coeffs[i].is_zero();
    if (even) take(k.neg(k.generator()));
    if (open.empty()) return out;
    // The lattice entries stay within double range for lll::reduce.
    auto precision = [&](std::uint64_t per_row) { return std::min(kRootMaxBits, std::max(kRootMinBits, per_row * (d + 1))); };
    // Lifted once to the last precision; each earlier one reads them modulo its power of p.
    Integer top(p);
    while (top.bits() < precision(kRootBitsPerRow.back())) top *= Integer(p);
    std::vector<Integer> lifted(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) lifted[i] = lift_root(mz, roots[i], best->domain, top);
    std::uint64_t tried_bits = 0;
    for (const std::uint64_t per_row : kRootBitsPerRow) {
        if (open.empty() || precision(per_row) == tried_bits) break;
        tried_bits = precision(per_row);
        Integer q(p);
        while (q.bits() < tried_bits) q *= Integer(p);
        const Integer a = lifted[0].mod_floor(q);
        std::vector<Integer> apow(d, Integer(1));
        for (std::size_t j = 1; j < d; ++j) apow[j] = (apow[j - 1] * a).mod_floor(q);
        std::vector<std::uint64_t> still;
        const std::vector<std::uint64_t> trying = open;
        for (const std::uint64_t r0 : trying) {
            zelk_core::interrupt::poll();
            if (std::find(open.begin(), open.end(), r0) == open.end()) continue;  // a composition found it
            const Integer r = lifted[std::find(roots.begin(), roots.end(), r0) - roots.begin()].mod_floor(q);
            // (c_0 .. c_(d-1), c_d) with c_0 + c_1 a + ... = c_d r modulo q
            std::vector<lll::Row> basis(d + 1, lll::Row(d + 1));
            basis[0][0] = q;
            for (std::size_t j = 1; j < d; ++j) {
                basis[j][0] = (-apow[j]).mod_floor(q);
                basis[j][j] = Integer(1);
            }
            basis[d][0] = r;
            basis[d][d] = Integer(1);
            bool found = false;
            if (lll::reduce(basis)) {
                const lll::Row& v = basis[0];
                if (!v[d].is_zero()) {
                    std::vector<Rational> c(d);
                    for (std::size_t j = 0; j < d; ++j) c[j] = Rational(v[j], v[d]);
                    NumberField::Element b = k.element(std::move(c));
                    NumberField::Element at = k.zero();
                    for (std::size_t i = mz.coeffs.size(); i-- > 0;) {
                        at = k.add(k.mul(at, b), k.element({Rational(mz.coeffs[i])}));
                    }
                    if (k.is_zero(at)) {
                        take(std::move(b));
                        found = true;
                    }
                }
            }
            if (!found) still.push_back(r0);
        }
        // Roots a composition found after their own lattice missed are not open.
        std::erase_if(still, [&](std::uint64_t r0) { return std::find(open.begin(), open.end(), r0) == open.end(); });
        open = std::move(still);
    }
    return out;
}

// How many primes the search for few factors of m looks at.
constexpr int kFewFactorScan = 24;
constexpr std::uint64_t kFewFactorFrom = 100;

// The primes among the first kFewFactorScan where m is square-free, by
// increasing number of irreducible factors of m there (in prime order on
// ties); the scan stops at a prime where m stays irreducible. Modulo p the
// norm of a polynomial over Q(alpha) factors as its images over the residue
// fields GF(p)[t]/(m_i) do, so where m has few factors m_i the norm has few.
std::vector<std::uint64_t> few_factor_primes(const ZPoly& mz) {
    std::vector<std::pair<std::size_t, std::uint64_t>> found;
    zelk_domain::number_theory::PrimesFrom primes{Integer(kFewFactorFrom)};
    for (int i = 0; i < kFewFactorScan; ++i) {
        zelk_core::interrupt::poll();
        const std::uint64_t q = *primes.next()->to_u64();
        std::optional<WordPoly> w = zelk_poly::factor::detail::square_free_image(mz, q);
        if (!w) continue;
        const std::size_t count = factor_count(zelk_poly::transform::monic(*w));
        found.emplace_back(count, q);
        if (count == 1) break;
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint64_t> out;
    out.reserve(found.size());
    for (const auto& [count, q] : found) out.push_back(q);
    return out;
}

}  // namespace

std::optional<std::vector<AnfPoly>> factor_defining(const MinPoly& m, const ZPoly& mz, const AnfPoly& f) {
    const NumberField& k = f.domain;
    // At shift 1 the roots alpha_i + alpha_j of the norm pair up.
    std::optional<NormWithShift> nws = norm_with_shift_from(m, f, 2);
    if (!nws) return std::nullopt;
    ZPoly N = primitive_integer_form(nws->norm.coeffs);
    if (!N.coeffs.back().is_one()) return std::nullopt;
    std::vector<NumberField::Element> roots{k.generator()};
    for (NumberField::Element& b : conjugates_in_field(k, mz)) roots.push_back(std::move(b));
    const NumberField::Element shift = k.element({Rational(0), Rational(-static_cast<std::int64_t>(nws->shift))});
    // norm factor -> its factor over Q(alpha) when known (a linear one)
    std::vector<std::pair<ZPoly, std::optional<AnfPoly>>> parts;
    ZPoly rest = N;
    AnfPoly cofactor = f;
    for (const NumberField::Element& b : roots) {
        AnfPoly linear = AnfPoly::from_coeffs({k.neg(b), k.one()}, k);
        ZPoly h = primitive_integer_form(detail::norm(m, compose_linear(linear, shift)).coeffs);
        auto qr = rest.div_rem(h);
        auto qf = cofactor.div_rem(linear);
        if (!qr || !qr->second.is_zero() || !qf || !qf->second.is_zero() || !h.coeffs.back().is_one()) {
            return std::nullopt;
        }
        rest = std::move(qr->first);
        cofactor = std::move(qf->first);
        parts.emplace_back(std::move(h), std::move(linear));
    }
    if (rest.degree() >= 1) {
        // in any order: the whole norm's order is set below
        const std::vector<QPoly> hs =
            factor_norm(as_qpoly(std::vector<Rational>(rest.coeffs.begin(), rest.coeffs.end())), false,
                        [&] { return few_factor_primes(mz); });
        for (const QPoly& h : hs) {
            ZPoly z = primitive_integer_form(h.coeffs);
            if (!z.coeffs.back().is_one()) return std::nullopt;
            parts.emplace_back(std::move(z), std::nullopt);
        }
    }
    std::vector<ZPoly> found;
    found.reserve(parts.size());
    for (const auto& part : parts) found.push_back(part.first);
    found = zelk_poly::factor::hensel::detail::in_factor_order(N, std::move(found));
    // In that order: the known linear factors as they are, the others by a
    // gcd with the shifted cofactor, the last of them what is left of it.
    std::size_t unknown = 0;
    for (const auto& part : parts) unknown += part.second ? 0 : 1;
    const NumberField::Element back = k.element({Rational(0), Rational(static_cast<std::int64_t>(nws->shift))});
    AnfPoly g = compose_linear(cofactor, shift);
    std::vector<AnfPoly> out;
    for (const ZPoly& h : found) {
        auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& part) { return part.first == h; });
        ZELK_ASSERT(it != parts.end(), "ordered norm factors are the given ones");
        if (it->second) {
            out.push_back(*it->second);
            continue;
        }
        if (--unknown == 0) {
            out.push_back(monic_over(compose_linear(g, back)));
            continue;
        }
        std::vector<NumberField::Element> hc;
        hc.reserve(h.coeffs.size());
        for (const Integer& c : h.coeffs) hc.push_back(k.element({Rational(c)}));
        AnfPoly dd = detail::gcd_anf_unchecked(m, AnfPoly::from_coeffs(std::move(hc), k), g, nullptr, kLargeGcdPrimes);
        if (dd.coeffs.size() < 2) return std::nullopt;
        auto qr = g.div_rem(dd);
        if (!qr) return std::nullopt;
        g = std::move(qr->first);
        out.push_back(monic_over(compose_linear(dd, back)));
    }
    return out;
}

}  // namespace zelk_poly::factor::algebraic::internal
