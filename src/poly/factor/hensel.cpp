#include "poly/factor/hensel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/core/exact_division.hpp"
#include "poly/factor/cyclotomic.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel/kernels.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::factor::hensel {

namespace {

using zelk_domain::number_theory::symmetric_mod;

bool is_constant_one(const ZPoly& p) { return p.len() == 1 && p.coeffs[0].is_one(); }

using namespace kernels;

// Coefficients of a factor of f of degree d are at most C(d, j) M(h) for its
// Mahler measure M(h) <= |lc h / lc f| |f|_2 (monic f: |f|_2), so all below
// 2^n (isqrt(sum f_i^2) + 1).
Integer coefficient_bound(const ZPoly& f) {
    Integer s;
    for (const Integer& c : f.coeffs) s.add_mul(c, c);
    return (s.sqrt() + Integer(1)).mul_2exp(static_cast<std::uint64_t>(f.degree()));
}

using zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;

// The degrees a factor of f (degree n) can have by the degrees of its
// modular factors: every subset sum of them.
std::vector<bool> subset_sums(const std::vector<std::size_t>& degrees, std::size_t n) {
    std::vector<bool> can(n + 1, false);
    can[0] = true;
    for (const std::size_t d : degrees) {
        for (std::size_t s = n + 1; s-- > d;) {
            if (can[s - d]) can[s] = true;
        }
    }
    return can;
}

// The degrees of the factors in distinct-degree pieces, one per factor.
std::vector<std::size_t> piece_degrees(const Pieces& pieces) {
    std::vector<std::size_t> out;
    for (const auto& [q, d] : pieces) out.insert(out.end(), static_cast<std::size_t>(q.degree()) / d, d);
    return out;
}

// The monic modular factors of f modulo p as cantor_zassenhaus lists them
// (each passed through `map` when one is given), split from their
// distinct-degree pieces only when asked for: how many there are shows in
// the pieces, and a prime that only competes for the fewest factors never
// pays for the equal-degree splitting.
class ModularFactors {
public:
    ModularFactors(std::uint64_t p, const WPoly& monic_image, std::function<void(Words&)> map = {})
        : p_(p), pieces_(zelk_poly::factor::finite_field::detail::cantor_zassenhaus_pieces(monic_image)),
          map_(std::move(map)) {
        for (const auto& [q, d] : pieces_) count_ += static_cast<std::size_t>(q.degree()) / d;
    }
    std::uint64_t prime() const { return p_; }
    std::size_t count() const { return count_; }
    const Pieces& pieces() const { return pieces_; }
    // True factors of f in the order of the subset search over these factors:
    // from the pieces alone while they are not split (see in_piece_order).
    std::vector<ZPoly> in_search_order(std::vector<ZPoly> found,
                                       const std::vector<std::uint64_t>& modular_degrees = {}) {
        if (found.size() < 2) return found;
        if (split_ || map_) return kernels::in_search_order(std::move(found), factors(), p_);
        return in_piece_order(std::move(found), p_, pieces_, modular_degrees);
    }
    const std::vector<Words>& factors() {
        if (!split_) {
            for (const auto& [q, d] : pieces_) {
                for (WPoly& u : zelk_poly::factor::finite_field::equal_degree_factorization(q, d)) {
                    factors_.push_back(std::move(u.coeffs));
                    if (map_) map_(factors_.back());
                }
            }
            split_ = true;
        }
        return factors_;
    }

private:
    std::uint64_t p_;
    Pieces pieces_;
    std::function<void(Words&)> map_;
    std::size_t count_ = 0;
    bool split_ = false;
    std::vector<Words> factors_;
};

// The next prime of the stream; the primes a search meets stay far below 2^62.
std::uint64_t word_prime(zelk_domain::number_theory::PrimesFrom& primes) {
    const std::optional<std::uint64_t> p = primes.next()->to_u64();
    ZELK_ASSERT(p.has_value() && *p < kWordLiftLimit, "search prime fits a word");
    return *p;
}

// Pools at least this large get the degree filter of further primes.
constexpr std::size_t kDegreeFilterPool = 8;
constexpr int kDegreeFilterPrimes = 3;

}  // namespace

// ---------------------------------------------------------------------------
// Conversions and small tools

