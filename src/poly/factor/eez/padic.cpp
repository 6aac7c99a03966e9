#include "poly/factor/eez/padic.hpp"

#include <algorithm>

#include "core/interrupt.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/lift.hpp"
#include "poly/factor/eez/recombine.hpp"
#include "poly/factor/eez/sparse_diophantine.hpp"

namespace zelk_poly::factor::eez {

namespace {

using zelk_poly::dense::GFPoly;

// Whether the image keeps degree d0 and stays square-free modulo p.
bool image_usable(const ZPoly& g, const FiniteField& field, std::uint64_t d0) {
    GFPoly::Coeffs c;
    c.reserve(g.coeffs.size());
    for (const Integer& x : g.coeffs) c.push_back(field.element(x));
    const GFPoly gp = GFPoly::from_coeffs(std::move(c), field);
    if (gp.is_zero() || static_cast<std::uint64_t>(gp.degree()) != d0) return false;
    if (gp.degree() < 2) return true;
    return gp.gcd(gp.derivative()).coeffs.size() == 1;
}

// The group-size filter of the first pass: false rejects the prime.
bool group_filter_passes(std::span<const FPolynomial> tails, std::uint64_t p) {
    auto largest_group = [](const FPolynomial& t) {
        std::size_t g = 0;
        for (const SkeletonGroup& grp : group_skeleton(t)) g = std::max(g, grp.monomials.size());
        return g;
    };
    std::size_t g = 0;
    if (tails.size() == 2) {
        if (tails[0].is_zero() && tails[1].is_zero()) return true;
        const FPolynomial* chosen = &tails[0];
        if (tails[0].is_zero() || (!tails[1].is_zero() && tails[1].size() < tails[0].size())) chosen = &tails[1];
        if (chosen->size() > kMaxSkeletonTerms) return true;
        g = largest_group(*chosen);
    } else if (tails.size() >= 3) {
        std::size_t total = 0;
        for (const FPolynomial& t : tails) {
            g = std::max(g, largest_group(t));
            total += t.size();
        }
        if (total > kMaxSkeletonTerms) return true;
    }
    return g == 0 || g < p;
}

// P without its terms of top degree in x_0.
FPolynomial tail_of(const FPolynomial& p) {
    const std::uint64_t d = p.degree_in(0);
    std::vector<std::pair<ExponentVector, FiniteFieldElement>> terms;
    for (const auto& [e, c] : p.terms()) {
        if (e[0] != d) terms.emplace_back(e, c);
    }
    return FPolynomial::from_terms(p.domain(), p.n_vars(), std::move(terms));
}

// h with its coefficients below its top degree in x_0 taken to the
// symmetric range (-m/2, m/2]: a factor known modulo m = p^k. For odd p the
// corrections' balanced digits keep h there already; for p = 2 the digits
// 0 and 1 alone never sum to a negative coefficient.
ZPolynomial balanced(const ZPolynomial& h, const Integer& m) {
    const std::uint64_t top = h.degree_in(0);
    bool inside = true;
    for (const auto& [e, c] : h.terms()) {
        if (e[0] != top && c.abs() * Integer(2) > m) {
            inside = false;
            break;
        }
    }
    if (inside) return h;
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(h.size());
    for (const auto& [e, c] : h.terms()) {
        if (e[0] == top) {
            terms.emplace_back(e, c);
            continue;
        }
        Integer r = c.mod_floor(m);
        if (r * Integer(2) > m) r -= m;
        if (!r.is_zero()) terms.emplace_back(e, std::move(r));
    }
    return ZPolynomial::from_terms(IntegerDomain{}, h.n_vars(), std::move(terms));
}

// One lift: F = scale f with scale = delta^(r - 1), the scaled leading
// coefficients and image factors, and what the point shares.
struct Prepared {
    std::span<const Integer> point;
    Integer scale;
    std::vector<ZPolynomial> lcs;
    std::vector<ZPolynomial> factors;
    Integer bound;
    const ZPoly& image;
    LiftShared& shared;
    std::vector<std::optional<std::optional<word::LiftCheck>>>& checks;
    // Whether the monic lifts are worth making: not for a point's first
    // distribution, often its only one (exact where lc's values are coprime
    // to its content and the image's), whose lift tells as much.
    bool with_check;
};

// try_prime's answer: factors, or why not (unusable: the image drops its
// degree or is not square-free modulo p).
enum class Outcome { skipped, unusable, hopeless };

// hopeless: the lift over GF(p) did not multiply to F modulo p, or its
// p-adic lift did not end in a factorisation of f. Once the solvers answer,
// the lift with the right leading coefficients is unique, so another prime
// would only repeat it: the leading coefficients (or the image's split) are
// wrong.
std::optional<std::vector<ZPolynomial>> try_prime(const Prepared& in, std::size_t prime_at, bool second_pass,
                                                  Outcome& why) {
    why = Outcome::skipped;
    const std::uint64_t p = in.shared.prime(prime_at);
    const FiniteField field{Integer(p)};
    const ZPolynomial& f = in.shared.f();
    const std::uint64_t n = f.n_vars();
    if (!image_usable(in.image, field, in.shared.main_degree())) {
        why = Outcome::unusable;
        return std::nullopt;
    }

    const FPolynomial& f_mod = in.shared.modular(prime_at, field);
    std::vector<FPolynomial> up, lp;
    for (const ZPolynomial& u : in.factors) up.push_back(zmp_to_fmp(u, field));
    for (const ZPolynomial& l : in.lcs) lp.push_back(zmp_to_fmp(l, field));
    std::vector<FiniteFieldElement> pointp;
    pointp.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) pointp.push_back(i == 0 ? field.zero() : field.element(in.point[i]));
    // Most distributions tried at a point are wrong: told for most from the
    // point's monic lifts without lifting.
    if (in.checks.size() <= prime_at) in.checks.resize(prime_at + 1);
    auto& check = in.checks[prime_at];
    if (!check && in.with_check) check.emplace(word::LiftCheck::make(f_mod, pointp, up));
    if (check && *check && (*check)->made_from(up) && (*check)->misses(lp)) {
        why = Outcome::hopeless;
        return std::nullopt;
    }
    std::optional<FPolynomial> scaled;
    if (!in.scale.is_one()) scaled = f_mod.mul_scalar(field.element(in.scale));
    const FPolynomial& fp = scaled ? *scaled : f_mod;
    bool misses = false;
    auto lifted = eez_lift_imposed<FiniteField>(fp, pointp, up, lp, &misses);
    if (misses) {
        why = Outcome::hopeless;
        return std::nullopt;
    }
    if (!lifted) return std::nullopt;

