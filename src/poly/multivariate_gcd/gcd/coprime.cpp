#include <cstdint>
#include <optional>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::multivariate_gcd {

// True only when the gcd of a and b (nonzero, same variables) is a constant.
// For each variable x_j, fix the others at a point modulo a word prime p:
// when both images keep their degree in x_j, the image of gcd(a, b) keeps
// its degree too (its leading coefficient in x_j divides theirs) and divides
// the gcd of the images over GF(p); a constant one bounds that degree by 0.
// Pseudo-random points from a fixed seed, up to two per variable.
bool surely_coprime(const ZPolynomial& a, const ZPolynomial& b) {
    const zelk_domain::modular::WordField field(kGcdPrime);
    return surely_coprime(zelk_poly::word_image::reduce(a, field), zelk_poly::word_image::reduce(b, field));
}

bool surely_coprime(const WordReduction& a, const WordReduction& b) {
    // Degrees whose powers would not fit a small table: no verdict (the
    // gcd itself decides).
    constexpr std::uint64_t kMostWords = std::uint64_t{1} << 24;
    if (zelk_poly::word_image::power_words(a) > kMostWords || zelk_poly::word_image::power_words(b) > kMostWords) {
        return false;
    }
    const zelk_domain::modular::WordField field(kGcdPrime);
    const std::size_t n = a.n_vars;
    const zelk_poly::word_image::WordImages ia(a, field), ib(b, field);
    zelk_poly::splitmix::SplitMix points(0x2545F4914F6CDD1DULL);
    std::vector<std::uint64_t> point(n, 0);
    using WordDense = DenseUnivariatePolynomial<zelk_domain::modular::WordField>;
    // Whether the gcd of the images in x_j bounds the degree in x_j by 0;
    // nothing when a leading coefficient vanished there.
    auto constant = [&](std::vector<std::uint64_t> ca, std::vector<std::uint64_t> cb) -> std::optional<bool> {
        if (ca.back() == 0 || cb.back() == 0) return std::nullopt;
        return WordDense::from_coeffs(std::move(ca), field).gcd(WordDense::from_coeffs(std::move(cb), field)).degree() <= 0;
    };
    for (std::size_t i = 0; i < n; ++i) point[i] = field.cast_u64(points.next());
    // Inputs with a common factor mostly show it in the first variable they
    // share: its images alone first, a pass that costs a fraction of all
    // variables' (row terms=150 of bench/poly/multivariate_gcd_sweep).
    std::size_t lead = 0;
    while (lead < n && (ia.degree_in(lead) == 0 || ib.degree_in(lead) == 0)) ++lead;
    if (lead == n) return true;
    const std::optional<bool> alone = constant(ia.coeffs(lead, point), ib.coeffs(lead, point));
    if (alone && !*alone) return false;
    // Then every other variable's images at the same point, in one pass
    // over the terms.
    std::vector<std::vector<std::uint64_t>> all_a = ia.all_coeffs(point), all_b = ib.all_coeffs(point);
    for (std::size_t j = lead + (alone ? 1 : 0); j < n; ++j) {
        if (ia.degree_in(j) == 0 || ib.degree_in(j) == 0) continue;
        const std::optional<bool> first = constant(std::move(all_a[j]), std::move(all_b[j]));
        if (first) {
            if (!*first) return false;
            continue;
        }
        // A leading coefficient vanished there: one point of its own.
        for (std::size_t i = 0; i < n; ++i) {
            if (i != j) point[i] = field.cast_u64(points.next());
        }
        const std::optional<bool> second = constant(ia.coeffs(j, point), ib.coeffs(j, point));
        if (!second || !*second) return false;
    }
    return true;
}

}  // namespace zelk_poly::multivariate_gcd