GFPoly to_finite_field(const ZPoly& f, const Integer& p) {
    FiniteField field(p);
    std::vector<FiniteField::Element> c;
    c.reserve(f.coeffs.size());
    for (const Integer& x : f.coeffs) c.push_back(field.element(x));
    return GFPoly::from_coeffs(std::move(c), std::move(field));
}

ZPoly from_finite_field_symmetric(const GFPoly& g) {
    const Integer& p = g.domain.modulus();
    std::vector<Integer> c;
    c.reserve(g.coeffs.size());
    for (const auto& x : g.coeffs) c.push_back(symmetric_mod(x.value, p));
    return ZPoly::from_coeffs(std::move(c), IntegerDomain{});
}

ZPoly reduce_symmetric(const ZPoly& c, const Integer& m) {
    ZPoly r = c;
    for (Integer& x : r.coeffs) x = symmetric_mod(x, m);
    r.trim_trailing_zeros();
    return r;
}

GFPoly monic_fp(const GFPoly& g) { return zelk_poly::transform::monic(g); }

void combos(std::size_t start, std::size_t n, std::size_t k, std::vector<std::size_t>& current,
            std::vector<std::vector<std::size_t>>& out) {
    if (current.size() == k) {
        out.push_back(current);
        return;
    }
    for (std::size_t i = start; i < n; ++i) {
        current.push_back(i);
        combos(i + 1, n, k, current, out);
        current.pop_back();
    }
}

// ---------------------------------------------------------------------------
// Linear lifting of one split

std::optional<std::pair<ZPoly, ZPoly>> hensel_lift_pair(const ZPoly& f, const GFPoly& a, const GFPoly& b,
                                                        const Integer& p, const Integer& M) {
    // extended_gcd_poly scales the cofactors by the inverse of the gcd's
    // leading coefficient, so sigma a + tau b = 1 for coprime a, b.
    auto [g, sigma, tau] = a.extended_gcd_poly(b);
    ZELK_ASSERT(g.is_zero() || a.domain.is_one(g.coeffs.back()), "gcd constant is nonzero");
    (void)sigma;
    ZPoly A = from_finite_field_symmetric(a);
    ZPoly B = from_finite_field_symmetric(b);
    Integer q = p;
    for (;;) {
        zelk_core::interrupt::poll();
        ZPoly e = f - A * B;
        if (e.is_zero()) return std::make_pair(std::move(A), std::move(B));
        std::vector<Integer> c;
        c.reserve(e.coeffs.size());
        for (const Integer& x : e.coeffs) {
            auto [quo, rem] = x.div_rem(q);
            if (!rem.is_zero()) return std::nullopt;
            c.push_back(std::move(quo));
        }
        ZPoly cz = ZPoly::from_coeffs(std::move(c), IntegerDomain{});
        if (cz.is_zero()) return std::make_pair(std::move(A), std::move(B));
        GFPoly cp = to_finite_field(cz, p);
        auto da = (tau * cp).div_rem(a);
        if (!da) return std::nullopt;
        GFPoly dA = std::move(da->second);
        auto db = (cp - dA * b).div_rem(a);
        if (!db) return std::nullopt;
        GFPoly dB = std::move(db->first);
        const ZPoly qp = ZPoly::from_coeffs({q}, IntegerDomain{});
        A = A + qp * from_finite_field_symmetric(dA);
        B = B + qp * from_finite_field_symmetric(dB);
        q *= p;
        if (q > M) return std::make_pair(std::move(A), std::move(B));
    }
}

// ---------------------------------------------------------------------------
// Recombination