    // Degrees add up in a product over GF(p): lifted factors too large in
    // some variable cannot multiply to F, and multiplying them can be costly.
    for (std::uint64_t v = 0; v < n; ++v) {
        std::uint64_t sum = 0;
        for (const FPolynomial& g : *lifted) sum += g.degree_in(v);
        if (sum != fp.degree_in(v)) {
            why = Outcome::hopeless;
            return std::nullopt;
        }
    }
    const Integer q = lifting_target(p, in.bound);
    const std::size_t m = std::min(in.lcs.size(), lifted->size());
    std::vector<ZPolynomial> h;
    for (std::size_t i = 0; i < m; ++i) h.push_back(impose_lcoeff_z(fp_to_z_symmetric((*lifted)[i]), in.lcs[i]));
    // The factors modulo p and their tails, for the filter and the
    // corrections, made once needed: the large prime exceeds every group's
    // size, and a lift already exact needs no correction.
    std::vector<FPolynomial> pf, tails;
    auto modular_factors = [&] {
        for (std::size_t i = pf.size(); i < m; ++i) {
            pf.push_back(zmp_to_fmp(h[i], field));
            tails.push_back(tail_of(pf.back()));
        }
    };
    if (!second_pass && prime_at < kLargePrimePosition) {
        modular_factors();
        if (!group_filter_passes(tails, p)) return std::nullopt;
    }

