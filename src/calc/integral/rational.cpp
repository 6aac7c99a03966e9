/*
 * Integrates rational functions of one variable over Q. It converts f to a numerator and
 * denominator, cancels their gcd computed modulo primes, and divides out the polynomial part.
 * Hermite reduction then handles repeated factors, and log_part handles the square-free rest
 * before the pieces become atoms again. Work is charged to RATIONAL_WORK against budgets, and an
 * unclosed DeclineCharge moves a declined call's work into PARTIAL_FRACTION_WORK. Declined
 * polynomial integrands are remembered per thread and per top-level generation for
 * declined_on_numbers.
 */
#include "calc/integral/rational.hpp"

#include <algorithm>
#include <limits>

#include "atom/normalize.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/tower/convert.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/core/transform.hpp"

namespace zelk_calc::integral::rational {

namespace convert = zelk_calc::tower::convert;
using zelk_domain::domain::RationalDomain;
using zelk_poly::rational::RationalPolynomial;

namespace {

QPoly dense(std::vector<Rational> c) { return QPoly::from_coeffs(std::move(c), RationalDomain{}); }
QPoly constant_one() { return QPoly::one(RationalDomain{}); }

// Dense product, the zero polynomial when a factor is zero.
QPoly times(const QPoly& a, const QPoly& b) {
    // Zero operands short-circuit to the zero polynomial without calling mul.
    if (a.is_zero() || b.is_zero()) return QPoly(RationalDomain{});
    return a.mul(b);
}

std::optional<Atom> poly_atom(AtomArena& arena, const QPoly& v, Atom x) {
    QPolynomial p = kernel_subst::dense_to_sparse(v);
    // Denominator one, so the atom is a polynomial in x.
    RationalPolynomial r{p, p.one()};
    const Atom vars[] = {x};
    return convert::rational_to_atom(arena, r, vars);
}

// Key of a declined polynomial integrand: arena address, f's node id and hash, and the interned
// variable. Keys match only when all four agree.
struct Declined {
    const void* arena;
    const void* node;
    std::uint64_t hash;
    const void* var;
    bool operator==(const Declined&) const = default;
};
thread_local std::vector<Declined> DECLINED;
thread_local std::uint64_t DECLINED_GENERATION = 0;

Declined declined_key(const AtomArena& arena, Atom f, std::string_view x) {
    // A changed TOP_LEVEL_GENERATION clears the list. Lookups and insertions both pass through
    // here, so they only see declines from the current top-level integration.
    if (DECLINED_GENERATION != TOP_LEVEL_GENERATION) {
        DECLINED.clear();
        DECLINED_GENERATION = TOP_LEVEL_GENERATION;
    }
    return Declined{&arena, f.id(), f.hash(), zelk_atom::Symbol::intern(x).id()};
}

}  // namespace

bool declined_on_numbers(const AtomArena& arena, Atom f, std::string_view x) {
    const Declined k = declined_key(arena, f, x);
    // Linear search over this thread's list.
    return std::find(DECLINED.begin(), DECLINED.end(), k) != DECLINED.end();
}

namespace {

// Atoms hold word-size numbers, so coefficients this wide never reach an
// answer; refusing them early keeps a decline from spending minutes in one
// big-integer gcd or product that cannot poll for Ctrl-C.
constexpr std::uint64_t kMaxCoeffBits = 4096;

bool too_wide(const QPoly& p) {
    for (const Rational& c : p.coeffs) {
        // An over-wide numerator or denominator is enough.
        if (c.numer().bits() > kMaxCoeffBits || c.denom().bits() > kMaxCoeffBits) return true;
    }
    return false;
}

}  // namespace

std::optional<Atom> fraction_atom(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x) {
    if (too_wide(a) || too_wide(d)) return std::nullopt;
    RationalPolynomial r = RationalPolynomial::from_num_den(kernel_subst::dense_to_sparse(a),
                                                            kernel_subst::dense_to_sparse(d));
    const Atom vars[] = {x};
    return convert::rational_to_atom(arena, r, vars);
}

namespace {

// p's coefficients over one denominator, without their content, the
// leading one positive; p nonzero.
zelk_poly::dense::ZPoly primitive_integer(const QPoly& p) {
    auto cleared = zelk_domain::rational::clear_denominators(p.coeffs);
    auto z = zelk_poly::gcd::without_content(
        zelk_poly::dense::ZPoly::from_coeffs(std::move(cleared.numerators), zelk_domain::domain::IntegerDomain{}));
    return z.coeffs.back().is_negative() ? z.neg() : z;
}

}  // namespace

void cancel_common_factor(QPoly& num, QPoly& den) {
    // A constant on either side leaves nothing to cancel.
    if (num.degree() < 1 || den.degree() < 1) return;
    // Over Z, by images modulo primes: Euclid over Q swells its coefficients
    // on the large pairs integration by parts leaves (bench row
    // integrate_rational "12 linear factors").
    const zelk_poly::dense::ZPoly g = zelk_poly::gcd::modular_gcd(primitive_integer(num), primitive_integer(den));
    if (g.degree() < 1) return;
    // The integer gcd is mapped into Q and made monic before dividing.
    const QPoly monic = zelk_poly::transform::monic(zelk_poly::transform::map_coefficients(
        g, RationalDomain{}, [](const zelk_domain::integer::Integer& v) { return Rational(v); }));
    auto qn = num.div_rem(monic);
    auto qd = den.div_rem(monic);
    // Only an exact divisor of both may go: a remainder dropped from one
    // side would change the integrand.
    if (!qn || !qd || !qn->second.is_zero() || !qd->second.is_zero())
        zelk_core::panic("cancel_common_factor: the gcd does not divide");
    // Both sides become exact quotients.
    num = std::move(qn->first);
    den = std::move(qd->first);
}

bool charge(std::uint64_t units) {
    std::uint64_t s = 0;
    // Saturates at the uint64 maximum instead of wrapping, and grows even when the charge is
    // refused.
    RATIONAL_WORK = __builtin_add_overflow(RATIONAL_WORK, units, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
    // Outside a top-level integration (a stage called alone) only the
    // call's own budget holds.
    if (TOP_LEVEL == 0) return RATIONAL_WORK <= kRationalBudget;
    // Partial-fraction work already over its budget refuses every charge and counts the refusal.
    if (PARTIAL_FRACTION_WORK > kPartialFractionBudget) {
        ++BUDGET_REFUSALS;
        return false;
    }
    return RATIONAL_WORK <= kRationalBudget;
}

std::vector<Rational> poly_integrate(const std::vector<Rational>& c) {
    // Coefficient k moves to k+1, divided by k+1, with 0 as the constant, and trailing zeros are
    // trimmed. Example: [3, 0, 6] gives [0, 3, 0, 2], i.e. 3x + 2x^3, and empty input gives empty.
    std::vector<Rational> out(c.size() + 1);
    for (std::size_t k = 0; k < c.size(); ++k) {
        out[k + 1] = c[k] * Rational(1, static_cast<std::int64_t>(k + 1));
    }
    while (!out.empty() && out.back().is_zero()) out.pop_back();
    return out;
}

QPoly sparse_to_dense(const QPolynomial& p) { return zelk_poly::rational::sparse_to_dense_uni(p); }

std::optional<QPoly> polynomial_in(Atom a, Atom v) {
    const Atom vars[] = {v};
    const auto r = zelk_calc::tower::convert::atom_to_rational_extended(a, vars, 1);
    // a must have a denominator free of v. That constant denominator's reciprocal then scales the
    // numerator, and a missing or zero constant declines.
    if (!r || r->den.degree_in(0) != 0) return std::nullopt;
    const QPoly num = sparse_to_dense(r->num), den = sparse_to_dense(r->den);
    if (den.coeffs.empty() || den.coeffs[0].sign() == 0) return std::nullopt;
    return num * QPoly::from_coeffs({Rational(1) / den.coeffs[0]}, num.domain);
}

std::optional<HermiteResult> hermite_reduce(const QPoly& a, const QPoly& d) {
    zelk_core::interrupt::poll();
    if (too_wide(a) || too_wide(d)) return std::nullopt;
    // Writes d = u*v^m for a factor v of highest multiplicity m and splits a = b*u*v' + c*v. Since
    // ∫b*v'/v^m = -b/((m-1)v^(m-1)) + ∫b'/((m-1)v^(m-1)), it recurses on u*v^(m-1) until no factor
    // repeats. Example: a = 1, d = x^2 gives v = x, u = 1, w = 1 and s ≡ 1 mod x, so b = 1 and c =
    // 0. The recursion on (0, x) returns p = 0, q = 1, so the result is p = -1, q = x.
    const auto list = zelk_poly::factor::square_free_factorization(d);
    std::size_t m = 0;
    for (const auto& [f, k] : list) m = std::max(m, k);
    // No repeated factor: nothing to reduce, so p = 0 and q = 1.
    if (list.empty() || m < 2) return HermiteResult{QPoly(RationalDomain{}), constant_one(), a, d};
    // Each step costs about a product of polynomials of d's size, and a high
    // power takes as many steps as its exponent: 1/(x^2 + 1)^200 declines at
    // once instead of growing for minutes.
    const std::uint64_t len = d.len();
    if (!charge(len * len)) return std::nullopt;
    const QPoly* v = nullptr;
    for (const auto& [f, k] : list) {
        // When factors tie at multiplicity m, the last one listed is taken.
        if (k == m) v = &f;
    }
    ZELK_ASSERT(v != nullptr, "max multiplicity factor exists");
    const QPoly vm = v->pow(static_cast<std::uint32_t>(m));
    auto ud = d.div_rem(vm);
    ZELK_ASSERT(ud && ud->second.is_zero(), "v^m divides d");
    const QPoly u = std::move(ud->first);
    const QPoly w = times(u, v->derivative());
    auto [g, s, t] = w.extended_gcd_poly(*v);
    // b = a*s mod v makes a - b*w divisible by v when g is 1, which the exact-quotient assertion
    // relies on.
    auto bd = times(a, s).div_rem(*v);
    ZELK_ASSERT(bd.has_value(), "field division");
    const QPoly b = std::move(bd->second);
    auto cd = a.sub(times(b, w)).div_rem(*v);
    ZELK_ASSERT(cd && cd->second.is_zero(), "exact quotient");
    const QPoly c = std::move(cd->first);
    const QPoly bs = b.mul_scalar(Rational(1, static_cast<std::int64_t>(m - 1)));
    const QPoly vm1 = v->pow(static_cast<std::uint32_t>(m - 1));
    std::optional<HermiteResult> next = hermite_reduce(c.add(times(u, bs.derivative())), times(u, vm1));
    if (!next) return std::nullopt;
    // Adds -bs/v^(m-1) to next.p/next.q over the common denominator v^(m-1)*next.q.
    return HermiteResult{times(bs.neg(), next->q).add(times(next->p, vm1)), times(vm1, next->q), std::move(next->a),
                         std::move(next->d)};
}

std::optional<Atom> integral_fallback(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x) {
    std::optional<Atom> f = fraction_atom(arena, a, d, x);
    if (!f) return std::nullopt;
    // An unevaluated Integral(f, x).
    return arena.fun("Integral", {*f, x});
}

std::optional<DPolyIntegral> integrate_dpoly_structured(AtomArena& arena, const QPoly& num, const QPoly& den,
                                                        Atom x) {
    if (den.is_zero()) return std::nullopt;
    // A failed division or any later failing step declines the whole integral.
    auto qr = num.div_rem(den);
    if (!qr) return std::nullopt;
    DPolyIntegral out;
    if (!qr->first.is_zero()) out.poly_part = poly_integrate(qr->first.coeffs);
    if (!qr->second.is_zero()) {
        std::optional<HermiteResult> hr = hermite_reduce(qr->second, den);
        if (!hr) return std::nullopt;
        HermiteResult& h = *hr;
        if (!h.p.is_zero()) out.rational_part = std::make_pair(std::move(h.p), std::move(h.q));
        if (!h.a.is_zero()) {
            auto terms = log_part(arena, h.a, h.d, x);
            if (!terms) return std::nullopt;
            for (auto& t : *terms) {
                // log_part yields either (c, g) log terms or finished atoms, each sent to its own
                // list.
                if (auto* l = std::get_if<LogTerm>(&t)) {
                    out.log_terms.emplace_back(std::move(l->c), std::move(l->g));
                } else {
                    out.extra_atoms.push_back(std::get<Atom>(t));
                }
            }
        }
    }
    return out;
}

DeclineCharge::~DeclineCharge() {
    // Only an unclosed guard inside a top-level integration adds anything, and only the work done
    // since start.
    if (closed || TOP_LEVEL == 0 || RATIONAL_WORK <= start) return;
    std::uint64_t s = 0;
    PARTIAL_FRACTION_WORK = __builtin_add_overflow(PARTIAL_FRACTION_WORK, RATIONAL_WORK - start, &s)
                                ? std::numeric_limits<std::uint64_t>::max()
                                : s;
}

std::optional<Atom> integrate_rational(AtomArena& arena, Atom f, std::string_view name) {
    RATIONAL_WORK = 0;
    DeclineCharge declined;
    const Atom x = arena.var(name);
    if (const auto lp = match_linear_powers(arena, f, zelk_atom::Symbol::intern(name))) {
        // The linear-powers shortcut runs only when m + n reaches kLinearPowersFrom.
        if (lp->m + lp->n >= kLinearPowersFrom) return integrate_linear_powers(arena, *lp, zelk_atom::Symbol::intern(name));
    }
    const Atom vars[] = {x};
    std::optional<RationalPolynomial> r = convert::atom_to_rational_extended(f, vars, 1);
    if (!r) return std::nullopt;
    const bool polynomial = r->den.degree_in(0) == 0;
    auto decline_polynomial = [&]() -> std::optional<Atom> {
        // Only polynomial integrands are recorded, so declined_on_numbers reports only those.
        if (polynomial) DECLINED.push_back(declined_key(arena, f, name));
        return std::nullopt;
    };
    // A dense polynomial of huge degree is never built.
    if (r->num.degree_in(0) > kMaxDenseDegree || r->den.degree_in(0) > kMaxDenseDegree) return decline_polynomial();
    QPoly num = sparse_to_dense(r->num);
    QPoly den = sparse_to_dense(r->den);
    const std::size_t n = num.len();
    const std::size_t m = den.len();
    // Cancellation runs only for nonempty sides, a combined length of at most 130, and an accepted
    // charge. Otherwise the fraction is integrated uncancelled.
    if (n > 0 && m > 0 && n + m <= 130 && charge(n + m - 2)) cancel_common_factor(num, den);
    std::optional<DPolyIntegral> in = integrate_dpoly_structured(arena, num, den, x);
    if (!in) return std::nullopt;
    std::vector<Atom> terms;
    if (!in->poly_part.empty()) {
        std::optional<Atom> a = poly_atom(arena, dense(in->poly_part), x);
        if (!a) return decline_polynomial();
        terms.push_back(*a);
    }
    if (in->rational_part) {
        std::optional<Atom> a = fraction_atom(arena, in->rational_part->first, in->rational_part->second, x);
        if (!a) return std::nullopt;
        terms.push_back(*a);
    }
    for (const auto& [c, v] : in->log_terms) {
        std::optional<Atom> va = poly_atom(arena, v, x);
        if (!va) return std::nullopt;
        std::optional<Atom> t = scale_atom(arena, c, arena.fun("log", {*va}));
        if (!t) return std::nullopt;
        terms.push_back(*t);
    }
    for (Atom a : in->extra_atoms) terms.push_back(a);
    // With no terms the answer is the numeral 0.
    Atom sum = terms.empty() ? arena.num(0) : terms.size() == 1 ? terms[0] : arena.add(terms);
    // Closed only on success, so every decline above lets the guard move its work into
    // PARTIAL_FRACTION_WORK.
    declined.closed = true;
    return tidy(arena, sum);
}

}  // namespace zelk_calc::integral::rational