namespace detail {

Subsets::Subsets(std::size_t n, std::size_t k) : n_(n), idx_(k) {
    ZELK_ASSERT(k >= 1 && k <= n, "subset size within the pool");
    for (std::size_t i = 0; i < k; ++i) idx_[i] = i;
}

bool Subsets::next() {
    const std::size_t k = idx_.size();
    std::size_t i = k;
    while (i > 0 && idx_[i - 1] == n_ - k + (i - 1)) --i;
    if (i == 0) return false;
    ++idx_[i - 1];
    for (std::size_t j = i; j < k; ++j) idx_[j] = idx_[j - 1] + 1;
    changed_ = i - 1;
    return true;
}

// e >= 0 with every complex root of f (degree >= 1) at most 2^e in modulus:
// Fujiwara's 2 max |f_(n-i) / f_n|^(1/i), each ratio rounded up to a power of two.
std::uint64_t root_bound_log2(const ZPoly& f) {
    const std::size_t n = f.coeffs.size() - 1;
    const std::int64_t lc_bits = static_cast<std::int64_t>(f.coeffs.back().bits()) - 1;  // |lc| >= 2^lc_bits
    std::int64_t e = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        const Integer& a = f.coeffs[n - i];
        if (a.is_zero()) continue;
        const std::int64_t num = static_cast<std::int64_t>(a.bits()) - lc_bits;  // |a / lc| < 2^num
        const std::int64_t ii = static_cast<std::int64_t>(i);
        const std::int64_t ei = num > 0 ? (num + ii - 1) / ii : 0;
        e = std::max(e, ei);
    }
    return static_cast<std::uint64_t>(e) + 1;
}

// A set S whose product is a true factor h of R gives the candidate
// lc(R) * prod S = (lc R / lc h) h exactly (m exceeds twice its coefficients),
// so two of its coefficients are known before the product is formed: the
// constant term, (lc R / lc h) h_0, divides lc(R) R_0; the next-to-leading
// one, -lc(R) times the sum of the roots of h, is at most |lc R| deg(h) 2^e
// for the root bound 2^e. Sets failing either are never factors.
std::vector<ZPoly> recombine(const ZPoly& f, std::vector<ZPoly> pool, const Integer& m,
                             const RecombineOptions& options, const std::vector<bool>& possible_degrees) {
    ZELK_ASSERT(f.degree() >= 1, "recombination of a non-constant polynomial");
    const std::uint64_t root_bits = root_bound_log2(f);
    std::int64_t m_exp = 0;
    const double m_mant = m.to_double_2exp(m_exp);
    // x / m for 0 <= x < m as a double (relative error near 2^-52).
    auto fraction = [&](const Integer& x) {
        std::int64_t e = 0;
        const double mant = x.to_double_2exp(e);
        return std::ldexp(mant / m_mant, static_cast<int>(e - m_exp));
    };
    std::vector<ZPoly> result;
    ZPoly R = f;
    std::size_t k = 1;
    std::vector<double> frac;        // frac[i]: lc(R) * (next-to-leading coefficient of pool[i]) mod m, over m
    std::vector<double> trace;       // trace[i]: sum of frac over the chosen sets 0..i
    std::vector<std::size_t> degs;   // degs[i]: sum of the chosen degrees 0..i
    for (;;) {
        const std::size_t n = pool.size();
        if (options.half_pool_cut ? 2 * k > n : k > n) break;
        const bool half = options.half_pool_cut && 2 * k == n;
        const Integer& lc = R.coeffs.back();
        const Integer lc_r0 = lc * R.coeffs[0];
        frac.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ZPoly& u = pool[i];
            frac[i] = fraction((lc * u.coeffs[u.len() - 2]).mod_floor(m));
        }
        // The trace bound is |lc R| d 2^e; over m, with room for rounding.
        const Integer unit_bound = lc.abs().mul_2exp(root_bits);
        const double unit_fraction = unit_bound < m ? fraction(unit_bound) : 1.0;
        bool accepted = false;
        Subsets sets(n, k);
        trace.assign(k, 0.0);
        degs.assign(k, 0);
        std::size_t from = 0;
        do {
            zelk_core::interrupt::poll();  // the search is exponential in the pool size
            const std::vector<std::size_t>& s = sets.current();
            // At exactly half a set without the first polynomial is the
            // complement of one tried before it.
            if (half && s[0] != 0) break;
            for (std::size_t i = from; i < k; ++i) {
                const ZPoly& u = pool[s[i]];
                trace[i] = (i ? trace[i - 1] : 0.0) + frac[s[i]];
                degs[i] = (i ? degs[i - 1] : 0) + (u.len() - 1);
            }
            const std::size_t d = degs[k - 1];
            bool plausible = true;
            if (!possible_degrees.empty()) plausible = d < possible_degrees.size() && possible_degrees[d];
            if (plausible && options.coefficient_tests) {
                // The trace in floating point first: far from an integer means
                // far from every small residue.
                const double t = trace[k - 1] - std::floor(trace[k - 1]);
                const double slack = unit_fraction * static_cast<double>(d) + 1e-9;
                plausible = std::min(t, 1.0 - t) <= slack;
                if (plausible) {
                    Integer tr;
                    for (std::size_t i : s) tr += pool[i].coeffs[pool[i].len() - 2];
                    const Integer t_exact = symmetric_mod(lc * tr, m);
                    plausible = t_exact.abs() <= unit_bound * Integer(static_cast<std::uint64_t>(d));
                }
                if (plausible && !lc_r0.is_zero()) {
                    Integer c = lc;
                    for (std::size_t i : s) c = (c * pool[i].coeffs[0]).mod_floor(m);
                    const Integer c0 = symmetric_mod(c, m);
                    plausible = !c0.is_zero() && lc_r0.divisible_by(c0);
                }
            }
            if (plausible) {
                ZPoly P = pool[s[0]];
                for (std::size_t i = 1; i < k; ++i) P = reduce_floor(P * pool[s[i]], m);
                if (!lc.is_one()) P = P.mul_scalar(lc);
                P = zelk_poly::gcd::without_content(reduce_symmetric(P, m));
                if (!P.is_zero() && !is_constant_one(P)) {
                    if (std::optional<ZPoly> quotient = zelk_poly::exact_division::divide_exact(R, P)) {
                        result.push_back(std::move(P));
                        std::vector<ZPoly> rest;
                        rest.reserve(n - k);
                        for (std::size_t i = 0, j = 0; i < n; ++i) {
                            if (j < k && s[j] == i) ++j;
                            else rest.push_back(std::move(pool[i]));
                        }
                        pool = std::move(rest);
                        R = std::move(*quotient);
                        accepted = true;
                        break;
                    }
                }
            }
            if (!sets.next()) break;
            from = sets.first_changed();
        } while (true);
        k = accepted ? 1 : k + 1;
    }
    if (!R.is_zero() && !is_constant_one(R)) {
        ZPoly rest = zelk_poly::gcd::without_content(std::move(R));
        if (!is_constant_one(rest)) result.push_back(std::move(rest));
    }
    return result;
}