    Integer pk(p);
    const Integer prime(p);
    const ZPolynomial big_f = f.mul_scalar(in.scale);
    ZPolynomial e = big_f.sub(product_of(h, n));
    for (std::uint64_t j = 0; !e.is_zero(); ++j) {
        zelk_core::interrupt::poll();
        if (pk > q) {
            why = Outcome::hopeless;
            return std::nullopt;
        }
        std::vector<std::pair<ExponentVector, Integer>> terms;
        terms.reserve(e.size());
        for (const auto& [mono, c] : e.terms()) {
            auto [quo, rem] = c.div_rem(pk);
            if (!rem.is_zero()) {
                if (j == 0) why = Outcome::hopeless;
                return std::nullopt;
            }
            terms.emplace_back(mono, std::move(quo));
        }
        const FPolynomial cp = zmp_to_fmp(ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms)), field);
        modular_factors();
        auto s = sparse_diophantine_fp(pf, cp, tails, j);
        if (!s) s = diophantine<FiniteField>(pf, cp, pointp, n);
        // A solver that answers for fewer factors leaves the rest uncorrected.
        if (!s || s->size() != m) return std::nullopt;
        const Integer next = pk * prime;
        for (std::size_t i = 0; i < m; ++i) {
            h[i] = impose_lcoeff_z(balanced(h[i].add(fp_to_z_symmetric((*s)[i]).mul_scalar(pk)), next), in.lcs[i]);
        }
        e = big_f.sub(product_of(h, n));
        pk = next;
    }

    // prod h = scale f exactly now. The contents of the h_i multiply to
    // |scale| cont(f) (Gauss): equal to |scale| exactly when f is primitive,
    // and then prod d = +-f without multiplying it out again. Otherwise the
    // content-free d cannot multiply to f, nor can any recombination of them.
    Integer contents(1);
    for (const ZPolynomial& g : h) contents *= content_z(g);
    if (contents != in.scale.abs()) {
        why = Outcome::hopeless;
        return std::nullopt;
    }
    std::vector<ZPolynomial> d = primitive_positive(h);
    if (d.size() >= 2) sort_by_main_degree(d);
    return d;
}

}  // namespace

Integer lifting_bound(const ZPolynomial& f) {
    Integer w(1);
    std::uint64_t s = 0, k = 0;
    for (std::size_t v = 0; v < f.n_vars(); ++v) {
        const std::uint64_t d = f.degree_in(v);
        if (d == 0) continue;
        w *= Integer(d + 1);
        s += d;
        ++k;
    }
    const std::uint64_t e = 2 * s - k;
    Integer scaled = w;
    scaled <<= e;
    Integer big(1), lead(1);
    if (!f.is_zero()) {
        big = Integer(0);
        for (const auto& [mono, c] : f.terms()) big = std::max(big, c.abs());
        lead = f.leading_coeff()->abs();
    }
    return (scaled.sqrt() + Integer(1)) * big * lead;
}

Integer lifting_target(std::uint64_t p, const Integer& bound) {
    const Integer prime(p);
    Integer q = prime;
    while (q * Integer(2) < bound) q *= prime;
    return q;
}

std::size_t extra_prime_budget(const ZPoly& g) {
    const std::ptrdiff_t d = g.degree();
    if (d < 1) return 1;
    Integer norm_g(0), norm_dg(0);  // squared 2-norms of g and g'
    for (std::size_t i = 0; i < g.coeffs.size(); ++i) {
        norm_g += g.coeffs[i] * g.coeffs[i];
        const Integer di = g.coeffs[i] * Integer(static_cast<std::uint64_t>(i));
        norm_dg += di * di;
    }
    const auto du = static_cast<std::uint64_t>(d);
    const std::uint64_t res_bits = ((du - 1) * norm_g.bits() + du * norm_dg.bits()) / 2 + 1;
    return static_cast<std::size_t>(res_bits / 61 + 1);
}

LiftShared::LiftShared(const ZPolynomial& f)
    : f_(f), evaluator_(f), bound_(lifting_bound(f)), d0_(f.degree_in(0)), modular_(kLargePrimePosition + 1) {}

