#include "poly/core/gcd.hpp"

#include "poly/core/gcd_modular.hpp"

namespace zelk_poly::gcd::detail {

namespace {

using zelk_poly::dense::IntegerDomain;
using zelk_poly::dense::ZPoly;
using zelk_domain::integer::Integer;

std::uint64_t max_bits(const ZPoly& p) {
    std::uint64_t m = 0;
    for (const Integer& c : p.coeffs) m = std::max<std::uint64_t>(m, c.bits());
    return m;
}

// A gcd g with the cofactors a / g and b / g.
struct WithCofactors {
    ZPoly g, u, v;
};

// An associate of gcd(a, b), or nothing when the evaluation points tried are unlucky.
std::optional<WithCofactors> heuristic_gcd(const ZPoly& a, const ZPoly& b) {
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
        // Exact division at 2^w (gcd_modular.hpp) proves g divides each.
        std::optional<ZPoly> u = exact_quotient(a, g);
        if (!u) continue;
        if (std::optional<ZPoly> v = exact_quotient(b, g)) return WithCofactors{std::move(g), std::move(*u), std::move(*v)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ZPoly> gcd_shortcut(const ZPoly& r0, const ZPoly& r1) {
    std::optional<WithCofactors> found = heuristic_gcd(r0, r1);
    std::optional<ZPoly> g = found ? std::optional<ZPoly>(found->g) : modular_gcd(r0, r1);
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
    // sequence_result settles which from images of the sequence on words.
    if (found) return sequence_result(r0, r1, *g, kSequencePrimeLimit, Cofactors{found->u, found->v});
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