bool narrow_factor_degrees(const ZPoly& f, std::uint64_t from, int count, std::vector<bool>& possible) {
    const std::size_t n = static_cast<std::size_t>(f.degree());
    ZELK_ASSERT(possible.size() == n + 1, "narrow_factor_degrees: one entry per degree 0 .. n");
    auto proper = [&] { return std::any_of(possible.begin() + 1, possible.end() - 1, [](bool x) { return x; }); };
    zelk_domain::number_theory::PrimesFrom more{Integer(from)};
    // A prime is passed over only when it divides lc f or the discriminant:
    // so many in a row means f is not square-free.
    for (int used = 0, passed = 0; used < count && passed < 4 * count + 8 && proper();) {
        zelk_core::interrupt::poll();
        const Integer q = *more.next();
        std::optional<WPoly> fq = factor::detail::square_free_image(f, *q.to_u64());
        if (!fq) {
            ++passed;
            continue;
        }
        ++used;
        const std::vector<bool> sums = subset_sums(
            piece_degrees(zelk_poly::factor::finite_field::detail::cantor_zassenhaus_pieces(
                zelk_poly::transform::monic(*fq))),
            n);
        for (std::size_t d = 0; d <= n; ++d) possible[d] = possible[d] && sums[d];
    }
    return !proper();
}

