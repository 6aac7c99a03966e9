/*
 * Solves the Hensel-lifting equation sum sigma_i B_i = c over GF(p) when each sigma_i's monomials
 * are known in advance. The cofactors B_i are built first, and the skeletons to recover are split
 * into groups by their exponent of x_0. interpolate then runs on machine words when the field
 * offers a word form, else on field elements. Each attempt draws a base point, solves one
 * univariate equation per power of it, and recovers each group's coefficients from the coefficient
 * of its x_0 power across the images. A result is returned only after an exact check. The exported
 * _fp helpers expose the same templates over FiniteField.
 */
#include "poly/factor/eez/sparse_diophantine.hpp"

#include <algorithm>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>
#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/factor/eez/switch.hpp"
#include "poly/factor/eez/univariate.hpp"

namespace zelk_poly::factor::eez {

using zelk_core::random::SplitMix64;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;

namespace {

// Residues of GF(p) as the field W computes with them: FiniteField elements
// as they are, or machine words for p < 2^63.
struct BigResidues {
    // Residues kept as field elements, so in and out pass values through unchanged.
    const FiniteField& field;
    const FiniteField& w() const { return field; }
    const FiniteFieldElement& in(const FiniteFieldElement& x) const { return x; }
    FiniteFieldElement out(const FiniteFieldElement& x) const { return x; }
};
// Residues as machine words: in reads the element's value as a u64, and out wraps a word back into
// an Integer-valued element.
struct WordResidues {
    const WordField& word;
    const WordField& w() const { return word; }
    std::uint64_t in(const FiniteFieldElement& x) const { return *x.value.to_u64(); }
    FiniteFieldElement out(std::uint64_t x) const { return FiniteFieldElement(Integer(x)); }
};

// One nonzero element for each of x_1 .. x_{n-1}, so n = 3 gives two and n <= 1 gives none. A zero
// draw is discarded and drawn again from the same stream, so the result depends only on the
// generator's state.
template <class W>
std::vector<typename W::Element> draw_base(const W& w, std::uint64_t n, SplitMix64& rng) {
    std::vector<typename W::Element> beta;
    for (std::uint64_t j = 1; j < n; ++j) {
        for (;;) {
            typename W::Element x = w.cast_u64(rng.next());
            if (w.is_zero(x)) continue;
            beta.push_back(std::move(x));
            break;
        }
    }
    return beta;
}

// x_0 is skipped and beta[j - 1] belongs to x_j. For m = (2, 1, 3) and beta = (b1, b2) this gives
// b1 * b2^3. Exponents of variables past beta's end are not counted.
template <class W>
typename W::Element monomial_weight(const W& w, const ExponentVector& m, std::span<const typename W::Element> beta) {
    typename W::Element acc = w.one();
    for (std::size_t j = 1; j < m.size() && j - 1 < beta.size(); ++j) {
        if (m[j] != 0) acc = w.mul(acc, w.pow(beta[j - 1], m[j]));
    }
    return acc;
}

// Coefficient times weight, summed per power of x_0.
template <class W>
DenseUnivariatePolynomial<W> image(const W& w, std::span<const std::uint64_t> degree,
                                   std::span<const typename W::Element> coeff,
                                   std::span<const typename W::Element> weight, std::size_t len) {
    // len must exceed every degree[t], as Snapshot and build_image_fp ensure, or out[degree[t]] is
    // out of range.
    typename DenseUnivariatePolynomial<W>::Coeffs out(len, w.zero());
    // Terms and weights are paired only up to the shorter list.
    const std::size_t terms = std::min(coeff.size(), weight.size());
    for (std::size_t t = 0; t < terms; ++t) zelk_domain::domain::addmul(w, out[degree[t]], coeff[t], weight[t]);
    return DenseUnivariatePolynomial<W>::from_coeffs(std::move(out), w);
}

// A polynomial's terms ready for imaging: x_0 exponents, coefficients, and
// the weights of the current image next to those of the first.
template <class W>
struct Snapshot {
    // The five vectors are parallel, one entry per term of p in map order.
    std::vector<ExponentVector> monomial;
    std::vector<std::uint64_t> degree;
    std::vector<typename W::Element> coeff, base, weight;
    std::size_t len = 0;  // 1 + the largest x_0 exponent