std::uint64_t LiftShared::prime(std::size_t i) {
    if (i < kLargePrimePosition) return kLiftPrimes[i];
    if (i == kLargePrimePosition) return kLargeLiftPrime;
    // Primes dividing lc(f) come through too: the image's degree drop
    // rejects them, and the budget counts them.
    while (extra_primes_.size() < i - kLargePrimePosition) extra_primes_.push_back(extra_stream_.next().value());
    return extra_primes_[i - kLargePrimePosition - 1];
}

const FPolynomial& LiftShared::modular(std::size_t i, const FiniteField& field) {
    if (modular_.size() <= i) modular_.resize(i + 1);
    if (!modular_[i]) {
        zelk_core::interrupt::poll_now();  // a pass over all of f
        modular_[i] = zmp_to_fmp(f_, field);
    }
    return *modular_[i];
}

PointLifts::PointLifts(LiftShared& shared, std::span<const Integer> point)
    : shared_(shared), point_(point), image_(shared.evaluator().image(point)), checks_(kLargePrimePosition + 1) {}

std::optional<std::vector<ZPolynomial>> PointLifts::lift(std::span<const ZPoly> factors, const Integer& delta,
                                                         std::span<const ZPolynomial> lcs, bool* hopeless) {
    if (hopeless) *hopeless = false;
    const ZPolynomial& f = shared_.f();
    const std::uint64_t n = f.n_vars();
    Integer scale(1);
    for (std::size_t i = 1; i < factors.size(); ++i) scale *= delta;
    // The bound of scale f is scale^2 times f's: its largest coefficient and
    // its leading one both grow by scale.
    Prepared in{point_, scale, {}, {}, shared_.bound() * scale * scale, image_, shared_, checks_, lifts_ > 0};
    ++lifts_;
    for (const ZPolynomial& l : lcs) in.lcs.push_back(l.mul_scalar(delta));
    for (const ZPoly& u : factors) in.factors.push_back(dense_to_mpoly(u.mul_scalar(delta), n));
    // The large prime first, once: it skips the small primes' group filter,
    // so a second pass would repeat it exactly.
    Outcome why;
    auto proven_wrong = [&] {
        if (why != Outcome::hopeless) return false;
        if (hopeless) *hopeless = true;
        return true;
    };
    if (auto r = try_prime(in, kLargePrimePosition, false, why)) return r;
    if (proven_wrong()) return std::nullopt;
    bool unusable_everywhere = why == Outcome::unusable;
    for (bool second_pass : {false, true}) {
        for (std::size_t i = first_prime_position(f); i < std::size(kLiftPrimes); ++i) {
            if (auto r = try_prime(in, i, second_pass, why)) return r;
            if (proven_wrong()) return std::nullopt;
            unusable_everywhere = unusable_everywhere && why == Outcome::unusable;
        }
        // Usability depends only on the image and p: a second pass would
        // reject the same primes again.
        if (unusable_everywhere) break;
    }
    if (!unusable_everywhere) return std::nullopt;
    // Every listed prime divides the image's leading coefficient or its
    // discriminant, which tells nothing about the split; only finitely many
    // primes do. The first usable prime below the large one lifts as it would.
    const std::size_t budget = extra_prime_budget(image_);
    for (std::size_t k = 1; k <= budget; ++k) {
        zelk_core::interrupt::poll();
        if (auto r = try_prime(in, kLargePrimePosition + k, false, why)) return r;
        if (proven_wrong()) return std::nullopt;
        if (why != Outcome::unusable) break;
    }
    return std::nullopt;
}

std::optional<std::vector<ZPolynomial>> padic_lift_factors(const ZPolynomial& f, std::span<const Integer> point,
                                                           std::span<const ZPoly> factors, const Integer& delta,
                                                           std::span<const ZPolynomial> lcs) {
    LiftShared shared(f);
    return PointLifts(shared, point).lift(factors, delta, lcs);
}

}  // namespace zelk_poly::factor::eez