namespace {

// The true factor degrees allowed by the factor degrees of f modulo a few
// primes above p (f square-free there, lc f a unit); empty for small pools.
std::vector<bool> degree_filter(const ZPoly& f, const std::vector<Words>& factors, std::uint64_t p) {
    if (factors.size() < kDegreeFilterPool) return {};
    const std::size_t n = static_cast<std::size_t>(f.degree());
    std::vector<std::size_t> degrees;
    for (const Words& u : factors) degrees.push_back(u.size() - 1);
    std::vector<bool> possible = subset_sums(degrees, n);
    narrow_factor_degrees(f, p, kDegreeFilterPrimes, possible);
    return possible;
}

// A pool of lattice_from to twice that many factors of a polynomial with
// |lc| > 1 goes to the lattice when its first lift needs at most this share
// of the target's bits.
constexpr double kLatticeShareOfTarget = 0.75;

// Primes the lattice route tries for large pools, the first included.
constexpr int kLatticePrimes = 5;
// Up to this degree the lattice route tries kSmallPoolPrimes for every
// pool: counting the factors takes only distinct-degree factorisations,
// cheap here, and a prime with half the factors halves the lattice
// (Phi_1260: 48 factors modulo 11, 24 modulo 13). Beyond it they cost more
// than they save unless the pool is large.
constexpr std::ptrdiff_t kPrimeChoiceDegree = 300;
constexpr int kSmallPoolPrimes = 3;

// From this degree on every pool looks for cyclotomic factors first, not
// only lattice-sized ones: a few such factors at a high degree leave a small
// pool whose lift to the coefficient bound costs the most (Phi_a Phi_b of
// degree 1152 with 3 factors modulo the first prime; the cyclotomic sweep
// of bench/factor/factor_integer.py), while a polynomial without them pays
// one gcd modulo a word prime.
constexpr std::size_t kCyclotomicSplitDegree = 64;

// The next prime of the stream that keeps f square-free (finitely many do
// not), with f's image there.
std::pair<std::uint64_t, WPoly> next_image(const ZPoly& f, zelk_domain::number_theory::PrimesFrom& primes) {
    for (;;) {
        zelk_core::interrupt::poll();
        const std::uint64_t p = word_prime(primes);
        if (std::optional<WPoly> fp = factor::detail::square_free_image(f, p)) return {p, std::move(*fp)};
    }
}

// The modular factors of f at the next prime of the stream that keeps f
// square-free.
ModularFactors next_factors(const ZPoly& f, zelk_domain::number_theory::PrimesFrom& primes) {
    auto [p, fp] = next_image(f, primes);
    return ModularFactors(p, zelk_poly::transform::monic(fp));
}

// The modular factors of f at whichever of the next `more` images that
// next() gives (nothing once it has no more) has the fewest, when fewer than
// `fewer_than`; `irreducible` is set (and nothing returned) when one of them
// shows a single factor. The search stops early at fewer than `enough`.
template <class Next>
std::optional<ModularFactors> fewest_of(Next&& next, std::size_t more, std::size_t fewer_than, bool& irreducible,
                                        std::size_t enough) {
    std::optional<ModularFactors> best;
    for (std::size_t tried = 0; tried < more && !(best && best->count() < enough); ++tried) {
        std::optional<ModularFactors> at_q = next();
        if (!at_q) break;
        if (at_q->count() <= 1) {
            irreducible = true;
            return std::nullopt;
        }
        if (at_q->count() < (best ? best->count() : fewer_than)) best.emplace(std::move(*at_q));
    }
    return best;
}

// fewest_of over the primes of the stream that keep f square-free.
std::optional<ModularFactors> fewest_factors(const ZPoly& f, zelk_domain::number_theory::PrimesFrom& primes,
                                             std::size_t more, std::size_t fewer_than, bool& irreducible,
                                             std::size_t enough = 0) {
    return fewest_of([&] { return std::optional<ModularFactors>(next_factors(f, primes)); }, more, fewer_than,
                     irreducible, enough);
}

// fewest_of over the given primes, passing over those where f's image is
// not square-free.
std::optional<ModularFactors> fewest_factors_at(const ZPoly& f, const std::vector<std::uint64_t>& candidates,
                                                std::size_t more, std::size_t fewer_than, bool& irreducible,
                                                std::size_t enough) {
    std::size_t at = 0;
    auto next = [&]() -> std::optional<ModularFactors> {
        for (; at < candidates.size(); ++at) {
            zelk_core::interrupt::poll();
            const std::uint64_t q = candidates[at];
            if (std::optional<WPoly> fq = factor::detail::square_free_image(f, q)) {
                ++at;
                return ModularFactors(q, zelk_poly::transform::monic(*fq));
            }
        }
        return std::nullopt;
    };
    return fewest_of(next, more, fewer_than, irreducible, enough);
}

// Lift, filter and recombine for the modular factors at_p of f modulo p
// (lc f a unit mod p), m the first power of p above `target`. Large pools
// go to the lattice route, on whichever of a few primes from `primes` on
// gives the fewest factors; the factors come out in p's search order.
std::vector<ZPoly> lift_and_recombine(const ZPoly& f, ModularFactors& at_p, const Integer& target,
                                      const RecombineOptions& options, zelk_domain::number_theory::PrimesFrom primes,
                                      std::optional<std::size_t> cyclotomic_bound = {}) {
    const std::uint64_t p = at_p.prime();
    // With |lc f| > 1 every power sum loses log |lc f| bits, so the lattice
    // gets fewer columns from a lift while the subset search's trace and
    // constant-term tests stay sharp: it takes twice the pool, unless the
    // lattice's first lift stays well below the search's (random products
    // of degree 400 with 17-26 modular factors; bench/factor/factor_integer.py,
    // rows "3 random products, ...").
    const std::size_t lattice_from =
        f.coeffs.back().is_one() || options.lattice_from > SIZE_MAX / 2 ||
                (at_p.count() >= options.lattice_from &&
                 LatticeBits(f, at_p.count()).start <= kLatticeShareOfTarget * static_cast<double>(target.bits()))
            ? options.lattice_from
            : 2 * options.lattice_from;
    if (options.cyclotomic_split &&
        (at_p.count() >= lattice_from || static_cast<std::size_t>(f.degree()) >= kCyclotomicSplitDegree)) {
        if (!cyclotomic_bound) cyclotomic_bound = cyclotomic::cyclotomic_degree_bound(f);
        if (std::optional<cyclotomic::CyclotomicPart> part =
                cyclotomic::cyclotomic_part(f, p, at_p.pieces(), *cyclotomic_bound)) {
            std::vector<ZPoly> found = std::move(part->factors);
            for (ZPoly& g : factor_square_free_with(part->rest, options)) found.push_back(std::move(g));
            return !options.ordered ? found : at_p.in_search_order(std::move(found), part->modular_degrees);
        }
    }
    if (at_p.count() >= lattice_from) {
        const int primes_to_try = at_p.count() >= options.prime_choice_from ? kLatticePrimes
                                  : f.degree() <= kPrimeChoiceDegree        ? kSmallPoolPrimes
                                                                            : 1;
        bool irreducible = false;
        std::optional<ModularFactors> other =
            fewest_factors(f, primes, static_cast<std::size_t>(primes_to_try - 1), at_p.count(), irreducible);
        if (irreducible) return {f};
        ModularFactors* best = other ? &*other : &at_p;
        const std::uint64_t q = best->prime();
        const std::vector<Words>& Lbest = best->factors();
        auto lift = [&](const Integer& m) { return lift_word_factors(f, Lbest, q, m); };
        if (std::optional<std::vector<ZPoly>> found = recombine_lattice(f, Lbest.size(), Integer(q), target, lift)) {
            return q == p || found->size() < 2 || !options.ordered ? *found
                                                                    : at_p.in_search_order(std::move(*found));
        }
    }
    const std::vector<Words>& L = at_p.factors();
    Integer m(p);
    while (m <= target) m *= Integer(p);
    std::vector<ZPoly> lifted = lift_word_factors(f, L, p, m);
    const std::vector<bool> possible = options.degree_filter ? degree_filter(f, L, p) : std::vector<bool>{};
    return recombine(f, std::move(lifted), m, options, possible);
}

}  // namespace

