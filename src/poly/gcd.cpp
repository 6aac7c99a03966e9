#include "poly/gcd.hpp"

#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/gcd_modular.hpp"
#include "poly/transform.hpp"

namespace zelk_poly::gcd::detail {

namespace {

using zelk_poly::dense::IntegerDomain;
using ZPoly = DenseUnivariatePolynomial<IntegerDomain>;
using zelk_domain::integer::Integer;

std::uint64_t max_bits(const ZPoly& p) {
    std::uint64_t m = 0;
    for (const Integer& c : p.coeffs) m = std::max<std::uint64_t>(m, c.bits());
    return m;
}

// Whether g (nonzero) divides a. If it does, g(2^w) divides a(2^w), so a
// remainder there proves it does not; otherwise the digits of the integer
// quotient are q when q's entries are small, and q * g == a proves it. Only
// a quotient with entries too large for the digits takes the long division.
bool divides(const ZPoly& g, const ZPoly& a) {
    if (a.degree() < g.degree()) return a.is_zero();
    namespace kd = zelk_poly::dense::detail;
    const std::uint64_t w = std::max(max_bits(a), max_bits(g)) + 64;
    auto [q_value, rem] = kd::kronecker_pack(a.coeffs, w).div_rem(kd::kronecker_pack(g.coeffs, w));
    if (!rem.is_zero()) return false;
    std::vector<Integer> digits(static_cast<std::size_t>(a.degree() - g.degree()) + 1);
    kd::kronecker_unpack(q_value, w, digits);
    if (ZPoly::from_coeffs(std::move(digits), IntegerDomain{}) * g == a) return true;
    auto qr = a.div_rem(g);
    return qr && qr->second.is_zero();
}

// An associate of gcd(a, b), or nothing when the evaluation points tried are unlucky.
std::optional<ZPoly> heuristic_gcd(const ZPoly& a, const ZPoly& b) {
    // 2^w >= 2 min(|a|, |b|) + 2: then a primitive candidate dividing both is the gcd.
    std::uint64_t w = std::min(max_bits(a), max_bits(b)) + 2;
    const std::size_t max_digits = static_cast<std::size_t>(std::min(a.degree(), b.degree())) + 1;
    for (int attempt = 0; attempt < 4; ++attempt, w += w / 2 + 8) {
        zelk_core::interrupt::poll();
        Integer h = Integer::gcd(zelk_poly::dense::detail::evaluate_at_power_of_two(a.coeffs, w),
                                 zelk_poly::dense::detail::evaluate_at_power_of_two(b.coeffs, w));
        // Symmetric digits of h in base 2^w; more than max_digits of them do not repack to h.
        ZPoly g(IntegerDomain{});
        g.coeffs.resize(max_digits);
        zelk_poly::dense::detail::kronecker_unpack(h, w, g.coeffs);
        if (zelk_poly::dense::detail::evaluate_at_power_of_two(g.coeffs, w) != h) continue;
        g.trim_trailing_zeros();
        if (g.is_zero()) continue;
        g = without_content(std::move(g));
        if (divides(g, a) && divides(g, b)) return g;
    }
    return std::nullopt;
}

// c in last = c * g for the last element `last` of the integer subresultant
// sequence of (r0, r1), as a residue modulo a word prime, when one prime can
// prove it: the sequence run over GF(p) ends in S_k(r0, r1) mod p (k = deg g)
// once its last degree is k and the one before it k + 1 (a principal
// subresultant coefficient that survives mod p is nonzero over Z, so the
// integer sequence also steps from k + 1 to k and ends in the same S_k).
// Nothing when p is unlucky for this (the caller tries the next prime).
std::optional<std::uint64_t> last_scale_mod(const ZPoly& r0, const ZPoly& r1, const ZPoly& g, std::uint64_t p) {
    using zelk_domain::modular::WordField;
    using WPoly = DenseUnivariatePolynomial<WordField>;
    const WordField f(p);
    auto image = [&](const ZPoly& x) {
        return zelk_poly::transform::map_coefficients(x, f, [&](const Integer& c) { return f.from_integer(c); });
    };
    WPoly a = image(r0), b = image(r1);
    const std::uint64_t lc_g = f.from_integer(g.lcoeff());
    if (a.degree() != r0.degree() || b.degree() != r1.degree() || lc_g == 0) return std::nullopt;
    zelk_poly::prs::Subresultant<WordField> s(std::move(a), std::move(b));
    while (s.step() && s.r1.degree() > g.degree()) s.update();
    if (s.r1.degree() != g.degree() || s.r0.degree() != g.degree() + 1) return std::nullopt;
    return f.mul(s.r1.lcoeff(), *f.inv(lc_g));
}

}  // namespace

std::optional<ZPoly> gcd_shortcut(const ZPoly& r0, const ZPoly& r1) {
    std::optional<ZPoly> g = heuristic_gcd(r0, r1);
    if (!g) g = modular_gcd(r0, r1);
    if (g->degree() == 0) return r0.one();  // the sequence reaches a constant
    // c * G with |c| > 1: the fold never meets +1, and c cancels.
    ZPoly any = *g;
    Integer content = any.coeffs[0];
    for (std::size_t i = 1; i < any.coeffs.size(); ++i) content = IntegerDomain{}.gcd(content, any.coeffs[i]);
    for (Integer& c : any.coeffs) c = *IntegerDomain{}.div(c, content);
    // c = 1 and c = -1: the fold with its stop at +1.
    ZPoly plus = g->primitive_part();
    ZPoly minus = g->neg().primitive_part();
    if (any == plus && any == minus) return any;
    // The result is `any` unless c is 1 (then `plus`) or -1 (then `minus`);
    // a prime image of c that is neither (where that matters) proves it.
    // Typically c is large and the first prime settles it; a true c = +-1
    // is left to the sequence.
    auto primes = zelk_domain::modular::PrimeStream::descending(std::uint64_t{1} << 31);
    for (int attempt = 0; attempt < 3; ++attempt) {
        zelk_core::interrupt::poll();
        std::optional<std::uint64_t> p = primes.next();
        if (!p) break;
        std::optional<std::uint64_t> c = last_scale_mod(r0, r1, *g, *p);
        if (!c) continue;
        const bool may_be_plus_one = *c == 1 && any != plus;
        const bool may_be_minus_one = *c == *p - 1 && any != minus;
        if (!may_be_plus_one && !may_be_minus_one) return any;
    }
    return sequence_result(r0, r1, *g);
}

static_assert(HasGcdShortcut<IntegerDomain> && !HasGcdShortcut<zelk_poly::dense::RationalDomain>);

}  // namespace zelk_poly::gcd::detail

namespace zelk_poly::dense {

template DenseUnivariatePolynomial<IntegerDomain> DenseUnivariatePolynomial<IntegerDomain>::primitive_part() const;
template DenseUnivariatePolynomial<RationalDomain> DenseUnivariatePolynomial<RationalDomain>::primitive_part() const;
template DenseUnivariatePolynomial<FiniteField> DenseUnivariatePolynomial<FiniteField>::primitive_part() const;
template DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>
DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>::primitive_part() const;
template DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>
DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>::primitive_part() const;

template DenseUnivariatePolynomial<IntegerDomain> DenseUnivariatePolynomial<IntegerDomain>::gcd(
    const DenseUnivariatePolynomial<IntegerDomain>&) const;
template DenseUnivariatePolynomial<RationalDomain> DenseUnivariatePolynomial<RationalDomain>::gcd(
    const DenseUnivariatePolynomial<RationalDomain>&) const;
template DenseUnivariatePolynomial<FiniteField> DenseUnivariatePolynomial<FiniteField>::gcd(
    const DenseUnivariatePolynomial<FiniteField>&) const;
template DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>
DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>::gcd(
    const DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>&) const;
template DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>
DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>::gcd(
    const DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>&) const;

}  // namespace zelk_poly::dense