    // A constant term (empty exponent vector) counts as x_0 exponent 0.
    template <class R>
    Snapshot(const FPolynomial& p, const R& res) {
        for (const auto& [e, c] : p.terms()) {
            degree.push_back(e.empty() ? 0 : e[0]);
            len = std::max<std::size_t>(len, degree.back() + 1);
            monomial.push_back(e);
            coeff.push_back(res.in(c));
        }
    }
    // Must precede next_power and image_of: base is set to each term's weight at beta, and weight
    // starts as base, the first power.
    void start(const W& w, std::span<const typename W::Element> beta) {
        base.clear();
        for (const ExponentVector& m : monomial) base.push_back(monomial_weight(w, m, beta));
        weight = base;
    }
    // Raises each weight by one more power of its base, so after k calls weight = base^(k + 1),
    // the weight at beta^(k + 1).
    void next_power(const W& w) {
        for (std::size_t t = 0; t < weight.size(); ++t) weight[t] = w.mul(weight[t], base[t]);
    }
    DenseUnivariatePolynomial<W> image_of(const W& w) const { return image<W>(w, degree, coeff, weight, len); }
};

// sum sigma_i B_i == c.
bool satisfies(std::span<const FPolynomial> sigma, std::span<const FPolynomial> cofactors, const FPolynomial& c) {
    // Exact comparison over all r terms: the last guard against a wrong skeleton or an unlucky
    // base point.
    FPolynomial total = c.zero();
    for (std::size_t i = 0; i < sigma.size(); ++i) total = total.add(sigma[i].mul(cofactors[i]));
    return total == c;
}

// The attempts, over the residue form R. `chosen` lists the skeletons to
// interpolate with their groups; two factors interpolate one and divide for
// the other.
template <class R>
std::optional<std::vector<FPolynomial>> interpolate(const R& res, std::span<const FPolynomial> factors,
                                                    const FPolynomial& c, std::span<const FPolynomial> skeletons,
                                                    std::span<const std::size_t> chosen,
                                                    const std::vector<std::vector<SkeletonGroup>>& groups,
                                                    std::size_t t_max, std::span<const FPolynomial> cofactors,
                                                    std::uint64_t seed) {
    using W = std::decay_t<decltype(res.w())>;
    using E = typename W::Element;
    const W& w = res.w();
    const std::size_t r = factors.size();
    const std::uint64_t n = c.n_vars();

    Snapshot<W> rhs(c, res);
    std::vector<Snapshot<W>> fs;
    fs.reserve(r);
    for (const FPolynomial& f : factors) fs.emplace_back(f, res);

    SplitMix64 rng(seed);
    // At most kSparseAttempts base points, all drawn from one stream seeded with seed, so a given
    // seed always yields the same points.
    for (int attempt = 0; attempt < kSparseAttempts; ++attempt) {
        zelk_core::interrupt::poll();
        const std::vector<E> beta = draw_base(w, n, rng);
        // nodes[s][g]: the weights of group g of chosen skeleton s.
        std::vector<std::vector<std::vector<E>>> nodes(chosen.size());
        bool usable = true;
        for (std::size_t s = 0; s < chosen.size() && usable; ++s) {
            for (const SkeletonGroup& g : groups[s]) {
                std::vector<E> ws;
                ws.reserve(g.monomials.size());
                for (const ExponentVector& m : g.monomials) {
                    E node = monomial_weight<W>(w, m, beta);
                    // A zero or repeated node inside one group would make its Vandermonde system
                    // singular, so the whole attempt is dropped.
                    if (w.is_zero(node) || std::find(ws.begin(), ws.end(), node) != ws.end()) {
                        usable = false;
                        break;
                    }
                    ws.push_back(std::move(node));
                }
                if (!usable) break;
                nodes[s].push_back(std::move(ws));
            }
        }
        if (!usable) continue;

        rhs.start(w, beta);
        for (Snapshot<W>& f : fs) f.start(w, beta);
        std::vector<std::vector<std::vector<E>>> values(chosen.size());
        for (std::size_t s = 0; s < chosen.size(); ++s) values[s].resize(groups[s].size());
        bool solved = true;
        std::vector<DenseUnivariatePolynomial<W>> images;
        // t_max images at beta^1 .. beta^t_max: as many as the largest group has unknowns.
        for (std::size_t k = 0; k < t_max && solved; ++k) {
            if (k > 0) {
                rhs.next_power(w);
                for (Snapshot<W>& f : fs) f.next_power(w);
            }
            images.clear();
            for (const Snapshot<W>& f : fs) images.push_back(f.image_of(w));
            // No univariate solution (for example, the images share a factor at this point) drops
            // the attempt.
            auto sol = detail::univariate_diophantine<W>(images, rhs.image_of(w));
            if (!sol) {
                solved = false;
                break;
            }
            for (std::size_t s = 0; s < chosen.size(); ++s) {
                const auto& coeffs = (*sol)[chosen[s]].coeffs;
                for (std::size_t g = 0; g < groups[s].size(); ++g) {
                    const std::uint64_t d = groups[s][g].degree;
                    // values[s][g][k] = sum_j x_j node_j^(k + 1); a solution shorter than d + 1
                    // contributes zero.
                    values[s][g].push_back(d < coeffs.size() ? coeffs[d] : w.zero());
                }
            }
        }
        if (!solved) continue;

        std::vector<FPolynomial> sigma;
        for (std::size_t i = 0; i < r; ++i) sigma.emplace_back(c.domain(), c.n_vars());
        for (std::size_t s = 0; s < chosen.size(); ++s) {
            const FPolynomial& skeleton = skeletons[chosen[s]];
            FPolynomial out(skeleton.domain(), skeleton.n_vars());
            for (std::size_t g = 0; g < groups[s].size(); ++g) {
                const std::size_t size = groups[s][g].monomials.size();
                // Each group uses only the first |group| values, which is why the system is the
                // shifted form with powers from 1.
                std::vector<E> x = detail::shifted_transposed_vandermonde<W>(
                    w, nodes[s][g], std::span<const E>(values[s][g]).first(size));
                for (std::size_t j = 0; j < size; ++j) {
                    // Zero coefficients are not stored, so sigma holds only nonzero terms of the
                    // skeleton.
                    if (!w.is_zero(x[j])) out.set_term(groups[s][g].monomials[j], res.out(x[j]));
                }
            }
            sigma[chosen[s]] = std::move(out);
        }
        if (r == 2) {
            // The other solution by division: sigma_V f_U = c - sigma_U f_V.
            const std::size_t u = chosen[0], v = 1 - u;
            // For r = 2, cofactors[u] is f_v and cofactors[v] is f_u. If the division is not
            // exact, the interpolated half was wrong and the next attempt runs.
            auto other = c.sub(sigma[u].mul(cofactors[u])).checked_div_exact(cofactors[v]);
            if (!other) continue;
            sigma[v] = std::move(*other);
        }
        if (satisfies(sigma, cofactors, c)) return sigma;
    }
    return std::nullopt;
}

// The number of images one attempt needs; 0 when there are no groups.
std::size_t largest_group(const std::vector<SkeletonGroup>& groups) {
    std::size_t t = 0;
    for (const SkeletonGroup& g : groups) t = std::max(t, g.monomials.size());
    return t;
}

}  // namespace

// where maps an x_0 exponent to its group's index. try_emplace opens a group only on the first
// exponent met, so groups follow their first appearance in map order.
std::vector<SkeletonGroup> group_skeleton(const FPolynomial& p) {
    std::vector<SkeletonGroup> groups;
    boost::unordered_flat_map<std::uint64_t, std::size_t> where;
    for (const auto& [e, c] : p.terms()) {
        const std::uint64_t d = e.empty() ? 0 : e[0];
        auto [it, fresh] = where.try_emplace(d, groups.size());
        if (fresh) groups.push_back(SkeletonGroup{d, {}});
        groups[it->second].monomials.push_back(e);
    }
    return groups;
}

std::vector<std::pair<ExponentVector, FiniteFieldElement>> snapshot_terms(const FPolynomial& p) {
    std::vector<std::pair<ExponentVector, FiniteFieldElement>> out;
    out.reserve(p.size());
    for (const auto& [e, c] : p.terms()) out.emplace_back(e, c);
    return out;
}

// draw_base over FiniteField elements. The caller's state advances by every draw, including
// rejected zeros.
std::vector<FiniteFieldElement> random_base_fp(const FiniteField& field, std::uint64_t n, SplitMix64& state) {
    return draw_base(field, n, state);
}

FiniteFieldElement monomial_eval_fp(const FiniteField& field, const ExponentVector& m,
                                    std::span<const FiniteFieldElement> beta) {
    return monomial_weight(field, m, beta);
}

// Recomputes degrees and length from the terms in the same way Snapshot does, then sums
// coefficient times weight per x_0 power.
DenseUnivariatePolynomial<FiniteField> build_image_fp(
    const FiniteField& field, std::span<const std::pair<ExponentVector, FiniteFieldElement>> terms,
    std::span<const FiniteFieldElement> weights) {
    std::vector<std::uint64_t> degree;
    std::vector<FiniteFieldElement> coeff;
    std::size_t len = 0;
    for (const auto& [e, c] : terms) {
        degree.push_back(e.empty() ? 0 : e[0]);
        len = std::max<std::size_t>(len, degree.back() + 1);
        coeff.push_back(c);
    }
    return image<FiniteField>(field, degree, coeff, weights, len);
}

std::optional<std::vector<FPolynomial>> sparse_diophantine_fp(std::span<const FPolynomial> factors,
                                                              const FPolynomial& c,
                                                              std::span<const FPolynomial> skeletons,
                                                              std::uint64_t seed) {
    const std::size_t r = factors.size();
    ZELK_ASSERT(skeletons.size() == r, "one skeleton per factor: " + std::to_string(skeletons.size()) +
                                           " skeletons for " + std::to_string(r) + " factors");
    // With a single factor there are no cofactors, so sparse solving is not attempted.
    if (sparse_diophantine_disabled() || r < 2) return std::nullopt;
    const FiniteField& field = c.domain();
    const Integer& p = field.modulus();

    std::vector<FPolynomial> cofactors;
    cofactors.reserve(r);
    // B_i is the product of every factor except f_i, built from one: r = 3 gives B_0 = f_1 f_2.
    for (std::size_t i = 0; i < r; ++i) {
        FPolynomial b = one_mpoly(field, c.n_vars());
        for (std::size_t j = 0; j < r; ++j) {
            if (j != i) b = b.mul(factors[j]);
        }
        cofactors.push_back(std::move(b));
    }

    std::vector<std::size_t> chosen;
    std::vector<std::vector<SkeletonGroup>> groups;
    std::size_t t_max = 0;
    // With two factors only the smaller nonzero skeleton is interpolated; the other half follows
    // by exact division in interpolate.
    if (r == 2) {
        // The smaller nonzero skeleton, the first on a tie.
        std::optional<std::size_t> u;
        for (std::size_t i = 0; i < 2; ++i) {
            if (skeletons[i].is_zero()) continue;
            if (!u || skeletons[i].size() < skeletons[*u].size()) u = i;
        }
        // Both skeletons are zero, so there is nothing to interpolate.
        if (!u) return std::nullopt;
        chosen.push_back(*u);
        groups.push_back(group_skeleton(skeletons[*u]));
        if (groups[0].empty()) return std::nullopt;
        t_max = largest_group(groups[0]);
        // The term cap is checked after grouping, against the chosen skeleton alone.
        if (skeletons[*u].size() > kMaxSkeletonTerms) return std::nullopt;
    } else {
        // With three or more factors every skeleton is interpolated, and the cap applies to their
        // combined size.
        std::size_t total = 0;
        for (std::size_t i = 0; i < r; ++i) {
            chosen.push_back(i);
            groups.push_back(group_skeleton(skeletons[i]));
            t_max = std::max(t_max, largest_group(groups.back()));
            total += skeletons[i].size();
        }
        if (total > kMaxSkeletonTerms) return std::nullopt;
    }
    // A group of p or more monomials cannot have distinct nonzero nodes in GF(p), since only p - 1
    // nonzero values exist. t_max = 0 means every chosen skeleton is empty.
    if (t_max == 0 || Integer(t_max) >= p) return std::nullopt;

    // The word form is used when the field provides one; otherwise the same template runs on
    // FiniteField elements.
    if (const WordField* wf = field.word_field()) {
        return interpolate(WordResidues{*wf}, factors, c, skeletons, chosen, groups, t_max, cofactors, seed);
    }
    return interpolate(BigResidues{field}, factors, c, skeletons, chosen, groups, t_max, cofactors, seed);
}

}  // namespace zelk_poly::factor::eez