std::optional<std::vector<ZPoly>> cyclotomic_factors(const ZPoly& f, const RecombineOptions& options) {
    const std::size_t n = f.coeffs.size() - 1;
    if (!options.cyclotomic_split || f.coeffs.size() < 2 || n < kCyclotomicSplitDegree ||
        !cyclotomic::may_be_cyclotomic_product(f)) {
        return std::nullopt;
    }
    std::optional<cyclotomic::CyclotomicProduct> part = cyclotomic::cyclotomic_product(f, n);
    if (!part) return std::nullopt;
    if (!options.ordered) return std::move(part->factors);
    return in_degree_order(std::move(part->factors), part->prime, part->modular_degrees);
}

std::vector<ZPoly> zassenhaus(const ZPoly& f, const RecombineOptions& options) {
    if (f.len() < 2) return {};
    if (f.len() == 2) return {f};
    // -f has the same factors, and a monic lift needs a monic target.
    if (f.coeffs.back() == Integer(-1)) return zassenhaus(f.neg(), options);
    if (!f.coeffs.back().is_one()) return {f};
    const Integer target = coefficient_bound(f).mul_2exp(1);
    // The primes dividing the discriminant are finitely many, so the search ends.
    zelk_domain::number_theory::PrimesFrom primes(Integer(2));
    // A product of cyclotomic polynomials (x^n +- 1 among them) splits into
    // many modular factors at every prime; its factors are known without them.
    std::optional<std::size_t> cyclotomic_bound;
    if (options.cyclotomic_split && static_cast<std::size_t>(f.degree()) >= kCyclotomicSplitDegree) {
        // The product test first: when it holds, f needs no degree bound.
        if (std::optional<std::vector<ZPoly>> found = cyclotomic_factors(f, options)) return std::move(*found);
        cyclotomic_bound = cyclotomic::cyclotomic_degree_bound(f);
    }
    for (;;) {
        auto [p, fp] = next_image(f, primes);
        ModularFactors at_p(p, zelk_poly::transform::monic(fp));
        if (at_p.count() <= 1) return {f};
        // Work at whichever of the first primes gives the fewest factors; the
        // result keeps the first prime's search order.
        bool irreducible = false;
        std::optional<ModularFactors> other;
        if (at_p.count() >= options.lattice_from && options.compared_primes > 1) {
            if (!options.compared_from) {
                other = fewest_factors(f, primes, options.compared_primes - 1, at_p.count(), irreducible,
                                       options.lattice_from);
            } else {
                other = fewest_factors_at(f, options.compared_from(), options.compared_primes - 1, at_p.count(),
                                          irreducible, options.lattice_from);
            }
        }
        if (irreducible) return {f};
        std::vector<ZPoly> result =
            lift_and_recombine(f, other ? *other : at_p, target, options, primes, cyclotomic_bound);
        if (other && result.size() >= 2 && options.ordered) {
            result = at_p.in_search_order(std::move(result));
        }
        if (!result.empty()) return result;
    }
}

// The scaled polynomial g(y) = c^(n-1) f(y/c) has coefficients of about n
// times the size of f's, and lifting to beyond its bound dominates. This runs
// the search of zassenhaus(g) on f itself: the same primes (for n >= 3 a prime
// dividing c leaves g = y^(n-1) (y + f_(n-1)) there, not square-free), the
// modular factors of g mapped by y = c x in g's order, so that a set of them
// is a true factor of f exactly when it is one of g, found in the same order.
std::vector<ZPoly> zassenhaus_scaled(const ZPoly& f, const RecombineOptions& options) {
    const std::size_t n = f.coeffs.size() - 1;
    const Integer& c = f.coeffs.back();
    ZELK_ASSERT(n >= 3 && !c.abs().is_one(), "scaled search needs degree 3 and |lc| > 1");
    // A factor h of R | f gives the candidate (lc R / lc h) h, whose Mahler
    // measure is at most M(R) <= M(f) <= |f|_2: the bound of the monic case
    // holds without a factor |c|.
    const Integer target = coefficient_bound(f).mul_2exp(1);
    zelk_domain::number_theory::PrimesFrom primes(Integer(2));
    for (;;) {
        zelk_core::interrupt::poll();
        const std::uint64_t p = word_prime(primes);
        const WordField field(p);
        const std::uint64_t cp = field.from_integer(c);
        if (cp == 0) continue;
        // g mod p: f_j c^(n-1-j), and 1 at y^n.
        WPoly gp(field);
        gp.coeffs.resize(n + 1);
        std::uint64_t power = field.one();
        for (std::size_t j = n; j-- > 0;) {
            gp.coeffs[j] = field.mul(field.from_integer(f.coeffs[j]), power);
            power = field.mul(power, cp);
        }
        gp.coeffs[n] = field.one();
        const WPoly dg = gp.derivative();
        if (dg.is_zero() || gp.gcd(dg).len() >= 2) continue;
        ModularFactors at_p(p, gp, [field, cp](Words& v) {
            std::uint64_t ck = field.one();
            for (std::uint64_t& x : v) {
                x = field.mul(x, ck);
                ck = field.mul(ck, cp);
            }
            make_monic(v, field.engine());
        });
        if (at_p.count() <= 1) return {f};
        std::vector<ZPoly> result = lift_and_recombine(f, at_p, target, options, primes);
        if (result.empty()) continue;
        if (result.size() < 2) return {f};
        for (ZPoly& r : result) {
            if (r.coeffs.back().is_negative()) r = r.neg();
        }
        return result;
    }
}

// g(y) = c^(n-1) f(y/c) factored by zassenhaus and mapped back.
std::vector<ZPoly> factor_square_free_by_scaling(const ZPoly& f, const RecombineOptions& options) {
    const Integer c = f.coeffs.back();
    const std::size_t n = f.coeffs.size() - 1;
    std::vector<Integer> g(n + 1);
    Integer power(1);
    for (std::size_t j = n; j-- > 0;) {
        g[j] = f.coeffs[j] * power;
        power *= c;
    }
    g[n] = Integer(1);
    std::vector<ZPoly> H = zassenhaus(ZPoly::from_coeffs(std::move(g), IntegerDomain{}), options);
    if (H.size() < 2) return {f};
    std::vector<ZPoly> R;
    R.reserve(H.size());
    for (const ZPoly& h : H) {
        ZPoly r = h;
        Integer ck(1);
        for (Integer& x : r.coeffs) {
            x *= ck;
            ck *= c;
        }
        r = zelk_poly::gcd::without_content(std::move(r));
        if (r.coeffs.back().is_negative()) r = r.neg();
        R.push_back(std::move(r));
    }
    ZPoly P = ZPoly::one(IntegerDomain{});
    for (const ZPoly& r : R) P = P * r;
    auto qr = f.div_rem(P);
    if (qr && qr->second.is_zero() && qr->first.len() == 1) return R;
    return {f};
}

std::vector<ZPoly> factor_square_free_with(const ZPoly& f, const RecombineOptions& options) {
    if (f.len() < 2) return {};
    if (f.len() == 2) return {f};
    if (f.coeffs.back().abs().is_one()) return zassenhaus(f, options);
    if (f.len() == 3) return factor_square_free_by_scaling(f, options);
    return zassenhaus_scaled(f, options);
}

}  // namespace detail

std::vector<ZPoly> factor_square_free_monic(const ZPoly& f) { return detail::zassenhaus(f, {}); }

std::vector<ZPoly> factor_square_free(const ZPoly& f) { return detail::factor_square_free_with(f, {}); }

std::vector<std::pair<ZPoly, std::size_t>> factor_primitive(const ZPoly& f) {
    std::vector<std::pair<ZPoly, std::size_t>> result;
    if (f.len() < 2) return result;
    ZPoly u = zelk_poly::gcd::without_content(f);
    // A product of distinct cyclotomic polynomials proves itself square-free
    // by its exact product, before the square-free test's gcd.
    if (u.coeffs.back().abs().is_one()) {
        if (auto found = detail::cyclotomic_factors(u.coeffs.back().is_one() ? u : u.neg(), {})) {
            for (ZPoly& g : *found) result.emplace_back(std::move(g), 1);
            return result;
        }
    }
    std::vector<std::pair<ZPoly, std::size_t>> parts;
    // A square-free image modulo a word prime that keeps the degree proves u
    // square-free, and the loop would give [(+-u, 1)]: its gcds are then
    // constants, which is what most calls pay for.
    if (u.len() >= 3 && factor::detail::square_free_image(u, factor::detail::kSquareFreeImagePrime)) {
        parts.emplace_back(std::move(u), 1);
    } else {
        parts = zelk_poly::factor::detail::square_free_loop(std::move(u), [](ZPoly p) { return p; });
    }
    for (auto& [y, mult] : parts) {
        ZPoly part = zelk_poly::gcd::without_content(std::move(y));
        if (part.coeffs.back().is_negative()) part = part.neg();
        for (ZPoly& g : factor_square_free(part)) result.emplace_back(std::move(g), mult);
    }
    return result;
}

}  // namespace zelk_poly::factor::hensel
